// The shared host adapter through its table, called as the plug-in calls it: refusals on cue,
// settings by their texts, samples from a transition list, abort cues, log lines against
// element text, registration, and the promises it reports broken.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_adapter.h"

namespace {

using hostkit::HostAdapter;
using hostkit::TextSpan;

// Turns a variable argument list into the va_list that printText takes, so the tests can write it
// like printf.
void print(HostServices *s, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  s->printText(s, format, arguments);
  va_end(arguments);
}

// An adapter that keeps the promises it was told are broken.
struct Recorder : HostAdapter {
  // In the order of the calls, so a test can compare the whole list at once.
  std::vector<std::string> broken;

protected:
  // Overrides the adapter's own reaction, so the test continues after a broken promise and can
  // check that the call was ignored.
  void promiseBroken(const char *promise) override { broken.emplace_back(promise); }
};

TEST(HostAdapter, AllocationsAreRefusedOnCue) {
  struct Case {
    const char *what;
    int64_t failAfter; // -1: none
    int64_t failOne;   // -1: none
    // One entry for each allocation made after the cue was set.
    std::vector<bool> granted;
  };
  const Case cases[] = {
      {"no cue", -1, -1, {true, true, true, true}},
      {"from the third on", 2, -1, {true, true, false, false}},
      {"from the next on", 0, -1, {false, false, false, false}},
      {"the second alone", -1, 1, {true, false, true, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HostAdapter host;
    void *first = host.allocate(8); // before the cue: not counted by it
    ASSERT_NE(first, nullptr);
    // Counted from this call on: 0 refuses the very next allocation, 2 grants two first.
    host.failAllocationsAfter(c.failAfter);
    // Refuses the allocation with this index alone; later ones are granted again.
    host.failOneAllocation(c.failOne);
    HostServices *s = host.services();
    uint64_t refused = 0;
    for (size_t i = 0; i < c.granted.size(); ++i) {
      void *memory = s->allocMemory(s, 16);
      EXPECT_EQ(memory != nullptr, c.granted[i]) << "allocation " << i;
      refused += memory == nullptr ? 1 : 0;
    }
    // Refused requests count too; the 1 is the allocation made before the cue.
    EXPECT_EQ(host.allocationCount(), 1 + static_cast<int64_t>(c.granted.size()));
    EXPECT_EQ(host.refusedCount(), static_cast<int64_t>(refused));
    // Only granted bytes add up. With the second of four refused, that is 8 + 16 * 3 = 56.
    EXPECT_EQ(host.requestedBytes(), 8 + 16 * (c.granted.size() - refused));
  }
}

TEST(HostAdapter, NewMemoryIsFilledUpToTheLimit) {
  HostAdapter host;
  // Byte value and limit: at most the first 4 bytes of a new block are filled.
  host.fillNewMemory(0xA5, 4);
  auto *bytes = static_cast<unsigned char *>(host.allocate(4));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4),
            (std::vector<unsigned char>{0xA5, 0xA5, 0xA5, 0xA5}));
  bytes[0] = 0;
  // The new pattern and limit apply to later allocations.
  host.fillNewMemory(0x3C, 2);
  auto *longer = static_cast<unsigned char *>(host.allocate(1000));
  ASSERT_NE(longer, nullptr);
  // Only the two bytes within the limit are read. The other 998 have no promised content.
  EXPECT_EQ(longer[0], 0x3C);
  EXPECT_EQ(longer[1], 0x3C);
}

TEST(HostAdapter, OwnedBlocksAreCountedAndReleasedFromAMark) {
  HostAdapter host;
  ASSERT_NE(host.allocate(100), nullptr);
  // The number of blocks so far, here 1, serves as the index of the first block to release later.
  const size_t mark = host.blockCount();
  ASSERT_NE(host.allocate(300), nullptr);
  ASSERT_NE(host.allocate(0), nullptr); // a block of its own even for 0 bytes
  EXPECT_EQ(host.blockCount(), 3u);
  // 100 + 300 + 0: the empty request counts as a block but adds no bytes.
  EXPECT_EQ(host.heldBytes(), 400u);
  // Blocks before the mark survive, so the first 100 bytes stay allocated.
  host.releaseBlocksFrom(mark);
  EXPECT_EQ(host.blockCount(), 1u);
  EXPECT_EQ(host.heldBytes(), 100u);
  // Ownership moves to the caller: the adapter holds nothing afterwards, and the block has to be
  // freed here.
  std::vector<hostkit::MemoryBlock> taken = host.takeBlocks();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].size, 100u);
  EXPECT_EQ(host.heldBytes(), 0u);
  std::free(taken[0].memory);
}

