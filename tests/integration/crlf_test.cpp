// Description files written on Windows end their lines with CR LF. The file is read in text
// mode, so on Windows the C library drops the CR, while on Linux it reaches the tokenizer as
// whitespace: either way the load must see the same tokens at the same lines and columns,
// give the same messages and build the same database as from the LF version of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/plugin_state.h"
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Drops the CR of every CR LF; a CR elsewhere stays.
std::string toLf(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      out += text[i];
    }
  }
  return out;
}

std::string toCrLf(const std::string &lfText) {
  std::string out;
  out.reserve(lfText.size() + lfText.size() / 16);
  for (char c : lfText) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

// What one load produced: its result, every log line, and the database in readable form.
struct Load {
  int result = -1;
  std::vector<std::string> lines;
  std::string database;
};

template <typename Record> const Record *recordAt(const DynBuffer *table, uint64_t i) {
  return static_cast<const Record *>(elementAt(table, i));
}

// The database's fields that come from tokens: names, numbers, texts and the tables' shapes.
std::string describe(const LdfDatabase *db) {
  if (db == nullptr) {
    return "no database";
  }
  std::ostringstream out;
  out << "protocol " << int{db->protocolMajor} << "." << int{db->protocolMinor} << " language "
      << int{db->languageMajor} << "." << int{db->languageMinor} << " speed " << db->linSpeed
      << " channel '" << db->channelName << "' master '" << db->masterName << "' "
      << db->masterTimeBase << " " << db->masterJitter << "\n";
  for (uint64_t i = 0; i < bufferCount(&db->nodes); ++i) {
    const auto *node = recordAt<LdfNode>(&db->nodes, i);
    out << "node '" << node->name << "' kind " << int{node->kind} << " nad "
        << int{node->initialNad} << " supplier " << node->supplierId << " function "
        << node->functionId << " frames " << bufferCount(&node->configurableFrames) << "\n";
  }
  for (uint64_t i = 0; i < bufferCount(&db->signals); ++i) {
    const auto *signal = recordAt<LdfSignal>(&db->signals, i);
    out << "signal '" << signal->name << "' flags " << int{signal->flags} << " size "
        << int{signal->size} << " publisher " << signal->publisher << " subscribers "
        << bufferCount(&signal->subscribers) << "\n";
  }
  for (uint64_t i = 0; i < bufferCount(&db->frames); ++i) {
    const auto *frame = recordAt<LdfFrame>(&db->frames, i);
    out << "frame '" << frame->name << "' type " << int{frame->frameType} << " length "
        << int{frame->length} << " publisher " << frame->publisher << " entries "
        << bufferCount(&frame->entries) << "\n";
  }
  for (uint64_t i = 0; i < bufferCount(&db->encodingTypes); ++i) {
    const auto *type = recordAt<LdfEncodingType>(&db->encodingTypes, i);
    out << "encoding '" << type->name << "'";
    for (uint64_t j = 0; j < bufferCount(&type->values); ++j) {
      const auto *value = recordAt<EncodingValue>(&type->values, j);
      out << " [" << int{value->kind} << " " << value->value << " '" << value->text << "' "
          << value->maximum << " " << value->scale << " " << value->offset << " '" << value->unit
          << "']";
    }
    out << "\n";
  }
  return out.str();
}

Load loadFile(const fs::path &path) {
  testhost::TestHost host;
  PluginState *state = testhost::makePluginState(host);
  Load load;
  if (state == nullptr) {
    ADD_FAILURE() << "no plug-in state";
    return load;
  }
  std::snprintf(state->ldfPath, sizeof(state->ldfPath), "%s", path.string().c_str());
  load.result = loadDescriptionFile(state);
  load.lines = host.logLines();
  load.database = describe(state->database);
  return load;
}

// Whether a message of `load` carries the position prefix "(path, line.column)".
bool hasPositionedMessage(const Load &load, const fs::path &path) {
  const std::string prefix = "(" + path.string() + ", ";
  return std::any_of(load.lines.begin(), load.lines.end(), [&](const std::string &line) {
    return line.find(prefix) != std::string::npos;
  });
}

// A directory of its own for each test (several builds may run the same test at once),
// removed again at the end.
class CrLfTest : public ::testing::Test {
protected:
  void SetUp() override {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::random_device random;
    for (int attempt = 0; attempt < 100 && directory_.empty(); ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() /
          (std::string("lin_crlf_") + info->name() + "_" + std::to_string(random()));
      if (fs::create_directory(candidate)) {
        directory_ = candidate;
      }
    }
    ASSERT_FALSE(directory_.empty()) << "no temporary directory";
  }
  void TearDown() override {
    if (!directory_.empty()) {
      std::error_code ignored;
      fs::remove_all(directory_, ignored);
    }
  }

  // Loads the LF and the CR LF version of `text` from the same path, so that the path the
  // messages name is the same, and expects identical loads.
  void expectSameLoads(const std::string &text, const char *name) {
    SCOPED_TRACE(name);
    const std::string lf = toLf(text);
    const std::string crlf = toCrLf(lf);
    ASSERT_NE(lf, crlf) << "the file has no line ends";
    const fs::path path = directory_ / name;
    writeFile(path, lf);
    const Load fromLf = loadFile(path);
    writeFile(path, crlf);
    const Load fromCrLf = loadFile(path);
    EXPECT_EQ(fromCrLf.result, fromLf.result);
    EXPECT_EQ(fromCrLf.lines, fromLf.lines);
    EXPECT_EQ(fromCrLf.database, fromLf.database);
    // The load ends with its status line naming the file, also from the CR LF version.
    ASSERT_FALSE(fromCrLf.lines.empty());
    EXPECT_EQ(fromCrLf.lines.back().rfind("LDFParser: ", 0), 0u) << fromCrLf.lines.back();
  }

  fs::path directory_;
};

TEST_F(CrLfTest, FixturesLoadAsFromLfLineEnds) {
  struct Case {
    const char *fixture;
    bool hasParserMessages; // messages with a position, so line and column counting is compared
  };
  const Case cases[] = {
      {"ldfparse_network_21.ldf", false}, {"ldfparse_network_20.ldf", false},
      {"ctx_signals_recovery.ldf", true}, {"ctx_encodings.ldf", false},
      {"ctx_frames_21.ldf", false},       {"ctx_composite.ldf", false},
      {"frame_config_20.ldf", false},
  };
  for (const Case &c : cases) {
    const fs::path fixture = fs::path(LIN_TEST_DATA_DIR) / "ldf" / c.fixture;
    const std::string text = readFile(fixture);
    ASSERT_FALSE(text.empty()) << fixture;
    expectSameLoads(text, c.fixture);
    if (c.hasParserMessages) {
      // Only messages with a position show line and column counting over CR LF.
      EXPECT_TRUE(hasPositionedMessage(loadFile(directory_ / c.fixture), directory_ / c.fixture))
          << c.fixture;
    }
  }
}

// Positions right after a line end and tokens that end at one, written to show a CR that is
// taken for part of a token or counted as a column.
TEST_F(CrLfTest, TokensAtLineEndsKeepTheirPositions) {
  const std::string text = "LIN_description_file;\n"
                           "LIN_protocol_version = \"2.1\";\n"
                           "LIN_language_version = \"2.1\";\n"
                           "LIN_speed = 19.2 kbps;\n"
                           "Channel_name = \"Body\";\n"
                           "Nodes {\n"
                           "  Master : M , 5 ms , 0.1 ms ;\n"
                           "  Slaves : S ;\n"
                           "}\n"
                           "Signals {\n"
                           "  A : 8 , 0 , S , M\n" // no semicolon: the next line's token is wrong
                           "  B : 8 , 0 , S , M ;\n"
                           "  C : 4 , 0 , S , M ; // comment at the line end\n"
                           "  D : 1abc , 0 , S ;\n"
                           "}\n"
                           "Signal_encoding_types {\n"
                           "  Enc {\n"
                           "    logical_value , 0 , \"off\" ;\n"
                           "    physical_value , 1 , 254 , 0.5 , -10 , \"km/h\" ;\n"
                           "  }\n"
                           "}\n"
                           "/* block comment\n"
                           "   over lines */\n"
                           "Frames {\n"
                           "  F : 0x10 , S , 2 { C , 0 ; }\n"
                           "}\n";
  expectSameLoads(text, "line_ends.ldf");
  // The file is faulty on purpose: without messages there would be no positions to compare.
  EXPECT_TRUE(
      hasPositionedMessage(loadFile(directory_ / "line_ends.ldf"), directory_ / "line_ends.ldf"));
}

// The public description files, many of them written with CR LF line ends.
TEST_F(CrLfTest, CorpusFilesLoadAsFromLfLineEnds) {
  const char *configured = std::getenv("LIN_CORPUS_DIR");
  const fs::path corpus =
      fs::path(configured != nullptr && *configured != '\0' ? configured : LIN_DEFAULT_CORPUS_DIR) /
      "ldf";
  std::error_code error;
  if (!fs::is_directory(corpus, error)) {
    GTEST_SKIP() << "no corpus of description files at " << corpus.string()
                 << " (set LIN_CORPUS_DIR)";
  }
  std::vector<fs::path> files;
  for (const fs::directory_entry &entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() == ".ldf") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << corpus.string();
  for (const fs::path &file : files) {
    const std::string text = readFile(file);
    if (toLf(text).find('\n') == std::string::npos) {
      continue;
    }
    expectSameLoads(text, file.filename().string().c_str());
  }
}

} // namespace
