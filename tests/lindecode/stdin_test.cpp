// `lindecode decode -` and `decode /dev/stdin` in a shell pipeline: every capture format
// decodes as the same file does, and bad input on the pipe is named as standard input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "capture.h"
#include "run_tool.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace lindecodetest {
namespace {

#ifndef _WIN32
// Runs lindecode through the shell and compares what comes back. The first test writes one small
// LIN capture in each of four formats, decodes the file by path for a reference, then feeds the
// same bytes through standard input and expects identical output. The second sends bad bytes and
// checks the message and the exit status. The commands need a POSIX shell, so on Windows both
// tests skip.
struct ShellResult {
  int exitStatus = -1;
  std::string out;
};

// Runs a shell command line; `out` is its standard output.
ShellResult shell(const std::string &command) {
  ShellResult r;
  std::FILE *pipe = popen(command.c_str(), "r");
  // The status stays -1, which matches neither the 0 nor the 2 the tests expect.
  if (pipe == nullptr) {
    return r;
  }
  char block[4096];
  for (size_t n = 0; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) {
    r.out.append(block, n);
  }
  const int status = pclose(pipe);
  // pclose gives a wait status, not an exit code; a shell ended by a signal has no exit code and
  // becomes -1.
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Nothing is escaped, so the text must hold no single quote.
std::string quoted(const std::string &text) { return "'" + text + "'"; }
#endif

TEST(StandardInputDecode, PipedCapturesDecodeAsTheFileDoes) {
#ifdef _WIN32
  GTEST_SKIP() << "the test builds POSIX shell pipelines";
#else
  const std::filesystem::path dir = scratchDirectory();
  capture::Capture source;
  source.channels.push_back(
      capture::Channel{"LIN", 1, linEdges(52083, {{0x55, 0x10, 0x01, 0x02, 0xEC}, {0x55, 0x3C}})});
  source.end = source.channels[0].edges.back() + 5000000;
  struct Case {
    capture::Format format;
    const char *fileName;
    std::string options;
  };
  // Only the raw case gets its rate on the command line; it must equal the 1000000 Hz written
  // below.
  const Case cases[] = {
      {capture::Format::Vcd, "c.vcd", ""},
      {capture::Format::Csv, "c.csv", ""},
      {capture::Format::Sigrok, "c.sr", ""},
      {capture::Format::Raw, "c.bin", " --samplerate 1MHz"},
  };
  const std::string lindecode = quoted(LINDECODE_PATH);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fileName);
    const std::string path = (dir / c.fileName).string();
    capture::WriteOptions write;
    write.sampleRateHz = 1000000;
    std::string error;
    ASSERT_TRUE(capture::writeCapture(path, c.format, source, write, error)) << error;
    const std::string decode = " decode --format jsonl --layers 1" + c.options;
    const ShellResult fromFile = shell(lindecode + decode + " " + quoted(path) + " 2>/dev/null");
    ASSERT_EQ(fromFile.exitStatus, 0);
    // Break, sync field and four bytes, then break, sync field and one byte.
    EXPECT_EQ(std::count(fromFile.out.begin(), fromFile.out.end(), '\n'), 6 + 3);
    // The last form redirects the file itself, so standard input is then a regular file and not a
    // pipe.
    for (const std::string &command :
         {"cat " + quoted(path) + " | " + lindecode + decode + " -",
          "cat " + quoted(path) + " | " + lindecode + decode + " /dev/stdin",
          lindecode + decode + " - < " + quoted(path)}) {
      SCOPED_TRACE(command);
      const ShellResult piped = shell(command + " 2>/dev/null");
      EXPECT_EQ(piped.exitStatus, 0);
      EXPECT_EQ(piped.out, fromFile.out);
    }
  }
#endif
}

TEST(StandardInputDecode, BadInputOnThePipeIsNamed) {
#ifdef _WIN32
  GTEST_SKIP() << "the test builds POSIX shell pipelines";
#else
  const std::string lindecode = quoted(LINDECODE_PATH);
  struct Case {
    const char *input;
    const char *problem;
  };
  // The doubled backslashes leave the octal escapes to the shell's printf. 'PK' and bytes 3 and 4
  // open a zip archive, so that input passes for a sigrok session until it is read.
  const Case cases[] = {
      {"printf ''", "lindecode: standard input: empty file"},
      {"printf 'PK\\003\\004 no zip'", "lindecode: standard input: not a readable sigrok session"},
      {"printf '\\001\\002\\003'", "lindecode: standard input: unknown capture format"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    // The order of the redirections matters: standard error goes to the pipe first, then standard
    // output is discarded. Swapped, both would be lost.
    const ShellResult r =
        shell("( " + std::string(c.input) + " | " + lindecode + " decode - ) 2>&1 >/dev/null");
    EXPECT_NE(r.out.find(c.problem), std::string::npos) << r.out;
    // A pipeline's exit status is that of its last command, here lindecode and not printf.
    const ShellResult status =
        shell(std::string(c.input) + " | " + lindecode + " decode - 2>/dev/null");
    EXPECT_EQ(status.exitStatus, 2);
  }
#endif
}

} // namespace
} // namespace lindecodetest
