// Layer 2: groups break fields, sync fields and data bytes into LIN frames. The PID selects the
// database frame (type, length, checksum model); exactly `length` data bytes and then the
// checksum byte are taken; bytes that arrive without a header form headerless elements.
#include <cstring>

#include "framelayer/frame_assembler.h"
#include "framelayer/framelayer.h"
#include "ldf/ldf_checks.h"

namespace {

// dataCount is 16 bits wide: a headerless run that goes on past this many bytes continues in
// a new headerless element, so no byte is lost and no count wraps.
constexpr uint16_t kMaxDataCount = 0xFFFF;
constexpr uint16_t kInlineDataBytes = LIN_FRAME_INLINE_DATA_BYTES;
constexpr uint64_t kExtraDataCapacity = 64;
// The element count is 32 bits wide.
constexpr int64_t kMaxCapacity = INT32_MAX;

// Key of one row of the transition table: (BitElement kind, assembler state).
constexpr int64_t on(int64_t kind, int64_t state) { return kind * 8 + state; }

// One's-complement byte sum as LIN defines it: a carry out of the byte is added back in.
uint8_t addToChecksum(uint8_t accumulator, uint8_t value) {
  auto sum = static_cast<uint8_t>(accumulator + value);
  if (sum < value) {
    sum = static_cast<uint8_t>(sum + 1);
  }
  return sum;
}

int initFrameAssembler(FrameAssembler *a, PluginLog *log, LdfDatabase *database,
                       FrameElement *elements, int64_t capacity) {
  std::memset(a, 0, sizeof *a);
  a->state = idle;
  a->capacity = static_cast<int32_t>(clampCapacity(capacity, kMaxCapacity));
  a->owner = log;
  a->database = database;
  a->elements = elements;
  return initBuffer(&a->extraData, 1, kExtraDataCapacity, log);
}

// Starts the next output element: kContinue, or kOutputFull when the output array is full.
Step beginFrameElement(FrameAssembler *a) {
  a->produced += 1;
  a->frame = nullptr;
  a->checksumSeen = 0;
  a->checksum = 0;
  if (a->produced > a->capacity) {
    return Step::kOutputFull;
  }
  FrameElement *element = a->elements + (a->produced - 1);
  std::memset(element, 0, sizeof *element);
  element->configText = nullptr;
  element->configGeneration = a->configGeneration;
  a->element = element;
  a->elementOpen = 1;
  return Step::kContinue;
}

// Event-triggered frames carry the PID of the unconditional frame that answered in their first
// data byte; that frame must be one of the associated frames.
void checkEventTriggered(const FrameAssembler *a, FrameElement *element) {
  const LdfFrame *frame = a->frame;
  int status = eventTriggeredValid;
  if (bufferCount(&frame->entries) == 0) {
    status = eventTriggeredNoAssociatedFrames;
  } else {
    const uint8_t pid = frameData(element)[0];
    if (protectedId(pid) != pid) {
      status = eventTriggeredBadPidParity;
    } else {
      const LdfFrame *carried =
          lookupFrame(a->database, static_cast<uint8_t>(pid & 0x3F), element->configGeneration);
      status = eventTriggeredUnknownFrame;
      for (uint64_t i = 0; carried != nullptr && i < bufferCount(&frame->entries); ++i) {
        const auto *entry = static_cast<const FrameEntry *>(elementAt(&frame->entries, i));
        if (frameAt(a->database, entry->index) == carried) {
          status = eventTriggeredValid;
          break;
        }
      }
    }
  }
  element->flags = static_cast<uint8_t>(element->flags | (status << 5));
}

// Finishes the element being filled, once: kContinue, or kFailed when host memory ran out.
Step completeFrameElement(FrameAssembler *a) {
  if (a->elementOpen == 0) {
    return Step::kContinue;
  }
  a->elementOpen = 0;
  FrameElement *element = a->element;
  element->startTime = a->frameStart;
  element->endTime = a->frameEnd;
  if (element->dataCount > kInlineDataBytes) {
    auto *bytes = static_cast<uint8_t *>(ownerAlloc(a->owner, element->dataCount));
    if (bytes == nullptr) {
      return Step::kFailed;
    }
    std::memcpy(bytes, element->data.bytes, kInlineDataBytes);
    copyElements(&a->extraData, bytes + kInlineDataBytes, 0, element->dataCount - kInlineDataBytes);
    element->data.external = bytes;
  }
  if ((element->flags & (headerless | pidError | idNotDefined)) == 0) {
    if (element->dataCount < a->frame->length || a->checksumSeen == 0) {
      element->flags = static_cast<uint8_t>(element->flags | frameIncomplete);
    } else if (a->frame->frameType == kFrameDiagnostic) {
      const Step step = trackNodeConfiguration(a, element);
      if (step != Step::kContinue) {
        return step;
      }
    } else if (a->frame->frameType == kFrameEventTriggered) {
      checkEventTriggered(a, element);
    }
  }
  clearBuffer(&a->extraData);
  return Step::kContinue;
}

// A data byte right after the sync field: the protected identifier. kContinue, or kOutputFull
// when the output array is full.
Step handlePid(FrameAssembler *a, const BitElement *byte) {
  a->state = inFrame;
  a->frameEnd = byte->endTime;
  const Step begun = beginFrameElement(a);
  if (begun != Step::kContinue) {
    return begun;
  }
  FrameElement *element = a->element;
  if (byte->flags != 0) {
    element->flags |= physicalBitError;
  }
  if (protectedId(byte->value) != byte->value) {
    element->frameId = byte->value;
    element->flags |= pidError;
    a->state = idle;
    return Step::kContinue;
  }
  element->frameId = static_cast<uint8_t>(byte->value & 0x3F);
  a->frame = lookupFrame(a->database, element->frameId, a->configGeneration);
  if (a->frame == nullptr) {
    element->flags |= idNotDefined;
    a->state = idle;
    return Step::kContinue;
  }
  // The enhanced checksum covers the protected identifier as well.
  a->checksum = settledChecksumModel(a->frame) == kChecksumClassic ? 0 : byte->value;
  return Step::kContinue;
}

// A data or checksum byte of the element being filled. kContinue, or kFailed when host memory
// ran out.
Step handleByte(FrameAssembler *a, const BitElement *byte) {
  FrameElement *element = a->element;
  a->frameEnd = byte->endTime;
  if (byte->flags != 0) {
    element->flags |= physicalBitError;
  }
  if (a->state == headerlessData || element->dataCount + 1 <= a->frame->length) {
    element->dataCount = static_cast<uint16_t>(element->dataCount + 1);
    a->checksum = addToChecksum(a->checksum, byte->value);
    if (element->dataCount <= kInlineDataBytes) {
      element->data.bytes[element->dataCount - 1] = byte->value;
    } else {
      auto *slot = static_cast<uint8_t *>(appendElements(&a->extraData, 1));
      if (slot == nullptr) {
        return Step::kFailed;
      }
      *slot = byte->value;
    }
    return Step::kContinue;
  }
  a->checksumSeen = 1;
  element->checksum = byte->value;
  a->checksum = static_cast<uint8_t>(a->checksum ^ 0xFF);
  if (a->checksum != byte->value) {
    element->flags |= checksumError;
  }
  a->state = idle;
  return Step::kContinue;
}

// The first byte of a headerless element.
Step startHeaderless(FrameAssembler *a, const BitElement *byte) {
  const Step completed = completeFrameElement(a);
  if (completed != Step::kContinue) {
    return completed;
  }
  const Step begun = beginFrameElement(a);
  if (begun != Step::kContinue) {
    return begun;
  }
  a->frameStart = byte->startTime;
  a->element->flags |= headerless;
  a->state = headerlessData;
  return handleByte(a, byte);
}

// Handles one BitElement as the transition table says.
Step handleElement(FrameAssembler *a, const BitElement *in) {
  const int64_t kind = in->kind >= breakField && in->kind <= dataByte ? in->kind : -1;
  switch (on(kind, a->state)) {
  // break field, any state: complete the element being filled -> breakSeen
  case on(breakField, idle):
  case on(breakField, breakSeen):
  case on(breakField, syncSeen):
  case on(breakField, inFrame):
  case on(breakField, headerlessData): {
    const Step completed = completeFrameElement(a);
    if (completed != Step::kContinue) {
      return completed;
    }
    a->frameStart = in->startTime;
    a->frameEnd = in->endTime;
    a->state = breakSeen;
    return Step::kContinue;
  }

  // sync field after a break -> syncSeen
  case on(syncField, breakSeen):
    a->frameEnd = in->endTime;
    a->state = syncSeen;
    return Step::kContinue;

  // sync field anywhere else: an element being filled stays open -> idle
  case on(syncField, idle):
  case on(syncField, syncSeen):
  case on(syncField, inFrame):
  case on(syncField, headerlessData):
    a->state = idle;
    return Step::kContinue;

  // data byte between break and sync: ignored
  case on(dataByte, breakSeen):
    return Step::kContinue;

  // data byte after the sync field: the PID -> inFrame, or idle on an error
  case on(dataByte, syncSeen):
    return handlePid(a, in);

  // data byte of a frame -> inFrame, or idle after the checksum byte
  case on(dataByte, inFrame):
    return handleByte(a, in);

  // data byte without a header: a new headerless element -> headerlessData
  case on(dataByte, idle):
    return startHeaderless(a, in);

  // data byte of a headerless element -> headerlessData
  case on(dataByte, headerlessData):
    if (a->element->dataCount == kMaxDataCount) {
      return startHeaderless(a, in);
    }
    return handleByte(a, in);

  // any other kind: ignored
  default:
    return Step::kContinue;
  }
}

} // namespace

