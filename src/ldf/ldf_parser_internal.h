// What the parser's files share: token classes, context numbers, keyword tables, token value
// conversions, range checks, message helpers and the hooks through which the driver hands a
// token to the context actions of the signal and frame sections. Not for use outside ldf/.
#pragma once

#include <cstdint>

#include "ldf/ldf_parser.h"

struct LdfDatabase;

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

// Class mask of the current token (kind flags plus, for identifiers, the delimiter or word).
uint32_t computeTokenClass(const LDFParser *parser);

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
uint32_t stackContext(const LDFParser *parser);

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
uint8_t fit8Bits(LDFParser *parser, int32_t value);
uint16_t fit16Bits(LDFParser *parser, int32_t value);
uint8_t fitFrameId(LDFParser *parser, int32_t value);

// 1 when the database's language version is older than 2.1 (absent counts as older).
int languageBefore21(const LDFParser *parser);

// Sets status 9 (memory exhausted, fatal) and returns 0, for `return failMemory(parser);`.
int failMemory(LDFParser *parser);

// ---- Messages -------------------------------------------------------------------------------
// Every parser message starts with the position prefix "(%s, %3u.%02u)" (path, tokenLine,
// tokenColumn) and quotes the current token as its excerpt.
inline constexpr uint64_t kExcerptSize = 51;
void logPosition(LDFParser *parser);
// The token text cut to 50 characters (47 and "..." when longer), line feeds replaced by 0x03.
void tokenExcerpt(const LDFParser *parser, char excerpt[kExcerptSize]);

void warnOverflow(LDFParser *parser, int bits);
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

// ---- Context actions ------------------------------------------------------------------------
// The driver hands each token to the actions of the family its context belongs to:
//   header, nodes, node attributes, composite: contexts 1-7, 16, 20-35, 51, 52
//                                              (ldf_header_nodes.cpp, header* below)
//   signals:  8, 9, 14, 15, 36, 37, 38, 45-50  (ldf_signals.cpp, signals*)
//   frames:   10-13, 39-44                      (ldf_frames.cpp, frames*)
// GLOBAL's statement action and the skipped sections 17-19 belong to the driver.
//
// Contract of every hook:
// - Statement actions get the context on top of the stack (the innermost open block); the
//   driver calls them when `expected` is 0. They set `context` (and `expected`, `subState`)
//   themselves.
// - Class actions act by parser->context; handlerClass is the class of the handler being tried:
//   kClassColon, kClassComma, kClassEquals, kClassMs, kClassIdentifier, kClassString,
//   kClassNumeric or kClassFloat. The "{", ";" and "kbps" handlers are the driver's.
// - Result kHookTaken (1): the token was accepted.
//   Result kHookNotTaken (0): a class action passes the token to the next handler; a statement
//   action makes it an unexpected token. To reject the token for another reason, set
//   parser->resultKind (kResultBadVersion, kResultDuplicate after writing the warning,
//   kResultIgnore) or parser->status (failMemory) before returning kHookNotTaken: the driver
//   then stops dispatching and acts on that reason.
//   Result kHookDropped (2): the token is rejected without any message or skipping.
// - Open runs when "{" opens a block in the family's `context`, before the push.
// - Close runs after a block was closed and its context popped into parser->context;
//   blockContext is the context of the block just closed. It may set `expected`/`subState`.
// - Terminate runs at ";" in the family's `context`, before `expected` becomes 0.
// Records are addressed through currentRecord/currentEntry indexes (never pointers kept across
// tokens: a table may move when it grows).
inline constexpr int kHookNotTaken = 0;
inline constexpr int kHookTaken = 1;
inline constexpr int kHookDropped = 2;

int headerStatement(LDFParser *parser, uint32_t stackContext);
int headerClassAction(LDFParser *parser, uint32_t handlerClass);
void headerClose(LDFParser *parser, uint32_t blockContext);
void headerTerminate(LDFParser *parser);

int signalsStatement(LDFParser *parser, int32_t stackContext);
int framesStatement(LDFParser *parser, int32_t stackContext);
int signalsClassAction(LDFParser *parser, uint32_t handlerClass);
int framesClassAction(LDFParser *parser, uint32_t handlerClass);
void signalsOpen(LDFParser *parser);
void framesOpen(LDFParser *parser);
void signalsClose(LDFParser *parser, int32_t blockContext);
void framesClose(LDFParser *parser, int32_t blockContext);
void signalsTerminate(LDFParser *parser);
void framesTerminate(LDFParser *parser);
