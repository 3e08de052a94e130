// The parser driver: a token-driven state machine. For every token it knows the classes it
// expects next (`expected`, 0 = a new statement of the innermost open block) and the context
// it is in; braces push and pop contexts on a stack. A token that does not fit is reported
// with its position, the input is skipped to the next ";" or "}" of the enclosing statement,
// and parsing goes on, so that one faulty statement costs only that statement.
#include "ldf/ldf_parser.h"
#include "ldf/ldf_checks.h"
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser_internal.h"

namespace {

// Which file's actions serve a context.
enum class Family : uint8_t {
  kNone,    // no actions (the ignored sections)
  kDriver,  // GLOBAL, this file
  kHeader,  // header, nodes, node attributes, composite configurations
  kSignals, // signals, encoding types, representations
  kFrames,  // frames of every kind
};

struct ContextInfo {
  Family family;
  bool hasStatement; // the context has a statement action when it is the innermost block
};

constexpr ContextInfo kContextTable[kContextCount] = {
    {Family::kDriver, true},   // 0 GLOBAL
    {Family::kHeader, false},  // 1 GLOBAL_LIN_DESCRIPTION_FILE
    {Family::kHeader, false},  // 2 GLOBAL_LIN_PROTOCOL_VERSION
    {Family::kHeader, false},  // 3 GLOBAL_LIN_LANGUAGE_VERSION
    {Family::kHeader, false},  // 4 GLOBAL_LIN_SPEED
    {Family::kHeader, false},  // 5 GLOBAL_CHANNEL_NAME
    {Family::kHeader, true},   // 6 NODES definition
    {Family::kHeader, true},   // 7 NODES_ATTRIBUTES
    {Family::kSignals, true},  // 8 SIGNALS
    {Family::kSignals, true},  // 9 DIAGNOSTIC_SIGNALS
    {Family::kFrames, true},   // 10 FRAMES
    {Family::kFrames, true},   // 11 DIAGNOSTIC_FRAMES
    {Family::kFrames, true},   // 12 SPORADIC_FRAMES
    {Family::kFrames, true},   // 13 EVENTTRIGGERED_FRAMES
    {Family::kSignals, true},  // 14 SIGNAL_ENCODING_TYPES
    {Family::kSignals, true},  // 15 SIGNAL_REPRESENTATION
    {Family::kHeader, true},   // 16 COMPOSITE_NODES
    {Family::kNone, false},    // 17 SCHEDULE_TABLES
    {Family::kNone, false},    // 18 SIGNAL_GROUPS
    {Family::kNone, false},    // 19 DYNAMIC_FRAMES
    {Family::kHeader, false},  // 20 NODES_MASTERDEF
    {Family::kHeader, false},  // 21 NODES_SLAVESDEF
    {Family::kHeader, true},   // 22 NODE_ATTRIBUTE_DEF
    {Family::kHeader, false},  // 23 NODEATTRIBUTEDEF_LIN_PROTOCOL
    {Family::kHeader, false},  // 24 NODEATTRIBUTEDEF_CONFIGURED_NAD
    {Family::kHeader, false},  // 25 NODEATTRIBUTEDEF_INITIAL_NAD
    {Family::kHeader, false},  // 26 NODEATTRIBUTEDEF_PRODUCT_ID
    {Family::kHeader, false},  // 27 NODEATTRIBUTEDEF_RESPONSE_ERROR
    {Family::kHeader, false},  // 28 NODEATTRIBUTEDEF_CONFIGURABLE_FRAMES
    {Family::kHeader, false},  // 29 NODEATTRIBUTEDEF_FAULT_STATE_SIGNALS
    {Family::kHeader, false},  // 30 NODEATTRIBUTEDEF_P2_MIN
    {Family::kHeader, false},  // 31 NODEATTRIBUTEDEF_ST_MIN
    {Family::kHeader, false},  // 32 NODEATTRIBUTEDEF_N_AS_TIMEOUT
    {Family::kHeader, false},  // 33 NODEATTRIBUTEDEF_N_CR_TIMEOUT
    {Family::kHeader, true},   // 34 NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_v2.0
    {Family::kHeader, true},   // 35 NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_v2.1
    {Family::kSignals, true},  // 36 SIGNALDEF
    {Family::kSignals, false}, // 37 SIGNALDEF_INITVALUES
    {Family::kSignals, false}, // 38 DIAGNOSTIC_SIGNALDEF
    {Family::kFrames, true},   // 39 FRAMEDEF
    {Family::kFrames, false},  // 40 FRAMEDEF_INCLUDEDSIGNALS
    {Family::kFrames, true},   // 41 DIAGNOSTICFRAMEDEF
    {Family::kFrames, false},  // 42 DIAGNOSTICFRAMEDEF_INCLUDEDSIGNALS
    {Family::kFrames, false},  // 43 SPORADICFRAMEDEF
    {Family::kFrames, false},  // 44 EVENTTRIGGEREDFRAMEDEF
    {Family::kSignals, true},  // 45 SIGNALENCODINGTYPE_DEF
    {Family::kSignals, false}, // 46 SIGNALENCODINGTYPEDEF_LOGICAL_VALUE
    {Family::kSignals, false}, // 47 SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE
    {Family::kSignals, false}, // 48 SIGNALENCODINGTYPEDEF_BCD_VALUE
    {Family::kSignals, false}, // 49 SIGNALENCODINGTYPEDEF_ASCII_VALUE
    {Family::kSignals, false}, // 50 SIGNALREPRESENTATION_DEF
    {Family::kHeader, true},   // 51 COMPOSITENODE_CONFIGURATION
    {Family::kHeader, true},   // 52 COMPOSITENODE_DEF
};

// Class handlers in the order they are tried; the order decides a multi-class token's meaning
// (with number expected "0" is a number, with float expected it is a float).
constexpr uint32_t kHandlerOrder[] = {
    kClassOpenBrace, kClassColon,      kClassSemicolon, kClassComma,   kClassEquals, kClassKbps,
    kClassMs,        kClassIdentifier, kClassString,    kClassNumeric, kClassFloat};

Family familyOf(uint32_t context) {
  return context < kContextCount ? kContextTable[context].family : Family::kNone;
}

// Section keywords that start sections whose contents are not evaluated.
constexpr uint32_t kFirstIgnoredSection = SCHEDULE_TABLES;
constexpr uint32_t kLastValueStatement = GLOBAL_CHANNEL_NAME; // keywords 2..5 take "="

int compositeSelected(const LDFParser *parser) {
  const char *name = parser->database != nullptr ? parser->database->compositeConfigName : nullptr;
  return name != nullptr && name[0] != '\0';
}

// Statement at top level: a section keyword.
int globalStatement(LDFParser *parser) {
  if (parser->tokenClass != kClassIdentifier) {
    return kHookNotTaken;
  }
  uint32_t keyword = lookupKeyword(tokenText(parser), parser->tokenLength, kSectionKeywords);
  if (keyword == 0) {
    return kHookNotTaken;
  }
  if (keyword == GLOBAL_LIN_DESCRIPTION_FILE) {
    parser->context = GLOBAL_LIN_DESCRIPTION_FILE;
    parser->expected = kClassSemicolon;
    return kHookTaken;
  }
  if (parser->headerSeen == 0) {
    // Anything but a description file: stop before misreading it as one.
    parser->status = kReaderWrongFile;
    return kHookNotTaken;
  }
  parser->expected = keyword <= kLastValueStatement ? kClassEquals : kClassOpenBrace;
  parser->context = keyword;
  if (keyword >= kFirstIgnoredSection ||
      (keyword == COMPOSITE_NODES && !compositeSelected(parser))) {
    parser->resultKind = kResultIgnore;
    return kHookNotTaken;
  }
  return kHookTaken;
}

// Turns a hook's result into parseToken's: 1 accepted, else 0 with the reason in resultKind
// (unexpected token unless the hook gave another reason or a fatal status).
int hookResult(LDFParser *parser, int result) {
  if (result == kHookTaken) {
    return 1;
  }
  if (result == kHookDropped) {
    parser->resultKind = kResultNone;
  } else if (parser->status == kReaderOk && parser->resultKind == kResultNone) {
    parser->resultKind = kResultUnexpected;
  }
  return 0;
}

int statementAction(LDFParser *parser) {
  uint32_t top = stackContext(parser);
  if (top >= kContextCount || !kContextTable[top].hasStatement) {
    return hookResult(parser, kHookNotTaken);
  }
  int result = kHookNotTaken;
  switch (kContextTable[top].family) {
  case Family::kDriver:
    result = globalStatement(parser);
    break;
  case Family::kHeader:
    result = headerStatement(parser, top);
    break;
  case Family::kSignals:
    result = signalsStatement(parser, static_cast<int32_t>(top));
    break;
  case Family::kFrames:
    result = framesStatement(parser, static_cast<int32_t>(top));
    break;
  case Family::kNone:
    break;
  }
  return hookResult(parser, result);
}

int classAction(LDFParser *parser, uint32_t handlerClass) {
  switch (familyOf(parser->context)) {
  case Family::kHeader:
    return headerClassAction(parser, handlerClass);
  case Family::kSignals:
    return signalsClassAction(parser, handlerClass);
  case Family::kFrames:
    return framesClassAction(parser, handlerClass);
  case Family::kDriver:
  case Family::kNone:
    break;
  }
  return kHookNotTaken;
}

// "{": the context's opening action, then the block's context goes on the stack.
int openBlock(LDFParser *parser) {
  switch (familyOf(parser->context)) {
  case Family::kSignals:
    signalsOpen(parser);
    break;
  case Family::kFrames:
    framesOpen(parser);
    break;
  case Family::kHeader:
  case Family::kDriver:
  case Family::kNone:
    break;
  }
  if (pushInt(&parser->contextStack, static_cast<int32_t>(parser->context)) == 0) {
    // Without the block's context on the stack every later "}" would pop the wrong one.
    parser->status = kReaderStackFailed;
    return 0;
  }
  parser->depth += 1;
  parser->expected = 0;
  parser->closeAllowed = kClassCloseBrace;
  return 1;
}

// Pops the innermost block into `context`; "}" stays allowed while blocks remain open.
void popBlock(LDFParser *parser) {
  if (parser->depth > 0) {
    parser->depth -= 1;
    int32_t context = GLOBAL;
    if (popInt(&parser->contextStack, &context) != 0 && context >= 0) {
      parser->context = static_cast<uint32_t>(context);
    }
    if (parser->depth > 0) {
      parser->closeAllowed = kClassCloseBrace;
    }
  }
}

// An allowed "}": pop, then the closing action of the block's context.
void closeBlock(LDFParser *parser) {
  uint32_t block = stackContext(parser);
  popBlock(parser);
  switch (familyOf(block)) {
  case Family::kHeader:
    headerClose(parser, block);
    break;
  case Family::kSignals:
    signalsClose(parser, static_cast<int32_t>(block));
    break;
  case Family::kFrames:
    framesClose(parser, static_cast<int32_t>(block));
    break;
  case Family::kDriver:
  case Family::kNone:
    break;
  }
}

// ";": the context's terminating action; then statement level.
void terminateStatement(LDFParser *parser) {
  switch (familyOf(parser->context)) {
  case Family::kHeader:
    headerTerminate(parser);
    break;
  case Family::kSignals:
    signalsTerminate(parser);
    break;
  case Family::kFrames:
    framesTerminate(parser);
    break;
  case Family::kDriver:
  case Family::kNone:
    break;
  }
  parser->expected = 0;
  if (parser->depth > 0) {
    parser->closeAllowed = kClassCloseBrace;
  }
}

int classHandlers(LDFParser *parser) {
  for (uint32_t handlerClass : kHandlerOrder) {
    if ((parser->expected & handlerClass) == 0 || (parser->tokenClass & handlerClass) == 0) {
      continue;
    }
    if (handlerClass == kClassOpenBrace) {
      return openBlock(parser);
    }
    if (handlerClass == kClassSemicolon) {
      terminateStatement(parser);
      return 1;
    }
    if (handlerClass == kClassKbps) {
      parser->expected = kClassSemicolon;
      return 1;
    }
    int result = classAction(parser, handlerClass);
    if (result != kHookNotTaken || parser->status != kReaderOk ||
        parser->resultKind != kResultNone) {
      return hookResult(parser, result);
    }
  }
  return hookResult(parser, kHookNotTaken);
}

// True for the one-character delimiter token `c`.
bool isDelimiterToken(const LDFParser *parser, char c) {
  return parser->tokenKind == IDENTIFIER && parser->tokenLength == 1 && tokenText(parser)[0] == c;
}

} // namespace

