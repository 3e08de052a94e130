// Fresh memory costs a page fault the first time each page is written, and on a virtual
// machine that costs more than most of what the program then writes there: the load of a
// large description file spends a fifth of its time in them (the loader asks for its memory in
// growing blocks and never gives one back). A MemoryWarmer has a helper thread fault in the
// pages that the main heap hands out next, while the program goes on.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace lindecode {

class MemoryWarmer {
public:
  MemoryWarmer() = default;
  MemoryWarmer(const MemoryWarmer &) = delete;
  MemoryWarmer &operator=(const MemoryWarmer &) = delete;
  ~MemoryWarmer() { stop(); }

  // Has the next `bytes` (at most kMaxBytes) of the heap faulted in on a helper thread. From
  // then on the C library serves blocks of up to kMaxBytes from the heap (rather than mapping
  // each apart), so that they are cut from the memory warmed; it must keep freed memory for
  // the next allocation too (see keepFreedMemory in main.cpp). Only with the GNU C library on
  // Linux; elsewhere, and when the system cannot, nothing happens.
  void start(size_t bytes);
  // Ends the helper thread (at once: it works in small steps); nothing happens when none runs.
  void stop();

  // The largest block glibc will serve from the heap, less a margin for its bookkeeping.
  static constexpr size_t kMaxBytes = (size_t{32} << 20) - (size_t{1} << 20);

private:
  std::thread thread_;
  std::atomic<bool> stopRequested_{false};
};

} // namespace lindecode
