// Traffic-script parser: one statement per line, '#' starts a comment, `repeat N {` ... `}`
// blocks nest. Everything that can be checked before playing is checked here (numbers, units,
// byte selectors against the frame's characters, signal values against the description file),
// so a script either fails with the line that is wrong or plays without surprises.

#include "linsim.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace linsim {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr clamps the count to the text's length, so a text shorter than the prefix yields a
  // shorter piece that compares unequal; callers need no length check of their own.
  return text.substr(0, prefix.size()) == prefix;
}

// Splits a line into tokens at blanks; double quotes group blanks into a token and are kept
// (values strip them). A '#' outside quotes starts a comment.
bool tokenize(std::string_view line, std::vector<std::string> &tokens, std::string &problem) {
  tokens.clear();
  std::string token;
  bool quoted = false;
  bool inToken = false;
  for (char c : line) {
    // Inside quotes, blanks and '#' are plain characters. inToken was already set by the opening
    // quote, so even an empty "" comes out as a token of two quote characters. For example,
    // Mode="a b" stays one token because the quote may open in the middle of it.
    if (quoted) {
      token.push_back(c);
      if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '#') {
      break;
    }
    // parseScript cuts lines at '\n' alone, so the '\r' of a CRLF ending arrives here and has to
    // count as a blank. Otherwise it would stick to the last token of each line.
    if (c == ' ' || c == '\t' || c == '\r') {
      if (inToken) {
        tokens.push_back(token);
      }
      token.clear();
      inToken = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    }
    token.push_back(c);
    inToken = true;
  }
  // A quote has to close on its own line, since the state starts afresh with each call. This check
  // comes before the last token is stored, so a half-read text is not handed on as a value.
  if (quoted) {
    problem = "unterminated quoted text";
    return false;
  }
  if (inToken) {
    tokens.push_back(token);
  }
  return true;
}

std::string unquote(std::string_view text) {
  // The length test keeps a lone quote character from counting as both the opening and the closing
  // one, which would make size() - 2 wrap around. Text without a quote at both ends is returned as
  // it stands.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

// Decimal unless prefixed with 0x or 0X, so "10" is ten here but sixteen to parseHexByte. Signs,
// blanks and an empty text or bare prefix are refused, and `value` is written only on success.
bool parseUnsignedToken(std::string_view text, uint64_t &value) {
  if (text.empty()) {
    return false;
  }
  int base = 10;
  if (startsWith(text, "0x") || startsWith(text, "0X")) {
    base = 16;
    text.remove_prefix(2);
    if (text.empty()) {
      return false;
    }
  }
  uint64_t v = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // Tests for overflow before it can happen: v * base + digit fits exactly when v is at most
    // (UINT64_MAX - digit) / base. For 18446744073709551616 the last digit 6 gives a bound of
    // 1844674407370955160, and v is one above it, so the number is refused.
    if (v > (UINT64_MAX - digit) / static_cast<unsigned>(base)) {
      return false;
    }
    v = v * static_cast<unsigned>(base) + digit;
  }
  value = v;
  return true;
}

// Data bytes are hexadecimal, with or without 0x: "01", "ff", "0x3C".
bool parseHexByte(std::string_view text, uint8_t &value) {
  if (startsWith(text, "0x") || startsWith(text, "0X")) {
    text.remove_prefix(2);
  }
  // At most two digits are taken, so the shifted sum stays within a byte. The limit also lets the
  // frame parsers find the end of the data bytes: the first token that is not one or two hex
  // digits, such as "classic" or "drop=1", starts the options.
  if (text.empty() || text.size() > 2) {
    return false;
  }
  unsigned v = 0;
  for (char c : text) {
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  value = static_cast<uint8_t>(v);
  return true;
}

bool parseReal(std::string_view text, double &value) {
  if (text.empty()) {
    return false;
  }
  // strtod alone would also accept leading blanks, "inf", "nan" and hexadecimal floats. This
  // character filter keeps them out, and the test on `end` below then refuses leftovers such as
  // "1-2".
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
      return false;
    }
  }
  // strtod needs a terminated string, which a string_view into a longer token does not provide,
  // hence the copy.
  const std::string copy(text);
  char *end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  // The finiteness test catches what the character filter lets through: "1e999" is spelled
  // properly but overflows to infinity.
  if (end != copy.c_str() + copy.size() || !std::isfinite(v)) {
    return false;
  }
  value = v;
  return true;
}

