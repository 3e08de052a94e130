// The data of the HTML page, written in-process from a run of the real plug-in over the example
// network: whole when it fits, and when it does not, the frames and signals whole with the bit
// layer and the waveform cut at one point in time, which the page names. (The page itself, in a
// browser, is tested by tests/html.)
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture.h"
#include "html_output.h"
#include "plugin_host.h"
#include "plugin_loader.h"
#include "run_tool.h"

namespace lindecodetest {
namespace {

using nlohmann::json;

// Two things are checked here: the rule that picks the cut point from item costs, alone with
// made-up numbers, and then the page written from a real decode. The fixture simulates the example
// network, reads the capture back and loads the plug-in; pageData runs a fresh host over that
// capture, writes the page to disk and hands back the JSON embedded in it. The last test calls
// pageData twice, because the budget that forces a cut is worked out from the size of the uncut
// page.
TEST(HtmlDetailEnd, KeepsItemsUntilTheBudgetIsSpent) {
  struct Case {
    std::vector<size_t> costs;
    size_t budget;
    std::optional<int64_t> end; // start of the first item left out
  } cases[] = {
      {{}, 0, std::nullopt}, {{5, 5, 5}, 15, std::nullopt}, {{5, 5, 5}, 14, 30},
      {{5, 5, 5}, 4, 10},    {{1, 100, 1}, 50, 20},
  };
  // Items are kept from the front until the running cost passes the budget. Costs 5, 5, 5 just fit
  // 15, but with 14 the third would make 15, so the end is its start, 30. With 1, 100, 1 and a
  // budget of 50 the end is 20: the cheap third item does not come back after the gap.
  for (const Case &c : cases) {
    std::vector<int64_t> starts;
    for (size_t i = 0; i < c.costs.size(); ++i) {
      starts.push_back(10 * static_cast<int64_t>(i + 1));
    }
    SCOPED_TRACE(c.budget);
    EXPECT_EQ(lindecode::detailEnd(starts, c.costs, c.budget), c.end);
  }
}

class HtmlPageData : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = scratchDirectory();
    const std::string examples = LIN_EXAMPLES_DIR;
    ldf_ = examples + "/example_network.ldf";
    const std::string vcd = (dir_ / "example.vcd").string();
    ASSERT_EQ(runLinsim({examples + "/example_network.lin", "--ldf", ldf_, "-o", vcd}).exitStatus,
              0);
    std::string error;
    ASSERT_TRUE(capture::readCapture(vcd, {}, capture_, error)) << error;
    ASSERT_TRUE(lindecode::openPlugin(realPlugin(), library_, error)) << error;
  }
  // gtest calls this even when an ASSERT stopped SetUp early, so closePlugin can meet a library_
  // that was never opened. The hosts are locals of pageData and are gone before the plug-in is
  // closed.
  void TearDown() override { lindecode::closePlugin(library_); }

  // The page's data, written with `budget`, and the page's size.
  json pageData(size_t budget, size_t &pageSize) {
    lindecode::UserSettings settings;
    settings.ldfPath = ldf_;
    const capture::Channel &channel = capture_.channels[0];
    // Only a pointer to the edges goes in here and into the page source below, so capture_ has to
    // stay unchanged while both are in use.
    const lindecode::SampleSource samples{capture_.start, capture_.end, channel.initialLevel,
                                          &channel.edges};
    lindecode::PluginHost host(settings, samples, nullptr);
    // The checks in this function are EXPECTs because it returns a value; gtest's ASSERT macros
    // compile only in functions returning void.
    EXPECT_EQ(host.registerPlugin(library_.entry), 1);
    std::string error;
    EXPECT_EQ(host.run(error), lindecode::RunStatus::decoded) << error;
    // Layer n is stored at index n - 1, so counts_[1] is layer 2. The counts exist only after run.
    counts_ = {host.output(1).count, host.output(2).count, host.output(3).count};
    lindecode::OutputOptions output;
    output.format = lindecode::OutputFormat::html;
    output.layers = {1, 2, 3};
    lindecode::PageSource source;
    source.captureName = "example.vcd";
    source.channelName = channel.name;
    source.start = capture_.start;
    source.end = capture_.end;
    source.initialLevel = channel.initialLevel;
    source.edges = &channel.edges;
    const std::filesystem::path path = dir_ / "page.html";
    // Binary mode for writing and reading keeps the bytes as they are on every platform, so
    // pageSize is the real size of the file.
    std::FILE *file = std::fopen(path.string().c_str(), "wb");
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(lindecode::writeHtmlPage(host, output, source, file, nullptr, budget));
    std::fclose(file);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string page = text.str();
    pageSize = page.size();
    const std::string open = "<script id=\"lindecode-data\" type=\"application/json\">";
    const size_t from = page.find(open);
    EXPECT_NE(from, std::string::npos);
    // The search starts at the data element, so closing tags of earlier scripts are passed over.
    // The first one after it ends the JSON, hence a literal closing tag inside the data would cut
    // it short and make the parse throw.
    const size_t to = page.find("</script>", from);
    return json::parse(page.substr(from + open.size(), to - from - open.size()));
  }

