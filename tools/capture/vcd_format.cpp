// Value Change Dump: reader for scalar wires of any timescale, writer with the sample period as
// timescale where the rate allows (as sigrok exports it) and 1 ns otherwise.

#include "capture_internal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>

namespace capture::detail {

namespace {

// Tokens of a VCD, read line by line: a token never spans lines, sections may.
struct VcdScanner {
  const std::string &path;
  LineReader lines{};
  std::string_view line;      // the rest of the current line
  bool lineTerminated = true; // the current line has a line end
  bool inBody = false;        // past $enddefinitions: a cut last line is left out
  bool lastLineCut = false;   // the file ended in the middle of a line (that line unread)
  size_t tokenLine = 0;       // line of the last token

  // Next whitespace-separated token; empty at the end of the file. The view lives until the
  // next call. In the body, a last line that the file ends in the middle of gives no tokens;
  // in the header it is read, and whatever it lacks is an error.
  std::string_view next() {
    for (;;) {
      size_t i = 0;
      while (i < line.size() && static_cast<unsigned char>(line[i]) <= ' ') {
        ++i;
      }
      if (i < line.size()) {
        size_t j = i;
        while (j < line.size() && static_cast<unsigned char>(line[j]) > ' ') {
          ++j;
        }
        const std::string_view token = line.substr(i, j - i);
        line.remove_prefix(j);
        tokenLine = lines.lineNumber;
        return token;
      }
      if (!lines.next(line, lineTerminated)) {
        // The end of the file lies on the line after the last line end.
        tokenLine = lines.lineNumber + (lineTerminated ? 1 : 0);
        return {};
      }
      if (inBody && !lineTerminated && !trim(line).empty()) {
        // Cut off, most likely: a value or time that lost its end would be misread.
        lastLineCut = true;
        tokenLine = lines.lineNumber;
        line = {};
        return {};
      }
    }
  }

  bool fail(std::string &error, const std::string &problem) const {
    error = path + ":" + std::to_string(tokenLine) + ": " + problem;
    return false;
  }

  // Collects the tokens up to the closing $end of a section that starts at `keyword`.
  bool section(std::string_view keyword, std::vector<std::string> &tokens, std::string &error) {
    const size_t opened = tokenLine;
    const std::string name(keyword);
    tokens.clear();
    for (;;) {
      const std::string_view token = next();
      if (token.empty()) {
        tokenLine = opened;
        return fail(error, "truncated file: " + name + " has no $end");
      }
      if (token == "$end") {
        return true;
      }
      tokens.emplace_back(token);
    }
  }
};

struct VcdVariable {
  int channel = -1; // index into the capture's channels, -1 for vectors and reals (ignored)
};

// Timescale "1 ns", "100ps", "10 s": 1, 10 or 100 of s, ms, us, ns, ps, fs, as femtoseconds.
bool parseTimescale(std::string_view text, uint64_t &femtoseconds) {
  size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    ++i;
  }
  uint64_t factor = 0;
  if (!parseUnsigned(text.substr(0, i), factor) || (factor != 1 && factor != 10 && factor != 100)) {
    return false;
  }
  const std::string_view unit = trim(text.substr(i));
  struct Unit {
    const char *name;
    uint64_t femtoseconds;
  };
  static constexpr Unit kUnits[] = {
      {"s", 1000000000000000u}, {"ms", 1000000000000u}, {"us", 1000000000u},
      {"ns", 1000000u},         {"ps", 1000u},          {"fs", 1u}};
  for (const Unit &u : kUnits) {
    if (unit == u.name) {
      femtoseconds = factor * u.femtoseconds;
      return true;
    }
  }
  return false;
}

// sigrok writes the rate into a comment ("Acquisition with 1/16 channels at 10 MHz").
uint64_t rateFromComment(const std::vector<std::string> &tokens) {
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string_view unit = tokens[i];
    if (!equalsIgnoreCase(unit, "Hz") && !equalsIgnoreCase(unit, "kHz") &&
        !equalsIgnoreCase(unit, "MHz") && !equalsIgnoreCase(unit, "GHz")) {
      continue;
    }
    uint64_t hz = 0;
    if (parseSampleRate(tokens[i - 1] + " " + std::string(unit), hz)) {
      return hz;
    }
  }
  return 0;
}

// A time stamp in timescale ticks as ns; false when that does not fit a signed 64-bit time.
bool stampToNs(uint64_t stamp, uint64_t nsPerTick, uint64_t timescaleFs, int64_t &now) {
  // Timescales of whole ns need no rounding: a multiplication instead of a division.
  const unsigned __int128 ns =
      nsPerTick != 0 ? static_cast<unsigned __int128>(stamp) * nsPerTick
                     : (static_cast<unsigned __int128>(stamp) * timescaleFs + 500000u) / 1000000u;
  if (ns > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) {
    return false;
  }
  now = static_cast<int64_t>(ns);
  return true;
}

// A value-change token's level: unknown and floating read as recessive, the level a LIN bus
// rests at.
bool isValueChar(char c) {
  return c == '0' || c == '1' || c == 'x' || c == 'X' || c == 'z' || c == 'Z';
}

// The body's dump keywords, which change nothing here.
bool isDumpKeyword(std::string_view token) {
  return token == "$dumpvars" || token == "$dumpall" || token == "$dumpon" || token == "$dumpoff" ||
         token == "$end";
}

