// What the parser's files share: token classes, context numbers, keyword tables, token value
// conversions, range checks, message helpers and the hooks through which the driver hands a
// token to the context actions of the signal and frame sections. Not for use outside ldf/.
#pragma once

#include <array>
#include <cstdint>

#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"

// ---- Character classes ----------------------------------------------------------------------
// The reader's: one byte of flags per byte value, so that it asks one table instead of chains
// of comparisons. Characters are bytes: 0x80..0xFF are ordinary characters, never space, digit
// or delimiter; the end of the input is a condition of its own, never a byte value.
inline constexpr uint8_t kCharSpace = 0x01;       // blank, tab, LF, VT, FF, CR
inline constexpr uint8_t kCharDelimiter = 0x02;   // one of {}:;,= : a token of its own
inline constexpr uint8_t kCharDigit = 0x04;       // 0..9
inline constexpr uint8_t kCharHexDigit = 0x08;    // 0..9, a..f, A..F
inline constexpr uint8_t kCharNumberStart = 0x10; // a digit, "-" or ".": a NUMBER/FLOAT candidate
inline constexpr uint8_t kCharCommentMark = 0x20; // "/" or "*": may start a comment after a "/"
inline constexpr uint8_t kCharWordStart = 0x40;   // starts a plain IDENTIFIER word: any byte
                                                  // but those above, "/" and a double quote
// A word ends before whitespace and delimiters; at a comment mark it may end ("//", "/*").
inline constexpr uint8_t kCharWordBreak = kCharSpace | kCharDelimiter | kCharCommentMark;

constexpr std::array<uint8_t, 256> makeCharClasses() {
  std::array<uint8_t, 256> classes{};
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
    classes[static_cast<uint8_t>(c)] |= kCharSpace;
  }
  for (char c : {'{', '}', ':', ';', ',', '='}) {
    classes[static_cast<uint8_t>(c)] |= kCharDelimiter;
  }
  for (unsigned c = '0'; c <= '9'; ++c) {
    classes[c] |= kCharDigit | kCharHexDigit | kCharNumberStart;
  }
  for (unsigned c = 0; c < 6; ++c) {
    classes['a' + c] |= kCharHexDigit;
    classes['A' + c] |= kCharHexDigit;
  }
  classes['-'] |= kCharNumberStart;
  classes['.'] |= kCharNumberStart;
  classes['/'] |= kCharCommentMark;
  classes['*'] |= kCharCommentMark;
  for (unsigned c = 0; c < 256; ++c) {
    if ((classes[c] & (kCharSpace | kCharDelimiter | kCharNumberStart)) == 0 && c != '/' &&
        c != '"') {
      classes[c] |= kCharWordStart;
    }
  }
  return classes;
}

inline constexpr std::array<uint8_t, 256> kCharClasses = makeCharClasses();

// The token that starts with `c`, the first byte after the buffer head (not whitespace, not a
// delimiter), at `line` and `column`: nextToken's scanners, out of line. Defined with the reader.
int scanTokenAt(LDFParser *reader, uint64_t line, uint64_t column, uint8_t c);

// The next token, as nextToken makes it, with its commonest cases inline in the parse loop: a
// token directly after the previous one or after one blank, and a delimiter complete at once.
// Longer whitespace and the end of the buffered bytes are nextToken's.
inline int nextTokenInline(LDFParser *reader) {
  DynBuffer *buffer = &reader->buffer;
  uint64_t offset = reader->scanned;
  const uint64_t count = buffer->count;
  if (offset + 1 < count) {
    const uint8_t *bytes = buffer->data + buffer->head;
    uint64_t column = reader->column;
    uint8_t c = bytes[offset];
    if ((kCharClasses[c] & kCharSpace) != 0) {
      if (c != ' ' || (kCharClasses[bytes[offset + 1]] & kCharSpace) != 0) {
        return nextToken(reader);
      }
      offset += 1;
      column += 1;
      c = bytes[offset];
    }
    // The previous token and the blank leave the buffer head together.
    buffer->head += offset;
    buffer->count = count - offset;
    reader->tokenLine = reader->line;
    reader->tokenColumn = column;
    if ((kCharClasses[c] & kCharDelimiter) != 0) {
      reader->column = column + 1;
      reader->scanned = 1;
      reader->tokenStart = 0;
      reader->tokenLength = 1;
      reader->tokenKind = IDENTIFIER;
      return 1;
    }
    reader->scanned = 0;
    reader->tokenStart = 0;
    reader->tokenKind = UNKNOWN_TOKENTYPE;
    return scanTokenAt(reader, reader->line, column, c);
  }
  return nextToken(reader);
}

