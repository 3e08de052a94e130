// What lindecode prints after a run: the elements of the chosen layers as text lines, JSON
// lines or CSV rows, and the summary (frames, errors by kind, bit rate from the sync fields).
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "line_survey.h"
#include "output_filter.h"
#include "plugin_host.h"
#include "signal_layout.h"

namespace lindecode {

enum class OutputFormat { text, jsonl, csv, html };

// How writeElements spreads the work over threads. Each thread beyond the first fetches texts
// through a plug-in instance of its own, made for the purpose; one is made only for every
// `elementsPerThread` elements to write. `threads` 0: as many as the machine has, up to 8.
// Chunks of `chunkElements` elements are the unit of work.
struct OutputThreads {
  size_t threads = 0;
  int64_t elementsPerThread = 4096;
  size_t chunkElements = 256;
};

struct OutputOptions {
  OutputFormat format = OutputFormat::text;
  bool color = false;          // text only: ANSI styles from the colour codes
  std::vector<int32_t> layers; // layers to print, each registered
  int64_t captureStart = 0;    // text times are shown relative to it
  bool showIdle = false;       // text only: also the idle gaps of layer 3, which have no text
  bool hideNoenc = false;      // the signal layer was told to leave out signals without encoding
  const SignalLayout *layout = nullptr; // frames' signals, for per-signal fields; may be null
  ElementFilter filter;
  OutputThreads threads;
};

// Writes the elements of the chosen layers in time order (at equal start times the higher
// layer first, then by index), those the filter lets through. Layer-3 elements of frames that
// `layout` knows get their signals: jsonl "signals" [{name, raw, text}], a CSV row per signal,
// and in text a blank between signals that would otherwise touch. Returns false when
// `abortFlag` was raised part-way.
bool writeElements(PluginHost &host, const OutputOptions &options, std::FILE *out,
                   const volatile std::sig_atomic_t *abortFlag);

// The jsonl line (without its newline) of each element writeElements would write, in the same
// order, handed to `visit`. Returns false when `abortFlag` was raised part-way.
bool visitJsonLines(PluginHost &host, const OutputOptions &options,
                    const volatile std::sig_atomic_t *abortFlag,
                    const std::function<void(int32_t layer, std::string &line)> &visit);

// Whether an element has an error: bit errors, faulty frames, PDU errors (as --errors-only).
bool elementHasError(const PluginHost &host, int32_t layer, int64_t index);

// Counts over one run, from the bit layer and (when it ran) the frame and signal layers.
struct RunSummary {
  int64_t breakFields = 0;
  int64_t dataBytes = 0;
  int64_t stopBitErrors = 0;
  int64_t undefinedBits = 0;
  bool framesDecoded = false; // layer 2 ran
  int64_t frames = 0;         // layer-2 elements with a header
  int64_t framesWithErrors = 0;
  int64_t headerlessRuns = 0;
  int64_t physicalBitErrors = 0;
  int64_t pidErrors = 0;
  int64_t incompleteFrames = 0;
  int64_t undefinedIds = 0;
  int64_t checksumErrors = 0;
  int64_t eventTriggeredErrors = 0;
  bool signalsDecoded = false; // layer 3 ran
  int64_t pduSequenceErrors = 0;
  int64_t pduCounterErrors = 0;
  // Bit rate measured at each sync field: the byte after it lasts ten of the bit times the
  // decoder measured from that sync field.
  int64_t rateSamples = 0;
  double rateMean = 0;
  double rateMin = 0;
  double rateMax = 0;
  std::vector<LowSpan> breakSpans; // the break field elements' spans, in time order
  // Filled in by the decode command, from what it saw of the capture and chose for it.
  std::string jitterDivisor;       // the divisor used and why; empty: not shown
  int64_t breaksWithoutHeader = 0; // breaks followed by a sync field that no header took
  int64_t warnings = 0;            // warnings written to standard error
};

RunSummary summarize(const PluginHost &host);
// The summary as text lines, each ending in a newline.
std::string formatSummary(const RunSummary &summary);

// A time difference in engineering units, right-aligned in 11 columns: "  12.345 ms",
// "   1.234567 s", " 999.999 µs", "     250 ns". Exact: no floating point is involved.
std::string formatTime(int64_t ns);

// The element text as the text format shows it: the spans, cut also at `roleStarts` (byte
// offsets into the joined text where a new part such as a signal begins), with a blank put
// where two parts touch without whitespace, unless the second begins with punctuation.
// Each returned span keeps its colour; an added blank ends the span before it.
std::vector<TextSpan> spacedSpans(const std::vector<TextSpan> &spans,
                                  const std::vector<size_t> &roleStarts);

// One CSV field, quoted as RFC 4180 asks when it holds a comma, a quote, CR or LF.
std::string csvField(std::string_view text);

// Text for a terminal: C0 and C1 control characters and DEL written as \xNN, so element text
// taken from captured bytes can never drive the terminal. The digits are upper case, as in
// the frame and signal layers' byte values.
std::string terminalSafe(std::string_view utf8);

// The ANSI SGR parameters of a colour code, or empty for codes without a style.
std::string_view ansiStyle(int32_t color);

} // namespace lindecode
