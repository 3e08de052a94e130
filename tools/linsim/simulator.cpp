// Plays a parsed traffic script out as the edges of one LIN channel. Time runs as a real-valued
// nanosecond cursor, so bit times that are no whole number of nanoseconds do not drift; every
// edge is rounded to the nearest nanosecond on its own. Jitter moves the transmitter's edges,
// spikes are laid over the finished waveform like outside interference.

#include "linsim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>

namespace linsim {

namespace {

// The transmitter's edge and how far jitter may move it.
struct BaseEdge {
  int64_t time;
  int64_t jitter;
};

struct Spike {
  int64_t begin;
  int64_t end;
  int level;
};

// Limits that keep a runaway script (repeats of repeats) from exhausting memory.
constexpr size_t kMaxEdges = 20000000;
constexpr double kMaxTimeNs = 9.0e18;
// Repeats of statements that make no edges (gaps, settings) would otherwise run unbounded.
constexpr uint64_t kMaxStatements = 20000000;

struct Player {
  const Script &script;
  std::string error;

  Player(const Script &played, uint64_t rateHz) : script(played), sampleRateHz(rateHz) {}
  uint64_t sampleRateHz; // 0: exact times
  // settings
  double bitrate = 19200;
  size_t bitrateLine = 0; // line of the bitrate statement in force, 0 for the default
  bool enhanced = true;
  Duration interbyte;
  Duration responseSpace;
  double offsetPercent = 0;
  Duration jitter;
  double breakBits = 13;
  double delimiterBits = 1;
  bool leadSet = false;
  double leadNs = 0;
  size_t leadLine = 0;
  bool trailSet = false;
  double trailNs = 0;
  size_t trailLine = 0;
  std::string channelName = "LIN";
  // waveform
  bool started = false;
  double cursor = 0;
  int level = 1;
  std::vector<BaseEdge> edges;
  std::vector<Spike> spikes;
  uint64_t statementsPlayed = 0;

  bool fail(size_t line, const std::string &problem) {
    error = script.path + ":" + std::to_string(line) + ": " + problem;
    return false;
  }

  double nominalBitNs() const { return 1e9 / bitrate; }
  double resolve(const Duration &d) const { return d.inBits ? d.value * nominalBitNs() : d.value; }

  void start() {
    if (started) {
      return;
    }
    started = true;
    cursor = leadSet ? leadNs : 10 * nominalBitNs();
  }

  // The line goes to `newLevel` now and stays there for `durationNs`.
  bool emit(int newLevel, double durationNs, int64_t jitterNs, size_t line) {
    if (newLevel != level) {
      const auto t = static_cast<int64_t>(std::llround(cursor));
      if (!edges.empty() && edges.back().time == t) {
        edges.pop_back(); // two changes within the same nanosecond cancel
      } else {
        edges.push_back({t, jitterNs});
      }
      level = newLevel;
      if (edges.size() > kMaxEdges) {
        return fail(line, "the script makes more than " + std::to_string(kMaxEdges) + " edges");
      }
    }
    cursor += durationNs;
    if (cursor > kMaxTimeNs) {
      return fail(line, "the capture would be longer than the nanosecond clock can count");
    }
    return true;
  }

  // The sample rate against the bit rate in force, for a statement that sends characters.
  bool sampledOften(size_t line) {
    if (sampleRateHz == 0) {
      return true;
    }
    const double samplesPerBit = static_cast<double>(sampleRateHz) / bitrate;
    if (samplesPerBit >= kMinSamplesPerBit) {
      return true;
    }
    char perBit[32];
    std::snprintf(perBit, sizeof perBit, "%.2f", samplesPerBit);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", bitrate);
    const std::string setBy =
        bitrateLine != 0 ? " (set on line " + std::to_string(bitrateLine) + ")" : " (the default)";
    return fail(line, "sample rate " + std::to_string(sampleRateHz) + " Hz gives only " + perBit +
                          " samples per bit at " + rate + " bit/s" + setBy + "; at least " +
                          std::to_string(static_cast<int>(kMinSamplesPerBit)) +
                          " are needed (raise --samplerate)");
  }