// ---- Token classes --------------------------------------------------------------------------
// A token's class mask is derived from its kind flags. Bits 1..256 are exclusive; string,
// number, hexnumber and float are added per kind flag, so "0" is number|hexnumber|float.
inline constexpr uint32_t kClassOpenBrace = 1;    // "{"
inline constexpr uint32_t kClassCloseBrace = 2;   // "}"
inline constexpr uint32_t kClassColon = 4;        // ":"
inline constexpr uint32_t kClassSemicolon = 8;    // ";"
inline constexpr uint32_t kClassComma = 16;       // ","
inline constexpr uint32_t kClassEquals = 32;      // "="
inline constexpr uint32_t kClassKbps = 64;        // the word kbps
inline constexpr uint32_t kClassMs = 128;         // the word ms
inline constexpr uint32_t kClassIdentifier = 256; // any other IDENTIFIER
inline constexpr uint32_t kClassString = 512;
inline constexpr uint32_t kClassNumber = 1024;
inline constexpr uint32_t kClassHexNumber = 2048;
inline constexpr uint32_t kClassFloat = 4096;
// The number-or-hexnumber handler is one handler for both classes.
inline constexpr uint32_t kClassNumeric = kClassNumber | kClassHexNumber;
// Classes whose token text is quoted in the unexpected-token message.
inline constexpr uint32_t kClassesWithText =
    kClassIdentifier | kClassString | kClassNumber | kClassHexNumber | kClassFloat;

// Display names of the classes, indexed by bit number + 1; index 0 is the empty mask.
inline constexpr uint32_t kTokenClassCount = 13;
inline constexpr char kTokenClassNames[kTokenClassCount + 1][16] = {
    "UNKNOWN TOKEN", "{",  "}",          ":",      ";",      ",",         "=",
    "kbps",          "ms", "identifier", "string", "number", "hexnumber", "float"};

// ---- Contexts -------------------------------------------------------------------------------
// The number is the context's identity; 1..19 equal the section keyword numbers.
enum LdfContext : uint32_t {
  GLOBAL = 0,
  GLOBAL_LIN_DESCRIPTION_FILE = 1,
  GLOBAL_LIN_PROTOCOL_VERSION = 2,
  GLOBAL_LIN_LANGUAGE_VERSION = 3,
  GLOBAL_LIN_SPEED = 4,
  GLOBAL_CHANNEL_NAME = 5,
  NODES_DEFINITION = 6, // displayed as "NODES definition"
  NODES_ATTRIBUTES = 7,
  SIGNALS = 8,
  DIAGNOSTIC_SIGNALS = 9,
  FRAMES = 10,
  DIAGNOSTIC_FRAMES = 11,
  SPORADIC_FRAMES = 12,
  EVENTTRIGGERED_FRAMES = 13,
  SIGNAL_ENCODING_TYPES = 14,
  SIGNAL_REPRESENTATION = 15,
  COMPOSITE_NODES = 16,
  SCHEDULE_TABLES = 17,
  SIGNAL_GROUPS = 18,
  DYNAMIC_FRAMES = 19,
  NODES_MASTERDEF = 20,
  NODES_SLAVESDEF = 21,
  NODE_ATTRIBUTE_DEF = 22,
  NODEATTRIBUTEDEF_LIN_PROTOCOL = 23,
  NODEATTRIBUTEDEF_CONFIGURED_NAD = 24,
  NODEATTRIBUTEDEF_INITIAL_NAD = 25,
  NODEATTRIBUTEDEF_PRODUCT_ID = 26,
  NODEATTRIBUTEDEF_RESPONSE_ERROR = 27,
  NODEATTRIBUTEDEF_CONFIGURABLE_FRAMES = 28,
  NODEATTRIBUTEDEF_FAULT_STATE_SIGNALS = 29,
  NODEATTRIBUTEDEF_P2_MIN = 30,
  NODEATTRIBUTEDEF_ST_MIN = 31,
  NODEATTRIBUTEDEF_N_AS_TIMEOUT = 32,
  NODEATTRIBUTEDEF_N_CR_TIMEOUT = 33,
  NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V20 = 34, // displayed with "_v2.0"
  NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V21 = 35, // displayed with "_v2.1"
  SIGNALDEF = 36,
  SIGNALDEF_INITVALUES = 37,
  DIAGNOSTIC_SIGNALDEF = 38,
  FRAMEDEF = 39,
  FRAMEDEF_INCLUDEDSIGNALS = 40,
  DIAGNOSTICFRAMEDEF = 41,
  DIAGNOSTICFRAMEDEF_INCLUDEDSIGNALS = 42,
  SPORADICFRAMEDEF = 43,
  EVENTTRIGGEREDFRAMEDEF = 44,
  SIGNALENCODINGTYPE_DEF = 45,
  SIGNALENCODINGTYPEDEF_LOGICAL_VALUE = 46,
  SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE = 47,
  SIGNALENCODINGTYPEDEF_BCD_VALUE = 48,
  SIGNALENCODINGTYPEDEF_ASCII_VALUE = 49,
  SIGNALREPRESENTATION_DEF = 50,
  COMPOSITENODE_CONFIGURATION = 51,
  COMPOSITENODE_DEF = 52,
};
inline constexpr uint32_t kContextCount = 53;

