#include "info_command.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "decode_command.h"
#include "element_output.h"
#include "text_encoding.h"

namespace lindecode {
namespace {

using Json = nlohmann::ordered_json;

// Edges of a sync field: the falling edge of its start bit, then one edge per bit up to the
// rising edge of its stop bit.
constexpr size_t kSyncEdges = 10;
// Its bit time is taken between falling edges, from the start bit's to bit 7's, eight bits
// apart: a line that rises more slowly than it falls makes low bits longer than high ones,
// but leaves the falling edges' spacing alone.
constexpr size_t kLastSyncFall = 8;
constexpr double kSyncFallBits = 8.0;
constexpr double kMinBreakBits = 10; // a 0x00 byte is nine bits low; a break at least 13
constexpr double kMinDelimiterBits = 0.5;
constexpr double kBitTolerance = 0.25; // quarter of a bit: coarse sampling, jittered edges

void fail(const std::string &message) { std::fprintf(stderr, "lindecode: %s\n", message.c_str()); }

// Whether the low phase ending at edges[rise] (begun at edges[rise - 1]) starts a header;
// stores the bit time of its sync field.
bool isHeader(const std::vector<int64_t> &edges, size_t rise, double &bitNs) {
  const size_t syncStart = rise + 1;
  if (syncStart + kSyncEdges > edges.size()) {
    return false;
  }
  bitNs = static_cast<double>(edges[syncStart + kLastSyncFall] - edges[syncStart]) / kSyncFallBits;
  if (bitNs <= 0) {
    return false;
  }
  const double low = static_cast<double>(edges[rise] - edges[rise - 1]);
  const double delimiter = static_cast<double>(edges[syncStart] - edges[rise]);
  if (low < kMinBreakBits * bitNs || delimiter < kMinDelimiterBits * bitNs) {
    return false;
  }
  for (size_t k = syncStart; k + 1 < syncStart + kSyncEdges; ++k) {
    const double bit = static_cast<double>(edges[k + 1] - edges[k]);
    if (bit < (1 - kBitTolerance) * bitNs || bit > (1 + kBitTolerance) * bitNs) {
      return false;
    }
  }
  return true;
}

std::string rateText(uint64_t hz) {
  if (hz == 0) {
    return "none in the file (edge times in ns)";
  }
  if (hz >= 1000000) {
    return fmt::format("{} Hz ({:g} MHz)", hz, static_cast<double>(hz) / 1e6);
  }
  if (hz >= 1000) {
    return fmt::format("{} Hz ({:g} kHz)", hz, static_cast<double>(hz) / 1e3);
  }
  return fmt::format("{} Hz", hz);
}

std::string trimmed(std::string text) {
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The bit rate of a channel's headers: the median, and the range when the headers disagree
// by more than half a percent (several transmitters, or one off its nominal rate).
std::string bitRateText(const LinActivity &a) {
  std::string text = fmt::format("{:.0f} bit/s", a.rateMedian);
  if (a.rateMax - a.rateMin > 0.005 * a.rateMedian) {
    text += fmt::format(" ({:.0f} to {:.0f})", a.rateMin, a.rateMax);
  }
  return text;
}

std::string channelsText(const capture::Capture &capture) {
  std::vector<std::string> names;
  size_t nameWidth = 4;
  for (const capture::Channel &channel : capture.channels) {
    names.push_back("'" + terminalSafe(toUtf8(channel.name)) + "'");
    nameWidth = std::max(nameWidth, names.back().size());
  }
  std::string out =
      fmt::format("  {:>5}  {:<{}}  {:>9}  {}\n", "index", "name", nameWidth, "edges", "LIN");
  for (size_t i = 0; i < capture.channels.size(); ++i) {
    const capture::Channel &channel = capture.channels[i];
    const LinActivity a = findLinHeaders(channel);
    std::string lin;
    if (a.headers > 0) {
      lin =
          fmt::format("yes: {} header{}, {}", a.headers, a.headers == 1 ? "" : "s", bitRateText(a));
    } else {
      lin = channel.edges.empty() ? "no: the line never changes" : "no: no break and sync field";
    }
    out += fmt::format("  {:>5}  {:<{}}  {:>9}  {}\n", i, names[i], nameWidth, channel.edges.size(),
                       lin);
  }
  return out;
}

uint64_t edgeCount(const capture::Capture &capture) {
  uint64_t edges = 0;
  for (const capture::Channel &channel : capture.channels) {
    edges += channel.edges.size();
  }
  return edges;
}

std::string infoText(const std::string &path, capture::Format format,
                     const capture::Capture &capture) {
  std::string out = fmt::format("capture:     {}\n", path);
  out += fmt::format("format:      {}\n", capture::formatName(format));
  out += fmt::format("sample rate: {}\n", rateText(capture.sampleRateHz));
  out += fmt::format("duration:    {}\n", trimmed(formatTime(capture.end - capture.start)));
  out += fmt::format("edges:       {}\n", edgeCount(capture));
  out += fmt::format("channels:    {}\n", capture.channels.size());
  return out + channelsText(capture);
}

Json infoJson(const std::string &path, capture::Format format, const capture::Capture &capture) {
  Json channels = Json::array();
  for (size_t i = 0; i < capture.channels.size(); ++i) {
    const capture::Channel &channel = capture.channels[i];
    const LinActivity a = findLinHeaders(channel);
    Json lin = nullptr;
    if (a.headers > 0) {
      lin = Json{{"headers", a.headers},
                 {"bitRate", a.rateMedian},
                 {"bitRateMin", a.rateMin},
                 {"bitRateMax", a.rateMax}};
    }
    channels.push_back(Json{{"index", i},
                            {"name", toUtf8(channel.name)},
                            {"edges", channel.edges.size()},
                            {"lin", std::move(lin)}});
  }
  return Json{{"capture", toUtf8(path)},
              {"format", capture::formatName(format)},
              {"sampleRateHz", capture.sampleRateHz != 0 ? Json(capture.sampleRateHz) : Json()},
              {"startNs", capture.start},
              {"endNs", capture.end},
              {"durationNs", capture.end - capture.start},
              {"edges", edgeCount(capture)},
              {"channels", std::move(channels)}};
}

} // namespace

LinActivity findLinHeaders(const capture::Channel &channel) {
  const std::vector<int64_t> &edges = channel.edges;
  std::vector<double> rates;
  // Edge k leaves the line at initialLevel ^ ((k + 1) & 1): low after it when that is 0.
  const auto lowAfter = [&](size_t k) {
    return (channel.initialLevel ^ static_cast<int32_t>((k + 1) & 1)) == 0;
  };
  size_t k = 1;
  while (k < edges.size()) {
    double bitNs = 0;
    if (lowAfter(k - 1) && isHeader(edges, k, bitNs)) {
      rates.push_back(1e9 / bitNs);
      k += kSyncEdges + 1; // on to the edge after the stop bit's
    } else {
      ++k;
    }
  }
  LinActivity a;
  a.headers = rates.size();
  if (!rates.empty()) {
    std::sort(rates.begin(), rates.end());
    a.rateMin = rates.front();
    a.rateMax = rates.back();
    a.rateMedian = rates[rates.size() / 2];
  }
  return a;
}

int runInfo(const InfoOptions &o) {
  capture::ReadOptions readOptions;
  if (o.sampleRate && !capture::parseSampleRate(*o.sampleRate, readOptions.sampleRateHz)) {
    fail(fmt::format("--samplerate '{}' is not a sample rate (examples: 1000000, 1 MHz, 12.5kHz)",
                     *o.sampleRate));
    return kExitUsage;
  }
  std::string error;
  capture::Format format{};
  if (!capture::detectFormat(o.capturePath, format, error)) {
    fail(error);
    return kExitUsage;
  }
  capture::Capture capture;
  if (!capture::readCaptureAs(o.capturePath, format, readOptions, capture, error)) {
    // Raw bytes, sample-per-line CSV and a session without a rate say they need one; the
    // reader does not know which option gives it.
    if (!o.sampleRate && error.find("sample rate") != std::string::npos) {
      error += "; give it with --samplerate, e.g. --samplerate 1MHz";
    }
    fail(error);
    return kExitUsage;
  }
  if (o.json) {
    const std::string text = infoJson(o.capturePath, format, capture).dump(2) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else {
    const std::string text = infoText(o.capturePath, format, capture);
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::fflush(stdout);
  if (capture.channels.empty()) {
    fail(fmt::format("{}: the capture holds no channel", o.capturePath));
    return kExitUsage;
  }
  return kExitOk;
}

} // namespace lindecode
