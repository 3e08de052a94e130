// A whole decoding run with its memory running out at every allocation in turn: the entry
// point, the description-file load and the three layers over the example network's traffic,
// each element's text and label included. Each run either gives exactly the output of a run
// with all memory granted, or stops with the status the interface names for it; a layer that
// fails hands nothing up. The test runs with leak detection on (see CMakeLists.txt): the host
// releases everything it handed out, so nothing may be left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allocation_sweep.h"
#include "capture.h"
#include "lin_decoder/lin_decoder.h"
#include "linsim.h"
#include "test_host.h"

namespace {

using testhost::TestHost;

const std::string kLdf = std::string(LIN_EXAMPLES_DIR) + "/example_network.ldf";
const std::string kSuccessStatus = "LDFParser: EOF reached ('" + kLdf + "').";

const capture::Capture &exampleTraffic() {
  static const capture::Capture traffic = [] {
    linsim::Network network;
    std::vector<std::string> log;
    std::string error;
    capture::Capture c;
    linsim::Script script;
    const std::string path = std::string(LIN_EXAMPLES_DIR) + "/example_network.lin";
    std::string text;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, n);
      }
      std::fclose(f);
    }
    if (!linsim::loadNetwork(kLdf, "", network, log, error) ||
        !linsim::parseScript(path, text, &network, script, error) ||
        !linsim::simulate(script, {}, c, error)) {
      ADD_FAILURE() << error;
    }
    return c;
  }();
  return traffic;
}

struct WholeRun {
  int32_t registered = 0;
  int64_t results[4] = {0, 0, 0, 0}; // per layer; 0 for a layer that did not run
  bool ran[4] = {false, false, false, false};
  std::vector<std::string> texts[4]; // each element's text (and label, layer 3)
  std::string lastLog;
};

WholeRun runAll(TestHost &host, const std::function<void()> &arm) {
  const capture::Capture &c = exampleTraffic();
  host.setSetting("<ldf>", kLdf);
  host.setEdges(c.channels.at(0).initialLevel, c.start, c.channels.at(0).edges, c.end);
  arm();
  WholeRun run;
  run.registered = host.load(PROTO_Interface);
  if (run.registered != 1) {
    return run;
  }
  std::vector<uint8_t> outputs[4];
  for (int32_t n = 1; n <= 3; ++n) {
    const testhost::LayerRegistration &layer = host.registered(n);
    const int64_t below = n == 1 ? 0 : run.results[n - 1];
    const int64_t capacity = n == 1 ? host.sampleCount() : n == 2 ? below : 2 * below + 2;
    run.ran[n] = true;
    run.results[n] =
        host.runLayer(n, outputs[n], capacity, n == 1 ? nullptr : outputs[n - 1].data(), below);
    if (run.results[n] < 0) {
      break;
    }
    for (int64_t i = 0; i < run.results[n]; ++i) {
      const void *element = outputs[n].data() + static_cast<size_t>(i) * layer.elementSize;
      std::string text = TestHost::plain(host.renderText(layer.text, element, layer.state));
      if (layer.names != nullptr) {
        text += " | " + std::string(layer.names(host.services(), element, layer.state));
      }
      run.texts[n].push_back(text);
    }
  }
  run.lastLog = host.logLines().empty() ? "" : host.logLines().back();
  return run;
}

const WholeRun &reference() {
  static const WholeRun run = [] {
    TestHost host;
    return runAll(host, [] {});
  }();
  return run;
}

void checkAgainstReference(const WholeRun &run, const TestHost &host) {
  const WholeRun &full = reference();
  if (run.registered != 1) {
    // Only the state and its log are allocated before anything is registered.
    EXPECT_EQ(run.registered, -1);
    EXPECT_EQ(host.highestLayer(), 0);
    return;
  }
  for (int32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(testing::Message() << "layer " << n);
    ASSERT_TRUE(run.ran[n]);
    if (run.results[n] == -2) {
      if (n == 1) {
        // A load that ran out of memory says so in its last line, never that it ended well.
        EXPECT_EQ(run.lastLog.rfind("LDFParser: ", 0), 0u) << run.lastLog;
        EXPECT_NE(run.lastLog, kSuccessStatus);
      }
      EXPECT_TRUE(run.texts[n].empty());
      for (int32_t above = n + 1; above <= 3; ++above) {
        EXPECT_FALSE(run.ran[above]);
      }
      return;
    }
    // Memory that ran out and was done without leaves no trace in the output.
    ASSERT_EQ(run.results[n], full.results[n]);
    EXPECT_EQ(run.texts[n], full.texts[n]);
  }
}

TEST(AllocationSweep, ReferenceRunDecodesTheExampleNetwork) {
  const WholeRun &full = reference();
  ASSERT_EQ(full.registered, 1);
  EXPECT_EQ(full.lastLog, kSuccessStatus);
  EXPECT_GT(full.results[1], 100);
  EXPECT_GT(full.results[2], 20);
  EXPECT_GT(full.results[3], 20);
}

TEST(AllocationSweep, EveryAllocationRefusedInTurn) {
  ASSERT_EQ(reference().registered, 1);
  int64_t layerFailures = 0;
  const int64_t runs = testhost::sweepAllocations(
      testhost::Refusal::onlyThisCall, [&](TestHost &host, const std::function<void()> &arm) {
        const WholeRun run = runAll(host, arm);
        checkAgainstReference(run, host);
        layerFailures += run.results[1] == -2 || run.results[2] == -2 || run.results[3] == -2;
      });
  // Every allocation of the load, the layers and the frame lists had its turn.
  EXPECT_GT(runs, 100);
  EXPECT_GT(layerFailures, 0);
}

TEST(AllocationSweep, EveryAllocationFromTheKthOnRefused) {
  ASSERT_EQ(reference().registered, 1);
  int64_t layerFailures[4] = {0, 0, 0, 0};
  const int64_t runs = testhost::sweepAllocations(
      testhost::Refusal::fromThisCall, [&](TestHost &host, const std::function<void()> &arm) {
        const WholeRun run = runAll(host, arm);
        checkAgainstReference(run, host);
        for (int32_t n = 1; n <= 3; ++n) {
          layerFailures[n] += run.results[n] == -2;
        }
      });
  EXPECT_GT(runs, 100);
  // Memory can run out in the load (layer 1) and in the signal layer's frame lists.
  EXPECT_GT(layerFailures[1], 0);
  EXPECT_GT(layerFailures[3], 0);
}

} // namespace
