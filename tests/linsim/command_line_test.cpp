// The linsim program: exit codes, messages on standard error, output formats, seeds.
#include "sim_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Runs the built linsim program as a user would, through the system shell, and checks its exit
// status, its standard error and the captures it writes. Each test gets a directory of its own
// from the fixture, puts its scripts there, and passes command lines to a helper that collects the
// results. Captures are read back and decoded to bytes, compared as whole files, or handed to
// lindecode. Since arguments reach the shell as they are, a test can add its own redirection to
// them.
struct Result {
  int status = -1;
  std::string err;
};

#ifdef _WIN32
constexpr const char *kNullInput = " < NUL";
#else
// With the null device as input, a program that reads standard input meets end of file at once and
// does not wait on a terminal.
constexpr const char *kNullInput = " < /dev/null";
#endif

// A path in double quotes for the shell (sh, or cmd.exe on Windows).
std::string q(const std::string &path) {
  // The path is not escaped, so it must hold no double quote, nor characters that sh still expands
  // inside double quotes, such as '$'.
  std::string quoted = "\"";
  quoted += path;
  quoted += '"';
  return quoted;
}
class LinsimProgram : public ::testing::Test {
protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture do not overwrite each other's
    // files.
    dir = fs::temp_directory_path() / "lin_linsim_cli" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Leftovers of an earlier run must go: some cases count on a file such as missing.lin not
    // being there.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  std::string file(const std::string &name, const std::string &content) {
    const auto path = dir / name;
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the path is returned. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  Result run(const std::string &arguments, const std::string &input = "") {
    return runProgram(LINSIM_EXECUTABLE, arguments, input);
  }
  // Runs a program to its end and returns its exit code and standard error. Standard output is not
  // collected; a caller who wants it puts a '>' redirection into the arguments. Non-empty input
  // goes through stdin.txt. Each call in a test overwrites the same stderr.txt, so the text is
  // read into the result before returning.
  Result runProgram(const char *program, const std::string &arguments,
                    const std::string &input = "") {
    const std::string errPath = (dir / "stderr.txt").string();
    // cmd.exe wants backslashes in a program's path; on POSIX make_preferred changes nothing.
    std::string command = q(fs::path(program).make_preferred().string());
    command += ' ';
    command += arguments;
    command += " 2>";
    command += q(errPath);
    if (!input.empty()) {
      command += " < " + q(file("stdin.txt", input));
    } else {
      command += kNullInput;
    }
#ifdef _WIN32
    // cmd.exe takes off the first and the last quote of a command that holds more than two.
    command = '"' + command + '"';
#endif
    const int raw = std::system(command.c_str());
    Result r;
#ifdef _WIN32
    r.status = raw; // the program's exit code
#else
    // On POSIX, system returns a wait status: exit code 2 typically arrives as 512 and must be
    // unpacked. A program ended by a signal gives -1, which no test expects.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    std::ifstream in(errPath);
    std::stringstream text;
    text << in.rdbuf();
    r.err = text.str();
    return r;
  }
  std::string out(const std::string &name) const { return (dir / name).string(); }
  // Binary mode, so that comparisons see the exact bytes on Windows too. A file that cannot be
  // opened reads as an empty string.
  static std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path dir;
};