// "5ms", "1.5us", "250ns", "2s", "10bit", "10bits"; a bare 0 needs no unit.
bool parseDuration(std::string_view text, Duration &out) {
  if (text == "0") {
    out = Duration{};
    return true;
  }
  struct Unit {
    const char *suffix;
    double ns;
    bool bits;
  };
  static constexpr Unit kUnits[] = {{"bits", 1, true},  {"bit", 1, true}, {"ms", 1e6, false},
                                    {"us", 1e3, false}, {"ns", 1, false}, {"s", 1e9, false}};
  // The order of kUnits matters, because the first suffix that matches decides. "s" also ends
  // "bits", "ms", "us" and "ns", so it must come last: tried first on "10bits" it would leave
  // "10bit", which is no number. "1.5us" skips the bit units and "ms", then gives 1.5 * 1e3 = 1500
  // ns.
  for (const Unit &unit : kUnits) {
    const std::string_view suffix(unit.suffix);
    if (text.size() <= suffix.size() || text.substr(text.size() - suffix.size()) != suffix) {
      continue;
    }
    double value = 0;
    if (!parseReal(text.substr(0, text.size() - suffix.size()), value) || value < 0) {
      return false;
    }
    // Bit counts have a factor of 1 and are stored as bits. They cannot become nanoseconds here,
    // because the bit rate is known only when the statement runs.
    out.value = value * unit.ns;
    out.inBits = unit.bits;
    return true;
  }
  return false;
}

// "2%", "-1.5%", "3".
bool parsePercent(std::string_view text, double &value) {
  if (!text.empty() && text.back() == '%') {
    text.remove_suffix(1);
  }
  // Both limits are exclusive, so exactly 50 or -50 is refused. parseReal has stored the number
  // before the range is tested, so callers must not use `value` after a false result.
  return parseReal(text, value) && value > -50 && value < 50;
}

bool parseLevel(std::string_view text, int &level) {
  if (text == "0" || text == "1") {
    level = text == "1" ? 1 : 0;
    return true;
  }
  return false;
}

// The data field of a LIN frame holds 1 to 8 bytes.
constexpr size_t kMaxFrameDataBytes = 8;

const char *kDurationHelp = " (a number with s, ms, us, ns or bit, e.g. 5ms, 10bit)";

// State of one parse: the line being read and the message of the failure. `path` is a reference
// and `network` a plain pointer, so both objects must outlive the parser. A null network means
// that no description file was given.
struct Parser {
  const std::string &path;
  const Network *network;
  size_t line = 0;
  std::string error;

  Parser(const std::string &scriptPath, const Network *net) : path(scriptPath), network(net) {}

  // Returns false in every case, so that a check can end with `return fail(...)`. The message
  // takes the current `line`, which must therefore be set before anything is parsed or reported.
  bool fail(const std::string &problem) {
    error = path + ":" + std::to_string(line) + ": " + problem;
    return false;
  }

  bool duration(const std::string &text, Duration &out, const char *what) {
    if (!parseDuration(text, out)) {
      return fail("bad " + std::string(what) + " '" + text + "'" + kDurationHelp);
    }
    return true;
  }

  // `count` includes the statement word itself: a statement with one argument expects 2.
  bool expectCount(const std::vector<std::string> &tokens, size_t count, const char *usage) {
    if (tokens.size() != count) {
      return fail(std::string("usage: ") + usage);
    }
    return true;
  }

  // `blocks` is the stack of statement lists being filled, with the script's own list at the
  // bottom and the innermost open repeat on top. `openLines` holds the line of each open repeat,
  // so it has one entry fewer than `blocks`.
  bool parseLine(const std::vector<std::string> &tokens,
                 std::vector<std::vector<Statement> *> &blocks, std::vector<size_t> &openLines);
  bool parseFrameById(const std::vector<std::string> &tokens, Statement &statement);
  bool parseFrameByName(const std::vector<std::string> &tokens, Statement &statement);
  bool parseDiag(const std::vector<std::string> &tokens, Statement &statement);
  bool parseBytes(const std::vector<std::string> &tokens, Statement &statement);
  bool parseOption(const std::string &token, Statement &statement);
  bool applyOptions(const std::vector<std::string> &tokens, size_t first, Statement &statement);
  bool selector(const std::string &text, const Statement &statement, bool allowBreak,
                int &character);
  bool signalValue(const SignalInfo &signal, const FrameInfo &frame, const std::string &text,
                   uint64_t &raw);
};

// Number of characters that options can select or drop, the break not included. A frame has sync
// and protected identifier, plus data and checksum when there is a response: 4 data bytes give 2 +
// 4 + 1 = 7. The kind, response flag and data must be final before this is called.
size_t characterCount(const Statement &s) {
  if (s.kind == Statement::Kind::Bytes) {
    return s.data.size();
  }
  return 2 + (s.response ? s.data.size() + 1 : 0);
}

