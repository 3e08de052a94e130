/*
 * Turns the plug-in's decoded element arrays into per-identifier and bus timing, then into JSON.
 * timingOfRun copies the layers' records onto the capture's time axis, has them cut into frames
 * and passes these to the analysis with the names that frameNames collects from layer 3.
 * timingJson reads only the finished BusTiming, so it needs no host. Its captureStart must be on
 * the same axis as the shifted records, since each time is written as a difference from it.
 */
#include "run_timing.h"

#include "frame_signals.h"
#include "text_encoding.h"

namespace lindecode {
namespace {

using Json = nlohmann::ordered_json;

Json rangeJson(const Range &range) {
  if (range.count == 0) {
    return nullptr;
  }
  return Json{{"min", range.min}, {"mean", range.mean}, {"max", range.max}};
}

Json errorsJson(const ErrorCounts &e) {
  return Json{{"stopBit", e.stopBit},       {"undefinedBit", e.undefinedBit},
              {"byteError", e.byteError},   {"pidParity", e.pidParity},
              {"incomplete", e.incomplete}, {"idNotDefined", e.idNotDefined},
              {"checksum", e.checksum},     {"eventTriggered", e.eventTriggered}};
}

// Subtracts as integers before converting, so large absolute times lose no precision: 1,500,000 ns
// after the start gives 1.5.
double msSince(int64_t t, int64_t start) { return static_cast<double>(t - start) / 1e6; }

// Copies of a layer's records with their times moved back onto the capture's axis: the
// plug-in decoded times counted from the capture's start.
template <typename T> std::vector<T> layerRecords(const PluginHost &host, int32_t layer) {
  const LayerOutput &out = host.output(layer);
  std::vector<T> records;
  records.reserve(static_cast<size_t>(out.count));
  for (int64_t i = 0; i < out.count; ++i) {
    // A copy, so the host's own records keep their unshifted times and a second call does not add
    // the base twice.
    T record = out.record<T>(i);
    record.startTime += host.timeBase();
    record.endTime += host.timeBase();
    records.push_back(record);
  }
  return records;
}

} // namespace

std::map<uint8_t, std::string> frameNames(PluginHost &host) {
  // A good frame's label is its name. A faulty one is labelled only as an error, but its text
  // still opens with the frame's name as headline, unless the identifier is unknown or the
  // frame is a diagnostic one, whose headline describes the service instead.
  std::map<uint8_t, std::string> names;
  // Kept apart from the labels, so that a name taken from a faulty frame does not stop a later
  // good frame with the same identifier from supplying its label.
  std::map<uint8_t, std::string> fromHeadlines;
  const LayerOutput &signals = host.output(3);
  for (int64_t i = 0; i < signals.count; ++i) {
    const auto element = signals.record<SignalElement>(i);
    const FrameElement *first = element.flags == idleElement ? nullptr : firstFrame(element);
    // Elements without a frame or without a header give no identifier to name. An identifier that
    // already has a label is skipped too, so the first good frame decides.
    if (first == nullptr || (first->flags & headerless) != 0 || names.count(first->frameId) != 0) {
      continue;
    }
    if (element.flags == 0) {
      names[first->frameId] = toUtf8(host.label(3, i));
      continue;
    }
    if ((first->flags & (idNotDefined | pidError)) != 0 || first->diagClass != notDiagnostic ||
        fromHeadlines.count(first->frameId) != 0) {
      continue;
    }
    const std::vector<TextSpan> spans = host.renderText(3, i);
    // Only the first span counts, and only in the headline colour; any other opening text is not
    // taken as a name.
    if (!spans.empty() && spans[0].color == LIN_COLOR_HEADLINE) {
      fromHeadlines[first->frameId] = toUtf8(spans[0].text);
    }
  }
  names.merge(fromHeadlines); // keeps the good frames' labels where both are known
  return names;
}

RunTiming timingOfRun(PluginHost &host, int loadBuckets) {
  RunTiming run;
  const std::vector<BitElement> bits = layerRecords<BitElement>(host, 1);
  const bool frameLayer = host.layer(2) != nullptr;
  const std::vector<FrameElement> frames =
      frameLayer ? layerRecords<FrameElement>(host, 2) : std::vector<FrameElement>{};
  // A null pointer means the frame layer did not run, which differs from an empty vector, where it
  // ran and gave no frames.
  run.frames = busFrames(bits, frameLayer ? &frames : nullptr);
  run.bus = analyseTiming(bits, run.frames, frameLayer, frameNames(host), loadBuckets);
  return run;
}

Json timingJson(const BusTiming &bus, int64_t captureStart, bool withSeries) {
  Json out;
  Json rate = rangeJson(bus.bitRate);
  // Indexing a null value with a key would turn it into an object, so without this test an
  // unmeasured bit rate would come out as an object holding only a sample count.
  if (!rate.is_null()) {
    rate["samples"] = bus.bitRate.count;
  }
  out["bitRate"] = std::move(rate);
  // Load and idle time need a span between two different breaks. With a single break both break
  // times are still written, as equal numbers, while the load and idle values are null.
  const bool window = bus.firstBreak != kNoTime && bus.lastBreak > bus.firstBreak;
  out["busLoad"] = window ? Json(bus.busLoad) : Json(nullptr);
  out["firstBreakMs"] =
      bus.firstBreak != kNoTime ? Json(msSince(bus.firstBreak, captureStart)) : Json();
  out["lastBreakMs"] =
      bus.lastBreak != kNoTime ? Json(msSince(bus.lastBreak, captureStart)) : Json();
  out["longestIdleMs"] = window ? Json(static_cast<double>(bus.longestIdleNs) / 1e6) : Json();
  out["longestIdleAtMs"] = window && bus.longestIdleStart != kNoTime
                               ? Json(msSince(bus.longestIdleStart, captureStart))
                               : Json();
  out["headers"] = bus.headers;
  out["headerlessRuns"] = bus.headerlessRuns;
  out["frameLayer"] = bus.frameLayer;
  Json frames = Json::array();
  for (const IdTiming &t : bus.ids) {
    Json f;
    f["id"] = t.id;
    f["name"] = t.name;
    f["count"] = t.count;
    f["responses"] = t.responses;
    f["periodMs"] = rangeJson(t.periodMs);
    f["headerUs"] = rangeJson(t.headerUs);
    f["responseSpaceUs"] = rangeJson(t.responseSpaceUs);
    f["durationUs"] = rangeJson(t.durationUs);
    f["frameMaxUs"] = rangeJson(t.frameMaxUs);
    f["durationOverMax"] = t.durationOverMax;
    f["interByteUs"] = rangeJson(t.interByteUs);
    f["errors"] = errorsJson(t.errors);
    if (withSeries) {
      Json periods = Json::array();
      // Only the time stamp is converted here; the period itself is already in milliseconds.
      for (const auto &[at, ms] : t.periods) {
        periods.push_back(Json::array({msSince(at, captureStart), ms}));
      }
      f["periods"] = std::move(periods);
    }
    frames.push_back(std::move(f));
  }
  out["frames"] = std::move(frames);
  if (withSeries) {
    Json load = Json::array();
    for (const auto &[at, share] : bus.loadOverTime) {
      load.push_back(Json::array({msSince(at, captureStart), share}));
    }
    out["loadOverTime"] = std::move(load);
  }
  return out;
}

} // namespace lindecode
