// The description-file reader: pulls the file's bytes through a growable buffer and cuts them
// into tokens. The buffer's head is always the first byte of the current token; consumed
// bytes are dropped from the head, and the rest moves to the front before each read, so the
// buffer only grows when a single token (or the whitespace in front of one) outgrows it.
#include <array>
#include <cstring>

#include "ldf/ldf_parser.h"
#include "ldf/ldf_parser_internal.h"

namespace {

constexpr int32_t kEndOfInput = -1;
constexpr uint64_t kContextStackCapacity = 10;

uint8_t classOf(int32_t c) { return kCharClasses[static_cast<uint8_t>(c)]; }

// One read of the file into the free tail, after growing (buffer full) or compacting (bytes
// consumed from the head). 0 with status 7, 4 or 5 when nothing could be added.
int refill(LDFParser *reader) {
  DynBuffer *buffer = &reader->buffer;
  if (buffer->data == nullptr || reader->file == nullptr) {
    reader->status = kReaderBufferFailed;
    return 0;
  }
  if (buffer->count == buffer->capacity) {
    if (growBuffer(buffer, 0) == 0) {
      reader->status = kReaderBufferFailed;
      return 0;
    }
  } else if (buffer->head > 0) {
    compactBuffer(buffer);
  }
  uint64_t room = buffer->capacity - buffer->head - buffer->count;
  uint8_t *tail = buffer->data + buffer->head + buffer->count;
  size_t got = std::fread(tail, 1, static_cast<size_t>(room), reader->file);
  if (got == 0) {
    reader->status = std::ferror(reader->file) != 0 ? kReaderReadFailed : kReaderEndOfFile;
    return 0;
  }
  appendElements(buffer, got);
  return 1;
}

// The byte at `offset` from the buffer head once refills have brought it in; kEndOfInput when
// a refill fails (status says why).
int32_t charAfterRefill(LDFParser *reader, uint64_t offset) {
  while (offset >= reader->buffer.count) {
    if (refill(reader) == 0) {
      return kEndOfInput;
    }
  }
  return reader->buffer.data[reader->buffer.head + offset];
}

// The byte at `offset` from the buffer head. Nearly every call finds it in the buffer, so
// that test is all the scanner pays per character.
inline int32_t charAt(LDFParser *reader, uint64_t offset) {
  if (offset < reader->buffer.count) [[likely]] {
    return reader->buffer.data[reader->buffer.head + offset];
  }
  return charAfterRefill(reader, offset);
}

// The byte at `offset` of the current token, which is already in the buffer.
int32_t scannedChar(const LDFParser *reader, uint64_t offset) {
  return reader->buffer.data[reader->buffer.head + offset];
}

void clearParserState(LDFParser *reader) {
  reader->database = nullptr;
  reader->resultKind = kResultNone;
  reader->context = GLOBAL;
  reader->expected = 0;
  reader->subState = 0;
  reader->currentRecord = 0;
  reader->currentEntry = 0;
  reader->closeAllowed = 0;
  reader->tokenClass = 0;
  reader->depth = 0;
  reader->headerSeen = 0;
  reader->compositeConfigFound = 0;
}

void clearTokenState(LDFParser *reader) {
  reader->tokenLength = 0;
  reader->tokenStart = 0;
  reader->tokenKind = UNKNOWN_TOKENTYPE;
  reader->tokenLine = 0;
  reader->tokenColumn = 0;
  reader->scanned = 0;
}

// Report texts indexed by status code (81-byte entries).
constexpr char kStatusTexts[10][81] = {
    "everything ok.",
    "disabled.",
    "ERROR: wrong input file '%s'! (missing \"LIN_description_file;\"?)",
    "ERROR: Can't open file '%s'!",
    "ERROR: reading file '%s' failed!",
    "EOF reached ('%s').",
    "ERROR: EOF while inside token ('%s')!",
    "%s",
    "%s",
    "ERROR: memory exhausted! Building LDF data failed!",
};

// Line and column while a token is scanned. They live in locals and reach the reader once the
// token ends: the scanner reads the buffer through byte pointers, which may alias anything, so
// counting in the reader itself would store both fields at every character.
struct Position {
  uint64_t line;
  uint64_t column;

