// zip_archive.h over zlib: a reader and writer of the part of the zip format that session
// files use. One disk, at most 65535 entries and 4 GiB (no zip64), entries stored or deflated,
// no encryption. The reader goes by the central directory and checks each entry's local
// header, size and CRC-32; the writer writes local headers with the sizes known up front (no
// data descriptors), then the central directory and its end record.

#include "zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace capture::detail {

namespace {

// Record signatures as get32 reads them, low byte first: 0x04034b50 stands in the file as the
// bytes 50 4b 03 04.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
// The sizes cover only the fixed part of each record, signature included. Names, extra fields and
// comments follow and are added separately.
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kFlagEncrypted = 1u << 0;
constexpr uint16_t kFlagUtf8 = 1u << 11;
// 1 January 1980, 00:00 (the zip format's epoch): written archives do not depend on the clock.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr uint16_t kDosTime = 0;
constexpr size_t kBlockSize = size_t{1} << 16;

// Numbers in a zip file are little-endian. Assembling them byte by byte works on any host and at
// any alignment: 34 12 gives 0x1234.
uint16_t get16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char *p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Writes the low 16 bits and drops the rest silently, so callers check the range of lengths and
// counts beforehand.
void put16(std::string &out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32(std::string &out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Reads errno, so call it right after the failing operation, before another library call can
// change the value.
std::string systemError() { return std::strerror(errno); }

// 64-bit file positions: a long is 32 bits on Windows.
bool seekTo(std::FILE *file, uint64_t offset) {
  // Both seek functions take a signed position; a larger offset would turn negative in the cast.
  if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return false;
  }
#ifdef _WIN32
  return _fseeki64(file, static_cast<int64_t>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Finds the size by seeking to the end, and leaves the file position there. That does not disturb
// later reads, because fileReadAt seeks before each one.
bool fileSize(std::FILE *file, uint64_t &size) {
#ifdef _WIN32
  if (_fseeki64(file, 0, SEEK_END) != 0) {
    return false;
  }
  const int64_t end = _ftelli64(file);
#else
  if (fseeko(file, 0, SEEK_END) != 0) {
    return false;
  }
  const int64_t end = ftello(file);
#endif
  if (end < 0) {
    return false;
  }
  size = static_cast<uint64_t>(end);
  return true;
}

// Reads exactly `length` bytes at `offset`.
bool fileReadAt(std::FILE *file, uint64_t offset, void *data, size_t length) {
  // A short read counts as failure, so a caller never works with a partly filled buffer.
  return seekTo(file, offset) && std::fread(data, 1, length, file) == length;
}

uLong crcOf(uLong crc, const unsigned char *data, size_t length) {
  // zlib's crc32 takes at most a uInt at a time.
  while (length > 0) {
    // A 3 GiB input goes through as three pieces of 1 GiB, each continuing from the CRC of the one
    // before. A length of 0 returns `crc` unchanged.
    const auto piece = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    crc = crc32(crc, data, piece);
    data += piece;
    length -= piece;
  }
  return crc;
}

std::string hex32(uint32_t value) {
  // Room for "0x", eight digits and the closing NUL: 2 + 8 + 1 = 11.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

// One entry as the central directory describes it. Sizes and offset are 32-bit in the file but
// held in 64 bits, so sums such as offset + header + data cannot wrap.
struct Entry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t localHeaderOffset = 0;
};

} // namespace

// The source is either `file` or `bytes`, chosen by `inMemory`; archiveSize and readAt hide the
// difference from the code above them. readDirectory fills the rest once, while opening, and
// reading entries later changes only the file position.
struct ZipReader {
  std::FILE *file = nullptr;
  std::string bytes; // the archive itself when it is read from memory
  bool inMemory = false;
  uint64_t directoryOffset = 0; // entry data ends where the central directory begins
  // In directory order, so an entry's position here is the index callers use.
  std::vector<Entry> entries;
};

namespace {

bool archiveSize(const ZipReader &reader, uint64_t &size) {
  if (reader.inMemory) {
    size = reader.bytes.size();
    return true;
  }
  return fileSize(reader.file, size);
}

// Reads exactly `length` bytes of the archive at `offset`.
bool readAt(const ZipReader &reader, uint64_t offset, void *data, size_t length) {
  if (!reader.inMemory) {
    return fileReadAt(reader.file, offset, data, length);
  }
  // The second test subtracts instead of adding, so a huge offset or length cannot wrap. With 100
  // bytes held, offset 90 and length 20 fail because 20 > 10. The first test keeps the subtraction
  // from going below zero.
  if (offset > reader.bytes.size() || length > reader.bytes.size() - offset) {
    return false;
  }
  std::memcpy(data, reader.bytes.data() + offset, length);
  return true;
}

} // namespace

// `file` is null for an in-memory archive and after a failed fopen.
void ZipReaderClose::operator()(ZipReader *reader) const {
  if (reader->file != nullptr) {
    std::fclose(reader->file);
  }
  delete reader;
}

namespace {

// Finds the end-of-central-directory record: the last signature in the final 64 KiB + 22
// bytes whose comment length reaches exactly to the end of the file (or at least fits in it).
bool findEnd(const ZipReader &reader, uint64_t size, uint64_t &endOffset, std::string &reason) {
  if (size < kEndSize) {
    reason = "not a zip archive (shorter than the smallest archive)";
    return false;
  }
  // The comment length is a 16-bit field, so the record starts at most 22 + 65535 bytes before the
  // end and nothing earlier needs reading.
  const uint64_t tailLength = std::min<uint64_t>(size, kEndSize + 0xFFFF);
  std::vector<unsigned char> tail(static_cast<size_t>(tailLength));
  if (!readAt(reader, size - tailLength, tail.data(), tail.size())) {
    reason = "read error: " + systemError();
    return false;
  }
  // tail.size() stands for "none found"; a real match starts at least 22 bytes before it.
  size_t fitting = tail.size();
  // Runs backwards from the last position where a whole record fits. The test lowers `at` before
  // the body uses it, so the start value is one higher: a 100-byte tail is tried from 78 down to
  // 0.
  for (size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (get32(&tail[at]) != kEndSignature) {
      continue;
    }
    const size_t commentLength = get16(&tail[at + 20]);
    if (at + kEndSize + commentLength == tail.size()) {
      endOffset = size - tailLength + at;
      return true;
    }
    // Keeps the candidate nearest the end whose comment fits but stops short, as when extra bytes
    // follow the archive. The search goes on, because an exact match further forward is preferred.
    if (fitting == tail.size() && at + kEndSize + commentLength <= tail.size()) {
      fitting = at;
    }
  }
  if (fitting != tail.size()) {
    // `fitting` counts from the start of the tail, so the tail's own position in the file is
    // added.
    endOffset = size - tailLength + fitting;
    return true;
  }
  reason = "not a zip archive (no end of central directory record)";
  return false;
}

// Locates the end record, rejects layouts this reader does not handle, loads the central directory
// in one piece and splits it into `entries`. On false the reader may be partly filled; both open
// functions then drop it.
bool readDirectory(ZipReader &reader, std::string &reason) {
  uint64_t size = 0;
  if (!archiveSize(reader, size)) {
    reason = "cannot tell the file's size: " + systemError();
    return false;
  }
  uint64_t endOffset = 0;
  if (!findEnd(reader, size, endOffset, reason)) {
    return false;
  }
  unsigned char end[kEndSize];
  if (!readAt(reader, endOffset, end, sizeof end)) {
    reason = "read error: " + systemError();
    return false;
  }
  const uint16_t disk = get16(end + 4);
  const uint16_t directoryDisk = get16(end + 6);
  const uint16_t entriesHere = get16(end + 8);
  const uint16_t entryCount = get16(end + 10);
  const uint32_t directorySize = get32(end + 12);
  const uint32_t directoryOffset = get32(end + 16);
  unsigned char locator[kZip64LocatorSize];
  // A field with all bits set says the real value is in a zip64 record. The locator for that
  // record sits directly before the end record, so it is looked for even when no field is
  // saturated. Testing endOffset first keeps the subtraction from wrapping.
  const bool zip64 = entryCount == 0xFFFF || directorySize == 0xFFFFFFFF ||
                     directoryOffset == 0xFFFFFFFF ||
                     (endOffset >= kZip64LocatorSize &&
                      readAt(reader, endOffset - kZip64LocatorSize, locator, sizeof locator) &&
                      get32(locator) == kZip64LocatorSignature);
  if (zip64) {
    reason = "zip64 archives (over 4 GiB or 65535 entries) are not supported";
    return false;
  }
  // An archive in one piece is disk 0 throughout, with the count for this disk equal to the total.
  if (disk != 0 || directoryDisk != 0 || entriesHere != entryCount) {
    reason = "archives split over several files are not supported";
    return false;
  }
  // The sum is made in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass. Checking
  // here also limits the allocation below to bytes the archive really has.
  if (uint64_t{directoryOffset} + directorySize > endOffset) {
    reason = "the central directory (" + std::to_string(directorySize) + " bytes at offset " +
             std::to_string(directoryOffset) + ") lies outside the file (truncated?)";
    return false;
  }
  reader.directoryOffset = directoryOffset;
  std::vector<unsigned char> directory(directorySize);
  if (!readAt(reader, directoryOffset, directory.data(), directory.size())) {
    reason = "read error in the central directory: " + systemError();
    return false;
  }
  size_t at = 0;
  reader.entries.reserve(entryCount);
  // The zip64 test has already turned away a count of 0xFFFF, so `i` can reach the count without
  // wrapping.
  for (uint16_t i = 0; i < entryCount; ++i) {
    const std::string where = "central directory entry " + std::to_string(i + 1);
    // `at` never passes directory.size(), since each step is checked before it is taken, so the
    // subtraction cannot wrap. The size test must come first: it guarantees that the header fields
    // lie inside the buffer.
    if (directory.size() - at < kCentralHeaderSize ||
        get32(&directory[at]) != kCentralHeaderSignature) {
      reason = where + " is missing or damaged";
      return false;
    }
    const unsigned char *h = &directory[at];
    const size_t nameLength = get16(h + 28);
    const size_t extraLength = get16(h + 30);
    const size_t commentLength = get16(h + 32);
    // Name, extra field and comment follow the fixed 46 bytes in that order. A 10-byte name and 24
    // extra bytes make a record of 46 + 10 + 24 = 80 bytes.
    const size_t total = kCentralHeaderSize + nameLength + extraLength + commentLength;
    if (directory.size() - at < total) {
      reason = where + " runs past the end of the directory";
      return false;
    }
    Entry entry;
    entry.flags = get16(h + 8);
    entry.method = get16(h + 10);
    entry.crc = get32(h + 16);
    entry.compressedSize = get32(h + 20);
    entry.size = get32(h + 24);
    entry.localHeaderOffset = get32(h + 42);
    // The name has no closing NUL in the file, so it is copied by length.
    entry.name.assign(reinterpret_cast<const char *>(h + kCentralHeaderSize), nameLength);
    reader.entries.push_back(std::move(entry));
    at += total;
  }
  return true;
}

// Where the data of `entry` starts, after its local header.
bool dataOffset(const ZipReader &reader, const Entry &entry, uint64_t &offset,
                std::string &reason) {
  unsigned char header[kLocalHeaderSize];
  // Offset and header size are compared with the directory's start rather than the file's end,
  // because local headers and entry data all precede the directory.
  if (entry.localHeaderOffset + kLocalHeaderSize > reader.directoryOffset ||
      !readAt(reader, entry.localHeaderOffset, header, sizeof header) ||
      get32(header) != kLocalHeaderSignature) {
    reason = "no local header at offset " + std::to_string(entry.localHeaderOffset) +
             " (damaged archive)";
    return false;
  }
  // Uses the name and extra lengths of the local header, as its extra field may differ in length
  // from the directory's. A header at 100 with an 8-byte name and 28 extra bytes puts the data at
  // 100 + 30 + 8 + 28 = 166.
  offset = entry.localHeaderOffset + kLocalHeaderSize + get16(header + 26) + get16(header + 28);
  // The length comes from the directory, since a local header may leave its sizes at zero and give
  // them after the data.
  if (offset + entry.compressedSize > reader.directoryOffset) {
    reason = "data runs past the start of the central directory (truncated or damaged)";
    return false;
  }
  return true;
}

} // namespace

ZipReaderPtr zipOpenForReading(const std::string &path, std::string &reason) {
  // The reader exists before the file is opened, so that each early return lets its deleter close
  // whatever has been opened.
  ZipReaderPtr reader(new ZipReader);
  reader->file = std::fopen(path.c_str(), "rb");
  if (reader->file == nullptr) {
    reason = "cannot open: " + systemError();
    return nullptr;
  }
  if (!readDirectory(*reader, reason)) {
    return nullptr;
  }
  return reader;
}

ZipReaderPtr zipOpenMemory(std::string bytes, std::string &reason) {
  ZipReaderPtr reader(new ZipReader);
  reader->bytes = std::move(bytes);
  // Set before readDirectory, whose reads would otherwise go to the null `file`.
  reader->inMemory = true;
  if (!readDirectory(*reader, reason)) {
    return nullptr;
  }
  return reader;
}

size_t zipEntryCount(const ZipReader &reader) { return reader.entries.size(); }

std::string zipEntryName(const ZipReader &reader, size_t index) {
  // The index is not checked; it must be below zipEntryCount.
  return reader.entries[index].name;
}

// Compares names byte for byte from the front, so the first of several entries with the same name
// is returned.
int64_t zipFindEntry(const ZipReader &reader, std::string_view name) {
  for (size_t i = 0; i < reader.entries.size(); ++i) {
    if (reader.entries[i].name == name) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

// Always succeeds, because the sizes were read when the archive was opened. The value is the
// directory's claim; only reading the entry tests it.
bool zipEntrySize(const ZipReader &reader, size_t index, uint64_t &size, std::string &) {
  size = reader.entries[index].size;
  return true;
}

bool zipEntryStoredSize(const ZipReader &reader, size_t index, uint64_t &size) {
  size = reader.entries[index].compressedSize;
  return true;
}

namespace {

constexpr const char *kCorrupt = "read failed (truncated or corrupt): ";

// Counts an entry's bytes as they come out, checks them against the directory's size and
// CRC-32, and passes them on.
struct EntryOutput {
  // Both members are references, so the object must not outlive the entry or the sink;
  // zipReadEntry keeps it on its stack for one read.
  const Entry &entry;
  const ZipSink &sink;
  // Called with a null pointer, zlib's crc32 returns the value a new checksum starts from.
  uLong crc = crc32(0, nullptr, 0);
  uint64_t produced = 0;

  bool take(const unsigned char *data, size_t length, std::string &reason) {
    produced += length;
    // Tested before the sink is called, so the sink never receives more than entry.size bytes. For
    // a size of 100, a block of 60 is passed on, and a following block of 50 is refused as a whole
    // because 110 > 100.
    if (produced > entry.size) {
      reason = std::string(kCorrupt) + "holds more than the " + std::to_string(entry.size) +
               " bytes the directory gives";
      return false;
    }
    crc = crcOf(crc, data, length);
    sink(data, length);
    return true;
  }

  // Call it once, after the last block: only then are count and checksum final. The count is
  // compared first, so that missing data is reported as such and not as a checksum mismatch.
  bool complete(std::string &reason) const {
    if (produced != entry.size) {
      reason = std::string(kCorrupt) + std::to_string(produced) +
               " bytes where the directory gives " + std::to_string(entry.size);
      return false;
    }
    if (crc != entry.crc) {
      reason = std::string(kCorrupt) + "CRC-32 mismatch (the directory gives " + hex32(entry.crc) +
               ", the data has " + hex32(static_cast<uint32_t>(crc)) + ")";
      return false;
    }
    return true;
  }
};

// Reads the next block of at most `buffer.size()` of the `remaining` bytes of entry data,
// which continue at `offset`.
bool readBlock(const ZipReader &reader, uint64_t &offset, std::vector<unsigned char> &buffer,
               uint64_t &remaining, size_t &length, std::string &reason) {
  // Offset and remaining are the caller's variables and move on together after a successful read.
  // With 150000 bytes and a 65536-byte buffer, the blocks are 65536, 65536 and 18928.
  length = static_cast<size_t>(std::min<uint64_t>(remaining, buffer.size()));
  if (!readAt(reader, offset, buffer.data(), length)) {
    // ferror tells a failed read from a file that simply ended. The in-memory test has to come
    // first, because `file` is null then.
    reason = std::string(kCorrupt) + (!reader.inMemory && std::ferror(reader.file)
                                          ? systemError()
                                          : std::string("unexpected end of file"));
    return false;
  }
  offset += length;
  remaining -= length;
  return true;
}

// The stored bytes are the content, so each block goes straight to `out`. With no data the loop
// does not run, and complete() still checks size and CRC-32.
bool copyStored(const ZipReader &reader, uint64_t offset, EntryOutput &out, std::string &reason) {
  std::vector<unsigned char> block(kBlockSize);
  uint64_t remaining = out.entry.compressedSize;
  size_t length = 0;
  while (remaining > 0) {
    if (!readBlock(reader, offset, block, remaining, length, reason) ||
        !out.take(block.data(), length, reason)) {
      return false;
    }
  }
  return true;
}

// Alternates between filling `input` from the archive and draining `output` into `out`, until the
// deflate stream reports its end or a step fails. It does not check the total; the caller does
// that with complete().
bool inflateEntry(const ZipReader &reader, uint64_t offset, EntryOutput &out, std::string &reason) {
  z_stream stream{};
  // Negative window bits: raw deflate data, no zlib header or trailer (zip keeps its own CRC).
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    reason = "cannot start inflating: out of memory";
    return false;
  }
  std::vector<unsigned char> input(kBlockSize);
  std::vector<unsigned char> output(kBlockSize);
  uint64_t remaining = out.entry.compressedSize;
  bool ok = true;
  int status = Z_OK;
  while (ok && status != Z_STREAM_END) {
    // Refill only when zlib has used up the last block: next_in points into `input`, and reading
    // sooner would overwrite bytes still waiting.
    if (stream.avail_in == 0 && remaining > 0) {
      size_t length = 0;
      ok = readBlock(reader, offset, input, remaining, length, reason);
      if (!ok) {
        // Leaves the loop rather than the function, so that inflateEnd below still releases zlib's
        // memory.
        break;
      }
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(length);
    }
    // The whole output buffer is offered afresh each round, so the bytes produced are its size
    // less what is left: 65536 - 1000 = 64536.
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && remaining == 0) {
      // No progress with all the data given: the stream lacks its end.
      reason = std::string(kCorrupt) + "the deflate data ends early";
      ok = false;
    } else if (status != Z_OK && status != Z_STREAM_END) {
      reason = std::string(kCorrupt) + "corrupt deflate data (" +
               (stream.msg != nullptr ? stream.msg : "zlib status " + std::to_string(status)) + ")";
      ok = false;
    } else {
      // Also runs for Z_STREAM_END, as the last call can deliver bytes along with the end. A
      // refusal by take() clears `ok` and ends the loop.
      ok = out.take(output.data(), output.size() - stream.avail_out, reason);
    }
  }
  inflateEnd(&stream);
  return ok;
}

} // namespace

// Refuses what cannot be decoded before touching the data, then finds the data, runs it through an
// EntryOutput and compares the totals. Problems found in the first checks are reported without the
// sink being called.
bool zipReadEntry(ZipReader &reader, size_t index, const ZipSink &sink, std::string &reason) {
  const Entry &entry = reader.entries[index];
  if ((entry.flags & kFlagEncrypted) != 0) {
    reason = "the entry is encrypted";
    return false;
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    reason = "compression method " + std::to_string(entry.method) +
             " is not supported (only stored and deflate)";
    return false;
  }
  // Stored data is the content itself, so both sizes have to agree; a difference is caught here
  // before any byte is passed on.
  if (entry.method == kMethodStored && entry.compressedSize != entry.size) {
    reason = "stored entry with " + std::to_string(entry.compressedSize) +
             " bytes of data for a size of " + std::to_string(entry.size);
    return false;
  }
  uint64_t offset = 0;
  if (!dataOffset(reader, entry, offset, reason)) {
    return false;
  }
  EntryOutput out{entry, sink};
  // An empty entry may come as method deflate with no data at all.
  const bool inflated = entry.method == kMethodDeflate && entry.compressedSize > 0;
  // complete() runs only when all data went through, so the reason for an earlier failure is not
  // overwritten.
  return (inflated ? inflateEntry(reader, offset, out, reason)
                   : copyStored(reader, offset, out, reason)) &&
         out.complete(reason);
}

// Applies the same conditions as zipReadEntry but copies the data in one piece, without inflating
// it or checking the CRC-32.
bool zipReadRawEntry(ZipReader &reader, size_t index, ZipRawEntry &out) {
  const Entry &entry = reader.entries[index];
  if ((entry.flags & kFlagEncrypted) != 0 ||
      (entry.method != kMethodStored && entry.method != kMethodDeflate) ||
      (entry.method == kMethodStored && entry.compressedSize != entry.size)) {
    return false;
  }
  uint64_t offset = 0;
  // The reason is dropped because the caller falls back to zipReadEntry, which meets the same
  // problem and reports it.
  std::string ignored;
  if (!dataOffset(reader, entry, offset, ignored)) {
    return false;
  }
  // The directory's sizes are not to be trusted: the data must lie before the directory.
  if (offset > reader.directoryOffset || entry.compressedSize > reader.directoryOffset - offset) {
    return false;
  }
  out.method = entry.method == kMethodStored ? kZipStored : kZipDeflated;
  out.crc = entry.crc;
  out.size = entry.size;
  // Sized in one go, which is acceptable because the checks above have placed the data inside the
  // archive; a false claim in the directory cannot enlarge it beyond that.
  out.data.resize(static_cast<size_t>(entry.compressedSize));
  return readAt(reader, offset, out.data.data(), out.data.size());
}

// ---- writing ----

struct ZipWriter {
  std::string path;
  std::FILE *file = nullptr;
  uint64_t offset = 0;   // bytes written so far
  std::string directory; // central directory records of the entries written
  uint32_t entryCount = 0;
  // Set only once the file has been closed without error; until then the deleter treats the file
  // as incomplete and removes it.
  bool finished = false;
};

void ZipWriterClose::operator()(ZipWriter *writer) const {
  // Close before removing, since Windows does not delete a file that is open this way. After
  // zipFinish has closed the file itself, `file` is null.
  if (writer->file != nullptr) {
    std::fclose(writer->file);
  }
  if (!writer->finished) {
    std::remove(writer->path.c_str());
  }
  delete writer;
}

namespace {

bool writeBytes(ZipWriter &writer, const void *data, size_t length, std::string &reason) {
  // A length of 0 skips fwrite, so an empty entry may come with a null `data`.
  if (length > 0 && std::fwrite(data, 1, length, writer.file) != length) {
    reason = "write failed: " + systemError();
    return false;
  }
  writer.offset += length;
  return true;
}

// Deflates `data` as raw deflate data into `out`; false when zlib fails or the result would
// not be smaller than the data.
bool deflateEntry(const unsigned char *data, size_t length, std::string &out) {
  out.clear();
  // Nothing is smaller than an empty input, so it is always stored.
  if (length == 0) {
    return false;
  }
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  std::vector<unsigned char> block(kBlockSize);
  size_t fed = 0;
  int status = Z_OK;
  // Gives up as soon as the output is as long as the input: the entry will be stored then, and
  // deflating the rest would be wasted work.
  while (status == Z_OK && out.size() < length) {
    if (stream.avail_in == 0 && fed < length) {
      // zlib counts in uInt; feed large inputs in pieces.
      const size_t piece = std::min<size_t>(length - fed, size_t{1} << 30);
      // zlib's next_in is not const by default, though deflate only reads through it.
      stream.next_in = const_cast<unsigned char *>(data + fed);
      stream.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    stream.next_out = block.data();
    stream.avail_out = static_cast<uInt>(block.size());
    // Z_FINISH is passed once the last piece has been handed over. While output is still pending
    // deflate returns Z_OK and the loop calls it again; Z_STREAM_END says that everything has been
    // delivered.
    status = deflate(&stream, fed == length ? Z_FINISH : Z_NO_FLUSH);
    out.append(reinterpret_cast<const char *>(block.data()), block.size() - stream.avail_out);
  }
  deflateEnd(&stream);
  // Both parts count: the loop may have stopped before the stream was complete, and a complete
  // stream may be no shorter than the data.
  return status == Z_STREAM_END && out.size() < length;
}

} // namespace

ZipWriterPtr zipCreate(const std::string &path, std::string &reason) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    reason = systemError();
    return nullptr;
  }
  // Created only after fopen has succeeded; otherwise its deleter would remove a file at `path`
  // that was never opened.
  ZipWriterPtr writer(new ZipWriter);
  writer->path = path;
  writer->file = file;
  return writer;
}

// Deflates the data in memory first, so that the final size is known when the local header is
// written. Every limit is tested before the first write, so an entry refused for its name, number
// or size leaves the archive as it was.
bool zipAdd(ZipWriter &writer, const std::string &name, const void *data, size_t length,
            std::string &reason) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  // The format holds the name's length in 16 bits.
  if (name.empty() || name.size() > 0xFFFF) {
    reason = "an entry name must have 1 to 65535 bytes";
    return false;
  }
  // The last usable count is 65534, because 65535 in the end record marks a zip64 archive and
  // readDirectory refuses it.
  if (writer.entryCount == 0xFFFE) {
    reason = "more than 65534 entries need zip64, which is not supported";
    return false;
  }
  std::string compressed;
  const bool deflated = deflateEntry(bytes, length, compressed);
  const uint64_t storedLength = deflated ? compressed.size() : length;
  // The limit itself is excluded as well, since 0xFFFFFFFF in a 32-bit field means "see the zip64
  // record".
  if (length >= 0xFFFFFFFF ||
      writer.offset + kLocalHeaderSize + name.size() + storedLength >= 0xFFFFFFFF) {
    reason = "the archive would grow past 4 GiB, which needs zip64 (not supported)";
    return false;
  }
  const uint16_t method = deflated ? kMethodDeflate : kMethodStored;
  const uint16_t version = deflated ? 20 : 10; // zip 2.0 brought deflate
  uint16_t flags = 0;
  // A single byte of 0x80 or more means the name is not plain ASCII, and the flag then declares it
  // as UTF-8. Plain ASCII names need no flag.
  for (const char c : name) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) {
      flags = kFlagUtf8;
    }
  }
  // Taken over the original bytes even when the entry is deflated, as the format requires and
  // EntryOutput checks.
  const auto crc = static_cast<uint32_t>(crcOf(crc32(0, nullptr, 0), bytes, length));
  // Remember the position now: writeBytes moves `offset` on, and the directory record has to point
  // at the start of this header.
  const auto headerOffset = static_cast<uint32_t>(writer.offset);

  // The fields local header and directory record share, from the version needed on.
  std::string common;
  // These fields come to 26 bytes. With its signature the local header has the 30 bytes of
  // kLocalHeaderSize; the directory record adds 20 more for 46. The order is fixed by the format.
  put16(common, version);
  put16(common, flags);
  put16(common, method);
  put16(common, kDosTime);
  put16(common, kDosDate);
  put32(common, crc);
  put32(common, static_cast<uint32_t>(storedLength));
  put32(common, static_cast<uint32_t>(length));
  put16(common, static_cast<uint32_t>(name.size()));
  put16(common, 0); // extra field length

  std::string local;
  put32(local, kLocalHeaderSignature);
  local += common;
  local += name;
  if (!writeBytes(writer, local.data(), local.size(), reason) ||
      !writeBytes(writer, deflated ? compressed.data() : data, storedLength, reason)) {
    return false;
  }

  // Recorded only after header and data have been written, so the directory does not list an entry
  // whose data failed to go out.
  std::string &record = writer.directory;
  put32(record, kCentralHeaderSignature);
  put16(record, version); // made by: MS-DOS attributes, zip 2.0 / 1.0
  record += common;
  put16(record, 0); // comment length
  put16(record, 0); // disk number
  put16(record, 0); // internal attributes
  put32(record, 0); // external attributes
  // Lands at byte 42 of the record (4 + 2 + 26 + 2 + 2 + 2 + 4), where readDirectory looks for it.
  put32(record, headerOffset);
  record += name;
  ++writer.entryCount;
  return true;
}

