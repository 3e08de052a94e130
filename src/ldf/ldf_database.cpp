// The description-file database: creation, release, access by index, lookups by name,
// NAD and identifier histories and encoding lookups. All tables are DynBuffers allocated
// through the owner's host; host memory is not zeroed, so every record is cleared before use.
#include "ldf/ldf_database.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint64_t kNodeCapacity = 16;
constexpr uint64_t kSignalCapacity = 30;
constexpr uint64_t kFrameCapacity = 64;
constexpr uint64_t kEncodingTypeCapacity = 64;
constexpr uint64_t kNadHistoryCapacity = 5;
constexpr uint64_t kConfigurableFrameCapacity = 5;
constexpr uint64_t kSubscriberCapacity = 5;
constexpr uint64_t kIdHistoryCapacity = 2;
constexpr uint64_t kFrameEntryCapacity = 16;
constexpr uint64_t kEncodingValueCapacity = 5;

// A table that holds nothing and owns no storage, so that release and lookups are safe on
// tables that were never created (creation stops at the first failure).
void setEmptyTable(DynBuffer *table) {
  std::memset(table, 0, sizeof(*table));
  table->status = kStatusDisabled;
}

int sameName(const char *stored, const char *name) {
  return std::strncmp(stored, name, kNameCompareLength) == 0 ? 1 : 0;
}

// Copies at most kNameSize - 1 characters and always terminates.
void copyName(char (&destination)[kNameSize], const char *name) {
  std::memset(destination, 0, kNameSize);
  std::strncpy(destination, name, kNameSize - 1);
}

// Tables smaller than this are scanned: the index would cost more than it saves.
constexpr uint64_t kIndexedTableSize = 16;
constexpr uint64_t kFirstIndexCapacity = 64;

// A hash of the characters that take part in a comparison (at most the first 101, up to the
// terminator), eight at a time: a name is hashed at every lookup, and a byte-at-a-time hash is
// a chain of multiplications as long as the name. Only its equality for equal names matters.
uint64_t nameHash(const char *name) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  const auto *end = static_cast<const char *>(std::memchr(name, '\0', kNameCompareLength));
  const size_t length =
      end != nullptr ? static_cast<size_t>(end - name) : static_cast<size_t>(kNameCompareLength);
  uint64_t hash = length * kMultiplier;
  const auto mix = [&hash](uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  };
  size_t i = 0;
  for (; length - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, name + i, sizeof word);
    mix(word);
  }
  if (i < length) {
    uint64_t word = 0;
    std::memcpy(&word, name + i, length - i);
    mix(word);
  }
  hash ^= hash >> 32;
  return hash * kMultiplier;
}

template <typename Record> const char *recordName(const DynBuffer *table, uint64_t position) {
  return static_cast<const Record *>(elementAt(table, position))->name;
}

// Enters record `position` of `table`; the slots must have room.
template <typename Record>
void indexRecord(const DynBuffer *table, NameIndex *index, uint64_t position) {
  const uint64_t mask = index->capacity - 1;
  uint64_t slot = nameHash(recordName<Record>(table, position)) & mask;
  while (index->slots[slot] != 0) {
    slot = (slot + 1) & mask;
  }
  index->slots[slot] = static_cast<uint32_t>(position + 1);
}

// Brings the index up to the table after an append: builds it once the table is large
// enough, and moves it to twice the slots when it would become more than half full.
template <typename Record>
void updateIndex(const LdfDatabase *db, const DynBuffer *table, NameIndex *index) {
  const uint64_t count = bufferCount(table);
  if (index->dropped != 0 || count < kIndexedTableSize || count > UINT32_MAX - 1) {
    return;
  }
  if (index->slots == nullptr || 2 * count > index->capacity) {
    uint64_t capacity = index->capacity > 0 ? 2 * index->capacity : kFirstIndexCapacity;
    while (2 * count > capacity) {
      capacity *= 2;
    }
    auto *slots = static_cast<uint32_t *>(ownerAlloc(db->owner, capacity * sizeof(uint32_t)));
    if (slots == nullptr) {
      *index = NameIndex{nullptr, 0, 0, 1};
      return;
    }
    std::memset(slots, 0, capacity * sizeof(uint32_t));
    *index = NameIndex{slots, capacity, 0, 0};
  }
  for (; index->used < count; ++index->used) {
    indexRecord<Record>(table, index, index->used);
  }
}

