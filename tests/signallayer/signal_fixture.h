// A test fixture for the signal layer: a database built through its own API (frames with
// signals at offsets, encoding types, nodes with NADs), frame-layer elements built by hand,
// and the decoder and text functions called directly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "host/plugin_state.h"
#include "ldf/ldf_database.h"
#include "signallayer/signallayer.h"
#include "test_host.h"

namespace signaltest {

using testhost::TestHost;
using testhost::TextSpan;

// The structure starts zeroed and strncpy leaves the last byte alone, so a text that is too long
// is cut but still terminated.
inline EncodingValue logical(uint16_t value, const char *text) {
  EncodingValue v{};
  v.kind = kLogicalValue;
  v.value = value;
  std::strncpy(v.text, text, sizeof(v.text) - 1);
  return v;
}

// The lower end of the range goes into `value`, the field that holds the single number of a
// logical value.
inline EncodingValue physical(uint16_t minimum, uint16_t maximum, double scale, double offset,
                              const char *unit) {
  EncodingValue v{};
  v.kind = kPhysicalValue;
  v.value = minimum;
  v.maximum = maximum;
  v.scale = scale;
  v.offset = offset;
  std::strncpy(v.unit, unit, sizeof(v.unit) - 1);
  return v;
}

inline EncodingValue bcd() {
  EncodingValue v{};
  v.kind = kBcdValue;
  return v;
}

inline EncodingValue ascii() {
  EncodingValue v{};
  v.kind = kAsciiValue;
  return v;
}

// What a test compares of one layer-3 element.
struct Shape {
  int64_t start;
  unsigned flags;
  // Number of input frames joined in the element: 0 for idle time, more than 1 for a PDU of
  // several frames.
  uint64_t frames;
  std::string frame;
  std::string node;
  // Place within the PDU of the frame with the wrong sequence number, counted from 1 for the first
  // frame; 0 if there is none.
  unsigned errorFrame;
  bool operator==(const Shape &other) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. std::dec has
// to follow the flags, or the numbers after them would be printed in hexadecimal too.
inline void PrintTo(const Shape &s, std::ostream *os) {
  *os << "{start " << s.start << ", flags 0x" << std::hex << s.flags << std::dec << ", frames "
      << s.frames << ", frame '" << s.frame << "', node '" << s.node << "', errorFrame "
      << s.errorFrame << "}";
}

inline Shape idle(int64_t start) { return {start, 0x08, 0, "", "", 0}; }

inline void PrintTo(const TextSpan &s, std::ostream *os) {
  *os << "{" << s.color << ", \"" << s.text << "\"}";
}

constexpr uint8_t kMasterRequestId = 0x3C;
constexpr uint8_t kSlaveResponseId = 0x3D;

struct SignalLayerTest : ::testing::Test {
  TestHost host;
  // Built from `host`, so it must stay declared after it: members are initialised in the order of
  // declaration.
  PluginState *state = testhost::makePluginState(host);
  LdfDatabase *db = nullptr;
  std::deque<std::vector<uint8_t>> externalData; // long frames' data, kept alive
  std::vector<FrameElement> inputs; // the last decoder input, which its elements refer to
  std::vector<SignalElement> out;

  // Tests add frames and nodes only after this has run. The decoder and the text functions are
  // given the state, not the database, so they depend on the last assignment here.
  void SetUp() override {
    ASSERT_NE(state, nullptr);
    db = static_cast<LdfDatabase *>(
        host.services()->allocMemory(host.services(), sizeof(LdfDatabase)));
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(initDatabase(db, &state->log, nullptr), 1);
    state->database = db;
  }

  uint64_t addFrame(const char *name, uint8_t id, uint8_t type, uint8_t length) {
    uint64_t index = 0;
    EXPECT_EQ(findOrAddFrame(db, name, &index), 1);
    LdfFrame *frame = frameAt(db, index);
    frame->defined = 1;
    frame->frameType = type;
    frame->length = length;
    frame->checksumModel = kChecksumEnhanced;
    // The identifier is assigned for generation 0, so it is found in every generation until a test
    // assigns another.
    EXPECT_EQ(assignFrameId(db, index, id, 0), 1);
    return index;
  }