// One window of a VCD body, whole lines, parsed on its own. It takes the lines whose every
// token is a time, a scalar change or a dump keyword, as the line-by-line reader reads them;
// at any other line it stops, and the line-by-line reader goes on from there, which gives
// every message as it always does.
//
// A window that begins with a time is also worked out on its own, under the entry state it
// most likely has: each channel it sets is at the other level before (its first change is
// one), and its last edge is not at the time of that change. Then its times, each channel's
// edges and last level, and the steps between the times that made edges come from the window
// alone; the reading thread checks the assumption and appends them, or, where it does not
// hold (or the window does not begin with a time), reads the window's lines again itself.
struct VcdWindow {
  const char *begin = nullptr;
  const char *end = nullptr; // just after a line end
  bool fromStamp = false;    // begins with a time: worked out on its own
  bool done = false;         // parsed (guarded by the body's lock)
  size_t parsedBytes = 0;    // from begin: the lines taken
  size_t parsedLines = 0;
  bool stopped = false; // at the line after parsedBytes
  // The times: in timescale ticks, never decreasing; the state after the last line taken.
  bool haveStamps = false;
  uint64_t firstStamp = 0;
  uint64_t lastStamp = 0;
  int64_t now = 0; // ns of lastStamp
  bool stampCounted = false;
  bool changeAfterTime = false;
  // The times at which an edge was made (the reader's step): the first, the last, and the gcd
  // of the steps between them.
  bool counted = false;
  uint64_t firstCounted = 0;
  uint64_t lastCounted = 0;
  uint64_t countedStep = 0;
  // Per channel (indexed by channel, valid where touched): the window's edges, its level at
  // the window's end, and its first change (level and time).
  std::vector<uint32_t> touched; // channels set, in the order first set
  std::vector<uint8_t> isTouched;
  std::vector<int32_t> level;
  std::vector<int32_t> firstLevel;
  std::vector<int64_t> firstTime;
  std::vector<std::vector<int64_t>> edges;
};

// The context a window is parsed in: the variables by identifier and the timescale.
struct VcdBodyContext {
  const std::unordered_map<std::string_view, int> *channelById = nullptr;
  uint64_t nsPerTick = 0;
  uint64_t timescaleFs = 0;
};

// One token of a line, checked.
struct VcdToken {
  bool stamp = false;
  uint64_t value = 0; // the time in ticks, or the channel
  int64_t ns = 0;     // the time in ns
  int32_t level = 0;
};

// Walks the lines of `w` from its beginning, handing each time (ticks, ns) to h.stamp and each
// scalar change (channel, level) to h.set, line after line; stops before the first line that
// has any other token, a time before the one before it, an identifier of no scalar variable.
// Sets parsedBytes, parsedLines and stopped.
template <typename Handler>
void walkVcdWindow(VcdWindow &w, const VcdBodyContext &context, std::vector<VcdToken> &tokens,
                   Handler &h) {
  w.parsedBytes = 0;
  w.parsedLines = 0;
  w.stopped = false;
  bool anyStamp = false;
  uint64_t last = 0;
  // The identifier of the last change, which the next one most often repeats; its view lies
  // in the map's key.
  std::string_view lastId;
  int lastChannel = 0;
  const auto channelOf = [&](std::string_view id, int &channel) {
    if (!lastId.empty() && id == lastId) {
      channel = lastChannel;
      return true;
    }
    const auto it = context.channelById->find(id);
    if (it == context.channelById->end() || it->second < 0) {
      return false;
    }
    lastId = it->first;
    lastChannel = it->second;
    channel = it->second;
    return true;
  };
  const auto stampOf = [&](std::string_view digits, VcdToken &t) {
    uint64_t stamp = 0;
    if (!parseUnsigned(digits, stamp) ||
        !stampToNs(stamp, context.nsPerTick, context.timescaleFs, t.ns) ||
        (anyStamp && stamp < last)) {
      return false;
    }
    t.stamp = true;
    t.value = stamp;
    anyStamp = true;
    last = stamp;
    return true;
  };
  const char *p = w.begin;
  while (p < w.end) {
    // The usual lines first, one token and a line end: a time of up to 19 digits (which
    // cannot overflow) or a change; then any line, token by token.
    const char first = *p;
    if (first == '#') {
      const char *q = p + 1;
      uint64_t stamp = 0;
      while (q < w.end && q - p <= 19 && static_cast<unsigned char>(*q - '0') < 10) {
        stamp = stamp * 10 + static_cast<uint64_t>(*q - '0');
        ++q;
      }
      if (q < w.end && *q == '\n' && q > p + 1) {
        int64_t ns = 0;
        if (!stampToNs(stamp, context.nsPerTick, context.timescaleFs, ns) ||
            (anyStamp && stamp < last)) {
          w.stopped = true;
          return;
        }
        anyStamp = true;
        last = stamp;
        h.stamp(stamp, ns);
        p = q + 1;
        w.parsedBytes = static_cast<size_t>(p - w.begin);
        ++w.parsedLines;
        continue;
      }
    } else if (isValueChar(first)) {
      const char *q = p + 1;
      while (q<w.end &&static_cast<unsigned char>(*q)> ' ') {
        ++q;
      }
      if (q < w.end && *q == '\n' && q > p + 1) {
        const std::string_view id(p + 1, static_cast<size_t>(q - p - 1));
        int channel = 0;
        if (id.size() == lastId.size() && id.size() == 1 && id[0] == lastId[0]) {
          channel = lastChannel;
        } else if (!channelOf(id, channel)) {
          w.stopped = true;
          return;
        }
        h.set(static_cast<size_t>(channel), first == '0' ? 0 : 1);
        p = q + 1;
        w.parsedBytes = static_cast<size_t>(p - w.begin);
        ++w.parsedLines;
        continue;
      }
    }
    const char *eol =
        static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(w.end - p)));
    const std::string_view line(p, static_cast<size_t>(eol - p));
    tokens.clear();
    const bool lastWas = anyStamp;
    const uint64_t lastBefore = last;
    {
      size_t i = 0;
      while (i < line.size()) {
        while (i < line.size() && static_cast<unsigned char>(line[i]) <= ' ') {
          ++i;
        }
        if (i == line.size()) {
          break;
        }
        size_t j = i;
        while (j < line.size() && static_cast<unsigned char>(line[j]) > ' ') {
          ++j;
        }
        const std::string_view token = line.substr(i, j - i);
        i = j;
        VcdToken t;
        int channel = 0;
        if (token.front() == '#' && stampOf(token.substr(1), t)) {
          tokens.push_back(t);
        } else if (isValueChar(token.front()) && channelOf(token.substr(1), channel)) {
          t.value = static_cast<uint64_t>(channel);
          t.level = token.front() == '0' ? 0 : 1;
          tokens.push_back(t);
        } else if (!isDumpKeyword(token)) {
          anyStamp = lastWas; // the line is not taken: neither are its times
          last = lastBefore;
          w.stopped = true;
          return;
        }
      }
    }
    for (const VcdToken &t : tokens) {
      if (t.stamp) {
        h.stamp(t.value, t.ns);
      } else {
        h.set(static_cast<size_t>(t.value), t.level);
      }
    }
    p = eol + 1;
    w.parsedBytes = static_cast<size_t>(p - w.begin);
    ++w.parsedLines;
  }
}