// Appends the collected directory and the end record, then closes the file. Call it once, after
// the last zipAdd; with no entries it writes the 22-byte end record alone.
bool zipFinish(ZipWriter &writer, std::string &reason) {
  // Taken before the directory is written, as writing moves `offset` past it.
  const uint64_t directoryOffset = writer.offset;
  if (directoryOffset + writer.directory.size() >= 0xFFFFFFFF) {
    reason = "the archive would grow past 4 GiB, which needs zip64 (not supported)";
    return false;
  }
  std::string end;
  put32(end, kEndSignature);
  put16(end, 0); // this disk
  put16(end, 0); // the disk with the directory
  // Written twice: the entries on this disk and in total, which are the same for an archive in one
  // piece.
  put16(end, writer.entryCount);
  put16(end, writer.entryCount);
  put32(end, static_cast<uint32_t>(writer.directory.size()));
  put32(end, static_cast<uint32_t>(directoryOffset));
  put16(end, 0); // comment length
  if (!writeBytes(writer, writer.directory.data(), writer.directory.size(), reason) ||
      !writeBytes(writer, end.data(), end.size(), reason)) {
    return false;
  }
  std::FILE *file = writer.file;
  // Cleared before the result of fclose is known, because the stream is gone even when fclose
  // fails and the deleter must not close it again.
  writer.file = nullptr;
  // Buffered bytes may reach the disk only now, so a full disk can first show up here. `finished`
  // stays false then, and the deleter removes the file.
  if (std::fclose(file) != 0) {
    reason = "write failed: " + systemError();
    return false;
  }
  writer.finished = true;
  return true;
}

} // namespace capture::detail
