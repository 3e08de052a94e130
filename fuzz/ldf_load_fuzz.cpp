// Fuzzes the whole load of a description file: the input is written to a file and loaded
// through the shared host adapter, once without and once with a composite configuration selected.
// Every byte sequence must end in a status line, never in a crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "host_adapter.h"
#include "ldf/ldf_parser.h"
#include "support/support.h"

namespace {

constexpr uint64_t kPatternLimit = 65536;
// Not zeroed, as with a real host: the plug-in must initialise what it reads. The large read
// buffer is only patterned at its start, to keep runs fast.
constexpr uint8_t kFillPattern = 0xA5;

const std::string &inputPath() {
  static const std::string path = [] {
    // In memory where there is a tmpfs: rewriting a disk file per input is slow.
    char name[] = "/dev/shm/ldf_load_fuzz_XXXXXX";
    if (access("/dev/shm", W_OK) != 0) {
      std::memcpy(name, "/tmp/", 5);
      std::memmove(name + 5, name + 9, sizeof name - 9);
    }
    int fd = mkstemp(name);
    if (fd >= 0) {
      close(fd);
    }
    return std::string(name);
  }();
  static const bool cleanupRegistered = std::atexit([] { unlink(inputPath().c_str()); }) == 0;
  (void)cleanupRegistered;
  return path;
}

// One load on a host of its own: memory that lives until the end of the load, log lines kept
// (the adapter reads each one whole, so a missing terminator shows under the sanitizers).
void loadOnce(const std::string &path, const char *composite) {
  hostkit::HostAdapter host;
  host.fillNewMemory(kFillPattern, kPatternLimit);
  PluginLog log;
  if (initLog(&log, host.services()) != 0) {
    loadLdf(&log, path.c_str(), composite);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = inputPath();
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return 0;
  }
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  loadOnce(path, "");
  loadOnce(path, "Cfg");
  return 0;
}