// Name of a context as messages show it ("NODES definition", ..._v2.0); "" when out of range.
const char *contextName(uint32_t context);
// Context of the innermost open block (top of contextStack); GLOBAL when the stack is empty.
// Read once per statement, so it reads the stack's items directly.
inline uint32_t stackContext(const LDFParser *parser) {
  const IntStack &stack = parser->contextStack;
  if (stack.top == 0 || stack.items == nullptr || stack.items[stack.top - 1] < 0) {
    return GLOBAL;
  }
  return static_cast<uint32_t>(stack.items[stack.top - 1]);
}

// ---- Keyword tables -------------------------------------------------------------------------
// Fixed tables of 31-byte entries ended by an empty entry; a keyword's number is its 1-based
// position.
inline constexpr uint64_t kKeywordSize = 31;
using KeywordTable = const char (*)[kKeywordSize];

inline constexpr char kSectionKeywords[][kKeywordSize] = {
    "LIN_description_file",   "LIN_protocol_version",
    "LIN_language_version",   "LIN_speed",
    "Channel_name",           "Nodes",
    "Node_attributes",        "Signals",
    "Diagnostic_signals",     "Frames",
    "Diagnostic_frames",      "Sporadic_frames",
    "Event_triggered_frames", "Signal_encoding_types",
    "Signal_representation",  "composite",
    "Schedule_tables",        "Signal_groups",
    "dynamic_frames",         ""};
// Context entered = NODE_ATTRIBUTE_DEF + keyword number.
inline constexpr char kNodeAttributeKeywords[][kKeywordSize] = {
    "LIN_protocol",   "configured_NAD",      "initial_NAD",         "product_id",
    "response_error", "configurable_frames", "fault_state_signals", "P2_min",
    "ST_min",         "N_As_timeout",        "N_Cr_timeout",        ""};
// Context entered = SIGNALENCODINGTYPE_DEF + keyword number.
inline constexpr char kEncodingKeywords[][kKeywordSize] = {"logical_value", "physical_value",
                                                           "bcd_value", "ascii_value", ""};

// Keyword number of the entry with exactly `length` bytes equal to `text` (case-sensitive),
// 0 when there is none.
uint32_t lookupKeyword(const char *text, uint64_t length, KeywordTable table);
// 1 when the current token's text is exactly `word`.
int tokenIs(const LDFParser *parser, const char *word);

// ---- Token values ---------------------------------------------------------------------------
inline constexpr uint64_t kNameCopyLength = 100;  // names and texts (copyToken max)
inline constexpr uint64_t kNumberCopyLength = 50; // numbers, floats and message excerpts

// NUMBER tokens as signed decimal, else HEXNUMBER tokens as hexadecimal ("0x" allowed).
// Values outside the signed 32-bit range are clamped to it. Returns 1 on success; on failure
// (a lone "-" or ".") stores 0 and returns 0.
int numberValue(const LDFParser *parser, int32_t *value);
// FLOAT tokens only, decimal point independent of the locale. Returns 1 on success; a token
// that does not convert leaves *value unchanged and returns 0.
int floatValue(const LDFParser *parser, double *value);
// "major.minor", each 0..99, not both 0; text after the second number is ignored. Returns 1
// and stores both, or 0 leaving them unchanged.
int versionValue(const char *text, uint8_t *major, uint8_t *minor);
// The version-string action: the token text must be shorter than 6 characters and pass
// versionValue. Returns 1 and stores; else sets resultKind to kResultBadVersion and returns 0.
int versionAction(LDFParser *parser, uint8_t *major, uint8_t *minor);

