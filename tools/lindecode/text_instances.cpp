#include "text_instances.h"

#include <exception>

namespace lindecode {
namespace {

// An instance replays the run's database from the bit layer's elements, not from the samples.
const std::vector<int64_t> kNoEdges;

} // namespace

TextInstances::TextInstances(const PluginHost &main, size_t count, uint64_t memoryBudget)
    : main_(main), instances_(main.entry() != nullptr ? count : 0) {
  for (Instance &instance : instances_) {
    instance.log.reserve(8);
  }
  if (!instances_.empty()) {
    maker_ = std::thread([this, memoryBudget] { make(memoryBudget); });
  }
}

TextInstances::~TextInstances() {
  stop();
  if (maker_.joinable()) {
    maker_.join();
  }
}

void TextInstances::make(uint64_t memoryBudget) {
  ScratchArray scratch;
  uint64_t held = 0;
  for (size_t k = 0; k < instances_.size() && held <= memoryBudget; ++k) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) {
        break;
      }
    }
    std::unique_ptr<PluginHost> host;
    try {
      // Idle high, with no edge: layer 1 loads the description file and finds nothing.
      const SampleSource none{0, 0, 1, &kNoEdges, nullptr};
      host = std::make_unique<PluginHost>(main_.settings(), none, main_.abortFlag());
      host->collectLog(&instances_[k].log);
      if (host->registerPlugin(main_.entry()) != 1 || !host->replayDatabaseOf(main_, scratch)) {
        host.reset();
      }
    } catch (const std::exception &) {
      host.reset(); // out of memory: the texts are fetched by the instances there are
    }
    if (host != nullptr) {
      held += host->heldBytes();
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      instances_[k].host = std::move(host);
      settledCount_ = k + 1;
    }
    settled_.notify_all();
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    settledCount_ = instances_.size();
  }
  settled_.notify_all();
}

void TextInstances::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  settled_.notify_all();
}

PluginHost *TextInstances::await(size_t k) {
  if (k == 0 || k > instances_.size()) {
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  settled_.wait(lock, [this, k] { return settledCount_ >= k || stop_; });
  return settledCount_ >= k ? instances_[k - 1].host.get() : nullptr;
}

} // namespace lindecode