// Works a window out on its own (see VcdWindow).
struct WindowOnItsOwn {
  VcdWindow &w;

  void stamp(uint64_t ticks, int64_t ns) {
    if (!w.haveStamps) {
      w.haveStamps = true;
      w.firstStamp = ticks;
    }
    w.lastStamp = ticks;
    w.now = ns;
    w.stampCounted = false;
    w.changeAfterTime = false;
  }
  void set(size_t channel, int32_t level) {
    w.changeAfterTime = true;
    if (w.isTouched[channel] == 0) {
      w.isTouched[channel] = 1;
      w.touched.push_back(static_cast<uint32_t>(channel));
      w.firstLevel[channel] = level;
      w.firstTime[channel] = w.now;
      w.level[channel] = level ^ 1;
      w.edges[channel].clear();
    }
    // As ChannelBuilder::set, the capture's start being before the window.
    if (level == w.level[channel]) {
      return;
    }
    w.level[channel] = level;
    std::vector<int64_t> &edges = w.edges[channel];
    if (!edges.empty() && edges.back() == w.now) {
      edges.pop_back();
      return;
    }
    edges.push_back(w.now);
    if (!w.stampCounted) {
      if (!w.counted) {
        w.counted = true;
        w.firstCounted = w.lastStamp;
      } else {
        w.countedStep = std::gcd(w.countedStep, w.lastStamp - w.lastCounted);
      }
      w.lastCounted = w.lastStamp;
      w.stampCounted = true;
    }
  }
};

// A window that is not worked out on its own is parsed for where it stops and for its times,
// which the reading thread checks before it reads the window again.
struct WindowTimesOnly {
  WindowOnItsOwn times;

  void stamp(uint64_t ticks, int64_t ns) { times.stamp(ticks, ns); }
  void set(size_t, int32_t) {}
};

void parseVcdWindow(VcdWindow &w, const VcdBodyContext &context, size_t channels,
                    std::vector<VcdToken> &tokens) {
  for (const uint32_t channel : w.touched) {
    w.isTouched[channel] = 0;
  }
  w.touched.clear();
  w.haveStamps = false;
  w.counted = false;
  w.countedStep = 0;
  w.stampCounted = false;
  w.changeAfterTime = false;
  if (w.isTouched.size() != channels) {
    w.isTouched.assign(channels, 0);
    w.level.assign(channels, 0);
    w.firstLevel.assign(channels, 0);
    w.firstTime.assign(channels, 0);
    w.edges.resize(channels);
  }
  w.fromStamp = w.begin < w.end && *w.begin == '#';
  if (w.fromStamp) {
    if (channels == 1) {
      // Room for all the edges the window can hold (a change and a time take six bytes), so
      // that the list does not grow by doubling the first time it is used.
      w.edges[0].reserve(static_cast<size_t>(w.end - w.begin) / 6 + 1);
    }
    WindowOnItsOwn handler{w};
    walkVcdWindow(w, context, tokens, handler);
  } else {
    WindowTimesOnly handler{{w}};
    walkVcdWindow(w, context, tokens, handler);
  }
}

} // namespace

VcdParallelLimits &vcdParallelLimits() {
  static VcdParallelLimits limits;
  return limits;
}

uint64_t &vcdParallelLinesTaken() {
  thread_local uint64_t lines = 0;
  return lines;
}

