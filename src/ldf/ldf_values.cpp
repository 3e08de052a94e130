// Token values and parser warnings: keyword lookup, number/float/version conversion, range
// checks against field widths, and the position prefix and token excerpt every parser
// message is built from. Conversions never depend on the host process's locale.
#include <charconv>
#include <cstring>

#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "ldf/ldf_parser_internal.h"

namespace {

// Context names as messages show them (61-byte entries), indexed by context number.
constexpr char kContextNames[kContextCount][61] = {
    "GLOBAL",
    "GLOBAL_LIN_DESCRIPTION_FILE",
    "GLOBAL_LIN_PROTOCOL_VERSION",
    "GLOBAL_LIN_LANGUAGE_VERSION",
    "GLOBAL_LIN_SPEED",
    "GLOBAL_CHANNEL_NAME",
    "NODES definition",
    "NODES_ATTRIBUTES",
    "SIGNALS",
    "DIAGNOSTIC_SIGNALS",
    "FRAMES",
    "DIAGNOSTIC_FRAMES",
    "SPORADIC_FRAMES",
    "EVENTTRIGGERED_FRAMES",
    "SIGNAL_ENCODING_TYPES",
    "SIGNAL_REPRESENTATION",
    "COMPOSITE_NODES",
    "SCHEDULE_TABLES",
    "SIGNAL_GROUPS",
    "DYNAMIC_FRAMES",
    "NODES_MASTERDEF",
    "NODES_SLAVESDEF",
    "NODE_ATTRIBUTE_DEF",
    "NODEATTRIBUTEDEF_LIN_PROTOCOL",
    "NODEATTRIBUTEDEF_CONFIGURED_NAD",
    "NODEATTRIBUTEDEF_INITIAL_NAD",
    "NODEATTRIBUTEDEF_PRODUCT_ID",
    "NODEATTRIBUTEDEF_RESPONSE_ERROR",
    "NODEATTRIBUTEDEF_CONFIGURABLE_FRAMES",
    "NODEATTRIBUTEDEF_FAULT_STATE_SIGNALS",
    "NODEATTRIBUTEDEF_P2_MIN",
    "NODEATTRIBUTEDEF_ST_MIN",
    "NODEATTRIBUTEDEF_N_AS_TIMEOUT",
    "NODEATTRIBUTEDEF_N_CR_TIMEOUT",
    "NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_v2.0",
    "NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_v2.1",
    "SIGNALDEF",
    "SIGNALDEF_INITVALUES",
    "DIAGNOSTIC_SIGNALDEF",
    "FRAMEDEF",
    "FRAMEDEF_INCLUDEDSIGNALS",
    "DIAGNOSTICFRAMEDEF",
    "DIAGNOSTICFRAMEDEF_INCLUDEDSIGNALS",
    "SPORADICFRAMEDEF",
    "EVENTTRIGGEREDFRAMEDEF",
    "SIGNALENCODINGTYPE_DEF",
    "SIGNALENCODINGTYPEDEF_LOGICAL_VALUE",
    "SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE",
    "SIGNALENCODINGTYPEDEF_BCD_VALUE",
    "SIGNALENCODINGTYPEDEF_ASCII_VALUE",
    "SIGNALREPRESENTATION_DEF",
    "COMPOSITENODE_CONFIGURATION",
    "COMPOSITENODE_DEF",
};

constexpr uint64_t kVersionTextLimit = 6; // version strings are shorter than this
constexpr uint64_t kShortDecimal = 18;    // sign and digits that cannot overflow 64 bits

int32_t clampToInt32(int64_t value) {
  if (value > INT32_MAX) {
    return INT32_MAX;
  }
  if (value < INT32_MIN) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

// Unsigned decimal digits at *text; advances it. -1 when there is no digit; values beyond
// 999 are capped (only 0..99 are valid).
int32_t versionPart(const char **text) {
  const char *p = *text;
  if (*p < '0' || *p > '9') {
    return -1;
  }
  int32_t value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value < 1000) {
      value = value * 10 + (*p - '0');
    }
    ++p;
  }
  *text = p;
  return value;
}

} // namespace

const char *contextName(uint32_t context) {
  return context < kContextCount ? kContextNames[context] : "";
}

