// `decode --format html`: one self-contained page of a decoding run. The waveform of the
// channel, a row of annotations per layer, the frame table, the summary and the timing analysis
// are drawn by the page's own script from data written into it; nothing is fetched, so the page
// works from a file with no network. The page template is tools/lindecode/html/page.html,
// built into the program.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "element_output.h"
#include "plugin_host.h"

namespace lindecode {

// The capture the run decoded, as the page shows it.
struct PageSource {
  std::string captureName; // the file's name, without its folder
  std::string channelName;
  int64_t start = 0; // ns, the capture's time axis
  int64_t end = 0;
  uint64_t sampleRateHz = 0; // 0: not sampled
  int32_t initialLevel = 1;
  const std::vector<int64_t> *edges = nullptr; // the channel's transitions
  std::string note; // shown on the page under the title, e.g. where the description came from
  // The run's summary as the text format ends with it (with what only the caller knows: the
  // jitter divisor, breaks without a header, warnings); summarize() of the host when none.
  std::optional<RunSummary> summary;
  std::string summaryTail; // lines the caller adds after the summary
};

// The page's data is held to this many bytes, which keeps a page of a long capture quick to
// open: the layers above the bit layer stay whole, and the bit layer and the waveform are cut
// at a point in time when what remains would not fit.
inline constexpr size_t kPageDataBudget = 18'000'000;

// Where the bit layer and the waveform end when the detail has to be cut to `budget` bytes:
// items in time order (bit-layer elements and edges), each with its cost in bytes, are kept
// from the first until the sum would pass the budget. Returns the start time of the first item
// left out, or none when everything fits. `starts` and `costs` are parallel and sorted by start.
std::optional<int64_t> detailEnd(const std::vector<int64_t> &starts,
                                 const std::vector<size_t> &costs, size_t budget);

// Writes the page of the elements `output` chooses (its layers and filter) to `out`;
// `budget` bounds the page's data as above. Returns false when `abortFlag` was raised
// part-way.
bool writeHtmlPage(PluginHost &host, const OutputOptions &output, const PageSource &source,
                   std::FILE *out, const volatile std::sig_atomic_t *abortFlag,
                   size_t budget = kPageDataBudget);

} // namespace lindecode
