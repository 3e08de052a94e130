// Test bench for the frame layer: a small database built through the database API, a bus that
// writes BitElement sequences (break, sync, bytes) with increasing times, and a runner that
// calls decodeFrameLayer directly.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framelayer/framelayer.h"
#include "host/plugin_state.h"
#include "ldf/ldf_database.h"
#include "test_host.h"

namespace framelayertest {

// LIN checksum written independently of the decoder: the sum with end-around carry, inverted.
inline uint8_t linChecksum(uint8_t seed, const std::vector<uint8_t> &data) {
  unsigned sum = seed;
  for (uint8_t b : data) {
    sum += b;
    if (sum > 0xFF) {
      sum -= 0xFF;
    }
  }
  return static_cast<uint8_t>(~sum & 0xFF);
}

// PID computed from the identifier bits directly.
inline uint8_t pidOf(uint8_t id) {
  auto bit = [id](int n) { return (id >> n) & 1; };
  const int p0 = bit(0) ^ bit(1) ^ bit(2) ^ bit(4);
  const int p1 = 1 - (bit(1) ^ bit(3) ^ bit(4) ^ bit(5));
  return static_cast<uint8_t>((p1 << 7) | (p0 << 6) | (id & 0x3F));
}

inline uint64_t addFrame(LdfDatabase *db, const char *name, uint8_t id, uint8_t type,
                         uint8_t checksumModel, uint8_t length) {
  uint64_t index = 0;
  EXPECT_EQ(findOrAddFrame(db, name, &index), 1);
  LdfFrame *frame = frameAt(db, index);
  frame->defined = 1;
  frame->frameType = type;
  frame->checksumModel = checksumModel;
  frame->length = length;
  EXPECT_EQ(assignFrameId(db, index, id, 0), 1);
  return index;
}

struct NodeSpec {
  const char *name;
  uint8_t protocolMajor;
  uint8_t protocolMinor;
  uint8_t nad; // initial NAD, also the NAD from generation 0
  uint16_t supplierId;
  uint16_t functionId;
  uint8_t variant;
};

inline uint64_t addNode(LdfDatabase *db, const NodeSpec &wanted) {
  uint64_t index = 0;
  EXPECT_EQ(findOrAddNode(db, wanted.name, &index), 1);
  LdfNode *node = nodeAt(db, index);
  node->kind = kNodeAttributesParsed;
  node->protocolMajor = wanted.protocolMajor;
  node->protocolMinor = wanted.protocolMinor;
  node->initialNad = wanted.nad;
  node->supplierId = wanted.supplierId;
  node->functionId = wanted.functionId;
  node->variant = wanted.variant;
  EXPECT_EQ(assignNad(db, index, wanted.nad, 0), 1);
  return index;
}

inline void addConfigurableFrame(LdfDatabase *db, uint64_t node, uint64_t frame,
                                 uint16_t messageId) {
  auto *entry =
      static_cast<ConfigurableFrame *>(appendElements(&nodeAt(db, node)->configurableFrames, 1));
  ASSERT_NE(entry, nullptr);
  entry->frame = frame;
  entry->messageId = messageId;
}

inline void addAssociatedFrame(LdfDatabase *db, uint64_t eventFrame, uint64_t frame) {
  auto *entry = static_cast<FrameEntry *>(appendElements(&frameAt(db, eventFrame)->entries, 1));
  ASSERT_NE(entry, nullptr);
  entry->index = frame;
  entry->offset = 0;
}

// Identifiers of the standard database.
inline constexpr uint8_t kMotorId = 0x10;     // unconditional, enhanced, 2 bytes
inline constexpr uint8_t kClassicId = 0x11;   // unconditional, classic, 4 bytes
inline constexpr uint8_t kEmptyId = 0x12;     // unconditional, enhanced, 0 bytes
inline constexpr uint8_t kEventAId = 0x20;    // unconditional, associated with kEventId
inline constexpr uint8_t kEventBId = 0x21;    // unconditional, not associated
inline constexpr uint8_t kEventId = 0x30;     // event-triggered, 3 bytes, associated: EventA
inline constexpr uint8_t kBareEventId = 0x31; // event-triggered without associated frames
inline constexpr uint8_t kLongId = 0x13;      // unconditional, classic, 12 bytes
inline constexpr uint8_t kRequestId = 0x3C;   // master request, classic, 8 bytes
inline constexpr uint8_t kResponseId = 0x3D;  // slave response, classic, 8 bytes
// Configurable frames B1..B4 of SlaveB, identifiers 0x01..0x04, message ids 0x100..0x103.

struct Standard {
  uint64_t slaveA = 0; // LIN 2.1, NAD 0x0A, supplier 0x1234, function 0x5678, variant 3
  uint64_t slaveB = 0; // LIN 2.0, NAD 0x0B, supplier 0x1111, function 0x2222, frames B1..B4
  uint64_t slaveC = 0; // LIN 2.1, NAD 0x0C, supplier 0x1234, function 0x9999, frames B1, B2
  uint64_t configurable[4] = {};
  uint64_t motor = 0;
};

inline Standard buildStandardDatabase(LdfDatabase *db) {
  Standard s;
  std::strcpy(db->masterName, "Master");
  s.motor = addFrame(db, "Motor", kMotorId, kFrameUnconditional, kChecksumEnhanced, 2);
  addFrame(db, "Classic", kClassicId, kFrameUnconditional, kChecksumClassic, 4);
  addFrame(db, "Empty", kEmptyId, kFrameUnconditional, kChecksumEnhanced, 0);
  addFrame(db, "Long", kLongId, kFrameUnconditional, kChecksumClassic, 12);
  const uint64_t eventA =
      addFrame(db, "EventA", kEventAId, kFrameUnconditional, kChecksumEnhanced, 3);
  addFrame(db, "EventB", kEventBId, kFrameUnconditional, kChecksumEnhanced, 3);
  const uint64_t event =
      addFrame(db, "Event", kEventId, kFrameEventTriggered, kChecksumEnhanced, 3);
  addAssociatedFrame(db, event, eventA);
  addFrame(db, "BareEvent", kBareEventId, kFrameEventTriggered, kChecksumEnhanced, 3);
  addFrame(db, "MasterReq", kRequestId, kFrameDiagnostic, kChecksumClassic, 8);
  addFrame(db, "SlaveResp", kResponseId, kFrameDiagnostic, kChecksumClassic, 8);
  const char *names[4] = {"B1", "B2", "B3", "B4"};
  for (int k = 0; k < 4; ++k) {
    s.configurable[k] = addFrame(db, names[k], static_cast<uint8_t>(k + 1), kFrameUnconditional,
                                 kChecksumEnhanced, 2);
  }
  s.slaveA = addNode(db, {"SlaveA", 2, 1, 0x0A, 0x1234, 0x5678, 3});
  s.slaveB = addNode(db, {"SlaveB", 2, 0, 0x0B, 0x1111, 0x2222, 0});
  s.slaveC = addNode(db, {"SlaveC", 2, 1, 0x0C, 0x1234, 0x9999, 0});
  for (int k = 0; k < 4; ++k) {
    addConfigurableFrame(db, s.slaveB, s.configurable[k], static_cast<uint16_t>(0x100 + k));
  }
  addConfigurableFrame(db, s.slaveC, s.configurable[0], 0);
  addConfigurableFrame(db, s.slaveC, s.configurable[1], 0);
  return s;
}

inline std::vector<IdAssignment> history(const DynBuffer &table) {
  std::vector<IdAssignment> out;
  for (uint64_t i = 0; i < bufferCount(&table); ++i) {
    out.push_back(*static_cast<const IdAssignment *>(elementAt(&table, i)));
  }
  return out;
}

using Triples = std::vector<std::vector<uint32_t>>;

// Comparable form of a history: {id, validFrom, validUntil} triples.
inline Triples triples(const DynBuffer &table) {
  Triples out;
  for (const IdAssignment &a : history(table)) {
    out.push_back({a.id, a.validFrom, a.validUntil});
  }
  return out;
}

inline std::vector<uint8_t> bytesOf(const FrameElement &element) {
  const uint8_t *data = frameData(&element);
  return std::vector<uint8_t>(data, data + element.dataCount);
}

// A host, a plug-in state with a fresh database, and a BitElement sequence under construction.
struct Bus {
  testhost::TestHost host;
  PluginState *state = nullptr;
  LdfDatabase *db = nullptr;
  std::vector<BitElement> input;
  std::vector<FrameElement> output;
  int64_t now = 1000;

