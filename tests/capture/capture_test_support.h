// Helpers of the capture tests: a scratch directory per test, files from text or bytes, and
// sigrok sessions assembled entry by entry (so malformed ones can be made too).
#pragma once

#include <gtest/gtest.h>
#ifdef LIN_TEST_HAVE_LIBZIP
#include <zip.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "zip_archive.h"

namespace capture_test {

// One per test, under a directory per test program (LIN_CAPTURE_SCRATCH): the test programs
// of the two zip backends run the same tests at the same time.
inline std::filesystem::path scratchDir() {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char &c : name) {
    if (c == '/') {
      c = '_';
    }
  }
  const auto dir = std::filesystem::temp_directory_path() / LIN_CAPTURE_SCRATCH / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string writeFile(const std::filesystem::path &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  return path.string();
}

inline std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A zip archive with the given entries, in order: written with libzip where the tests have it
// (so the reader under test meets another writer's archives), else with the capture library's
// own zip writer.
inline std::string writeZip(const std::filesystem::path &path,
                            const std::vector<std::pair<std::string, std::string>> &entries) {
#ifdef LIN_TEST_HAVE_LIBZIP
  int code = 0;
  zip_t *archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  EXPECT_NE(archive, nullptr);
  if (archive == nullptr) {
    return path.string();
  }
  for (const auto &[name, data] : entries) {
    zip_source_t *source = zip_source_buffer(archive, data.data(), data.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  EXPECT_EQ(zip_close(archive), 0);
#else
  std::string reason;
  const capture::detail::ZipWriterPtr archive = capture::detail::zipCreate(path.string(), reason);
  EXPECT_NE(archive, nullptr) << reason;
  if (archive == nullptr) {
    return path.string();
  }
  for (const auto &[name, data] : entries) {
    EXPECT_TRUE(capture::detail::zipAdd(*archive, name, data.data(), data.size(), reason))
        << reason;
  }
  EXPECT_TRUE(capture::detail::zipFinish(*archive, reason)) << reason;
#endif
  return path.string();
}

// Sample bytes from 16-bit words, little-endian.
inline std::string words16(const std::vector<uint16_t> &words) {
  std::string data;
  for (uint16_t w : words) {
    data.push_back(static_cast<char>(w & 0xFF));
    data.push_back(static_cast<char>(w >> 8));
  }
  return data;
}

inline std::string corpusDir() {
  if (const char *env = std::getenv("LIN_CORPUS_DIR")) {
    return env;
  }
  return LIN_DEFAULT_CORPUS_DIR;
}

struct ReadResult {
  bool ok = false;
  capture::Capture capture;
  std::string error;
};

inline ReadResult read(const std::string &path, uint64_t rate = 0) {
  ReadResult r;
  capture::ReadOptions options;
  options.sampleRateHz = rate;
  r.ok = capture::readCapture(path, options, r.capture, r.error);
  return r;
}

} // namespace capture_test