// Position of the first record of `table` whose name matches: through the index for the
// records it holds, by a scan for any after them (and for the whole of an unindexed table).
// Records start with a kind or flags byte, so the name is reached through the record type.
template <typename Record>
int findByName(const DynBuffer *table, const NameIndex *index, const char *name, uint64_t *out) {
  uint64_t scanFrom = 0;
  if (index->slots != nullptr) {
    const uint64_t mask = index->capacity - 1;
    for (uint64_t slot = nameHash(name) & mask; index->slots[slot] != 0; slot = (slot + 1) & mask) {
      const uint64_t position = index->slots[slot] - 1;
      if (sameName(recordName<Record>(table, position), name)) {
        *out = position;
        return 1;
      }
    }
    scanFrom = index->used;
  }
  const uint64_t count = bufferCount(table);
  for (uint64_t i = scanFrom; i < count; ++i) {
    if (sameName(recordName<Record>(table, i), name)) {
      *out = i;
      return 1;
    }
  }
  return 0;
}

// Appends a fully prepared record; 0 when the table cannot grow.
template <typename Record> int appendRecord(DynBuffer *table, const Record &record) {
  void *slot = appendElements(table, 1);
  if (slot == nullptr) {
    return 0;
  }
  std::memcpy(slot, &record, sizeof(Record));
  return 1;
}

// Closes the last entry of `history` at `generation` and appends {id, generation, 0}.
int appendAssignment(DynBuffer *history, uint8_t id, uint32_t generation) {
  const uint64_t count = bufferCount(history);
  if (count > 0) {
    static_cast<IdAssignment *>(elementAt(history, count - 1))->validUntil = generation;
  }
  auto *entry = static_cast<IdAssignment *>(appendElements(history, 1));
  if (entry == nullptr) {
    return 0;
  }
  std::memset(entry, 0, sizeof(*entry));
  entry->id = id;
  entry->validFrom = generation;
  entry->validUntil = 0;
  return 1;
}

int assignmentHolds(const IdAssignment *entry, uint32_t generation) {
  return inRange(generation, entry->validFrom, entry->validUntil);
}

// The sub-tables of a new record with their initial capacities. They are created before the
// record joins its table, so that a failure never leaves a half-built record behind.
int createSubTables(LdfNode &node, const LdfDatabase *db) {
  return initBuffer(&node.nadHistory, sizeof(IdAssignment), kNadHistoryCapacity, db->owner) &&
         initBuffer(&node.configurableFrames, sizeof(ConfigurableFrame), kConfigurableFrameCapacity,
                    db->owner);
}
int createSubTables(LdfSignal &signal, const LdfDatabase *db) {
  return initBuffer(&signal.subscribers, sizeof(uint64_t), kSubscriberCapacity, db->owner);
}
int createSubTables(LdfFrame &frame, const LdfDatabase *db) {
  return initBuffer(&frame.idHistory, sizeof(IdAssignment), kIdHistoryCapacity, db->owner) &&
         initBuffer(&frame.entries, sizeof(FrameEntry), kFrameEntryCapacity, db->owner);
}
int createSubTables(LdfEncodingType &type, const LdfDatabase *db) {
  return initBuffer(&type.values, sizeof(EncodingValue), kEncodingValueCapacity, db->owner);
}

