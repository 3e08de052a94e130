// Context actions of the signal sections of a description file: Signals and
// Diagnostic_signals (size, initial value, publisher, subscribers), Signal_encoding_types (the
// value entries that render a raw signal value) and Signal_representation (which encoding type
// renders which signal). Records are addressed by index through the parser's currentRecord and
// currentEntry, because any table may move when a lookup appends to it.
#include <cstring>

#include "ldf/ldf_database.h"
#include "ldf/ldf_parser_internal.h"

namespace {

LdfSignal *currentSignal(const LDFParser *parser) {
  return signalAt(parser->database, parser->currentRecord);
}

LdfEncodingType *currentEncodingType(const LDFParser *parser) {
  return encodingTypeAt(parser->database, parser->currentRecord);
}

EncodingValue *currentEncodingValue(const LDFParser *parser) {
  LdfEncodingType *type = currentEncodingType(parser);
  if (type == nullptr) {
    return nullptr;
  }
  return static_cast<EncodingValue *>(elementAt(&type->values, parser->currentEntry));
}

int tokenIsIdentifier(const LDFParser *parser) {
  return (parser->tokenClass & kClassIdentifier) != 0 ? 1 : 0;
}

int tokenIsNumeric(const LDFParser *parser) {
  return (parser->tokenClass & kClassNumeric) != 0 ? 1 : 0;
}

// The current token as a name: at most 100 characters, so longer names that agree in their
// first 100 characters are one name.
void tokenName(const LDFParser *parser, char (&name)[kNameCopyLength + 1]) {
  copyToken(parser, name, kNameCopyLength);
}

// Publisher and subscribers name nodes that may still be unknown (they are then created) and
// may be logical nodes of a composite node, which stand for their composite node.
int resolvedNodeOfToken(LDFParser *parser, uint64_t *node) {
  char name[kNameCopyLength + 1];
  tokenName(parser, name);
  uint64_t index = 0;
  if (!findOrAddNode(parser->database, name, &index)) {
    return 0;
  }
  *node = resolveNode(parser->database, index);
  return 1;
}

// ---- statements ----

// A signal definition starts with its name. A signal already named elsewhere (in a frame, a
// representation, a response_error) exists without its defined flag and is completed here;
// a second definition is refused and skipped up to its ";".
int signalStatement(LDFParser *parser, uint32_t definitionContext) {
  if (!tokenIsIdentifier(parser)) {
    return kHookNotTaken;
  }
  char name[kNameCopyLength + 1];
  tokenName(parser, name);
  uint64_t index = 0;
  if (!findOrAddSignal(parser->database, name, &index)) {
    return failMemory(parser);
  }
  const LdfSignal *signal = signalAt(parser->database, index);
  if ((signal->flags & kSignalDefined) != 0) {
    warnSignalDefined(parser);
    parser->resultKind = kResultDuplicate;
    return kHookNotTaken;
  }
  parser->currentRecord = index;
  parser->context = definitionContext;
  parser->expected = kClassColon;
  parser->subState = 0;
  return kHookTaken;
}

// The first number of a brace-list initial value; the list's own block has context SIGNALDEF.
int initValueListStatement(LDFParser *parser) {
  if (!tokenIsNumeric(parser)) {
    return kHookNotTaken;
  }
  parser->context = SIGNALDEF_INITVALUES;
  parser->closeAllowed = kClassCloseBrace;
  parser->expected = kClassComma;
  return kHookTaken;
}

int encodingTypeStatement(LDFParser *parser) {
  if (!tokenIsIdentifier(parser)) {
    return kHookNotTaken;
  }
  char name[kNameCopyLength + 1];
  tokenName(parser, name);
  uint64_t index = 0;
  if (!findOrAddEncodingType(parser->database, name, &index)) {
    return failMemory(parser);
  }
  parser->currentRecord = index;
  parser->context = SIGNALENCODINGTYPE_DEF;
  parser->expected = kClassOpenBrace;
  return kHookTaken;
}

// One value entry of an encoding type. The entry starts with kind 0 and gets its kind from
// its first value (logical, physical) or from its ";" (BCD, ASCII), so an entry that never
// completes renders nothing.
int encodingValueStatement(LDFParser *parser) {
  if (!tokenIsIdentifier(parser)) {
    return kHookNotTaken;
  }
  const uint32_t keyword = lookupKeyword(tokenText(parser), parser->tokenLength, kEncodingKeywords);
  if (keyword == 0) {
    return kHookNotTaken;
  }
  LdfEncodingType *type = currentEncodingType(parser);
  if (type == nullptr) {
    return kHookNotTaken;
  }
  auto *value = static_cast<EncodingValue *>(appendElements(&type->values, 1));
  if (value == nullptr) {
    return failMemory(parser);
  }
  std::memset(value, 0, sizeof(*value));
  parser->currentEntry = bufferCount(&type->values) - 1;
  parser->context = SIGNALENCODINGTYPE_DEF + keyword;
  if (parser->context == SIGNALENCODINGTYPEDEF_LOGICAL_VALUE ||
      parser->context == SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE) {
    parser->expected = kClassComma;
    parser->subState = 0;
  } else {
    parser->expected = kClassSemicolon;
  }
  return kHookTaken;
}

int representationStatement(LDFParser *parser) {
  if (!tokenIsIdentifier(parser)) {
    return kHookNotTaken;
  }
  char name[kNameCopyLength + 1];
  tokenName(parser, name);
  uint64_t index = 0;
  if (!findOrAddEncodingType(parser->database, name, &index)) {
    return failMemory(parser);
  }
  parser->currentRecord = index;
  parser->context = SIGNALREPRESENTATION_DEF;
  parser->expected = kClassColon;
  return kHookTaken;
}

// ---- class actions by context ----

// name : size , initial value , publisher , subscriber , ... ;
// where the initial value is a number or a brace list of numbers.
int signalDefAction(LDFParser *parser, uint32_t handlerClass) {
  LdfSignal *signal = currentSignal(parser);
  if (signal == nullptr) {
    return kHookNotTaken;
  }
  switch (handlerClass) {
  case kClassColon:
    parser->expected = kClassNumeric;
    return kHookTaken;
  case kClassNumeric: {
    int32_t value = 0;
    numberValue(parser, &value);
    if (parser->subState == 0) {
      signal->size = fit8Bits(parser, value);
      parser->expected = kClassComma;
      parser->subState = 1;
      return kHookTaken;
    }
    if (parser->subState == 1) {
      // The initial value is checked for its syntax only.
      parser->expected = kClassComma;
      parser->subState = 2;
      return kHookTaken;
    }
    return kHookNotTaken;
  }
  case kClassComma:
    if (parser->subState == 1) {
      parser->expected = kClassNumeric | kClassOpenBrace;
      return kHookTaken;
    }
    if (parser->subState == 2 || parser->subState == 3) {
      parser->expected = kClassIdentifier;
      return kHookTaken;
    }
    return kHookNotTaken;
  case kClassIdentifier: {
    if (parser->subState == 2) {
      uint64_t node = 0;
      if (!resolvedNodeOfToken(parser, &node)) {
        return failMemory(parser);
      }
      signal->publisher = node;
      parser->expected = kClassComma | kClassSemicolon;
      parser->subState = 3;
      return kHookTaken;
    }
    if (parser->subState == 3) {
      auto *slot = static_cast<uint64_t *>(appendElements(&signal->subscribers, 1));
      if (slot == nullptr) {
        return failMemory(parser);
      }
      *slot = 0;
      uint64_t node = 0;
      if (!resolvedNodeOfToken(parser, &node)) {
        return failMemory(parser);
      }
      *slot = node;
      parser->expected = kClassComma | kClassSemicolon;
      return kHookTaken;
    }
    return kHookNotTaken;
  }
  default:
    return kHookNotTaken;
  }
}

// Numbers after the first one of a brace-list initial value; none is stored.
int initValuesAction(LDFParser *parser, uint32_t handlerClass) {
  switch (handlerClass) {
  case kClassComma:
    parser->expected = kClassNumeric;
    return kHookTaken;
  case kClassNumeric:
    parser->closeAllowed = kClassCloseBrace;
    parser->expected = kClassComma;
    return kHookTaken;
  default:
    return kHookNotTaken;
  }
}

// name : size , initial value ; -- no publisher (it stays the master) and no subscribers.
int diagnosticSignalDefAction(LDFParser *parser, uint32_t handlerClass) {
  LdfSignal *signal = currentSignal(parser);
  if (signal == nullptr) {
    return kHookNotTaken;
  }
  switch (handlerClass) {
  case kClassColon:
  case kClassComma:
    parser->expected = kClassNumeric;
    return kHookTaken;
  case kClassNumeric: {
    int32_t value = 0;
    numberValue(parser, &value);
    if (parser->subState == 0) {
      signal->size = fit8Bits(parser, value);
      parser->expected = kClassComma;
      parser->subState = 1;
      return kHookTaken;
    }
    if (parser->subState == 1) {
      parser->expected = kClassSemicolon;
      parser->subState = 2;
      return kHookTaken;
    }
    return kHookNotTaken;
  }
  default:
    return kHookNotTaken;
  }
}

// logical_value , value [, text] ;
int logicalValueAction(LDFParser *parser, uint32_t handlerClass) {
  EncodingValue *entry = currentEncodingValue(parser);
  if (entry == nullptr) {
    return kHookNotTaken;
  }
  switch (handlerClass) {
  case kClassComma:
    if (parser->subState == 0) {
      parser->expected = kClassNumeric;
      return kHookTaken;
    }
    if (parser->subState == 1) {
      parser->expected = kClassString;
      return kHookTaken;
    }
    return kHookNotTaken;
  case kClassNumeric: {
    int32_t value = 0;
    numberValue(parser, &value);
    entry->kind = kLogicalValue;
    entry->text[0] = '\0';
    entry->value = fit16Bits(parser, value);
    parser->expected = kClassComma | kClassSemicolon;
    parser->subState = 1;
    return kHookTaken;
  }
  case kClassString:
    copyToken(parser, entry->text, kNameCopyLength);
    parser->expected = kClassSemicolon;
    return kHookTaken;
  default:
    return kHookNotTaken;
  }
}

// physical_value , minimum , maximum , scale , offset [, unit] ;
int physicalValueAction(LDFParser *parser, uint32_t handlerClass) {
  EncodingValue *entry = currentEncodingValue(parser);
  if (entry == nullptr) {
    return kHookNotTaken;
  }
  switch (handlerClass) {
  case kClassComma:
    if (parser->subState == 0 || parser->subState == 1) {
      parser->expected = kClassNumeric;
      return kHookTaken;
    }
    if (parser->subState == 2 || parser->subState == 3) {
      parser->expected = kClassFloat;
      return kHookTaken;
    }
    if (parser->subState == 4) {
      parser->expected = kClassString;
      return kHookTaken;
    }
    return kHookNotTaken;
  case kClassNumeric: {
    int32_t value = 0;
    numberValue(parser, &value);
    if (parser->subState == 0) {
      entry->kind = kPhysicalValue;
      entry->maximum = 0;
      entry->scale = 0.0;
      entry->offset = 0.0;
      entry->unit[0] = '\0';
      entry->value = fit16Bits(parser, value);
      parser->expected = kClassComma;
      parser->subState = 1;
      return kHookTaken;
    }
    if (parser->subState == 1) {
      entry->maximum = fit16Bits(parser, value);
      parser->expected = kClassComma;
      parser->subState = 2;
      return kHookTaken;
    }
    return kHookNotTaken;
  }
  case kClassFloat:
    if (parser->subState == 2) {
      floatValue(parser, &entry->scale);
      parser->expected = kClassComma;
      parser->subState = 3;
      return kHookTaken;
    }
    if (parser->subState == 3) {
      floatValue(parser, &entry->offset);
      parser->expected = kClassComma | kClassSemicolon;
      parser->subState = 4;
      return kHookTaken;
    }
    return kHookNotTaken;
  case kClassString:
    copyToken(parser, entry->unit, kNameCopyLength);
    parser->expected = kClassSemicolon;
    return kHookTaken;
  default:
    return kHookNotTaken;
  }
}

// type : signal , signal , ... ; -- a signal named twice keeps the last type.
int representationDefAction(LDFParser *parser, uint32_t handlerClass) {
  switch (handlerClass) {
  case kClassColon:
  case kClassComma:
    parser->expected = kClassIdentifier;
    return kHookTaken;
  case kClassIdentifier: {
    char name[kNameCopyLength + 1];
    tokenName(parser, name);
    uint64_t index = 0;
    if (!findOrAddSignal(parser->database, name, &index)) {
      return failMemory(parser);
    }
    LdfSignal *signal = signalAt(parser->database, index);
    signal->flags = static_cast<uint8_t>(signal->flags | kSignalHasEncoding);
    signal->encodingType = parser->currentRecord;
    parser->expected = kClassComma | kClassSemicolon;
    return kHookTaken;
  }
  default:
    return kHookNotTaken;
  }
}

} // namespace

