// The progress line on a terminal: lindecode runs under a pseudo-terminal (python3's pty
// module) with the delay shortened through LINDECODE_PROGRESS_DELAY_MS. The line covers
// reading the capture and decoding it, and is erased before every other message. Off a
// terminal, or with --quiet, there is none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_tool.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace lindecodetest {
namespace {

#ifndef _WIN32
// Runs the child given after the output path on a new pseudo-terminal, its standard output
// to the file, and copies what it wrote to the terminal (its standard error) to our output.
const char *const kOnPty = R"(
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    out = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.dup2(out, 1)
    os.execv(sys.argv[2], sys.argv[2:])
data = b''
while True:
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    if not chunk:
        break
    data += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(data)
sys.exit(os.WEXITSTATUS(status))
)";

bool havePty() { return std::system("python3 -c 'import pty' >/dev/null 2>&1") == 0; }

struct PtyResult {
  int exitStatus = -1;
  std::string terminal; // what the program wrote to the terminal
};

PtyResult onPty(const std::filesystem::path &dir, const std::vector<std::string> &arguments,
                const std::string &environment) {
  const std::string script = writeFile(dir / "on_pty.py", kOnPty);
  std::string command = environment + " python3 '" + script + "' '" + (dir / "stdout").string() +
                        "' '" + LINDECODE_PATH + "'";
  for (const std::string &a : arguments) {
    command += " '" + a + "'";
  }
  PtyResult r;
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return r;
  }
  char block[4096];
  for (size_t n = 0; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) {
    r.terminal.append(block, n);
  }
  const int status = pclose(pipe);
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The terminal's text split at carriage returns and line ends: what was written in place.
std::vector<std::string> pieces(const std::string &text) {
  std::vector<std::string> out;
  std::string piece;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  out.push_back(piece);
  return out;
}
#endif

TEST(ProgressLine, ShownOnATerminalForReadingAndDecodingAndErasedBeforeOtherOutput) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX pseudo-terminal";
#else
  if (!havePty()) {
    GTEST_SKIP() << "python3 with the pty module is not available";
  }
  const std::filesystem::path dir = scratchDirectory();
  // Enough edges for the bit layer to poll for an abort several times (once per 255).
  std::vector<std::vector<uint8_t>> frames(300, std::vector<uint8_t>{0x55, 0x10, 0xA5, 0x5A});
  const std::vector<int64_t> edges = linEdges(52083, frames);
  // A line stuck dominant at the end gives a warning, which must find the line erased.
  std::vector<int64_t> withStuck = edges;
  withStuck.push_back(edges.back() + 10'000'000);
  const std::string capture =
      writeFile(dir / "long.vcd", vcdText({{"LIN", 1, withStuck}}, withStuck.back() + 300'000'000));

  const PtyResult r =
      onPty(dir, {"decode", capture, "--format", "jsonl"}, "LINDECODE_PROGRESS_DELAY_MS=0");
  ASSERT_EQ(r.exitStatus, 0) << r.terminal;
  EXPECT_NE(r.terminal.find("\rlindecode: reading " + capture + ": "), std::string::npos)
      << r.terminal;
  EXPECT_NE(r.terminal.find("lindecode: decoding layer 1: "), std::string::npos) << r.terminal;
  EXPECT_NE(r.terminal.find(" edges ("), std::string::npos) << r.terminal;

  // Every progress text is overwritten in place by blanks before anything else is written.
  const std::vector<std::string> written = pieces(r.terminal);
  bool lineShown = false;
  size_t width = 0;
  for (const std::string &piece : written) {
    if (piece.rfind("lindecode: reading ", 0) == 0 ||
        piece.rfind("lindecode: decoding layer ", 0) == 0) {
      lineShown = true;
      width = piece.find_last_not_of(' ') + 1; // the padding covers an earlier, longer text
    } else if (!piece.empty() && piece.find_first_not_of(' ') == std::string::npos) {
      EXPECT_GE(piece.size(), width) << "the blanks cover the whole line";
      lineShown = false;
    } else if (!piece.empty()) {
      EXPECT_FALSE(lineShown) << "'" << piece << "' written over a progress line";
    }
  }
  EXPECT_FALSE(lineShown) << "the line is erased at the end";
  EXPECT_NE(r.terminal.find("lindecode: warning: "), std::string::npos) << r.terminal;
  EXPECT_NE(r.terminal.find("-- summary --"), std::string::npos) << r.terminal;

  // --quiet, or the default delay on a short run: no line at all.
  for (const auto &[arguments, environment] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"decode", capture, "--quiet"}, "LINDECODE_PROGRESS_DELAY_MS=0"},
           {{"decode", capture}, ""}}) {
    const PtyResult quiet = onPty(dir, arguments, environment);
    EXPECT_EQ(quiet.exitStatus, 0) << quiet.terminal;
    EXPECT_EQ(quiet.terminal.find("lindecode: reading"), std::string::npos) << quiet.terminal;
    EXPECT_EQ(quiet.terminal.find("lindecode: decoding"), std::string::npos) << quiet.terminal;
  }
#endif
}

TEST(ProgressLine, NeverShownOffATerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "the environment is set through a POSIX shell";
#else
  const std::filesystem::path dir = scratchDirectory();
  const std::vector<int64_t> edges =
      linEdges(52083, std::vector<std::vector<uint8_t>>(300, std::vector<uint8_t>{0x55, 0x10}));
  const std::string capture =
      writeFile(dir / "long.vcd", vcdText({{"LIN", 1, edges}}, edges.back() + 1'000'000));
  std::FILE *pipe = popen(("LINDECODE_PROGRESS_DELAY_MS=0 '" + std::string(LINDECODE_PATH) +
                           "' decode '" + capture + "' 2>&1 >/dev/null")
                              .c_str(),
                          "r");
  ASSERT_NE(pipe, nullptr);
  std::string err;
  char block[4096];
  for (size_t n = 0; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) {
    err.append(block, n);
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(err.find("lindecode: reading"), std::string::npos) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
#endif
}

} // namespace
} // namespace lindecodetest