TEST(HostAdapter, PackedRequestsAreAlignedAndApart) {
  HostAdapter host;
  host.packSmallRequests(true);
  std::vector<uintptr_t> pieces;
  // Includes an empty request, an odd size just above 16 and a larger one, to upset the alignment
  // of whatever follows.
  for (uint64_t size : {1u, 0u, 17u, 256u, 3u}) {
    void *memory = host.allocate(size);
    ASSERT_NE(memory, nullptr);
    // Writes each piece in full, so a piece shorter than requested can be caught by a memory
    // checker.
    std::memset(memory, 0x5A, size);
    pieces.push_back(reinterpret_cast<uintptr_t>(memory));
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Packing must keep what malloc promises: any type can be placed at the start of a piece.
    EXPECT_EQ(pieces[i] % alignof(std::max_align_t), 0u);
    // Compares each pair once. The empty request needs an address of its own as well.
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(pieces[i], pieces[j]);
    }
  }
  EXPECT_EQ(host.requestedBytes(), 1u + 17u + 256u + 3u);
}

TEST(HostAdapter, ReusedBulkBlocksServeTheSameRequestsWithoutNewBlocks) {
  // A run of requests, handed back for reuse, is served again from the same memory in the same
  // order; the blocks before the mark are left alone, and a larger run takes new blocks.
  HostAdapter host;
  host.bulkRequests(true);
  ASSERT_NE(host.allocate(1000), nullptr);
  ASSERT_NE(host.allocate(1000), nullptr);
  // Two small requests share one bulk block; two blocks mean that bulk serving is off, and then
  // there is nothing to reuse.
  if (host.blockCount() == 2) {
    GTEST_SKIP() << "bulk requests are blocks of their own under AddressSanitizer";
  }
  const size_t mark = host.blockCount();
  // Small and large requests mixed, about 8 MiB in all, so the run cannot fit into what is left of
  // the first block.
  const uint64_t sizes[] = {3u << 20, 100, 5u << 20, 64};
  std::vector<void *> first;
  for (uint64_t size : sizes) {
    first.push_back(host.allocate(size));
    ASSERT_NE(first.back(), nullptr);
  }
  const size_t blocks = host.blockCount();
  const uint64_t held = host.heldBytes();
  // The run must have taken blocks after the mark, or the reuse below would prove nothing.
  ASSERT_GT(blocks, mark);
  // Makes the blocks available again without freeing them, which is why the old pointers can still
  // be compared.
  host.reuseBlocksFrom(mark);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_EQ(host.allocate(sizes[i]), first[i]) << "request " << i;
  }
  // Equal counts show that the second run took no memory beyond that of the first.
  EXPECT_EQ(host.blockCount(), blocks);
  EXPECT_EQ(host.heldBytes(), held);
  // Rewinds once more, so the next request starts from the same blocks.
  host.reuseBlocksFrom(mark);
  // 30 MiB is more than the whole run needed, so a new block has to be added.
  ASSERT_NE(host.allocate(30u << 20), nullptr);
  EXPECT_GT(host.blockCount(), blocks);
}

TEST(HostAdapter, BulkRequestsDoNotOverlapAndStayOwned) {
  // Requests below, across and above the size of a bulk block, each filled with a byte of its
  // own; an overlap would overwrite an earlier piece.
  HostAdapter host;
  host.bulkRequests(true);
  const uint64_t sizes[] = {1, 0, 100, 1u << 20, 3u << 20, 64, 9u << 20, 5};
  std::vector<std::pair<uint8_t *, uint64_t>> pieces;
  for (uint64_t size : sizes) {
    auto *memory = static_cast<uint8_t *>(host.allocate(size));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % alignof(std::max_align_t), 0u);
    // The pieces are filled with 1 to 8, the index plus one, so none has the value 0 that fresh
    // memory often holds.
    std::memset(memory, static_cast<int>(pieces.size() + 1), size);
    pieces.emplace_back(memory, size);
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    const auto [memory, size] = pieces[i];
    // First, middle and last byte: an overlap at either end shows. For the empty piece size - 1
    // wraps around, and the check on size below keeps it from being used.
    for (uint64_t at : {uint64_t{0}, size / 2, size - 1}) {
      if (size != 0) {
        EXPECT_EQ(memory[at], i + 1) << "piece " << i << " at " << at;
      }
    }
  }
  uint64_t total = 0;
  for (uint64_t size : sizes) {
    total += size;
  }
  EXPECT_EQ(host.requestedBytes(), total);
  // At least the total, because a bulk block may be larger than the pieces cut from it.
  EXPECT_GE(host.heldBytes(), total);
}

