// PluginLog: formatted text collected in a byte buffer and handed to the host one complete
// line at a time, plus bounded formatting into a caller's buffer.
#include <cstdio>
#include <cstring>

#include "support/support.h"

// Every plug-in text goes through formatTextV. On Windows its C99 formats (%hhu, %lf, ...)
// need MinGW's own printf family; msvcrt's vsnprintf gets them wrong.
#if defined(__MINGW32__) && !__USE_MINGW_ANSI_STDIO
#error "build the plug-in with __USE_MINGW_ANSI_STDIO=1"
#endif

namespace {

constexpr uint64_t kLogCapacity = 300;
constexpr uint64_t kFirstAttempt = 150;
constexpr uint64_t kAttemptStep = 300;

} // namespace

int initLog(PluginLog *log, HostServices *host) {
  log->host = host;
  return initBuffer(&log->text, 1, kLogCapacity, log);
}

int32_t formatTextV(char *buffer, uint64_t size, const char *format, va_list arguments) {
  if (size == 0) {
    return -1;
  }
  const int written = std::vsnprintf(buffer, static_cast<size_t>(size), format, arguments);
  if (written < 0 || static_cast<uint64_t>(written) > size - 1) {
    buffer[size - 1] = '\0';
    return -1;
  }
  return written;
}

int32_t formatText(char *buffer, uint64_t size, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int32_t result = formatTextV(buffer, size, format, arguments);
  va_end(arguments);
  return result;
}

int32_t logPrintfV(PluginLog *log, const char *format, va_list arguments) {
  // A text the formatter cannot render at all (an encoding error) would fail every attempt
  // and grow the buffer without end; it is dropped like text that finds no storage.
  va_list probe;
  va_copy(probe, arguments);
  const int needed = std::vsnprintf(nullptr, 0, format, probe);
  va_end(probe);
  if (needed < 0) {
    return 0;
  }
  DynBuffer *text = &log->text;
  uint64_t attempt = kFirstAttempt;
  int32_t length = -1;
  while (length < 0) {
    auto *tail = static_cast<char *>(reserveTail(text, attempt));
    if (tail == nullptr) {
      return 0;
    }
    va_list attemptArguments;
    va_copy(attemptArguments, arguments);
    length = formatTextV(tail, attempt, format, attemptArguments);
    va_end(attemptArguments);
    if (length < 0) {
      attempt += kAttemptStep;
    }
  }
  appendElements(text, static_cast<uint64_t>(length));
  flushLogLines(log);
  return length;
}

int32_t logPrintf(PluginLog *log, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int32_t length = logPrintfV(log, format, arguments);
  va_end(arguments);
  return length;
}

void flushLogLines(PluginLog *log) {
  DynBuffer *text = &log->text;
  HostServices *host = log->host;
  while (text->count != 0) {
    auto *front = static_cast<char *>(elementAt(text, 0));
    auto *newline = static_cast<char *>(std::memchr(front, '\n', text->count));
    if (newline == nullptr) {
      return;
    }
    *newline = '\0';
    host->putText(host, front);
    consumeFront(text, static_cast<uint64_t>(newline - front) + 1);
  }
}

void flushLog(PluginLog *log) {
  flushLogLines(log);
  DynBuffer *text = &log->text;
  if (text->count == 0) {
    return;
  }
  // The rest has no newline; it needs a terminator to be handed over as text.
  auto *rest = static_cast<char *>(reserveTail(text, 1));
  if (rest != nullptr) {
    *rest = '\0';
    HostServices *host = log->host;
    host->putText(host, static_cast<char *>(elementAt(text, 0)));
  }
  clearBuffer(text);
}
