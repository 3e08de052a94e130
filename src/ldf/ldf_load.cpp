// The load of the description file at the start of every decoding run: a fresh database
// (the previous run's is abandoned, layers only read the latest), then the reader and the
// parser over the configured file. The log always ends with the reader's status line when
// the reader was set up.
#include "host/plugin_state.h"
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"

namespace {
constexpr const char *kParserVersion = "0.1 (17. Sep 2007)";
} // namespace

int loadDescriptionFile(PluginState *state) {
  const char *compositeConfig =
      state->compositeConfig[0] != '\0' ? state->compositeConfig : nullptr;
  auto *database = static_cast<LdfDatabase *>(ownerAlloc(state, sizeof(LdfDatabase)));
  state->database = database;
  int success = database != nullptr ? 1 : 0;
  if (success != 0) {
    success = initDatabase(database, state, compositeConfig);
  }
  if (state->ldfPath[0] == '\0') {
    // Without a description file only layer 1 runs; it does not need the database.
    return 1;
  }
  LDFParser parser;
  bool readerSetUp = false;
  if (success != 0) {
    success = initReader(&parser, state, state->ldfPath, kReaderBufferCapacity);
    readerSetUp = true;
  }
  logPrintf(state, "LDFParser: start parsing...  [version %s]\n", kParserVersion);
  if (success != 0) {
    success = parseFile(&parser, database);
  }
  if (readerSetUp) {
    reportReaderStatus(&parser);
    releaseReader(&parser);
  }
  return success != 0 ? 1 : 0;
}
