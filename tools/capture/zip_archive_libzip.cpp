// zip_archive.h over libzip.

#include "zip_archive.h"

#include <algorithm>
#include <zip.h>

#include <vector>

namespace capture::detail {

// The reader owns the libzip handle and, for an in-memory archive, the bytes libzip reads through
// that handle. Null `archive` means opening did not succeed, and the deleter then has nothing to
// discard.
struct ZipReader {
  zip_t *archive = nullptr;
  std::string bytes; // the archive itself, when it is read from memory
};

struct ZipWriter {
  zip_t *archive = nullptr;
};

namespace {

// Turns the bare code zip_open reports into text. There is no zip_t to ask in that case, so a
// temporary zip_error_t carries the code, and the text is copied before zip_error_fini releases
// it.
std::string errorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct ZipFileClose {
  void operator()(zip_file_t *file) const { zip_fclose(file); }
};

} // namespace

// Discards the handle before deleting the reader, because a handle opened by zipOpenMemory still
// refers to `bytes`. zip_discard closes without writing anything back.
void ZipReaderClose::operator()(ZipReader *reader) const {
  if (reader->archive != nullptr) {
    zip_discard(reader->archive);
  }
  delete reader;
}

ZipReaderPtr zipOpenForReading(const std::string &path, std::string &reason) {
  int code = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    reason = errorText(code);
    return nullptr;
  }
  ZipReaderPtr reader(new ZipReader);
  reader->archive = archive;
  return reader;
}

ZipReaderPtr zipOpenMemory(std::string bytes, std::string &reason) {
  ZipReaderPtr reader(new ZipReader);
  // Move the bytes into their final place before taking data(): a short string keeps its
  // characters inside the object, so its address changes with a move. The 0 passed below leaves
  // the buffer's ownership with the reader.
  reader->bytes = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *source =
      zip_source_buffer_create(reader->bytes.data(), reader->bytes.size(), 0, &error);
  if (source == nullptr) {
    reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    return nullptr;
  }
  // On success the archive takes over `source`; on failure it still belongs to this function,
  // hence the zip_source_free in that branch only.
  reader->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (reader->archive == nullptr) {
    reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    return nullptr;
  }
  zip_error_fini(&error);
  return reader;
}

size_t zipEntryCount(const ZipReader &reader) {
  const zip_int64_t count = zip_get_num_entries(reader.archive, 0);
  // libzip reports a missing archive as -1, which would become a huge size_t if cast directly.
  return count > 0 ? static_cast<size_t>(count) : 0;
}

std::string zipEntryName(const ZipReader &reader, size_t index) {
  const char *name = zip_get_name(reader.archive, index, 0);
  // libzip returns null when it cannot give a name, and a std::string must not be built from null.
  return name != nullptr ? name : "?";
}

int64_t zipFindEntry(const ZipReader &reader, std::string_view name) {
  // A string_view need not end in a NUL, so a temporary string supplies one. Flags of 0 ask for an
  // exact, case-sensitive match, and libzip's -1 for no match is passed on as it is.
  return zip_name_locate(reader.archive, std::string(name).c_str(), 0);
}

bool zipEntrySize(const ZipReader &reader, size_t index, uint64_t &size, std::string &reason) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // A successful call may still leave fields unset; `valid` has a bit for each field that libzip
  // filled in.
  if (zip_stat_index(reader.archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    reason = zip_strerror(reader.archive);
    return false;
  }
  size = stat.size;
  return true;
}

bool zipEntryStoredSize(const ZipReader &reader, size_t index, uint64_t &size) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(reader.archive, index, 0, &stat) != 0 ||
      (stat.valid & ZIP_STAT_COMP_SIZE) == 0) {
    return false;
  }
  size = stat.comp_size;
  return true;
}

