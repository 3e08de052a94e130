/*
 * Exercises the helpers for growing element buffers, an integer stack, range tests, line-wise
 * logging and bounded text formatting, by calling them directly on a PluginState from
 * makePluginState. Buffers and stacks are set up with the state's log, and refused allocations are
 * injected through the host that supplied the state. The log tests compare what has reached
 * host.logLines() with what is still held back in state->log. Googletest builds a new fixture for
 * each TEST_F, so no test depends on another.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/plugin_state.h"
#include "support/support.h"
#include "test_host.h"

namespace {

using testhost::TestHost;

struct SupportTest : ::testing::Test {
  // The state is allocated from `host`, and members are initialised in the order of their
  // declaration, so `host` has to stay first.
  TestHost host;
  PluginState *state = testhost::makePluginState(host);
};

TEST_F(SupportTest, ConsumeFrontEmptiesAndResetsHead) {
  DynBuffer buf;
  ASSERT_EQ(initBuffer(&buf, 4, 8, &state->log), 1);
  ASSERT_NE(appendElements(&buf, 5), nullptr);
  EXPECT_EQ(consumeFront(&buf, 2), 2u);
  EXPECT_EQ(buf.head, 2u);
  // Only 3 of the 5 elements are left, so a request for 9 is cut to 3. Emptying the buffer also
  // moves head back to 0.
  EXPECT_EQ(consumeFront(&buf, 9), 3u);
  EXPECT_EQ(buf.head, 0u);
  EXPECT_EQ(buf.count, 0u);
}

TEST_F(SupportTest, ReserveTailCompactsBeforeGrowing) {
  DynBuffer buf;
  ASSERT_EQ(initBuffer(&buf, 1, 8, &state->log), 1);
  auto *bytes = static_cast<uint8_t *>(appendElements(&buf, 8));
  for (uint8_t i = 0; i < 8; ++i) {
    bytes[i] = i;
  }
  consumeFront(&buf, 5);
  // The three live elements sit at the very end with no room behind them, but 3 + 4 = 7 fit in 8,
  // so they move to the front and the capacity stays.
  ASSERT_NE(reserveTail(&buf, 4), nullptr);
  EXPECT_EQ(buf.capacity, 8u);
  EXPECT_EQ(buf.head, 0u);
  EXPECT_EQ(std::memcmp(elementAt(&buf, 0), "\x05\x06\x07", 3), 0);
  ASSERT_NE(reserveTail(&buf, 6), nullptr); // 3 live + 6 > 8: grows
  EXPECT_EQ(buf.capacity, 16u);
  EXPECT_EQ(*static_cast<uint8_t *>(elementAt(&buf, 2)), 7);
}

TEST_F(SupportTest, GrowBufferDoublesToPowerOfTwoMultiple) {
  DynBuffer buf;
  ASSERT_EQ(initBuffer(&buf, 2, 1, &state->log), 1);
  ASSERT_EQ(growBuffer(&buf, 0), 1);
  EXPECT_EQ(buf.capacity, 2u);
  DynBuffer other;
  ASSERT_EQ(initBuffer(&other, 2, 1, &state->log), 1);
  // The capacity doubles from 1 over 2, 4 and 8 to 16, the first with room for 10; a request for 0
  // still doubles once.
  ASSERT_EQ(growBuffer(&other, 10), 1);
  EXPECT_EQ(other.capacity, 16u);
}

TEST_F(SupportTest, ReadsPastLiveElementsYieldNothing) {
  DynBuffer buf;
  ASSERT_EQ(initBuffer(&buf, 1, 4, &state->log), 1);
  ASSERT_NE(appendElements(&buf, 2), nullptr);
  uint8_t out[4];
  EXPECT_EQ(peekElements(&buf, 0, 0), nullptr);
  // 1 + 2 = 3 is within the capacity of 4 but past the 2 live elements.
  EXPECT_EQ(peekElements(&buf, 1, 2), nullptr);
  EXPECT_EQ(elementAt(&buf, 2), nullptr);
  EXPECT_EQ(copyElements(&buf, out, 2, 0), 1);
  EXPECT_EQ(copyElements(&buf, out, 1, 2), 0);
  // UINT64_MAX + 2 wraps to 1, which a plain comparison of the sum with the count would let
  // through.
  EXPECT_EQ(peekElements(&buf, UINT64_MAX, 2), nullptr);
}

TEST_F(SupportTest, FailedGrowthKeepsContentsAndReportsStatus) {
  DynBuffer buf;
  ASSERT_EQ(initBuffer(&buf, 1, 2, &state->log), 1);
  *static_cast<uint8_t *>(appendElements(&buf, 1)) = 42;
  host.failAllocationsAfter(0);
  EXPECT_EQ(appendElements(&buf, 4), nullptr);
  EXPECT_EQ(buf.status, kStatusMemoryExhausted);
  EXPECT_STREQ(bufferStatusText(&buf), "memory exhausted");
  EXPECT_EQ(buf.count, 1u);
  EXPECT_EQ(*static_cast<uint8_t *>(elementAt(&buf, 0)), 42);
  releaseBuffer(&buf);
  EXPECT_STREQ(bufferStatusText(&buf), "disabled");
}

TEST_F(SupportTest, StackGrowsByDoublingAndKeepsOrder) {
  IntStack stack;
  ASSERT_EQ(initStack(&stack, 9, &state->log), 1);
  int32_t out = -1;
  EXPECT_EQ(peekInt(&stack, &out, 0), 0);
  EXPECT_EQ(popInt(&stack, &out), 0);
  for (int32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(pushInt(&stack, i), 1);
  }
  EXPECT_EQ(stack.capacity, 18u);
  // Depth counts down from the newest value at 0, so 9 is the first one pushed and 10 is one too
  // deep.
  EXPECT_EQ(peekInt(&stack, &out, 9), 1);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(peekInt(&stack, &out, 10), 0);
  for (int32_t i = 9; i >= 0; --i) {
    ASSERT_EQ(popInt(&stack, &out), 1);
    EXPECT_EQ(out, i);
  }
}

TEST_F(SupportTest, InRangeTreatsZeroUpperBoundAsOpen) {
  EXPECT_EQ(inRange(5, 5, 0), 1);
  EXPECT_EQ(inRange(4, 5, 0), 0);
  // The lower bound is inclusive but a non-zero upper bound is exclusive.
  EXPECT_EQ(inRange(5, 0, 5), 0);
  EXPECT_EQ(inRange(UINT32_MAX, 1, 0), 1);
}

TEST_F(SupportTest, LogSendsCompleteLinesOnly) {
  logPrintf(&state->log, "abc\ndef");
  EXPECT_EQ(host.logLines(), (std::vector<std::string>{"abc"}));
  logPrintf(&state->log, "gh\n");
  EXPECT_EQ(host.logLines(), (std::vector<std::string>{"abc", "defgh"}));
  host.clearLog();
  logPrintf(&state->log, "\n\n");
  logPrintf(&state->log, "x\r\ny\nrest");
  EXPECT_EQ(host.logLines(), (std::vector<std::string>{"", "", "x\r", "y"}));
  flushLog(&state->log);
  EXPECT_EQ(host.logLines().back(), "rest");
  const size_t lines = host.logLines().size();
  flushLog(&state->log);
  EXPECT_EQ(host.logLines().size(), lines);
}

TEST_F(SupportTest, LogTakesLongMessagesInGrowingAttempts) {
  const std::string exact(150, 'x');
  EXPECT_EQ(logPrintf(&state->log, "%s", exact.c_str()), 150);
  const std::string longer(2000, 'y');
  EXPECT_EQ(logPrintf(&state->log, "%s\n", longer.c_str()), 2001);
  ASSERT_EQ(host.logLines().size(), 1u);
  EXPECT_EQ(host.logLines()[0], exact + longer);
}

TEST(PluginLogAttempts, AttemptsGrowBy300FromA150ByteStart) {
  // The buffer starts at 300 bytes; only an attempt that does not fit makes it grow, so its
  // capacity afterwards shows the largest attempt: 150 and 450 fit in 600, 750 needs 1200.
  struct Case {
    size_t length;
    uint64_t capacity;
  };
  // 149 characters plus the terminating zero just fill the first attempt of 150; 150 characters
  // need 151 bytes and so the attempt of 450.
  const Case cases[] = {{149, 300}, {150, 600}, {449, 600}, {450, 1200}, {749, 1200}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " characters");
    TestHost host;
    PluginState *state = testhost::makePluginState(host);
    ASSERT_NE(state, nullptr);
    const std::string message(c.length, 'm');
    EXPECT_EQ(logPrintf(&state->log, "%s", message.c_str()), static_cast<int32_t>(c.length));
    EXPECT_EQ(state->log.text.capacity, c.capacity);
    EXPECT_EQ(state->log.text.count, c.length);
    EXPECT_TRUE(host.logLines().empty());
  }
}

int probeFormat(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // With no buffer and size 0, vsnprintf only measures; a negative result means the text cannot be
  // rendered.
  const int result = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  return result;
}

TEST_F(SupportTest, LogDropsTextTheFormatterCannotRender) {
  // In the "C" locale a wide character outside ASCII has no multibyte form.
  const wchar_t unrenderable[] = {static_cast<wchar_t>(0xE9), 0};
  if (probeFormat("%ls", unrenderable) >= 0) {
    GTEST_SKIP() << "this C library renders the character anyway";
  }
  const int64_t before = host.allocationCount();
  EXPECT_EQ(logPrintf(&state->log, "%ls\n", unrenderable), 0);
  EXPECT_TRUE(host.logLines().empty());
  // A rendering error is not a lack of room, so the log must not answer it with ever larger
  // buffers.
  EXPECT_EQ(host.allocationCount(), before);
  EXPECT_EQ(logPrintf(&state->log, "next\n"), 5);
  EXPECT_EQ(host.logLines(), (std::vector<std::string>{"next"}));
}

TEST_F(SupportTest, FormatTextReportsTruncation) {
  char buffer[8];
  EXPECT_EQ(formatText(buffer, sizeof buffer, "%s", "0123456789"), -1);
  EXPECT_STREQ(buffer, "0123456");
  // Eight characters need nine bytes with the terminator; seven fill the buffer exactly.
  EXPECT_EQ(formatText(buffer, sizeof buffer, "%s", "01234567"), -1);
  EXPECT_EQ(formatText(buffer, sizeof buffer, "%s", "0123456"), 7);
  EXPECT_STREQ(buffer, "0123456");
}

} // namespace