  bool run(const std::vector<Statement> &statements);
  bool playFrame(const Statement &s);
  bool finish(const SimulationOptions &options, capture::Capture &out);
};

bool Player::run(const std::vector<Statement> &statements) {
  using Kind = Statement::Kind;
  for (const Statement &s : statements) {
    if (++statementsPlayed > kMaxStatements) {
      return fail(s.line, "the script plays more than " + std::to_string(kMaxStatements) +
                              " statements (repeats within repeats)");
    }
    switch (s.kind) {
    case Kind::Bitrate:
      bitrate = s.number;
      bitrateLine = s.line;
      break;
    case Kind::Checksum:
      enhanced = s.number != 0;
      break;
    case Kind::Interbyte:
      interbyte = s.duration;
      break;
    case Kind::ResponseSpace:
      responseSpace = s.duration;
      break;
    case Kind::Offset:
      offsetPercent = s.number;
      break;
    case Kind::Jitter:
      jitter = s.duration;
      break;
    case Kind::BreakBits:
      breakBits = s.number;
      break;
    case Kind::DelimiterBits:
      delimiterBits = s.number;
      break;
    case Kind::Lead:
      if (started) {
        return fail(s.line, "lead must come before the first frame, gap or spike");
      }
      leadSet = true;
      leadNs = resolve(s.duration);
      leadLine = s.line;
      break;
    case Kind::Trail:
      trailSet = true;
      trailNs = resolve(s.duration);
      trailLine = s.line;
      break;
    case Kind::Channel:
      channelName = s.text;
      break;
    case Kind::Gap:
      start();
      if (!emit(1, resolve(s.duration), 0, s.line)) {
        return false;
      }
      break;
    case Kind::Spike: {
      start();
      const double width = resolve(s.duration);
      const double begin = s.hasAt ? resolve(s.at) : cursor;
      spikes.push_back({std::llround(begin), std::llround(begin + width), s.level});
      if (!s.hasAt && !emit(1, width, 0, s.line)) {
        return false;
      }
      break;
    }
    case Kind::Frame:
    case Kind::Bytes:
      if (!sampledOften(s.line)) {
        return false;
      }
      start();
      if (!playFrame(s)) {
        return false;
      }
      break;
    case Kind::Repeat:
      for (uint64_t i = 0; i < s.count; ++i) {
        if (!run(s.body)) {
          return false;
        }
      }
      break;
    }
  }
  return true;
}

struct Character {
  uint8_t value;
  double bitNs;
  double spaceBeforeNs;
  bool stopLow;
  double startTime = 0; // filled while playing
};

bool Player::playFrame(const Statement &s) {
  const FrameOptions &o = s.options;
  const bool header = s.kind == Statement::Kind::Frame;
  const double offset = o.hasOffset ? o.offsetPercent : offsetPercent;
  const double headerBitNs = nominalBitNs() / (1 + offset / 100);
  const double responseBitNs =
      o.hasResponseOffset ? nominalBitNs() / (1 + o.responseOffsetPercent / 100) : headerBitNs;
  const double spaceNs = resolve(o.hasSpace ? o.space : interbyte);
  const double responseSpaceNs = resolve(o.hasResponseSpace ? o.responseSpace : responseSpace);
  const auto jitterNs =
      static_cast<int64_t>(std::llround(resolve(o.hasJitter ? o.jitter : jitter)));

  std::vector<Character> characters;
  if (header) {
    uint8_t pid = protectedId(s.id);
    if (o.badParity) {
      pid ^= 0x80;
    }
    if (o.pid >= 0) {
      pid = static_cast<uint8_t>(o.pid);
    }
    characters.push_back({0x55, headerBitNs, 0, false});
    characters.push_back({pid, headerBitNs, spaceNs, false});
    if (s.response) {
      bool useEnhanced = enhanced;
      if (o.checksumModel >= 0) {
        useEnhanced = o.checksumModel == 1;
      } else if (s.ldfChecksum >= 0) {
        useEnhanced = s.ldfChecksum == 1;
      } else if (s.diagnostic) {
        useEnhanced = false; // diagnostic frames always use the classic checksum
      }
      uint8_t checksum = linChecksum(pid, s.data.data(), s.data.size(), useEnhanced);
      if (o.badChecksum) {
        checksum ^= 0xFF;
      }
      if (o.checksum >= 0) {
        checksum = static_cast<uint8_t>(o.checksum);
      }
      for (size_t i = 0; i < s.data.size(); ++i) {
        characters.push_back({s.data[i], responseBitNs, i == 0 ? responseSpaceNs : spaceNs, false});
      }
      characters.push_back(
          {checksum, responseBitNs, s.data.empty() ? responseSpaceNs : spaceNs, false});
    }
  } else {
    for (size_t i = 0; i < s.data.size(); ++i) {
      characters.push_back({s.data[i], headerBitNs, i == 0 ? 0 : spaceNs, false});
    }
  }
  characters.resize(characters.size() - o.drop);
  for (int k : o.stopBitErrors) {
    characters[static_cast<size_t>(k)].stopLow = true;
  }

  const double breakNs = (o.breakBits >= 0 ? o.breakBits : breakBits) * headerBitNs;
  const double delimiterNs = (o.delimiterBits >= 0 ? o.delimiterBits : delimiterBits) * headerBitNs;
  const double breakStart = cursor;
  if (header) {
    if (!emit(0, breakNs, jitterNs, s.line) || !emit(1, delimiterNs, jitterNs, s.line)) {
      return false;
    }
  }
  for (size_t i = 0; i < characters.size(); ++i) {
    Character &c = characters[i];
    if (i > 0 && !emit(1, c.spaceBeforeNs, jitterNs, s.line)) {
      return false;
    }
    c.startTime = cursor;
    // 8N1, least significant bit first: start bit 0, eight data bits, stop bit 1.
    if (!emit(0, c.bitNs, jitterNs, s.line)) {
      return false;
    }
    for (unsigned b = 0; b < 8; ++b) {
      if (!emit((c.value >> b) & 1, c.bitNs, jitterNs, s.line)) {
        return false;
      }
    }
    if (!emit(c.stopLow ? 0 : 1, c.bitNs, jitterNs, s.line)) {
      return false;
    }
  }
  // Back to the idle level: a dominant stop bit ends here.
  if (!emit(1, 0, jitterNs, s.line)) {
    return false;
  }

  for (const SpikeOption &spike : o.spikes) {
    double begin = 0;
    int baseLevel = 1;
    if (spike.character == kBreakField) {
      begin = breakStart + spike.bit * headerBitNs;
      baseLevel = begin < breakStart + breakNs ? 0 : 1;
    } else {
      const Character &c = characters[static_cast<size_t>(spike.character)];
      begin = c.startTime + spike.bit * c.bitNs;
      const auto bit = static_cast<unsigned>(spike.bit);
      baseLevel = bit == 0 ? 0 : bit <= 8 ? ((c.value >> (bit - 1)) & 1) : (c.stopLow ? 0 : 1);
    }
    const int spikeLevel = spike.level >= 0 ? spike.level : 1 - baseLevel;
    spikes.push_back({std::llround(begin), std::llround(begin + resolve(spike.width)), spikeLevel});
  }
  return true;
}

// Forces every spike's level over its [begin, end) on a waveform that starts at level 1, later
// spikes over earlier ones, in one pass over the edges and the spikes' ends: applying them one
// by one moved the edges behind each, which made many spikes over many edges quadratic.
void overlaySpikes(std::vector<int64_t> &edges, const std::vector<Spike> &spikes) {
  struct Boundary {
    int64_t time;
    size_t spike;
    bool opens;
  };
  std::vector<Boundary> boundaries;
  for (size_t i = 0; i < spikes.size(); ++i) {
    if (spikes[i].end > spikes[i].begin) {
      boundaries.push_back({spikes[i].begin, i, true});
      boundaries.push_back({spikes[i].end, i, false});
    }
  }
  if (boundaries.empty()) {
    return;
  }
  std::sort(boundaries.begin(), boundaries.end(),
            [](const Boundary &a, const Boundary &b) { return a.time < b.time; });
  std::vector<int64_t> result;
  result.reserve(edges.size() + boundaries.size());
  std::set<size_t> active; // spikes covering the current time; the latest one rules
  int base = 1;            // the waveform's own level
  int level = 1;           // the level written so far
  size_t e = 0;
  size_t b = 0;
  while (e < edges.size() || b < boundaries.size()) {
    const int64_t t = b >= boundaries.size() ? edges[e]
                      : e >= edges.size()    ? boundaries[b].time
                                             : std::min(edges[e], boundaries[b].time);
    for (; e < edges.size() && edges[e] == t; ++e) {
      base ^= 1;
    }
    for (; b < boundaries.size() && boundaries[b].time == t; ++b) {
      if (boundaries[b].opens) {
        active.insert(boundaries[b].spike);
      } else {
        active.erase(boundaries[b].spike);
      }
    }
    const int now = active.empty() ? base : spikes[*active.rbegin()].level;
    if (now != level) {
      result.push_back(t);
      level = now;
    }
  }
  edges = std::move(result);
}

bool Player::finish(const SimulationOptions &options, capture::Capture &out) {
  start();
  const double endNs = cursor + (trailSet ? trailNs : 10 * nominalBitNs());
  // The lead and the trail move the clock without an edge, so emit() never saw them.
  if (!(endNs <= kMaxTimeNs)) {
    return fail(trailSet ? trailLine : leadLine,
                "the capture would be longer than the nanosecond clock can count");
  }

  // Jitter: each edge moved by a uniform offset in [-j, +j], never onto or before the edge
  // before it. The modulo mapping (rather than std::uniform_int_distribution) gives the same
  // captures with every standard library.
  std::mt19937_64 random(options.seed);
  std::vector<int64_t> times;
  times.reserve(edges.size());
  for (const BaseEdge &e : edges) {
    int64_t t = e.time;
    if (e.jitter > 0) {
      const auto span = static_cast<uint64_t>(2 * e.jitter + 1);
      t += static_cast<int64_t>(random() % span) - e.jitter;
    }
    if (!times.empty() && t <= times.back()) {
      t = times.back() + 1;
    }
    times.push_back(t);
  }
  overlaySpikes(times, spikes);

  capture::Channel channel;
  channel.name = channelName;
  channel.initialLevel = 1;
  for (int64_t t : times) {
    if (t <= 0) {
      channel.initialLevel ^= 1; // the capture starts after this change
    } else {
      channel.edges.push_back(t);
    }
  }
  out = capture::Capture{};
  out.start = 0;
  int64_t end = std::llround(endNs);
  if (!channel.edges.empty()) {
    end = std::max(end, channel.edges.back());
  }
  for (const Spike &spike : spikes) {
    end = std::max(end, spike.end);
  }
  out.end = end;
  out.channels.push_back(std::move(channel));
  return true;
}

} // namespace

bool simulate(const Script &script, const SimulationOptions &options, capture::Capture &out,
              std::string &error) {
  Player player(script, options.sampleRateHz);
  if (!player.run(script.statements) || !player.finish(options, out)) {
    error = player.error;
    return false;
  }
  return true;
}

} // namespace linsim
