// The zlib zip backend (the Windows build's): its archives read back entry by entry, damaged
// archives name their fault, and, where libzip is at hand, each side reads what the other
// wrote.
#include "capture_test_support.h"

#include <random>

namespace {

using capture_test::readFile;
using capture_test::scratchDir;
using capture_test::writeFile;
namespace zip = capture::detail;

// The C++ standard fixes the output of std::mt19937 for a given seed, so the bytes are the same on
// each platform. The low byte is taken directly because the standard distributions may differ
// between libraries.
std::string randomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::string data(length, '\0');
  for (char &c : data) {
    c = static_cast<char>(random() & 0xFF);
  }
  return data;
}

// Text that deflate shrinks a lot but that still spans many 64 KiB blocks either way.
std::string compressibleText(size_t length) {
  // The text repeats after 977 pieces, or 10637 bytes, which lies within deflate's 32 KiB window.
  // The loop may run past the length by part of a piece, and the resize below trims it.
  std::string data;
  for (size_t i = 0; data.size() < length; ++i) {
    data += "sample " + std::to_string(i % 977) + ";";
  }
  data.resize(length);
  return data;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Returns the path even when writing failed, so callers need no check of their own; the failure is
// already recorded. EXPECT is used because the ASSERT macros need a function that returns void,
// hence also the explicit return on a null archive.
std::string writeArchive(const std::filesystem::path &path, const Entries &entries) {
  std::string reason;
  const zip::ZipWriterPtr archive = zip::zipCreate(path.string(), reason);
  EXPECT_NE(archive, nullptr) << reason;
  if (archive == nullptr) {
    return path.string();
  }
  for (const auto &[name, data] : entries) {
    EXPECT_TRUE(zip::zipAdd(*archive, name, data.data(), data.size(), reason)) << reason;
  }
  // Has to come before the writer goes out of scope: a writer dropped without zipFinish leaves no
  // file.
  EXPECT_TRUE(zip::zipFinish(*archive, reason)) << reason;
  return path.string();
}

// Result of reading one entry through the block callback. When ok is false, reason holds the
// message and data may hold the blocks delivered before the fault.
struct ReadBack {
  bool ok = false;
  std::string data;
  size_t blocks = 0;
  std::string reason;
};

ReadBack readEntry(zip::ZipReader &archive, const std::string &name) {
  ReadBack r;
  const int64_t index = zip::zipFindEntry(archive, name);
  // Must be tested before the cast to size_t below, which would turn -1 into a huge index.
  if (index < 0) {
    r.reason = "no entry '" + name + "'";
    return r;
  }
  r.ok = zip::zipReadEntry(
      archive, static_cast<size_t>(index),
      [&r](const unsigned char *data, size_t length) {
        r.data.append(reinterpret_cast<const char *>(data), length);
        ++r.blocks;
      },
      r.reason);
  return r;
}

// Built once and kept for the whole run. Callers may hold references or pointers into the entries,
// which the libzip test below relies on.
const Entries &sampleEntries() {
  // The set covers a tiny, an empty, a large compressible and an incompressible entry, and a name
  // with UTF-8 bytes. That name is split into two literals because the hex escape \xBC would
  // otherwise take the following "f" as another digit.
  static const Entries entries = {
      {"version", "2"},
      {"empty", ""},
      {"logic-1-1", compressibleText(3 << 20)},
      {"noise", randomBytes(200000, 5)},
      {"pr\xC3\xBC"
       "fung",
       "non-ASCII name"},
  };
  return entries;
}

TEST(ZipArchive, EntriesReadBackInBlocksAsWritten) {
  const auto dir = scratchDir();
  const std::string path = writeArchive(dir / "all.zip", sampleEntries());
  std::string reason;
  const zip::ZipReaderPtr archive = zip::zipOpenForReading(path, reason);
  ASSERT_NE(archive, nullptr) << reason;
  ASSERT_EQ(zip::zipEntryCount(*archive), sampleEntries().size());
  for (size_t i = 0; i < sampleEntries().size(); ++i) {
    const auto &[name, data] = sampleEntries()[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(zip::zipEntryName(*archive, i), name);
    uint64_t size = 0;
    ASSERT_TRUE(zip::zipEntrySize(*archive, i, size, reason)) << reason;
    EXPECT_EQ(size, data.size());
    const ReadBack r = readEntry(*archive, name);
    ASSERT_TRUE(r.ok) << r.reason;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content, as
    // EXPECT_EQ would.
    EXPECT_TRUE(r.data == data) << "entry content differs";
    // Of the samples, the 3 MiB entry alone passes this limit. In blocks of 64 KiB it would come
    // in 48 calls, so more than 16 leaves room for other block sizes.
    if (data.size() > (1u << 20)) {
      EXPECT_GT(r.blocks, 16u) << "a large entry comes in blocks, not all at once";
    }
  }
  // A name must match as a whole; "logic-1" is merely the beginning of an existing one.
  EXPECT_EQ(zip::zipFindEntry(*archive, "logic-1"), -1);
  // The compressible entry is deflated: the archive is far smaller than its content.
  EXPECT_LT(readFile(path).size(), size_t{1} << 20);
}

// Offsets of an archive the backend wrote (no archive comment): the end record is the last
// 22 bytes, and it gives the central directory's offset.
uint32_t get32(const std::string &bytes, size_t at) {
  uint32_t value = 0;
  for (size_t k = 0; k < 4; ++k) {
    // Zip fields are little-endian. The step through unsigned char matters where char is signed: a
    // byte 0x80 would otherwise widen to 0xFFFFFF80 and spoil the higher bytes.
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
  }
  return value;
}
// Overwrites two bytes in place, low byte first, and ignores the higher bits of value; the archive
// keeps its length, so the other offsets stay valid.
void set16(std::string &bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
void set32(std::string &bytes, size_t at, uint32_t value) {
  set16(bytes, at, value & 0xFFFF);
  set16(bytes, at + 2, value >> 16);
}
size_t endRecord(const std::string &bytes) { return bytes.size() - 22; }
size_t directoryEntry(const std::string &bytes, int n) {
  // The end record keeps the directory offset at byte 16. Each directory entry is 46 fixed bytes
  // plus its name, so with one-character names and no extra fields entry 1 lies 47 bytes behind
  // entry 0.
  size_t at = get32(bytes, endRecord(bytes) + 16);
  for (int k = 0; k < n; ++k) { // every entry name here is one character long
    at += 46 + 1;
  }
  return at;
}

// Every case damages a fresh copy of one good archive at a single place. With an entry name set,
// opening must still succeed and reading that entry must fail, while the other entry stays
// readable; without one, opening itself must fail.
TEST(ZipArchive, DamagedArchivesNameTheirFault) {
  const auto dir = scratchDir();
  // "a" is stored (random bytes do not deflate), "b" deflated.
  const std::string good = readFile(writeArchive(
      dir / "good.zip", {{"a", randomBytes(1000, 1)}, {"b", compressibleText(50000)}}));
  struct Case {
    const char *name;
    std::function<void(std::string &)> damage;
    const char *entry; // the entry whose reading fails, or nullptr: opening fails
    const char *reason;
  };
  // Offsets within a directory entry: 8 flags, 10 method, 16 CRC-32, 20 compressed size, 24
  // uncompressed size, 42 offset of the local header. Within the end record: 4 disk number, 10
  // entry count, 16 directory offset. In "local_header" the offset 7 points into the middle of the
  // first local header, where no signature stands.
  const Case cases[] = {
      {"crc", [](std::string &z) { set32(z, directoryEntry(z, 0) + 16, 0x12345678); }, "a",
       "CRC-32 mismatch (the directory gives 0x12345678"},
      {"method", [](std::string &z) { set16(z, directoryEntry(z, 0) + 10, 12); }, "a",
       "compression method 12 is not supported"},
      {"encrypted", [](std::string &z) { set16(z, directoryEntry(z, 0) + 8, 1); }, "a",
       "encrypted"},
      {"local_header", [](std::string &z) { set32(z, directoryEntry(z, 0) + 42, 7); }, "a",
       "no local header at offset 7"},
      {"stored_sizes", [](std::string &z) { set32(z, directoryEntry(z, 0) + 24, 999); }, "a",
       "stored entry with 1000 bytes of data for a size of 999"},
      {"size_too_large", [](std::string &z) { set32(z, directoryEntry(z, 1) + 24, 50010); }, "b",
       "50000 bytes where the directory gives 50010"},
      {"size_too_small", [](std::string &z) { set32(z, directoryEntry(z, 1) + 24, 49990); }, "b",
       "holds more than the 49990 bytes"},
      {"data_past_directory",
       [](std::string &z) { set32(z, directoryEntry(z, 1) + 20, 0x00FFFFFF); }, "b",
       "data runs past the start of the central directory"},
      {"deflate_cut",
       [](std::string &z) {
         // Takes 40 bytes off the compressed size in the directory. The data itself is untouched,
         // but the reader is given a stream that stops before its final block is complete.
         const size_t at = directoryEntry(z, 1) + 20;
         set32(z, at, get32(z, at) - 40);
       },
       "b", "the deflate data ends early"},
      {"deflate_garbled",
       [](std::string &z) {
         // The data begins behind the local header's 30 fixed bytes and the one-character name.
         // The garbled stretch starts 20 bytes in, so inflating begins normally and fails on the
         // way.
         const size_t data = get32(z, directoryEntry(z, 1) + 42) + 30 + 1;
         for (size_t i = data + 20; i < data + 60; ++i) {
           z[i] = static_cast<char>(z[i] ^ 0x5A);
         }
       },
       "b", "read failed (truncated or corrupt)"},
      {"no_end_record", [](std::string &z) { z.resize(z.size() - 22); }, nullptr,
       "no end of central directory record"},
      {"short_file", [](std::string &z) { z.resize(10); }, nullptr, "shorter than the smallest"},
      {"zip64", [](std::string &z) { set16(z, endRecord(z) + 10, 0xFFFF); }, nullptr,
       "zip64 archives (over 4 GiB or 65535 entries) are not supported"},
      {"split", [](std::string &z) { set16(z, endRecord(z) + 4, 1); }, nullptr,
       "split over several files"},
      {"directory_outside", [](std::string &z) { set32(z, endRecord(z) + 16, 0x7FFFFFFF); },
       nullptr, "lies outside the file"},
      {"directory_entry", [](std::string &z) { z[directoryEntry(z, 1)] = 'X'; }, nullptr,
       "central directory entry 2 is missing or damaged"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    // Works on the copy; the helpers find their places through the end record, so a case that
    // shortens the archive must do so as its last step.
    c.damage(bytes);
    const std::string path = writeFile(dir / (std::string(c.name) + ".zip"), bytes);
    std::string reason;
    const zip::ZipReaderPtr archive = zip::zipOpenForReading(path, reason);
    if (c.entry == nullptr) {
      EXPECT_EQ(archive, nullptr);
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      continue;
    }
    ASSERT_NE(archive, nullptr) << reason;
    const ReadBack r = readEntry(*archive, c.entry);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    // Comparing with a std::string compares the characters, where two const char pointers would
    // compare addresses.
    const ReadBack other = readEntry(*archive, c.entry == std::string("a") ? "b" : "a");
    EXPECT_TRUE(other.ok) << "the other entry is intact: " << other.reason;
  }
}

// With a comment behind it the end record is no longer the last 22 bytes, so the reader has to
// search for it from the end.
TEST(ZipArchive, EndRecordFoundBehindAnArchiveComment) {
  const auto dir = scratchDir();
  std::string bytes = readFile(writeArchive(dir / "plain.zip", {{"x", "content of x"}}));
  // A comment that holds an end record signature of its own, whose comment length does not
  // reach the end of the file.
  const std::string comment = std::string("made by hand PK\x05\x06", 16) + std::string(18, '\xFF');
  // Byte 20 of the end record is the comment length. It must be set before the comment is
  // appended, because endRecord counts back from the current end of the string.
  set16(bytes, endRecord(bytes) + 20, static_cast<uint32_t>(comment.size()));
  bytes += comment;
  std::string reason;
  const zip::ZipReaderPtr archive =
      zip::zipOpenForReading(writeFile(dir / "comment.zip", bytes), reason);
  ASSERT_NE(archive, nullptr) << reason;
  const ReadBack r = readEntry(*archive, "x");
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.data, "content of x");
}

// Three ways to fail: a directory that does not exist, a writer given up before zipFinish, and an
// entry without a name.
TEST(ZipArchive, WriterFailuresLeaveNoFile) {
  const auto dir = scratchDir();
  std::string reason;
  EXPECT_EQ(zip::zipCreate((dir / "no" / "such" / "dir.zip").string(), reason), nullptr);
  EXPECT_FALSE(reason.empty());
  {
    // The inner scope ends the writer's life at its closing brace, so the check below sees what
    // the destruction left on disk.
    const zip::ZipWriterPtr archive = zip::zipCreate((dir / "dropped.zip").string(), reason);
    ASSERT_NE(archive, nullptr) << reason;
    ASSERT_TRUE(zip::zipAdd(*archive, "x", "abc", 3, reason)) << reason;
    // dropped without zipFinish
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "dropped.zip"));
  const zip::ZipWriterPtr archive = zip::zipCreate((dir / "names.zip").string(), reason);
  ASSERT_NE(archive, nullptr) << reason;
  EXPECT_FALSE(zip::zipAdd(*archive, "", "abc", 3, reason));
  EXPECT_NE(reason.find("1 to 65535 bytes"), std::string::npos) << reason;
}

#ifdef LIN_TEST_HAVE_LIBZIP

// zip_discard closes an archive without writing anything back, which suits one opened for reading.
struct ZipClose {
  void operator()(zip_t *archive) const { zip_discard(archive); }
};

TEST(ZipInterop, LibzipReadsWhatTheZlibBackendWrites) {
  const auto dir = scratchDir();
  const std::string path = writeArchive(dir / "ours.zip", sampleEntries());
  int code = 0;
  // ZIP_CHECKCONS makes libzip compare the local headers with the central directory, so a
  // disagreement between the two fails here already.
  std::unique_ptr<zip_t, ZipClose> archive(
      zip_open(path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &code));
  ASSERT_NE(archive, nullptr) << "libzip error " << code;
  ASSERT_EQ(zip_get_num_entries(archive.get(), 0),
            static_cast<zip_int64_t>(sampleEntries().size()));
  for (size_t i = 0; i < sampleEntries().size(); ++i) {
    const auto &[name, data] = sampleEntries()[i];
    SCOPED_TRACE(name);
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive.get(), i, 0, &stat), 0) << zip_strerror(archive.get());
    EXPECT_EQ(std::string(stat.name), name);
    EXPECT_EQ(stat.size, data.size());
    // Stored where deflate gains nothing (empty, random and tiny entries), else deflated.
    const bool shrinks = name == "logic-1-1";
    EXPECT_EQ(stat.comp_method, shrinks ? ZIP_CM_DEFLATE : ZIP_CM_STORE);
    zip_file_t *file = zip_fopen_index(archive.get(), i, 0);
    ASSERT_NE(file, nullptr) << zip_strerror(archive.get());
    // One byte more than expected, so an entry that is too long shows up as a larger count and the
    // read runs into the end of the data.
    std::string read(data.size() + 1, '\0');
    // libzip checks the CRC-32 once the last byte has been read.
    const zip_int64_t n = zip_fread(file, read.data(), read.size());
    EXPECT_EQ(n, static_cast<zip_int64_t>(data.size())) << zip_file_strerror(file);
    zip_fclose(file);
    // Drops the spare byte, which would otherwise make the comparison fail.
    read.resize(data.size());
    EXPECT_TRUE(read == data) << "entry content differs";
  }
}