  std::filesystem::path dir_;
  std::string ldf_;
  capture::Capture capture_;
  lindecode::PluginLibrary library_;
  std::vector<int64_t> counts_;
};

TEST_F(HtmlPageData, HoldsEveryElementAndEdgeWhenItFits) {
  size_t size = 0;
  const json data = pageData(lindecode::kPageDataBudget, size);
  EXPECT_TRUE(data["omitted"].is_null());
  EXPECT_TRUE(data["wave"]["detailEnd"].is_null());
  for (int layer = 1; layer <= 3; ++layer) {
    EXPECT_EQ(data["elements"][std::to_string(layer)]["start"].size(),
              static_cast<size_t>(counts_[static_cast<size_t>(layer - 1)]))
        << layer;
  }
  EXPECT_EQ(data["wave"]["edges"].size(), capture_.channels[0].edges.size());
  EXPECT_EQ(data["frames"].size(), static_cast<size_t>(counts_[1]));
}

TEST_F(HtmlPageData, TooLongKeepsTheUpperLayersAndSaysWhatWasLeftOut) {
  size_t fullSize = 0;
  const json full = pageData(lindecode::kPageDataBudget, fullSize);
  // The serialised length of the two parts that may be cut stands for their share of the page. If
  // the page has 100000 bytes and these take 40000, the budget becomes 80000: ample for the other
  // 60000, but with room for only about half of the detail.
  const size_t detail = full["elements"]["1"].dump().size() + full["wave"]["edges"].dump().size();
  const size_t budget = fullSize - detail / 2;
  size_t size = 0;
  const json data = pageData(budget, size);
  // One per cent over the budget is tolerated, so 80000 allows 80800.
  EXPECT_LE(size, budget + budget / 100);

  EXPECT_EQ(data["elements"]["2"], full["elements"]["2"]);
  EXPECT_EQ(data["elements"]["3"], full["elements"]["3"]);
  EXPECT_EQ(data["frames"], full["frames"]);
  const json &bits = data["elements"]["1"]["start"];
  const json &edges = data["wave"]["edges"];
  EXPECT_GT(bits.size(), 0U);
  EXPECT_LT(bits.size(), full["elements"]["1"]["start"].size());
  EXPECT_GT(edges.size(), 0U);
  EXPECT_LT(edges.size(), full["wave"]["edges"].size());
  // Both end at the same point: what is kept lies before it, what is left out after it.
  ASSERT_TRUE(data["wave"]["detailEnd"].is_number());
  const int64_t cut = data["wave"]["detailEnd"].get<int64_t>();
  // Bit starts are stored as differences, the first from the start of the capture. From 0, the
  // values 100, 50, 50 sum to 200, the start of the last bit kept.
  int64_t lastBit = capture_.start;
  for (const json &delta : bits) {
    lastBit += delta.get<int64_t>();
  }
  EXPECT_LT(lastBit, cut);
  const std::vector<int64_t> &all = capture_.channels[0].edges;
  // The kept edges are a prefix of the capture's, so their number is also the index of the first
  // one left out. Both lookups rely on the checks above that some edges, but not all, were kept.
  EXPECT_LT(all[edges.size() - 1], cut);
  // An edge exactly at the cut counts as left out, hence GE here and LT for what is kept.
  EXPECT_GE(all[edges.size()], cut);
  ASSERT_TRUE(data["omitted"].is_string());
  const std::string note = data["omitted"];
  EXPECT_NE(note.find("bit-layer elements"), std::string::npos) << note;
  EXPECT_NE(note.find("edges of the waveform"), std::string::npos) << note;
  EXPECT_NE(note.find("--from"), std::string::npos) << note;
}

} // namespace
} // namespace lindecodetest