uint8_t bitParity(uint8_t byte) {
  uint8_t parity = 0;
  for (int bit = 0; bit < 8; ++bit) {
    parity = static_cast<uint8_t>(parity ^ ((byte >> bit) & 1));
  }
  return parity;
}

uint8_t protectedId(uint8_t byte) {
  const auto id = static_cast<uint8_t>(byte & 0x3F);
  const uint8_t p0 = bitParity(static_cast<uint8_t>(byte & 0x17));
  const auto p1 = static_cast<uint8_t>(1 - bitParity(static_cast<uint8_t>(byte & 0x3A)));
  return static_cast<uint8_t>(p1 * 0x80 + p0 * 0x40 + id);
}

const uint8_t *frameData(const FrameElement *element) {
  return element->dataCount <= kInlineDataBytes ? element->data.bytes : element->data.external;
}

int64_t decodeFrames(PluginLog *log, LdfDatabase *database, FrameElement *output, int64_t capacity,
                     const BitElement *elements, int64_t inputCount) {
  FrameAssembler assembler;
  FrameAssembler *a = &assembler;
  if (initFrameAssembler(a, log, database, output, capacity) == 0) {
    return kDecodeStopped;
  }
  const int64_t count = elements != nullptr && inputCount > 0 ? inputCount : 0;

  int64_t i = 0;
  while (i < count && elements[i].kind != breakField) {
    ++i;
  }
  AbortPoll poll{log->host, 0};
  for (; i < count; ++i) {
    if (abortRequested(&poll)) {
      return kDecodeStopped;
    }
    a->input = &elements[i];
    const Step step = handleElement(a, a->input);
    if (step != Step::kContinue) {
      return decodeResult(step);
    }
  }
  const Step completed = completeFrameElement(a);
  if (completed != Step::kContinue) {
    return decodeResult(completed);
  }
  return a->produced;
}
