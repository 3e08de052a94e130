/*
 * Runs the programs under test as child processes and makes the input they read. The run functions
 * go through runProgram, which points the child's output streams at two files in a new scratch
 * directory, waits for the child to end, reads the files back and removes the directory. Since the
 * output goes to files, a talkative child can't stall on a full pipe, and a callback can read the
 * error file while the child runs. On the input side, linEdges turns frames into edge times,
 * vcdText turns wires with such times into VCD text, and writeFile stores text and returns its
 * path for an argument list.
 */
#include "run_tool.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program. runProgram hands it to
// posix_spawn, so the child gets the test's own environment.
extern char **environ;
#endif

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace lindecodetest {

namespace {

// Binary mode keeps "\r\n" as written, which the CSV test looks for. A file that can't be opened
// gives an empty string.
std::string readAll(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int processId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

#ifdef _WIN32
// Converts UTF-8 in two calls: the first only measures, the second fills the buffer. Empty text
// returns early because MultiByteToWideChar treats a length of 0 as an error.
std::wstring wide(const std::string &text) {
  if (text.empty()) {
    return {};
  }
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                      length);
  return result;
}

// One argument of a command line as the C runtime splits it again: in double quotes, with
// the backslashes before a quote (and before the closing quote) doubled.
std::wstring quoted(const std::wstring &argument) {
  std::wstring result = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. Before a quote, n
    // of them become 2n + 1, so a\"b is written a\\\"b; before another character they stay as they
    // are.
    result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    result.push_back(c);
  }
  result.append(2 * backslashes, L'\\');
  result.push_back(L'"');
  return result;
}

// The TRUE in the security attributes makes the handle inheritable, without which the child could
// not use it as a standard stream. Sharing for reading lets a callback open the file while the
// child writes it.
HANDLE inheritableFile(const std::wstring &path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

} // namespace

// The process id keeps test programs running side by side apart, and the counter keeps calls
// within one apart: the third call in process 4711 gives lindecode_test_4711_2. The caller removes
// the directory.
std::filesystem::path scratchDirectory() {
  static std::atomic<int> counter{0};
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("lindecode_test_" + std::to_string(processId()) + "_" + std::to_string(counter++));
  // Process ids are reused, so a directory of this name may be left from an earlier run.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string writeFile(const std::filesystem::path &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  return path.string();
}

namespace {

ToolResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                      const std::function<void(int, const std::filesystem::path &)> &whileRunning) {
  const std::filesystem::path dir = scratchDirectory();
  const std::string outPath = (dir / "stdout").string();
  const std::string errPath = (dir / "stderr").string();

#ifdef _WIN32
  std::wstring commandLine = quoted(std::filesystem::path(program).make_preferred().wstring());
  for (const std::string &argument : arguments) {
    commandLine += L" " + quoted(wide(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritableFile(L"NUL", false);
  startup.hStdOutput = inheritableFile(std::filesystem::path(outPath).wstring(), true);
  startup.hStdError = inheritableFile(std::filesystem::path(errPath).wstring(), true);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  // Read before the handles are closed, since a later API call may overwrite the last error.
  const DWORD startError = started ? 0 : GetLastError();
  // The child holds its own copies. An output file still open here could not be deleted with the
  // scratch directory at the end.
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
  if (!started) {
    throw std::runtime_error("cannot start " + program + " (error " + std::to_string(startError) +
                             ")");
  }
  if (whileRunning) {
    whileRunning(static_cast<int>(process.dwProcessId), errPath);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ToolResult result;
  result.exitStatus = static_cast<int>(exitCode);
#else
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // These pointers lead into the strings of argv, so argv must not change until posix_spawn has
  // returned. The closing null pointer marks the end of the list.
  std::vector<char *> argp;
  for (std::string &a : argv) {
    argp.push_back(a.data());
  }
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // The pid stays reserved until waitpid collects the child, so a signal sent from the callback
  // can't reach another process, even if the child has already ended.
  if (whileRunning) {
    whileRunning(pid, errPath);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ToolResult result;
  // A child ended by signal 2 (SIGINT) gives 128 + 2 = 130.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  result.out = readAll(outPath);
  result.err = readAll(errPath);
  std::filesystem::remove_all(dir);
  return result;
}

} // namespace

ToolResult
runLindecodeWith(const std::vector<std::string> &arguments,
                 const std::function<void(int, const std::filesystem::path &)> &whileRunning) {
  return runProgram(LINDECODE_PATH, arguments, whileRunning);
}

ToolResult runLindecode(const std::vector<std::string> &arguments) {
  return runProgram(LINDECODE_PATH, arguments, nullptr);
}

ToolResult runLinsim(const std::vector<std::string> &arguments) {
  return runProgram(LINSIM_PATH, arguments, nullptr);
}

std::string fakePlugin() { return FAKE_PLUGIN_PATH; }

std::string realPlugin() {
#ifdef _WIN32
  const char *name = "lin_decoder.dll";
#else
  const char *name = "liblin_decoder.so";
#endif
  return (std::filesystem::path(LINDECODE_PATH).parent_path() / name).string();
}

std::string vcdText(const std::vector<Wire> &wires, int64_t end) {
  std::string text = "$timescale 1 ns $end\n$scope module test $end\n";
  for (size_t i = 0; i < wires.size(); ++i) {
    text += "$var wire 1 " + std::string(1, static_cast<char>('!' + i)) + " " + wires[i].name +
            " $end\n";
  }
  text += "$upscope $end\n$enddefinitions $end\n#0\n";
  // The ordered map merges the edges of all wires, so each time is written once and in rising
  // order, as VCD requires.
  std::map<int64_t, std::vector<size_t>> changes;
  std::vector<int> level;
  for (size_t i = 0; i < wires.size(); ++i) {
    text +=
        std::to_string(wires[i].initialLevel) + std::string(1, static_cast<char>('!' + i)) + "\n";
    level.push_back(wires[i].initialLevel);
    for (const int64_t t : wires[i].edges) {
      changes[t].push_back(i);
    }
  }
  for (const auto &[time, changed] : changes) {
    // The levels at time 0 are already written, so an edge at 0 is dropped without toggling the
    // level.
    if (time == 0) {
      continue;
    }
    text += "#" + std::to_string(time) + "\n";
    for (const size_t i : changed) {
      level[i] ^= 1;
      text += std::to_string(level[i]) + std::string(1, static_cast<char>('!' + i)) + "\n";
    }
  }
  text += "#" + std::to_string(end) + "\n";
  return text;
}

std::vector<int64_t> linEdges(int64_t bitNs, const std::vector<std::vector<uint8_t>> &frames,
                              int breakBits, int pauseBits, int64_t leadNs) {
  // Bit levels after the lead, then the edges where the level changes.
  std::vector<int> bits;
  for (const auto &frame : frames) {
    // Only the break and delimiter are added here. The caller's bytes must already hold the sync
    // field, the protected identifier and any checksum.
    bits.insert(bits.end(), static_cast<size_t>(breakBits), 0);
    bits.push_back(1);
    for (const uint8_t byte : frame) {
      bits.push_back(0);
      for (int k = 0; k < 8; ++k) {
        bits.push_back((byte >> k) & 1);
      }
      bits.push_back(1);
    }
    bits.insert(bits.end(), static_cast<size_t>(pauseBits), 1);
  }
  std::vector<int64_t> edges;
  int level = 1;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] != level) {
      // With bitNs 50000, leadNs 1000000 and a 13-bit break, the line falls at 1000000 and rises
      // at 1000000 + 13 * 50000 = 1650000.
      edges.push_back(leadNs + static_cast<int64_t>(i) * bitNs);
      level = bits[i];
    }
  }
  return edges;
}

std::filesystem::path corpusDirectory() {
  const char *fromEnvironment = std::getenv("LIN_CORPUS_DIR");
  const std::filesystem::path dir =
      fromEnvironment != nullptr ? fromEnvironment : LIN_DEFAULT_CORPUS_DIR;
  std::error_code failure;
  // With the error code overload, a path that can't be examined counts as no directory instead of
  // throwing. A wrong LIN_CORPUS_DIR gives an empty path and does not fall back to the default.
  return std::filesystem::is_directory(dir, failure) ? dir : std::filesystem::path();
}

// "a\r\nb\n" gives "a" and "b": the last line end adds no empty line, while blank lines in between
// are kept.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    result.push_back(line);
  }
  return result;
}

} // namespace lindecodetest
