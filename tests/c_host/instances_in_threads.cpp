// instances_in_threads PLUGIN CAPTURE LDF: the shared plug-in, loaded once, decodes the capture
// in one instance, then in eight instances on eight threads at the same time; every threaded
// run must give exactly the single run's elements, texts and labels. This backs the promise
// of the integration guide that separate instances may run concurrently.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "plugin_host.h"
#include "plugin_loader.h"

namespace {

constexpr int kThreads = 8;

// Every element of every layer as "layer index start label text" lines; empty on failure.
std::string decodeAll(ProtoInterfaceFn entry, const capture::Capture &capture,
                      const std::string &ldf) {
  lindecode::UserSettings settings;
  settings.ldfPath = ldf;
  const capture::Channel &channel = capture.channels.front();
  const lindecode::SampleSource samples{capture.start, capture.end, channel.initialLevel,
                                        &channel.edges};
  lindecode::PluginHost host(settings, samples, nullptr);
  std::string error;
  if (host.registerPlugin(entry) != 1 || host.run(error) != lindecode::RunStatus::decoded) {
    return {};
  }
  std::string all;
  for (int32_t layer = 1; layer <= host.highestLayer(); ++layer) {
    for (int64_t i = 0; i < host.output(layer).count; ++i) {
      all += std::to_string(layer) + " " + std::to_string(i) + " " +
             std::to_string(host.output(layer).record<int64_t>(i)) + " [" + host.label(layer, i) +
             "] ";
      for (const lindecode::TextSpan &span : host.renderText(layer, i)) {
        all += span.text;
      }
      all += "\n";
    }
  }
  return all;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: instances_in_threads PLUGIN CAPTURE LDF\n");
    return 2;
  }
  std::string error;
  capture::Capture capture;
  if (!capture::readCapture(argv[2], {}, capture, error) || capture.channels.empty()) {
    std::fprintf(stderr, "instances_in_threads: %s\n", error.c_str());
    return 2;
  }
  lindecode::PluginLibrary library;
  if (!lindecode::openPlugin(argv[1], library, error)) {
    std::fprintf(stderr, "instances_in_threads: %s\n", error.c_str());
    return 2;
  }
  const std::string expected = decodeAll(library.entry, capture, argv[3]);
  std::vector<std::string> results(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back(
          [&, t] { results[static_cast<size_t>(t)] = decodeAll(library.entry, capture, argv[3]); });
    }
    for (std::thread &thread : threads) {
      thread.join();
    }
  }
  lindecode::closePlugin(library);
  int status = expected.empty() ? 1 : 0;
  for (int t = 0; t < kThreads; ++t) {
    if (results[static_cast<size_t>(t)] != expected) {
      std::fprintf(stderr, "instances_in_threads: thread %d decoded differently\n", t);
      status = 1;
    }
  }
  if (status == 0) {
    std::printf("%d instances on %d threads: each gave the single run's %zu lines\n", kThreads,
                kThreads, static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n')));
  }
  return status;
}
