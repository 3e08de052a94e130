#include "loader_host.h"

#include <string_view>

namespace lindecode {

std::string LoaderHost::status() const {
  constexpr std::string_view kStatusPrefix = "LDFParser: ";
  for (auto line = logLines().rbegin(); line != logLines().rend(); ++line) {
    if (std::string_view(*line).substr(0, kStatusPrefix.size()) == kStatusPrefix) {
      return line->substr(kStatusPrefix.size());
    }
  }
  return {};
}

} // namespace lindecode
