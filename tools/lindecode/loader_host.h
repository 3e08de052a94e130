// The host that lindecode's in-process loads of a description file use: the plug-in's loader
// linked statically, given memory (owned here, released with the host) and a log that keeps
// every line. Every other slot is a harmless stand-in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lin_decoder/lin_decoder.h"

namespace lindecode {

struct LoaderHost {
  HostServices services; // first member: the loader's pointer converts back
  std::vector<void *> memory;
  std::vector<std::string> log; // the lines as the plug-in wrote them, bytes unchanged

  LoaderHost();
  ~LoaderHost();
  LoaderHost(const LoaderHost &) = delete;
  LoaderHost &operator=(const LoaderHost &) = delete;

  void logLine(std::string_view line) { log.emplace_back(line); }
  // The text of the load's last status line ("LDFParser: " and its status), empty without one.
  std::string status() const;
};

} // namespace lindecode
