// Every public description file of the corpus: it loads, its log is the reviewed log kept in
// tests/data/ldf_corpus_logs, and the frames it declares arrive in the database with
// identifiers and lengths a LIN bus can carry. The corpus itself lives outside the project
// (LIN_CORPUS_DIR or ../shared/corpus); without it the tests skip.
//
// UPDATE_GOLDEN=1 rewrites the golden logs from the current loader; review the difference
// before keeping it (tests/data/ldf_corpus_logs/README.md says why each message is there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ldf_load_harness.h"

namespace {

namespace fs = std::filesystem;
using ldftest::LoadRun;

const char *kStartLine = "LDFParser: start parsing...  [version 0.1 (17. Sep 2007)]";
const char *kPlaceholder = "<corpus>";

// What each corpus file declares, counted from the file itself: completed definitions in
// Frames (unconditional, whether or not a sporadic slot carries them), Event_triggered_frames
// and Diagnostic_frames. A definition that the grammar refuses does not count (see the
// comments and the README of the golden logs).
struct CorpusFile {
  const char *name;
  int unconditional;
  int eventTriggered;
  int diagnostic;
  // The file itself gives two of its unconditional frames the same identifier.
  bool sharedIdentifiers;
};

const CorpusFile kCorpus[] = {
    {"ahmadayedi-not-ldf.ldf", 0, 0, 0, false},
    {"canmatrix-ibs-2.0.ldf", 9, 0, 2, false},
    {"ecubus-byd-2.1.ldf", 5, 0, 2, false},
    {"ecubus-ddb-2.2.ldf", 2, 0, 2, false},
    {"ecubus-door-2.2.ldf", 9, 0, 2, false},
    {"ecubus-exv-utf8-2.1.ldf", 2, 0, 0, false},
    {"ecubus-fragrance-2.1.ldf", 2, 0, 2, false},
    {"ecubus-j2602-vector.ldf", 6, 0, 2, false},
    {"ecubus-lindb-2.2.ldf", 7, 1, 2, false},
    {"ecubus-nsuc1500-2.1.ldf", 5, 0, 2, false},
    {"ecubus-openerror-2.1.ldf", 4, 0, 2, false},
    {"hyu7000-iewp-2.1.ldf", 2, 0, 2, false},
    {"jsldf-bmw-ewp23-2.1.ldf", 2, 0, 2, false},
    {"jsldf-vag-e3-hcp4-2.0.ldf", 26, 0, 2, false},
    {"keazn64-klima-2.0.ldf", 1, 0, 2, false},
    {"ldfparser-diagnostics-2.2.ldf", 5, 1, 2, false},
    {"ldfparser-encoders-2.1.ldf", 1, 0, 0, false},
    // Its language version "ISO17987:2015" is no version number, so the file counts as older
    // than 2.1 and its two event-triggered frames with a collision table are refused.
    {"ldfparser-iso17987.ldf", 8, 0, 2, false},
    {"ldfparser-j2602.ldf", 2, 0, 0, false},
    {"ldfparser-lin13.ldf", 7, 0, 0, false},
    {"ldfparser-lin21.ldf", 5, 1, 0, false},
    {"ldfparser-lin22.ldf", 5, 1, 0, false},
    {"ldfparser-no-subscribers-2.2.ldf", 1, 0, 0, false},
    // Identifiers 0x40 to 0x45, beyond the 6-bit range: stored as 0 to 5.
    {"ldfparser-schedules-2.1.ldf", 6, 1, 0, false},
    {"ldfparser-sporadic-2.2.ldf", 1, 0, 0, false},
    {"makreft-comments-only.ldf", 0, 0, 0, false},
    {"makreft-dummy-2.0.ldf", 16, 0, 2, false},
    {"melexis-etf-2.0.ldf", 6, 1, 2, false},
    {"melexis-example-2.0.ldf", 2, 0, 2, false},
    // 16 vendor pseudo-frames with identifiers 0xF20 to 0xF2F; their low 6 bits 0x20, 0x21 and
    // 0x2A are also the identifiers of three real frames.
    {"melexis-lin13-19200.ldf", 25, 0, 0, true},
    {"melexis-sae-j2602.ldf", 2, 0, 2, false},
    {"melexis-std-api-2.1.ldf", 10, 0, 2, false},
    {"melexis-vpc-fwv-2.2.ldf", 3, 0, 2, false},
    {"ptransport-internal-lights-2.2.ldf", 5, 1, 0, false},
    {"pythonlin-test-2.1.ldf", 2, 0, 2, false},
    {"synthetic-large-2.1.ldf", 56, 2, 2, false},
    {"ucan-example-2.1.ldf", 2, 0, 0, false},
    {"ucan-sample-2.1.ldf", 2, 0, 0, false},
    {"wyfbw07-byte-array-2.1.ldf", 1, 0, 0, false},
    {"wyfbw07-istars-latin1-2.0.ldf", 3, 0, 0, false},
    {"wyfbw07-wda-latin1-2.1.ldf", 3, 0, 2, false},
};

fs::path corpusDirectory() {
  const char *configured = std::getenv("LIN_CORPUS_DIR");
  return fs::path(configured != nullptr ? configured : LIN_DEFAULT_CORPUS_DIR) / "ldf";
}

fs::path goldenDirectory() { return fs::path(LIN_TEST_DATA_DIR) / "ldf_corpus_logs"; }

bool updatingGolden() {
  const char *update = std::getenv("UPDATE_GOLDEN");
  return update != nullptr && std::string(update) == "1";
}

std::vector<std::string> ldfFilesIn(const fs::path &directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry &entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file() && entry.path().extension() == ".ldf") {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The log as the host received it, one line per line, with the corpus directory replaced by
// the placeholder so that the text does not depend on where the corpus lies.
std::string portableLog(const std::vector<std::string> &lines, const std::string &directory) {
  std::string log;
  for (const std::string &line : lines) {
    std::string text = line;
    for (size_t at = text.find(directory); at != std::string::npos;
         at = text.find(directory, at + std::string(kPlaceholder).size())) {
      text.replace(at, directory.size(), kPlaceholder);
      // The separator after the directory is the platform's; the golden files use "/".
      const size_t separator = at + std::string(kPlaceholder).size();
      if (separator < text.size() && text[separator] == '\\') {
        text[separator] = '/';
      }
    }
    log += text;
    log += '\n';
  }
  return log;
}

bool readFile(const fs::path &path, std::string &content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The first line in which two logs differ, for a readable failure.
std::string firstDifference(const std::string &expected, const std::string &actual) {
  std::istringstream e(expected);
  std::istringstream a(actual);
  std::string el;
  std::string al;
  for (int line = 1;; ++line) {
    const bool haveE = static_cast<bool>(std::getline(e, el));
    const bool haveA = static_cast<bool>(std::getline(a, al));
    if (!haveE && !haveA) {
      return "(logs differ in their final line feed)";
    }
    if (!haveE || !haveA || el != al) {
      return "line " + std::to_string(line) + ":\n  golden: " + (haveE ? el : "<none>") +
             "\n  actual: " + (haveA ? al : "<none>");
    }
  }
}

const CorpusFile *expectationsFor(const std::string &name) {
  for (const CorpusFile &file : kCorpus) {
    if (name == file.name) {
      return &file;
    }
  }
  return nullptr;
}

#define SKIP_WITHOUT_CORPUS(directory)                                                             \
  if (!fs::is_directory(directory)) {                                                              \
    GTEST_SKIP() << "LDF corpus not found at " << (directory).string()                             \
                 << " (set LIN_CORPUS_DIR to the directory that holds ldf/)";                      \
  }

TEST(LdfCorpusTest, EveryFileHasExpectationsAndAGoldenLog) {
  const fs::path directory = corpusDirectory();
  SKIP_WITHOUT_CORPUS(directory);
  const std::vector<std::string> names = ldfFilesIn(directory);
  ASSERT_FALSE(names.empty()) << "no .ldf file in " << directory.string();
  for (const std::string &name : names) {
    EXPECT_NE(expectationsFor(name), nullptr)
        << "corpus file " << name << " has no row in kCorpus: count its frames and add one";
  }
  for (const CorpusFile &file : kCorpus) {
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(file.name)))
        << "kCorpus names " << file.name << ", which is not in " << directory.string();
  }
  if (updatingGolden()) {
    return;
  }
  for (const fs::directory_entry &entry : fs::directory_iterator(goldenDirectory())) {
    if (entry.path().extension() == ".log") {
      const std::string corpusName = entry.path().stem().string();
      EXPECT_TRUE(std::binary_search(names.begin(), names.end(), corpusName))
          << "golden log " << entry.path().filename().string()
          << " belongs to no corpus file: remove it";
    }
  }
}

TEST(LdfCorpusTest, LogsMatchTheReviewedGoldenLogs) {
  const fs::path directory = corpusDirectory();
  SKIP_WITHOUT_CORPUS(directory);
  const bool update = updatingGolden();
  for (const std::string &name : ldfFilesIn(directory)) {
    SCOPED_TRACE(name);
    const fs::path file = directory / name;
    // The path setting holds 259 characters; a longer one would be cut and the messages would
    // name another file.
    ASSERT_LT(file.string().size(), kLdfPathSize)
        << file.string()
        << " is too long for the path setting: set LIN_CORPUS_DIR to a shorter path";
    LoadRun run;
    run.loadPath(file.string());
    const std::string log = portableLog(run.lines(), directory.string());
    const fs::path golden = goldenDirectory() / (name + ".log");
    if (update) {
      std::ofstream out(golden, std::ios::binary | std::ios::trunc);
      out << log;
      EXPECT_TRUE(out.good()) << "cannot write " << golden.string();
      continue;
    }
    std::string expected;
    if (!readFile(golden, expected)) {
      ADD_FAILURE() << "no golden log " << golden.string()
                    << ": run with UPDATE_GOLDEN=1, review the log and keep it";
      continue;
    }
    EXPECT_TRUE(log == expected) << name << ": log differs from " << golden.string() << " at "
                                 << firstDifference(expected, log)
                                 << "\n(UPDATE_GOLDEN=1 rewrites it; review before keeping)";
  }
}

TEST(LdfCorpusTest, FilesLoadWithFramesABusCanCarry) {
  const fs::path directory = corpusDirectory();
  SKIP_WITHOUT_CORPUS(directory);
  for (const std::string &name : ldfFilesIn(directory)) {
    SCOPED_TRACE(name);
    const CorpusFile *expected = expectationsFor(name);
    if (expected == nullptr) {
      continue; // reported by EveryFileHasExpectationsAndAGoldenLog
    }
    const fs::path file = directory / name;
    // The path setting holds 259 characters; a longer one would be cut and the messages would
    // name another file.
    ASSERT_LT(file.string().size(), kLdfPathSize)
        << file.string()
        << " is too long for the path setting: set LIN_CORPUS_DIR to a shorter path";
    LoadRun run;
    ASSERT_EQ(run.loadPath(file.string()), 1);
    ASSERT_FALSE(run.lines().empty());
    EXPECT_EQ(run.lines().front(), kStartLine);
    EXPECT_EQ(run.statusLine(), "LDFParser: EOF reached ('" + file.string() + "').");

    const LdfDatabase *db = run.db();
    ASSERT_NE(db, nullptr);
    int unconditional = 0;
    int eventTriggered = 0;
    int diagnostic = 0;
    std::map<int, std::vector<std::string>> unconditionalById;
    for (uint64_t i = 0; i < bufferCount(&db->frames); ++i) {
      const LdfFrame *frame = frameAt(db, i);
      if (frame->defined == 0) {
        continue;
      }
      SCOPED_TRACE(frame->name);
      // Every defined frame has exactly the identifier of its definition, as a 6-bit value.
      ASSERT_EQ(bufferCount(&frame->idHistory), 1u);
      const auto *id = static_cast<const IdAssignment *>(elementAt(&frame->idHistory, 0));
      EXPECT_LE(id->id, 63);
      EXPECT_GE(frame->length, 1);
      EXPECT_LE(frame->length, 8);
      switch (frame->frameType) {
      case kFrameUnconditional:
      case kFrameSporadicCarried:
        ++unconditional;
        unconditionalById[id->id].push_back(frame->name);
        break;
      case kFrameEventTriggered:
        ++eventTriggered;
        break;
      case kFrameDiagnostic:
        ++diagnostic;
        EXPECT_EQ(frame->length, 8);
        break;
      default:
        ADD_FAILURE() << "defined frame of type " << int{frame->frameType};
      }
    }
    EXPECT_EQ(unconditional, expected->unconditional);
    EXPECT_EQ(eventTriggered, expected->eventTriggered);
    EXPECT_EQ(diagnostic, expected->diagnostic);

    bool shared = false;
    for (const auto &[id, frames] : unconditionalById) {
      if (frames.size() > 1) {
        shared = true;
        if (!expected->sharedIdentifiers) {
          std::string list;
          for (const std::string &frameName : frames) {
            list += " " + frameName;
          }
          ADD_FAILURE() << "identifier " << id << " is given to" << list;
        }
      }
    }
    EXPECT_EQ(shared, expected->sharedIdentifiers);
  }
}

} // namespace
