/*
 * Decodes a capture, analyses its timing and prints the result as a table or as JSON. runStats
 * hands runDecode a callback, which runs once there is a decoded run, passes its host to
 * timingOfRun, formats the analysis and returns the exit status. formatTimingTable first builds
 * all cells as text, then measures the columns and only then lays out the lines, because a
 * column's width depends on its widest cell.
 */
#include "stats_command.h"

#include <cstdio>

#include <fmt/format.h>

#include "capture.h"
#include "decode_command.h"
#include "element_output.h"
#include "run_timing.h"

namespace lindecode {
namespace {

// Columns of the table are as wide as their widest cell, counted in characters (µs is one).
size_t displayWidth(const std::string &text) {
  size_t width = 0;
  for (const char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "µs" is three bytes
    // but has width 2.
    width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return width;
}

std::string trimmed(std::string text) {
  const size_t first = text.find_first_not_of(' ');
  // Strips leading blanks only; a text of nothing but blanks becomes empty.
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string timeSince(int64_t t, int64_t start) { return trimmed(formatTime(t - start)); }

// "min / mean / max" with `digits` decimals, "-" when nothing was measured.
std::string rangeText(const Range &r, int digits) {
  if (r.count == 0) {
    return "-";
  }
  // Each inner brace pair takes its precision from the next argument, which is why digits follows
  // every value.
  return fmt::format("{:.{}f} / {:.{}f} / {:.{}f}", r.min, digits, r.mean, digits, r.max, digits);
}

std::string maxText(const Range &r, int digits) {
  return r.count == 0 ? "-" : fmt::format("{:.{}f}", r.max, digits);
}

std::string errorsText(const ErrorCounts &e) {
  const struct {
    const char *kind;
    int64_t count;
  } kinds[] = {{"stop bit", e.stopBit},      {"undefined bit", e.undefinedBit},
               {"byte error", e.byteError},  {"PID parity", e.pidParity},
               {"incomplete", e.incomplete}, {"ID not defined", e.idNotDefined},
               {"checksum", e.checksum},     {"event-triggered", e.eventTriggered}};
  // Kinds that did not occur are left out, so two stop bit errors and one checksum error read
  // "stop bit 2, checksum 1".
  std::string text;
  for (const auto &k : kinds) {
    if (k.count > 0) {
      text += fmt::format("{}{} {}", text.empty() ? "" : ", ", k.kind, k.count);
    }
  }
  return text.empty() ? "-" : text;
}

} // namespace

std::string formatTimingTable(const BusTiming &bus, int64_t captureStart) {
  std::string text;
  if (bus.bitRate.count == 0) {
    text += "bit rate: not measured (no sync field followed by a byte)\n";
  } else {
    text += fmt::format("bit rate: {:.0f} bit/s (min {:.0f}, max {:.0f}, from {} sync field{})\n",
                        bus.bitRate.mean, bus.bitRate.min, bus.bitRate.max, bus.bitRate.count,
                        bus.bitRate.count == 1 ? "" : "s");
  }
  // Needs two different breaks, the same condition under which timingJson writes a load instead of
  // null.
  if (bus.firstBreak != kNoTime && bus.lastBreak > bus.firstBreak) {
    text += fmt::format("bus load: {:.1f} % from the first break at {} to the last at {}\n",
                        bus.busLoad * 100, timeSince(bus.firstBreak, captureStart),
                        timeSince(bus.lastBreak, captureStart));
    text += fmt::format("longest idle: {} at {}\n", trimmed(formatTime(bus.longestIdleNs)),
                        timeSince(bus.longestIdleStart, captureStart));
  } else {
    text += "bus load: not measured (fewer than two breaks)\n";
  }
  text += fmt::format("headers: {}, byte runs without a header: {}{}\n", bus.headers,
                      bus.headerlessRuns,
                      bus.frameLayer ? "" : " (frames cut at breaks; no frame-layer checks)");
  if (bus.ids.empty()) {
    return text;
  }
  // The headings are row 0, so they count towards the widths like any other cell. Every row below
  // must have the same number of cells in the same order, because widths is sized from this row,
  // and leftAligned picks its columns by position.
  std::vector<std::vector<std::string>> rows = {
      {"id", "name", "count", "period ms min / mean / max", "header µs",
       "response space µs min / mean / max", "duration µs max", "TFrame_Max µs", "over",
       "inter-byte µs max", "errors"}};
  for (const IdTiming &t : bus.ids) {
    rows.push_back({fmt::format("0x{:02X}", t.id), t.name.empty() ? "-" : t.name,
                    std::to_string(t.count), rangeText(t.periodMs, 3),
                    t.headerUs.count == 0 ? "-" : fmt::format("{:.1f}", t.headerUs.mean),
                    rangeText(t.responseSpaceUs, 1), maxText(t.durationUs, 1),
                    maxText(t.frameMaxUs, 1), std::to_string(t.durationOverMax),
                    maxText(t.interByteUs, 1), errorsText(t.errors)});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto &row : rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      widths[c] = std::max(widths[c], displayWidth(row[c]));
    }
  }
  // Names and errors are words, read from the left; numbers line up on the right.
  const auto leftAligned = [](size_t column) { return column == 1 || column == 10; };
  text += "\n";
  for (const auto &row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      // Cannot wrap below zero, since widths holds the maximum over all rows, measured with the
      // same displayWidth.
      const std::string pad(widths[c] - displayWidth(row[c]), ' ');
      // The last column gets no padding after it, which keeps trailing blanks off the lines.
      const bool last = c + 1 == row.size();
      line += leftAligned(c) ? row[c] + (last ? "" : pad) : pad + row[c];
      if (!last) {
        line += "  ";
      }
    }
    text += line + "\n";
  }
  return text;
}

int runStats(const StatsOptions &s) {
  DecodeOptions o;
  o.capturePath = s.capturePath;
  o.ldfPath = s.ldfPath;
  o.channel = s.channel;
  o.compositeConfig = s.compositeConfig;
  o.sampleRate = s.sampleRate;
  o.pluginPath = s.pluginPath;
  o.quiet = true;
  return runDecode(o, [&s](const DecodedRun &run) {
    // No load buckets are requested, because neither output shows load over time: the JSON is
    // written without series and the table does not read it.
    const RunTiming timing = timingOfRun(run.host, 0);
    const std::string out = s.json ? timingJson(timing.bus, run.capture.start, false).dump(2) + "\n"
                                   : formatTimingTable(timing.bus, run.capture.start);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Flushed before the error check, so that a write failure that only appears when the buffer is
    // emptied still changes the exit status.
    std::fflush(stdout);
    return std::ferror(stdout) ? kExitFailed : kExitOk;
  });
}

} // namespace lindecode