// Turns a selector into the index convention of FrameOptions. With two data bytes a frame has 5
// characters: sync is 0, pid 1, d0 2, d1 3 and checksum 4. For a bytes statement d0 and 0 are the
// same character, and the names sync, pid, checksum and break are not recognized.
bool Parser::selector(const std::string &text, const Statement &s, bool allowBreak,
                      int &character) {
  const bool frame = s.kind == Statement::Kind::Frame;
  const size_t count = characterCount(s);
  uint64_t n = 0;
  if (frame && text == "sync") {
    character = 0;
  } else if (frame && text == "pid") {
    character = 1;
  } else if (frame && text == "checksum") {
    if (!s.response) {
      return fail("'checksum' selects nothing: the frame has no response");
    }
    character = static_cast<int>(count - 1);
  } else if (frame && text == "break") {
    if (!allowBreak) {
      return fail("'break' can only take spikes");
    }
    character = kBreakField;
  } else if (text.size() > 1 && text[0] == 'd' && parseUnsignedToken(text.substr(1), n)) {
    // Data selectors are checked against the data bytes alone. Checked against the character
    // count, d2 of a two-byte frame would quietly land on the checksum.
    const size_t dataCount = s.data.size();
    if (n >= dataCount) {
      return fail("'" + text + "' selects no data byte (the frame has " +
                  std::to_string(dataCount) + ")");
    }
    character = static_cast<int>(n) + (frame ? 2 : 0);
  } else if (parseUnsignedToken(text, n)) {
    if (n >= count) {
      return fail("byte " + text + " does not exist (" + std::to_string(count) + " bytes" +
                  (frame ? " after the break" : "") + ")");
    }
    character = static_cast<int>(n);
  } else {
    return fail(
        "bad byte selector '" + text + "'" +
        (frame ? " (sync, pid, d0..dN, checksum or a byte number)" : " (d0..dN or a byte number)"));
  }
  return true;
}

// Records one option in the statement. Options are read from left to right, so a repeated one
// overwrites the earlier value, except for stopbit and spike, which applyOptions collects. A field
// may be set before headerOnly refuses the option; that does no harm, since the failure ends the
// whole parse.
bool Parser::parseOption(const std::string &token, Statement &s) {
  FrameOptions &o = s.options;
  const bool frame = s.kind == Statement::Kind::Frame;
  const size_t equals = token.find('=');
  // Without an '=' the position is npos and the key is the whole token, which is what headerOnly
  // then names in its message.
  const std::string key = token.substr(0, equals);
  const std::string value = equals == std::string::npos ? "" : token.substr(equals + 1);
  auto headerOnly = [&]() {
    if (!frame) {
      return fail("option '" + key + "' needs a frame header (not for bytes)");
    }
    return true;
  };
  if (equals == std::string::npos) {
    if (token == "classic" || token == "enhanced") {
      o.checksumModel = token == "enhanced" ? 1 : 0;
      return headerOnly();
    }
    if (token == "badparity") {
      o.badParity = true;
      return headerOnly();
    }
    if (token == "badchecksum") {
      o.badChecksum = true;
      return headerOnly();
    }
    if (token == "header") {
      // Turns a frame that already has data into a bare header. Clearing the data together with
      // the flag keeps characterCount and the d0..dN selectors in step: after this only sync and
      // pid are left to select.
      if (!headerOnly()) {
        return false;
      }
      s.response = false;
      s.data.clear();
      return true;
    }
    return fail("unknown option '" + token + "'");
  }
  uint64_t n = 0;
  uint8_t byte = 0;
  if (key == "pid") {
    if (!parseHexByte(value, byte)) {
      return fail("bad pid '" + value + "' (a hexadecimal byte)");
    }
    o.pid = byte;
    return headerOnly();
  }
  if (key == "checksum") {
    if (!parseHexByte(value, byte)) {
      return fail("bad checksum '" + value + "' (a hexadecimal byte)");
    }
    o.checksum = byte;
    return headerOnly();
  }
  if (key == "drop") {
    if (!parseUnsignedToken(value, n) || n > 1000) {
      return fail("bad drop count '" + value + "'");
    }
    o.drop = static_cast<unsigned>(n);
    return true;
  }
  if (key == "break" || key == "delimiter") {
    double bits = 0;
    // A break of zero length is refused, while a delimiter of zero is allowed. The breakbits and
    // delimiterbits statements draw the same line.
    if (!parseReal(value, bits) || bits < 0 || bits > 1000 || (key == "break" && bits == 0)) {
      return fail("bad " + key + " length '" + value + "' (bit times)");
    }
    (key == "break" ? o.breakBits : o.delimiterBits) = bits;
    return headerOnly();
  }
  if (key == "space") {
    o.hasSpace = true;
    return duration(value, o.space, "space");
  }
  if (key == "response") {
    o.hasResponseSpace = true;
    return headerOnly() && duration(value, o.responseSpace, "response space");
  }
  if (key == "offset" || key == "respoffset") {
    double percent = 0;
    if (!parsePercent(value, percent)) {
      return fail("bad bit-rate offset '" + value + "' (percent between -50 and 50)");
    }
    if (key == "offset") {
      o.hasOffset = true;
      o.offsetPercent = percent;
      return true;
    }
    o.hasResponseOffset = true;
    o.responseOffsetPercent = percent;
    return headerOnly();
  }
  if (key == "jitter") {
    o.hasJitter = true;
    return duration(value, o.jitter, "jitter");
  }
  // stopbit and spike refer to characters: checked once the statement is complete.
  if (key == "stopbit" || key == "spike") {
    return true;
  }
  return fail("unknown option '" + key + "'");
}

