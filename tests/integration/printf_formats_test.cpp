// The printf-style conversions the plug-in's texts use, through its own formatter. They must
// follow C99 on every platform: on Windows the system's msvcrt formatter ignores the hh
// length, rounds halfway values away from zero and, when the text does not fit, neither
// terminates the buffer nor reports the length, so identical decodes would read differently.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "host/plugin_state.h"
#include "support/support.h"
#include "test_host.h"

namespace {

struct IntCase {
  const char *format;
  int value;
  const char *expected;
};

TEST(PrintfFormatsTest, IntegerConversionsFollowC99) {
  const IntCase cases[] = {
      // hh: the argument is converted to unsigned char before it is printed.
      {"%hhu", 7, "7"},
      {"%hhu", 255, "255"},
      {"%hhu", 300, "44"},
      {"%hhu", -1, "255"},
      {"%02hhu", 3, "03"},
      // h: converted to unsigned short.
      {"%hu", 65535, "65535"},
      {"%hu", 70000, "4464"},
      {"%hu", -2, "65534"},
      {"%02hhX", 5, "05"},
      {"%02hhX", 0xAB, "AB"},
      {"%02hhX", 0x1AB, "AB"},
      {"0x%02hhX (NAD)", 0x7F, "0x7F (NAD)"},
      // Precision on an integer is the minimum number of digits.
      {"%.2x", 5, "05"},
      {"%.2x", 0, "00"},
      {"%.2x", 0x1234, "1234"},
      {"%3u.%02u", 7, "  7.07"},
  };
  for (const IntCase &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " of " + std::to_string(c.value));
    char text[64];
    // %3u.%02u takes its value twice.
    const int32_t length = formatText(text, sizeof(text), c.format, c.value, c.value);
    EXPECT_STREQ(text, c.expected);
    EXPECT_EQ(length, static_cast<int32_t>(std::string(c.expected).size()));
  }
}

struct DoubleCase {
  const char *format;
  double value;
  const char *expected;
};

TEST(PrintfFormatsTest, DoubleConversionsFollowC99) {
  const DoubleCase cases[] = {
      {"%lf", 0.0, "0.000000"},
      {"%lf", 3.14159, "3.141590"},
      {"%lf", -12.5, "-12.500000"},
      {"%lf", 1e10, "10000000000.000000"},
      {"%lf", 0.1 * 3, "0.300000"},
      {"%lf km/h", 2.0 * 0.5 + 10.0, "11.000000 km/h"},
      // Exactly representable halfway values round to even.
      {"%.2lf", 0.125, "0.12"},
      {"%.2lf", 0.375, "0.38"},
      {"%.0lf", 2.5, "2"},
      {"%.1lf", 0.25, "0.2"},
  };
  for (const DoubleCase &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " of " + std::to_string(c.value));
    char text[64];
    const int32_t length = formatText(text, sizeof(text), c.format, c.value);
    EXPECT_STREQ(text, c.expected);
    EXPECT_EQ(length, static_cast<int32_t>(std::string(c.expected).size()));
  }
}

TEST(PrintfFormatsTest, TextThatDoesNotFitIsCutAndTerminated) {
  char text[6];
  std::fill(std::begin(text), std::end(text), 'x');
  EXPECT_EQ(formatText(text, sizeof(text), "%hu|%02hhX", 12345, 0x1FF), -1);
  EXPECT_STREQ(text, "12345");
  // Text and terminator fill the buffer exactly: it fits.
  EXPECT_EQ(formatText(text, sizeof(text), "%hhu:%.2x", 300, 1), 5);
  EXPECT_STREQ(text, "44:01");
  // One character more does not.
  std::fill(std::begin(text), std::end(text), 'x');
  EXPECT_EQ(formatText(text, sizeof(text), "%hhu:%.3x", 300, 1), -1);
  EXPECT_STREQ(text, "44:00");
}

TEST(PrintfFormatsTest, LogLinesUseTheSameConversions) {
  testhost::TestHost host;
  PluginState *state = testhost::makePluginState(host);
  ASSERT_NE(state, nullptr);
  // A line longer than the log's first formatting attempt, so it is formatted again.
  const std::string name(200, 'n');
  logPrintf(&state->log, " INFO: %s 0x%02hhX %hhu %hu %.2x %lf\n", name.c_str(), 0x1C4, 300, 70000,
            9, 0.125);
  flushLog(&state->log);
  ASSERT_EQ(host.logLines().size(), 1u);
  EXPECT_EQ(host.logLines()[0], " INFO: " + name + " 0xC4 44 4464 09 0.125000");
}

} // namespace
