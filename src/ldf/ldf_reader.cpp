// The description-file reader: pulls the file's bytes through a growable buffer and cuts them
// into tokens. The buffer's head is always the first byte of the current token; consumed
// bytes are dropped from the head, and the rest moves to the front before each read, so the
// buffer only grows when a single token (or the whitespace in front of one) outgrows it.
#include <cstring>

#include "ldf/ldf_parser.h"
#include "ldf/ldf_parser_internal.h"

namespace {

constexpr int32_t kEndOfInput = -1;
constexpr uint64_t kContextStackCapacity = 10;

// Characters are bytes: 0x80..0xFF are ordinary characters, never space, digit or delimiter.
bool isSpace(int32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(int32_t c) { return c >= '0' && c <= '9'; }
bool isHexDigit(int32_t c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isDelimiter(int32_t c) {
  return c == '{' || c == '}' || c == ':' || c == ';' || c == ',' || c == '=';
}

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

// The byte at `offset` from the buffer head, refilling as needed; kEndOfInput when the
// refill fails (status says why).
int32_t charAt(LDFParser *reader, uint64_t offset) {
  while (offset >= reader->buffer.count) {
    if (refill(reader) == 0) {
      return kEndOfInput;
    }
  }
  const uint8_t *bytes = reader->buffer.data;
  return bytes[reader->buffer.head + offset];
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

// Gives the last `n` scanned characters back to the input (they start the next token).
void giveBack(LDFParser *reader, uint64_t n) {
  reader->scanned -= n;
  reader->column -= n;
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

int nextToken(LDFParser *reader) {
  consumeFront(&reader->buffer, reader->scanned);
  reader->scanned = 0;
  reader->tokenStart = 0;

  // Whitespace in front of the token; removed from the head only once the token is found.
  uint64_t offset = 0;
  for (;;) {
    int32_t c = charAt(reader, offset);
    if (c == kEndOfInput) {
      return 0;
    }
    reader->column += 1;
    if (!isSpace(c)) {
      break;
    }
    if (c == '\n') {
      reader->line += 1;
      reader->column = 1;
    }
    offset += 1;
  }
  consumeFront(&reader->buffer, offset);
  reader->column -= 1;
  reader->tokenLine = reader->line;
  reader->tokenColumn = reader->column;
  reader->tokenKind = UNKNOWN_TOKENTYPE;

  uint32_t kind = UNKNOWN_TOKENTYPE;
  int32_t previous = kEndOfInput;
  uint32_t points = 0;      // decimal points seen, for FLOAT
  bool lineComment = false; // a COMMENT token that started with two slashes
  bool complete = false;
  uint32_t kindBeforePrevious = UNKNOWN_TOKENTYPE; // kind before the previous character
  uint32_t kindBefore = UNKNOWN_TOKENTYPE;         // kind before the current character
  while (!complete) {
    kindBeforePrevious = kindBefore;
    kindBefore = kind;
    int32_t c = charAt(reader, reader->scanned);
    if (c == kEndOfInput) {
      // The end of the file ends a line comment as a line feed would: editors save files
      // whose last line is a comment without a final line feed, and such a file is complete.
      // A read error or a failed buffer inside the comment still cuts the token off.
      if (kind == COMMENT && lineComment && reader->status == kReaderEndOfFile) {
        reader->tokenStart = 2;
        reader->tokenLength = reader->scanned - 2;
        reader->tokenKind = kind;
        return 1;
      }
      reader->status = kReaderEofInToken;
      reader->tokenKind = kind;
      return 0;
    }
    uint64_t p = reader->scanned;
    reader->column += 1;
    reader->scanned += 1;

    if (p == 0) {
      if (c == '"') {
        kind = STRING;
      } else if (isDigit(c) || c == '-' || c == '.') {
        kind = NUMBER | FLOAT;
        if (c == '0') {
          kind |= HEXNUMBER;
        }
      } else if (c == '/') {
        kind = IDENTIFIER | COMMENT;
      } else if (isDelimiter(c)) {
        kind = IDENTIFIER;
        reader->tokenStart = 0;
        reader->tokenLength = 1;
        complete = true;
      } else {
        kind = IDENTIFIER;
      }
    } else if (p == 1) {
      if ((kind & COMMENT) != 0) {
        if (c == '*' || c == '/') {
          kind = COMMENT;
          lineComment = c == '/';
        } else {
          kind &= ~static_cast<uint32_t>(COMMENT);
        }
      }
    }

    if (!complete) {
      if (kind == STRING) {
        if (c == '"' && p >= 1) {
          reader->tokenStart = 1;
          reader->tokenLength = reader->scanned - 2;
          complete = true;
        }
      } else if (kind == COMMENT) {
        if (lineComment && c == '\n') {
          // The line feed goes back so that whitespace skipping counts the line.
          reader->tokenStart = 2;
          reader->tokenLength = reader->scanned - 3;
          giveBack(reader, 1);
          complete = true;
        } else if (!lineComment && c == '/' && previous == '*' && reader->scanned >= 4) {
          reader->tokenStart = 2;
          reader->tokenLength = reader->scanned - 4;
          complete = true;
        }
      } else if (p > 0 && (isDelimiter(c) || isSpace(c))) {
        giveBack(reader, 1);
        reader->tokenStart = 0;
        reader->tokenLength = reader->scanned;
        complete = true;
      } else if (p > 0 && (c == '/' || c == '*') && previous == '/') {
        giveBack(reader, 2);
        reader->tokenStart = 0;
        reader->tokenLength = reader->scanned;
        complete = true;
        // The kind is that of the text before the slash, so that 12//x is the number 12.
        kind = kindBeforePrevious;
      }
    }

    if (!complete) {
      if (c == '\n') {
        reader->line += 1;
        reader->column = 1;
      }
      if (p >= 1 && !isDigit(c)) {
        kind &= ~static_cast<uint32_t>(NUMBER);
      }
      // HEXNUMBER needs the x right after the 0; a lone 0 stays a HEXNUMBER too, so the
      // check is made only for a character that continues the token.
      if (p == 1 && c != 'x' && c != 'X') {
        kind &= ~static_cast<uint32_t>(HEXNUMBER);
      }
      if (p >= 2 && !isHexDigit(c)) {
        kind &= ~static_cast<uint32_t>(HEXNUMBER);
      }
      if (c == '.') {
        points += 1;
        if (points > 1) {
          kind &= ~static_cast<uint32_t>(FLOAT);
        }
      } else if (p >= 1 && !isDigit(c)) {
        kind &= ~static_cast<uint32_t>(FLOAT);
      }
    }
    previous = c;
  }
  reader->tokenKind = kind;
  return 1;
}

const char *tokenText(const LDFParser *reader) {
  if (reader->buffer.data == nullptr) {
    return "";
  }
  return reinterpret_cast<const char *>(reader->buffer.data + reader->buffer.head +
                                        reader->tokenStart);
}

uint64_t copyToken(const LDFParser *reader, char *destination, uint64_t max) {
  uint64_t n = reader->tokenLength < max ? reader->tokenLength : max;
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