// Spike inside a frame: "spike=SELECTOR,BIT,WIDTH[,LEVEL]".
bool parseSpikeOption(Parser &p, const std::string &value, const Statement &s, SpikeOption &spike) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t comma = value.find(',', from);
    parts.push_back(
        value.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) {
      break;
    }
    from = comma + 1;
  }
  // Splitting keeps empty parts, so "d0,,2us" has three parts and fails below on its empty
  // position rather than shifting the width into its place.
  if (parts.size() < 3 || parts.size() > 4) {
    return p.fail("bad spike '" + value +
                  "' (spike=BYTE,BIT,WIDTH[,LEVEL], e.g. spike=d0,4.5,2us)");
  }
  if (!p.selector(parts[0], s, true, spike.character)) {
    return false;
  }
  if (!parseReal(parts[1], spike.bit) || spike.bit < 0) {
    return p.fail("bad spike position '" + parts[1] + "' (bit times from the start bit)");
  }
  // An 8N1 character lasts 10 bit times: start bit, 8 data bits and stop bit. Position 9.5 is thus
  // the middle of the stop bit, and 10 would already lie behind the character. The break has no
  // fixed length, so its spikes get no upper limit here.
  if (spike.character != kBreakField && spike.bit >= 10) {
    return p.fail("spike position " + parts[1] + " is outside the byte (0 to 10 bit times)");
  }
  if (!p.duration(parts[2], spike.width, "spike width")) {
    return false;
  }
  // When the level is left out, spike.level keeps its default of -1, the opposite of the level the
  // spike lands on.
  if (parts.size() == 4 && !parseLevel(parts[3], spike.level)) {
    return p.fail("bad spike level '" + parts[3] + "' (0 or 1)");
  }
  return true;
}

// Works in two passes. The first handles the options that can change the frame's shape, such as
// header and drop; the second resolves stopbit and spike against the result. Their place on the
// line therefore does not matter: "spike=d0,4,2us header" fails just as it does the other way
// round.
bool Parser::applyOptions(const std::vector<std::string> &tokens, size_t first, Statement &s) {
  std::vector<std::string> selecting; // stopbit= and spike= wait for the frame's final shape
  for (size_t i = first; i < tokens.size(); ++i) {
    if (!parseOption(tokens[i], s)) {
      return false;
    }
    if (startsWith(tokens[i], "stopbit=") || startsWith(tokens[i], "spike=")) {
      selecting.push_back(tokens[i]);
    }
  }
  const size_t count = characterCount(s);
  if (s.options.drop > count) {
    return fail("drop=" + std::to_string(s.options.drop) + " but there are only " +
                std::to_string(count) + " bytes" +
                (s.kind == Statement::Kind::Frame ? " after the break" : ""));
  }
  // Characters with an index below this are really sent. With 5 characters and drop=1 it is 4, so
  // index 4, the checksum, can no longer be selected. A break spike has index -1 and passes even
  // when every character is dropped.
  const auto sent = static_cast<int>(count - s.options.drop);
  for (const std::string &token : selecting) {
    const std::string value = token.substr(token.find('=') + 1);
    if (startsWith(token, "stopbit=")) {
      int character = 0;
      if (!selector(value, s, false, character)) {
        return false;
      }
      if (character >= sent) {
        return fail("stopbit=" + value + " selects a dropped byte");
      }
      s.options.stopBitErrors.push_back(character);
    } else {
      SpikeOption spike;
      if (!parseSpikeOption(*this, value, s, spike)) {
        return false;
      }
      if (spike.character >= sent) {
        return fail("spike=" + value + " selects a dropped byte");
      }
      s.options.spikes.push_back(spike);
    }
  }
  return true;
}

// frame ID [BYTE...] [OPTION...]
bool Parser::parseFrameById(const std::vector<std::string> &tokens, Statement &s) {
  // The identifier follows the decimal rule of parseUnsignedToken while the data bytes after it
  // are hexadecimal: "frame 10 10" is identifier 10 with the data byte 0x10.
  uint64_t id = 0;
  if (!parseUnsignedToken(tokens[1], id)) {
    return fail("bad frame identifier '" + tokens[1] + "'");
  }
  if (id > 63) {
    return fail("frame identifier " + tokens[1] + " is out of range (0 to 63)");
  }
  s.id = static_cast<uint8_t>(id);
  s.diagnostic = id == 0x3C || id == 0x3D;
  // With a description file, the frame it defines for this identifier sets the checksum model:
  // the first one that holds it, as the decoder looks frames up.
  for (size_t f = 0; network != nullptr && f < network->frames.size(); ++f) {
    if (network->frames[f].hasId && network->frames[f].id == s.id) {
      s.ldfChecksum = network->frames[f].enhanced ? 1 : 0;
      break;
    }
  }
  size_t i = 2;
  for (; i < tokens.size(); ++i) {
    uint8_t byte = 0;
    if (!parseHexByte(tokens[i], byte)) {
      break;
    }
    s.data.push_back(byte);
  }
  if (s.data.size() > kMaxFrameDataBytes) {
    return fail(std::to_string(s.data.size()) + " data bytes: a LIN frame carries at most " +
                std::to_string(kMaxFrameDataBytes) +
                " (use 'bytes' for characters beyond a frame)");
  }
  // No data bytes means a header without a response, not a response of length zero. That also
  // leaves the checksum out of characterCount.
  s.response = !s.data.empty();
  for (size_t j = i; j < tokens.size(); ++j) {
    uint8_t byte = 0;
    // Without this check a byte placed after an option would reach parseOption and be reported as
    // an unknown option, which hides the real mistake.
    if (parseHexByte(tokens[j], byte)) {
      return fail("data byte '" + tokens[j] + "' after the options (bytes come first)");
    }
  }
  return applyOptions(tokens, i, s);
}

