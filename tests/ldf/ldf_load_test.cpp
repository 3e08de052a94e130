// The loading sequence of a decoding run: its failure rules, memory exhaustion at any point,
// and every public description file of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ldf_load_harness.h"

namespace {

using ldftest::LoadRun;
using Lines = std::vector<std::string>;

// The first line logged by a run that has a path, compared in full including the version text. A
// run without a path logs nothing at all.
const char *kStartLine = "LDFParser: start parsing...  [version 0.1 (17. Sep 2007)]";

// The directory is fixed at compile time by LIN_TEST_DATA_DIR. Whether the file exists shows only
// when it is loaded.
std::string fixture(const char *name) { return std::string(LIN_TEST_DATA_DIR) + "/ldf/" + name; }

TEST(LdfLoadTest, WithoutPathOnlyTheDatabaseIsSetUp) {
  LoadRun run;
  // An empty path still counts as success: the database is built with empty tables and the
  // composite name from the state, but no reader runs, so not even the start line appears.
  run.state->ldfPath[0] = '\0';
  std::snprintf(run.state->compositeConfig, sizeof(run.state->compositeConfig), "Cfg");
  EXPECT_EQ(loadDescriptionFile(run.state), 1);
  EXPECT_EQ(run.lines(), Lines{});
  ASSERT_NE(run.db(), nullptr);
  EXPECT_EQ(bufferCount(&run.db()->nodes), 0u);
  ASSERT_NE(run.db()->compositeConfigName, nullptr);
  EXPECT_STREQ(run.db()->compositeConfigName, "Cfg");
}

// An empty setting ends up as a null name, not as an empty string, so a null check is enough to
// tell that no configuration was selected.
TEST(LdfLoadTest, EmptyCompositeSettingMeansNoConfiguration) {
  LoadRun run;
  ASSERT_EQ(run.loadText("LIN_description_file;\n"), 1);
  EXPECT_EQ(run.db()->compositeConfigName, nullptr);
}

TEST(LdfLoadTest, WithoutPathAFailedDatabaseIsNotAnError) {
  LoadRun run;
  run.state->ldfPath[0] = '\0';
  // The argument is the number of allocations that still succeed; 0 makes the very first one fail.
  // Without a path the result stays 1 even then, so a result of 1 alone does not prove that a
  // database exists.
  run.host.failAllocationsAfter(0);
  EXPECT_EQ(loadDescriptionFile(run.state), 1);
  EXPECT_EQ(run.db(), nullptr);
  EXPECT_EQ(run.lines(), Lines{});
}

TEST(LdfLoadTest, FailuresBeforeTheReaderOnlyWriteTheStartLine) {
  struct Case {
    const char *name;
    int64_t allocationsBeforeFailure;
    bool databaseRecord;
  };
  // The first allocation is the database record, the next ones its tables.
  const Case cases[] = {{"database record", 0, false}, {"database tables", 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LoadRun run;
    std::string path = ldftest::writeTempFile("LIN_description_file;\n");
    // Set only after the harness is built, so that the count starts with the load's own
    // allocations.
    run.host.failAllocationsAfter(c.allocationsBeforeFailure);
    EXPECT_EQ(run.loadPath(path), 0);
    // A failed load can leave a database behind: with one allocation granted the record exists
    // although its tables could not be created.
    EXPECT_EQ(run.db() != nullptr, c.databaseRecord);
    // The reader has not started at this point, so no status line follows the start line.
    EXPECT_EQ(run.lines(), Lines{kStartLine});
  }
}

TEST(LdfLoadTest, FileThatCannotBeOpened) {
  LoadRun run;
  EXPECT_EQ(run.loadPath("/nonexistent/network.ldf"), 0);
  EXPECT_EQ(run.lines(),
            (Lines{kStartLine, "LDFParser: ERROR: Can't open file '/nonexistent/network.ldf'!"}));
}

TEST(LdfLoadTest, ReadFailureOfADirectory) {
  // Opening a directory for reading succeeds on Linux, reading it fails.
  LoadRun run;
  std::string directory = ::testing::TempDir();
  int result = run.loadPath(directory);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(run.lines().size(), 2u);
  std::string status = run.statusLine();
  // Both messages are accepted, because it depends on the platform whether opening or reading the
  // directory is what fails.
  EXPECT_TRUE(status == "LDFParser: ERROR: reading file '" + directory + "' failed!" ||
              status == "LDFParser: ERROR: Can't open file '" + directory + "'!")
      << status;
}

TEST(LdfLoadTest, LogEndsWithTheStatusLine) {
  LoadRun run;
  ASSERT_EQ(run.loadText("LIN_description_file;\nfoo;\n"), 1);
  // The unknown word "foo" costs two lines, the error and the note about skipped tokens. With the
  // start line before them and the status line after them that makes four.
  ASSERT_EQ(run.lines().size(), 4u);
  EXPECT_EQ(run.lines()[0], kStartLine);
  EXPECT_EQ(run.lines()[3], "LDFParser: EOF reached ('" + run.path + "').");
}

TEST(LdfLoadTest, TheResultCarriesTheStatusItsLastLineReports) {
  // Callers that load in-process decide by the code, so it must agree with the line.
  struct Case {
    const char *name;
    const char *content; // written to a file; null: `path` is used as it is
    const char *path;
    int32_t success;
    int32_t readerStatus;
    const char *statusStart;
  };
  const Case cases[] = {
      {"normal end", "LIN_description_file;\n", "", 1, kReaderEndOfFile, "LDFParser: EOF reached"},
      {"not a description file", "Nodes { }\n", "", 0, kReaderWrongFile,
       "LDFParser: ERROR: wrong input file"},
      {"cannot open", nullptr, "/nonexistent/network.ldf", 0, kReaderCannotOpen,
       "LDFParser: ERROR: Can't open file"},
      {"no path", nullptr, "", 1, kReaderNotRun, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testhost::TestHost host;
    PluginState *state = testhost::makePluginState(host);
    host.clearLog();
    // The content decides which member is used: if it is null, the path is passed on unchanged,
    // including the empty path of the last case.
    const std::string path = c.content != nullptr ? ldftest::writeTempFile(c.content) : c.path;
    const LdfLoadResult load = loadLdf(&state->log, path.c_str(), nullptr);
    EXPECT_EQ(load.success, c.success);
    EXPECT_EQ(load.readerStatus, c.readerStatus);
    ASSERT_NE(load.database, nullptr);
    // The database is handed out and tied to the log of the caller in failed loads too, not just
    // in successful ones.
    EXPECT_EQ(load.database->owner, &state->log);
    if (c.statusStart == nullptr) {
      EXPECT_TRUE(host.logLines().empty());
    } else {
      ASSERT_FALSE(host.logLines().empty());
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The table leaves out the path because temporary file names are not known in advance.
      EXPECT_EQ(host.logLines().back().rfind(c.statusStart, 0), 0u) << host.logLines().back();
    }
  }
}

TEST(LdfLoadTest, EveryRunGetsAFreshDatabase) {
  LoadRun run;
  ASSERT_EQ(run.loadText("LIN_description_file;\nNodes { Slaves : A ; }\n"), 1);
  // Kept only to compare addresses after the second load; it is not dereferenced.
  LdfDatabase *first = run.db();
  ASSERT_EQ(run.loadText("LIN_description_file;\n"), 1);
  EXPECT_NE(run.db(), first);
  EXPECT_EQ(bufferCount(&run.db()->nodes), 0u);
}

TEST(LdfLoadTest, MemoryExhaustionAtAnyPointFailsCleanly) {
  const std::string path = fixture("ldfparse_network_21.ldf");
  int64_t needed = 0;
  {
    LoadRun run;
    // Taken before the load so that allocations made while setting up the run are not counted in
    // the difference.
    int64_t before = run.host.allocationCount();
    ASSERT_EQ(run.loadPath(path), 1);
    needed = run.host.allocationCount() - before;
  }
  ASSERT_GT(needed, 5);
  int failedLoads = 0;
  // With n below the measured need, each run lacks at least one allocation that the complete load
  // made. A new LoadRun per step keeps one failure from influencing the next.
  for (int64_t n = 0; n < needed; ++n) {
    SCOPED_TRACE(n);
    LoadRun run;
    run.host.failAllocationsAfter(n);
    int result = run.loadPath(path);
    EXPECT_TRUE(result == 0 || result == 1);
    failedLoads += result == 0 ? 1 : 0;
    ASSERT_FALSE(run.lines().empty());
    // A single line means that the load failed before the reader started, where no reason is
    // logged.
    if (result == 0 && run.lines().size() > 1) {
      // Whatever failed, the last line says why.
      EXPECT_EQ(run.statusLine().rfind("LDFParser: ", 0), 0u) << run.statusLine();
      EXPECT_NE(run.statusLine(), "LDFParser: EOF reached ('" + path + "').");
    }
  }
  // Every allocation of the database, the reader or a record is needed for the load.
  EXPECT_GT(failedLoads, 0);
}

TEST(LdfLoadTest, DatabaseMemoryExhaustedIsFatal) {
  // Enough memory for the reader, none for the first node record's tables.
  const std::string text = "LIN_description_file;\nNodes { Slaves : A ; }\n";
  // The probe measures how many allocations this text takes; the loop below then fails the load at
  // each of them in turn.
  LoadRun probe;
  std::string path = ldftest::writeTempFile(text);
  int64_t before = probe.host.allocationCount();
  ASSERT_EQ(probe.loadPath(path), 1);
  int64_t all = probe.host.allocationCount() - before;

  bool sawStatus9 = false;
  for (int64_t n = 0; n < all; ++n) {
    LoadRun run;
    run.host.failAllocationsAfter(n);
    // The exact allocation at which this status appears is searched for, not fixed, so the test
    // survives changes in the order or number of allocations.
    if (run.loadPath(path) == 0 &&
        run.statusLine() == "LDFParser: ERROR: memory exhausted! Building LDF data failed!") {
      sawStatus9 = true;
    }
  }
  EXPECT_TRUE(sawStatus9);
}

// The environment variable takes precedence over the compiled-in default, and "/ldf" is appended
// to either. A variable that is set but empty yields "/ldf", not the default.
std::string corpusDirectory() {
  const char *configured = std::getenv("LIN_CORPUS_DIR");
  return std::string(configured != nullptr ? configured : LIN_DEFAULT_CORPUS_DIR) + "/ldf";
}

TEST(LdfLoadTest, CorpusFilesLoad) {
  namespace fs = std::filesystem;
  const fs::path directory = corpusDirectory();
  if (!fs::is_directory(directory)) {
    GTEST_SKIP() << "LDF corpus not found at " << directory << " (set LIN_CORPUS_DIR)";
  }
  std::vector<fs::path> files;
  for (const fs::directory_entry &entry : fs::directory_iterator(directory)) {
    if (entry.path().extension() == ".ldf") {
      files.push_back(entry.path());
    }
  }
  // Directory iteration has no defined order; sorting makes the runs repeatable.
  std::sort(files.begin(), files.end());
  // A directory that exists but holds no description file fails the test, while a missing
  // directory skips it.
  ASSERT_FALSE(files.empty());
  for (const fs::path &file : files) {
    SCOPED_TRACE(file.filename().string());
    for (const char *composite : {"", "CFG"}) {
      LoadRun run;
      // Every corpus file, even the one that is no description file at all, starts with the
      // header statement and ends between tokens: the load succeeds with its messages.
      EXPECT_EQ(run.loadPath(file.string(), composite), 1);
      EXPECT_EQ(run.statusLine(), "LDFParser: EOF reached ('" + file.string() + "').");
      EXPECT_EQ(run.lines().front(), kStartLine);
    }
  }
}

TEST(LdfLoadTest, CorpusFilesThatAreCleanProduceNoMessages) {
  namespace fs = std::filesystem;
  const fs::path directory = corpusDirectory();
  if (!fs::is_directory(directory)) {
    GTEST_SKIP() << "LDF corpus not found at " << directory << " (set LIN_CORPUS_DIR)";
  }
  // Consistent files written for the supported grammar: nothing to report.
  for (const char *name :
       {"synthetic-large-2.1.ldf", "ldfparser-lin22.ldf", "ldfparser-diagnostics-2.2.ldf",
        "jsldf-vag-e3-hcp4-2.0.ldf", "makreft-comments-only.ldf"}) {
    SCOPED_TRACE(name);
    const fs::path file = directory / name;
    // Files absent from the corpus are passed over, so a partial corpus still checks the ones it
    // has.
    if (!fs::exists(file)) {
      continue;
    }
    LoadRun run;
    EXPECT_EQ(run.loadPath(file.string()), 1);
    EXPECT_EQ(run.messages(), Lines{});
  }
}

} // namespace