  Bus() {
    state = testhost::makePluginState(host);
    db = static_cast<LdfDatabase *>(ownerAlloc(&state->log, sizeof(LdfDatabase)));
    initDatabase(db, &state->log, nullptr);
    state->database = db;
  }

  void add(int32_t kind, int64_t duration, uint8_t value = 0, int32_t flags = 0) {
    input.push_back({now, now + duration, kind, flags, value});
    now += duration + 100;
  }
  void brk() { add(::breakField, 700); }
  void sync() { add(::syncField, 50); }
  void byte(uint8_t value, int32_t flags = 0) { add(::dataByte, 520, value, flags); }
  void bytes(const std::vector<uint8_t> &values) {
    for (uint8_t v : values) {
      byte(v);
    }
  }
  void header(uint8_t pid) {
    brk();
    sync();
    byte(pid);
  }
  // A whole frame with the correct checksum of the given model.
  void frame(uint8_t id, const std::vector<uint8_t> &data, bool classic) {
    const uint8_t pid = pidOf(id);
    header(pid);
    bytes(data);
    byte(linChecksum(classic ? 0 : pid, data));
  }
  void request(const std::vector<uint8_t> &data) { frame(kRequestId, data, true); }
  void response(const std::vector<uint8_t> &data) { frame(kResponseId, data, true); }

  int64_t run(int64_t capacity = -1) {
    if (capacity < 0) {
      capacity = static_cast<int64_t>(input.size()) + 1;
    }
    output.assign(static_cast<size_t>(capacity), FrameElement{});
    std::memset(static_cast<void *>(output.data()), 0xA5, output.size() * sizeof(FrameElement));
    const int64_t result = decodeFrameLayer(host.services(), output.data(), capacity, input.data(),
                                            static_cast<int64_t>(input.size()), state);
    if (result >= 0) {
      output.resize(static_cast<size_t>(result));
    }
    return result;
  }

  std::string text(const FrameElement &element) {
    return testhost::TestHost::plain(host.renderText(frameLayerText, &element, state));
  }
};

} // namespace framelayertest
