// Whole zip entries inflated in memory, for reading a session's logic chunks several at a
// time: libdeflate where the build has it (several times faster than zlib at inflating and
// at the CRC-32), else zlib. Where ISA-L's inflater can be loaded, entries are inflated piece
// by piece instead, into a buffer that stays in the cache: a chunk-sized buffer costs more in
// first touches of its fresh pages than the inflating itself.

#include "capture_internal.h"

#if LIN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#if LIN_HAVE_ISAL
#include <dlfcn.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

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

#if LIN_HAVE_ISAL

struct IsalInflater {
  void (*init)(inflate_state *) = nullptr;
  int (*inflate)(inflate_state *) = nullptr;
};

// Debian ships ISA-L as a shared library only: it is opened when a session is read, so that
// starting the program loads nothing more, and kept open until the program ends.
const IsalInflater &isalInflater() {
  static const IsalInflater inflater = [] {
    IsalInflater f;
    void *library = dlopen("libisal.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      return f;
    }
    f.init = reinterpret_cast<void (*)(inflate_state *)>(dlsym(library, "isal_inflate_init"));
    f.inflate = reinterpret_cast<int (*)(inflate_state *)>(dlsym(library, "isal_inflate"));
    if (f.init == nullptr || f.inflate == nullptr) {
      f = IsalInflater{};
    }
    return f;
  }();
  return inflater;
}

// Bytes inflated at a time: inside the first-level cache, and few fresh pages for each worker.
constexpr size_t kPieceBytes = size_t{32} << 10;

// Hands `total` bytes of `buffer` to `take` but for the part of a sample at their end, which
// is moved to the buffer's front; returns its length.
size_t takeWholeSamples(unsigned char *buffer, size_t total, unsigned unitSize,
                        const SamplePieces &take) {
  const size_t whole = total - total % unitSize;
  if (whole > 0) {
    take(buffer, whole);
  }
  if (whole > 0 && whole < total) {
    std::memmove(buffer, buffer + whole, total - whole);
  }
  return total - whole;
}

bool inflateInPieces(const ZipRawEntry &entry, unsigned unitSize, const SamplePieces &take,
                     PieceInflater &inflater) {
  if (entry.data.size() > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  if (!preparePieceInflater(inflater)) {
    return false;
  }
  const IsalInflater &isal = isalInflater();
  auto *state = static_cast<inflate_state *>(inflater.state);
  isal.init(state);
  // The CRC-32 of the output, as gzip (and zip) compute it, without a gzip header to read.
  state->crc_flag = ISAL_GZIP_NO_HDR;
  state->next_in = const_cast<uint8_t *>(entry.data.data());
  state->avail_in = static_cast<uint32_t>(entry.data.size());
  const size_t pieceBytes = kPieceBytes - kPieceBytes % unitSize;
  unsigned char *buffer = inflater.buffer;
  uint64_t produced = 0;
  size_t kept = 0; // bytes of an incomplete sample at the buffer's front
  while (state->block_state != ISAL_BLOCK_FINISH) {
    state->next_out = buffer + kept;
    state->avail_out = static_cast<uint32_t>(pieceBytes - kept);
    const uint32_t room = state->avail_out;
    if (isal.inflate(state) != ISAL_DECOMP_OK) {
      return false;
    }
    const size_t got = room - state->avail_out;
    produced += got;
    if (produced > entry.size || (got == 0 && state->block_state != ISAL_BLOCK_FINISH)) {
      return false; // more than the directory says, or data that ends before its last block
    }
    kept = takeWholeSamples(buffer, kept + got, unitSize, take);
  }
  return produced == entry.size && kept == 0 && state->crc == entry.crc;
}

#endif

} // namespace

bool canInflateInPieces() {
#if LIN_HAVE_ISAL
  return isalInflater().inflate != nullptr;
#else
  return false;
#endif
}

bool preparePieceInflater(PieceInflater &inflater) {
#if LIN_HAVE_ISAL
  // Plain allocations, not value-initialised: ISA-L's init sets what it reads, and a page of
  // either that inflating never touches is never faulted in.
  if (inflater.state == nullptr) {
    inflater.state = std::malloc(sizeof(inflate_state));
  }
  if (inflater.buffer == nullptr) {
    inflater.buffer = static_cast<unsigned char *>(std::malloc(kPieceBytes));
  }
  return inflater.state != nullptr && inflater.buffer != nullptr;
#else
  (void)inflater;
  return false;
#endif
}

PieceInflater::~PieceInflater() {
  std::free(state);
  std::free(buffer);
}

bool expandRawEntryInPieces(const ZipRawEntry &entry, unsigned unitSize, const SamplePieces &take,
                            PieceInflater &inflater) {
  if (!canInflateInPieces() || unitSize == 0 || entry.size % unitSize != 0) {
    return false;
  }
  if (entry.method == kZipStored) {
    // Stored samples are scanned where they lie.
    if (entry.data.size() != entry.size ||
        crcOf(entry.data.data(), entry.data.size()) != entry.crc) {
      return false;
    }
    if (!entry.data.empty()) {
      take(entry.data.data(), entry.data.size());
    }
    return true;
  }
#if LIN_HAVE_ISAL
  if (entry.size == 0 && entry.data.empty()) {
    return entry.crc == 0; // an empty entry may come as method deflate with no data at all
  }
  return inflateInPieces(entry, unitSize, take, inflater);
#else
  (void)inflater;
  return false;
#endif
}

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