bool zipReadEntry(ZipReader &reader, size_t index, const ZipSink &sink, std::string &reason) {
  std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(reader.archive, index, 0));
  if (!file) {
    reason = zip_strerror(reader.archive);
    return false;
  }
  // The block lives on the heap, as 1 MiB is a lot for a stack, and is reused: the sink has to
  // finish with the bytes before it returns.
  std::vector<unsigned char> block(size_t{1} << 20);
  for (;;) {
    // libzip checks the CRC-32 when the entry's last byte has been read.
    const zip_int64_t n = zip_fread(file.get(), block.data(), block.size());
    if (n < 0) {
      reason = std::string("read failed (truncated or corrupt): ") + zip_file_strerror(file.get());
      return false;
    }
    if (n == 0) {
      return true;
    }
    sink(block.data(), static_cast<size_t>(n));
  }
}

// Collects the facts from the directory first, then copies the compressed bytes. The CRC-32 is
// only handed on, since it covers the uncompressed bytes, which are not produced here.
bool zipReadRawEntry(ZipReader &reader, size_t index, ZipRawEntry &out) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // All five fields must be known, so the test compares with the whole mask; a test for nonzero
  // would accept an entry with just one of them.
  constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                   ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if (zip_stat_index(reader.archive, index, 0, &stat) != 0 || (stat.valid & kNeeded) != kNeeded ||
      stat.encryption_method != ZIP_EM_NONE ||
      (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) ||
      stat.comp_size > (zip_uint64_t{1} << 32)) {
    return false;
  }
  // ZIP_FL_COMPRESSED makes zip_fread deliver the bytes as stored instead of inflating them.
  std::unique_ptr<zip_file_t, ZipFileClose> file(
      zip_fopen_index(reader.archive, index, ZIP_FL_COMPRESSED));
  if (!file) {
    return false;
  }
  out.method = stat.comp_method == ZIP_CM_STORE ? kZipStored : kZipDeflated;
  out.crc = stat.crc;
  out.size = stat.size;
  // Grown as the bytes arrive rather than sized from the directory, which a damaged archive
  // can make claim far more than the file holds.
  constexpr size_t kStep = size_t{1} << 20;
  const auto wanted = static_cast<size_t>(stat.comp_size);
  out.data.clear();
  size_t have = 0;
  while (have < wanted) {
    // With 2.5 MiB wanted and full reads, the buffer grows to 1, 2 and then 2.5 MiB. After a short
    // read the next round continues at `have`, so no gap is left between pieces.
    out.data.resize(have + std::min(kStep, wanted - have));
    const zip_int64_t n = zip_fread(file.get(), out.data.data() + have, out.data.size() - have);
    // Zero is a failure here too: the loop runs only while bytes are still owed, so an early end
    // means the entry is not whole.
    if (n <= 0) {
      return false;
    }
    have += static_cast<size_t>(n);
  }
  out.data.resize(have);
  return true;
}

// The handle is still set when zipFinish was not reached or failed; discarding it drops the
// pending entries without writing them.
void ZipWriterClose::operator()(ZipWriter *writer) const {
  if (writer->archive != nullptr) {
    zip_discard(writer->archive);
  }
  delete writer;
}

ZipWriterPtr zipCreate(const std::string &path, std::string &reason) {
  int code = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    reason = errorText(code);
    return nullptr;
  }
  ZipWriterPtr writer(new ZipWriter);
  writer->archive = archive;
  return writer;
}

bool zipAdd(ZipWriter &writer, const std::string &name, const void *data, size_t length,
            std::string &reason) {
  zip_source_t *source = zip_source_buffer(writer.archive, data, length, 0);
  // zip_file_add takes over the source only when it succeeds, so a failure has to free it here.
  // ZIP_FL_OVERWRITE makes a second entry of the same name replace the first.
  if (source == nullptr ||
      zip_file_add(writer.archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
    if (source != nullptr) {
      zip_source_free(source);
    }
    reason = zip_strerror(writer.archive);
    return false;
  }
  return true;
}

bool zipFinish(ZipWriter &writer, std::string &reason) {
  if (zip_close(writer.archive) != 0) {
    reason = zip_strerror(writer.archive);
    return false; // the deleter discards the archive
  }
  // A successful zip_close has freed the handle, so it is cleared to keep the deleter from
  // discarding it again.
  writer.archive = nullptr;
  return true;
}

} // namespace capture::detail