// Appends a record named `name` with its initial values: every field 0 (a declared node,
// a frame of unknown type without checksum model, nothing defined), empty sub-tables. Its
// table position goes to *position. 0 when memory is exhausted.
template <typename Record>
int addRecord(LdfDatabase *db, DynBuffer *table, NameIndex *index, const char *name,
              uint64_t *position) {
  Record record;
  std::memset(&record, 0, sizeof(record));
  copyName(record.name, name);
  if (!createSubTables(record, db) || !appendRecord(table, record)) {
    return 0;
  }
  *position = bufferCount(table) - 1;
  updateIndex<Record>(db, table, index);
  return 1;
}

// The lookup, and the insertion when it finds nothing, of the tables indexed from 0.
template <typename Record>
int findOrAdd(LdfDatabase *db, DynBuffer *table, NameIndex *index, const char *name,
              uint64_t *out) {
  if (findByName<Record>(table, index, name, out)) {
    return 1;
  }
  return addRecord<Record>(db, table, index, name, out);
}

void releaseSubTable(DynBuffer *table) {
  clearBuffer(table);
  releaseBuffer(table);
}

void releaseNodes(DynBuffer *table) {
  while (auto *node = static_cast<LdfNode *>(elementAt(table, 0))) {
    node->kind = kNodeDeclared;
    node->name[0] = '\0';
    node->compositeNode = 0;
    node->protocolMajor = 0;
    node->protocolMinor = 0;
    node->initialNad = 0;
    node->supplierId = 0;
    node->functionId = 0;
    node->variant = 0;
    node->responseErrorSignal = 0;
    node->responseErrorGiven = 0;
    releaseSubTable(&node->nadHistory);
    releaseSubTable(&node->configurableFrames);
    consumeFront(table, 1);
  }
  releaseBuffer(table);
}

void releaseSignals(DynBuffer *table) {
  while (auto *signal = static_cast<LdfSignal *>(elementAt(table, 0))) {
    signal->flags = 0;
    signal->name[0] = '\0';
    signal->size = 0;
    signal->arrayInit = 0;
    signal->publisher = 0;
    signal->encodingType = 0;
    releaseSubTable(&signal->subscribers);
    consumeFront(table, 1);
  }
  releaseBuffer(table);
}

void releaseFrames(DynBuffer *table) {
  while (auto *frame = static_cast<LdfFrame *>(elementAt(table, 0))) {
    frame->defined = 0;
    frame->name[0] = '\0';
    frame->frameType = kFrameTypeUnknown;
    frame->checksumModel = kChecksumUnset;
    frame->length = 0;
    frame->publisher = 0;
    releaseSubTable(&frame->idHistory);
    releaseSubTable(&frame->entries);
    consumeFront(table, 1);
  }
  releaseBuffer(table);
}

void releaseEncodingTypes(DynBuffer *table) {
  while (auto *type = static_cast<LdfEncodingType *>(elementAt(table, 0))) {
    type->defined = 0;
    type->name[0] = '\0';
    releaseSubTable(&type->values);
    consumeFront(table, 1);
  }
  releaseBuffer(table);
}

} // namespace

int initDatabase(LdfDatabase *db, PluginLog *owner, const char *compositeConfigName) {
  std::memset(db, 0, sizeof(*db));
  db->owner = owner;
  db->compositeConfigName = compositeConfigName;
  db->protocolMajor = 0;
  db->protocolMinor = 0;
  db->languageMajor = 0;
  db->languageMinor = 0;
  db->linSpeed = 0.0;
  db->masterTimeBase = 0.0;
  db->masterJitter = 0.0;
  setEmptyTable(&db->nodes);
  setEmptyTable(&db->signals);
  setEmptyTable(&db->frames);
  setEmptyTable(&db->encodingTypes);
  return initBuffer(&db->nodes, sizeof(LdfNode), kNodeCapacity, owner) &&
                 initBuffer(&db->signals, sizeof(LdfSignal), kSignalCapacity, owner) &&
                 initBuffer(&db->frames, sizeof(LdfFrame), kFrameCapacity, owner) &&
                 initBuffer(&db->encodingTypes, sizeof(LdfEncodingType), kEncodingTypeCapacity,
                            owner)
             ? 1
             : 0;
}

