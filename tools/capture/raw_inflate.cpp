// Whole zip entries inflated in memory, for reading a session's logic chunks several at a
// time: libdeflate where the build has it (several times faster than zlib at inflating and
// at the CRC-32), else zlib.

#include "capture_internal.h"

#if LIN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace capture::detail {

namespace {

#if LIN_HAVE_LIBDEFLATE

bool inflateWhole(const std::vector<unsigned char> &in, unsigned char *out, size_t size) {
  libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
  if (inflater == nullptr) {
    return false;
  }
  size_t produced = 0;
  const libdeflate_result result =
      libdeflate_deflate_decompress(inflater, in.data(), in.size(), out, size, &produced);
  libdeflate_free_decompressor(inflater);
  return result == LIBDEFLATE_SUCCESS && produced == size;
}

uint32_t crcOf(const unsigned char *data, size_t size) { return libdeflate_crc32(0, data, size); }

#else

bool inflateWhole(const std::vector<unsigned char> &in, unsigned char *out, size_t size) {
  if (in.size() > std::numeric_limits<uInt>::max() || size > std::numeric_limits<uInt>::max()) {
    return false;
  }
  z_stream stream{};
  // Negative window bits: raw deflate data, no zlib header or trailer (zip keeps its own CRC).
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    return false;
  }
  stream.next_in = const_cast<Bytef *>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(size);
  const int status = inflate(&stream, Z_FINISH);
  const bool whole = status == Z_STREAM_END && stream.avail_out == 0;
  inflateEnd(&stream);
  return whole;
}

uint32_t crcOf(const unsigned char *data, size_t size) {
  uLong crc = crc32(0, nullptr, 0);
  size_t at = 0;
  while (at < size) {
    const size_t n = std::min<size_t>(size - at, std::numeric_limits<uInt>::max());
    crc = crc32(crc, data + at, static_cast<uInt>(n));
    at += n;
  }
  return static_cast<uint32_t>(crc);
}

#endif

} // namespace

bool expandRawEntry(const ZipRawEntry &entry, unsigned char *out) {
  if (entry.method == kZipStored) {
    if (entry.data.size() != entry.size) {
      return false;
    }
    if (!entry.data.empty()) {
      std::memcpy(out, entry.data.data(), entry.data.size());
    }
  } else if (!(entry.size == 0 && entry.data.empty()) &&
             !inflateWhole(entry.data, out, static_cast<size_t>(entry.size))) {
    // (An empty entry may come as method deflate with no data at all.)
    return false;
  }
  return crcOf(out, static_cast<size_t>(entry.size)) == entry.crc;
}

bool ChunkBuffer::reserve(size_t size) {
  if (data != nullptr && size <= capacity) {
    return true;
  }
  std::free(data);
  capacity = 0;
  data = static_cast<unsigned char *>(std::malloc(std::max<size_t>(size, 1)));
  if (data == nullptr) {
    return false;
  }
  capacity = std::max<size_t>(size, 1);
  return true;
}

ChunkBuffer::~ChunkBuffer() { std::free(data); }

} // namespace capture::detail
