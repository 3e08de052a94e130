// CSV captures: either a time column with one 0/1 column per channel (a row wherever some level
// changes, as logic-analyser exports write it), or one sample per line at a known rate (sigrok's
// CSV export, whose ';' comment lines give the rate and whose time column is redundant).

#include "capture_internal.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace capture::detail {

namespace {

// Splits a line into fields at `separator`, honouring double quotes ("a,b" and "" escapes are
// unquoted in `storage`, which must outlive the views).
void splitFields(std::string_view line, char separator, std::vector<std::string_view> &fields,
                 std::vector<std::string> &storage) {
  fields.clear();
  // Plain lines (the common case, millions of them in sample-per-line files) in one pass.
  size_t from = 0;
  bool hasQuote = false;
  for (size_t i = 0; i < line.size() && !hasQuote; ++i) {
    if (line[i] == '"') {
      hasQuote = true;
    } else if (line[i] == separator) {
      fields.push_back(trim(line.substr(from, i - from)));
      from = i + 1;
    }
  }
  if (!hasQuote) {
    fields.push_back(trim(line.substr(from)));
    return;
  }
  fields.clear();
  storage.clear();
  storage.reserve(line.size() + 1); // no reallocation: views into it stay valid
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i <= line.size(); ++i) {
    const char c = i < line.size() ? line[i] : separator;
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else if (i == line.size()) {
        quoted = false; // unterminated quote: take what is there
        --i;
      } else {
        field.push_back(c);
      }
    } else if (c == '"' && trim(field).empty()) {
      field.clear();
      quoted = true;
    } else if (c == separator) {
      storage.push_back(std::string(trim(field)));
      fields.push_back(storage.back());
      field.clear();
    } else {
      field.push_back(c);
    }
  }
}

bool isNumber(std::string_view text) {
  int64_t ignored = 0;
  return parseScaledDecimal(text, 0, ignored);
}

// Decimal digits of a time column's unit below the second (s 9, ms 6, us 3, ns 0, ps -3) from a
// header such as "Time [s]", "time(ms)", "Time", "nanoseconds". False when the header names no
// time; `known` false when it names one in an unknown unit.
bool timeColumnUnit(std::string_view header, int &digits, bool &known) {
  std::string lower;
  for (char c : header) {
    lower.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  struct Word {
    const char *word;
    int digits;
  };
  static constexpr Word kWords[] = {{"seconds", 9},
                                    {"milliseconds", 6},
                                    {"microseconds", 3},
                                    {"nanoseconds", 0},
                                    {"picoseconds", -3}};
  known = true;
  for (const Word &w : kWords) {
    if (lower == w.word) {
      digits = w.digits;
      return true;
    }
  }
  if (lower.rfind("time", 0) != 0) {
    return false;
  }
  std::string unit;
  for (size_t i = 4; i < lower.size(); ++i) {
    const auto c = static_cast<unsigned char>(lower[i]);
    if ((c >= 'a' && c <= 'z') || c >= 0x80) {
      unit.push_back(static_cast<char>(c));
    }
  }
  static constexpr Word kUnits[] = {{"", 9},          {"s", 9},  {"sec", 9},
                                    {"seconds", 9},   {"ms", 6}, {"us", 3},
                                    {"\xc2\xb5s", 3}, {"ns", 0}, {"ps", -3}};
  for (const Word &u : kUnits) {
    if (unit == u.word) {
      digits = u.digits;
      return true;
    }
  }
  known = false;
  return true;
}

} // namespace