bool Parser::signalValue(const SignalInfo &signal, const FrameInfo &frame, const std::string &text,
                         uint64_t &raw) {
  const std::string where = "signal '" + signal.name + "' of frame '" + frame.name + "'";
  // Shifting a 64-bit value by 64 is undefined, so signals of 64 bits and more take the full range
  // directly. A 4-bit signal gets (1 << 4) - 1 = 15.
  const uint64_t limit = signal.size >= 64 ? UINT64_MAX : (uint64_t{1} << signal.size) - 1;
  auto fits = [&](uint64_t value) {
    if (value > limit) {
      return fail("value " + std::to_string(value) + " does not fit the " +
                  std::to_string(signal.size) + "-bit " + where);
    }
    raw = value;
    return true;
  };
  // The forms are tried in a fixed order: raw: and 0x numbers, logical texts, character text,
  // physical numbers, then plain raw numbers. The first two bypass the encoding, so they can send
  // a value that the encoding would read differently or does not define.
  if (startsWith(text, "raw:")) {
    uint64_t value = 0;
    if (!parseUnsignedToken(text.substr(4), value)) {
      return fail("bad raw value '" + text + "' for " + where);
    }
    return fits(value);
  }
  if (startsWith(text, "0x") || startsWith(text, "0X")) {
    uint64_t value = 0;
    if (!parseUnsignedToken(text, value)) {
      return fail("bad value '" + text + "' for " + where);
    }
    return fits(value);
  }
  const std::string plain = unquote(text);
  // Logical texts are compared before the value is tried as a number, so a text that looks like a
  // number wins over its numeric reading. The match is exact, including case.
  for (const EncodingEntry &e : signal.encoding) {
    if (e.kind == EncodingEntry::Kind::Logical && !e.text.empty() && e.text == plain) {
      return fits(e.minimum);
    }
  }
  // unquote changes the length only when it strips a pair of quotes, so a different size means
  // that the value was quoted.
  const bool quoted = plain.size() != text.size();
  bool ascii = false;
  for (const EncodingEntry &e : signal.encoding) {
    ascii = ascii || e.kind == EncodingEntry::Kind::Ascii;
  }
  // An ASCII encoding makes even digits text: 12 becomes '1' in the low byte and '2' above it,
  // 0x3231. A number for such a signal has to be written with raw: or 0x. Text shorter than the
  // signal leaves its upper bytes zero.
  if (quoted || ascii) {
    // Text in a byte-array signal: the first character in the lowest byte.
    if (signal.size % 8 != 0 || plain.size() > signal.size / 8 || plain.size() > 8) {
      return fail("text \"" + plain + "\" does not fit the " + std::to_string(signal.size) +
                  "-bit " + where);
    }
    uint64_t value = 0;
    for (size_t k = 0; k < plain.size(); ++k) {
      value |= static_cast<uint64_t>(static_cast<unsigned char>(plain[k])) << (8 * k);
    }
    raw = value;
    return true;
  }
  double number = 0;
  if (!parseReal(plain, number)) {
    std::string known;
    for (const EncodingEntry &e : signal.encoding) {
      if (e.kind == EncodingEntry::Kind::Logical && !e.text.empty()) {
        known += (known.empty() ? "" : ", ") + e.text;
      }
    }
    return fail(
        "'" + plain + "' is no value of " + where +
        (known.empty() ? std::string(" (a number)") : " (a number or one of: " + known + ")"));
  }
  // A number is a physical value when a physical range of the signal's encoding holds it.
  for (const EncodingEntry &e : signal.encoding) {
    if (e.kind != EncodingEntry::Kind::Physical || e.scale == 0) {
      continue;
    }
    // Inverts physical = raw * scale + offset and rounds to the nearest raw value. With scale 0.5
    // and offset -40, the value 25 gives (25 + 40) / 0.5 = 130, which is used if the range holds
    // 130. Otherwise the next physical range is tried. Entries with scale 0 were skipped above, as
    // they cannot be inverted.
    const double r = std::round((number - e.offset) / e.scale);
    if (r >= static_cast<double>(e.minimum) && r <= static_cast<double>(e.maximum)) {
      return fits(static_cast<uint64_t>(r));
    }
  }
  // Outside every physical range the number is taken as the raw value itself, so it must be whole
  // and not negative. The bound of 1.8e19 lies just below 2^64 and keeps the conversion to
  // uint64_t defined; `fits` then applies the signal's own limit.
  if (number < 0 || number != std::floor(number) || number > 1.8e19) {
    return fail("value " + plain + " is in no physical range of " + where + " and is no raw value");
  }
  return fits(static_cast<uint64_t>(number));
}

