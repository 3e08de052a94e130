// `lindecode ldf infer` and `decode` without a description file, run as programs: traffic
// simulated by linsim gives a reviewed description file, which loads cleanly and decodes its
// own capture with only the faults the traffic has; the corpus recordings give the frames
// sigrok-cli's LIN decoder finds; a capture without LIN traffic gives no file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "output_parsing.h"
#include "run_tool.h"

namespace lindecodetest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The capture of the reviewed traffic script, simulated into `dir`.
fs::path simulate(const fs::path &dir) {
  const fs::path capture = dir / "unknown_network.vcd";
  std::string command = fmt::format("\"{}\" \"{}\" -o \"{}\"", LINSIM_PATH,
                                    INFER_TEST_DATA_DIR "/unknown_network.lin", capture.string());
#ifdef _WIN32
  // cmd.exe takes the first and the last quote of the line away.
  command = "\"" + command + "\"";
#endif
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return capture;
}

// Layer-2 frames with a header, as "ID data..." in upper-case hexadecimal.
std::vector<std::string> frameLines(const std::string &jsonl) {
  std::vector<std::string> frames;
  for (const json &e : jsonLines(jsonl)) {
    if (e["layer"] != 2 || (e["fields"]["flags"].get<int>() & 0x80) != 0) {
      continue;
    }
    std::string line = fmt::format("{:02X}", e["fields"]["frameId"].get<int>());
    for (const json &b : e["fields"]["data"]) {
      line += fmt::format(" {:02X}", b.get<int>());
    }
    frames.push_back(line);
  }
  return frames;
}

// The load log of a description file that loaded with no message of its own: the plug-in's
// start and end lines.
void expectCleanLoad(const std::string &ldf) {
  const ToolResult r = runLindecode({"ldf", ldf});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<std::string> log = lines(r.err);
  ASSERT_EQ(log.size(), 2u) << r.err;
  EXPECT_EQ(log[0].rfind("LDFParser: start parsing", 0), 0u) << r.err;
  EXPECT_EQ(log[1], "LDFParser: EOF reached ('" + ldf + "').");
}

class InferTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = scratchDirectory();
    capture_ = simulate(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path capture_;
};