void releaseDatabase(LdfDatabase *db) {
  db->owner = nullptr;
  db->compositeConfigName = nullptr;
  db->protocolMajor = 0;
  db->protocolMinor = 0;
  db->languageMajor = 0;
  db->languageMinor = 0;
  db->linSpeed = 0.0;
  db->channelName[0] = '\0';
  db->masterName[0] = '\0';
  db->masterTimeBase = 0.0;
  db->masterJitter = 0.0;
  releaseNodes(&db->nodes);
  releaseSignals(&db->signals);
  releaseFrames(&db->frames);
  releaseEncodingTypes(&db->encodingTypes);
  // The index storage is the host's and is not handed back.
  for (NameIndex *index :
       {&db->nodeNames, &db->signalNames, &db->frameNames, &db->encodingTypeNames}) {
    *index = NameIndex{nullptr, 0, 0, 0};
  }
}

const char *nodeName(const LdfDatabase *db, uint64_t i) {
  if (i == 0) {
    return db->masterName;
  }
  const LdfNode *node = nodeAt(db, i);
  return node != nullptr ? node->name : nullptr;
}

int findNode(const LdfDatabase *db, const char *name, uint64_t *out) {
  if (sameName(db->masterName, name)) {
    *out = 0;
    return 1;
  }
  uint64_t position = 0;
  if (findByName<LdfNode>(&db->nodes, &db->nodeNames, name, &position)) {
    *out = position + 1;
    return 1;
  }
  return 0;
}

int findOrAddNode(LdfDatabase *db, const char *name, uint64_t *out) {
  if (findNode(db, name, out)) {
    return 1;
  }
  uint64_t position = 0;
  if (!addRecord<LdfNode>(db, &db->nodes, &db->nodeNames, name, &position)) {
    return 0;
  }
  *out = position + 1;
  return 1;
}

int findSignal(const LdfDatabase *db, const char *name, uint64_t *out) {
  return findByName<LdfSignal>(&db->signals, &db->signalNames, name, out);
}

int findOrAddSignal(LdfDatabase *db, const char *name, uint64_t *out) {
  return findOrAdd<LdfSignal>(db, &db->signals, &db->signalNames, name, out);
}

int findFrame(const LdfDatabase *db, const char *name, uint64_t *out) {
  return findByName<LdfFrame>(&db->frames, &db->frameNames, name, out);
}

int findOrAddFrame(LdfDatabase *db, const char *name, uint64_t *out) {
  return findOrAdd<LdfFrame>(db, &db->frames, &db->frameNames, name, out);
}

int findEncodingType(const LdfDatabase *db, const char *name, uint64_t *out) {
  return findByName<LdfEncodingType>(&db->encodingTypes, &db->encodingTypeNames, name, out);
}

int findOrAddEncodingType(LdfDatabase *db, const char *name, uint64_t *out) {
  return findOrAdd<LdfEncodingType>(db, &db->encodingTypes, &db->encodingTypeNames, name, out);
}

int assignNad(LdfDatabase *db, uint64_t node, uint8_t nad, uint32_t generation) {
  LdfNode *record = nodeAt(db, node);
  if (record == nullptr) {
    return 0; // the master has no NAD, and there is nothing past the end of the table
  }
  return appendAssignment(&record->nadHistory, nad, generation);
}

int assignFrameId(LdfDatabase *db, uint64_t frame, uint8_t id, uint32_t generation) {
  LdfFrame *record = frameAt(db, frame);
  if (record == nullptr) {
    return 0;
  }
  return appendAssignment(&record->idHistory, id, generation);
}