// frame NAME [SIGNAL=VALUE...] [OPTION...]
bool Parser::parseFrameByName(const std::vector<std::string> &tokens, Statement &s) {
  if (network == nullptr) {
    return fail("frame '" + tokens[1] + "' by name needs a description file (--ldf)");
  }
  const FrameInfo *frame = nullptr;
  for (const FrameInfo &f : network->frames) {
    if (f.name == tokens[1]) {
      frame = &f;
    }
  }
  if (frame == nullptr) {
    return fail("no frame '" + tokens[1] + "' in the description file");
  }
  if (!frame->hasId) {
    return fail("frame '" + frame->name + "' has no identifier in the description file");
  }
  // Checked before the length is used to size the data, since it comes from the description file
  // and not from the script.
  if (frame->length > kMaxFrameDataBytes) {
    return fail("frame '" + frame->name + "' has " + std::to_string(frame->length) +
                " data bytes in the description file: a LIN frame carries at most " +
                std::to_string(kMaxFrameDataBytes));
  }
  s.id = frame->id;
  s.diagnostic = frame->id == 0x3C || frame->id == 0x3D;
  s.ldfChecksum = frame->enhanced ? 1 : 0;
  // A frame that is not unconditional has no signals of its own, so only its header is sent, and
  // assigning it a signal is an error below.
  s.response = frame->unconditional && frame->length > 0;
  s.data.assign(s.response ? frame->length : 0, 0xFF); // bits outside every signal stay recessive
  // Signals that the line does not mention keep the value 0 and are still written into the data.
  // The 0xFF fill thus survives only in bits that no signal covers.
  std::vector<uint64_t> values(frame->signals.size(), 0);
  std::vector<std::string> options;
  // The first two tokens are copied as well, so that the options start at index 2 here just as in
  // the original token list.
  options.push_back(tokens[0]);
  options.push_back(tokens[1]);
  for (size_t i = 2; i < tokens.size(); ++i) {
    const size_t equals = tokens[i].find('=');
    bool isSignal = false;
    if (equals != std::string::npos) {
      const std::string name = tokens[i].substr(0, equals);
      // Signal names are looked up before options. A signal named like an option, for example
      // "offset", takes the token, and the option of that name cannot be given for this frame.
      for (size_t k = 0; k < frame->signals.size(); ++k) {
        if (frame->signals[k].name != name) {
          continue;
        }
        if (!s.response) {
          return fail("frame '" + frame->name + "' carries no signals of its own");
        }
        if (!signalValue(frame->signals[k], *frame, tokens[i].substr(equals + 1), values[k])) {
          return false;
        }
        isSignal = true;
      }
    }
    if (!isSignal) {
      options.push_back(tokens[i]);
    }
  }
  // Signals are placed least significant bit first from their bit offset.
  for (size_t k = 0; k < frame->signals.size() && s.response; ++k) {
    const SignalInfo &signal = frame->signals[k];
    // Example: value 10 (binary 1010) in a 4-bit signal at offset 6. Bits 0 and 1 go to bits 6 and
    // 7 of byte 0, bits 2 and 3 to bits 0 and 1 of byte 1. Starting from 0xFF this gives 0xBF and
    // 0xFE. Zero bits must be cleared explicitly because the fill is all ones.
    for (unsigned b = 0; b < signal.size && b < 64; ++b) {
      const unsigned position = signal.offset + b;
      if (position / 8 >= s.data.size()) {
        return fail("signal '" + signal.name + "' reaches beyond the " +
                    std::to_string(s.data.size()) + " bytes of frame '" + frame->name + "'");
      }
      auto &byte = s.data[position / 8];
      const auto mask = static_cast<uint8_t>(1u << (position % 8));
      byte = static_cast<uint8_t>(((values[k] >> b) & 1u) ? (byte | mask) : (byte & ~mask));
    }
  }
  for (size_t i = 2; i < options.size(); ++i) {
    // Words without '=' go on to parseOption, which reports unknown ones. A KEY=VALUE token is
    // checked here first, so that a misspelled signal name gets a message about the frame. A new
    // KEY=VALUE option in parseOption must be added to kOptionKeys too, or frames by name will
    // refuse it.
    if (options[i].find('=') == std::string::npos) {
      continue;
    }
    const std::string key = options[i].substr(0, options[i].find('='));
    static constexpr const char *kOptionKeys[] = {"pid",        "checksum", "drop",     "break",
                                                  "delimiter",  "space",    "response", "offset",
                                                  "respoffset", "jitter",   "stopbit",  "spike"};
    bool known = false;
    for (const char *k : kOptionKeys) {
      known = known || key == k;
    }
    if (!known) {
      return fail("frame '" + frame->name + "' has no signal or option '" + key + "'");
    }
  }
  return applyOptions(options, 2, s);
}

