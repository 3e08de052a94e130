// Further instances of the plug-in, for fetching element texts on several threads. The plug-in
// takes the calls of one instance one at a time, but its instances share nothing, so a thread
// that fetches texts needs an instance of its own. Each one is registered with the main host's
// settings and has its database brought to the state the main host's run left it in (see
// PluginHost::replayDatabaseOf), on the thread that is to use it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace lindecode {

class TextInstances {
public:
  // Room for up to `count` instances besides `main`, which must have run and must stay as it
  // is while they exist. None can be made when `main` was registered other than through the
  // adapter's registerPlugin (which keeps the entry point).
  TextInstances(const PluginHost &main, size_t count);
  TextInstances(const TextInstances &) = delete;
  TextInstances &operator=(const TextInstances &) = delete;

  size_t count() const { return instances_.size(); }
  // Makes instance k (1 to count()) on the calling thread, once; null when it does not answer
  // as the main host's run did, the plug-in refused, memory ran out or stop() was called.
  // Replays run side by side as long as their scratch arrays fit in a fixed budget, so that the
  // memory they take does not grow with the capture.
  PluginHost *make(size_t k);
  // No further instance is made.
  void stop();

  // How many instances of `main`'s database fit in `budget` bytes (at least 0).
  static size_t affordable(const PluginHost &main, uint64_t budget);

private:
  struct Instance {
    std::unique_ptr<PluginHost> host;
    std::vector<std::string> log; // its own log lines, which repeat the main host's
  };

  const PluginHost &main_;
  std::vector<Instance> instances_;
  std::mutex mutex_;
  std::condition_variable scratchFreed_;
  uint64_t scratchInUse_ = 0;
  bool stop_ = false;
};

} // namespace lindecode