int parseToken(LDFParser *parser) {
  parser->resultKind = kResultNone;
  if (parser->tokenKind == COMMENT) {
    return 1;
  }
  parser->tokenClass = computeTokenClass(parser);
  if (parser->closeAllowed != 0) {
    uint32_t allowed = parser->closeAllowed;
    parser->closeAllowed = 0;
    if ((allowed & kClassCloseBrace) != 0 && parser->tokenClass == kClassCloseBrace) {
      closeBlock(parser);
      return 1;
    }
  }
  // An unquoted version number is read like a quoted one.
  if ((parser->expected & kClassFloat) != 0 && (parser->tokenClass & kClassFloat) != 0 &&
      parser->context == NODEATTRIBUTEDEF_LIN_PROTOCOL) {
    parser->expected = kClassString;
    parser->tokenClass = kClassString;
  }
  if (parser->expected == 0) {
    return statementAction(parser);
  }
  return classHandlers(parser);
}

int resynchronise(LDFParser *parser) {
  parser->expected = 0;
  uint32_t nesting = 0;
  for (;;) {
    if (isDelimiterToken(parser, '{')) {
      nesting += 1;
    } else if (isDelimiterToken(parser, '}')) {
      if (nesting == 0) {
        // Closes an enclosing block, without its closing action.
        popBlock(parser);
        return 1;
      }
      if (nesting == 1) {
        // Closes the skipped construct's own block.
        if (parser->depth > 0) {
          parser->closeAllowed = kClassCloseBrace;
        }
        return 1;
      }
      nesting -= 1;
    } else if (isDelimiterToken(parser, ';') && nesting == 0) {
      if (parser->depth > 0) {
        parser->closeAllowed = kClassCloseBrace;
      }
      return 1;
    }
    if (nextToken(parser) == 0) {
      return 0;
    }
  }
}

