// The parser driver: a token-driven state machine. For every token it knows the classes it
// expects next (`expected`, 0 = a new statement of the innermost open block) and the context
// it is in; braces push and pop contexts on a stack. A token that does not fit is reported
// with its position, the input is skipped to the next ";" or "}" of the enclosing statement,
// and parsing goes on, so that one faulty statement costs only that statement.
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

#include "ldf/ldf_checks.h"
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "ldf/ldf_parser_internal.h"

namespace {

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

// ---- The grammar ----------------------------------------------------------------------------

// Short names for the token classes, so that the rows below read as a table.
constexpr uint32_t kOpen = kClassOpenBrace;
constexpr uint32_t kClose = kClassCloseBrace;
constexpr uint32_t kColon = kClassColon;
constexpr uint32_t kSemi = kClassSemicolon;
constexpr uint32_t kComma = kClassComma;
constexpr uint32_t kEq = kClassEquals;
constexpr uint32_t kMs = kClassMs;
constexpr uint32_t kIdent = kClassIdentifier;
constexpr uint32_t kString = kClassString;
constexpr uint32_t kNum = kClassNumeric; // number or hexnumber: one handler for both
constexpr uint32_t kFloat = kClassFloat;

// Which files a row holds for: the language-version gate of several statements.
enum class Gate : uint8_t {
  kAll,      // every file
  kBefore21, // language older than 2.1 (a file without LIN_language_version counts as older)
  kFrom21,   // language 2.1 and later
};
constexpr Gate kAll = Gate::kAll;
constexpr Gate kOld = Gate::kBefore21;
constexpr Gate kNew = Gate::kFrom21;

constexpr int32_t kAny = INT32_MIN;             // `at`: the row holds at every step
constexpr int32_t kKeep = INT32_MIN + 1;        // `next`: the step stays as it is
constexpr uint32_t kSame = UINT32_MAX;          // `expected` after "}": stays as it is
constexpr uint32_t kActionDecides = UINT32_MAX; // statement context: set by the action
// Added to `expected`: "}" may also end the innermost block at the next token.
constexpr uint32_t kOrClose = 1u << 31;

// At statement level of `block`, a token of class `token` (and text `word`, when given)
// starts a statement: `action` runs, then the statement goes on in `context` expecting
// `expected` at step `step`. Rows of a block are tried in order; the first that fits decides.
struct StatementStart {
  uint32_t block;
  uint32_t token;
  const char *word;
  Gate gate;
  GrammarAction action; // null: the token only moves the statement on
  uint32_t context;     // kActionDecides: the action sets context, expected and step itself
  uint32_t expected;
  int32_t step;
};

// clang-format off
constexpr StatementStart kStatementStarts[] = {
  // block                                     token   word             gate  action                    context                                     expected           step
  {GLOBAL,                                     kIdent, nullptr,         kAll, globalStatement,          kActionDecides,                             0,                 kKeep},
  {NODES_DEFINITION,                           kIdent, "Master",        kAll, nullptr,                  NODES_MASTERDEF,                            kColon,            0},
  {NODES_DEFINITION,                           kIdent, "Slaves",        kAll, nullptr,                  NODES_SLAVESDEF,                            kColon,            0},
  {NODES_ATTRIBUTES,                           kIdent, nullptr,         kAll, startNodeAttributes,      NODE_ATTRIBUTE_DEF,                         kOpen,             kKeep},
  {SIGNALS,                                    kIdent, nullptr,         kAll, startSignal,              SIGNALDEF,                                  kColon,            0},
  {DIAGNOSTIC_SIGNALS,                         kIdent, nullptr,         kAll, startSignal,              DIAGNOSTIC_SIGNALDEF,                       kColon,            0},
  {FRAMES,                                     kIdent, nullptr,         kAll, startUnconditionalFrame,  FRAMEDEF,                                   kColon,            0},
  {DIAGNOSTIC_FRAMES,                          kIdent, nullptr,         kAll, startDiagnosticFrame,     DIAGNOSTICFRAMEDEF,                         kColon,            0},
  {SPORADIC_FRAMES,                            kIdent, nullptr,         kAll, nullptr,                  SPORADICFRAMEDEF,                           kColon,            kKeep},
  {EVENTTRIGGERED_FRAMES,                      kIdent, nullptr,         kAll, startEventTriggeredFrame, EVENTTRIGGEREDFRAMEDEF,                     kColon,            0},
  {SIGNAL_ENCODING_TYPES,                      kIdent, nullptr,         kAll, startEncodingType,        SIGNALENCODINGTYPE_DEF,                     kOpen,             kKeep},
  {SIGNAL_REPRESENTATION,                      kIdent, nullptr,         kAll, startRepresentation,      SIGNALREPRESENTATION_DEF,                   kColon,            kKeep},
  {COMPOSITE_NODES,                            kIdent, "configuration", kAll, nullptr,                  COMPOSITENODE_CONFIGURATION,                kIdent,            kKeep},
  {COMPOSITE_NODES,                            kIdent, nullptr,         kAll, ignoreToken,              kActionDecides,                             0,                 kKeep},
  {NODE_ATTRIBUTE_DEF,                         kIdent, nullptr,         kAll, startAttribute,           kActionDecides,                             0,                 kKeep},
  {NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V20, kIdent, nullptr,         kAll, addConfigurableFrame,     NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V20, kEq,               kKeep},
  {NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V21, kIdent, nullptr,         kAll, addConfigurableFrame,     NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V21, kSemi,             kKeep},
  // A brace-list initial value: its block has context SIGNALDEF.
  {SIGNALDEF,                                  kNum,   nullptr,         kAll, nullptr,                  SIGNALDEF_INITVALUES,                       kComma | kOrClose, kKeep},
  {FRAMEDEF,                                   kIdent, nullptr,         kAll, addFrameSignal,           FRAMEDEF_INCLUDEDSIGNALS,                   kComma,            kKeep},
  {DIAGNOSTICFRAMEDEF,                         kIdent, nullptr,         kAll, addFrameSignal,           DIAGNOSTICFRAMEDEF_INCLUDEDSIGNALS,         kComma,            kKeep},
  {SIGNALENCODINGTYPE_DEF,                     kIdent, nullptr,         kAll, startEncodingValue,       kActionDecides,                             0,                 kKeep},
  {COMPOSITENODE_CONFIGURATION,                kIdent, nullptr,         kAll, startCompositeNode,       COMPOSITENODE_DEF,                          kOpen,             kKeep},
  // Older files separate logical nodes by "," and close the list with "}" directly.
  {COMPOSITENODE_DEF,                          kIdent, nullptr,         kOld, addLogicalNode,           COMPOSITENODE_DEF,                          kComma | kOrClose, kKeep},
  {COMPOSITENODE_DEF,                          kIdent, nullptr,         kNew, addLogicalNode,           COMPOSITENODE_DEF,                          kComma | kSemi,    kKeep},
};
// clang-format on

// In `context` at step `at`, the handler of class `token` runs `action`; then `expected` is
// expected at step `next`. The "{" rows run before the block opens, the ";" rows before the
// statement ends (the driver then sets `expected` itself) and the "}" rows when a block of
// the context has closed. Rows of a context are tried in order; the first that fits decides.
struct SequenceRow {
  uint32_t context;
  int32_t at;
  uint32_t token;
  Gate gate;
  GrammarAction action; // null: syntax only
  uint32_t expected;
  int32_t next;
};

// clang-format off
constexpr SequenceRow kSequences[] = {
  // context                                   at    token    gate  action                           expected           next
  // LIN_description_file ;
  {GLOBAL_LIN_DESCRIPTION_FILE,                kAny, kSemi,   kAll, markHeaderSeen,                  0,                 kKeep},
  // LIN_protocol_version = "2.1" ;
  {GLOBAL_LIN_PROTOCOL_VERSION,                kAny, kEq,     kAll, nullptr,                         kString,           kKeep},
  {GLOBAL_LIN_PROTOCOL_VERSION,                kAny, kString, kAll, storeProtocolVersion,            kSemi,             kKeep},
  // LIN_language_version = "2.1" ;
  {GLOBAL_LIN_LANGUAGE_VERSION,                kAny, kEq,     kAll, nullptr,                         kString,           kKeep},
  {GLOBAL_LIN_LANGUAGE_VERSION,                kAny, kString, kAll, storeLanguageVersion,            kSemi,             kKeep},
  // LIN_speed = 19.2 kbps ;  (the "kbps" handler is the driver's)
  {GLOBAL_LIN_SPEED,                           kAny, kEq,     kAll, nullptr,                         kFloat,            kKeep},
  {GLOBAL_LIN_SPEED,                           kAny, kFloat,  kAll, storeLinSpeed,                   kClassKbps,        kKeep},
  // Channel_name = "text" ;
  {GLOBAL_CHANNEL_NAME,                        kAny, kEq,     kAll, nullptr,                         kString,           kKeep},
  {GLOBAL_CHANNEL_NAME,                        kAny, kString, kAll, storeChannelName,                kSemi,             kKeep},
  // Master : name , time base ms , jitter ms ;
  {NODES_MASTERDEF,                            kAny, kColon,  kAll, nullptr,                         kIdent,            kKeep},
  {NODES_MASTERDEF,                            0,    kIdent,  kAll, storeMasterName,                 kComma,            1},
  {NODES_MASTERDEF,                            1,    kComma,  kAll, nullptr,                         kFloat,            kKeep},
  {NODES_MASTERDEF,                            1,    kFloat,  kAll, storeTimeBase,                   kMs,               kKeep},
  {NODES_MASTERDEF,                            1,    kMs,     kAll, nullptr,                         kComma,            2},
  {NODES_MASTERDEF,                            2,    kComma,  kAll, nullptr,                         kFloat,            kKeep},
  {NODES_MASTERDEF,                            2,    kFloat,  kAll, storeJitter,                     kMs,               kKeep},
  {NODES_MASTERDEF,                            2,    kMs,     kAll, nullptr,                         kSemi,             3},
  // Slaves : name , name , ... ;
  {NODES_SLAVESDEF,                            kAny, kColon,  kAll, nullptr,                         kIdent,            kKeep},
  {NODES_SLAVESDEF,                            kAny, kComma,  kAll, nullptr,                         kIdent,            kKeep},
  {NODES_SLAVESDEF,                            kAny, kIdent,  kAll, addSlave,                        kComma | kSemi,    kKeep},
  // node { attributes }
  {NODE_ATTRIBUTE_DEF,                         kAny, kClose,  kAll, markNodeAttributesParsed,        kSame,             kKeep},
  // LIN_protocol = "2.1" ;  (older files write the version as a bare number)
  {NODEATTRIBUTEDEF_LIN_PROTOCOL,              kAny, kEq,     kOld, nullptr,                         kFloat,            kKeep},
  {NODEATTRIBUTEDEF_LIN_PROTOCOL,              kAny, kEq,     kNew, nullptr,                         kString,           kKeep},
  {NODEATTRIBUTEDEF_LIN_PROTOCOL,              kAny, kString, kAll, storeNodeProtocol,               kSemi,             kKeep},
  // configured_NAD = nad ;
  {NODEATTRIBUTEDEF_CONFIGURED_NAD,            kAny, kEq,     kAll, nullptr,                         kNum,              kKeep},
  {NODEATTRIBUTEDEF_CONFIGURED_NAD,            kAny, kNum,    kAll, storeConfiguredNad,              kSemi,             kKeep},
  // initial_NAD = nad ;
  {NODEATTRIBUTEDEF_INITIAL_NAD,               kAny, kEq,     kAll, nullptr,                         kNum,              kKeep},
  {NODEATTRIBUTEDEF_INITIAL_NAD,               kAny, kNum,    kAll, storeInitialNad,                 kSemi,             kKeep},
  // product_id = supplier , function [, variant] ;
  {NODEATTRIBUTEDEF_PRODUCT_ID,                kAny, kEq,     kAll, nullptr,                         kNum,              0},
  {NODEATTRIBUTEDEF_PRODUCT_ID,                kAny, kComma,  kAll, nullptr,                         kNum,              kKeep},
  {NODEATTRIBUTEDEF_PRODUCT_ID,                0,    kNum,    kAll, storeSupplierId,                 kComma,            1},
  {NODEATTRIBUTEDEF_PRODUCT_ID,                1,    kNum,    kAll, storeFunctionId,                 kComma | kSemi,    2},
  {NODEATTRIBUTEDEF_PRODUCT_ID,                2,    kNum,    kAll, storeVariant,                    kSemi,             3},
  // response_error = signal ;
  {NODEATTRIBUTEDEF_RESPONSE_ERROR,            kAny, kEq,     kAll, nullptr,                         kIdent,            kKeep},
  {NODEATTRIBUTEDEF_RESPONSE_ERROR,            kAny, kIdent,  kAll, storeResponseError,              kSemi,             kKeep},
  // configurable_frames { frame = message id ; ... }  (up to protocol 2.0)
  {NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V20, kAny, kEq,     kAll, nullptr,                         kNum,              kKeep},
  {NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_V20, kAny, kNum,    kAll, storeMessageId,                  kSemi,             kKeep},
  // signal : size , initial value , publisher , subscriber , ... ;
  {SIGNALDEF,                                  kAny, kColon,  kAll, nullptr,                         kNum,              kKeep},
  {SIGNALDEF,                                  0,    kNum,    kAll, storeSignalSize,                 kComma,            1},
  {SIGNALDEF,                                  1,    kComma,  kAll, nullptr,                         kNum | kOpen,      kKeep},
  {SIGNALDEF,                                  1,    kNum,    kAll, nullptr,                         kComma,            2},
  {SIGNALDEF,                                  2,    kComma,  kAll, nullptr,                         kIdent,            kKeep},
  {SIGNALDEF,                                  2,    kIdent,  kAll, storePublisher,                  kComma | kSemi,    3},
  {SIGNALDEF,                                  3,    kComma,  kAll, nullptr,                         kIdent,            kKeep},
  {SIGNALDEF,                                  3,    kIdent,  kAll, addSubscriber,                   kComma | kSemi,    kKeep},
  {SIGNALDEF,                                  kAny, kSemi,   kAll, markSignalDefined,               0,                 kKeep},
  // the initial value as a list { number , ... }: the publisher follows
  {SIGNALDEF,                                  kAny, kClose,  kAll, markArrayInit,                   kComma,            2},
  {SIGNALDEF_INITVALUES,                       kAny, kComma,  kAll, nullptr,                         kNum,              kKeep},
  {SIGNALDEF_INITVALUES,                       kAny, kNum,    kAll, nullptr,                         kComma | kOrClose, kKeep},
  // diagnostic signal : size , initial value ;
  {DIAGNOSTIC_SIGNALDEF,                       kAny, kColon,  kAll, nullptr,                         kNum,              kKeep},
  {DIAGNOSTIC_SIGNALDEF,                       kAny, kComma,  kAll, nullptr,                         kNum,              kKeep},
  {DIAGNOSTIC_SIGNALDEF,                       0,    kNum,    kAll, storeSignalSize,                 kComma,            1},
  {DIAGNOSTIC_SIGNALDEF,                       1,    kNum,    kAll, nullptr,                         kSemi,             2},
  {DIAGNOSTIC_SIGNALDEF,                       kAny, kSemi,   kAll, markSignalDefined,               0,                 kKeep},
  // frame : id , publisher , length { signal , offset ; ... }  (length optional before 2.1)
  {FRAMEDEF,                                   kAny, kColon,  kAll, nullptr,                         kNum,              kKeep},
  {FRAMEDEF,                                   0,    kNum,    kAll, assignFrameIdentifier,           kComma,            1},
  {FRAMEDEF,                                   1,    kComma,  kAll, nullptr,                         kIdent,            kKeep},
  {FRAMEDEF,                                   1,    kIdent,  kOld, storeFramePublisher,             kComma | kOpen,    2},
  {FRAMEDEF,                                   1,    kIdent,  kNew, storeFramePublisher,             kComma,            2},
  {FRAMEDEF,                                   2,    kComma,  kAll, nullptr,                         kNum,              kKeep},
  {FRAMEDEF,                                   2,    kNum,    kAll, storeFrameLength,                kOpen,             3},
  {FRAMEDEF,                                   2,    kOpen,   kAll, lengthFromIdentifier,            0,                 3},
  {FRAMEDEF,                                   kAny, kClose,  kAll, markFrameDefined,                kSame,             kKeep},
  {FRAMEDEF_INCLUDEDSIGNALS,                   kAny, kComma,  kAll, nullptr,                         kNum,              kKeep},
  {FRAMEDEF_INCLUDEDSIGNALS,                   kAny, kNum,    kAll, storeSignalOffset,               kSemi,             kKeep},
  // diagnostic frame : id { signal , offset ; ... }
  {DIAGNOSTICFRAMEDEF,                         kAny, kColon,  kAll, nullptr,                         kNum,              kKeep},
  {DIAGNOSTICFRAMEDEF,                         0,    kNum,    kAll, assignDiagnosticFrameIdentifier, kOpen,             1},
  {DIAGNOSTICFRAMEDEF,                         kAny, kClose,  kAll, markFrameDefined,                kSame,             kKeep},
  {DIAGNOSTICFRAMEDEF_INCLUDEDSIGNALS,         kAny, kComma,  kAll, nullptr,                         kNum,              kKeep},
  {DIAGNOSTICFRAMEDEF_INCLUDEDSIGNALS,         kAny, kNum,    kAll, storeSignalOffset,               kSemi,             kKeep},
  // sporadic frame : frame , frame , ... ;
  {SPORADICFRAMEDEF,                           kAny, kColon,  kAll, nullptr,                         kIdent,            kKeep},
  {SPORADICFRAMEDEF,                           kAny, kComma,  kAll, nullptr,                         kIdent,            kKeep},
  {SPORADICFRAMEDEF,                           kAny, kIdent,  kAll, carrySporadicFrame,              kComma | kSemi,    kKeep},
  // event-triggered frame : id , frame , ... ;                 before language 2.1
  // event-triggered frame : schedule table , id , frame , ... ;  from 2.1 on (table not kept)
  {EVENTTRIGGEREDFRAMEDEF,                     kAny, kColon,  kOld, nullptr,                         kNum,              1},
  {EVENTTRIGGEREDFRAMEDEF,                     kAny, kColon,  kNew, nullptr,                         kIdent,            0},
  {EVENTTRIGGEREDFRAMEDEF,                     0,    kIdent,  kAll, nullptr,                         kComma,            1},
  {EVENTTRIGGEREDFRAMEDEF,                     1,    kComma,  kAll, nullptr,                         kNum,              kKeep},
  {EVENTTRIGGEREDFRAMEDEF,                     1,    kNum,    kAll, assignFrameIdentifier,           kComma | kSemi,    2},
  {EVENTTRIGGEREDFRAMEDEF,                     2,    kComma,  kAll, nullptr,                         kIdent,            kKeep},
  {EVENTTRIGGEREDFRAMEDEF,                     2,    kIdent,  kAll, addAssociatedFrame,              kComma | kSemi,    kKeep},
  {EVENTTRIGGEREDFRAMEDEF,                     kAny, kSemi,   kAll, markEventFrameDefined,           0,                 kKeep},
  // encoding type { value entries }
  {SIGNALENCODINGTYPE_DEF,                     kAny, kClose,  kAll, markEncodingTypeDefined,         kSame,             kKeep},
  // logical_value , value [, text] ;
  {SIGNALENCODINGTYPEDEF_LOGICAL_VALUE,        0,    kComma,  kAll, nullptr,                         kNum,              kKeep},
  {SIGNALENCODINGTYPEDEF_LOGICAL_VALUE,        kAny, kNum,    kAll, storeLogicalValue,               kComma | kSemi,    1},
  {SIGNALENCODINGTYPEDEF_LOGICAL_VALUE,        1,    kComma,  kAll, nullptr,                         kString,           kKeep},
  {SIGNALENCODINGTYPEDEF_LOGICAL_VALUE,        kAny, kString, kAll, storeLogicalText,                kSemi,             kKeep},
  // physical_value , minimum , maximum , scale , offset [, unit] ;
  {SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE,       0,    kComma,  kAll, nullptr,                         kNum,              kKeep},
  {SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE,       0,    kNum,    kAll, storePhysicalMinimum,            kComma,            1},
  {SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE,       1,    kComma,  kAll, nullptr,                         kNum,              kKeep},
  {SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE,       1,    kNum,    kAll, storePhysicalMaximum,            kComma,            2},
  {SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE,       2,    kComma,  kAll, nullptr,                         kFloat,            kKeep},
  {SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE,       2,    kFloat,  kAll, storeScale,                      kComma,            3},
  {SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE,       3,    kComma,  kAll, nullptr,                         kFloat,            kKeep},
  {SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE,       3,    kFloat,  kAll, storeOffset,                     kComma | kSemi,    4},
  {SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE,       4,    kComma,  kAll, nullptr,                         kString,           kKeep},
  {SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE,       kAny, kString, kAll, storeUnit,                       kSemi,             kKeep},
  // bcd_value ;  ascii_value ;
  {SIGNALENCODINGTYPEDEF_BCD_VALUE,            kAny, kSemi,   kAll, markBcdValue,                    0,                 kKeep},
  {SIGNALENCODINGTYPEDEF_ASCII_VALUE,          kAny, kSemi,   kAll, markAsciiValue,                  0,                 kKeep},
  // encoding type : signal , signal , ... ;
  {SIGNALREPRESENTATION_DEF,                   kAny, kColon,  kAll, nullptr,                         kIdent,            kKeep},
  {SIGNALREPRESENTATION_DEF,                   kAny, kComma,  kAll, nullptr,                         kIdent,            kKeep},
  {SIGNALREPRESENTATION_DEF,                   kAny, kIdent,  kAll, representSignal,                 kComma | kSemi,    kKeep},
  // configuration name { composite { logical , ... } ... }
  {COMPOSITENODE_CONFIGURATION,                kAny, kIdent,  kAll, selectConfiguration,             kOpen,             kKeep},
  {COMPOSITENODE_CONFIGURATION,                kAny, kClose,  kAll, markConfigurationFound,          0,                 kKeep},
  // after a logical node's ",": the next logical node is a new statement
  {COMPOSITENODE_DEF,                          kAny, kComma,  kAll, nullptr,                         0,                 kKeep},
};
// clang-format on

// Where each context's rows begin in a table grouped by context: rows of context c are
// [first[c], first[c + 1]). Computed at compile time. The statement starts are looked up this
// way, so the static_assert refuses a table that is not grouped in context order (the index
// would miss rows); the sequence rows are held to the same order so that every statement
// reads in one place.
struct RowIndex {
  uint16_t first[kContextCount + 1];
};

template <typename Row, size_t N, typename KeyOf>
constexpr RowIndex indexRows(const Row (&rows)[N], KeyOf keyOf) {
  RowIndex index{};
  size_t row = 0;
  for (uint32_t context = 0; context < kContextCount; ++context) {
    index.first[context] = static_cast<uint16_t>(row);
    while (row < N && keyOf(rows[row]) == context) {
      ++row;
    }
  }
  index.first[kContextCount] = static_cast<uint16_t>(row);
  return index;
}

constexpr RowIndex kStartIndex =
    indexRows(kStatementStarts, [](const StatementStart &row) { return row.block; });
constexpr RowIndex kSequenceIndex =
    indexRows(kSequences, [](const SequenceRow &row) { return row.context; });
static_assert(kStartIndex.first[kContextCount] == std::size(kStatementStarts),
              "statement starts must be grouped by block, in context order");
static_assert(kSequenceIndex.first[kContextCount] == std::size(kSequences),
              "sequence rows must be grouped by context, in context order");

// The handlers, by class bit: number and hexnumber share one.
constexpr uint32_t kHandlerCount = kTokenClassCount;
constexpr uint32_t handlerOf(uint32_t token) {
  return static_cast<uint32_t>(std::countr_zero(token)); // the lowest class bit
}

// The row each (context, handler, step, language gate) selects, computed at compile time: the
// first row of the context for that handler whose step and gate fit, exactly as a walk over
// the context's rows in table order would find it, so that a token finds its row with one
// look-up. Steps are 0..kMaxStep; any other subState (a record index, say) meets only the rows
// that hold at every step, which the last slot holds.
constexpr size_t kSequenceCount = std::size(kSequences);
constexpr int32_t kMaxStep = 4;
constexpr uint32_t kStepSlots = kMaxStep + 2;
constexpr uint32_t kGateVariants = 2; // 0: language before 2.1, 1: from 2.1 on
static_assert(kSequenceCount < UINT8_MAX, "row numbers + 1 must fit a byte");

constexpr bool gateHoldsFor(Gate gate, uint32_t variant) {
  return gate == Gate::kAll || (gate == Gate::kBefore21) == (variant == 0);
}

struct RowTable {
  uint8_t row[kContextCount][kHandlerCount][kStepSlots][kGateVariants]; // row + 1, 0 = none
};

constexpr RowTable indexRowsByStep() {
  RowTable table{};
  // Later rows first, so that an earlier row that also fits overwrites them.
  for (size_t i = kSequenceCount; i-- > 0;) {
    const SequenceRow &row = kSequences[i];
    for (uint32_t variant = 0; variant < kGateVariants; ++variant) {
      if (!gateHoldsFor(row.gate, variant)) {
        continue;
      }
      for (uint32_t slot = 0; slot < kStepSlots; ++slot) {
        if (row.at == kAny || static_cast<int64_t>(row.at) == slot) {
          table.row[row.context][handlerOf(row.token)][slot][variant] = static_cast<uint8_t>(i + 1);
        }
      }
    }
  }
  return table;
}

constexpr bool stepsInRange() {
  for (const SequenceRow &row : kSequences) {
    if (row.at != kAny && (row.at < 0 || row.at > kMaxStep)) {
      return false;
    }
  }
  return true;
}
static_assert(stepsInRange(), "a row's step must be kAny or 0..kMaxStep");

constexpr RowTable kRowTable = indexRowsByStep();

bool gateHolds(const LDFParser *parser, Gate gate) {
  return gate == Gate::kAll || gateHoldsFor(gate, languageBefore21(parser) != 0 ? 0 : 1);
}

// The first row of `context` for the handler of class `token` at the current step. The
// language version is looked at only where the two variants differ.
const SequenceRow *findSequenceRow(const LDFParser *parser, uint32_t context, uint32_t token) {
  if (context >= kContextCount) {
    return nullptr;
  }
  const auto step = static_cast<uint32_t>(parser->subState);
  const uint32_t slot = step <= static_cast<uint32_t>(kMaxStep) ? step : kStepSlots - 1;
  const uint8_t *variants = kRowTable.row[context][handlerOf(token)][slot];
  uint8_t row = variants[0];
  if (variants[1] != row && languageBefore21(parser) == 0) {
    row = variants[1];
  }
  return row != 0 ? &kSequences[row - 1] : nullptr;
}

// Runs a row's action; what a row without one does is accept the token.
int runAction(LDFParser *parser, GrammarAction action) {
  return action != nullptr ? action(parser) : kHookTaken;
}

// What a row says comes next: the expected classes (kOrClose also allows "}"), the step.
void moveOn(LDFParser *parser, uint32_t expected, int32_t step) {
  if (expected != kSame) {
    parser->expected = expected & ~kOrClose;
  }
  if ((expected & kOrClose) != 0) {
    parser->closeAllowed = kClassCloseBrace;
  }
  if (step != kKeep) {
    parser->subState = step;
  }
}

// The classes that have handlers. They are tried from the lowest bit up, and the order decides
// a multi-class token's meaning (with number expected "0" is a number, with float expected it
// is a float); "}" is not among them, an allowed "}" closes its block before any handler.
constexpr uint32_t kHandledClasses = kClassOpenBrace | kClassColon | kClassSemicolon | kClassComma |
                                     kClassEquals | kClassKbps | kClassMs | kClassIdentifier |
                                     kClassString | kClassNumeric | kClassFloat;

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

// A token at statement level: the first start row of the innermost block that fits.
[[gnu::always_inline]] inline int statementAction(LDFParser *parser) {
  const uint32_t top = stackContext(parser);
  if (top >= kContextCount) {
    return hookResult(parser, kHookNotTaken);
  }
  for (uint32_t i = kStartIndex.first[top]; i < kStartIndex.first[top + 1]; ++i) {
    const StatementStart &row = kStatementStarts[i];
    if ((parser->tokenClass & row.token) == 0 ||
        (row.word != nullptr && tokenIs(parser, row.word) == 0) || !gateHolds(parser, row.gate)) {
      continue;
    }
    const int result = runAction(parser, row.action);
    if (result == kHookTaken && row.context != kActionDecides) {
      parser->context = row.context;
      moveOn(parser, row.expected, row.step);
    }
    return hookResult(parser, result);
  }
  return hookResult(parser, kHookNotTaken);
}

// "{": the context's opening row, then the block's context goes on the stack.
int openBlock(LDFParser *parser) {
  if (const SequenceRow *row = findSequenceRow(parser, parser->context, kClassOpenBrace)) {
    runAction(parser, row->action);
    moveOn(parser, kSame, row->next);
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

// An allowed "}": pop, then the closing row of the block's context.
void closeBlock(LDFParser *parser) {
  const uint32_t block = stackContext(parser);
  popBlock(parser);
  if (const SequenceRow *row = findSequenceRow(parser, block, kClassCloseBrace)) {
    runAction(parser, row->action);
    moveOn(parser, row->expected, row->next);
  }
}

// ";": the context's terminating row; then statement level.
[[gnu::always_inline]] inline void terminateStatement(LDFParser *parser) {
  if (const SequenceRow *row = findSequenceRow(parser, parser->context, kClassSemicolon)) {
    runAction(parser, row->action);
  }
  parser->expected = 0;
  if (parser->depth > 0) {
    parser->closeAllowed = kClassCloseBrace;
  }
}

[[gnu::always_inline]] inline int classHandlers(LDFParser *parser) {
  uint32_t candidates = parser->expected & parser->tokenClass & kHandledClasses & ~kClassNumeric;
  if ((parser->expected & kClassNumeric) != 0 && (parser->tokenClass & kClassNumeric) != 0) {
    candidates |= kClassNumeric;
  }
  while (candidates != 0) {
    uint32_t handlerClass = candidates & (~candidates + 1); // the lowest class left
    if ((handlerClass & kClassNumeric) != 0) {
      handlerClass = kClassNumeric; // one handler for number and hexnumber
    }
    candidates &= ~handlerClass;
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
    const SequenceRow *row = findSequenceRow(parser, parser->context, handlerClass);
    if (row == nullptr) {
      continue;
    }
    const int result = runAction(parser, row->action);
    if (result == kHookTaken) {
      moveOn(parser, row->expected, row->next);
    }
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

// Class of a one-character IDENTIFIER: its delimiter's class, else "identifier".
constexpr std::array<uint32_t, 256> makeDelimiterClasses() {
  std::array<uint32_t, 256> classes{};
  for (uint32_t &cls : classes) {
    cls = kClassIdentifier;
  }
  classes['{'] = kClassOpenBrace;
  classes['}'] = kClassCloseBrace;
  classes[':'] = kClassColon;
  classes[';'] = kClassSemicolon;
  classes[','] = kClassComma;
  classes['='] = kClassEquals;
  return classes;
}
constexpr std::array<uint32_t, 256> kDelimiterClasses = makeDelimiterClasses();

// The classes that the kind flags STRING, NUMBER, HEXNUMBER and FLOAT add, by those flags.
constexpr std::array<uint32_t, 32> makeKindClasses() {
  std::array<uint32_t, 32> classes{};
  for (uint32_t kind = 0; kind < 32; ++kind) {
    classes[kind] =
        ((kind & STRING) != 0 ? kClassString : 0u) | ((kind & NUMBER) != 0 ? kClassNumber : 0u) |
        ((kind & HEXNUMBER) != 0 ? kClassHexNumber : 0u) | ((kind & FLOAT) != 0 ? kClassFloat : 0u);
  }
  return classes;
}
constexpr std::array<uint32_t, 32> kKindClasses = makeKindClasses();

// Class mask of the current token: its kind flags, and for an IDENTIFIER its delimiter or
// word (see the token classes).
[[gnu::always_inline]] inline uint32_t computeTokenClass(const LDFParser *parser) {
  const uint32_t kind = parser->tokenKind;
  uint32_t cls = kKindClasses[kind & (STRING | NUMBER | HEXNUMBER | FLOAT)];
  if ((kind & IDENTIFIER) != 0) {
    const char *text = tokenText(parser);
    uint32_t word = kClassIdentifier;
    if (parser->tokenLength == 1) {
      word = kDelimiterClasses[static_cast<uint8_t>(text[0])];
    } else if (parser->tokenLength == 4 && std::memcmp(text, "kbps", 4) == 0) {
      word = kClassKbps;
    } else if (parser->tokenLength == 2 && text[0] == 'm' && text[1] == 's') {
      word = kClassMs;
    }
    cls |= word;
  }
  return cls;
}

// parseToken, inline in the parse loop: it runs once per token.
[[gnu::always_inline]] inline int dispatchToken(LDFParser *parser) {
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

} // namespace

int parseToken(LDFParser *parser) { return dispatchToken(parser); }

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
    if (nextTokenInline(parser) == 0) {
      return 0;
    }
  }
}

int parseFile(LDFParser *reader, LdfDatabase *database) {
  reader->database = database;
  while (nextTokenInline(reader) != 0) {
    if (dispatchToken(reader) != 0) {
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
