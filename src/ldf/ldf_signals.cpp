// Actions of the signal sections of a description file: Signals and Diagnostic_signals (size,
// initial value, publisher, subscribers), Signal_encoding_types (the value entries that render
// a raw signal value) and Signal_representation (which encoding type renders which signal);
// the grammar in ldf_parser.cpp says which token runs which. Records are addressed by index
// through the parser's currentRecord and currentEntry, because any table may move when a
// lookup appends to it.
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

// BCD and ASCII entries get their kind only at their ";".
int markValueKind(LDFParser *parser, uint8_t kind) {
  EncodingValue *entry = currentEncodingValue(parser);
  if (entry != nullptr) {
    entry->kind = kind;
  }
  return kHookTaken;
}

} // namespace

// A signal definition starts with its name. A signal already named elsewhere (in a frame, a
// representation, a response_error) exists without its defined flag and is completed here;
// a second definition is refused and skipped up to its ";".
int startSignal(LDFParser *parser) {
  uint64_t index = 0;
  if (!signalOfToken(parser, &index)) {
    return failMemory(parser);
  }
  const LdfSignal *signal = signalAt(parser->database, index);
  if ((signal->flags & kSignalDefined) != 0) {
    warnSignalDefined(parser);
    parser->resultKind = kResultDuplicate;
    return kHookNotTaken;
  }
  parser->currentRecord = index;
  return kHookTaken;
}

int storeSignalSize(LDFParser *parser) {
  LdfSignal *signal = currentSignal(parser);
  if (signal == nullptr) {
    return kHookNotTaken;
  }
  signal->size = fit8Bits(parser, tokenNumber(parser));
  return kHookTaken;
}

int storePublisher(LDFParser *parser) {
  if (currentSignal(parser) == nullptr) {
    return kHookNotTaken;
  }
  uint64_t node = 0;
  if (!resolvedNodeOfToken(parser, &node)) {
    return failMemory(parser);
  }
  currentSignal(parser)->publisher = node;
  return kHookTaken;
}

// The slot is appended before the node is looked up, so that each can fail on its own.
int addSubscriber(LDFParser *parser) {
  LdfSignal *signal = currentSignal(parser);
  if (signal == nullptr) {
    return kHookNotTaken;
  }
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
  return kHookTaken;
}

int markSignalDefined(LDFParser *parser) {
  LdfSignal *signal = currentSignal(parser);
  if (signal != nullptr) {
    signal->flags = static_cast<uint8_t>(signal->flags | kSignalDefined);
  }
  return kHookTaken;
}

// End of a brace-list initial value: the signal is a byte array.
int markArrayInit(LDFParser *parser) {
  LdfSignal *signal = currentSignal(parser);
  if (signal != nullptr) {
    signal->arrayInit = 1;
  }
  return kHookTaken;
}

int startEncodingType(LDFParser *parser) {
  uint64_t index = 0;
  if (!encodingTypeOfToken(parser, &index)) {
    return failMemory(parser);
  }
  parser->currentRecord = index;
  return kHookTaken;
}

// One value entry of an encoding type. The entry starts with kind 0 and gets its kind from
// its first value (logical, physical) or from its ";" (BCD, ASCII), so an entry that never
// completes renders nothing.
int startEncodingValue(LDFParser *parser) {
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
  // Cleared by the C library for the table's element size, which is the record's: a clear of
  // a size known here is expanded inline into a string instruction that is slow to start, and
  // this runs for every value of every encoding type.
  std::memset(value, 0, static_cast<size_t>(type->values.elementSize));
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

int storeLogicalValue(LDFParser *parser) {
  EncodingValue *entry = currentEncodingValue(parser);
  if (entry == nullptr) {
    return kHookNotTaken;
  }
  const int32_t value = tokenNumber(parser);
  entry->kind = kLogicalValue;
  entry->text[0] = '\0';
  entry->value = fit16Bits(parser, value);
  return kHookTaken;
}

int storeLogicalText(LDFParser *parser) {
  EncodingValue *entry = currentEncodingValue(parser);
  if (entry == nullptr) {
    return kHookNotTaken;
  }
  copyToken(parser, entry->text, kNameCopyLength);
  return kHookTaken;
}

// The first number of a physical range sets the entry up.
int storePhysicalMinimum(LDFParser *parser) {
  EncodingValue *entry = currentEncodingValue(parser);
  if (entry == nullptr) {
    return kHookNotTaken;
  }
  const int32_t value = tokenNumber(parser);
  entry->kind = kPhysicalValue;
  entry->maximum = 0;
  entry->scale = 0.0;
  entry->offset = 0.0;
  entry->unit[0] = '\0';
  entry->value = fit16Bits(parser, value);
  return kHookTaken;
}

int storePhysicalMaximum(LDFParser *parser) {
  EncodingValue *entry = currentEncodingValue(parser);
  if (entry == nullptr) {
    return kHookNotTaken;
  }
  entry->maximum = fit16Bits(parser, tokenNumber(parser));
  return kHookTaken;
}

int storeScale(LDFParser *parser) {
  EncodingValue *entry = currentEncodingValue(parser);
  if (entry == nullptr) {
    return kHookNotTaken;
  }
  floatValue(parser, &entry->scale);
  return kHookTaken;
}

int storeOffset(LDFParser *parser) {
  EncodingValue *entry = currentEncodingValue(parser);
  if (entry == nullptr) {
    return kHookNotTaken;
  }
  floatValue(parser, &entry->offset);
  return kHookTaken;
}

int storeUnit(LDFParser *parser) {
  EncodingValue *entry = currentEncodingValue(parser);
  if (entry == nullptr) {
    return kHookNotTaken;
  }
  copyToken(parser, entry->unit, kNameCopyLength);
  return kHookTaken;
}

int markBcdValue(LDFParser *parser) { return markValueKind(parser, kBcdValue); }

int markAsciiValue(LDFParser *parser) { return markValueKind(parser, kAsciiValue); }

// A type defined twice is not refused: the second block appends to the same type.
int markEncodingTypeDefined(LDFParser *parser) {
  LdfEncodingType *type = currentEncodingType(parser);
  if (type != nullptr) {
    type->defined = 1;
  }
  return kHookTaken;
}

// The representation's encoding type is kept as the current record for the signals it lists.
int startRepresentation(LDFParser *parser) { return startEncodingType(parser); }

// type : signal , signal , ... ; -- a signal named twice keeps the last type.
int representSignal(LDFParser *parser) {
  uint64_t index = 0;
  if (!signalOfToken(parser, &index)) {
    return failMemory(parser);
  }
  LdfSignal *signal = signalAt(parser->database, index);
  signal->flags = static_cast<uint8_t>(signal->flags | kSignalHasEncoding);
  signal->encodingType = parser->currentRecord;
  return kHookTaken;
}