TEST(HostAdapter, SettingsAreWrittenByTheirTexts) {
  HostAdapter host;
  // A reference into the adapter: the assignments below are what registerSetting hands out later.
  hostkit::SettingValues &v = host.settings();
  v.ldfPath = "/networks/door.ldf";
  v.compositeConfig = "Cfg";
  v.noencChoice = LIN_NOENC_HIDE;
  v.jitterSyncFieldDiv = 50;
  v.maxSpikeTime = 4000;
  HostServices *s = host.services();
  char ldf[LIN_LDF_PATH_SIZE] = "";
  char composite[LIN_COMPOSITE_CONFIG_SIZE] = "";
  // The variables start with the defaults, which differ from the values set above, so each
  // comparison proves a write.
  uint8_t noenc = LIN_NOENC_SHOW;
  int32_t jitter = LIN_DEFAULT_JITTER_SYNC_FIELD_DIV;
  int64_t spike = LIN_DEFAULT_MAX_SPIKE_TIME;
  // The channel has no storage, so the call can only be recorded.
  s->registerSetting(s, nullptr, LIN_SETTING_TEXT_CHANNEL, LIN_SETTING_CHANNEL);
  s->registerSetting(s, ldf, LIN_SETTING_TEXT_LDF_PATH, LIN_SETTING_LDF_PATH);
  s->registerSetting(s, &noenc, LIN_SETTING_TEXT_NOENC_CHOICE, LIN_SETTING_NOENC_CHOICE);
  s->registerSetting(s, composite, LIN_SETTING_TEXT_COMPOSITE_CONFIG, LIN_SETTING_COMPOSITE_CONFIG);
  s->registerSetting(s, &jitter, LIN_SETTING_TEXT_JITTER_DIV, LIN_SETTING_JITTER_DIV);
  s->registerSetting(s, &spike, LIN_SETTING_TEXT_MAX_SPIKE_TIME, LIN_SETTING_MAX_SPIKE_TIME);
  EXPECT_STREQ(ldf, "/networks/door.ldf");
  EXPECT_STREQ(composite, "Cfg");
  EXPECT_EQ(noenc, LIN_NOENC_HIDE);
  EXPECT_EQ(jitter, 50);
  EXPECT_EQ(spike, 4000);
  EXPECT_EQ(host.events(),
            (std::vector<std::string>{"setting <channel> 256 null", "setting <ldf> 1792 storage",
                                      "setting SHOWnoenc,HIDEnoenc 5632 storage",
                                      "setting <compositeConfig> 5888 storage",
                                      "setting <jitterSyncFieldDiv> 4608 storage",
                                      "setting <maxSpikeTime> 5120 storage"}));
}

TEST(HostAdapter, ATextTooLongForItsStorageLeavesTheDefault) {
  struct Case {
    const char *text;
    int32_t kind;
    size_t storage;
  };
  const Case cases[] = {
      {LIN_SETTING_TEXT_LDF_PATH, LIN_SETTING_LDF_PATH, LIN_LDF_PATH_SIZE},
      {LIN_SETTING_TEXT_COMPOSITE_CONFIG, LIN_SETTING_COMPOSITE_CONFIG, LIN_COMPOSITE_CONFIG_SIZE}};
  for (const Case &c : cases) {
    // The longest text that fits with its terminator, and one byte more.
    for (size_t length : {c.storage - 1, c.storage}) {
      SCOPED_TRACE(std::string(c.text) + " of " + std::to_string(length) + " bytes");
      HostAdapter host;
      const std::string value(length, 'x');
      // Both settings get the value; the text and kind of the case decide which one is read.
      host.settings().ldfPath = value;
      host.settings().compositeConfig = value;
      // Filled with zeros, so the default is an empty text and an ignored setting reads back as
      // one.
      std::vector<char> storage(c.storage, '\0');
      host.services()->registerSetting(host.services(), storage.data(), c.text, c.kind);
      // A text that is too long is left out entirely and not cut, since a shortened path would
      // name another file.
      EXPECT_EQ(std::string(storage.data()), length < c.storage ? value : std::string());
    }
  }
}

