// decodeSignals: groups the frame layer's elements into layer-3 elements. Every ordinary
// frame, every self-contained diagnostic frame, every erroneous frame and every run of
// headerless bytes becomes one element; a segmented transport-layer PDU (first frame and its
// consecutive frames) becomes one element; an idle element precedes the first element and
// follows every element. Each frame is matched against the database at the configuration
// generation it carries, so identifiers and NADs are those in force when it was on the bus.
#include <cstring>

#include "framelayer/framelayer.h"
#include "layers/layer_run.h"
#include "ldf/ldf_database.h"
#include "signallayer/signallayer.h"

namespace {

constexpr uint64_t kFrameListCapacity = 1;
// Room reserved at a first frame: a PDU usually spans a handful of consecutive frames.
constexpr uint64_t kPduListReserve = 10;
// The element count is 32 bits wide, and a call begins one slot more than it fills.
constexpr int64_t kMaxCapacity = INT32_MAX - 1;

// Transport layer: a first frame carries 5 PDU bytes, each consecutive frame 6, and the
// consecutive frames are numbered 1, 2, ... modulo 16.
constexpr uint16_t kFirstFramePayload = 5;
constexpr uint16_t kConsecutiveFramePayload = 6;
constexpr uint16_t kSequenceModulus = 16;

// Service identifiers of Assign NAD (request and response): addressed by the initial NAD.
constexpr uint8_t kAssignNadRequest = 0xB0;
constexpr uint8_t kAssignNadResponse = 0xF0;

// The working record of one decoder call.
struct SignalAssembler {
  const FrameElement *input; // the frame being processed
  SignalElement *output;     // the element being filled (current output slot), null before slot 0
  const LdfFrame *currentFrame; // database frame of the frame being processed, or null
  int32_t pduOpen;              // 1 while a segmented PDU waits for consecutive frames
  uint16_t pduCounter;          // position of the latest frame within the open PDU (first = 1)
  uint16_t pduRemaining;        // PDU bytes still expected
  int32_t produced;             // output slots begun, the fresh last one included
  int32_t capacity;             // output slots the host's array holds
  SignalElement *slots;         // the host's output array
  PluginLog *owner;             // allocates the element lists
  const LdfDatabase *database;  // the latest run's database, or null
};

// Begins the next output slot. kOutputFull when the host's array has no room for it (the slot
// is not touched), kFailed when its frame list cannot be allocated.
Step nextSignalElement(SignalAssembler *a) {
  a->produced += 1;
  if (a->produced > a->capacity) {
    return Step::kOutputFull;
  }
  a->output = a->slots + (a->produced - 1);
  SignalElement *slot = a->output;
  std::memset(slot, 0, sizeof(*slot));
  slot->startTime = 0;
  slot->flags = 0;
  slot->errorFrameNumber = 0;
  slot->frame = nullptr;
  slot->node = nullptr;
  if (initBuffer(&slot->frameElements, sizeof(const FrameElement *), kFrameListCapacity,
                 a->owner) == 0) {
    return Step::kFailed;
  }
  return Step::kContinue;
}

// Closes the current element: an idle element from `time` on, then a fresh slot.
Step closeWithIdle(SignalAssembler *a, int64_t time) {
  const Step step = nextSignalElement(a);
  if (step != Step::kContinue) {
    return step;
  }
  a->output->flags = idleElement;
  a->output->startTime = time;
  return nextSignalElement(a);
}

int appendFrame(SignalAssembler *a, const FrameElement *frame) {
  auto *entry = static_cast<const FrameElement **>(appendElements(&a->output->frameElements, 1));
  if (entry == nullptr) {
    return 0;
  }
  *entry = frame;
  return 1;
}

// A PDU still open when another frame (or the end of the input) arrives was cut short: its
// element is flagged and closed at the end of the frame before.
Step interruptPdu(SignalAssembler *a, int64_t endOfPreviousFrame) {
  a->output->flags = static_cast<uint8_t>(a->output->flags | pduSequenceError);
  a->pduOpen = 0;
  return closeWithIdle(a, endOfPreviousFrame);
}

// The node a diagnostic frame addresses by its NAD (first data byte). Assign NAD requests and
// responses carry the node's initial NAD, whatever NAD it holds at the time; everything else
// carries the NAD the node holds at the frame's generation, and the broadcast NAD is
// attributed to the first node holding any NAD.
void lookupNode(SignalAssembler *a, const FrameElement *f, const uint8_t *data) {
  const LdfDatabase *db = a->database;
  if (db == nullptr) {
    return;
  }
  const uint8_t nad = data[0];
  const bool configService = f->diagClass >= configRequest && f->diagClass <= transportSingleFrame;
  uint64_t index = 0;
  int found = 0;
  if (configService && (data[2] == kAssignNadRequest || data[2] == kAssignNadResponse)) {
    found = findNodeByInitialNad(db, nad, &index);
  } else {
    index = 1;
    found = findNodeByNad(db, nad, f->configGeneration, &index);
  }
  if (found != 0) {
    a->output->node = nodeAt(db, index);
  }
}

void beginElement(SignalAssembler *a, const FrameElement *f) {
  a->output->startTime = f->startTime;
  a->output->frame = a->currentFrame;
}

// A frame the frame layer marked as faulty, or a transport frame with an invalid PCI.
Step errorPath(SignalAssembler *a, const FrameElement *f) {
  if (a->pduOpen == 1) {
    const Step step = interruptPdu(a, (f - 1)->endTime);
    if (step != Step::kContinue) {
      return step;
    }
  }
  SignalElement *e = a->output;
  e->startTime = f->startTime;
  e->flags = static_cast<uint8_t>(e->flags | frameError);
  if ((f->flags & headerless) != 0) {
    e->flags = static_cast<uint8_t>(e->flags | unusedTraffic);
  } else if ((f->flags & (pidError | idNotDefined)) == 0) {
    e->frame = lookupFrame(a->database, f->frameId, f->configGeneration);
  }
  if (appendFrame(a, f) == 0) {
    return Step::kFailed;
  }
  a->pduOpen = 0;
  return Step::kContinue;
}

// Transport layer: a consecutive frame while a PDU is open.
void continuePdu(SignalAssembler *a, const uint8_t *data) {
  a->pduCounter = static_cast<uint16_t>(a->pduCounter + 1);
  const uint16_t sequenceNumber = data[1] & 0x0F;
  const uint16_t expected = static_cast<uint16_t>((a->pduCounter - 1) % kSequenceModulus);
  if (sequenceNumber != expected) {
    a->output->flags = static_cast<uint8_t>(a->output->flags | pduCounterError);
    a->output->errorFrameNumber = a->pduCounter;
    a->pduOpen = 0;
  } else if (a->pduRemaining > kConsecutiveFramePayload) {
    a->pduRemaining = static_cast<uint16_t>(a->pduRemaining - kConsecutiveFramePayload);
  } else {
    a->pduRemaining = 0;
    a->pduOpen = 0;
  }
}

Step framePath(SignalAssembler *a, const FrameElement *f) {
  a->currentFrame = lookupFrame(a->database, f->frameId, f->configGeneration);
  if (a->pduOpen == 1 && f->diagClass != transportConsecutiveFrame) {
    const Step step = interruptPdu(a, (f - 1)->endTime);
    if (step != Step::kContinue) {
      return step;
    }
  }
  if (appendFrame(a, f) == 0) {
    return Step::kFailed;
  }
  const uint8_t *data = frameData(f);
  switch (f->diagClass) {
  case configRequest:
  case configRequestOther:
  case configResponseMatched:
  case negativeResponse:
  case configResponseNoTarget:
  case responseWithoutRequest:
  case configResponseOther:
  case transportSingleFrame:
    beginElement(a, f);
    lookupNode(a, f, data);
    a->pduOpen = 0;
    break;
  case transportFirstFrame: {
    // A failed reservation is harmless: the list keeps its storage and grows on append.
    growBuffer(&a->output->frameElements, kPduListReserve);
    beginElement(a, f);
    lookupNode(a, f, data);
    a->pduCounter = 1;
    const uint16_t length = static_cast<uint16_t>(((data[1] & 0x0F) << 8) | data[2]);
    if (length > kFirstFramePayload) {
      a->pduRemaining = static_cast<uint16_t>(length - kFirstFramePayload);
      a->pduOpen = 1;
    } else {
      a->pduRemaining = 0;
      a->pduOpen = 0;
    }
    break;
  }
  case transportConsecutiveFrame:
    if (a->pduOpen == 1) {
      continuePdu(a, data);
    } else {
      // A consecutive frame without a first frame: an element of its own, out of sequence.
      beginElement(a, f);
      a->output->flags = static_cast<uint8_t>(a->output->flags | pduSequenceError);
      lookupNode(a, f, data);
    }
    break;
  default: // notDiagnostic: an ordinary frame, or a diagnostic frame left unclassified
    beginElement(a, f);
    a->pduOpen = 0;
    break;
  }
  return Step::kContinue;
}

} // namespace