int signalsStatement(LDFParser *parser, int32_t stackContext) {
  switch (stackContext) {
  case SIGNALS:
    return signalStatement(parser, SIGNALDEF);
  case DIAGNOSTIC_SIGNALS:
    return signalStatement(parser, DIAGNOSTIC_SIGNALDEF);
  case SIGNALDEF:
    return initValueListStatement(parser);
  case SIGNAL_ENCODING_TYPES:
    return encodingTypeStatement(parser);
  case SIGNALENCODINGTYPE_DEF:
    return encodingValueStatement(parser);
  case SIGNAL_REPRESENTATION:
    return representationStatement(parser);
  default:
    return kHookNotTaken;
  }
}

int signalsClassAction(LDFParser *parser, uint32_t handlerClass) {
  switch (parser->context) {
  case SIGNALDEF:
    return signalDefAction(parser, handlerClass);
  case SIGNALDEF_INITVALUES:
    return initValuesAction(parser, handlerClass);
  case DIAGNOSTIC_SIGNALDEF:
    return diagnosticSignalDefAction(parser, handlerClass);
  case SIGNALENCODINGTYPEDEF_LOGICAL_VALUE:
    return logicalValueAction(parser, handlerClass);
  case SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE:
    return physicalValueAction(parser, handlerClass);
  case SIGNALREPRESENTATION_DEF:
    return representationDefAction(parser, handlerClass);
  default:
    // The section contexts only take "{", which is the driver's; BCD and ASCII entries only
    // take their ";".
    return kHookNotTaken;
  }
}

