// lindecode's in-process loads of a description file (the ldf checker and the frames' signal
// layouts): the plug-in's loader linked statically, on the shared host adapter's table. The
// memory lives as long as the LoaderHost, and its log keeps every line, bytes unchanged.
#pragma once

#include <string>
#include <vector>

#include "host_adapter.h"
#include "ldf/ldf_parser.h"
#include "support/support.h"

namespace lindecode {

struct LoaderHost {
  hostkit::HostAdapter host;
  PluginLog log{};                                 // the loader's environment
  LdfLoadResult result{nullptr, 0, kReaderNotRun}; // of the last load

  // Loads `path` with the composite configuration (null: none) into `result`. False when the
  // loader's log found no memory; nothing was loaded then.
  bool load(const std::string &path, const char *compositeConfig);
  // The log's lines, in order.
  const std::vector<std::string> &lines() const { return host.logLines(); }
  // Whether the log ends with the loader's status line: it does whenever the reader ran.
  bool endsWithStatus() const { return result.readerStatus != kReaderNotRun && !lines().empty(); }
  // The text of that status line after its "LDFParser: ", empty without one.
  std::string status() const;
};

} // namespace lindecode
