// decode -o FILE: every format writes to the file what it would write to standard output, and
// a file that cannot be written is named, with the exit status of a usage error; output lost
// on the way to standard output is a failure.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "run_tool.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace lindecodetest {
namespace {

// Opened in binary so that line ends, such as the CRLF of CSV records, come back unchanged on
// every platform. A file that cannot be opened reads as an empty string.
std::string readText(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own capture, simulated from the example network before its body runs; if the
// simulation fails, the ASSERT in SetUp keeps the body from running.
class OutputFile : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = scratchDirectory();
    ldf_ = std::string(LIN_EXAMPLES_DIR) + "/example_network.ldf";
    capture_ = (dir_ / "example.vcd").string();
    ASSERT_EQ(runLinsim({std::string(LIN_EXAMPLES_DIR) + "/example_network.lin", "--ldf", ldf_,
                         "-o", capture_})
                  .exitStatus,
              0);
  }
  std::filesystem::path dir_;
  std::string ldf_;
  std::string capture_;
};

TEST_F(OutputFile, HoldsWhatStandardOutputWould) {
  for (const char *format : {"text", "jsonl", "csv", "html"}) {
    SCOPED_TRACE(format);
    const std::vector<std::string> decode = {"decode",   capture_, "--ldf",    ldf_,
                                             "--format", format,   "--layers", "1,2,3"};
    const ToolResult toStdout = runLindecode(decode);
    ASSERT_EQ(toStdout.exitStatus, 0) << toStdout.err;
    // Both runs share the same arguments and differ only in the added -o, so a difference in the
    // text can come only from where it is written.
    std::vector<std::string> toFile = decode;
    const std::filesystem::path file = dir_ / (std::string("out.") + format);
    toFile.insert(toFile.end(), {"-o", file.string()});
    const ToolResult written = runLindecode(toFile);
    ASSERT_EQ(written.exitStatus, 0) << written.err;
    EXPECT_EQ(written.out, "");
    // Guards the comparison below: two empty outputs would be equal too.
    EXPECT_GT(toStdout.out.size(), 1000U);
    EXPECT_EQ(readText(file), toStdout.out);
  }
}

TEST_F(OutputFile, ThatCannotBeWrittenIsNamed) {
  // The parent folder is never created, so the file cannot be opened for writing.
  const std::string file = (dir_ / "no-such-folder" / "page.html").string();
  const ToolResult r =
      runLindecode({"decode", capture_, "--ldf", ldf_, "--format", "html", "-o", file});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

#ifndef _WIN32
TEST_F(OutputFile, StandardOutputThatCannotBeWrittenIsAFailure) {
  // On Linux this device opens normally but fails writes with "no space left", so the error
  // appears only once output is written.
  if (!std::filesystem::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full on this system";
  }
  const std::filesystem::path err = dir_ / "err.txt";
  // The redirections need a shell, hence std::system; standard error goes to a file to be searched
  // afterwards.
  const std::string command = "'" + std::string(LINDECODE_PATH) + "' decode '" + capture_ +
                              "' --ldf '" + ldf_ + "' >/dev/full 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, not the exit code: WEXITSTATUS has a meaning only after a
  // normal exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(readText(err).find("could not write all of the output to standard output"),
            std::string::npos)
      << readText(err);
}
#endif

} // namespace
} // namespace lindecodetest
