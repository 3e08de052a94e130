// Loader of a LIN description file: the reader that cuts the file into tokens, the
// token-driven parser that fills an LdfDatabase, and the loading sequence a decoding run
// starts with. One LDFParser lives for one load: initReader, parseFile, reportReaderStatus,
// releaseReader. The parse's single status code says why the token stream ended; a file with
// syntax errors still loads with everything that could be understood, and only the fatal
// statuses fail the load.
#pragma once

#include <cstdint>
#include <cstdio>

#include "support/support.h"

struct PluginLog;
struct LdfDatabase;

// Reader status codes (LDFParser.status), reported by reportReaderStatus.
inline constexpr int32_t kReaderOk = 0;              // no problem
inline constexpr int32_t kReaderDisabled = 1;        // reader closed
inline constexpr int32_t kReaderWrongFile = 2;       // first statement is not the header (fatal)
inline constexpr int32_t kReaderCannotOpen = 3;      // the file cannot be opened
inline constexpr int32_t kReaderReadFailed = 4;      // a read failed
inline constexpr int32_t kReaderEndOfFile = 5;       // end of file between tokens: the normal end
inline constexpr int32_t kReaderEofInToken = 6;      // end of file inside a token
inline constexpr int32_t kReaderBufferFailed = 7;    // the read buffer could not be created/grown
inline constexpr int32_t kReaderStackFailed = 8;     // the context stack could not be created/grown
inline constexpr int32_t kReaderMemoryExhausted = 9; // building the database failed (fatal)

// Token kinds (LDFParser.tokenKind), a set of flags: a token can carry several at once.
enum LdfTokenKind : uint32_t {
  UNKNOWN_TOKENTYPE = 0, // matches no kind (e.g. 1abc, 1.2.3)
  IDENTIFIER = 1,        // words, and every single-character delimiter
  STRING = 2,            // text between double quotes
  NUMBER = 4,            // decimal integer, optionally starting with "-"
  HEXNUMBER = 8,         // 0x / 0X and hexadecimal digits, and the single digit 0
  FLOAT = 16,            // digits with at most one decimal point, optionally signed
  COMMENT = 32,          // line or block comment
};

// Why the last token was not accepted (LDFParser.resultKind).
inline constexpr int32_t kResultNone = 0;       // no reason given: the token is dropped
inline constexpr int32_t kResultUnexpected = 1; // unexpected token: reported and skipped
inline constexpr int32_t kResultBadVersion = 2; // malformed version string: reported, skipped
inline constexpr int32_t kResultDuplicate = 3;  // duplicate definition (already warned): skipped
inline constexpr int32_t kResultIgnore = 4;     // construct to be ignored: skipped silently

inline constexpr uint64_t kReaderPathLength = 260;         // longer paths are cut
inline constexpr uint64_t kReaderBufferCapacity = 1000000; // read buffer of a load

struct LDFParser {
  // ---- reader ----
  PluginLog *owner;                 // allocations and the message log
  int32_t status;                   // kReader* code, 0 at start
  char path[kReaderPathLength + 1]; // the description file's path, always terminated
  std::FILE *file;                  // opened in text mode, or null
  LdfDatabase *database;            // set by parseFile

  // ---- parser state ----
  int32_t resultKind;           // kResult*: why the last token was not accepted
  uint32_t context;             // current context (LdfContext); meaningful while expected != 0
  uint32_t expected;            // token classes acceptable next; 0 = statement level
  int32_t subState;             // position within the statement, or a record index
  uint64_t currentRecord;       // index of the record being defined: node index (1-based) for
                                // node attributes, else the signal/frame/encoding-type index
  uint64_t currentEntry;        // index of the entry being filled within that record's sub-table
                                // (FrameEntry, ConfigurableFrame or EncodingValue)
  uint32_t closeAllowed;        // contains the "}" class: a closing brace may end the innermost
                                // block at the next token; consumed by every non-comment token
  uint32_t tokenClass;          // classes of the current token
  uint32_t depth;               // number of open braces
  uint8_t headerSeen;           // the header statement "LIN_description_file ;" has been parsed
  uint8_t compositeConfigFound; // the selected composite configuration's block was closed
  IntStack contextStack;        // contexts of the open blocks; bottom element GLOBAL

  // ---- reader buffer and current token ----
  DynBuffer buffer;     // unread bytes; the head is the first byte of the current token
  uint64_t tokenLength; // length of the current token's text
  uint64_t tokenStart;  // offset of the text from the head: 0 plain, 1 string, 2 comment
  uint32_t tokenKind;   // LdfTokenKind flags
  uint64_t line;        // current line, from 1
  uint64_t column;      // current column, from 1
  uint64_t tokenLine;   // position of the current token's first character
  uint64_t tokenColumn;
  uint64_t scanned; // bytes of the current token incl. quotes/markers; dropped by nextToken
};

// Opens `path` (cut to 260 characters) in text mode and creates the context stack (capacity
// 10, GLOBAL pushed) and the read buffer (`bufferCapacity` bytes). Returns 1 only when the
// file is open and both structures exist; otherwise status says why (3, 8 or 7).
int initReader(LDFParser *reader, PluginLog *owner, const char *path, uint64_t bufferCapacity);
// Closes the file, releases stack and buffer, status 1, everything else cleared.
void releaseReader(LDFParser *reader);
// Makes the next token current. 0 when there is none; status then says why (5, 4, 6 or 7).
int nextToken(LDFParser *reader);
// The current token's text (tokenLength bytes, not terminated). Inline: the parser asks for it
// at nearly every token.
inline const char *tokenText(const LDFParser *reader) {
  if (reader->buffer.data == nullptr) {
    return "";
  }
  return reinterpret_cast<const char *>(reader->buffer.data + reader->buffer.head +
                                        reader->tokenStart);
}
// Copies min(tokenLength, max) bytes of the current token's text and a terminator into
// `destination` (which must hold max + 1 bytes). Returns the number of bytes copied.
uint64_t copyToken(const LDFParser *reader, char *destination, uint64_t max);
// Writes "LDFParser: " and the status text to the log, then flushes the log. Returns the
// status the line reports.
int32_t reportReaderStatus(LDFParser *reader);

// Runs the driver loop over the whole file into `database`, then the consistency checks.
// Returns 1 when the file was parsed and the checks ran, 0 on a fatal status.
int parseFile(LDFParser *reader, LdfDatabase *database);
// Dispatches the current token. 1 when accepted; 0 when not: either status holds a fatal code
// or resultKind says what to do.
int parseToken(LDFParser *reader);
// Skips tokens, starting with the current one, to the next safe point (a ";" or "}" of the
// enclosing statement or block). 1 when reached, 0 when the input ended first.
int resynchronise(LDFParser *reader);

// What a load of the description file gives: the fresh database and how the load ended.
inline constexpr int32_t kReaderNotRun = -1; // readerStatus when no reader was set up
struct LdfLoadResult {
  LdfDatabase *database; // the run's fresh database; null when its record found no storage
  int32_t success;       // 1 the load succeeded, 0 it failed (the decoder then answers -2)
  int32_t readerStatus;  // the kReader* code of the status line, or kReaderNotRun
};

// The whole load of a decoding run: a fresh LdfDatabase from the host, initDatabase with the
// composite configuration (null or empty: none), and when `path` is a path: reader, start
// line, parse, status report, release. Every message goes to `log`. With no path only the
// empty database is made, and a failed database set-up does not count as a failure, because
// a run without a description file never reads it.
LdfLoadResult loadLdf(PluginLog *log, const char *path, const char *compositeConfig);