bool readCsv(InputFile &in, const ReadOptions &options, Capture &out, std::string &error) {
  const std::string &path = in.path;
  LineReader lines;
  lines.in = &in;
  size_t lineNumber = 0;
  auto fail = [&](const std::string &problem) {
    error = path + ":" + std::to_string(lineNumber) + ": " + problem;
    return false;
  };
  std::string_view line;
  bool terminated = true;
  // The next line that is not blank, without its line break.
  auto nextLine = [&]() {
    while (lines.next(line, terminated)) {
      lineNumber = lines.lineNumber;
      if (!trim(line).empty()) {
        return true;
      }
    }
    return false;
  };
  // Comments (sigrok: "; Samplerate: 1 MHz") and the first line that carries fields.
  uint64_t commentRate = 0;
  bool first = true;
  for (;;) {
    if (!nextLine()) {
      lineNumber = std::max<size_t>(lineNumber, 1);
      return fail(first && lines.lineNumber == 0 ? "empty file" : "no data rows");
    }
    first = false;
    const std::string_view t = trim(line);
    if (t.front() == ';' || t.front() == '#') {
      const size_t at = t.find("Samplerate:");
      if (at != std::string_view::npos &&
          !parseSampleRate(std::string(trim(t.substr(at + 11))), commentRate)) {
        return fail("bad samplerate comment '" + std::string(t) + "'");
      }
      continue;
    }
    break;
  }
  const char separator = line.find(',') != std::string_view::npos    ? ','
                         : line.find('\t') != std::string_view::npos ? '\t'
                                                                     : ',';
  std::vector<std::string_view> fields;
  std::vector<std::string> storage;
  splitFields(line, separator, fields, storage);
  const bool header =
      std::any_of(fields.begin(), fields.end(), [](std::string_view f) { return !isNumber(f); });
  const size_t columns = fields.size();
  const uint64_t rate = commentRate != 0 ? commentRate : options.sampleRateHz;

  bool timeColumn = false;
  int timeDigits = 9;
  if (header) {
    bool known = true;
    timeColumn = timeColumnUnit(fields[0], timeDigits, known);
    if (timeColumn && !known) {
      return fail("bad header: unknown time unit in '" + std::string(fields[0]) + "'");
    }
  } else {
    timeColumn = rate == 0 && columns > 1;
  }
  if (!timeColumn && rate == 0) {
    return fail("one sample per line needs a sample rate (no time column)");
  }
  // sigrok's time column counts samples from 1 in a unit that depends on the rate; the
  // rows are consecutive samples, so the column is redundant and is skipped.
  const bool skipTimeColumn = timeColumn && commentRate != 0;
  const size_t firstChannel = timeColumn ? 1 : 0;
  if (columns <= firstChannel) {
    return fail("bad header: no channel columns");
  }
  for (size_t c = firstChannel; c < columns; ++c) {
    std::string name = header ? std::string(fields[c]) : defaultChannelName(c - firstChannel);
    if (header && name.empty()) {
      return fail("bad header: column " + std::to_string(c + 1) + " has no name");
    }
    out.channels.push_back(Channel{std::move(name), 1, {}});
  }
  const size_t channelCount = out.channels.size();
  std::vector<ChannelBuilder> builders(channelCount);
  for (size_t k = 0; k < channelCount; ++k) {
    builders[k].begin(out.channels[k], 1);
  }

  const bool sampled = !timeColumn || skipTimeColumn;
  uint64_t rows = 0;
  int64_t lastTime = 0;
  uint64_t timeStep = 0; // common step of the times at which a level changed, ns
  int64_t firstChange = 0;
  bool haveChange = false;
  bool haveRow = header ? nextLine() : true;
  while (haveRow) {
    const char lead = trim(line).front();
    if (lead == ';' || lead == '#') {
      haveRow = nextLine();
      continue;
    }
    splitFields(line, separator, fields, storage);
    if (fields.size() != columns) {
      return fail("expected " + std::to_string(columns) + " fields, found " +
                  std::to_string(fields.size()));
    }
    // Sample times cost a wide division: worked out only for the rows that change a level.
    int64_t t = 0;
    bool timeKnown = !sampled || rows == 0;
    bool changed = false;
    if (!sampled) {
      if (!parseScaledDecimal(fields[0], timeDigits, t)) {
        return fail("bad time '" + std::string(fields[0]) + "'");
      }
      if (rows > 0 && t < lastTime) {
        return fail("non-monotonic time: " + std::string(fields[0]) +
                    " is before the previous row's time");
      }
      std::string problem;
      if (rows > 0 && !checkTimeSpan(out.start, t, problem)) {
        return fail(problem);
      }
    }
    if (rows == 0) {
      out.start = t;
    }
    for (size_t k = 0; k < channelCount; ++k) {
      const std::string_view value = fields[firstChannel + k];
      int32_t level = 0;
      if (value == "1") {
        level = 1;
      } else if (value != "0") {
        return fail("bad value '" + std::string(value) + "' for channel '" + out.channels[k].name +
                    "' (expected 0 or 1)");
      }
      if (rows == 0) {
        builders[k].begin(out.channels[k], level);
      } else if (level != builders[k].level) {
        if (!timeKnown) {
          t = sampleTimeNs(rows, rate);
          timeKnown = true;
        }
        builders[k].set(t, level, out.start);
        changed = true;
      }
    }
    if (changed && !sampled) {
      // Steps are measured from the first change: a grid need not start at the first row.
      if (!haveChange) {
        firstChange = t;
        haveChange = true;
      }
      timeStep = std::gcd(timeStep, static_cast<uint64_t>(t - firstChange));
    }
    lastTime = t;
    ++rows;
    haveRow = nextLine();
  }
  if (in.readFailed) {
    error = path + ": read error";
    return false;
  }
  if (rows == 0) {
    return fail("no data rows");
  }
  out.end = sampled ? sampleTimeNs(rows, rate) : lastTime;
  out.sampleRateHz = rate;
  out.samplePeriodNs = rate != 0 ? 1e9 / static_cast<double>(rate)
                                 : plausibleStepNs(out, static_cast<double>(timeStep));
  return true;
}

