// The host that lindecode's in-process loads of a description file use: the shared host
// adapter, with the plug-in's loader linked statically. Its memory is released with the host
// and its log keeps every line, bytes unchanged.
#pragma once

#include <string>

#include "host_adapter.h"

namespace lindecode {

struct LoaderHost : hostkit::HostAdapter {
  // The text of the load's last status line ("LDFParser: " and its status), empty without one.
  std::string status() const;
};

} // namespace lindecode
