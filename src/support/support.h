// Support library: the growable containers whose storage comes from the host, and the
// plug-in's message log. Every allocation goes through the owner's host and nothing is ever
// handed back; a failed allocation leaves the container unchanged with status 2.
//
// The PluginLog is the whole environment that the support library and the description-file
// loader need: the host table every allocation goes through, and the sink for messages. It is
// the first field of the entry point's PluginState, so code below the entry point never sees
// the settings or the layers.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "lin_decoder/lin_decoder.h"

struct PluginLog;

// Container status codes, printable with bufferStatusText / stackStatusText.
inline constexpr int32_t kStatusOk = 0;
inline constexpr int32_t kStatusDisabled = 1;
inline constexpr int32_t kStatusMemoryExhausted = 2;

// Compile-time checking of printf-style formats. The formats are C99 (%hhu, %02hhX, %lf):
// MinGW's compiler checks plain "printf" against msvcrt's older dialect, whereas the plug-in
// formats with MinGW's C99 printf family (__USE_MINGW_ANSI_STDIO), so there the GNU dialect
// is the one to check against.
#if defined(__MINGW32__)
#define LIN_PRINTF_FORMAT(formatIndex, firstArgument)                                              \
  __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#elif defined(__GNUC__)
#define LIN_PRINTF_FORMAT(formatIndex, firstArgument)                                              \
  __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define LIN_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

// Storage through the owner's host; null when the host has none. ownerFree does nothing:
// storage taken from the host is never handed back.
void *ownerAlloc(PluginLog *owner, uint64_t size);
void ownerFree(PluginLog *owner, void *memory);

// 1 when low <= value and (high == 0 or value < high); a high bound of 0 means unbounded.
int inRange(uint32_t value, uint32_t low, uint32_t high);

// ---- DynBuffer (declared in the public header, since layer-3 elements embed one) ----
int initBuffer(DynBuffer *buf, uint64_t elementSize, uint64_t capacity, PluginLog *owner);
void releaseBuffer(DynBuffer *buf);
const char *bufferStatusText(const DynBuffer *buf);
void clearBuffer(DynBuffer *buf);
uint64_t consumeFront(DynBuffer *buf, uint64_t n);
int growBuffer(DynBuffer *buf, uint64_t minimum);
int compactBuffer(DynBuffer *buf);
void *reserveTail(DynBuffer *buf, uint64_t n);
int copyElements(const DynBuffer *buf, void *destination, uint64_t index, uint64_t n);

// The accessors below run for nearly every record the description-file loader touches, so
// they are inline; appendElements inlines only its common case, room after the live elements.
inline uint64_t bufferCount(const DynBuffer *buf) { return buf->count; }

inline void *peekElements(const DynBuffer *buf, uint64_t index, uint64_t n) {
  if (n == 0 || index > buf->count || n > buf->count - index) {
    return nullptr;
  }
  return buf->data + (buf->head + index) * buf->elementSize;
}

inline void *elementAt(const DynBuffer *buf, uint64_t index) { return peekElements(buf, index, 1); }

// appendElements when the room after the live elements does not suffice: compacts or grows.
void *appendElementsSlow(DynBuffer *buf, uint64_t n);

inline void *appendElements(DynBuffer *buf, uint64_t n) {
  if (buf->head + buf->count + n <= buf->capacity) [[likely]] {
    void *tail = buf->data + (buf->head + buf->count) * buf->elementSize;
    buf->count += n;
    return tail;
  }
  return appendElementsSlow(buf, n);
}

// ---- IntStack: a growable stack of signed 32-bit integers ----
struct IntStack {
  PluginLog *owner;  // allocates through this log's host
  int32_t status;    // 0 ok, 1 disabled, 2 memory exhausted
  int32_t *items;    // storage of `capacity` items
  uint64_t top;      // number of items on the stack
  uint64_t capacity; // storage size in items
};

int initStack(IntStack *stack, uint64_t capacity, PluginLog *owner);
void releaseStack(IntStack *stack);
const char *stackStatusText(const IntStack *stack);
int pushInt(IntStack *stack, int32_t value);
int popInt(IntStack *stack, int32_t *out);
int peekInt(const IntStack *stack, int32_t *out, uint64_t depth);

// ---- PluginLog: text collected and handed to the host line by line; the owner of every
// container ----
struct PluginLog {
  HostServices *host; // receives the lines; also the table every owned container allocates from
  DynBuffer text;     // bytes not yet sent: at most one partial line between calls
};

// Stores `host` and creates the text buffer (capacity 300). 0 when no storage was available.
int initLog(PluginLog *log, HostServices *host);
// Appends the formatted text and sends every line it completes. Returns the number of
// characters appended, 0 when storage ran out (the text is then dropped).
int32_t logPrintf(PluginLog *log, const char *format, ...) LIN_PRINTF_FORMAT(2, 3);
int32_t logPrintfV(PluginLog *log, const char *format, va_list arguments) LIN_PRINTF_FORMAT(2, 0);
void flushLogLines(PluginLog *log);
void flushLog(PluginLog *log);

// Formats into buffer (at most size bytes including the NUL). Returns the text length when
// text and NUL fit; otherwise the buffer holds the text cut to size - 1 characters and the
// result is -1.
int32_t formatTextV(char *buffer, uint64_t size, const char *format, va_list arguments);
int32_t formatText(char *buffer, uint64_t size, const char *format, ...) LIN_PRINTF_FORMAT(3, 4);
