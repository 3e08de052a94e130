// Node-configuration tracking: follows the configuration services (requests 0xB0..0xB7,
// positive responses 0xF0..0xF7) in complete diagnostic frames. A positive response that
// confirms an Assign NAD, Assign Frame ID, Conditional Change NAD or Assign Frame ID by Range
// request records the new NAD or identifiers from a new configuration generation on, so that
// frames begun earlier in the capture keep being looked up with the values of their time.
#include <cstring>

#include "framelayer/frame_assembler.h"
#include "framelayer/framelayer.h"

namespace {

// Diagnostic frame bytes: NAD, PCI, SID or RSID, then service data.
constexpr int kNad = 0;
constexpr int kPci = 1;
constexpr int kServiceId = 2;

constexpr uint8_t kGoToSleepNad = 0x00;  // the go-to-sleep command, not a diagnostic PDU
constexpr uint8_t kFunctionalNad = 0x7E; // addresses no single node
constexpr uint8_t kWildcardNad = 0x7F;
constexpr uint16_t kSupplierWildcard = 0x7FFF;
constexpr uint16_t kFunctionWildcard = 0xFFFF; // also the message-identifier wildcard
constexpr uint8_t kPidUnchanged = 0xFF;        // range assignment: leave this frame alone
constexpr uint8_t kPidDisabled = 0x00;         // range assignment: frame disabled

constexpr uint8_t kFirstRequestSid = 0xB0;
constexpr uint8_t kLastRequestSid = 0xB7;
constexpr uint8_t kFirstResponseSid = 0xF0;
constexpr uint8_t kLastResponseSid = 0xF7;

// The PCI a well-formed request of each service 0xB0..0xB7 carries; 0 for Assign NAD via
// SNPD, which has no fixed form here.
constexpr uint8_t kExpectedRequestPci[8] = {6, 6, 6, 6, 6, 0, 1, 6};

// Transport class by the high nibble of the PCI.
uint8_t transportClass(uint8_t pci) {
  switch (pci >> 4) {
  case 0:
    return transportSingleFrame;
  case 1:
    return transportFirstFrame;
  case 2:
    return transportConsecutiveFrame;
  default:
    return transportBadPci;
  }
}

uint16_t wordAt(const uint8_t *bytes, int low) {
  return static_cast<uint16_t>(bytes[low] + 256 * bytes[low + 1]);
}

// Assign Frame ID and the message-identifier conditions exist only up to LIN 2.0.
bool protocolUpTo20(const LdfNode *node) {
  return node->protocolMajor < 2 || (node->protocolMajor == 2 && node->protocolMinor == 0);
}

bool conditionHolds(uint8_t value, const uint8_t *r) { return ((value ^ r[6]) & r[5]) == 0; }

const ConfigurableFrame *configurableFrameAt(const LdfNode *node, uint64_t position) {
  return static_cast<const ConfigurableFrame *>(elementAt(&node->configurableFrames, position));
}

// Assign NAD addresses a node by its initial NAD and product identification, whatever NAD it
// holds now.
int findAssignNadTarget(const LdfDatabase *db, const uint8_t *r, uint64_t *out) {
  const uint16_t supplier = wordAt(r, 3);
  const uint16_t function = wordAt(r, 5);
  for (uint64_t i = 1; nodeAt(db, i) != nullptr; ++i) {
    const LdfNode *node = nodeAt(db, i);
    if (node->kind == kNodeAttributesParsed &&
        (node->initialNad == r[kNad] || r[kNad] == kWildcardNad) &&
        (node->supplierId == supplier || supplier == kSupplierWildcard) &&
        (node->functionId == function || function == kFunctionWildcard)) {
      *out = i;
      return 1;
    }
  }
  return 0;
}

int findAssignFrameIdTarget(const LdfDatabase *db, const uint8_t *r, uint32_t generation,
                            uint64_t *out) {
  const uint16_t supplier = wordAt(r, 3);
  const uint16_t messageId = wordAt(r, 5);
  uint64_t position = 0;
  while (findNodeByNad(db, r[kNad], generation, &position) != 0) {
    const LdfNode *node = nodeAt(db, position);
    if (protocolUpTo20(node) && (node->supplierId == supplier || supplier == kSupplierWildcard)) {
      for (uint64_t k = 0; k < bufferCount(&node->configurableFrames); ++k) {
        const ConfigurableFrame *entry = configurableFrameAt(node, k);
        // An entry naming no frame record cannot receive an identifier.
        if ((entry->messageId == messageId || messageId == kFunctionWildcard) &&
            frameAt(db, entry->frame) != nullptr) {
          *out = entry->frame;
          return 1;
        }
      }
    }
    position += 1;
  }
  return 0;
}

int findUniqueNodeByNad(const LdfDatabase *db, uint8_t nad, uint32_t generation, uint64_t *out) {
  uint64_t first = 0;
  if (findNodeByNad(db, nad, generation, &first) == 0) {
    return 0;
  }
  uint64_t second = first + 1;
  if (findNodeByNad(db, nad, generation, &second) != 0) {
    return 0;
  }
  *out = first;
  return 1;
}

// Value selected by the byte number r[4] for product identification (identifier 0).
uint8_t productIdByte(const LdfNode *node, uint8_t byteNumber) {
  switch (byteNumber) {
  case 1:
    return static_cast<uint8_t>(node->supplierId & 0xFF);
  case 2:
    return static_cast<uint8_t>(node->supplierId >> 8);
  case 3:
    return static_cast<uint8_t>(node->functionId & 0xFF);
  case 4:
    return static_cast<uint8_t>(node->functionId >> 8);
  case 5:
    return node->variant;
  default:
    return 0;
  }
}

// Value selected by the byte number for a message identifier (identifiers 16..31): the
// message identifier of the configurable frame, or the PID its frame holds at `generation`.
// Returns 0 when the value does not exist (no such configurable frame, or its frame holds no
// identifier then).
int messageIdByte(const LdfDatabase *db, const LdfNode *node, uint64_t position, uint8_t byteNumber,
                  uint32_t generation, uint8_t *value) {
  const ConfigurableFrame *entry = configurableFrameAt(node, position);
  if (entry == nullptr) {
    return 0;
  }
  switch (byteNumber) {
  case 1:
    *value = static_cast<uint8_t>(entry->messageId & 0xFF);
    return 1;
  case 2:
    *value = static_cast<uint8_t>(entry->messageId >> 8);
    return 1;
  case 3: {
    const LdfFrame *frame = frameAt(db, entry->frame);
    if (frame == nullptr || frame->defined == 0) {
      return 0;
    }
    for (uint64_t k = 0; k < bufferCount(&frame->idHistory); ++k) {
      const auto *id = static_cast<const IdAssignment *>(elementAt(&frame->idHistory, k));
      if (inRange(generation, id->validFrom, id->validUntil) != 0) {
        *value = protectedId(id->id);
        return 1;
      }
    }
    return 0;
  }
  case 4:
  case 5:
    *value = 0xFF;
    return 1;
  default:
    *value = 0;
    return 1;
  }
}

int findConditionalNadTarget(const LdfDatabase *db, const uint8_t *r, uint32_t generation,
                             uint64_t *out) {
  const uint8_t identifier = r[3];
  const uint8_t byteNumber = r[4];
  if (byteNumber > 5) {
    return 0;
  }
  const bool productId = identifier == 0;
  const bool messageId = identifier >= 16 && identifier <= 31;
  if (!productId && !messageId) {
    return findUniqueNodeByNad(db, r[kNad], generation, out);
  }
  uint64_t position = 0;
  while (findNodeByNad(db, r[kNad], generation, &position) != 0) {
    const LdfNode *node = nodeAt(db, position);
    uint8_t value = 0;
    bool hasValue = true;
    if (productId) {
      value = productIdByte(node, byteNumber);
    } else {
      hasValue = protocolUpTo20(node) &&
                 messageIdByte(db, node, identifier - 16u, byteNumber, generation, &value) != 0;
    }
    if (hasValue && conditionHolds(value, r)) {
      *out = position;
      return 1;
    }
    position += 1;
  }
  return 0;
}

// A text buffer exactly `size` bytes long, filled by formatText. Null when host memory ran out.
char *allocText(PluginLog *owner, uint64_t size) {
  return static_cast<char *>(ownerAlloc(owner, size));
}

// "'<node>' <- 0xNN (NAD)"; 0 when host memory ran out.
int setNadText(FrameAssembler *a, FrameElement *element, const LdfNode *node, uint8_t nad) {
  const uint64_t size = std::strlen(node->name) + 17;
  char *text = allocText(a->owner, size);
  if (text == nullptr) {
    return 0;
  }
  if (formatText(text, size, "'%s' <- 0x%02hhX (NAD)", node->name, nad) < 0) {
    text[size - 1] = '\0';
  }
  element->configText = text;
  return 1;
}

// "'<frame>' <- 0xNN (ID)"; 0 when host memory ran out.
int setIdText(FrameAssembler *a, FrameElement *element, const LdfFrame *frame, uint8_t id) {
  const uint64_t size = std::strlen(frame->name) + 16;
  char *text = allocText(a->owner, size);
  if (text == nullptr) {
    return 0;
  }
  if (formatText(text, size, "'%s' <- 0x%02hhX (ID)", frame->name, id) < 0) {
    text[size - 1] = '\0';
  }
  element->configText = text;
  return 1;
}

// Assign Frame ID by Range: up to four consecutive configurable frames of the node, from the
// start index r[3], get the identifiers of the PIDs r[4..7]. Returns 0 when host memory for
// the text ran out; a failed assignment itself is not a failure, the text still reports it.
int assignFrameIdRange(FrameAssembler *a, FrameElement *element, uint64_t nodeIndex,
                       const uint8_t *r, uint32_t generation) {
  struct Piece {
    const LdfFrame *frame;
    uint64_t nameLength;
    uint8_t pid;
  };
  // Each piece is exactly name length + 13 characters: "'%s' disabled, " or
  // "'%s' <- 0x%02hhX,  ".
  constexpr uint64_t kPieceOverhead = 13;
  constexpr char kSuffix[] = "(IDs)";

  LdfDatabase *db = a->database;
  const LdfNode *node = nodeAt(db, nodeIndex);
  Piece pieces[4];
  int pieceCount = 0;
  uint64_t sum = 0;
  for (uint64_t k = 0; k < 4; ++k) {
    const ConfigurableFrame *entry = configurableFrameAt(node, r[3] + k);
    if (entry == nullptr) {
      break;
    }
    const uint8_t pid = r[4 + k];
    const LdfFrame *frame = frameAt(db, entry->frame);
    if (pid == kPidUnchanged || frame == nullptr) {
      continue;
    }
    assignFrameId(db, entry->frame, static_cast<uint8_t>(pid & 0x3F), generation);
    const uint64_t nameLength = std::strlen(frame->name);
    pieces[pieceCount++] = {frame, nameLength, pid};
    sum += nameLength + kPieceOverhead;
  }
  if (sum == 0) {
    return 1;
  }
  const uint64_t size = sum + sizeof kSuffix - 1;
  char *text = allocText(a->owner, size);
  if (text == nullptr) {
    return 0;
  }
  uint64_t at = 0;
  for (int k = 0; k < pieceCount; ++k) {
    const Piece &piece = pieces[k];
    if (piece.pid == kPidDisabled) {
      formatText(text + at, size - at, "'%s' disabled, ", piece.frame->name);
    } else {
      formatText(text + at, size - at, "'%s' <- 0x%02hhX,  ", piece.frame->name,
                 static_cast<uint8_t>(piece.pid & 0x3F));
    }
    at += piece.nameLength + kPieceOverhead;
  }
  // The last piece loses its comma, and the suffix replaces its final blank.
  for (uint64_t pos = size - sizeof kSuffix + 1; pos-- > 0;) {
    if (text[pos] == ',') {
      text[pos] = ' ';
      break;
    }
  }
  std::memcpy(text + size - sizeof kSuffix, kSuffix, sizeof kSuffix);
  element->configText = text;
  return 1;
}

// Evaluates a positive response against the pending request r. Returns 0 when host memory ran
// out.
int evaluateResponse(FrameAssembler *a, FrameElement *element, const uint8_t *d, const uint8_t *r) {
  LdfDatabase *db = a->database;
  const uint32_t before = a->configGeneration;
  uint64_t target = 0;
  switch (d[kServiceId]) {
  case 0xF0: // Assign NAD
    if (d[kPci] != 1) {
      return 1;
    }
    a->configGeneration += 1;
    if (findAssignNadTarget(db, r, &target) == 0) {
      element->diagClass = configResponseNoTarget;
      return 1;
    }
    element->diagClass = configResponseMatched;
    if (assignNad(db, target, r[7], a->configGeneration) == 0) {
      return 0;
    }
    return setNadText(a, element, nodeAt(db, target), r[7]);

  case 0xF1: { // Assign Frame ID
    if (d[kPci] != 1) {
      return 1;
    }
    a->configGeneration += 1;
    if (findAssignFrameIdTarget(db, r, before, &target) == 0) {
      element->diagClass = configResponseNoTarget;
      return 1;
    }
    element->diagClass = configResponseMatched;
    const auto id = static_cast<uint8_t>(r[7] & 0x3F);
    if (assignFrameId(db, target, id, a->configGeneration) == 0) {
      return 0;
    }
    return setIdText(a, element, frameAt(db, target), id);
  }

  case 0xF2: // Read by Identifier
    element->diagClass = configResponseMatched;
    return 1;

  case 0xF3: // Conditional Change NAD
    a->configGeneration += 1;
    if (findConditionalNadTarget(db, r, before, &target) == 0) {
      element->diagClass = configResponseNoTarget;
      return 1;
    }
    element->diagClass = configResponseMatched;
    if (assignNad(db, target, r[7], a->configGeneration) == 0) {
      return 0;
    }
    return setNadText(a, element, nodeAt(db, target), r[7]);

  case 0xF4: // Data Dump
    if (d[kPci] == 6) {
      element->diagClass = configResponseMatched;
    }
    return 1;

  case 0xF5: // Assign NAD via SNPD
    element->diagClass = configResponseNoTarget;
    return 1;

  case 0xF6: // Save Configuration
    if (d[kPci] == 1) {
      element->diagClass = configResponseMatched;
    }
    return 1;

  case 0xF7: // Assign Frame ID by Range; the generation advances even for a wrong PCI
    a->configGeneration += 1;
    if (d[kPci] != 1) {
      return 1;
    }
    if (findUniqueNodeByNad(db, r[kNad], before, &target) == 0) {
      element->diagClass = configResponseNoTarget;
      return 1;
    }
    element->diagClass = configResponseMatched;
    return assignFrameIdRange(a, element, target, r, a->configGeneration);

  default:
    return 1;
  }
}

} // namespace

