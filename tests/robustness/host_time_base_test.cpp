// The host serves the plug-in times from 0 and adds the capture's start back to what it writes:
// the same traffic at the far ends of the 64-bit time axis (just below the largest time, and
// from far before the trigger) decodes to the same elements, each at the capture's own times.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture.h"
#include "element_output.h"
#include "lin_decoder/lin_decoder.h"
#include "linsim.h"
#include "plugin_host.h"

namespace {

const std::string kLdf = std::string(LIN_EXAMPLES_DIR) + "/example_network.ldf";

capture::Capture traffic() {
  linsim::Network network;
  std::vector<std::string> log;
  std::string error;
  linsim::Script script;
  capture::Capture c;
  const std::string text = "bitrate 19200\nframe BCM_Command HeaterRequest=medium\ngap 5ms\n"
                           "frame 0x10 02 32 badchecksum\ngap 5ms\nframe Seat_Status\n";
  EXPECT_TRUE(linsim::loadNetwork(kLdf, "", network, log, error) &&
              linsim::parseScript("t.lin", text, &network, script, error) &&
              linsim::simulate(script, {}, c, error))
      << error;
  return c;
}

capture::Capture shifted(capture::Capture c, int64_t offset) {
  c.start += offset;
  c.end += offset;
  for (capture::Channel &channel : c.channels) {
    for (int64_t &t : channel.edges) {
      t += offset;
    }
  }
  return c;
}

// The jsonl lines of layers 1 to 3, and the break fields' spans of the run's summary.
std::vector<nlohmann::json> decode(const capture::Capture &c,
                                   std::vector<lindecode::LowSpan> *breakSpans = nullptr) {
  lindecode::UserSettings settings;
  settings.ldfPath = kLdf;
  const capture::Channel &channel = c.channels.at(0);
  lindecode::PluginHost host(settings, {c.start, c.end, channel.initialLevel, &channel.edges},
                             nullptr);
  EXPECT_EQ(host.registerPlugin(PROTO_Interface), 1);
  std::string error;
  EXPECT_EQ(host.run(error), lindecode::RunStatus::decoded) << error;
  lindecode::OutputOptions options;
  options.format = lindecode::OutputFormat::jsonl;
  options.layers = {1, 2, 3};
  options.captureStart = c.start;
  std::FILE *file = std::tmpfile();
  lindecode::writeElements(host, options, file, nullptr);
  if (breakSpans != nullptr) {
    *breakSpans = lindecode::summarize(host).breakSpans;
  }
  std::rewind(file);
  std::vector<nlohmann::json> lines;
  char line[65536];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    lines.push_back(nlohmann::json::parse(line));
  }
  std::fclose(file);
  return lines;
}

TEST(HostTimeBase, ElementsKeepTheCapturesOwnTimesAtBothEndsOfTheAxis) {
  const capture::Capture base = traffic();
  std::vector<lindecode::LowSpan> referenceBreaks;
  const std::vector<nlohmann::json> reference = decode(base, &referenceBreaks);
  ASSERT_EQ(referenceBreaks.size(), 3u);
  ASSERT_GT(reference.size(), 20u);
  const int64_t offsets[] = {std::numeric_limits<int64_t>::max() - base.end,
                             std::numeric_limits<int64_t>::min() + 1};
  for (const int64_t offset : offsets) {
    SCOPED_TRACE(offset);
    std::vector<lindecode::LowSpan> breaks;
    const std::vector<nlohmann::json> lines = decode(shifted(base, offset), &breaks);
    ASSERT_EQ(lines.size(), reference.size());
    // The summary's break fields, which the line survey compares with its own candidates.
    ASSERT_EQ(breaks.size(), referenceBreaks.size());
    for (size_t i = 0; i < breaks.size(); ++i) {
      EXPECT_EQ(breaks[i].start, referenceBreaks[i].start + offset);
      EXPECT_EQ(breaks[i].end, referenceBreaks[i].end + offset);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(reference[i].dump());
      EXPECT_EQ(lines[i]["text"], reference[i]["text"]);
      EXPECT_EQ(lines[i]["start"].get<int64_t>(), reference[i]["start"].get<int64_t>() + offset);
      if (!reference[i]["end"].is_null()) {
        EXPECT_EQ(lines[i]["end"].get<int64_t>(), reference[i]["end"].get<int64_t>() + offset);
      }
    }
  }
}

} // namespace
