// The load of the description file at the start of every decoding run: a fresh database
// (the previous run's is abandoned, layers only read the latest), then the reader and the
// parser over the configured file. The log always ends with the reader's status line when
// the reader was set up.
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"

namespace {
constexpr const char *kParserVersion = "0.1 (17. Sep 2007)";
} // namespace

LdfLoadResult loadLdf(PluginLog *log, const char *path, const char *compositeConfig) {
  if (compositeConfig != nullptr && compositeConfig[0] == '\0') {
    compositeConfig = nullptr;
  }
  LdfLoadResult result{static_cast<LdfDatabase *>(ownerAlloc(log, sizeof(LdfDatabase))), 0,
                       kReaderNotRun};
  int success = result.database != nullptr ? 1 : 0;
  if (success != 0) {
    success = initDatabase(result.database, log, compositeConfig);
  }
  if (path == nullptr || path[0] == '\0') {
    // Without a description file only layer 1 runs; it does not need the database.
    result.success = 1;
    return result;
  }
  LDFParser parser;
  bool readerSetUp = false;
  if (success != 0) {
    success = initReader(&parser, log, path, kReaderBufferCapacity);
    readerSetUp = true;
  }
  logPrintf(log, "LDFParser: start parsing...  [version %s]\n", kParserVersion);
  if (success != 0) {
    success = parseFile(&parser, result.database);
  }
  if (readerSetUp) {
    result.readerStatus = reportReaderStatus(&parser);
    releaseReader(&parser);
  }
  result.success = success != 0 ? 1 : 0;
  return result;
}