TEST(ZipInterop, ZlibBackendReadsWhatLibzipWrites) {
  const auto dir = scratchDir();
  const std::string path = (dir / "libzip.zip").string();
  const Entries &entries = sampleEntries();
  {
    int code = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto &[name, data] = entries[i];
      // libzip does not copy this buffer and reads it as late as zip_close, so the entries must
      // outlive the archive; they are static. The final 0 tells libzip not to free it.
      zip_source_t *source = zip_source_buffer(archive, data.data(), data.size(), 0);
      const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
      ASSERT_GE(index, 0) << zip_strerror(archive);
      // Both methods, whatever libzip would choose.
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                               i % 2 == 0 ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    // A comment moves the end record away from the last 22 bytes, so the reader's search is
    // exercised on a foreign archive as well.
    const std::string comment = "an archive comment";
    zip_set_archive_comment(archive, comment.data(), static_cast<zip_uint16_t>(comment.size()));
    // libzip writes the file here, so this has to succeed before the reader opens the path.
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
  }
  std::string reason;
  const zip::ZipReaderPtr archive = zip::zipOpenForReading(path, reason);
  ASSERT_NE(archive, nullptr) << reason;
  ASSERT_EQ(zip::zipEntryCount(*archive), entries.size());
  for (const auto &[name, data] : entries) {
    SCOPED_TRACE(name);
    const ReadBack r = readEntry(*archive, name);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_TRUE(r.data == data) << "entry content differs";
  }
}

#endif

} // namespace