void signalsOpen(LDFParser *parser) {
  // No signal block needs preparing when it opens: the initial-value list is marked at its
  // closing brace, the encoding type when its block closes.
  (void)parser;
}

void signalsClose(LDFParser *parser, int32_t blockContext) {
  switch (blockContext) {
  case SIGNALDEF: {
    // End of a brace-list initial value: the signal is a byte array; the publisher follows.
    LdfSignal *signal = currentSignal(parser);
    if (signal != nullptr) {
      signal->arrayInit = 1;
    }
    parser->expected = kClassComma;
    parser->subState = 2;
    break;
  }
  case SIGNALENCODINGTYPE_DEF: {
    LdfEncodingType *type = currentEncodingType(parser);
    if (type != nullptr) {
      type->defined = 1;
    }
    break;
  }
  default:
    break;
  }
}

void signalsTerminate(LDFParser *parser) {
  switch (parser->context) {
  case SIGNALDEF:
  case DIAGNOSTIC_SIGNALDEF: {
    LdfSignal *signal = currentSignal(parser);
    if (signal != nullptr) {
      signal->flags = static_cast<uint8_t>(signal->flags | kSignalDefined);
    }
    break;
  }
  case SIGNALENCODINGTYPEDEF_BCD_VALUE:
  case SIGNALENCODINGTYPEDEF_ASCII_VALUE: {
    EncodingValue *entry = currentEncodingValue(parser);
    if (entry != nullptr) {
      entry->kind = parser->context == SIGNALENCODINGTYPEDEF_BCD_VALUE ? kBcdValue : kAsciiValue;
    }
    break;
  }
  default:
    break;
  }
}
