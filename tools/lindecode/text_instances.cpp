#include "text_instances.h"

#include <cstdint>
#include <exception>

namespace lindecode {
namespace {

// An instance replays the run's database from the bit layer's elements, not from the samples.
const std::vector<int64_t> kNoEdges;

// The replays' frame arrays in use at once; one replay runs whatever its array's size.
constexpr uint64_t kScratchBudget = uint64_t{8} << 20;

} // namespace

TextInstances::TextInstances(const PluginHost &main, size_t count)
    : main_(main), instances_(main.entry() != nullptr ? count : 0) {}

void TextInstances::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  scratchFreed_.notify_all();
}

size_t TextInstances::affordable(const PluginHost &main, uint64_t budget) {
  const uint64_t each = main.databaseBytes();
  // A host whose plug-in took no memory is no measure; the caller's other limits decide.
  return static_cast<size_t>(each == 0 ? budget : budget / each);
}

PluginHost *TextInstances::make(size_t k) {
  if (k == 0 || k > instances_.size()) {
    return nullptr;
  }
  const uint64_t scratchBytes = main_.replayScratchBytes();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    scratchFreed_.wait(lock, [this, scratchBytes] {
      return stop_ || scratchInUse_ == 0 || scratchInUse_ + scratchBytes <= kScratchBudget;
    });
    if (stop_) {
      return nullptr;
    }
    scratchInUse_ += scratchBytes;
  }
  Instance &instance = instances_[k - 1];
  try {
    ScratchArray scratch;
    // Idle high, with no edge: layer 1 loads the description file and finds nothing.
    const SampleSource none{0, 0, 1, &kNoEdges, nullptr};
    instance.host = std::make_unique<PluginHost>(main_.settings(), none, main_.abortFlag());
    instance.host->collectLog(&instance.log);
    if (instance.host->registerPlugin(main_.entry()) != 1 ||
        !instance.host->replayDatabaseOf(main_, scratch)) {
      instance.host.reset();
    }
  } catch (const std::exception &) {
    instance.host.reset(); // out of memory: the texts are fetched by the instances there are
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    scratchInUse_ -= scratchBytes;
  }
  scratchFreed_.notify_all();
  return instance.host.get();
}

} // namespace lindecode