// Range checks: warn (" WARNING: token '%s' overflows, ...") when the value does not fit, and
// return what is stored anyway: 8 bits accept -128..255 (low 8 bits), 16 bits -32768..65535
// (low 16 bits), a frame identifier 0..63 (low 6 bits).
void warnOverflow(LDFParser *parser, int bits);
inline uint8_t fit8Bits(LDFParser *parser, int32_t value) {
  if (value < -128 || value > 255) {
    warnOverflow(parser, 8);
  }
  return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu);
}
inline uint16_t fit16Bits(LDFParser *parser, int32_t value) {
  if (value < -32768 || value > 65535) {
    warnOverflow(parser, 16);
  }
  return static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
}
inline uint8_t fitFrameId(LDFParser *parser, int32_t value) {
  if (value < 0 || value > 63) {
    warnOverflow(parser, 6);
  }
  return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0x3Fu);
}

// 1 when the database's language version is older than 2.1 (absent counts as older). Asked
// for nearly every token, by the grammar's gates.
inline int languageBefore21(const LDFParser *parser) {
  const LdfDatabase *db = parser->database;
  if (db == nullptr) {
    return 1;
  }
  return db->languageMajor < 2 || (db->languageMajor == 2 && db->languageMinor < 1) ? 1 : 0;
}

// Sets status 9 (memory exhausted, fatal) and returns 0, for `return failMemory(parser);`.
int failMemory(LDFParser *parser);

// ---- Messages -------------------------------------------------------------------------------
// Every parser message starts with the position prefix "(%s, %3u.%02u)" (path, tokenLine,
// tokenColumn) and quotes the current token as its excerpt.
inline constexpr uint64_t kExcerptSize = 51;
void logPosition(LDFParser *parser);
// The token text cut to 50 characters (47 and "..." when longer), line feeds replaced by 0x03.
void tokenExcerpt(const LDFParser *parser, char excerpt[kExcerptSize]);

void warnVersionFeature(LDFParser *parser, const char *versionText);
// "WARNING: node '%s' is already defined => skipped!" (no leading blank).
void warnNodeDefined(LDFParser *parser);
// "WARNING: node '%s' is already defined as a %s node => skipped!" with "logical"/"physical".
void warnNodeDefinedAs(LDFParser *parser, const char *kindText);
// " WARNING: signal '%s' is already defined => skipped!"
void warnSignalDefined(LDFParser *parser);
// " WARNING: frame '%s' already exist in namespace for frames => skipped!"
void warnFrameDefined(LDFParser *parser);

// The three recovery messages of the driver.
void reportUnexpectedToken(LDFParser *parser);
void reportBadVersionString(LDFParser *parser);
void reportSkipped(LDFParser *parser);

// ---- Shared token helpers -------------------------------------------------------------------
// 1 when the current token has class `classes` (any of its bits).
inline int tokenHas(const LDFParser *parser, uint32_t classes) {
  return (parser->tokenClass & classes) != 0 ? 1 : 0;
}
// The current token as a name: at most 100 characters, so longer names that agree in their
// first 100 characters are one name.
void tokenName(const LDFParser *parser, char (&name)[kNameCopyLength + 1]);
// The current token's value as numberValue converts it (0 when it does not convert).
int32_t tokenNumber(const LDFParser *parser);
// The record the current token names, created when it does not exist yet. 0 when memory is
// exhausted (the caller fails the parse).
int nodeOfToken(LDFParser *parser, uint64_t *node);
int signalOfToken(LDFParser *parser, uint64_t *signal);
int frameOfToken(LDFParser *parser, uint64_t *frame);
int encodingTypeOfToken(LDFParser *parser, uint64_t *encodingType);
// A publisher or subscriber: the node the token names, a logical node standing for its
// composite node.
int resolvedNodeOfToken(LDFParser *parser, uint64_t *node);

