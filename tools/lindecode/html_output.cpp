#include "html_output.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "frame_signals.h"
#include "html_page.h" // kPageTemplate, generated from html/page.html
#include "lin_decoder/lin_decoder_version.h"
#include "run_timing.h"
#include "text_encoding.h"

namespace lindecode {
namespace {

using Json = nlohmann::ordered_json;

// Where the page template takes its data: the JSON is put in place of this marker.
constexpr std::string_view kDataMarker = "/*@LINDECODE_DATA@*/";

// Text that valid UTF-8 already is stays as it is, so that dumping never fails.
std::string dumpJson(const Json &json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

size_t digits(int64_t value) {
  size_t n = value < 0 ? 2 : 1;
  for (uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
       v >= 10; v /= 10) {
    ++n;
  }
  return n;
}

// The elements of one layer as the page holds them: parallel columns, times as differences
// from the element before (the first from the capture's start), everything else a record of a
// table shared by all layers, since most elements repeat another's text.
struct LayerColumns {
  std::vector<int64_t> index;
  std::vector<int64_t> start;
  std::vector<std::optional<int64_t>> end;
  std::vector<size_t> record;
};

struct Records {
  std::unordered_map<std::string, size_t> ids;
  std::vector<std::string> texts; // each a JSON object

  size_t idOf(std::string text) {
    const auto [at, added] = ids.emplace(text, texts.size());
    if (added) {
      texts.push_back(std::move(text));
    }
    return at->second;
  }
};

// A column of integers as a JSON array, each as its difference from the one before.
void appendDeltas(std::string &out, const std::vector<int64_t> &values, size_t count,
                  int64_t origin) {
  out += '[';
  int64_t before = origin;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      out += ',';
    }
    fmt::format_to(std::back_inserter(out), "{}", values[i] - before);
    before = values[i];
  }
  out += ']';
}

std::string layerJson(const LayerColumns &c, size_t count, int64_t origin) {
  std::string out = "{\"index\":";
  appendDeltas(out, c.index, count, -1);
  out += ",\"start\":";
  appendDeltas(out, c.start, count, origin);
  out += ",\"length\":[";
  for (size_t i = 0; i < count; ++i) {
    out += i > 0 ? "," : "";
    out += c.end[i] ? std::to_string(*c.end[i] - c.start[i]) : "null";
  }
  out += "],\"record\":[";
  for (size_t i = 0; i < count; ++i) {
    out += i > 0 ? "," : "";
    out += std::to_string(c.record[i]);
  }
  out += "]}";
  return out;
}

// The colour codes as CSS, from the same styles the text format uses on a terminal, so that
// each code has one look in every output.
Json colourTable() {
  // The SGR colours of the terminal styles, in the tones of a light page.
  constexpr std::string_view kPalette[] = {"#000000", "#c0262d", "#1a7f37", "#9a6700",
                                           "#0550ae", "#8250df", "#0e7c86", "#57606a"};
  Json table = Json::object();
  for (const int32_t code : {LIN_COLOR_BIT_LAYER, LIN_COLOR_FRAME_HEADER, LIN_COLOR_CONTENT,
                             LIN_COLOR_REMARK, LIN_COLOR_HEADLINE, LIN_COLOR_ERROR, LIN_COLOR_ASCII,
                             LIN_COLOR_SIGNAL, LIN_COLOR_ASCII_GAP}) {
    std::string_view style = ansiStyle(code);
    Json css = {{"color", nullptr}, {"bold", false}, {"dim", false}};
    while (!style.empty()) {
      const size_t semicolon = style.find(';');
      const std::string_view part = style.substr(0, semicolon);
      style =
          semicolon == std::string_view::npos ? std::string_view() : style.substr(semicolon + 1);
      if (part == "1") {
        css["bold"] = true;
      } else if (part == "2") {
        css["dim"] = true;
      } else if (part.size() == 2 && part[0] == '3' && part[1] >= '0' && part[1] <= '7') {
        css["color"] = kPalette[part[1] - '0'];
      }
    }
    table[std::to_string(code)] = std::move(css);
  }
  return table;
}

Json summaryJson(const RunSummary &s, const std::string &tail) {
  return Json{{"headers", s.breakFields},
              {"dataBytes", s.dataBytes},
              {"framesDecoded", s.framesDecoded},
              {"frames", s.frames},
              {"framesWithErrors", s.framesWithErrors},
              {"headerlessRuns", s.headerlessRuns},
              {"errors",
               {{"stopBit", s.stopBitErrors},
                {"undefinedBit", s.undefinedBits},
                {"byteError", s.physicalBitErrors},
                {"pidParity", s.pidErrors},
                {"incomplete", s.incompleteFrames},
                {"idNotDefined", s.undefinedIds},
                {"checksum", s.checksumErrors},
                {"eventTriggered", s.eventTriggeredErrors},
                {"pduSequence", s.pduSequenceErrors},
                {"pduCounter", s.pduCounterErrors}}},
              {"bitRate", s.rateSamples == 0 ? Json(nullptr)
                                             : Json{{"min", s.rateMin},
                                                    {"mean", s.rateMean},
                                                    {"max", s.rateMax},
                                                    {"samples", s.rateSamples}}},
              {"text", formatSummary(s) + tail}};
}

// What is wrong with a frame, as the table's status column says it; empty when nothing is.
std::string frameStatus(const BusFrame &frame) {
  const struct {
    bool set;
    const char *text;
  } kinds[] = {
      {!frame.id, "no header"},
      {(frame.bitFlags & stopBitError) != 0, "stop bit"},
      {(frame.bitFlags & undefinedBitValue) != 0, "undefined bit"},
      {(frame.frameFlags & physicalBitError) != 0, "byte error"},
      {(frame.frameFlags & pidError) != 0, "PID parity"},
      {(frame.frameFlags & frameIncomplete) != 0, "incomplete"},
      {(frame.frameFlags & idNotDefined) != 0, "ID not defined"},
      {(frame.frameFlags & checksumError) != 0, "checksum"},
      {(frame.frameFlags & eventTriggeredStatus) != 0, "event-triggered"},
  };
  std::string status;
  for (const auto &k : kinds) {
    if (k.set) {
      status += fmt::format("{}{}", status.empty() ? "" : ", ", k.text);
    }
  }
  return status;
}

// The signal layer's text of each layer-2 element that starts a layer-3 element, without the
// headline (the frame's name, which has a column of its own).
std::unordered_map<int64_t, std::string> signalTexts(PluginHost &host) {
  std::unordered_map<int64_t, std::string> texts;
  const LayerOutput &frames = host.output(2);
  const LayerOutput &signals = host.output(3);
  if (frames.count == 0) {
    return texts;
  }
  const auto *base = reinterpret_cast<const FrameElement *>(frames.at(0));
  for (int64_t i = 0; i < signals.count; ++i) {
    const auto element = signals.record<SignalElement>(i);
    const FrameElement *first = element.flags == idleElement ? nullptr : firstFrame(element);
    if (first == nullptr) {
      continue;
    }
    // Spaced as the text format does it, so that one signal does not run into the next.
    std::vector<TextSpan> spans = spacedSpans(host.renderText(3, i), {});
    std::vector<std::string> pieces;
    for (const TextSpan &span : spans) {
      pieces.push_back(span.text);
    }
    pieces = toUtf8Pieces(pieces);
    std::string text;
    for (size_t k = 0; k < spans.size(); ++k) {
      if (k == 0 && spans[k].color == LIN_COLOR_HEADLINE) {
        continue;
      }
      text += pieces[k];
    }
    while (!text.empty() && text.back() == ' ') {
      text.pop_back();
    }
    texts[first - base] = std::move(text);
  }
  return texts;
}

bool inFilter(const ElementFilter &f, int64_t since, const std::optional<uint8_t> &id, bool error) {
  if ((f.from && since < *f.from) || (f.to && since > *f.to)) {
    return false;
  }
  if (f.errorsOnly && !error) {
    return false;
  }
  return f.ids.empty() || (id && f.ids.count(*id) != 0);
}

// The frame table: [start, end, id, name, data, checksum, status, signals], and the start of
// every faulty frame for the overview's markers.
Json frameRows(PluginHost &host, const RunTiming &timing, const OutputOptions &output,
               int64_t captureStart, Json &errorTimes) {
  const std::map<uint8_t, std::string> names = frameNames(host);
  const std::unordered_map<int64_t, std::string> signals = signalTexts(host);
  Json rows = Json::array();
  errorTimes = Json::array();
  for (const BusFrame &frame : timing.frames) {
    const std::string status = frameStatus(frame);
    if (!status.empty()) {
      errorTimes.push_back(frame.start);
    }
    if (!inFilter(output.filter, frame.start - captureStart, frame.id, !status.empty())) {
      continue;
    }
    std::string data;
    for (size_t k = 0; k < frame.response.size() && k < frame.dataCount; ++k) {
      fmt::format_to(std::back_inserter(data), "{}{:02X}", k == 0 ? "" : " ",
                     frame.response[k].value);
    }
    const bool checksum = frame.hasChecksum && frame.response.size() > frame.dataCount;
    const auto name = frame.id ? names.find(*frame.id) : names.end();
    const auto text = signals.find(frame.frameIndex);
    rows.push_back(
        Json::array({frame.start, frame.end, frame.id ? Json(*frame.id) : Json(nullptr),
                     name != names.end() ? name->second : "", data,
                     checksum ? fmt::format("{:02X}", frame.response[frame.dataCount].value) : "",
                     status, text != signals.end() ? text->second : ""}));
  }
  return rows;
}

// The waveform between `from` and `to` (ns on the capture's axis): the level at `from` and
// the edges after it.
struct Wave {
  int32_t level = 1;
  int64_t from = 0;
  int64_t to = 0;
  std::vector<int64_t> edges;
};

Wave waveOf(const PageSource &source, const ElementFilter &filter) {
  Wave wave;
  wave.from = source.start + filter.from.value_or(0);
  wave.to = filter.to ? std::min(source.end, source.start + *filter.to) : source.end;
  const std::vector<int64_t> &edges = *source.edges;
  const auto first = std::lower_bound(edges.begin(), edges.end(), wave.from);
  const auto last = std::upper_bound(first, edges.end(), wave.to);
  const auto before = first - edges.begin();
  wave.level = (before % 2 == 0) ? source.initialLevel : 1 - source.initialLevel;
  wave.edges.assign(first, last);
  return wave;
}

std::string trimmed(const std::string &text) {
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string omittedNote(int64_t cut, const PageSource &source, const LayerColumns *bits,
                        size_t bitsKept, const Wave &wave, size_t edgesKept) {
  std::string left;
  if (bits != nullptr && bitsKept < bits->start.size()) {
    left += fmt::format("{} of {} bit-layer elements", bits->start.size() - bitsKept,
                        bits->start.size());
  }
  if (edgesKept < wave.edges.size()) {
    left += fmt::format("{}{} of {} edges of the waveform", left.empty() ? "" : " and ",
                        wave.edges.size() - edgesKept, wave.edges.size());
  }
  return fmt::format("This capture is too long for one page: the bit layer and the waveform are "
                     "shown up to {} since the capture start, and {} after it were left out "
                     "(the frames and signals are all here). Decode again with --from and --to "
                     "to see a part of the capture in full.",
                     trimmed(formatTime(cut - source.start)), left);
}

} // namespace

std::optional<int64_t> detailEnd(const std::vector<int64_t> &starts,
                                 const std::vector<size_t> &costs, size_t budget) {
  size_t used = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    used += costs[i];
    if (used > budget) {
      return starts[i];
    }
  }
  return std::nullopt;
}

