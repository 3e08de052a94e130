// Further instances of the plug-in, for fetching element texts on several threads. The plug-in
// takes the calls of one instance one at a time, but its instances share nothing, so a thread
// that fetches texts needs an instance of its own. Each one is registered with the main host's
// settings and has its database brought to the state the main host's run left it in (see
// PluginHost::replayDatabaseOf). They are made one after the other on a thread of their own,
// so that the first ones are at work while the later ones are still being made.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin_host.h"

namespace lindecode {

class TextInstances {
public:
  // Up to `count` instances besides `main`, which must have run and must stay as it is while
  // they exist. They stop being made once they hold more than `memoryBudget` bytes between
  // them (a large description file costs each instance its whole database). None when `main`
  // was registered other than through PluginHost::registerPlugin.
  TextInstances(const PluginHost &main, size_t count, uint64_t memoryBudget);
  ~TextInstances();
  TextInstances(const TextInstances &) = delete;
  TextInstances &operator=(const TextInstances &) = delete;

  size_t count() const { return instances_.size(); }
  // Instance k (1 to count()), once it is ready; null when it will never be (its replay did
  // not answer as the main host's run did, the budget was spent, or the plug-in refused).
  // Blocks until that is known.
  PluginHost *await(size_t k);
  // No further instance is made, and await answers null for those not yet ready.
  void stop();

private:
  struct Instance {
    std::unique_ptr<PluginHost> host; // null until ready, and for ever when it failed
    std::vector<std::string> log;     // its own log lines, which repeat the main host's
  };
  void make(uint64_t memoryBudget);

  const PluginHost &main_;
  std::vector<Instance> instances_;
  std::mutex mutex_;
  std::condition_variable settled_;
  size_t settledCount_ = 0; // instances 1..settledCount_ are ready or failed
  bool stop_ = false;
  std::thread maker_;
};

} // namespace lindecode
