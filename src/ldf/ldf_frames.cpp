// Actions of the frame sections of a description file: Frames and Diagnostic_frames
// (identifier, publisher, length and the placement of their signals), Sporadic_frames (which
// re-type the frames they carry) and Event_triggered_frames (identifier and associated
// frames); the grammar in ldf_parser.cpp says which token runs which. A frame's identifier
// from the file becomes the first entry of its identifier history, valid from configuration
// generation 0. Records are addressed by index, because the frame table may move when an
// associated frame is added to it.
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser_internal.h"

namespace {

LdfFrame *currentFrame(const LDFParser *parser) {
  return frameAt(parser->database, parser->currentRecord);
}

// Appends {index, offset 0} to the current frame's entries and makes it the current entry.
int appendFrameEntry(LDFParser *parser, uint64_t index) {
  LdfFrame *frame = currentFrame(parser);
  if (frame == nullptr) {
    return kHookNotTaken;
  }
  auto *entry = static_cast<FrameEntry *>(appendElements(&frame->entries, 1));
  if (entry == nullptr) {
    return failMemory(parser);
  }
  entry->index = index;
  entry->offset = 0;
  parser->currentEntry = bufferCount(&frame->entries) - 1;
  return kHookTaken;
}

// A definition in Frames, Diagnostic_frames or Event_triggered_frames starts with the frame's
// name. Frames of all three sections share one namespace: a name that is already defined is
// refused and its definition skipped. Otherwise the frame becomes the current record, typed
// by its section.
int startFrame(LDFParser *parser, uint8_t frameType, uint8_t checksumModel) {
  uint64_t index = 0;
  if (!frameOfToken(parser, &index)) {
    return failMemory(parser);
  }
  LdfFrame *frame = frameAt(parser->database, index);
  if (frame->defined != 0) {
    warnFrameDefined(parser);
    parser->resultKind = kResultDuplicate;
    return kHookNotTaken;
  }
  if (checksumModel != kChecksumUnset) {
    frame->checksumModel = checksumModel;
  }
  frame->frameType = frameType;
  parser->currentRecord = index;
  return kHookTaken;
}

} // namespace

// Enhanced until the checks find a subscriber that only knows the classic checksum.
int startUnconditionalFrame(LDFParser *parser) {
  return startFrame(parser, kFrameUnconditional, kChecksumEnhanced);
}

int startDiagnosticFrame(LDFParser *parser) {
  return startFrame(parser, kFrameDiagnostic, kChecksumClassic);
}

// Checksum model and length come from the associated frames in the checks.
int startEventTriggeredFrame(LDFParser *parser) {
  return startFrame(parser, kFrameEventTriggered, kChecksumUnset);
}

// A signal placed in the frame's block: signal , bit offset ;
int addFrameSignal(LDFParser *parser) {
  uint64_t signal = 0;
  if (!signalOfToken(parser, &signal)) {
    return failMemory(parser);
  }
  return appendFrameEntry(parser, signal);
}

// The frame identifier of the current number token, range-checked, stored as the frame's
// identifier from generation 0 on.
int assignFrameIdentifier(LDFParser *parser) {
  if (currentFrame(parser) == nullptr) {
    return kHookNotTaken;
  }
  const uint8_t id = fitFrameId(parser, tokenNumber(parser));
  if (!assignFrameId(parser->database, parser->currentRecord, id, 0)) {
    return failMemory(parser);
  }
  return kHookTaken;
}

// A diagnostic frame always carries 8 data bytes.
int assignDiagnosticFrameIdentifier(LDFParser *parser) {
  const int result = assignFrameIdentifier(parser);
  if (result == kHookTaken) {
    currentFrame(parser)->length = 8;
  }
  return result;
}

int storeFramePublisher(LDFParser *parser) {
  if (currentFrame(parser) == nullptr) {
    return kHookNotTaken;
  }
  uint64_t node = 0;
  if (!resolvedNodeOfToken(parser, &node)) {
    return failMemory(parser);
  }
  currentFrame(parser)->publisher = node;
  return kHookTaken;
}

int storeFrameLength(LDFParser *parser) {
  LdfFrame *frame = currentFrame(parser);
  if (frame == nullptr) {
    return kHookNotTaken;
  }
  frame->length = fit8Bits(parser, tokenNumber(parser));
  return kHookTaken;
}

// Before language 2.1 a frame's length may be left out; it then follows from identifier bits
// 4 and 5: identifiers 0..31 carry 2 data bytes, 32..47 carry 4 and 48..63 carry 8.
int lengthFromIdentifier(LDFParser *parser) {
  LdfFrame *frame = currentFrame(parser);
  if (frame != nullptr && bufferCount(&frame->idHistory) > 0) {
    const auto *first = static_cast<const IdAssignment *>(elementAt(&frame->idHistory, 0));
    switch (first->id & 0x30) {
    case 0x20:
      frame->length = 4;
      break;
    case 0x30:
      frame->length = 8;
      break;
    default:
      frame->length = 2;
      break;
    }
  }
  return kHookTaken;
}

int markFrameDefined(LDFParser *parser) {
  LdfFrame *frame = currentFrame(parser);
  if (frame != nullptr) {
    frame->defined = 1;
  }
  return kHookTaken;
}

// , bit offset of a signal placed in an unconditional or diagnostic frame
int storeSignalOffset(LDFParser *parser) {
  LdfFrame *frame = currentFrame(parser);
  auto *entry = frame != nullptr
                    ? static_cast<FrameEntry *>(elementAt(&frame->entries, parser->currentEntry))
                    : nullptr;
  if (entry == nullptr) {
    return kHookNotTaken;
  }
  entry->offset = fit8Bits(parser, tokenNumber(parser));
  return kHookTaken;
}

// The sporadic frame's own name is not kept; only the frames it carries are re-typed (and
// created, not defined, when they do not exist yet).
int carrySporadicFrame(LDFParser *parser) {
  uint64_t index = 0;
  if (!frameOfToken(parser, &index)) {
    return failMemory(parser);
  }
  frameAt(parser->database, index)->frameType = kFrameSporadicCarried;
  return kHookTaken;
}

// Adding the associated frame may move the frame table; the event-triggered frame is reached
// again through its index.
int addAssociatedFrame(LDFParser *parser) {
  uint64_t associated = 0;
  if (!frameOfToken(parser, &associated)) {
    return failMemory(parser);
  }
  return appendFrameEntry(parser, associated);
}

// An event-triggered frame is complete at its ";".
int markEventFrameDefined(LDFParser *parser) { return markFrameDefined(parser); }
