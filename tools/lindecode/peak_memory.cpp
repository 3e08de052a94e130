#include "peak_memory.h"

#ifdef _WIN32
// GetProcessMemoryInfo from kernel32 itself, without psapi.dll.
// psapi.h needs the types of windows.h first.
#define PSAPI_VERSION 2
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on
#else
#include <sys/resource.h>
#endif

namespace lindecode {

uint64_t peakMemoryBytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) == 0) {
    return 0;
  }
  return counters.PeakWorkingSetSize;
#else
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss < 0) {
    return 0;
  }
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024; // Linux gives kilobytes
#endif
}

} // namespace lindecode