namespace {

// The `n` bytes at `p` as an unsigned number (n = 1, 2, 4 or 8), for comparing, not for value.
template <typename Word> Word bytesAt(const char *p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Whether the `length` bytes (1 to 30) at `a` and `b` are equal: two loads of a width that
// covers them from both ends, overlapping in the middle, instead of a call to memcmp. The
// keyword tables are looked up for every statement of an attribute or encoding block.
bool sameBytes(const char *a, const char *b, uint64_t length) {
  if (length >= 16) {
    return std::memcmp(a, b, length) == 0;
  }
  if (length >= 8) {
    return bytesAt<uint64_t>(a) == bytesAt<uint64_t>(b) &&
           bytesAt<uint64_t>(a + length - 8) == bytesAt<uint64_t>(b + length - 8);
  }
  if (length >= 4) {
    return bytesAt<uint32_t>(a) == bytesAt<uint32_t>(b) &&
           bytesAt<uint32_t>(a + length - 4) == bytesAt<uint32_t>(b + length - 4);
  }
  if (length >= 2) {
    return bytesAt<uint16_t>(a) == bytesAt<uint16_t>(b) &&
           bytesAt<uint16_t>(a + length - 2) == bytesAt<uint16_t>(b + length - 2);
  }
  return a[0] == b[0];
}

} // namespace

uint32_t lookupKeyword(const char *text, uint64_t length, KeywordTable table) {
  // An entry is exactly `length` bytes long when its terminator stands at `length`; entries
  // hold no other zero byte. The first byte rules out most entries at once.
  if (length == 0 || length >= kKeywordSize) {
    return 0;
  }
  for (uint32_t i = 0; table[i][0] != '\0'; ++i) {
    const char *entry = table[i];
    if (entry[0] == text[0] && entry[length] == '\0' && entry[length - 1] != '\0' &&
        sameBytes(entry, text, length)) {
      return i + 1;
    }
  }
  return 0;
}

int tokenIs(const LDFParser *parser, const char *word) {
  uint64_t length = std::strlen(word);
  return parser->tokenLength == length && std::memcmp(tokenText(parser), word, length) == 0;
}

void tokenName(const LDFParser *parser, char (&name)[kNameCopyLength + 1]) {
  copyToken(parser, name, kNameCopyLength);
}

int32_t tokenNumber(const LDFParser *parser) {
  int32_t value = 0;
  numberValue(parser, &value);
  return value;
}

namespace {

// The record of one table named by the current token, found or added by `findOrAdd`.
int recordOfToken(LDFParser *parser, int (*findOrAdd)(LdfDatabase *, const char *, uint64_t *),
                  uint64_t *index) {
  char name[kNameCopyLength + 1];
  tokenName(parser, name);
  return findOrAdd(parser->database, name, index);
}

} // namespace

int nodeOfToken(LDFParser *parser, uint64_t *node) {
  return recordOfToken(parser, findOrAddNode, node);
}

int signalOfToken(LDFParser *parser, uint64_t *signal) {
  return recordOfToken(parser, findOrAddSignal, signal);
}

int frameOfToken(LDFParser *parser, uint64_t *frame) {
  return recordOfToken(parser, findOrAddFrame, frame);
}

int encodingTypeOfToken(LDFParser *parser, uint64_t *encodingType) {
  return recordOfToken(parser, findOrAddEncodingType, encodingType);
}

int resolvedNodeOfToken(LDFParser *parser, uint64_t *node) {
  uint64_t index = 0;
  if (!nodeOfToken(parser, &index)) {
    return 0;
  }
  *node = resolveNode(parser->database, index);
  return 1;
}

int ignoreToken(LDFParser *parser) {
  (void)parser;
  return kHookDropped;
}

int numberValue(const LDFParser *parser, int32_t *value) {
  // The conversion reads the first 50 characters of the token where they lie in the read
  // buffer: what a copy of at most 50 characters would hold.
  const uint64_t n =
      parser->tokenLength < kNumberCopyLength ? parser->tokenLength : kNumberCopyLength;
  const char *text = tokenText(parser);
  const char *first = text;
  const char *last = text + n;
  int base = 10;
  if ((parser->tokenKind & NUMBER) == 0) {
    if ((parser->tokenKind & HEXNUMBER) == 0) {
      *value = 0;
      return 0;
    }
    base = 16;
    if (n >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      first += 2;
    }
  }
  if (base == 10 && n <= kShortDecimal) {
    // A short decimal: converted here, as from_chars would, without its overflow checks.
    const char *p = first;
    const bool negative = p < last && *p == '-';
    p += negative ? 1 : 0;
    if (p == last || *p < '0' || *p > '9') {
      *value = 0;
      return 0;
    }
    int64_t digits = 0;
    for (; p < last && *p >= '0' && *p <= '9'; ++p) {
      digits = digits * 10 + (*p - '0');
    }
    *value = clampToInt32(negative ? -digits : digits);
    return 1;
  }
  int64_t converted = 0;
  std::from_chars_result result = std::from_chars(first, last, converted, base);
  if (result.ec == std::errc::result_out_of_range) {
    // Too many digits for any field: the largest value, so that the range check warns.
    converted = first < last && *first == '-' ? INT64_MIN : INT64_MAX;
  } else if (result.ec != std::errc() || result.ptr == first) {
    *value = 0;
    return 0;
  }
  *value = clampToInt32(converted);
  return 1;
}

int floatValue(const LDFParser *parser, double *value) {
  if ((parser->tokenKind & FLOAT) == 0) {
    return 0;
  }
  const uint64_t n =
      parser->tokenLength < kNumberCopyLength ? parser->tokenLength : kNumberCopyLength;
  const char *text = tokenText(parser);
  double converted = 0.0;
  std::from_chars_result result = std::from_chars(text, text + n, converted);
  if (result.ec != std::errc() || result.ptr == text) {
    return 0;
  }
  *value = converted;
  return 1;
}

int versionValue(const char *text, uint8_t *major, uint8_t *minor) {
  const char *p = text;
  int32_t first = versionPart(&p);
  if (first < 0 || *p != '.') {
    return 0;
  }
  ++p;
  int32_t second = versionPart(&p);
  if (second < 0 || first > 99 || second > 99 || (first == 0 && second == 0)) {
    return 0;
  }
  *major = static_cast<uint8_t>(first);
  *minor = static_cast<uint8_t>(second);
  return 1;
}

int versionAction(LDFParser *parser, uint8_t *major, uint8_t *minor) {
  char text[kVersionTextLimit + 1];
  if (parser->tokenLength < kVersionTextLimit) {
    copyToken(parser, text, kVersionTextLimit);
    if (versionValue(text, major, minor) != 0) {
      return 1;
    }
  }
  parser->resultKind = kResultBadVersion;
  return 0;
}

int failMemory(LDFParser *parser) {
  parser->status = kReaderMemoryExhausted;
  return 0;
}

void logPosition(LDFParser *parser) {
  logPrintf(parser->owner, "(%s, %3u.%02u)", parser->path, static_cast<unsigned>(parser->tokenLine),
            static_cast<unsigned>(parser->tokenColumn));
}

void tokenExcerpt(const LDFParser *parser, char excerpt[kExcerptSize]) {
  uint64_t n = copyToken(parser, excerpt, kNumberCopyLength);
  if (parser->tokenLength > kNumberCopyLength) {
    std::memcpy(excerpt + kNumberCopyLength - 3, "...", 3);
  }
  for (uint64_t i = 0; i < n; ++i) {
    if (excerpt[i] == '\n') {
      excerpt[i] = '\x03';
    }
  }
}

void warnOverflow(LDFParser *parser, int bits) {
  char excerpt[kExcerptSize];
  tokenExcerpt(parser, excerpt);
  logPosition(parser);
  logPrintf(parser->owner, " WARNING: token '%s' overflows, only %d bit values are allowed!\n",
            excerpt, bits);
}

void warnVersionFeature(LDFParser *parser, const char *versionText) {
  char excerpt[kExcerptSize];
  tokenExcerpt(parser, excerpt);
  logPosition(parser);
  logPrintf(parser->owner,
            " WARNING: token '%s' is a feature not allowed in lin protocol versions prior to "
            "'%s'!\n",
            excerpt, versionText);
}

void warnNodeDefined(LDFParser *parser) {
  char excerpt[kExcerptSize];
  tokenExcerpt(parser, excerpt);
  logPosition(parser);
  logPrintf(parser->owner, "WARNING: node '%s' is already defined => skipped!\n", excerpt);
}

void warnNodeDefinedAs(LDFParser *parser, const char *kindText) {
  char excerpt[kExcerptSize];
  tokenExcerpt(parser, excerpt);
  logPosition(parser);
  logPrintf(parser->owner, "WARNING: node '%s' is already defined as a %s node => skipped!\n",
            excerpt, kindText);
}

void warnSignalDefined(LDFParser *parser) {
  char excerpt[kExcerptSize];
  tokenExcerpt(parser, excerpt);
  logPosition(parser);
  logPrintf(parser->owner, " WARNING: signal '%s' is already defined => skipped!\n", excerpt);
}

void warnFrameDefined(LDFParser *parser) {
  char excerpt[kExcerptSize];
  tokenExcerpt(parser, excerpt);
  logPosition(parser);
  logPrintf(parser->owner,
            " WARNING: frame '%s' already exist in namespace for frames => skipped!\n", excerpt);
}