// diag request|response BYTE... [OPTION...]: a master request (0x3C) or slave response (0x3D)
// of eight bytes, the ones not given filled with 0xFF.
bool Parser::parseDiag(const std::vector<std::string> &tokens, Statement &s) {
  if (tokens.size() < 3 || (tokens[1] != "request" && tokens[1] != "response")) {
    return fail("usage: diag request|response NAD PCI SID [DATA...] [OPTION...]");
  }
  s.id = tokens[1] == "request" ? 0x3C : 0x3D;
  s.diagnostic = true;
  size_t i = 2;
  for (; i < tokens.size(); ++i) {
    uint8_t byte = 0;
    if (!parseHexByte(tokens[i], byte)) {
      break;
    }
    s.data.push_back(byte);
  }
  if (s.data.empty()) {
    return fail("diag " + tokens[1] + " needs at least the NAD byte");
  }
  if (s.data.size() > 8) {
    return fail("diag " + tokens[1] + " carries at most 8 bytes");
  }
  // "diag request 01 02 3E" is sent as 01 02 3E followed by five bytes of 0xFF. The size was
  // checked before, so this can only pad and never cut.
  s.data.resize(8, 0xFF);
  s.response = true;
  return applyOptions(tokens, i, s);
}

// bytes BYTE... [OPTION...]: characters without a header.
bool Parser::parseBytes(const std::vector<std::string> &tokens, Statement &s) {
  size_t i = 1;
  for (; i < tokens.size(); ++i) {
    uint8_t byte = 0;
    if (!parseHexByte(tokens[i], byte)) {
      break;
    }
    s.data.push_back(byte);
  }
  // Also catches a line with nothing after the word, because the loop then does not run. There is
  // no upper limit on the number of bytes, unlike for frames.
  if (s.data.empty()) {
    return fail("usage: bytes BYTE... [OPTION...]");
  }
  return applyOptions(tokens, i, s);
}