  // One character of a token that may span lines (strings and comments).
  void advance(int32_t c) {
    if (c == '\n') {
      line += 1;
      column = 1;
    } else {
      column += 1;
    }
  }
};

// Counts the whitespace from `offset` on, in the `count` buffered bytes, into `at`; returns the
// offset of the first byte that is not whitespace, or `count`.
uint64_t skipWhitespace(const uint8_t *bytes, uint64_t offset, uint64_t count, Position &at) {
  for (; offset < count; ++offset) {
    const uint8_t c = bytes[offset];
    if ((kCharClasses[c] & kCharSpace) == 0) {
      return offset;
    }
    at.advance(c);
  }
  return offset;
}

// Ends the scan with the current token complete: `scanned` bytes belong to it, its text is
// `length` bytes from `start`.
int completeToken(LDFParser *reader, Position at, uint64_t scanned, uint64_t start, uint64_t length,
                  uint32_t kind) {
  reader->line = at.line;
  reader->column = at.column;
  reader->scanned = scanned;
  reader->tokenStart = start;
  reader->tokenLength = length;
  reader->tokenKind = kind;
  return 1;
}

// The input ended inside a token after `scanned` bytes of it: whatever the refill reported,
// the token is cut off.
int endInsideToken(LDFParser *reader, Position at, uint64_t scanned, uint32_t kind) {
  reader->line = at.line;
  reader->column = at.column;
  reader->scanned = scanned;
  reader->status = kReaderEofInToken;
  reader->tokenKind = kind;
  return 0;
}

// `at` after the characters [from, to) of the buffered token, which may span lines.
Position advanceOver(Position at, const uint8_t *bytes, uint64_t from, uint64_t to) {
  const uint8_t *end = bytes + to;
  const uint8_t *p = bytes + from;
  for (;;) {
    const auto *feed =
        static_cast<const uint8_t *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (feed == nullptr) {
      at.column += static_cast<uint64_t>(end - p);
      return at;
    }
    at.line += 1;
    at.column = 1;
    p = feed + 1;
  }
}

// Text between double quotes; nothing but the closing quote ends it (no escapes).
int scanString(LDFParser *reader, Position at) {
  at.column += 1;
  uint64_t i = 1;
  for (;;) {
    const uint8_t *bytes = reader->buffer.data + reader->buffer.head;
    const uint64_t count = reader->buffer.count;
    if (i < count) {
      const auto *quote =
          static_cast<const uint8_t *>(std::memchr(bytes + i, '"', static_cast<size_t>(count - i)));
      const uint64_t end = quote != nullptr ? static_cast<uint64_t>(quote - bytes) : count;
      at = advanceOver(at, bytes, i, end);
      i = end;
      if (quote != nullptr) {
        at.column += 1;
        return completeToken(reader, at, i + 1, 1, i - 1, STRING);
      }
    }
    // The string goes on past the buffered bytes.
    const int32_t c = charAt(reader, i);
    if (c == kEndOfInput) {
      return endInsideToken(reader, at, i, STRING);
    }
  }
}

// After the two slashes, up to the line feed, which stays in the input so that whitespace
// skipping counts the line. The end of the file ends a line comment as a line feed would:
// editors save files whose last line is a comment without a final line feed, and such a file
// is complete. A read error or a failed buffer inside the comment still cuts the token off.
int scanLineComment(LDFParser *reader, Position at) {
  uint64_t i = 2;
  for (;;) {
    const uint8_t *bytes = reader->buffer.data + reader->buffer.head;
    const uint64_t count = reader->buffer.count;
    if (i < count) {
      const auto *feed = static_cast<const uint8_t *>(
          std::memchr(bytes + i, '\n', static_cast<size_t>(count - i)));
      if (feed != nullptr) {
        i = static_cast<uint64_t>(feed - bytes);
        at.column += i;
        return completeToken(reader, at, i, 2, i - 2, COMMENT);
      }
      i = count;
    }
    if (charAt(reader, i) == kEndOfInput) {
      at.column += i;
      if (reader->status == kReaderEndOfFile) {
        return completeToken(reader, at, i, 2, i - 2, COMMENT);
      }
      return endInsideToken(reader, at, i, COMMENT);
    }
  }
}

// After slash and star, up to the first star and slash that does not reuse the opening star:
// slash, star, slash is not yet complete.
int scanBlockComment(LDFParser *reader, Position at) {
  at.column += 2;
  uint64_t i = 2; // the first character not yet counted
  for (;;) {
    const uint8_t *bytes = reader->buffer.data + reader->buffer.head;
    const uint64_t count = reader->buffer.count;
    uint64_t from = i;
    while (from < count) {
      const auto *slash = static_cast<const uint8_t *>(
          std::memchr(bytes + from, '/', static_cast<size_t>(count - from)));
      if (slash == nullptr) {
        break;
      }
      const auto at_slash = static_cast<uint64_t>(slash - bytes);
      if (at_slash >= 3 && bytes[at_slash - 1] == '*') {
        at = advanceOver(at, bytes, i, at_slash + 1);
        return completeToken(reader, at, at_slash + 1, 2, at_slash - 3, COMMENT);
      }
      from = at_slash + 1;
    }
    at = advanceOver(at, bytes, i, count);
    i = count;
    // The comment goes on past the buffered bytes.
    if (charAt(reader, i) == kEndOfInput) {
      return endInsideToken(reader, at, i, COMMENT);
    }
  }
}

// The offset of the first byte from `i` on that may end a word, or `count`. Four bytes a step:
// words are mostly a dozen characters or more.
uint64_t wordBreakFrom(const uint8_t *bytes, uint64_t i, uint64_t count) {
  for (; count - i >= 4; i += 4) {
    if ((kCharClasses[bytes[i]] & kCharWordBreak) != 0) {
      return i;
    }
    if ((kCharClasses[bytes[i + 1]] & kCharWordBreak) != 0) {
      return i + 1;
    }
    if ((kCharClasses[bytes[i + 2]] & kCharWordBreak) != 0) {
      return i + 2;
    }
    if ((kCharClasses[bytes[i + 3]] & kCharWordBreak) != 0) {
      return i + 3;
    }
  }
  while (i < count && (kCharClasses[bytes[i]] & kCharWordBreak) == 0) {
    ++i;
  }
  return i;
}

// A word (identifier, number or anything else) from offset `first` on: it ends before
// whitespace or a delimiter, and before a "//" or "/*" inside it, so that a comment can follow
// a word without a space. A word has no line feed, so its column is counted at its end.
// `kind` holds the flags of the characters before `first`. Only a NUMBER/FLOAT candidate has
// flags to lose: NUMBER takes digits only, HEXNUMBER needs "x" right after the leading 0 and
// hexadecimal digits after that (a lone 0 stays one too), FLOAT takes digits and at most one
// "." anywhere.
int scanIdentifier(LDFParser *reader, Position at, uint64_t first) {
  uint64_t i = first;
  for (;;) {
    // Most words end inside the buffered bytes: run to the next character that may end one.
    const uint8_t *bytes = reader->buffer.data + reader->buffer.head;
    const uint64_t count = reader->buffer.count;
    i = wordBreakFrom(bytes, i, count);
    const int32_t c = i < count ? bytes[i] : charAt(reader, i);
    if (c == kEndOfInput) {
      at.column += i;
      return endInsideToken(reader, at, i, IDENTIFIER);
    }
    const uint8_t classes = classOf(c);
    if ((classes & (kCharSpace | kCharDelimiter)) != 0) {
      at.column += i;
      return completeToken(reader, at, i, 0, i, IDENTIFIER);
    }
    if ((classes & kCharCommentMark) != 0 && scannedChar(reader, i - 1) == '/') {
      at.column += i - 1;
      return completeToken(reader, at, i - 1, 0, i - 1, IDENTIFIER);
    }
    ++i;
  }
}

int scanWord(LDFParser *reader, Position at, uint64_t first, uint32_t kind) {
  const bool numeric = (kind & (NUMBER | HEXNUMBER | FLOAT)) != 0;
  if (!numeric) {
    // An IDENTIFIER keeps its one flag whatever follows.
    return scanIdentifier(reader, at, first);
  }
  uint32_t points = scannedChar(reader, 0) == '.' ? 1 : 0;
  uint32_t kindBeforeSlash = kind; // the flags before the last "/", for a word cut there
  uint64_t i = first;
  // Most numbers are digits only: they change nothing but HEXNUMBER, which a digit right
  // after the first character clears ("07" is no hexnumber; later digits are hex digits).
  const uint8_t *bytes = reader->buffer.data + reader->buffer.head;
  const uint64_t count = reader->buffer.count;
  if (i < count && (kCharClasses[bytes[i]] & kCharDigit) != 0) {
    if (i == 1) {
      kind &= ~static_cast<uint32_t>(HEXNUMBER);
    }
    do {
      ++i;
    } while (i < count && (kCharClasses[bytes[i]] & kCharDigit) != 0);
  }
  for (;; ++i) {
    const int32_t c = charAt(reader, i);
    if (c == kEndOfInput) {
      at.column += i;
      return endInsideToken(reader, at, i, kind);
    }
    const uint8_t classes = classOf(c);
    if ((classes & kCharWordBreak) != 0) {
      if ((classes & (kCharSpace | kCharDelimiter)) != 0) {
        at.column += i;
        return completeToken(reader, at, i, 0, i, kind);
      }
      if (scannedChar(reader, i - 1) == '/') {
        // The "/" before this character opens a comment: the word ends before it, with the
        // flags it had there (12//x is the number 12).
        at.column += i - 1;
        return completeToken(reader, at, i - 1, 0, i - 1, kindBeforeSlash);
      }
      if (c == '/') {
        kindBeforeSlash = kind;
      }
    }
    if ((classes & kCharDigit) == 0) {
      kind &= ~static_cast<uint32_t>(NUMBER);
    }
    if (i == 1 ? (c != 'x' && c != 'X') : (classes & kCharHexDigit) == 0) {
      kind &= ~static_cast<uint32_t>(HEXNUMBER);
    }
    if (c == '.') {
      points += 1;
      if (points > 1) {
        kind &= ~static_cast<uint32_t>(FLOAT);
      }
    } else if ((classes & kCharDigit) == 0) {
      kind &= ~static_cast<uint32_t>(FLOAT);
    }
  }
}

// The token that starts with `c` at the buffer head. The first character decides its kind:
// a double quote a STRING, a digit, "-" or "." a NUMBER/FLOAT candidate ("0" also HEXNUMBER),
// a delimiter a one-character IDENTIFIER, "/" followed by "/" or "*" a COMMENT, anything else
// an IDENTIFIER.
int scanToken(LDFParser *reader, uint64_t line, uint64_t column, int32_t c) {
  Position at{line, column};
  const uint8_t classes = classOf(c);
  if ((classes & kCharDelimiter) != 0) {
    at.column += 1;
    return completeToken(reader, at, 1, 0, 1, IDENTIFIER);
  }
  if (c == '"') {
    return scanString(reader, at);
  }
  if ((classes & kCharNumberStart) != 0) {
    return scanWord(reader, at, 1, NUMBER | FLOAT | (c == '0' ? HEXNUMBER : 0u));
  }
  if (c == '/') {
    const int32_t second = charAt(reader, 1);
    if (second == kEndOfInput) {
      at.column += 1;
      return endInsideToken(reader, at, 1, IDENTIFIER | COMMENT);
    }
    if (second == '/') {
      return scanLineComment(reader, at);
    }
    if (second == '*') {
      return scanBlockComment(reader, at);
    }
  }
  return scanWord(reader, at, 1, IDENTIFIER);
}

} // namespace

