// `lindecode ldf`: loads a description file exactly as a decoding run does, with the load
// log on standard error, and optionally prints the loaded database as JSON.
#pragma once

#include <optional>
#include <string>

namespace lindecode {

struct LdfOptions {
  std::string path;
  bool json = false;
  std::optional<std::string> compositeConfig;
};

// The process exit status: 0 loaded, 1 the load failed, 2 an argument the loader cannot take.
int runLdf(const LdfOptions &options);

} // namespace lindecode
