#include "memory_warmer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace lindecode {

void MemoryWarmer::start(size_t bytes) {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
  stop();
  bytes = std::min(bytes, kMaxBytes);
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (bytes < 4 * page) {
    return;
  }
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMaxBytes + (size_t{1} << 20)));
  // A block taken and given back at once: its memory stays with the heap (the trim threshold
  // is far above it) and is what the next allocations are cut from.
  void *block = std::malloc(bytes);
  if (block == nullptr) {
    return;
  }
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
  std::free(block);
  stopRequested_ = false;
  // MADV_POPULATE_WRITE faults pages in as a write would, without writing: the memory may be
  // in use by then, and keeps its contents. Where the system does not know it, it fails and
  // nothing happens.
  thread_ = std::thread([this, begin, end] {
    constexpr uintptr_t kStep = uintptr_t{256} << 10;
    for (uintptr_t at = begin; at < end && !stopRequested_.load(std::memory_order_relaxed);
         at += kStep) {
      if (madvise(reinterpret_cast<void *>(at), std::min(kStep, end - at), MADV_POPULATE_WRITE) !=
          0) {
        return;
      }
    }
  });
#else
  (void)bytes;
#endif
}

void MemoryWarmer::stop() {
  if (thread_.joinable()) {
    stopRequested_ = true;
    thread_.join();
  }
}

} // namespace lindecode
