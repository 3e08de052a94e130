// Fuzzes the sigrok session reader in two modes (see fuzz_inputs.h): the session's contents,
// metadata text and logic chunks, in a valid archive built around them, so that mutations get
// past the archive's CRC-32 checks into the reader; or the archive's raw bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "capture_check.h"
#include "stored_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzinput::Reader in{data, size};
  const uint8_t mode = in.byte();
  if ((mode & 1) != 0) {
    fuzzcapture::readAndCheck(in.rest(), capture::Format::Sigrok, ".sr", 0);
    return 0;
  }
  const fuzzinput::SessionParts parts = fuzzinput::decodeSession(in);
  std::vector<std::pair<std::string, std::string_view>> entries;
  entries.emplace_back("version", "2");
  entries.emplace_back("metadata", parts.metadata);
  for (size_t k = 0; k < parts.chunks.size(); ++k) {
    entries.emplace_back("logic-1-" + std::to_string(k + 1), parts.chunks[k]);
  }
  fuzzcapture::readAndCheck(fuzzzip::storedZip(entries), capture::Format::Sigrok, ".sr", 0);
  return 0;
}
