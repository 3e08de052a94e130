// Loading small description files through the whole loader, as a decoding run starts it,
// and locating the messages that name a token of such a file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/plugin_state.h"
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "test_host.h"

namespace ldfcontexttest {

using testhost::TestHost;

inline std::string fixture(const char *name) {
  return std::string(LIN_TEST_DATA_DIR) + "/ldf/" + name;
}

inline std::string corpusFile(const char *name) {
  const char *dir = std::getenv("LIN_CORPUS_DIR");
  return std::string(dir != nullptr ? dir : LIN_DEFAULT_CORPUS_DIR) + "/ldf/" + name;
}

inline bool fileExists(const std::string &path) { return std::ifstream(path).good(); }

inline std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The position prefix a message about a token carries: the token is found as the
// `occurrence`-th match of `needle` in the file, `skip` characters into the match.
inline std::string at(const std::string &path, const std::string &needle, int occurrence = 0,
                      size_t skip = 0) {
  const std::string text = readFile(path);
  size_t offset = text.find(needle);
  for (int i = 0; i < occurrence && offset != std::string::npos; ++i) {
    offset = text.find(needle, offset + 1);
  }
  if (offset == std::string::npos) {
    ADD_FAILURE() << "'" << needle << "' not in " << path;
    return "";
  }
  offset += skip;
  const size_t lineStart = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  const auto line = static_cast<unsigned>(
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n') + 1);
  const auto column =
      static_cast<unsigned>(lineStart == std::string::npos ? offset + 1 : offset - lineStart);
  char prefix[400];
  std::snprintf(prefix, sizeof prefix, "(%s, %3u.%02u)", path.c_str(), line, column);
  return prefix;
}

// One load of a description file through the loader, as a decoding run starts it.
struct Loaded {
  TestHost host;
  PluginState *state = nullptr;
  int result = -1;
  std::string path;

  explicit Loaded(const std::string &file, const char *compositeConfig = nullptr) : path(file) {
    host.setSetting("<ldf>", file);
    if (compositeConfig != nullptr) {
      host.setSetting("<compositeConfig>", compositeConfig);
    }
    state = testhost::makePluginState(host);
    if (state != nullptr) {
      result = loadDescriptionFile(state);
    }
  }
  LdfDatabase *db() const { return state->database; }
  const std::vector<std::string> &lines() const { return host.logLines(); }
  bool logged(const std::string &line) const {
    return std::find(lines().begin(), lines().end(), line) != lines().end();
  }
  size_t countContaining(const std::string &part) const {
    return static_cast<size_t>(
        std::count_if(lines().begin(), lines().end(),
                      [&](const std::string &l) { return l.find(part) != std::string::npos; }));
  }
  std::string log() const {
    std::string all;
    for (const std::string &line : lines()) {
      all += line + "\n";
    }
    return all;
  }
};

inline uint64_t nodeIndex(const LdfDatabase *db, const char *name) {
  uint64_t i = 999;
  EXPECT_EQ(findNode(db, name, &i), 1) << "node " << name;
  return i;
}

} // namespace ldfcontexttest