Step trackNodeConfiguration(FrameAssembler *a, FrameElement *element) {
  // Inline bytes beyond dataCount are zero, so the eight header bytes are always readable.
  const uint8_t *d = frameData(element);
  // NAD 0 is the go-to-sleep command (its other bytes are usually 0xFF); reading its second
  // byte as a PCI would report the standard command as a broken transport frame.
  if (d[kNad] == kGoToSleepNad) {
    return Step::kContinue;
  }
  const uint8_t sid = d[kServiceId];
  const bool request = sid >= kFirstRequestSid && sid <= kLastRequestSid;
  const bool response = sid >= kFirstResponseSid && sid <= kLastResponseSid;
  const bool nodeAddress = d[kNad] >= 0x01 && d[kNad] <= 0x7F && d[kNad] != kFunctionalNad;
  if (!(request || response) || !nodeAddress) {
    element->diagClass = transportClass(d[kPci]);
    return Step::kContinue;
  }
  if (request) {
    element->diagClass = configRequestOther;
    a->pendingRequest = nullptr;
    const uint8_t expected = kExpectedRequestPci[sid - kFirstRequestSid];
    if (expected != 0 && d[kPci] == expected) {
      element->diagClass = configRequest;
      a->pendingRequest = d;
    }
    return Step::kContinue;
  }
  if (a->pendingRequest == nullptr) {
    element->diagClass = responseWithoutRequest;
    return Step::kContinue;
  }
  element->diagClass = configResponseOther;
  // A response does not clear the pending request: a second response is evaluated against the
  // same request again.
  return evaluateResponse(a, element, d, a->pendingRequest) != 0 ? Step::kContinue : Step::kFailed;
}