int64_t decodeSignals(PluginLog *log, const LdfDatabase *database, SignalElement *output,
                      int64_t capacity, const FrameElement *frames, int64_t inputCount) {
  SignalAssembler a{};
  a.input = frames;
  a.output = nullptr;
  a.slots = output;
  a.owner = log;
  a.database = database;
  a.capacity = static_cast<int32_t>(clampCapacity(capacity, kMaxCapacity));
  const int64_t count = frames == nullptr || inputCount < 0 ? 0 : inputCount;

  Step step = nextSignalElement(&a);
  if (step != Step::kContinue) {
    return decodeResult(step);
  }
  a.output->flags = idleElement;
  step = nextSignalElement(&a);
  if (step != Step::kContinue) {
    return decodeResult(step);
  }

  AbortPoll poll{log->host, 0};
  for (int64_t i = 0; i < count; ++i) {
    if (abortRequested(&poll)) {
      return kDecodeStopped;
    }
    const FrameElement *f = frames + i;
    a.input = f;
    if (f->flags != 0 || f->diagClass == transportBadPci) {
      step = errorPath(&a, f);
    } else {
      step = framePath(&a, f);
    }
    if (step == Step::kContinue && a.pduOpen == 0) {
      step = closeWithIdle(&a, f->endTime);
    }
    if (step != Step::kContinue) {
      return decodeResult(step);
    }
  }

  if (a.pduOpen == 1) {
    step = interruptPdu(&a, frames[count - 1].endTime);
    if (step != Step::kContinue) {
      return decodeResult(step);
    }
  }
  return a.produced - 1;
}