int parseFile(LDFParser *reader, LdfDatabase *database) {
  reader->database = database;
  while (nextToken(reader) != 0) {
    if (parseToken(reader) != 0) {
      continue;
    }
    if (reader->status != kReaderOk) {
      return 0;
    }
    switch (reader->resultKind) {
    case kResultUnexpected:
      reportUnexpectedToken(reader);
      if (resynchronise(reader) != 0) {
        reportSkipped(reader);
      }
      break;
    case kResultBadVersion:
      reportBadVersionString(reader);
      if (resynchronise(reader) != 0) {
        reportSkipped(reader);
      }
      break;
    case kResultDuplicate:
      if (resynchronise(reader) != 0) {
        reportSkipped(reader);
      }
      break;
    case kResultIgnore:
      resynchronise(reader);
      break;
    default:
      break;
    }
  }
  if (reader->status != kReaderOk && reader->status != kReaderEndOfFile) {
    return 0;
  }
  if (checkDatabase(database, reader->compositeConfigFound) == 0) {
    reader->status = kReaderMemoryExhausted;
    return 0;
  }
  return 1;
}

void reportUnexpectedToken(LDFParser *parser) {
  PluginLog *owner = parser->owner;
  logPosition(parser);
  if (parser->expected != 0) {
    logPrintf(owner, " ERROR: expected token");
    for (uint32_t bit = 0; bit < kTokenClassCount; ++bit) {
      uint32_t mask = 1u << bit;
      if ((parser->expected & mask) != 0) {
        bool more = (parser->expected >> (bit + 1)) != 0;
        logPrintf(owner, " '%s'%s", kTokenClassNames[bit + 1], more ? "," : "");
      }
    }
    logPrintf(owner, " in '%s' context, but found", contextName(parser->context));
  } else {
    logPrintf(owner, " ERROR: expected '%s' context, but found", contextName(stackContext(parser)));
  }
  if (parser->tokenClass == 0) {
    logPrintf(owner, " '%s'", kTokenClassNames[0]);
  }
  for (uint32_t bit = 0; bit < kTokenClassCount; ++bit) {
    uint32_t mask = 1u << bit;
    if ((parser->tokenClass & mask) != 0) {
      bool more = (parser->tokenClass >> (bit + 1)) != 0;
      logPrintf(owner, " '%s'%s", kTokenClassNames[bit + 1], more ? "," : "");
    }
  }
  if (parser->tokenClass == 0 || (parser->tokenClass & kClassesWithText) != 0) {
    char excerpt[kExcerptSize];
    tokenExcerpt(parser, excerpt);
    logPrintf(owner, " '%s'", excerpt);
  }
  logPrintf(owner, "!\n");
}

void reportBadVersionString(LDFParser *parser) {
  char excerpt[kExcerptSize];
  tokenExcerpt(parser, excerpt);
  logPosition(parser);
  logPrintf(parser->owner,
            " ERROR: string '%s' has wrong format! \"00.01\" to \"99.99\" expected.\n", excerpt);
}

void reportSkipped(LDFParser *parser) {
  char excerpt[kExcerptSize];
  tokenExcerpt(parser, excerpt);
  logPosition(parser);
  logPrintf(parser->owner, " INFO: tokens skipped till token '%s', context is now '%s'.\n", excerpt,
            contextName(stackContext(parser)));
}