  void addDiagnosticFrames() {
    addFrame("MasterReq", kMasterRequestId, kFrameDiagnostic, 8);
    addFrame("SlaveResp", kSlaveResponseId, kFrameDiagnostic, 8);
  }

  uint64_t addEncoding(const char *name, const std::vector<EncodingValue> &values,
                       uint8_t defined = 1) {
    uint64_t index = 0;
    EXPECT_EQ(findOrAddEncodingType(db, name, &index), 1);
    LdfEncodingType *type = encodingTypeAt(db, index);
    type->defined = defined;
    for (const EncodingValue &value : values) {
      auto *slot = static_cast<EncodingValue *>(appendElements(&type->values, 1));
      EXPECT_NE(slot, nullptr);
      *slot = value;
    }
    return index;
  }

  // A signal placed in `frame` at `offset`; encodingType < 0 means no representation.
  uint64_t addSignal(uint64_t frame, const char *name, uint8_t size, uint8_t offset,
                     int64_t encodingType, bool defined = true) {
    uint64_t index = 0;
    EXPECT_EQ(findOrAddSignal(db, name, &index), 1);
    LdfSignal *signal = signalAt(db, index);
    signal->size = size;
    signal->flags = defined ? kSignalDefined : 0;
    // Index 0 is a valid encoding type, so the flag has to say whether the index counts. This is
    // also why the parameter is signed.
    if (encodingType >= 0) {
      signal->flags = static_cast<uint8_t>(signal->flags | kSignalHasEncoding);
      signal->encodingType = static_cast<uint64_t>(encodingType);
    }
    auto *entry = static_cast<FrameEntry *>(appendElements(&frameAt(db, frame)->entries, 1));
    EXPECT_NE(entry, nullptr);
    entry->index = index;
    entry->offset = offset;
    return index;
  }

  // An associated frame of an event-triggered frame.
  void associate(uint64_t eventTriggered, uint64_t frame) {
    // The entry list serves two purposes: here `index` is that of a frame, while addSignal stores
    // the index of a signal.
    auto *entry =
        static_cast<FrameEntry *>(appendElements(&frameAt(db, eventTriggered)->entries, 1));
    ASSERT_NE(entry, nullptr);
    entry->index = frame;
    entry->offset = 0;
  }

  uint64_t addNode(const char *name, uint8_t initialNad, uint8_t kind = kNodeAttributesParsed) {
    uint64_t index = 0;
    EXPECT_EQ(findOrAddNode(db, name, &index), 1);
    LdfNode *node = nodeAt(db, index);
    node->kind = kind;
    node->initialNad = initialNad;
    // The initial NAD is stored on its own as well, so a later assignNad changes the address the
    // node answers to while Assign NAD lookups still find it by the initial one.
    EXPECT_EQ(assignNad(db, index, initialNad, 0), 1);
    return index;
  }

  // Input element number `position` of a sequence: it starts at 1000 * (position + 1) and
  // ends 500 later.
  FrameElement frameElement(int position, uint8_t frameId, const std::vector<uint8_t> &data,
                            uint8_t flags = 0, uint8_t diagClass = notDiagnostic,
                            uint32_t generation = 0) {
    FrameElement f;
    // Clears the fields not set below too, among them configText, which a test sets itself when it
    // wants a configuration text.
    std::memset(&f, 0, sizeof(f));
    f.startTime = 1000 * (position + 1);
    f.endTime = f.startTime + 500;
    f.frameId = frameId;
    f.flags = flags;
    f.diagClass = diagClass;
    f.configGeneration = generation;
    f.dataCount = static_cast<uint16_t>(data.size());
    // Up to 8 bytes are held in the element itself. Longer data is reached through a pointer into
    // externalData, a deque because push_back leaves references to its elements valid.
    if (data.size() <= 8) {
      std::memcpy(f.data.bytes, data.data(), data.size());
    } else {
      externalData.push_back(data);
      f.data.external = externalData.back().data();
    }
    return f;
  }

