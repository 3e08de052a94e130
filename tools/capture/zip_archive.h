// The zip archive a sigrok session file is: entries read by name and streamed in blocks, and
// archives written entry by entry. Two backends implement it: libzip (zip_archive_libzip.cpp,
// native builds) and a small reader and writer of our own over zlib (zip_archive_zlib.cpp, the
// Windows build, which has no libzip). Reasons returned here never name the archive's file;
// the caller puts the file name in front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace capture::detail {

// ---- reading ----

struct ZipReader; // an archive open for reading; its layout depends on the backend
struct ZipReaderClose {
  void operator()(ZipReader *archive) const;
};
using ZipReaderPtr = std::unique_ptr<ZipReader, ZipReaderClose>;

// Opens the archive at `path` and reads its directory. Returns null with `reason` when the
// file cannot be opened or is not a zip archive this backend reads.
ZipReaderPtr zipOpenForReading(const std::string &path, std::string &reason);

// The same for an archive held in memory (read from a pipe); the reader keeps the bytes.
ZipReaderPtr zipOpenMemory(std::string bytes, std::string &reason);

// Number of entries; entries are numbered 0 .. count-1 in directory order.
size_t zipEntryCount(const ZipReader &archive);
// Name of entry `index` (< zipEntryCount).
std::string zipEntryName(const ZipReader &archive, size_t index);
// Index of the entry called `name`, or -1 when there is none.
int64_t zipFindEntry(const ZipReader &archive, std::string_view name);
// Uncompressed size of entry `index` as the directory gives it; false with `reason` when the
// backend cannot tell.
bool zipEntrySize(const ZipReader &archive, size_t index, uint64_t &size, std::string &reason);
// Size of entry `index` as the archive stores it (compressed), as the directory gives it; false
// when the backend cannot tell. A damaged directory may claim more than the file holds.
bool zipEntryStoredSize(const ZipReader &archive, size_t index, uint64_t &size);

// Receives an entry's bytes, block after block, in order.
using ZipSink = std::function<void(const unsigned char *data, size_t length)>;
// Reads entry `index` through `sink`. Returns false with `reason` when the entry cannot be
// read: truncated or corrupt data, a failed CRC-32, an unsupported method. `sink` may have
// seen part of the entry by then.
bool zipReadEntry(ZipReader &archive, size_t index, const ZipSink &sink, std::string &reason);

// An entry's bytes as the archive stores them, for a caller that inflates entries itself
// (several at once, with a faster inflater); the directory's CRC-32 and size check the result.
struct ZipRawEntry {
  uint16_t method = 0;             // kZipStored or kZipDeflated
  uint32_t crc = 0;                // CRC-32 of the entry's uncompressed bytes
  uint64_t size = 0;               // uncompressed size
  std::vector<unsigned char> data; // the stored or deflated bytes
};
inline constexpr uint16_t kZipStored = 0;
inline constexpr uint16_t kZipDeflated = 8;
// Reads entry `index` without inflating it. Returns false, saying nothing, for an entry that
// is encrypted, compressed another way or cannot be read whole: zipReadEntry reads it then,
// and names the problem if there is one.
bool zipReadRawEntry(ZipReader &archive, size_t index, ZipRawEntry &out);

// ---- writing ----

struct ZipWriter; // an archive being written
struct ZipWriterClose {
  // An archive dropped before zipFinish leaves no file behind.
  void operator()(ZipWriter *archive) const;
};
using ZipWriterPtr = std::unique_ptr<ZipWriter, ZipWriterClose>;

// Starts a new archive at `path`, replacing any file there. Returns null with `reason` when
// the file cannot be created (libzip only finds that out in zipFinish).
ZipWriterPtr zipCreate(const std::string &path, std::string &reason);
// Adds an entry holding `length` bytes at `data`, deflated (or stored when deflate does not
// make it smaller). The bytes must stay valid until zipFinish returns. False with `reason`.
bool zipAdd(ZipWriter &archive, const std::string &name, const void *data, size_t length,
            std::string &reason);
// Writes the archive out and closes it. False with `reason` when that fails; the file is then
// not a usable archive.
bool zipFinish(ZipWriter &archive, std::string &reason);

} // namespace capture::detail
