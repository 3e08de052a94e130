// Running the built lindecode binary from a test, and writing the small captures the tests
// feed it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lindecodetest {

struct ToolResult {
  int exitStatus = -1; // exit status, or 128 + signal number when a signal ended the program
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs lindecode with `arguments` (without the program name), standard input from the null device.
ToolResult runLindecode(const std::vector<std::string> &arguments);

// The simulator, likewise.
ToolResult runLinsim(const std::vector<std::string> &arguments);

// lindecode, and calls `whileRunning(pid, stderrPath)` once the program has started; it returns
// when the program ended.
ToolResult runLindecodeWith(
    const std::vector<std::string> &arguments,
    const std::function<void(int pid, const std::filesystem::path &err)> &whileRunning);

// The fake plug-in built for these tests, and the real one beside the binary.
std::string fakePlugin();
std::string realPlugin();

// A fresh directory for one test's files.
std::filesystem::path scratchDirectory();
std::string writeFile(const std::filesystem::path &path, const std::string &content);

// One wire of a hand-written VCD: its level at time 0 and the times (ns) of its level changes.
struct Wire {
  std::string name;
  int initialLevel;
  std::vector<int64_t> edges;
};
// A VCD with a 1 ns timescale holding the wires, ending at `end`.
std::string vcdText(const std::vector<Wire> &wires, int64_t end);

// Edges of LIN frames on an idle-high line: for each frame a break of `breakBits` bit times,
// a one-bit delimiter, then the bytes (start bit, eight data bits LSB first, stop bit), with
// `pauseBits` of idle after each frame.
std::vector<int64_t> linEdges(int64_t bitNs, const std::vector<std::vector<uint8_t>> &frames,
                              int breakBits = 13, int pauseBits = 20, int64_t leadNs = 1000000);

// Directory of the shared corpus, or empty when it is not there.
std::filesystem::path corpusDirectory();

// Lines of a text, without their line ends.
std::vector<std::string> lines(const std::string &text);

} // namespace lindecodetest