int initReader(LDFParser *reader, PluginLog *owner, const char *path, uint64_t bufferCapacity) {
  std::memset(reader, 0, sizeof(*reader));
  reader->owner = owner;
  reader->status = kReaderOk;
  std::strncpy(reader->path, path != nullptr ? path : "", kReaderPathLength);
  reader->path[kReaderPathLength] = '\0';
  reader->file = std::fopen(reader->path, "r");
  if (reader->file == nullptr) {
    reader->status = kReaderCannotOpen;
  }
  clearParserState(reader);
  int stackReady = 0;
  if (reader->file != nullptr) {
    stackReady = initStack(&reader->contextStack, kContextStackCapacity, owner) != 0 &&
                 pushInt(&reader->contextStack, GLOBAL) != 0;
    if (stackReady == 0) {
      reader->status = kReaderStackFailed;
    }
  }
  int bufferReady = initBuffer(&reader->buffer, 1, bufferCapacity, owner);
  if (bufferReady == 0) {
    reader->status = kReaderBufferFailed;
  }
  clearTokenState(reader);
  reader->line = 1;
  reader->column = 1;
  return reader->file != nullptr && stackReady != 0 && bufferReady != 0 ? 1 : 0;
}

void releaseReader(LDFParser *reader) {
  reader->owner = nullptr;
  reader->status = kReaderDisabled;
  if (reader->file != nullptr) {
    std::fclose(reader->file);
    reader->file = nullptr;
  }
  reader->path[0] = '\0';
  clearParserState(reader);
  releaseStack(&reader->contextStack);
  releaseBuffer(&reader->buffer);
  clearTokenState(reader);
  reader->line = 0;
  reader->column = 0;
}

