// The in-memory form of a LIN description file: header values, the master node and four
// tables (slave nodes, signals, frames, encoding types) of fixed-size records. Records refer
// to each other by 64-bit table index, never by pointer; records are only ever appended, so
// an index stays valid for the life of the database. Node index 0 is the master, which has no
// record; node index i >= 1 is element i - 1 of `nodes`. Other indexes are 0-based.
//
// Names are compared case-sensitively on at most their first 101 characters. Lookups return
// 1 and their index through the out-parameter, or 0 leaving the out-parameter unchanged.
#pragma once

#include <cstdint>

#include "support/support.h"

struct PluginLog;

inline constexpr uint64_t kNameCompareLength = 101; // characters compared
inline constexpr uint64_t kNameSize = 102;          // 101 characters and a terminator
inline constexpr uint64_t kTextSize = 101;          // texts of at most 100 characters

inline constexpr uint8_t kBroadcastNad = 127;

// LdfNode.kind
inline constexpr uint8_t kNodeDeclared = 0;
inline constexpr uint8_t kNodeAttributesParsed = 1;
inline constexpr uint8_t kNodeLogical = 2;

// LdfSignal.flags
inline constexpr uint8_t kSignalDefined = 0x01;
inline constexpr uint8_t kSignalHasEncoding = 0x02;

// LdfFrame.frameType
inline constexpr uint8_t kFrameTypeUnknown = 0;
inline constexpr uint8_t kFrameUnconditional = 1;
inline constexpr uint8_t kFrameSporadicCarried =
    2; // an unconditional frame that a sporadic slot carries
inline constexpr uint8_t kFrameEventTriggered = 3;
inline constexpr uint8_t kFrameDiagnostic = 4;

// LdfFrame.checksumModel
inline constexpr uint8_t kChecksumUnset = 0;
inline constexpr uint8_t kChecksumClassic = 1;
inline constexpr uint8_t kChecksumEnhanced = 2;

// EncodingValue.kind
inline constexpr uint8_t kLogicalValue = 1;
inline constexpr uint8_t kPhysicalValue = 2;
inline constexpr uint8_t kBcdValue = 3;
inline constexpr uint8_t kAsciiValue = 4;

// A NAD or frame identifier over configuration generations: holds from validFrom until
// (excluding) validUntil; validUntil 0 means still valid.
struct IdAssignment {
  uint8_t id;
  uint32_t validFrom;
  uint32_t validUntil;
};

struct ConfigurableFrame {
  uint64_t frame;     // frame index
  uint16_t messageId; // only from the form with message identifiers, else 0
};

struct FrameEntry {
  uint64_t index; // signal index; for an event-triggered frame, the associated frame's index
  uint8_t offset; // bit offset of the signal in the frame (unused for event-triggered entries)
};

// One entry of an encoding type, selected by `kind`.
struct EncodingValue {
  uint8_t kind;         // kLogicalValue, kPhysicalValue, kBcdValue, kAsciiValue
  uint16_t value;       // logical: the raw value; physical: the smallest raw value of the range
  char text[kTextSize]; // logical: the value's text, empty when not given
  uint16_t maximum;     // physical: the largest raw value of the range
  double scale;         // physical
  double offset;        // physical
  char unit[kTextSize]; // physical: unit text, empty when not given
};

struct LdfNode {
  uint8_t kind; // kNodeDeclared, kNodeAttributesParsed, kNodeLogical
  char name[kNameSize];
  uint64_t compositeNode; // kNodeLogical only: node index of its composite node
  uint8_t protocolMajor;  // LIN_protocol
  uint8_t protocolMinor;
  uint8_t initialNad;   // initial_NAD, or the last configured_NAD
  DynBuffer nadHistory; // IdAssignment, initial capacity 5
  uint16_t supplierId;  // product_id
  uint16_t functionId;
  uint8_t variant;              // 0 when not given
  uint64_t responseErrorSignal; // signal index named by response_error
  uint8_t responseErrorGiven;   // 1 once response_error named a signal (index 0 is a signal too)
  DynBuffer configurableFrames; // ConfigurableFrame, in the order written, initial capacity 5
};

struct LdfSignal {
  uint8_t flags; // kSignalDefined, kSignalHasEncoding
  char name[kNameSize];
  uint8_t size;          // bits
  uint8_t arrayInit;     // 1 when the initial value was a brace list (byte array)
  uint64_t publisher;    // node index, logical nodes resolved to their composite node
  DynBuffer subscribers; // uint64_t node indexes, resolved like publisher, initial capacity 5
  uint64_t encodingType; // encoding-type index, valid with kSignalHasEncoding
};

struct LdfFrame {
  uint8_t defined; // 1 once the definition is complete
  char name[kNameSize];
  DynBuffer idHistory;   // IdAssignment of the identifier 0..63, initial capacity 2
  uint8_t frameType;     // kFrameUnconditional ... kFrameDiagnostic, 0 not yet known
  uint8_t checksumModel; // kChecksumClassic, kChecksumEnhanced, 0 not set
  uint8_t length;        // data bytes
  uint64_t publisher;    // node index
  DynBuffer entries;     // FrameEntry, in the order written, initial capacity 16
};

struct LdfEncodingType {
  uint8_t defined; // 1 once its block is closed
  char name[kNameSize];
  DynBuffer values; // EncodingValue, in the order written, initial capacity 5
};