bool Parser::parseLine(const std::vector<std::string> &tokens,
                       std::vector<std::vector<Statement> *> &blocks,
                       std::vector<size_t> &openLines) {
  const std::string &word = tokens[0];
  if (word == "}") {
    if (tokens.size() != 1) {
      return fail("'}' stands alone on its line");
    }
    // The lowest entry is the script's own list and must stay, since every later statement is
    // added to blocks.back().
    if (blocks.size() == 1) {
      return fail("'}' without an open repeat block");
    }
    blocks.pop_back();
    openLines.pop_back();
    return true;
  }
  Statement s;
  s.line = line;
  using Kind = Statement::Kind;
  auto durationStatement = [&](Kind kind, const char *usage) {
    s.kind = kind;
    return expectCount(tokens, 2, usage) && duration(tokens[1], s.duration, word.c_str());
  };
  auto bitsStatement = [&](Kind kind, const char *usage, bool allowZero) {
    s.kind = kind;
    if (!expectCount(tokens, 2, usage)) {
      return false;
    }
    if (!parseReal(tokens[1], s.number) || s.number < 0 || s.number > 1000 ||
        (!allowZero && s.number == 0)) {
      return fail("bad bit count '" + tokens[1] + "'");
    }
    return true;
  };
  bool ok = true;
  if (word == "bitrate") {
    s.kind = Kind::Bitrate;
    ok = expectCount(tokens, 2, "bitrate BITS_PER_SECOND");
    if (ok && (!parseReal(tokens[1], s.number) || s.number < 1 || s.number > 1e7)) {
      ok = fail("bad bit rate '" + tokens[1] + "' (bits per second, e.g. 19200)");
    }
  } else if (word == "checksum") {
    s.kind = Kind::Checksum;
    ok = expectCount(tokens, 2, "checksum classic|enhanced");
    if (ok && tokens[1] != "classic" && tokens[1] != "enhanced") {
      ok = fail("bad checksum model '" + tokens[1] + "' (classic or enhanced)");
    }
    // tokens[1] is read only while `ok` holds; with a wrong number of tokens it may not exist.
    s.number = ok && tokens[1] == "enhanced" ? 1 : 0;
  } else if (word == "interbyte") {
    ok = durationStatement(Kind::Interbyte, "interbyte DURATION");
  } else if (word == "responsespace") {
    ok = durationStatement(Kind::ResponseSpace, "responsespace DURATION");
  } else if (word == "jitter") {
    ok = durationStatement(Kind::Jitter, "jitter DURATION");
  } else if (word == "lead") {
    ok = durationStatement(Kind::Lead, "lead DURATION");
  } else if (word == "trail") {
    ok = durationStatement(Kind::Trail, "trail DURATION");
  } else if (word == "gap" || word == "idle") {
    ok = durationStatement(Kind::Gap, "gap DURATION");
  } else if (word == "offset") {
    s.kind = Kind::Offset;
    ok = expectCount(tokens, 2, "offset PERCENT");
    if (ok && !parsePercent(tokens[1], s.number)) {
      ok = fail("bad bit-rate offset '" + tokens[1] + "' (percent between -50 and 50)");
    }
  } else if (word == "breakbits") {
    ok = bitsStatement(Kind::BreakBits, "breakbits BITS", false);
  } else if (word == "delimiterbits") {
    ok = bitsStatement(Kind::DelimiterBits, "delimiterbits BITS", true);
  } else if (word == "channel") {
    s.kind = Kind::Channel;
    ok = expectCount(tokens, 2, "channel NAME");
    s.text = ok ? unquote(tokens[1]) : "";
    if (ok && s.text.empty()) {
      ok = fail("empty channel name");
    }
  } else if (word == "spike") {
    s.kind = Kind::Spike;
    if (tokens.size() < 2) {
      return fail("usage: spike WIDTH [level=0|1] [at=TIME]");
    }
    ok = duration(tokens[1], s.duration, "spike width");
    for (size_t i = 2; ok && i < tokens.size(); ++i) {
      if (startsWith(tokens[i], "level=")) {
        if (!parseLevel(tokens[i].substr(6), s.level)) {
          ok = fail("bad spike level '" + tokens[i].substr(6) + "' (0 or 1)");
        }
      } else if (startsWith(tokens[i], "at=")) {
        s.hasAt = true;
        ok = duration(tokens[i].substr(3), s.at, "spike time");
      } else {
        ok = fail("unknown spike option '" + tokens[i] + "' (level=0|1, at=TIME)");
      }
    }
  } else if (word == "frame") {
    s.kind = Kind::Frame;
    if (tokens.size() < 2) {
      return fail(
          "usage: frame ID [BYTE...] [OPTION...] or frame NAME [SIGNAL=VALUE...] [OPTION...]");
    }
    // The first character decides between the two forms, so a name that starts with a digit would
    // be read as an identifier. Tokens are never empty, which makes index 0 valid.
    const char c = tokens[1][0];
    ok = (c >= '0' && c <= '9') ? parseFrameById(tokens, s) : parseFrameByName(tokens, s);
  } else if (word == "diag") {
    s.kind = Kind::Frame;
    ok = parseDiag(tokens, s);
  } else if (word == "bytes") {
    s.kind = Kind::Bytes;
    ok = parseBytes(tokens, s);
  } else if (word == "repeat") {
    s.kind = Kind::Repeat;
    if (tokens.size() != 3 || tokens[2] != "{") {
      return fail("usage: repeat COUNT {   (the block ends with a line holding '}')");
    }
    if (!parseUnsignedToken(tokens[1], s.count) || s.count > 100000000) {
      return fail("bad repeat count '" + tokens[1] + "'");
    }
    // The repeat is stored before its body is read, and the body is then filled in place through
    // the new pointer. The pointer stays valid because statements are added only to the top list:
    // the list holding this repeat cannot grow, and so cannot move it, until '}' pops the body.
    blocks.back()->push_back(std::move(s));
    blocks.push_back(&blocks.back()->back().body);
    openLines.push_back(line);
    return true;
  } else {
    return fail("unknown statement '" + word + "'");
  }
  if (!ok) {
    return false;
  }
  blocks.back()->push_back(std::move(s));
  return true;
}

} // namespace

bool parseScript(const std::string &path, const std::string &text, const Network *network,
                 Script &out, std::string &error) {
  // `out` is reset before its list goes onto the stack. On failure it keeps the statements read so
  // far, so callers must go by the return value.
  out = Script{};
  out.path = path;
  Parser parser(path, network);
  std::vector<std::vector<Statement> *> blocks{&out.statements};
  std::vector<size_t> openLines;
  std::vector<std::string> tokens;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) {
      eol = text.size();
    }
    const std::string_view lineText(text.data() + pos, eol - pos);
    pos = eol + 1;
    // Counted before the line is examined, so numbers start at 1 and blank or comment lines count
    // too.
    ++parser.line;
    std::string problem;
    if (lineText.find('\0') != std::string_view::npos) {
      parser.fail("binary data (NUL byte) in a traffic script");
      error = parser.error;
      return false;
    }
    if (!tokenize(lineText, tokens, problem)) {
      parser.fail(problem);
      error = parser.error;
      return false;
    }
    if (tokens.empty()) {
      continue;
    }
    if (!parser.parseLine(tokens, blocks, openLines)) {
      error = parser.error;
      return false;
    }
  }
  if (!openLines.empty()) {
    // Reports the innermost open repeat at its opening line, as the end of the script says nothing
    // about where the '}' is missing.
    parser.line = openLines.back();
    parser.fail("repeat block is not closed with '}'");
    error = parser.error;
    return false;
  }
  return true;
}

} // namespace linsim
