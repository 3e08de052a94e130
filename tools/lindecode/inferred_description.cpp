/*
 * Turns decoded traffic into a network description and gives text a place on disk.
 * inferFromTraffic runs the host, copies the bit layer's elements and hands them to inferNetwork
 * with the measured mean bit rate. PrivateFile keeps content in a temporary file for as long as
 * the object lives, with one create for Windows and one for POSIX. writeText writes to a path the
 * caller names or to standard output. Failures come back as a status or false, with a message in
 * `error`.
 */
#include "inferred_description.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "element_output.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lindecode {

// Any status but decoded is passed on at once and leaves `network` untouched.
RunStatus inferFromTraffic(PluginHost &host, InferredNetwork &network, std::string &error) {
  const RunStatus status = host.run(error);
  if (status != RunStatus::decoded) {
    return status;
  }
  const LayerOutput &bits = host.output(1);
  std::vector<BitElement> elements;
  elements.reserve(static_cast<size_t>(bits.count));
  for (int64_t i = 0; i < bits.count; ++i) {
    elements.push_back(bits.record<BitElement>(i));
  }
  const RunSummary summary = summarize(host);
  // Without rate samples there is no mean to use, so 0.0 is passed instead.
  network = inferNetwork(elements.data(), elements.size(),
                         summary.rateSamples > 0 ? summary.rateMean : 0.0);
  return RunStatus::decoded;
}

// create sets path_ as its last step, so an empty path means there is no file to remove. The
// error_code overload keeps a failed removal from throwing out of the destructor.
PrivateFile::~PrivateFile() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

#ifdef _WIN32

bool PrivateFile::create(const std::string &content, std::string &error) {
  // The user's temporary directory is readable by that user alone; GetTempFileName creates a
  // file of a name no other file has.
  char directory[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof directory, directory);
  if (length == 0 || length > MAX_PATH || GetTempFileNameA(directory, "lin", 0, name) == 0) {
    error = fmt::format("cannot create a temporary file in '{}' (error {})",
                        length == 0 || length > MAX_PATH ? "the temporary directory" : directory,
                        GetLastError());
    return false;
  }
  std::FILE *file = std::fopen(name, "wb");
  const bool written =
      file != nullptr && std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // fclose writes out what is still buffered, so a full disk may show up only here. It also has to
  // come before DeleteFileA, which cannot delete a file this process still holds open through
  // fopen.
  const bool closed = file != nullptr && std::fclose(file) == 0;
  if (!written || !closed) {
    error = fmt::format("cannot write the temporary file '{}'", name);
    DeleteFileA(name);
    return false;
  }
  path_ = name;
  return true;
}

#else

bool PrivateFile::create(const std::string &content, std::string &error) {
  std::error_code failure;
  const std::filesystem::path directory = std::filesystem::temp_directory_path(failure);
  if (failure) {
    error = fmt::format("no temporary directory: {}", failure.message());
    return false;
  }
  // mkstemp replaces the six X's in place, so `name` must be writable and afterwards holds the
  // real path.
  std::string name = (directory / "lindecode-inferred-XXXXXX").string();
  // mkstemp creates a new file (never opening an existing one) with mode 0600.
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = fmt::format("cannot create a temporary file in '{}': {}", directory.string(),
                        std::strerror(errno));
    return false;
  }
  size_t done = 0;
  while (done < content.size()) {
    // write may take fewer bytes than asked: if 4096 of 10000 are taken, the next call starts at
    // offset 4096 with 5904 left.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Saved because close may overwrite errno before the message is built.
  const int writeErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (done < content.size() || !closed) {
    error = fmt::format("cannot write the temporary file '{}': {}", name,
                        std::strerror(done < content.size() ? writeErrno : errno));
    ::unlink(name.c_str());
    return false;
  }
  path_ = std::move(name);
  return true;
}

#endif

bool writeText(const std::string &path, const std::string &text, std::string &error) {
  const bool toStdout = path == "-";
  std::FILE *file = toStdout ? stdout : std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = fmt::format("cannot write '{}': {}", path, std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Standard output is only flushed, since it belongs to the whole process.
  const bool closed = toStdout ? std::fflush(file) == 0 : std::fclose(file) == 0;
  if (!written || !closed) {
    error = fmt::format("cannot write '{}': {}", toStdout ? "standard output" : path,
                        std::strerror(errno));
    return false;
  }
  return true;
}

} // namespace lindecode