bool writeHtmlPage(PluginHost &host, const OutputOptions &output, const PageSource &source,
                   std::FILE *out, const volatile std::sig_atomic_t *abortFlag, size_t budget) {
  // The elements, as the jsonl lines of the same run.
  Records records;
  std::map<int32_t, LayerColumns> layers;
  for (const int32_t layer : output.layers) {
    layers[layer];
  }
  const bool complete =
      visitJsonLines(host, output, abortFlag, [&](int32_t layer, std::string &line) {
        Json record = Json::parse(line);
        LayerColumns &c = layers[layer];
        c.index.push_back(record["index"].get<int64_t>());
        c.start.push_back(record["start"].get<int64_t>());
        c.end.push_back(record["end"].is_null()
                            ? std::nullopt
                            : std::optional<int64_t>(record["end"].get<int64_t>()));
        for (const char *key : {"layer", "index", "start", "end"}) {
          record.erase(key);
        }
        c.record.push_back(records.idOf(dumpJson(record)));
      });
  if (!complete) {
    return false;
  }

  const RunTiming timing = timingOfRun(host, 200);
  Json errorTimes;
  Json data;
  data["version"] = LIN_DECODER_VERSION_STRING;
  data["capture"] = {{"name", toUtf8(source.captureName)},
                     {"channel", toUtf8(source.channelName)},
                     {"start", source.start},
                     {"end", source.end},
                     {"sampleRateHz", source.sampleRateHz}};
  data["note"] = source.note;
  data["layers"] = output.layers;
  data["colours"] = colourTable();
  data["summary"] =
      summaryJson(source.summary ? *source.summary : summarize(host), source.summaryTail);
  data["timing"] = timingJson(timing.bus, source.start, true);
  data["frames"] = frameRows(host, timing, output, source.start, errorTimes);
  data["errors"] = std::move(errorTimes);

  // Everything but the bit layer and the waveform is kept whole; they share what is left.
  std::string fixed = dumpJson(data);
  fixed.pop_back(); // the closing brace; the columns follow
  std::string recordList = "[";
  for (size_t i = 0; i < records.texts.size(); ++i) {
    recordList += (i > 0 ? "," : "") + records.texts[i];
  }
  recordList += "]";
  std::string upperLayers;
  for (const auto &[layer, columns] : layers) {
    if (layer != 1) {
      upperLayers +=
          fmt::format(",\"{}\":{}", layer, layerJson(columns, columns.start.size(), source.start));
    }
  }
  const Wave wave = waveOf(source, output.filter);
  const size_t fixedSize =
      fixed.size() + recordList.size() + upperLayers.size() + kPageTemplate.size();
  const LayerColumns *bits = layers.count(1) != 0 ? &layers[1] : nullptr;

  // The detail in time order with its cost: a bit-layer element's four numbers, an edge's one.
  std::vector<int64_t> starts;
  std::vector<size_t> costs;
  {
    size_t b = 0;
    size_t e = 0;
    const size_t bitCount = bits != nullptr ? bits->start.size() : 0;
    int64_t bitBefore = source.start;
    int64_t edgeBefore = wave.from;
    while (b < bitCount || e < wave.edges.size()) {
      if (e >= wave.edges.size() || (b < bitCount && bits->start[b] <= wave.edges[e])) {
        const int64_t start = bits->start[b];
        const int64_t length = bits->end[b].value_or(0) - start;
        starts.push_back(start);
        costs.push_back(digits(start - bitBefore) + digits(length) +
                        digits(static_cast<int64_t>(bits->record[b])) + 5);
        bitBefore = start;
        ++b;
      } else {
        starts.push_back(wave.edges[e]);
        costs.push_back(digits(wave.edges[e] - edgeBefore) + 1);
        edgeBefore = wave.edges[e];
        ++e;
      }
    }
  }
  const std::optional<int64_t> cut =
      detailEnd(starts, costs, budget > fixedSize ? budget - fixedSize : 0);
  size_t bitsKept = bits != nullptr ? bits->start.size() : 0;
  size_t edgesKept = wave.edges.size();
  if (cut) {
    if (bits != nullptr) {
      bitsKept = static_cast<size_t>(
          std::lower_bound(bits->start.begin(), bits->start.end(), *cut) - bits->start.begin());
    }
    edgesKept = static_cast<size_t>(std::lower_bound(wave.edges.begin(), wave.edges.end(), *cut) -
                                    wave.edges.begin());
  }

  std::string page = fixed;
  page += ",\"omitted\":";
  page += cut ? dumpJson(Json(omittedNote(*cut, source, bits, bitsKept, wave, edgesKept))) : "null";
  page += ",\"records\":" + recordList;
  page += ",\"elements\":{";
  page += bits != nullptr ? "\"1\":" + layerJson(*bits, bitsKept, source.start) : "";
  page += bits != nullptr ? upperLayers : upperLayers.substr(upperLayers.empty() ? 0 : 1);
  page += "}";
  page += fmt::format(",\"wave\":{{\"level\":{},\"from\":{},\"to\":{},\"detailEnd\":{},\"edges\":",
                      wave.level, wave.from, wave.to, cut ? std::to_string(*cut) : "null");
  appendDeltas(page, wave.edges, edgesKept, wave.from);
  page += "}}";

  // The data sits in a script element: "</script" inside a string would end it early. '<'
  // appears in JSON only inside strings, where its escape means the same.
  std::string escaped;
  escaped.reserve(page.size());
  for (const char c : page) {
    if (c == '<') {
      escaped += "\\u003c";
    } else {
      escaped += c;
    }
  }
  const size_t marker = kPageTemplate.find(kDataMarker);
  const std::string_view head = kPageTemplate.substr(0, marker);
  const std::string_view tail = kPageTemplate.substr(marker + kDataMarker.size());
  std::fwrite(head.data(), 1, head.size(), out);
  std::fwrite(escaped.data(), 1, escaped.size(), out);
  std::fwrite(tail.data(), 1, tail.size(), out);
  std::fflush(out);
  return true;
}

} // namespace lindecode
