#include "loader_host.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace lindecode {
namespace {

constexpr std::uintmax_t kLargeFile = 256 * 1024;

} // namespace

bool LoaderHost::load(const std::string &path, const char *compositeConfig) {
  // A load asks for about twelve bytes per byte of the file in growing tables, and keeps all;
  // from a quarter megabyte on that is more than the first, ordinary block of bulk memory, and
  // huge pages from the start save a fault per 4 KiB page of it (for the 1 MB corpus file
  // about 480 of its 620 faults). A smaller file keeps the ordinary pages, since it touches
  // only a few. A file whose size cannot be read is taken as small.
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  host.bulkRequests(true, !error && bytes >= kLargeFile);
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