int findNodeByNad(const LdfDatabase *db, uint8_t nad, uint32_t generation, uint64_t *position) {
  const uint64_t last = bufferCount(&db->nodes);
  for (uint64_t i = *position == 0 ? 1 : *position; i <= last; ++i) {
    const LdfNode *node = nodeAt(db, i);
    if (node->kind != kNodeAttributesParsed) {
      continue;
    }
    const uint64_t entries = bufferCount(&node->nadHistory);
    for (uint64_t e = 0; e < entries; ++e) {
      const auto *entry = static_cast<const IdAssignment *>(elementAt(&node->nadHistory, e));
      if ((entry->id == nad || nad == kBroadcastNad) && assignmentHolds(entry, generation)) {
        *position = i;
        return 1;
      }
    }
  }
  return 0;
}

int findNodeByInitialNad(const LdfDatabase *db, uint8_t nad, uint64_t *out) {
  const uint64_t last = bufferCount(&db->nodes);
  for (uint64_t i = 1; i <= last; ++i) {
    const LdfNode *node = nodeAt(db, i);
    if (node->kind == kNodeAttributesParsed && node->initialNad == nad) {
      *out = i;
      return 1;
    }
  }
  return 0;
}

int findFrameById(const LdfDatabase *db, uint8_t id, uint32_t generation, uint64_t *out) {
  const uint64_t count = bufferCount(&db->frames);
  for (uint64_t i = 0; i < count; ++i) {
    const LdfFrame *frame = frameAt(db, i);
    if (frame->defined == 0) {
      continue;
    }
    const uint64_t entries = bufferCount(&frame->idHistory);
    for (uint64_t e = 0; e < entries; ++e) {
      const auto *entry = static_cast<const IdAssignment *>(elementAt(&frame->idHistory, e));
      if (entry->id == id && assignmentHolds(entry, generation)) {
        *out = i;
        return 1;
      }
    }
  }
  return 0;
}

const EncodingValue *findEncodingValue(const LdfDatabase *db, uint64_t encodingType, uint16_t raw) {
  const LdfEncodingType *type = encodingTypeAt(db, encodingType);
  if (type == nullptr || type->defined == 0) {
    return nullptr;
  }
  const uint64_t count = bufferCount(&type->values);
  for (uint64_t i = 0; i < count; ++i) {
    const auto *value = static_cast<const EncodingValue *>(elementAt(&type->values, i));
    switch (value->kind) {
    case kBcdValue:
    case kAsciiValue:
      return value; // text renderings take any raw value
    case kLogicalValue:
      if (raw == value->value) {
        return value;
      }
      break;
    case kPhysicalValue:
      if (value->value <= raw && raw <= value->maximum) {
        return value;
      }
      break;
    default:
      break;
    }
  }
  return nullptr;
}

const EncodingValue *findTextEncoding(const LdfDatabase *db, uint64_t encodingType) {
  const LdfEncodingType *type = encodingTypeAt(db, encodingType);
  if (type == nullptr || type->defined == 0) {
    return nullptr;
  }
  const uint64_t count = bufferCount(&type->values);
  for (uint64_t i = 0; i < count; ++i) {
    const auto *value = static_cast<const EncodingValue *>(elementAt(&type->values, i));
    if (value->kind == kBcdValue || value->kind == kAsciiValue) {
      return value;
    }
  }
  return nullptr;
}

uint64_t resolveNode(const LdfDatabase *db, uint64_t i) {
  // A chain of logical nodes that visits every node without reaching a non-logical one must
  // have closed on itself; stopping after as many steps as there are nodes keeps a cyclic
  // description (a logical node naming another logical node) from hanging the parser. The
  // node in hand is returned and is then reported by the consistency checks.
  const uint64_t steps = bufferCount(&db->nodes);
  for (uint64_t step = 0; step < steps; ++step) {
    const LdfNode *node = nodeAt(db, i);
    if (node == nullptr || node->kind != kNodeLogical) {
      return i;
    }
    i = node->compositeNode;
  }
  return i;
}