namespace {

// The rest of nextToken when the whitespace runs past the buffered bytes: the previous token is
// dropped first, so that the refills can move the rest to the front. `offset` counts from the
// previous token's first byte; `at` has counted the whitespace up to it.
[[gnu::noinline]] int nextTokenAfterRefill(LDFParser *reader, Position at, uint64_t offset) {
  DynBuffer *buffer = &reader->buffer;
  const uint64_t previous = reader->scanned;
  reader->scanned = 0;
  reader->tokenStart = 0;
  consumeFront(buffer, previous);
  offset -= previous;
  int32_t c = charAt(reader, offset);
  while (c != kEndOfInput && (classOf(c) & kCharSpace) != 0) {
    at.advance(c);
    offset += 1;
    c = charAt(reader, offset);
  }
  if (c == kEndOfInput) {
    reader->line = at.line;
    reader->column = at.column;
    return 0;
  }
  consumeFront(buffer, offset);
  reader->tokenLine = at.line;
  reader->tokenColumn = at.column;
  reader->tokenKind = UNKNOWN_TOKENTYPE;
  return scanToken(reader, at.line, at.column, c);
}

} // namespace

int nextToken(LDFParser *reader) {
  // The previous token and the whitespace after it leave the buffer head together once the
  // next token is found in the buffer; only when the whitespace runs past the buffered bytes
  // is the previous token dropped first, so that the refill can move the rest to the front.
  DynBuffer *buffer = &reader->buffer;
  const uint64_t previous = reader->scanned;
  const uint64_t count = buffer->count;
  Position at{reader->line, reader->column};
  uint64_t offset = previous;
  if (offset < count) [[likely]] {
    const uint8_t *bytes = buffer->data + buffer->head;
    uint8_t c = bytes[offset];
    uint8_t classes = kCharClasses[c];
    if ((classes & kCharSpace) != 0) {
      // Most tokens follow the previous one directly or after one blank.
      if (c == ' ' && offset + 1 < count && (kCharClasses[bytes[offset + 1]] & kCharSpace) == 0) {
        at.column += 1;
        offset += 1;
      } else {
        offset = skipWhitespace(bytes, offset, count, at);
      }
    }
    if (offset < count) [[likely]] {
      c = bytes[offset];
      classes = kCharClasses[c];
      // What consumeFront does when bytes remain after the dropped ones, without the call:
      // this runs once per token.
      buffer->head += offset;
      buffer->count = count - offset;
      reader->tokenLine = at.line;
      reader->tokenColumn = at.column;
      if ((classes & kCharDelimiter) != 0) {
        // The commonest token, a delimiter, is complete at once.
        at.column += 1;
        return completeToken(reader, at, 1, 0, 1, IDENTIFIER);
      }
      reader->scanned = 0;
      reader->tokenStart = 0;
      reader->tokenKind = UNKNOWN_TOKENTYPE;
      return scanTokenAt(reader, at.line, at.column, c);
    }
  }
  return nextTokenAfterRefill(reader, at, offset);
}

