// `lindecode ldf`: loads a description file exactly as a decoding run does, with the load
// log on standard error, and judges it: a summary of the database and of the load's errors
// and warnings on standard output, or the database and the messages as JSON.
#pragma once

#include <optional>
#include <string>

namespace lindecode {

struct LdfOptions {
  std::string path;
  bool json = false;
  bool strict = false; // warnings fail the check too
  bool quiet = false;  // leave out the loader's start and status lines when nothing is wrong
  std::optional<std::string> compositeConfig;
};

// The process exit status: 0 the file loaded without an ERROR message (and, with `strict`,
// without a WARNING); 1 it has such messages, failed to load, or is no description file at
// all (it does not begin with the LIN_description_file header); 2 an argument the loader
// cannot take.
int runLdf(const LdfOptions &options);

} // namespace lindecode
