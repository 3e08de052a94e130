// A zip archive of stored (uncompressed) entries with correct CRC-32s, built in memory, so that
// sr_fuzz can mutate a session file's contents and still hand the reader a valid archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zlib.h>

namespace fuzzzip {

inline void put16(std::string &out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void put32(std::string &out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The archive holding `entries` (name, contents) in order.
inline std::string storedZip(const std::vector<std::pair<std::string, std::string_view>> &entries) {
  std::string archive;
  std::string directory;
  for (const auto &entry : entries) {
    const std::string &name = entry.first;
    const std::string_view contents = entry.second;
    const auto crc = static_cast<uint32_t>(crc32(
        0, reinterpret_cast<const Bytef *>(contents.data()), static_cast<uInt>(contents.size())));
    const auto size = static_cast<uint32_t>(contents.size());
    const auto offset = static_cast<uint32_t>(archive.size());
    // Version 2.0, no flags, stored, 1980-01-01 00:00.
    const auto common = [&](std::string &out) {
      put16(out, 20);
      put16(out, 0);
      put16(out, 0);
      put16(out, 0);
      put16(out, 0x21);
      put32(out, crc);
      put32(out, size);
      put32(out, size);
      put16(out, static_cast<uint32_t>(name.size()));
      put16(out, 0);
    };
    put32(archive, 0x04034b50);
    common(archive);
    archive += name;
    archive += contents;
    put32(directory, 0x02014b50);
    put16(directory, 20);
    common(directory);
    put16(directory, 0); // comment length
    put16(directory, 0); // disk
    put16(directory, 0); // internal attributes
    put32(directory, 0); // external attributes
    put32(directory, offset);
    directory += name;
  }
  const auto directoryOffset = static_cast<uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  put16(archive, static_cast<uint32_t>(entries.size()));
  put16(archive, static_cast<uint32_t>(entries.size()));
  put32(archive, static_cast<uint32_t>(directory.size()));
  put32(archive, directoryOffset);
  put16(archive, 0);
  return archive;
}

} // namespace fuzzzip
