// The output written on several threads, each fetching texts through a plug-in instance of its
// own, is the output one thread writes: over traffic whose configuration changes the database
// during the run, in every line format, with chunks that cut between any two elements, and
// when the further instances cannot be made alike.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "capture.h"
#include "element_output.h"
#include "plugin_host.h"
#include "plugin_loader.h"
#include "run_tool.h"
#include "text_instances.h"

namespace lindecodetest {
namespace {

class OutputThreads : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = scratchDirectory();
    const std::filesystem::path cases = std::filesystem::path(LIN_E2E_CASES_DIR);
    // A copy, which one test overwrites while the further instances load it.
    ldf_ = (dir_ / "network.ldf").string();
    std::filesystem::copy_file(cases / "node_configuration" / "network.ldf", ldf_);
    const std::string vcd = (dir_ / "traffic.vcd").string();
    ASSERT_EQ(runLinsim({(cases / "node_configuration" / "traffic.lin").string(), "--ldf", ldf_,
                         "-o", vcd})
                  .exitStatus,
              0);
    std::string error;
    ASSERT_TRUE(capture::readCapture(vcd, {}, capture_, error)) << error;
    ASSERT_TRUE(lindecode::openPlugin(realPlugin(), library_, error)) << error;
  }
  void TearDown() override {
    lindecode::closePlugin(library_);
    std::filesystem::remove_all(dir_);
  }

  // A host after its run over the capture.
  std::unique_ptr<lindecode::PluginHost> decoded() {
    lindecode::UserSettings settings;
    settings.ldfPath = ldf_;
    const capture::Channel &channel = capture_.channels[0];
    const lindecode::SampleSource samples{capture_.start, capture_.end, channel.initialLevel,
                                          &channel.edges};
    auto host = std::make_unique<lindecode::PluginHost>(settings, samples, nullptr);
    host->collectLog(&log_);
    EXPECT_EQ(host->registerPlugin(library_.entry), 1);
    std::string error;
    EXPECT_EQ(host->run(error), lindecode::RunStatus::decoded) << error;
    return host;
  }

  // What writeElements writes after a run; `beforeWriting` runs between the two.
  std::string written(lindecode::OutputFormat format, lindecode::OutputThreads threads,
                      const std::function<void()> &beforeWriting = {}) {
    const std::unique_ptr<lindecode::PluginHost> decodedHost = decoded();
    lindecode::PluginHost &host = *decodedHost;
    if (beforeWriting) {
      beforeWriting();
    }
    lindecode::OutputOptions options;
    options.format = format;
    options.layers = {1, 2, 3};
    options.captureStart = capture_.start;
    options.threads = threads;
    const std::filesystem::path path = dir_ / "out";
    std::FILE *file = std::fopen(path.string().c_str(), "wb");
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(lindecode::writeElements(host, options, file, nullptr));
    std::fclose(file);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::string ldf_;
  std::vector<std::string> log_;
  capture::Capture capture_;
  lindecode::PluginLibrary library_;
};

TEST_F(OutputThreads, EveryFurtherInstanceIsMadeAndWritesTheHostsTexts) {
  const std::unique_ptr<lindecode::PluginHost> host = decoded();
  lindecode::TextInstances instances(*host, 3);
  ASSERT_EQ(instances.count(), 3u);
  for (size_t k = 1; k <= instances.count(); ++k) {
    SCOPED_TRACE(k);
    lindecode::PluginHost *instance = instances.make(k);
    ASSERT_NE(instance, nullptr);
    for (const int32_t layer : {1, 2, 3}) {
      for (int64_t i = 0; i < host->output(layer).count; ++i) {
        std::string text;
        std::vector<lindecode::TextMark> marks;
        instance->renderElementInto(layer, host->output(layer).at(i), text, marks);
        std::string expected;
        for (const lindecode::TextSpan &span : host->renderText(layer, i)) {
          expected += span.text;
        }
        EXPECT_EQ(text, expected) << "layer " << layer << ", element " << i;
      }
    }
  }
  instances.stop();
  EXPECT_EQ(instances.make(3), nullptr);
}

TEST_F(OutputThreads, ManyThreadsWriteWhatOneWrites) {
  for (const auto format : {lindecode::OutputFormat::text, lindecode::OutputFormat::jsonl,
                            lindecode::OutputFormat::csv}) {
    SCOPED_TRACE(static_cast<int>(format));
    const std::string one = written(format, {1, 1, 512});
    // The run's texts name what the configuration changes made of nodes and frames: an
    // instance whose database missed them would write something else.
    EXPECT_NE(one.find("Assign NAD resp. 'Valve' <- 0x21 (NAD)"), std::string::npos);
    EXPECT_NE(one.find("DiagFrame <-> Valve, SID: Read by Identifier resp."), std::string::npos);
    const struct {
      size_t threads;
      size_t chunk;
    } splits[] = {{2, 1}, {4, 3}, {8, 7}, {3, 100000}};
    for (const auto &split : splits) {
      SCOPED_TRACE(split.threads);
      EXPECT_EQ(written(format, {split.threads, 1, split.chunk}), one);
    }
  }
}

TEST_F(OutputThreads, InstancesThatLoadAnotherDescriptionAreNotUsed) {
  const std::string one = written(lindecode::OutputFormat::jsonl, {1, 1, 512});
  // The description file changes after the run: the further instances load something else
  // (here: nothing at all, then a network without nodes), and the host's own does the work.
  for (const char *replacement :
       {"", "LIN_description_file ;\nLIN_protocol_version = \"2.1\" ;\n"}) {
    SCOPED_TRACE(replacement);
    EXPECT_EQ(
        written(lindecode::OutputFormat::jsonl, {4, 1, 2},
                [this, replacement] { std::ofstream(ldf_, std::ios::binary) << replacement; }),
        one);
    std::filesystem::copy_file(std::filesystem::path(LIN_E2E_CASES_DIR) / "node_configuration" /
                                   "network.ldf",
                               ldf_, std::filesystem::copy_options::overwrite_existing);
  }
}

} // namespace
} // namespace lindecodetest
