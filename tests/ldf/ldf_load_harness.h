// Loads description-file text through the real loading sequence and the test host, so that
// tests see the log lines exactly as a host would.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif
#include <string>
#include <vector>

#include "host/plugin_state.h"
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "test_host.h"

namespace ldftest {

// A directory of this test program's own, removed when the program ends, so that test
// programs of different build trees can run at the same time and leave nothing behind.
struct ScratchDirectory {
  std::filesystem::path path;
  ScratchDirectory() {
#ifdef _WIN32
    const long pid = static_cast<long>(_getpid());
#else
    const long pid = static_cast<long>(getpid());
#endif
    path = std::filesystem::path(::testing::TempDir()) / ("lin_ldf_tests_" + std::to_string(pid));
    std::filesystem::create_directories(path);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

inline const std::filesystem::path &scratchDirectory() {
  static const ScratchDirectory directory;
  return directory.path;
}

// Writes `content` byte for byte into the scratch directory, named after the running test;
// returns the path.
inline std::string writeTempFile(const std::string &content, const std::string &suffix = "") {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name() + suffix + ".ldf";
  for (char &c : name) {
    if (c == '/') {
      c = '_';
    }
  }
  std::string path = (scratchDirectory() / name).string();
  std::FILE *file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr) << path;
  if (file != nullptr) {
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }
  return path;
}

// One load of one file with a fresh host and plug-in state.
struct LoadRun {
  testhost::TestHost host;
  PluginState *state = testhost::makePluginState(host);
  std::string path;
  int result = -1;

  // Loads `content` (written to a temporary file) with the given composite configuration.
  int loadText(const std::string &content, const std::string &composite = "") {
    path = writeTempFile(content);
    return loadPath(path, composite);
  }

  int loadPath(const std::string &file, const std::string &composite = "") {
    path = file;
    std::snprintf(state->ldfPath, sizeof(state->ldfPath), "%s", file.c_str());
    std::snprintf(state->compositeConfig, sizeof(state->compositeConfig), "%s", composite.c_str());
    host.clearLog();
    result = loadDescriptionFile(state);
    return result;
  }

  LdfDatabase *db() const { return state->database; }
  const std::vector<std::string> &lines() const { return host.logLines(); }

  // The parser's and the checks' lines: everything between the start line and the status line.
  std::vector<std::string> messages() const {
    const std::vector<std::string> &all = host.logLines();
    if (all.size() < 2) {
      return {};
    }
    return std::vector<std::string>(all.begin() + 1, all.end() - 1);
  }

  std::string statusLine() const { return lines().empty() ? "" : lines().back(); }

  // The position prefix of a message at `line`.`column` of this run's file.
  std::string at(unsigned line, unsigned column) const {
    char text[400];
    std::snprintf(text, sizeof(text), "(%s, %3u.%02u)", path.c_str(), line, column);
    return text;
  }

  LdfNode *node(const char *name) const {
    uint64_t i = 0;
    return findNode(db(), name, &i) != 0 ? nodeAt(db(), i) : nullptr;
  }
  uint64_t nodeIndex(const char *name) const {
    uint64_t i = 9999;
    findNode(db(), name, &i);
    return i;
  }
};

inline const char *kHeader21 =
    "LIN_description_file;\nLIN_protocol_version = \"2.1\";\nLIN_language_version = \"2.1\";\n";
inline const char *kHeader20 =
    "LIN_description_file;\nLIN_protocol_version = \"2.0\";\nLIN_language_version = \"2.0\";\n";

} // namespace ldftest