// Index from a name to its record, kept beside a table so that a lookup does not scan it:
// open addressing over slots that hold a record position + 1 (0 = empty). It is built once the
// table has a few records; storage comes from the owner's host like the tables' own, and the
// slots that growth leaves behind are not handed back. An index that cannot get storage is
// dropped and its table is scanned instead, so memory running out here only costs speed.
struct NameIndex {
  uint32_t *slots;   // `capacity` slots, or null: not built yet, or dropped
  uint64_t capacity; // a power of two, at least twice `used`
  uint64_t used;     // records indexed: the table's first `used` records
  uint8_t dropped;   // 1 once storage ran out: scan from then on
};

struct LdfDatabase {
  PluginLog *owner;                // allocates through its host; the message log
  const char *compositeConfigName; // selected composite configuration, or null
  uint8_t protocolMajor;           // LIN_protocol_version, 0.0 when absent
  uint8_t protocolMinor;
  uint8_t languageMajor; // LIN_language_version, 0.0 when absent
  uint8_t languageMinor;
  double linSpeed; // kbps, 0.0 when absent
  char channelName[kTextSize];
  char masterName[kTextSize];
  double masterTimeBase;   // ms
  double masterJitter;     // ms
  DynBuffer nodes;         // LdfNode, initial capacity 16
  DynBuffer signals;       // LdfSignal, initial capacity 30
  DynBuffer frames;        // LdfFrame, initial capacity 64
  DynBuffer encodingTypes; // LdfEncodingType, initial capacity 64
  NameIndex nodeNames;     // the name indexes of the four tables
  NameIndex signalNames;
  NameIndex frameNames;
  NameIndex encodingTypeNames;
};

// Creation: 1, or 0 when memory is exhausted (creation stops at the first table that fails).
int initDatabase(LdfDatabase *db, PluginLog *owner, const char *compositeConfigName);
void releaseDatabase(LdfDatabase *db);

// Access by index: null for node index 0 and for indexes past the end. Inline: the parser's
// actions reach their record through these at every token.
inline LdfNode *nodeAt(const LdfDatabase *db, uint64_t i) {
  return i == 0 ? nullptr : static_cast<LdfNode *>(elementAt(&db->nodes, i - 1));
}
inline LdfSignal *signalAt(const LdfDatabase *db, uint64_t i) {
  return static_cast<LdfSignal *>(elementAt(&db->signals, i));
}
inline LdfFrame *frameAt(const LdfDatabase *db, uint64_t i) {
  return static_cast<LdfFrame *>(elementAt(&db->frames, i));
}
inline LdfEncodingType *encodingTypeAt(const LdfDatabase *db, uint64_t i) {
  return static_cast<LdfEncodingType *>(elementAt(&db->encodingTypes, i));
}
// masterName for 0, the node's name, or null when there is no such node.
const char *nodeName(const LdfDatabase *db, uint64_t i);

// Lookup and insertion by name.
int findNode(const LdfDatabase *db, const char *name, uint64_t *out);
int findOrAddNode(LdfDatabase *db, const char *name, uint64_t *out);
int findSignal(const LdfDatabase *db, const char *name, uint64_t *out);
int findOrAddSignal(LdfDatabase *db, const char *name, uint64_t *out);
int findFrame(const LdfDatabase *db, const char *name, uint64_t *out);
int findOrAddFrame(LdfDatabase *db, const char *name, uint64_t *out);
int findEncodingType(const LdfDatabase *db, const char *name, uint64_t *out);
int findOrAddEncodingType(LdfDatabase *db, const char *name, uint64_t *out);

// Configuration histories. assign* close the last entry at `generation` and append a new one
// from it; 0 when memory is exhausted (the previous entry then stays closed).
int assignNad(LdfDatabase *db, uint64_t node, uint8_t nad, uint32_t generation);
int assignFrameId(LdfDatabase *db, uint64_t frame, uint8_t id, uint32_t generation);
// Next node of kind 1, from node index *position (1 when 0) upwards, holding `nad` (127
// matches any) at `generation`; stores it in *position. Enumerate with *position + 1.
int findNodeByNad(const LdfDatabase *db, uint8_t nad, uint32_t generation, uint64_t *position);
int findNodeByInitialNad(const LdfDatabase *db, uint8_t nad, uint64_t *out);
// First defined frame holding identifier `id` at `generation`.
int findFrameById(const LdfDatabase *db, uint8_t id, uint32_t generation, uint64_t *out);
// The frame findFrameById finds, or null; also null without a database, which the layers and
// their texts meet when no description file was loaded.
inline const LdfFrame *lookupFrame(const LdfDatabase *db, uint8_t id, uint32_t generation) {
  uint64_t index = 0;
  if (db == nullptr || findFrameById(db, id, generation, &index) == 0) {
    return nullptr;
  }
  return frameAt(db, index);
}

// Encoding lookup: the first entry that renders `raw` (or null), the first BCD/ASCII entry.
const EncodingValue *findEncodingValue(const LdfDatabase *db, uint64_t encodingType, uint16_t raw);
const EncodingValue *findTextEncoding(const LdfDatabase *db, uint64_t encodingType);

// Follows logical nodes to their composite node; 0 (the master) is returned unchanged.
uint64_t resolveNode(const LdfDatabase *db, uint64_t i);