  // Must follow the same formula as frameElement: position 0 runs from 1000 to 1500, position 1
  // from 2000 to 2500.
  static int64_t startOf(int position) { return 1000 * (position + 1); }
  static int64_t endOf(int position) { return 1000 * (position + 1) + 500; }

  // Transport-layer frames of a master request.
  FrameElement firstFrame(int position, uint8_t nad, uint16_t length, uint8_t sid) {
    // The length is split over two bytes: 0x123 gives 0x11 and 0x23. It must not exceed 0xFFF, or
    // its upper bits run into the frame type in the high nibble.
    return frameElement(position, kMasterRequestId,
                        {nad, static_cast<uint8_t>(0x10 | (length >> 8)),
                         static_cast<uint8_t>(length & 0xFF), sid, 0x01, 0x02, 0x03, 0x04},
                        0, transportFirstFrame);
  }
  FrameElement consecutiveFrame(int position, uint8_t nad, uint8_t sequence) {
    return frameElement(
        position, kMasterRequestId,
        {nad, static_cast<uint8_t>(0x20 | (sequence & 0x0F)), 0x11, 0x12, 0x13, 0x14, 0x15, 0x16},
        0, transportConsecutiveFrame);
  }
  // The length alone serves as the PCI byte, since type 0 in the high nibble means a single frame.
  // It counts the SID, and must stay below 16.
  FrameElement singleFrame(int position, uint8_t nad, uint8_t length, uint8_t sid) {
    return frameElement(position, kMasterRequestId,
                        {nad, length, sid, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, transportSingleFrame);
  }

  // Replaces `inputs` and `out`, so references to earlier results no longer hold. The 0xA5 fill
  // makes a field the decoder forgets to write show up instead of passing as zero. The extra
  // element is not announced to the decoder; it keeps the array non-empty even for capacity 0.
  int64_t decode(const std::vector<FrameElement> &input, int64_t capacity = 64) {
    inputs = input;
    out.assign(static_cast<size_t>(capacity) + 1, SignalElement{});
    std::memset(static_cast<void *>(out.data()), 0xA5, out.size() * sizeof(SignalElement));
    return decodeSignalLayer(host.services(), out.data(), capacity, inputs.data(),
                             static_cast<int64_t>(inputs.size()), state);
  }

  // `count` must not exceed the decoder's result, because the slots beyond it may still hold the
  // fill pattern and no valid pointers.
  std::vector<Shape> shapes(int64_t count) const {
    std::vector<Shape> result;
    for (int64_t i = 0; i < count; ++i) {
      const SignalElement &e = out[static_cast<size_t>(i)];
      result.push_back({e.startTime, e.flags, bufferCount(&e.frameElements),
                        e.frame != nullptr ? e.frame->name : "",
                        e.node != nullptr ? e.node->name : "", e.errorFrameNumber});
    }
    return result;
  }

  std::vector<const FrameElement *> framesOf(const SignalElement &e) const {
    std::vector<const FrameElement *> frames;
    for (uint64_t i = 0; i < bufferCount(&e.frameElements); ++i) {
      // The list stores pointers, so elementAt yields the address of a pointer, which is read here
      // once.
      frames.push_back(*static_cast<const FrameElement *const *>(elementAt(&e.frameElements, i)));
    }
    return frames;
  }

  std::vector<TextSpan> render(const SignalElement &e) {
    return host.renderText(signalLayerText, &e, state);
  }
  std::string plainText(const SignalElement &e) { return TestHost::plain(render(e)); }
  std::string name(const SignalElement &e) { return signalLayerName(host.services(), &e, state); }
};

} // namespace signaltest
