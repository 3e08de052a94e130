/*
 * Rewrites one status line in place, using a carriage return and blanks. progressStart sets the
 * time the delay counts from, progressUpdate decides whether to write, and progressClear blanks
 * the line. They share the caller's ProgressLine, whose text must match what was last written,
 * because its length tells how much has to be covered.
 */
#include "progress_line.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace lindecode {

int64_t progressClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void progressStart(ProgressLine &progress) {
  progress.startNs = progressClockNs();
  progress.lastNs = 0;
}

void progressUpdate(ProgressLine &progress, const std::string &text) {
  if (!progress.enabled) {
    return;
  }
  const int64_t now = progressClockNs();
  if (now - progress.startNs < progress.delayNs ||
      (progress.shown && now - progress.lastNs < kProgressIntervalNs)) {
    return;
  }
  // Set before the texts are compared, so an unchanged text also uses up the interval and the next
  // comparison waits for a new one.
  progress.lastNs = now;
  if (progress.shown && text == progress.text) {
    return;
  }
  // Blanks cover what is left of a longer previous text; no terminal control sequences needed.
  const size_t width = std::max(text.size(), progress.shown ? progress.text.size() : 0);
  // "900 B" written over "12.3 MB" gets two trailing blanks, from 7 - 5.
  std::string line = "\r" + text + std::string(width - text.size(), ' ');
  std::fwrite(line.data(), 1, line.size(), progress.stream);
  std::fflush(progress.stream);
  progress.text = text;
  progress.shown = true;
  ++progress.updates;
}

void progressClear(ProgressLine &progress) {
  if (!progress.shown) {
    return;
  }
  const std::string blank = "\r" + std::string(progress.text.size(), ' ') + "\r";
  std::fwrite(blank.data(), 1, blank.size(), progress.stream);
  std::fflush(progress.stream);
  progress.shown = false;
  progress.text.clear();
}

std::string progressBytes(uint64_t bytes) {
  if (bytes < 1000) {
    return fmt::format("{} B", bytes);
  }
  if (bytes < 1000 * 1000) {
    return fmt::format("{:.0f} kB", static_cast<double>(bytes) / 1e3);
  }
  if (bytes < uint64_t{1000} * 1000 * 1000) {
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
  }
  return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1e9);
}

} // namespace lindecode