// Without a value from the test the storage must stay untouched, for a text as well as for a
// number.
TEST(HostAdapter, SettingsNotGivenKeepThePluginsDefaults) {
  HostAdapter host;
  HostServices *s = host.services();
  char ldf[LIN_LDF_PATH_SIZE] = "default";
  int32_t jitter = LIN_DEFAULT_JITTER_SYNC_FIELD_DIV;
  s->registerSetting(s, ldf, LIN_SETTING_TEXT_LDF_PATH, LIN_SETTING_LDF_PATH);
  s->registerSetting(s, &jitter, LIN_SETTING_TEXT_JITTER_DIV, LIN_SETTING_JITTER_DIV);
  EXPECT_STREQ(ldf, "default");
  EXPECT_EQ(jitter, LIN_DEFAULT_JITTER_SYNC_FIELD_DIV);
}

TEST(HostAdapter, SamplesComeFromTheTransitionList) {
  HostAdapter host;
  HostServices *s = host.services();
  int64_t time = -1;
  int32_t level = -1;
  // Both outputs start at -1, so the values below must have been written by the call.
  s->getSample(s, 0, &time, &level);
  EXPECT_EQ(time, 0); // no samples: an idle high line
  EXPECT_EQ(level, 1);
  // Level 1 from time 100, toggled at each of the three times, ending at 400. Start, transitions
  // and end make five samples.
  host.setTransitions(1, 100, {150, 180, 260}, 400);
  ASSERT_EQ(host.sampleCount(), 5);
  // The end sample at 400 keeps the last level. Index 9 is clamped to it and -3 to the first
  // sample.
  const std::vector<hostkit::Sample> expected = {{100, 1}, {150, 0}, {180, 1}, {260, 0},
                                                 {400, 0}, {400, 0}, {100, 1}};
  const int64_t indexes[] = {0, 1, 2, 3, 4, 9, -3}; // out of range: clamped
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(indexes[i]);
    s->getSample(s, indexes[i], &time, &level);
    EXPECT_EQ(time, expected[i].time);
    EXPECT_EQ(level, expected[i].level);
  }
}

TEST(HostAdapter, AbortIsAnsweredFromThePollOnCueAndWhileTheFlagIsRaised) {
  HostAdapter host;
  HostServices *s = host.services();
  // Polls count from 1: the first two answer 0, the third and later ones answer 1.
  host.abortAtPoll(3);
  EXPECT_EQ(s->isAbortRequested(s), 0);
  EXPECT_EQ(s->isAbortRequested(s), 0);
  // Setting a cue is not enough; it turns true once a poll has been answered with 1.
  EXPECT_FALSE(host.abortAnswered());
  EXPECT_EQ(s->isAbortRequested(s), 1);
  EXPECT_EQ(s->isAbortRequested(s), 1);
  EXPECT_TRUE(host.abortAnswered());
  // Polls answered with 0 and with 1 both count.
  EXPECT_EQ(host.pollCount(), 4);

  HostAdapter flagged;
  // The type that a signal handler may write, read again at each poll.
  volatile std::sig_atomic_t flag = 0;
  flagged.abortOnFlag(&flag);
  HostServices *f = flagged.services();
  EXPECT_EQ(f->isAbortRequested(f), 0);
  flag = 1;
  EXPECT_EQ(f->isAbortRequested(f), 1);
  // Unlike the poll cue, the flag does not latch: lowering it ends the request.
  flag = 0;
  EXPECT_EQ(f->isAbortRequested(f), 0);
}

// A text function that writes in every way the plug-in does.
void writeElement(HostServices *s, const void *, PluginState *) {
  s->setTextColor(s, LIN_COLOR_HEADLINE);
  s->putText(s, "Frame");
  // Same colour as the piece before, so both join into one span, "Frame Door".
  print(s, " %s", "Door");
  s->setTextColor(s, LIN_COLOR_CONTENT);
  // Replaces the content colour before any text is written in it, so that colour leaves no span.
  s->setTextColor(s, LIN_COLOR_SIGNAL);
  s->putText(s, ""); // an empty piece makes no span
  // Long enough to show that formatted text is not cut at a small buffer. The temporary string
  // lives until the call returns.
  print(s, "%s", std::string(300, 'v').c_str());
  s->setTextColor(s, LIN_COLOR_HEADLINE);
  print(s, "!");
}