namespace {

// Nanoseconds as seconds with nine decimals: exact, so the reader gets the same integer back.
void appendSeconds(std::string &text, int64_t ns) {
  uint64_t magnitude = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  if (ns < 0) {
    text.push_back('-');
  }
  text += std::to_string(magnitude / 1000000000u);
  std::string fraction = std::to_string(magnitude % 1000000000u);
  text.push_back('.');
  text.append(9 - fraction.size(), '0');
  text += fraction;
}

std::string csvField(const std::string &name) {
  if (name.find_first_of(",\"\t;") == std::string::npos && trim(name) == name && !name.empty()) {
    return name;
  }
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') {
      quoted.push_back('"');
    }
    quoted.push_back(c);
  }
  return quoted + "\"";
}

} // namespace

bool writeCsv(const std::string &path, const Capture &capture, uint64_t rateHz,
              std::string &error) {
  const size_t n = capture.channels.size();
  struct Change {
    int64_t time;
    size_t channel;
  };
  std::vector<Change> changes;
  std::vector<int32_t> levels(n);
  int64_t end = capture.end;
  if (rateHz != 0) {
    const uint64_t count = sampleCountOf(capture, rateHz);
    for (size_t k = 0; k < n; ++k) {
      const QuantisedChannel q = quantiseChannel(capture.channels[k], capture.start, rateHz, count);
      levels[k] = q.initialLevel;
      for (uint64_t s : q.samples) {
        changes.push_back({capture.start + sampleTimeNs(s, rateHz), k});
      }
    }
    end = capture.start + sampleTimeNs(count, rateHz);
  } else {
    for (size_t k = 0; k < n; ++k) {
      levels[k] = capture.channels[k].initialLevel;
      for (int64_t t : capture.channels[k].edges) {
        changes.push_back({t, k});
      }
    }
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change &a, const Change &b) { return a.time < b.time; });

  std::string text = "Time [s]";
  for (size_t k = 0; k < n; ++k) {
    text += ',';
    text += csvField(capture.channels[k].name.empty() ? defaultChannelName(k)
                                                      : capture.channels[k].name);
  }
  text += "\n";
  auto row = [&](int64_t t) {
    appendSeconds(text, t);
    for (int32_t level : levels) {
      text.push_back(',');
      text.push_back(level != 0 ? '1' : '0');
    }
    text.push_back('\n');
  };
  row(capture.start);
  int64_t last = capture.start;
  size_t i = 0;
  while (i < changes.size()) {
    const int64_t t = changes[i].time;
    for (; i < changes.size() && changes[i].time == t; ++i) {
      levels[changes[i].channel] ^= 1;
    }
    row(t);
    last = t;
  }
  if (end > last) {
    row(end);
  }
  return writeWholeFile(path, text, error);
}

} // namespace capture::detail
