// Context actions of the frame sections of a description file: Frames and Diagnostic_frames
// (identifier, publisher, length and the placement of their signals), Sporadic_frames (which
// re-type the frames they carry) and Event_triggered_frames (identifier and associated
// frames). A frame's identifier from the file becomes the first entry of its identifier
// history, valid from configuration generation 0. Records are addressed by index, because
// the frame table may move when an associated frame is added to it.
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser_internal.h"

namespace {

LdfFrame *currentFrame(const LDFParser *parser) {
  return frameAt(parser->database, parser->currentRecord);
}

FrameEntry *currentFrameEntry(const LDFParser *parser) {
  LdfFrame *frame = currentFrame(parser);
  if (frame == nullptr) {
    return nullptr;
  }
  return static_cast<FrameEntry *>(elementAt(&frame->entries, parser->currentEntry));
}

int tokenIsIdentifier(const LDFParser *parser) {
  return (parser->tokenClass & kClassIdentifier) != 0 ? 1 : 0;
}

void tokenName(const LDFParser *parser, char (&name)[kNameCopyLength + 1]) {
  copyToken(parser, name, kNameCopyLength);
}

int frameOfToken(LDFParser *parser, uint64_t *frame) {
  char name[kNameCopyLength + 1];
  tokenName(parser, name);
  return findOrAddFrame(parser->database, name, frame);
}

// The frame identifier of the current number token, range-checked, stored as the frame's
// identifier from generation 0 on.
int assignIdOfToken(LDFParser *parser) {
  int32_t value = 0;
  numberValue(parser, &value);
  const uint8_t id = fitFrameId(parser, value);
  if (!assignFrameId(parser->database, parser->currentRecord, id, 0)) {
    return failMemory(parser);
  }
  return kHookTaken;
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

// Before language 2.1 a frame's length may be left out; it then follows from identifier bits
// 4 and 5: identifiers 0..31 carry 2 data bytes, 32..47 carry 4 and 48..63 carry 8.
uint8_t lengthFromIdentifier(uint8_t id) {
  switch (id & 0x30) {
  case 0x20:
    return 4;
  case 0x30:
    return 8;
  default:
    return 2;
  }
}

// ---- statements ----

// A definition in Frames, Diagnostic_frames or Event_triggered_frames starts with the frame's
// name. Frames of all three sections share one namespace: a name that is already defined is
// refused and its definition skipped.
int frameStatement(LDFParser *parser, uint32_t section) {
  if (!tokenIsIdentifier(parser)) {
    return kHookNotTaken;
  }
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
  switch (section) {
  case FRAMES:
    // Enhanced until the checks find a subscriber that only knows the classic checksum.
    frame->checksumModel = kChecksumEnhanced;
    frame->frameType = kFrameUnconditional;
    parser->context = FRAMEDEF;
    break;
  case DIAGNOSTIC_FRAMES:
    frame->checksumModel = kChecksumClassic;
    frame->frameType = kFrameDiagnostic;
    parser->context = DIAGNOSTICFRAMEDEF;
    break;
  default:
    // Checksum model and length come from the associated frames in the checks.
    frame->frameType = kFrameEventTriggered;
    parser->context = EVENTTRIGGEREDFRAMEDEF;
    break;
  }
  parser->currentRecord = index;
  parser->expected = kClassColon;
  parser->subState = 0;
  return kHookTaken;
}

// The sporadic frame's own name is not kept; only the frames it carries are re-typed.
int sporadicStatement(LDFParser *parser) {
  if (!tokenIsIdentifier(parser)) {
    return kHookNotTaken;
  }
  parser->context = SPORADICFRAMEDEF;
  parser->expected = kClassColon;
  return kHookTaken;
}

// A signal placed in the frame's block: signal , bit offset ;
int includedSignalStatement(LDFParser *parser, uint32_t entryContext) {
  if (!tokenIsIdentifier(parser)) {
    return kHookNotTaken;
  }
  char name[kNameCopyLength + 1];
  tokenName(parser, name);
  uint64_t signal = 0;
  if (!findOrAddSignal(parser->database, name, &signal)) {
    return failMemory(parser);
  }
  const int result = appendFrameEntry(parser, signal);
  if (result != kHookTaken) {
    return result;
  }
  parser->context = entryContext;
  parser->expected = kClassComma;
  return kHookTaken;
}

// ---- class actions by context ----

// name : id , publisher , length { ... }  (length optional before language 2.1)
int frameDefAction(LDFParser *parser, uint32_t handlerClass) {
  LdfFrame *frame = currentFrame(parser);
  if (frame == nullptr) {
    return kHookNotTaken;
  }
  switch (handlerClass) {
  case kClassColon:
    parser->expected = kClassNumeric;
    return kHookTaken;
  case kClassNumeric:
    if (parser->subState == 0) {
      const int result = assignIdOfToken(parser);
      if (result != kHookTaken) {
        return result;
      }
      parser->expected = kClassComma;
      parser->subState = 1;
      return kHookTaken;
    }
    if (parser->subState == 2) {
      int32_t value = 0;
      numberValue(parser, &value);
      frame->length = fit8Bits(parser, value);
      parser->expected = kClassOpenBrace;
      parser->subState = 3;
      return kHookTaken;
    }
    return kHookNotTaken;
  case kClassComma:
    if (parser->subState == 1) {
      parser->expected = kClassIdentifier;
      return kHookTaken;
    }
    if (parser->subState == 2) {
      parser->expected = kClassNumeric;
      return kHookTaken;
    }
    return kHookNotTaken;
  case kClassIdentifier: {
    if (parser->subState != 1) {
      return kHookNotTaken;
    }
    char name[kNameCopyLength + 1];
    tokenName(parser, name);
    uint64_t node = 0;
    if (!findOrAddNode(parser->database, name, &node)) {
      return failMemory(parser);
    }
    frame->publisher = resolveNode(parser->database, node);
    parser->expected = kClassComma;
    if (languageBefore21(parser)) {
      parser->expected |= kClassOpenBrace;
    }
    parser->subState = 2;
    return kHookTaken;
  }
  default:
    return kHookNotTaken;
  }
}

// name : id { ... } -- always 8 data bytes, published by the master.
int diagnosticFrameDefAction(LDFParser *parser, uint32_t handlerClass) {
  LdfFrame *frame = currentFrame(parser);
  if (frame == nullptr) {
    return kHookNotTaken;
  }
  switch (handlerClass) {
  case kClassColon:
    parser->expected = kClassNumeric;
    return kHookTaken;
  case kClassNumeric: {
    if (parser->subState != 0) {
      return kHookNotTaken;
    }
    const int result = assignIdOfToken(parser);
    if (result != kHookTaken) {
      return result;
    }
    frame = currentFrame(parser);
    frame->length = 8;
    parser->expected = kClassOpenBrace;
    parser->subState = 1;
    return kHookTaken;
  }
  default:
    return kHookNotTaken;
  }
}

// , bit offset of a signal placed in an unconditional or diagnostic frame
int includedSignalAction(LDFParser *parser, uint32_t handlerClass) {
  switch (handlerClass) {
  case kClassComma:
    parser->expected = kClassNumeric;
    return kHookTaken;
  case kClassNumeric: {
    FrameEntry *entry = currentFrameEntry(parser);
    if (entry == nullptr) {
      return kHookNotTaken;
    }
    int32_t value = 0;
    numberValue(parser, &value);
    entry->offset = fit8Bits(parser, value);
    parser->expected = kClassSemicolon;
    return kHookTaken;
  }
  default:
    return kHookNotTaken;
  }
}

// sporadic name : frame , frame , ... ;
int sporadicDefAction(LDFParser *parser, uint32_t handlerClass) {
  switch (handlerClass) {
  case kClassColon:
  case kClassComma:
    parser->expected = kClassIdentifier;
    return kHookTaken;
  case kClassIdentifier: {
    uint64_t index = 0;
    if (!frameOfToken(parser, &index)) {
      return failMemory(parser);
    }
    frameAt(parser->database, index)->frameType = kFrameSporadicCarried;
    parser->expected = kClassComma | kClassSemicolon;
    return kHookTaken;
  }
  default:
    return kHookNotTaken;
  }
}

// name : id , frame , ... ;                   before language 2.1
// name : schedule table , id , frame , ... ;  from 2.1 on (the table is not kept)
int eventTriggeredDefAction(LDFParser *parser, uint32_t handlerClass) {
  switch (handlerClass) {
  case kClassColon:
    if (languageBefore21(parser)) {
      parser->expected = kClassNumeric;
      parser->subState = 1;
    } else {
      parser->expected = kClassIdentifier;
      parser->subState = 0;
    }
    return kHookTaken;
  case kClassComma:
    if (parser->subState == 1) {
      parser->expected = kClassNumeric;
      return kHookTaken;
    }
    if (parser->subState == 2 || parser->subState == 3) {
      parser->expected = kClassIdentifier;
      return kHookTaken;
    }
    return kHookNotTaken;
  case kClassNumeric: {
    if (parser->subState != 1) {
      return kHookNotTaken;
    }
    const int result = assignIdOfToken(parser);
    if (result != kHookTaken) {
      return result;
    }
    parser->expected = kClassComma | kClassSemicolon;
    parser->subState = 2;
    return kHookTaken;
  }
  case kClassIdentifier: {
    if (parser->subState == 0) {
      parser->expected = kClassComma;
      parser->subState = 1;
      return kHookTaken;
    }
    if (parser->subState != 2 && parser->subState != 3) {
      return kHookNotTaken;
    }
    // Adding the associated frame may move the frame table; the event-triggered frame is
    // reached again through its index.
    uint64_t associated = 0;
    if (!frameOfToken(parser, &associated)) {
      return failMemory(parser);
    }
    const int result = appendFrameEntry(parser, associated);
    if (result != kHookTaken) {
      return result;
    }
    parser->expected = kClassComma | kClassSemicolon;
    return kHookTaken;
  }
  default:
    return kHookNotTaken;
  }
}

} // namespace

int framesStatement(LDFParser *parser, int32_t stackContext) {
  switch (stackContext) {
  case FRAMES:
  case DIAGNOSTIC_FRAMES:
  case EVENTTRIGGERED_FRAMES:
    return frameStatement(parser, static_cast<uint32_t>(stackContext));
  case SPORADIC_FRAMES:
    return sporadicStatement(parser);
  case FRAMEDEF:
    return includedSignalStatement(parser, FRAMEDEF_INCLUDEDSIGNALS);
  case DIAGNOSTICFRAMEDEF:
    return includedSignalStatement(parser, DIAGNOSTICFRAMEDEF_INCLUDEDSIGNALS);
  default:
    return kHookNotTaken;
  }
}

int framesClassAction(LDFParser *parser, uint32_t handlerClass) {
  switch (parser->context) {
  case FRAMEDEF:
    return frameDefAction(parser, handlerClass);
  case DIAGNOSTICFRAMEDEF:
    return diagnosticFrameDefAction(parser, handlerClass);
  case FRAMEDEF_INCLUDEDSIGNALS:
  case DIAGNOSTICFRAMEDEF_INCLUDEDSIGNALS:
    return includedSignalAction(parser, handlerClass);
  case SPORADICFRAMEDEF:
    return sporadicDefAction(parser, handlerClass);
  case EVENTTRIGGEREDFRAMEDEF:
    return eventTriggeredDefAction(parser, handlerClass);
  default:
    return kHookNotTaken;
  }
}

void framesOpen(LDFParser *parser) {
  // A frame block opened right after the publisher has no explicit length.
  if (parser->context != FRAMEDEF || parser->subState != 2) {
    return;
  }
  LdfFrame *frame = currentFrame(parser);
  if (frame != nullptr && bufferCount(&frame->idHistory) > 0) {
    const auto *first = static_cast<const IdAssignment *>(elementAt(&frame->idHistory, 0));
    frame->length = lengthFromIdentifier(first->id);
  }
  parser->subState = 3;
}

void framesClose(LDFParser *parser, int32_t blockContext) {
  if (blockContext != FRAMEDEF && blockContext != DIAGNOSTICFRAMEDEF) {
    return;
  }
  LdfFrame *frame = currentFrame(parser);
  if (frame != nullptr) {
    frame->defined = 1;
  }
}

void framesTerminate(LDFParser *parser) {
  if (parser->context != EVENTTRIGGEREDFRAMEDEF) {
    return;
  }
  LdfFrame *frame = currentFrame(parser);
  if (frame != nullptr) {
    frame->defined = 1;
  }
}
