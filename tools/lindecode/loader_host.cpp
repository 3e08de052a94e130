#include "loader_host.h"

#include <string_view>

namespace lindecode {

bool LoaderHost::load(const std::string &path, const char *compositeConfig) {
  // A load asks for about twelve bytes per byte of the file in growing tables, and keeps all.
  host.bulkRequests(true);
  if (initLog(&log, host.services()) == 0) {
    return false;
  }
  result = loadLdf(&log, path.c_str(), compositeConfig);
  return true;
}

std::string LoaderHost::status() const {
  // reportReaderStatus writes the prefix, then the status text.
  constexpr std::string_view kStatusPrefix = "LDFParser: ";
  if (!endsWithStatus()) {
    return {};
  }
  const std::string &line = lines().back();
  return line.size() >= kStatusPrefix.size() ? line.substr(kStatusPrefix.size()) : std::string();
}

} // namespace lindecode