TEST(HostAdapter, TextIsALogLineOutsideATextFunctionAndColouredSpansInside) {
  HostAdapter host;
  HostServices *s = host.services();
  s->putText(s, "LDFParser: started");
  print(s, "line %d of %s", 3, "door.ldf");
  // While writeElement runs, the same two functions collect spans, and nothing it writes reaches
  // the log.
  const std::vector<TextSpan> spans = host.renderText(writeElement, nullptr, nullptr);
  EXPECT_EQ(spans, (std::vector<TextSpan>{{LIN_COLOR_HEADLINE, "Frame Door"},
                                          {LIN_COLOR_SIGNAL, std::string(300, 'v')},
                                          {LIN_COLOR_HEADLINE, "!"}}));
  EXPECT_EQ(HostAdapter::plain(spans), "Frame Door" + std::string(300, 'v') + "!");
  // Back outside the text function, text must go to the log again.
  s->putText(s, "after");
  EXPECT_EQ(host.logLines(),
            (std::vector<std::string>{"LDFParser: started", "line 3 of door.ldf", "after"}));
}

// This and the two functions below only lend their addresses; the test compares the pointers and
// does not call them.
int64_t decodeNothing(HostServices *, void *, int64_t, const void *, int64_t, PluginState *) {
  return 0;
}
void textOfNothing(HostServices *, const void *, PluginState *) {}
const char *nameOfNothing(HostServices *, const void *, PluginState *) { return ""; }

TEST(HostAdapter, RegistrationKeepsTheDecodersState) {
  HostAdapter host;
  HostServices *s = host.services();
  // Plain memory that serves as two distinct addresses; nothing is read through them here.
  auto *state = static_cast<PluginState *>(host.allocate(64));
  auto *other = static_cast<PluginState *>(host.allocate(64));
  // Without a decoder the layer does not exist yet, so the lookup gives null although the event is
  // recorded.
  s->registerLayerText(s, textOfNothing, state, 2); // text before its decoder
  EXPECT_EQ(host.layer(2), nullptr);
  s->registerLayerDecoder(s, decodeNothing, other, 56, 2);
  s->registerLayerDecoder(s, decodeNothing, state, 32, 1);
  // The text comes with another state than the decoder of layer 1. The layer must keep the
  // decoder's.
  s->registerLayerText(s, textOfNothing, other, 1);
  s->registerLayerNames(s, nameOfNothing, state, 1);
  // Declared separately from the registered layers: 3 is reported here although the highest layer
  // is 2.
  s->setLayerCount(s, 3);
  ASSERT_NE(host.layer(1), nullptr);
  EXPECT_EQ(host.layer(1)->state, state);
  EXPECT_EQ(host.layer(1)->elementSize, 32u);
  EXPECT_EQ(host.layer(1)->text, textOfNothing);
  EXPECT_EQ(host.layer(1)->names, nameOfNothing);
  EXPECT_EQ(host.layer(2)->state, other);
  EXPECT_EQ(host.highestLayer(), 2);
  EXPECT_EQ(host.declaredLayerCount(), 3);
  EXPECT_EQ(host.events(), (std::vector<std::string>{"text 2", "decoder 2 56", "decoder 1 32",
                                                     "text 1", "names 1", "layers 3"}));
}

TEST(HostAdapter, CallsTheHeaderRulesOutAreReportedAndIgnored) {
  Recorder host;
  HostServices *s = host.services();
  s->putText(s, nullptr);
  // Layers 4 and 0 lie just outside the range at both ends, so each bound is checked.
  s->registerLayerDecoder(s, decodeNothing, nullptr, 32, 4);
  s->registerLayerText(s, textOfNothing, nullptr, 0);
  s->registerSetting(s, nullptr, nullptr, LIN_SETTING_CHANNEL);
  int64_t time = 0;
  // One null pointer is enough to ignore the call, so the valid one must not be written either.
  s->getSample(s, 0, &time, nullptr);
  EXPECT_EQ(host.broken, (std::vector<std::string>{"putText gets a text", "layers are 1 to 3",
                                                   "layers are 1 to 3", "a setting has a text",
                                                   "getSample gets both pointers"}));
  EXPECT_TRUE(host.logLines().empty());
  // Neither of the rejected registrations left a layer behind.
  EXPECT_EQ(host.highestLayer(), 0);
  EXPECT_EQ(time, 0);
}

} // namespace