bool readVcd(InputFile &in, const ReadOptions &options, Capture &out, std::string &error) {
  const std::string &path = in.path;
  VcdScanner scan{path, {}, {}, true, false, false, 0};
  scan.lines.in = &in;
  if (in.peek(1).empty()) {
    scan.tokenLine = 1;
    return scan.fail(error, "empty file");
  }

  uint64_t timescaleFs = 1000000; // 1 ns when the file gives none
  uint64_t commentRate = 0;
  std::unordered_map<std::string, VcdVariable> variables;
  std::vector<std::string> tokens;
  bool definitionsDone = false;
  while (!definitionsDone) {
    // A copy: the line it lies in may be gone once the section is read.
    const std::string keyword(scan.next());
    if (keyword.empty()) {
      return scan.fail(error, "truncated file: header has no $enddefinitions");
    }
    if (keyword.front() != '$') {
      return scan.fail(error, "bad header: unexpected '" + std::string(keyword) + "'");
    }
    if (!scan.section(keyword, tokens, error)) {
      return false;
    }
    if (keyword == "$timescale") {
      std::string joined;
      for (const std::string &t : tokens) {
        joined += t + " ";
      }
      if (!parseTimescale(trim(joined), timescaleFs)) {
        return scan.fail(error, "bad header: bad timescale '" + std::string(trim(joined)) + "'");
      }
    } else if (keyword == "$comment") {
      if (commentRate == 0) {
        commentRate = rateFromComment(tokens);
      }
    } else if (keyword == "$var") {
      // $var type size identifier reference [bit-select] $end
      uint64_t size = 0;
      if (tokens.size() < 4 || !parseUnsigned(tokens[1], size) || size == 0) {
        return scan.fail(error, "bad header: bad $var declaration");
      }
      const std::string &id = tokens[2];
      if (variables.count(id) != 0) {
        continue; // another name for a variable already declared
      }
      VcdVariable variable;
      if (size == 1 && tokens[0] != "real") {
        std::string name;
        for (size_t i = 3; i < tokens.size(); ++i) {
          name += tokens[i];
        }
        variable.channel = static_cast<int>(out.channels.size());
        out.channels.push_back(Channel{name, 1, {}});
      }
      variables.emplace(id, variable);
    } else if (keyword == "$enddefinitions") {
      definitionsDone = true;
      scan.inBody = true;
    }
    // $date, $version, $scope, $upscope and tool-specific sections carry nothing we need.
  }
  if (out.channels.empty()) {
    return scan.fail(error, "bad header: no 1-bit variables declared");
  }

  std::vector<ChannelBuilder> builders(out.channels.size());
  for (size_t k = 0; k < out.channels.size(); ++k) {
    builders[k].begin(out.channels[k], 1);
  }
  // Room for as many edges as the file could hold (a change and a time take at least four
  // bytes), so that the lists do not grow by doubling: that would touch about twice their
  // final size in fresh pages. The room not written to costs nothing.
  constexpr uint64_t kMinBytesPerEdge = 4;
  if (in.totalBytes > 0 && in.totalBytes / kMinBytesPerEdge < (uint64_t{1} << 32)) {
    for (Channel &channel : out.channels) {
      channel.edges.reserve(static_cast<size_t>(in.totalBytes / kMinBytesPerEdge));
      adviseHugePages(channel.edges.data(), channel.edges.capacity() * sizeof(int64_t));
    }
  }
  std::unordered_map<std::string_view, int> channelById; // faster lookups in the body
  for (const auto &[id, variable] : variables) {
    channelById.emplace(std::string_view(id), variable.channel);
  }

  const uint64_t nsPerTick = timescaleFs % 1000000u == 0 ? timescaleFs / 1000000u : 0;
  bool haveTime = false;
  uint64_t lastStamp = 0;
  int64_t now = 0;
  // Common step of the times at which some level changed, in timescale ticks.
  uint64_t stampStep = 0;
  uint64_t firstEdgeStamp = 0;
  bool haveEdge = false;
  bool changeAfterTime = false; // a value changed after the last timestamp
  bool stampCounted = true;     // stampStep has taken in the current time
  // The identifier of the last change, which the next one most often repeats (a capture of
  // one channel has no other); its view lies in the map's key.
  std::string_view lastId;
  int lastChannel = -1;
  auto lookup = [&](std::string_view id, int &channel) {
    if (!lastId.empty() && id == lastId) {
      channel = lastChannel;
      return true;
    }
    const auto it = channelById.find(id);
    if (it == channelById.end()) {
      return scan.fail(error, "value change for unknown variable '" + std::string(id) + "'");
    }
    lastId = it->first;
    lastChannel = it->second;
    channel = it->second;
    return true;
  };
  auto startIfNeeded = [&]() {
    if (!haveTime) {
      haveTime = true;
      out.start = now;
    }
  };
  auto setLevel = [&](size_t channel, int32_t level) {
    startIfNeeded();
    changeAfterTime = true;
    Channel &target = out.channels[channel];
    const size_t edgesBefore = target.edges.size();
    builders[channel].set(now, level, out.start);
    if (!stampCounted && target.edges.size() > edgesBefore) {
      // Steps are measured from the first edge: a grid need not start at the capture's start.
      if (!haveEdge) {
        firstEdgeStamp = lastStamp;
        haveEdge = true;
      }
      // Once the step is 1 it stays 1, and a multiple of the step leaves it as it is: the
      // gcd of each edge is the most expensive part of reading a long VCD otherwise.
      const uint64_t offset = lastStamp - firstEdgeStamp;
      if (stampStep != 1 && (stampStep == 0 || offset % stampStep != 0)) {
        stampStep = std::gcd(stampStep, offset);
      }
      stampCounted = true;
    }
  };
  const VcdParallelLimits limits = vcdParallelLimits();
  bool parallelTried = false;
  const VcdBodyContext context{&channelById, nsPerTick, timescaleFs};
  // A window worked out on its own goes in as it is where the reader's state is the one it
  // assumed (see VcdWindow): every channel it sets is at the other level, with no edge at the
  // time of its first change.
  auto assumptionHolds = [&](const VcdWindow &w) {
    for (const uint32_t channel : w.touched) {
      const std::vector<int64_t> &edges = out.channels[channel].edges;
      const int64_t first = w.firstTime[channel];
      if (builders[channel].level == w.firstLevel[channel] ||
          (edges.empty() ? first <= out.start : edges.back() == first)) {
        return false;
      }
    }
    return true;
  };
  auto takeOnItsOwn = [&](const VcdWindow &w) {
    for (const uint32_t channel : w.touched) {
      std::vector<int64_t> &target = out.channels[channel].edges;
      const std::vector<int64_t> &edges = w.edges[channel];
      target.insert(target.end(), edges.begin(), edges.end());
      builders[channel].level = w.level[channel];
    }
    if (w.counted) {
      // The steps from the first edge's time are those between the times (their gcd is).
      if (!haveEdge) {
        firstEdgeStamp = w.firstCounted;
        haveEdge = true;
      }
      stampStep = std::gcd(std::gcd(stampStep, w.firstCounted - firstEdgeStamp), w.countedStep);
    }
    if (w.haveStamps) {
      now = w.now;
      lastStamp = w.lastStamp;
      stampCounted = w.stampCounted;
      changeAfterTime = w.changeAfterTime;
    }
  };
  // The reader's own way, line after line, for a window whose assumption does not hold.
  struct WindowInReader {
    std::function<void(uint64_t, int64_t)> onStamp;
    std::function<void(size_t, int32_t)> onSet;
    void stamp(uint64_t ticks, int64_t ns) { onStamp(ticks, ns); }
    void set(size_t channel, int32_t level) { onSet(channel, level); }
  };
  WindowInReader inReader{[&](uint64_t ticks, int64_t ns) {
                            stampCounted = false;
                            changeAfterTime = false;
                            lastStamp = ticks;
                            now = ns;
                          },
                          [&](size_t channel, int32_t level) { setLevel(channel, level); }};
  // Reads the rest of the file in chunks, while worker threads parse the windows of the chunk
  // before and the reading thread applies them in order, exactly as the loop below would. It
  // stops at the first line it does not take (or that would be an error) and leaves the bytes
  // from there in the line reader, whose line count it keeps, so that the loop goes on as
  // though it had read them all.
  auto parallelBody = [&]() {
    LineReader &lr = scan.lines;
    const size_t capacity = std::max<size_t>(limits.chunkBytes, 1);
    const size_t step = std::max<size_t>(limits.windowBytes, 1);
    // The line reader's unread bytes come first, then the file's.
    size_t pendingAt = lr.position;
    bool fileEnded = lr.ended;
    auto fill = [&](char *target, size_t want) {
      size_t got = std::min(want, lr.size - pendingAt);
      if (got > 0) {
        std::memcpy(target, lr.buffer.get() + pendingAt, got);
        pendingAt += got;
      }
      if (got < want && !fileEnded) {
        const size_t read = in.read(target + got, want - got);
        fileEnded = read < want - got;
        got += read;
      }
      return got;
    };
    // Two chunks: the next one is read and parsed while the one before is applied. Each ends
    // before a line that begins with a time where it can, so that its windows do too.
    struct Chunk {
      char *data = nullptr; // capacity bytes of `text`
      size_t size = 0;
      size_t whole = 0;  // the bytes before are cut into windows; the rest goes on to the next
      bool last = false; // the file ends in it
      std::vector<VcdWindow> windows;
      size_t windowCount = 0;
    };
    Chunk chunks[2];
    ScratchMemory text;
    if (!text.allocate(2 * capacity)) {
      return;
    }
    chunks[0].data = text.data;
    chunks[1].data = text.data + capacity;
    // Whether the body so far has been cut into windows: its first window ends at its first
    // time, so that every later one begins with one.
    bool firstWindow = true;
    auto load = [&](Chunk &chunk, const char *carry, size_t carried) {
      if (carried > 0) {
        std::memmove(chunk.data, carry, carried);
      }
      chunk.size = carried;
      const size_t want = capacity - carried;
      const size_t got = want > 0 ? fill(chunk.data + carried, want) : 0;
      chunk.size += got;
      chunk.last = got < want;
      const char *data = chunk.data;
      size_t whole = chunk.size; // up to the last line end
      while (whole > 0 && data[whole - 1] != '\n') {
        --whole;
      }
      if (!chunk.last) {
        // Up to the last line end before a time, if there is one (what follows the chunk's
        // last byte is not read yet).
        size_t beforeTime = whole;
        while (beforeTime > 0 && !(data[beforeTime - 1] == '\n' && beforeTime < chunk.size &&
                                   data[beforeTime] == '#')) {
          --beforeTime;
        }
        if (beforeTime > 0) {
          whole = beforeTime;
        }
      }
      chunk.whole = whole;
      // Windows of whole lines, each ending before a time where one follows within the chunk;
      // their lists are kept from chunk to chunk, so that their pages are touched once.
      chunk.windowCount = 0;
      size_t at = 0;
      while (at < whole) {
        size_t cut = firstWindow ? at + 1 : std::min(whole, at + step);
        firstWindow = false;
        while (cut < whole && !(data[cut - 1] == '\n' && data[cut] == '#')) {
          ++cut;
        }
        cut = std::min(cut, whole);
        if (chunk.windowCount == chunk.windows.size()) {
          chunk.windows.emplace_back();
        }
        VcdWindow &w = chunk.windows[chunk.windowCount++];
        w.begin = data + at;
        w.end = data + cut;
        w.done = false;
        at = cut;
      }
    };
    // The workers take the published windows in order; the reading thread takes some too
    // while the one it waits for is not parsed yet. They leave once the last chunk's windows
    // are taken, or when told to stop.
    struct Pool {
      std::mutex lock;
      std::condition_variable workWake;
      std::condition_variable doneWake;
      std::vector<VcdWindow *> queue;
      size_t next = 0;
      bool allPublished = false;
      bool stopping = false;
      // Workers started that may still touch the pool. They are detached: waiting for a
      // thread's end costs far more here than this count, which each one lowers last of all.
      std::atomic<size_t> live{0};
    } pool;
    std::vector<VcdToken> readerTokens;
    auto parseOne = [&](std::unique_lock<std::mutex> &held, std::vector<VcdToken> &scratch) {
      VcdWindow *w = pool.queue[pool.next++];
      held.unlock();
      parseVcdWindow(*w, context, out.channels.size(), scratch);
      held.lock();
      w->done = true;
      pool.doneWake.notify_all();
    };
    const size_t helpers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1,
                                              std::max<size_t>(limits.maxThreads, 1)) -
                           1;
    std::function<void(size_t)> worker = [&](size_t index) {
      if (index == 0) {
        // The first worker starts the others, so that the reading thread starts only one.
        for (size_t t = 1; t < helpers; ++t) {
          pool.live.fetch_add(1, std::memory_order_relaxed);
          std::thread(worker, t).detach();
        }
        std::this_thread::yield(); // see below
      }
      std::vector<VcdToken> scratch;
      std::unique_lock<std::mutex> held(pool.lock);
      for (;;) {
        pool.workWake.wait(held, [&] {
          return pool.stopping || pool.allPublished || pool.next < pool.queue.size();
        });
        if (pool.stopping || pool.next == pool.queue.size()) {
          held.unlock();
          // Nothing of the pool is touched after this.
          pool.live.fetch_sub(1, std::memory_order_release);
          return;
        }
        parseOne(held, scratch);
      }
    };
    auto publish = [&](Chunk &chunk) {
      {
        const std::lock_guard<std::mutex> guard(pool.lock);
        if (pool.next == pool.queue.size()) {
          pool.queue.clear();
          pool.next = 0;
        }
        for (size_t i = 0; i < chunk.windowCount; ++i) {
          pool.queue.push_back(&chunk.windows[i]);
        }
        // No chunk comes after one that holds the file's end or no line end at all.
        pool.allPublished = chunk.last || chunk.whole == 0;
      }
      pool.workWake.notify_all();
    };
    auto awaitParsed = [&](VcdWindow &w) {
      std::unique_lock<std::mutex> held(pool.lock);
      while (!w.done) {
        if (pool.next < pool.queue.size()) {
          parseOne(held, readerTokens);
        } else {
          pool.doneWake.wait(held);
        }
      }
    };
    auto stopPool = [&]() {
      {
        const std::lock_guard<std::mutex> guard(pool.lock);
        pool.stopping = true;
      }
      pool.workWake.notify_all();
      while (pool.live.load(std::memory_order_acquire) != 0) {
        std::this_thread::yield();
      }
    };
    size_t lineNumber = lr.lineNumber;
    // Where the bytes not taken begin: in chunks[current] at handOver, or none left.
    size_t current = 0;
    size_t handOver = 0;
    bool haveNext = false;
    // The workers start before there is work for them: a new thread may be queued on the CPU
    // of the thread that starts it, and wait there for as long as that one keeps it busy (the
    // reading thread parsing windows itself, milliseconds). Started first, each runs when its
    // starter yields and then waits for work; a wake-up goes to an idle CPU.
    if (helpers > 0) {
      pool.live.store(1, std::memory_order_relaxed);
      std::thread(worker, 0).detach();
      std::this_thread::yield();
    }
    load(chunks[0], nullptr, 0);
    publish(chunks[0]);
    for (;;) {
      Chunk &chunk = chunks[current];
      Chunk &following = chunks[1 - current];
      haveNext = !chunk.last && chunk.whole > 0;
      if (haveNext) {
        load(following, chunk.data + chunk.whole, chunk.size - chunk.whole);
        publish(following);
      }
      bool stop = false;
      handOver = chunk.whole;
      for (size_t i = 0; i < chunk.windowCount && !stop; ++i) {
        VcdWindow &w = chunk.windows[i];
        awaitParsed(w);
        const size_t windowStart = static_cast<size_t>(w.begin - chunk.data);
        if (w.haveStamps) {
          // Checked before the window is applied: a time going back across windows, or one
          // too far from the start, is the loop's to report.
          std::string problem;
          if (w.firstStamp < lastStamp || !checkTimeSpan(out.start, w.now, problem)) {
            handOver = windowStart;
            stop = true;
            break;
          }
        }
        if (w.fromStamp && assumptionHolds(w)) {
          takeOnItsOwn(w);
        } else {
          // Read again, the reader's own way; the window stops where it stopped before.
          VcdWindow again;
          again.begin = w.begin;
          again.end = w.begin + w.parsedBytes;
          walkVcdWindow(again, context, readerTokens, inReader);
        }
        lineNumber += w.parsedLines;
        if (w.stopped) {
          handOver = windowStart + w.parsedBytes;
          stop = true;
        }
      }
      if (stop || chunk.whole == 0 || !haveNext) {
        break;
      }
      current = 1 - current;
    }
    stopPool();
    // The bytes not taken, the chunks' and any the line reader still held, become the line
    // reader's buffer.
    const Chunk &chunk = chunks[current];
    const Chunk &following = chunks[1 - current];
    const size_t fromChunk = (haveNext ? chunk.whole : chunk.size) - handOver;
    const size_t fromFollowing = haveNext ? following.size : 0;
    const size_t held = lr.size - pendingAt;
    const size_t left = fromChunk + fromFollowing + held;
    std::unique_ptr<char[]> rest(new char[std::max<size_t>(left, 1)]);
    if (fromChunk > 0) {
      std::memcpy(rest.get(), chunk.data + handOver, fromChunk);
    }
    if (fromFollowing > 0) {
      std::memcpy(rest.get() + fromChunk, following.data, fromFollowing);
    }
    if (held > 0) {
      std::memcpy(rest.get() + fromChunk + fromFollowing, lr.buffer.get() + pendingAt, held);
    }
    lr.buffer = std::move(rest);
    lr.size = left;
    lr.capacity = std::max<size_t>(left, 1);
    lr.position = 0;
    lr.ended = fileEnded;
    vcdParallelLinesTaken() += lineNumber - lr.lineNumber;
    lr.lineNumber = lineNumber;
  };
  for (;;) {
    const std::string_view token = scan.next();
    if (token.empty()) {
      break;
    }
    const char c = token.front();
    if (c == '#') {
      uint64_t stamp = 0;
      if (!parseUnsigned(token.substr(1), stamp)) {
        return scan.fail(error, "bad timestamp '" + std::string(token) + "'");
      }
      if (haveTime && stamp < lastStamp) {
        return scan.fail(error, "non-monotonic time: #" + std::to_string(stamp) + " after #" +
                                    std::to_string(lastStamp));
      }
      int64_t ns = 0;
      if (!stampToNs(stamp, nsPerTick, timescaleFs, ns)) {
        return scan.fail(error, "timestamp '" + std::string(token) + "' is out of range");
      }
      stampCounted = false;
      changeAfterTime = false;
      lastStamp = stamp;
      now = ns;
      std::string problem;
      if (haveTime && !checkTimeSpan(out.start, now, problem)) {
        return scan.fail(error, problem);
      }
      startIfNeeded();
    } else if (c == '$') {
      if (token == "$comment") {
        if (!scan.section(token, tokens, error)) {
          return false;
        }
      } else if (token != "$dumpvars" && token != "$dumpall" && token != "$dumpon" &&
                 token != "$dumpoff" && token != "$end") {
        return scan.fail(error, "unexpected '" + std::string(token) + "' after the header");
      }
    } else if (c == '0' || c == '1' || c == 'x' || c == 'X' || c == 'z' || c == 'Z') {
      int channel = -1;
      if (!lookup(token.substr(1), channel)) {
        return false;
      }
      if (channel < 0) {
        return scan.fail(error,
                         "scalar value for vector variable '" + std::string(token.substr(1)) + "'");
      }
      // Unknown and floating read as recessive, the level a LIN bus rests at.
      setLevel(static_cast<size_t>(channel), c == '0' ? 0 : 1);
    } else if (c == 'b' || c == 'B' || c == 'r' || c == 'R') {
      const std::string vector(token); // the identifier may lie on the next line
      const std::string_view value = std::string_view(vector).substr(1);
      const size_t vectorLine = scan.tokenLine;
      const std::string_view id = scan.next();
      if (id.empty()) {
        scan.tokenLine = vectorLine;
        return scan.fail(error, "truncated file: vector value without identifier");
      }
      int channel = -1;
      if (!lookup(id, channel)) {
        return false;
      }
      if (channel >= 0) {
        // A 1-bit variable written in vector form: its last bit is the level.
        const char bit = value.empty() ? 'x' : value.back();
        if ((c != 'b' && c != 'B') ||
            std::string_view("01xXzZ").find(bit) == std::string_view::npos) {
          return scan.fail(error, "bad value '" + vector + "' for '" + std::string(id) + "'");
        }
        setLevel(static_cast<size_t>(channel), bit == '0' ? 0 : 1);
      }
    } else {
      return scan.fail(error, "bad value change '" + std::string(token) + "'");
    }
    // From the first time on, at a line start, the rest of a large regular file goes to the
    // parallel parser; it hands back what it does not take.
    if (!parallelTried && limits.enabled && in.totalBytes >= limits.minBytes && haveTime &&
        trim(scan.line).empty() && in.isRegularFile()) {
      parallelTried = true;
      scan.line = {};
      parallelBody();
    }
  }
  if (in.readFailed) {
    error = path + ": read error";
    return false;
  }
  if (scan.lastLineCut) {
    out.warnings.push_back(path + ":" + std::to_string(scan.tokenLine) +
                           ": the file ends in the middle of a line (cut off?); that line is "
                           "left out");
  }
  if (changeAfterTime) {
    out.warnings.push_back(path + ": no time after the last value change (at #" +
                           std::to_string(lastStamp) +
                           "): the capture ends with that change, so the last bit's length is "
                           "unknown (cut off?)");
  }
  out.end = haveTime ? now : 0;
  if (!haveTime) {
    out.start = 0;
  }
  out.sampleRateHz = commentRate != 0 ? commentRate : options.sampleRateHz;
  // The times lie on the timescale's grid, or on a coarser one when a logic analyser's sample
  // period is a multiple of the timescale (2 MHz written as 100 ns with steps of 5).
  const double tickNs = static_cast<double>(timescaleFs) / 1e6;
  out.samplePeriodNs =
      std::max({tickNs, plausibleStepNs(out, static_cast<double>(stampStep) * tickNs),
                commentRate != 0 ? 1e9 / static_cast<double>(commentRate) : 0.0});
  return true;
}