TEST_F(LinsimProgram, WritesEveryFormat) {
  const std::string script = file("t.lin", "frame 0x01 11 11\ngap 1ms\ndiag request 10 02 B2 01\n");
  for (const char *name : {"o.sr", "o.vcd", "o.csv", "o.bin"}) {
    SCOPED_TRACE(name);
    const auto r = run(q(script) + " -o " + q(out(name)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    capture::Capture c;
    std::string error;
    capture::ReadOptions options;
    // The runs above name no sample rate, so this must be the 1 MHz that linsim samples at by
    // default.
    options.sampleRateHz = 1000000;
    ASSERT_TRUE(capture::readCapture(out(name), options, c, error)) << error;
    const auto frames = sim_test::decode(c, sim_test::kBit19200);
    ASSERT_EQ(frames.size(), 2u);
    // Identifier 0x01 with its parity bits is 0xC1. The enhanced checksum covers it too: 0xC1 +
    // 0x11 + 0x11 = 0xE3, inverted 0x1C.
    EXPECT_EQ(frames[0].bytes(), (std::vector<uint8_t>{0x55, 0xC1, 0x11, 0x11, 0x1C}));
    // Sync, protected identifier, eight data bytes and checksum: the four bytes given to the
    // diagnostic request are filled up to eight.
    EXPECT_EQ(frames[1].bytes().size(), 11u);
  }
  capture::Capture c;
  std::string error;
  ASSERT_TRUE(capture::readCapture(out("o.sr"), {}, c, error)) << error;
  EXPECT_EQ(c.sampleRateHz, 1000000u) << "sampled output defaults to 1 MHz";
}

TEST_F(LinsimProgram, SampleRateSeedAndStandardInput) {
  // The jitter makes the seed visible: two runs with seed 9 must give the same file, and seed 10
  // another one.
  const std::string script = "jitter 2us\nrepeat 3 {\n  frame 0x23 11 22\n}\n";
  ASSERT_EQ(run("- -o " + q(out("a.vcd")) + " --seed 9 --samplerate 2MHz", script).status, 0);
  ASSERT_EQ(run("- -o " + q(out("b.vcd")) + " --seed 9 --samplerate 2MHz", script).status, 0);
  ASSERT_EQ(run("- -o " + q(out("c.vcd")) + " --seed 10 --samplerate 2MHz", script).status, 0);
  // Hides the fixture's function of the same name. Text mode is enough here, as VCD is a text
  // format.
  auto slurp = [](const std::string &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(slurp(out("a.vcd")), slurp(out("b.vcd")));
  EXPECT_NE(slurp(out("a.vcd")), slurp(out("c.vcd")));
  capture::Capture c;
  std::string error;
  ASSERT_TRUE(capture::readCapture(out("a.vcd"), {}, c, error)) << error;
  EXPECT_EQ(c.sampleRateHz, 2000000u);
  for (int64_t t : c.channels[0].edges) {
    // Times are in nanoseconds, and one sample at 2 MHz lasts 1000000000 / 2000000 = 500 of them.
    EXPECT_EQ(t % 500, 0) << "edges on the 2 MHz sample grid";
  }
}

TEST_F(LinsimProgram, ErrorsAndExitCodes) {
  const std::string good = file("good.lin", "frame 0x10 01\n");
  const std::string bad = file("bad.lin", "frame 0x10 01\nwarp 9\n");
  const std::string nine = file("nine.lin", "gap 1ms\nframe 0x10 01 02 03 04 05 06 07 08 09\n");
  const std::string fast = file("fast.lin", "bitrate 200000\ngap 1ms\nframe 0x10 01\n");
  struct Case {
    std::string arguments;
    int status;
    const char *message;
  };
  // Exit code 2 stands for a bad command line or script, a script that cannot be opened included;
  // 1 for a description file that fails to load or an output file that cannot be created. Each
  // message need only occur somewhere in standard error.
  const Case cases[] = {
      {q(bad) + " -o " + q(out("x.vcd")), 2, "bad.lin:2: unknown statement 'warp'"},
      {q(good), 2, "-o"},
      {q(good) + " -o " + q(out("x.txt")), 2, "unknown output extension"},
      {q(good) + " -o " + q(out("x.txt")) + " --format wav", 2, "unknown format 'wav'"},
      {q(good) + " -o " + q(out("x.vcd")) + " --samplerate fast", 2, "bad sample rate 'fast'"},
      {q(out("missing.lin")) + " -o " + q(out("x.vcd")), 2, "cannot open the traffic script"},
      {q(good) + " -o " + q(out("x.vcd")) + " --ldf " + q(out("none.ldf")), 1, "none.ldf"},
      {q(good) + " -o " + q(out("no/such/dir.vcd")), 1, "cannot create"},
      {q(good) + " -o " + q(out("x.vcd")) + " --bogus", 2, "bogus"},
      {q(nine) + " -o " + q(out("x.vcd")), 2, "nine.lin:2: 9 data bytes"},
      // .sr is sampled at 1 MHz by default: 5 samples per bit at 200 kbit/s.
      {q(fast) + " -o " + q(out("x.sr")), 2,
       "fast.lin:3: sample rate 1000000 Hz gives only 5.00 samples per bit at 200000 bit/s"},
      {q(fast) + " -o " + q(out("x.vcd")) + " --samplerate 1MHz", 2, "fast.lin:3: sample rate"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto r = run(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  const auto help = run("--help > " + q(out("help.txt")));
  EXPECT_EQ(help.status, 0);
  std::ifstream helpFile(out("help.txt"));
  std::stringstream helpText;
  helpText << helpFile.rdbuf();
  for (const char *option : {"SCRIPT", "--ldf", "--composite-config", "--output", "--format",
                             "--samplerate", "--seed", "--verbose", "README"}) {
    EXPECT_NE(helpText.str().find(option), std::string::npos) << option;
  }
  // An explicit format wins over the extension: the same x.txt was refused above without one.
  const auto withFormat = run(q(good) + " -o " + q(out("x.txt")) + " --format csv");
  EXPECT_EQ(withFormat.status, 0) << withFormat.err;
  // Exact times know no sample rate, and 2 MHz give 10 samples per bit at 200 kbit/s.
  for (const char *options : {"", " --samplerate 2MHz"}) {
    const auto exact = run(q(fast) + " -o " + q(out("fast.vcd")) + options);
    EXPECT_EQ(exact.status, 0) << exact.err;
  }
}

TEST_F(LinsimProgram, DashWritesTheCaptureToStandardOutput) {
  // Byte for byte what the same run writes to a file, in every format; the sigrok session
  // (a zip archive) included.
  const std::string script =
      file("t.lin", "jitter 1us\nframe 0x01 11 11\ngap 1ms\ndiag request 10 02 B2 01\n");
  const struct {
    const char *format;
    const char *file;
  } cases[] = {{"vcd", "o.vcd"}, {"sr", "o.sr"}, {"csv", "o.csv"}, {"raw", "o.bin"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    const std::string piped = out(std::string("piped.") + c.format);
#ifndef _WIN32
    // The temporary file behind standard output goes into a directory of this test's own,
    // which must be left empty.
    const fs::path temporary = dir / "tmp";
    // The directory must exist before the run, both for the program to use it and for the
    // emptiness check at the end.
    fs::create_directories(temporary);
    const std::string environment = "TMPDIR=" + q(temporary.string()) + " ";
#else
    const std::string environment;
#endif
    // The script has jitter, so both runs need the same seed to be comparable.
    const auto toFile = run(q(script) + " -o " + q(out(c.file)) + " --seed 3");
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    // Built by hand because the TMPDIR assignment must stand before the program's name, where the
    // fixture's helper has no place for it.
    std::string command = environment + q(fs::path(LINSIM_EXECUTABLE).make_preferred().string()) +
                          " " + q(script) + " -o - --format " + c.format + " --seed 3 > " +
                          q(piped) + " 2> " + q(out("stderr.txt"));
#ifdef _WIN32
    // cmd.exe takes off the first and the last quote of a command that holds more than two.
    command = '"' + command + '"';
#endif
    const int raw = std::system(command.c_str());
    // The raw value will do here, since 0 means exit code 0 on either platform.
    EXPECT_EQ(raw, 0) << slurp(out("stderr.txt"));
    EXPECT_EQ(slurp(out("stderr.txt")), "");
    const std::string written = slurp(out(c.file));
    // Without this, two empty outputs would count as equal.
    EXPECT_FALSE(written.empty());
    // Compared as a bool so that a failure does not print two whole binary captures.
    EXPECT_TRUE(slurp(piped) == written) << "standard output differs from the file";
#ifndef _WIN32
    EXPECT_TRUE(fs::is_empty(temporary)) << "temporary files left behind";
#endif
  }
  // Without an extension only --format can say what to write.
  const auto noFormat = run(q(script) + " -o -");
  EXPECT_EQ(noFormat.status, 2);
  EXPECT_NE(noFormat.err.find("-o - writes the capture to standard output and needs --format"),
            std::string::npos)
      << noFormat.err;
  // Errors of the script still name it, and nothing is written.
  const std::string bad = file("bad.lin", "frame 0x10 01\nwarp 9\n");
  const auto failed = run(q(bad) + " -o - --format vcd > " + q(out("nothing.vcd")));
  EXPECT_EQ(failed.status, 2);
  EXPECT_NE(failed.err.find("bad.lin:2: unknown statement 'warp'"), std::string::npos)
      << failed.err;
  // The shell creates this file for the redirection even when the run fails, so the check is that
  // it stays empty.
  EXPECT_EQ(slurp(out("nothing.vcd")), "");
}

TEST_F(LinsimProgram, MixedNetworkDecodesWithoutChecksumErrors) {
  // What linsim sends for a LIN 2.1 master with LIN 1.3 slaves, lindecode decodes with the
  // same description file and finds every checksum right: both take the model from the same
  // checks.
  const std::string ldf = std::string(LIN_LDF_TEST_DATA_DIR) + "/mixed_network_21.ldf";
  // Four frames go by name. The last goes by identifier 0x10, which the file gives to SensorFrame
  // with a classic checksum, after the script has asked for enhanced; it decodes cleanly only if
  // the file's model wins.
  const std::string script = file("mixed.lin", "frame SensorFrame SensorValue=0x42\n"
                                               "frame ActuatorFrame ActuatorCmd=0x17\n"
                                               "frame ModernFrame ModernState=0x99\n"
                                               "frame ModernCmdFrame ModernCmd=0x01\n"
                                               "checksum enhanced\n"
                                               "frame 0x10 42\n");
  const auto sim = run(q(script) + " --ldf " + q(ldf) + " -o " + q(out("mixed.vcd")));
  ASSERT_EQ(sim.status, 0) << sim.err;
  const auto decoded = runProgram(LINDECODE_EXECUTABLE,
                                  "decode " + q(out("mixed.vcd")) + " --ldf " + q(ldf) +
                                      " --format jsonl --layers 2 > " + q(out("decoded.jsonl")));
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  // One frame element per frame, each with no error flag (a checksum error would set one).
  std::istringstream lines(slurp(out("decoded.jsonl")));
  std::vector<std::string> frames;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"layer\":2") == std::string::npos) {
      continue;
    }
    EXPECT_NE(line.find("\"flags\":0,"), std::string::npos) << line;
    const size_t id = line.find("\"frameId\":");
    // The key with its quotes and colon is 10 characters long. Three more take a two-digit
    // identifier and its comma, so 16 cannot be mistaken for the start of 160.
    frames.push_back(id == std::string::npos ? "?" : line.substr(id + 10, 3));
  }
  // Decimal identifiers in the order sent: 0x10, 0x20, 0x11, 0x21 and 0x10 again.
  EXPECT_EQ(frames, (std::vector<std::string>{"16,", "32,", "17,", "33,", "16,"}));
}

} // namespace