TEST_F(InferTest, TheInferredFileIsTheReviewedOne) {
  const fs::path golden = INFER_TEST_DATA_DIR "/unknown_network.ldf";
  const fs::path written = dir_ / "inferred.ldf";
  const ToolResult r = runLindecode({"ldf", "infer", capture_.string(), "-o", written.string()});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const char *update = std::getenv("UPDATE_GOLDEN");
  if (update != nullptr && update[0] != '\0') {
    fs::copy_file(written, golden, fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(readFile(written), readFile(golden));
  // Without -o, the same text on standard output.
  const ToolResult toStdout = runLindecode({"ldf", "infer", capture_.string()});
  ASSERT_EQ(toStdout.exitStatus, 0) << toStdout.err;
  EXPECT_EQ(toStdout.out, readFile(golden));
}

TEST_F(InferTest, TheInferredFileLoadsCleanlyAndDecodesItsCaptureWithOnlyTheRealFaults) {
  const fs::path ldf = dir_ / "inferred.ldf";
  ASSERT_EQ(runLindecode({"ldf", "infer", capture_.string(), "-o", ldf.string()}).exitStatus, 0);
  expectCleanLoad(ldf.string());

  // The plug-in gives every frame the model its checksums were seen with.
  const ToolResult database = runLindecode({"ldf", ldf.string(), "--json"});
  ASSERT_EQ(database.exitStatus, 0) << database.err;
  std::map<std::string, std::string> models;
  const json loaded = json::parse(database.out);
  for (const json &frame : loaded["frames"]) {
    models[frame["name"]] = frame["checksum"];
  }
  EXPECT_EQ(models, (std::map<std::string, std::string>{{"ID_05", "enhanced"},
                                                        {"ID_10", "enhanced"},
                                                        {"ID_21", "classic"},
                                                        {"ID_30", "classic"},
                                                        {"MasterReq", "classic"},
                                                        {"SlaveResp", "classic"}}));

  const ToolResult r = runLindecode(
      {"decode", capture_.string(), "--ldf", ldf.string(), "--layers", "2", "--format", "jsonl"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The faults the script puts in: 0x10's corrupted checksum, its unanswered header, its
  // response of three bytes (a checksum error, and a byte left over); the header whose PID
  // parity is wrong; 0x11 and 0x22, which have no frame. Every other frame is clean.
  std::map<std::string, int> faults;
  int clean = 0;
  for (const json &e : jsonLines(r.out)) {
    const int flags = e["fields"]["flags"];
    if (flags == 0) {
      ++clean;
    } else {
      ++faults[fmt::format("{:02X} {:02X}", e["fields"]["frameId"].get<int>(), flags)];
    }
  }
  EXPECT_EQ(clean, 18);
  EXPECT_EQ(faults, (std::map<std::string, int>{
                        {"10 10", 2}, // checksum error
                        {"10 04", 1}, // frame incomplete
                        {"11 08", 4}, // identifier not defined
                        {"22 08", 2},
                        {"D0 02", 1}, // PID parity: the raw byte
                        {"00 80", 4}, // headerless: the bytes after a frame or a bad header
                    }));
}

TEST_F(InferTest, DecodeWithoutADescriptionFileShowsTheInferredFrames) {
  const fs::path ldf = dir_ / "inferred.ldf";
  ASSERT_EQ(runLindecode({"ldf", "infer", capture_.string(), "-o", ldf.string()}).exitStatus, 0);
  const ToolResult withFile = runLindecode(
      {"decode", capture_.string(), "--ldf", ldf.string(), "--layers", "2,3", "--format", "jsonl"});
  ASSERT_EQ(withFile.exitStatus, 0) << withFile.err;

  // The private file lives in the temporary directory only while the run uses it.
  const fs::path temporary = dir_ / "tmp";
  fs::create_directories(temporary);
  const char *before = std::getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
#ifdef _WIN32
  _putenv_s("TMP", temporary.string().c_str());
#else
  setenv("TMPDIR", temporary.string().c_str(), 1);
#endif
  const ToolResult inferred =
      runLindecode({"decode", capture_.string(), "--layers", "2,3", "--format", "jsonl"});
  const ToolResult text = runLindecode({"decode", capture_.string(), "--color", "never"});
#ifdef _WIN32
  _putenv_s("TMP", saved.c_str());
#else
  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
#endif
  EXPECT_TRUE(fs::is_empty(temporary));

  ASSERT_EQ(inferred.exitStatus, 0) << inferred.err;
  EXPECT_EQ(inferred.out, withFile.out);
  EXPECT_NE(inferred.err.find("frames from an inferred description: 6 identifiers; write it "
                              "with `lindecode ldf infer`\n"),
            std::string::npos)
      << inferred.err;
  // The load log of the private file is not shown when it loaded cleanly.
  EXPECT_EQ(inferred.err.find("LDFParser"), std::string::npos) << inferred.err;

  // By default the highest layer: the frames under their inferred names.
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  EXPECT_NE(text.out.find("L3  [ID_21] ID_21"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("L3  [MasterReq] DiagFrame"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("frames from an inferred description: 6 identifiers"), std::string::npos);

  // --no-infer keeps to the bit layer.
  const ToolResult bits =
      runLindecode({"decode", capture_.string(), "--no-infer", "--format", "jsonl"});
  ASSERT_EQ(bits.exitStatus, 0) << bits.err;
  for (const json &e : jsonLines(bits.out)) {
    ASSERT_EQ(e["layer"], 1);
  }
  EXPECT_EQ(bits.err.find("inferred"), std::string::npos) << bits.err;
}

TEST(Infer, ACaptureWithoutLinTrafficGivesNoFile) {
  const fs::path dir = scratchDirectory();
  // Bytes at 19200 bit/s without a break before them, and a few short pulses.
  const std::vector<int64_t> edges = {1'000'000, 1'052'000, 1'364'000, 1'520'000,
                                      3'000'000, 3'010'000, 5'000'000, 5'020'000};
  const std::string capture = writeFile(dir / "quiet.vcd", vcdText({{"LIN", 1, edges}}, 8'000'000));
  const fs::path ldf = dir / "never.ldf";

  const ToolResult infer = runLindecode({"ldf", "infer", capture, "-o", ldf.string()});
  EXPECT_EQ(infer.exitStatus, 1);
  EXPECT_EQ(infer.out, "");
  EXPECT_EQ(infer.err, "lindecode: " + capture +
                           ", channel 'LIN': no LIN traffic: no header (a break followed by a "
                           "sync field) was found; no description file written\n");
  EXPECT_FALSE(fs::exists(ldf));

  // decode falls back to the bit layer by default, and refuses layer 2 when asked for it.
  const ToolResult decode = runLindecode({"decode", capture, "--format", "jsonl"});
  EXPECT_EQ(decode.exitStatus, 0) << decode.err;
  EXPECT_NE(decode.err.find("note: no LIN traffic"), std::string::npos) << decode.err;
  for (const json &e : jsonLines(decode.out)) {
    EXPECT_EQ(e["layer"], 1);
  }
  const ToolResult layer2 = runLindecode({"decode", capture, "--layers", "2"});
  EXPECT_EQ(layer2.exitStatus, 2);
  EXPECT_NE(layer2.err.find("layer 2 is not available"), std::string::npos) << layer2.err;
  EXPECT_NE(layer2.err.find("no LIN traffic"), std::string::npos) << layer2.err;
  fs::remove_all(dir);
}

TEST(Infer, LdfStillTakesAFileAndNeedsOne) {
  const ToolResult none = runLindecode({"ldf"});
  EXPECT_EQ(none.exitStatus, 2);
  EXPECT_NE(none.err.find("FILE is required"), std::string::npos) << none.err;
  const ToolResult noCapture = runLindecode({"ldf", "infer"});
  EXPECT_EQ(noCapture.exitStatus, 2);
  EXPECT_NE(noCapture.err.find("CAPTURE is required"), std::string::npos) << noCapture.err;
}

// The frames sigrok-cli's LIN decoder reports, as frameLines gives ours: at each ID its data
// bytes, the last byte before the next break being the checksum.
std::vector<std::string> peerFrames(const fs::path &capture) {
  const std::string command =
      fmt::format("sigrok-cli -i \"{}\" -P uart:rx=LIN-Bus:baudrate=19200,lin -A lin 2>/dev/null",
                  capture.string());
  std::FILE *pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    text.append(buffer, n);
  }
  if (pipe != nullptr) {
    pclose(pipe);
  }
  std::vector<std::string> frames;
  bool open = false;
  for (const std::string &line : lines(text)) {
    unsigned id = 0, value = 0;
    if (line.find("Break condition") != std::string::npos) {
      open = false;
    } else if (std::sscanf(line.c_str(), "lin-1: ID: %x", &id) == 1) {
      frames.push_back(fmt::format("{:02X}", id));
      open = true;
    } else if (open && std::sscanf(line.c_str(), "lin-1: Data: 0x%x", &value) == 1) {
      frames.back() += fmt::format(" {:02X}", value);
    }
  }
  return frames;
}

bool peerInstalled() {
#ifdef _WIN32
  return false;
#else
  return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0;
#endif
}

TEST(InferCorpus, FramesEqualThoseOfSigrokCliAndTheFileLoadsCleanly) {
  const fs::path corpus = corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus: set LIN_CORPUS_DIR or provide ../shared/corpus";
  }
  if (!peerInstalled()) {
    GTEST_SKIP() << "sigrok-cli is not installed (script/setup sigrok-cli)";
  }
  const fs::path dir = scratchDirectory();
  int files = 0;
  for (const auto &entry : fs::directory_iterator(corpus / "captures")) {
    if (entry.path().extension() != ".sr") {
      continue;
    }
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    // Default options: the jitter divisor is fitted to the captures' 1 MHz sampling.
    const ToolResult r =
        runLindecode({"decode", entry.path().string(), "--layers", "2", "--format", "jsonl"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find("frames from an inferred description"), std::string::npos) << r.err;
    std::vector<std::string> ours = frameLines(r.out);
    const std::vector<std::string> peer = peerFrames(entry.path());
    ASSERT_FALSE(peer.empty());
    // A break that the capture's end cuts off is a break to the peer and, to the bit layer,
    // a 0x00 byte with a stop-bit error that joins the last frame.
    if (ours.size() == peer.size() && ours.back() == peer.back() + " 00") {
      ours.back() = peer.back();
    }
    EXPECT_EQ(ours, peer);

    const fs::path ldf = dir / (entry.path().stem().string() + ".ldf");
    const ToolResult infer =
        runLindecode({"ldf", "infer", entry.path().string(), "-o", ldf.string()});
    ASSERT_EQ(infer.exitStatus, 0) << infer.err;
    expectCleanLoad(ldf.string());
    EXPECT_NE(readFile(ldf).find("LIN_speed = 19.2 kbps;\nChannel_name = \"LIN-Bus\";\n"),
              std::string::npos);
  }
  EXPECT_GE(files, 5);
  fs::remove_all(dir);
}

} // namespace
} // namespace lindecodetest