namespace {

// Identifier codes from the printable range, as short as possible: "!", "\"", ..., "!!", ...
std::string identifierCode(size_t index) {
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + index % 94));
    index /= 94;
  } while (index-- > 0);
  return code;
}

// The largest 1/10/100 s..fs unit that divides the sample period, or 0 when the period is no
// whole number of femtoseconds.
uint64_t periodTimescale(uint64_t rateHz, uint64_t &ticksPerSample) {
  constexpr uint64_t kFsPerSecond = 1000000000000000u;
  if (rateHz == 0 || kFsPerSecond % rateHz != 0) {
    return 0;
  }
  const uint64_t period = kFsPerSecond / rateHz;
  for (uint64_t unit = 100 * kFsPerSecond; unit >= 1; unit /= 10) {
    if (period % unit == 0) {
      ticksPerSample = period / unit;
      return unit;
    }
  }
  return 0;
}

std::string timescaleText(uint64_t femtoseconds) {
  static constexpr const char *kUnits[] = {"fs", "ps", "ns", "us", "ms", "s"};
  size_t unit = 0;
  while (femtoseconds >= 1000 && unit < 5) {
    femtoseconds /= 1000;
    ++unit;
  }
  return std::to_string(femtoseconds) + " " + kUnits[unit];
}

} // namespace