// ---- Grammar --------------------------------------------------------------------------------
// Every statement is data: rows of two tables in ldf_parser.cpp, each naming the token it takes,
// the action that gives the token its meaning, and what comes next.
// - Statement starts: at statement level of a block (the context on top of the stack), a token
//   of a class (and, where given, exactly a word) runs the action; the statement then goes on
//   in its context, expecting the classes given, at the step given.
// - Sequence rows: in a context, at a step (the position within the statement), the handler of
//   a class runs the action; then the classes given are expected at the step given. The rows
//   for "{" and ";" run before the driver opens the block or ends the statement, and the rows
//   for "}" when a block of that context closes.
// So a new section is a keyword, its rows and its actions.
//
// Contract of every action:
// - Result kHookTaken (1): the token was accepted; the row's next state follows.
// - Result kHookNotTaken (0): in a sequence the token is passed to the next handler, at
//   statement level it is an unexpected token. To reject it for another reason, set
//   parser->resultKind (kResultBadVersion, kResultDuplicate after writing the warning,
//   kResultIgnore) or parser->status (failMemory) first: the driver then stops dispatching and
//   acts on that reason.
// - Result kHookDropped (2): the token is rejected without any message or skipping.
// Records are addressed through currentRecord/currentEntry indexes (never pointers kept across
// tokens: a table may move when it grows).
inline constexpr int kHookNotTaken = 0;
inline constexpr int kHookTaken = 1;
inline constexpr int kHookDropped = 2;

using GrammarAction = int (*)(LDFParser *parser);

// Drops the token without a message (kHookDropped).
int ignoreToken(LDFParser *parser);

// Header, nodes, node attributes, composite configurations (ldf_header_nodes.cpp).
int startNodeAttributes(LDFParser *parser);  // node name in Node_attributes
int startAttribute(LDFParser *parser);       // attribute keyword: sets context and expected
int addConfigurableFrame(LDFParser *parser); // frame in configurable_frames
int startCompositeNode(LDFParser *parser);   // composite node in the selected configuration
int addLogicalNode(LDFParser *parser);       // logical node of a composite node
int markHeaderSeen(LDFParser *parser);
int storeProtocolVersion(LDFParser *parser);
int storeLanguageVersion(LDFParser *parser);
int storeLinSpeed(LDFParser *parser);
int storeChannelName(LDFParser *parser);
int storeMasterName(LDFParser *parser);
int storeTimeBase(LDFParser *parser);
int storeJitter(LDFParser *parser);
int addSlave(LDFParser *parser);
int selectConfiguration(LDFParser *parser);
int markConfigurationFound(LDFParser *parser);
int storeNodeProtocol(LDFParser *parser);
int storeConfiguredNad(LDFParser *parser);
int storeInitialNad(LDFParser *parser);
int storeSupplierId(LDFParser *parser);
int storeFunctionId(LDFParser *parser);
int storeVariant(LDFParser *parser);
int storeResponseError(LDFParser *parser);
int storeMessageId(LDFParser *parser);
int markNodeAttributesParsed(LDFParser *parser);

// Signals, encoding types, representations (ldf_signals.cpp).
int startSignal(LDFParser *parser);         // signal name in Signals or Diagnostic_signals
int startEncodingType(LDFParser *parser);   // encoding type name
int startEncodingValue(LDFParser *parser);  // value keyword: sets context and expected
int startRepresentation(LDFParser *parser); // encoding type name in Signal_representation
int storeSignalSize(LDFParser *parser);
int storePublisher(LDFParser *parser);
int addSubscriber(LDFParser *parser);
int markSignalDefined(LDFParser *parser);
int markArrayInit(LDFParser *parser);
int storeLogicalValue(LDFParser *parser);
int storeLogicalText(LDFParser *parser);
int storePhysicalMinimum(LDFParser *parser);
int storePhysicalMaximum(LDFParser *parser);
int storeScale(LDFParser *parser);
int storeOffset(LDFParser *parser);
int storeUnit(LDFParser *parser);
int markBcdValue(LDFParser *parser);
int markAsciiValue(LDFParser *parser);
int markEncodingTypeDefined(LDFParser *parser);
int representSignal(LDFParser *parser);

// Frames of every kind (ldf_frames.cpp).
int startUnconditionalFrame(LDFParser *parser);
int startDiagnosticFrame(LDFParser *parser);
int startEventTriggeredFrame(LDFParser *parser);
int addFrameSignal(LDFParser *parser); // signal placed in a frame's block
int assignFrameIdentifier(LDFParser *parser);
int assignDiagnosticFrameIdentifier(LDFParser *parser);
int storeFramePublisher(LDFParser *parser);
int storeFrameLength(LDFParser *parser);
int lengthFromIdentifier(LDFParser *parser); // a frame block opened without a length
int markFrameDefined(LDFParser *parser);
int storeSignalOffset(LDFParser *parser);
int carrySporadicFrame(LDFParser *parser);
int addAssociatedFrame(LDFParser *parser);
int markEventFrameDefined(LDFParser *parser);