int scanTokenAt(LDFParser *reader, uint64_t line, uint64_t column, uint8_t c) {
  if ((kCharClasses[c] & kCharWordStart) != 0) {
    // The commonest token after the delimiters, a word: what scanToken would do for it.
    return scanIdentifier(reader, Position{line, column}, 1);
  }
  return scanToken(reader, line, column, c);
}

// Out of line, so that the copy is the C library's: expanded inline for a length the compiler
// knows to be at most 100, it became a string instruction that is slow to start.
uint64_t copyToken(const LDFParser *reader, char *destination, uint64_t max) {
  const uint64_t n = reader->tokenLength < max ? reader->tokenLength : max;
  if (n > 0) {
    std::memcpy(destination, tokenText(reader), static_cast<size_t>(n));
  }
  destination[n] = '\0';
  return n;
}

int32_t reportReaderStatus(LDFParser *reader) {
  PluginLog *owner = reader->owner;
  int32_t status = reader->status;
  logPrintf(owner, "LDFParser: ");
  if (status < 0 || status > kReaderMemoryExhausted) {
    status = kReaderOk;
  }
  const char *argument = reader->path;
  if (status == kReaderBufferFailed) {
    argument = bufferStatusText(&reader->buffer);
  } else if (status == kReaderStackFailed) {
    argument = stackStatusText(&reader->contextStack);
  }
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
  // Every entry takes at most one text argument; entries without one ignore it.
  logPrintf(owner, kStatusTexts[status], argument);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  flushLog(owner);
  return status;
}