bool writeVcd(const std::string &path, const Capture &capture, uint64_t rateHz,
              std::string &error) {
  const size_t n = capture.channels.size();
  // Change list: (time in timescale ticks, channel, level).
  struct Change {
    uint64_t tick;
    size_t channel;
    int32_t level;
  };
  std::vector<Change> changes;
  std::vector<int32_t> initial(n);
  uint64_t ticksPerSample = 0;
  const uint64_t sampledScale = capture.start == 0 ? periodTimescale(rateHz, ticksPerSample) : 0;
  uint64_t endTick = 0;
  uint64_t timescaleFs = 1000000;
  if (rateHz != 0) {
    const uint64_t count = sampleCountOf(capture, rateHz);
    for (size_t k = 0; k < n; ++k) {
      const QuantisedChannel q = quantiseChannel(capture.channels[k], capture.start, rateHz, count);
      initial[k] = q.initialLevel;
      int32_t level = q.initialLevel;
      for (uint64_t s : q.samples) {
        level ^= 1;
        const uint64_t tick =
            sampledScale != 0 ? s * ticksPerSample : static_cast<uint64_t>(sampleTimeNs(s, rateHz));
        changes.push_back({tick, k, level});
      }
    }
    if (sampledScale != 0) {
      timescaleFs = sampledScale;
      endTick = count * ticksPerSample;
    } else {
      endTick = static_cast<uint64_t>(sampleTimeNs(count, rateHz));
    }
  } else {
    for (size_t k = 0; k < n; ++k) {
      initial[k] = capture.channels[k].initialLevel;
      int32_t level = initial[k];
      for (int64_t t : capture.channels[k].edges) {
        level ^= 1;
        changes.push_back({static_cast<uint64_t>(t - capture.start), k, level});
      }
    }
    endTick = static_cast<uint64_t>(capture.end - capture.start);
  }
  // VCD times cannot be negative: a capture that starts before 0 is written from 0.
  const uint64_t offset = capture.start > 0 ? static_cast<uint64_t>(capture.start) : 0;
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change &a, const Change &b) { return a.tick < b.tick; });

  std::string text;
  text.reserve(256 + changes.size() * 12);
  if (rateHz != 0) {
    text += "$comment\n  Acquisition with " + std::to_string(n) + "/" + std::to_string(n) +
            " channels at " + sampleRateText(rateHz) + "\n$end\n";
  }
  text += "$timescale " + timescaleText(timescaleFs) + " $end\n";
  text += "$scope module capture $end\n";
  for (size_t k = 0; k < n; ++k) {
    std::string name =
        capture.channels[k].name.empty() ? defaultChannelName(k) : capture.channels[k].name;
    for (char &c : name) {
      if (static_cast<unsigned char>(c) <= ' ') {
        c = '_';
      }
    }
    text += "$var wire 1 " + identifierCode(k) + " " + name + " $end\n";
  }
  text += "$upscope $end\n$enddefinitions $end\n";
  const uint64_t startTick = sampledScale != 0 ? 0 : offset;
  text += "#" + std::to_string(startTick) + "\n$dumpvars\n";
  for (size_t k = 0; k < n; ++k) {
    text += std::to_string(initial[k]) + identifierCode(k) + "\n";
  }
  text += "$end\n";
  size_t i = 0;
  while (i < changes.size()) {
    const uint64_t tick = changes[i].tick;
    text += "#" + std::to_string(tick + (sampledScale != 0 ? 0 : offset)) + "\n";
    for (; i < changes.size() && changes[i].tick == tick; ++i) {
      text += std::to_string(changes[i].level) + identifierCode(changes[i].channel) + "\n";
    }
  }
  text += "#" + std::to_string(endTick + (sampledScale != 0 ? 0 : offset)) + "\n";
  return writeWholeFile(path, text, error);
}

} // namespace capture::detail
