// The pieces the output and the decoding run are made fast with: JSON written without a
// document, checked against the document's own serialisation, and edge times held compactly.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "edge_times.h"
#include "json_writer.h"

namespace lindecode {
namespace {

TEST(JsonWriter, StringsAsTheDocumentSerialisesThem) {
  // The case with control characters is built with a length of 11, since a plain literal would end
  // at the embedded NUL. The count takes in the literal's closing NUL too, so the string holds
  // two.
  const std::string cases[] = {
      "",
      "plain ascii: 0x3C, [ID_10]",
      "quote \" and backslash \\ and slash /",
      "\b\f\n\r\t",
      std::string("\x01\x1f\x7f nul:\0.", 11),
      "\xc2\xb0"
      "C, \xe2\x84\x83, \xf0\x9f\x9a\x97", // UTF-8 passes as it is
  };
  for (const std::string &text : cases) {
    SCOPED_TRACE(text);
    std::string written;
    appendJsonString(written, text);
    // The dump of a lone string includes its surrounding quotes, so the writer has to add them as
    // well.
    EXPECT_EQ(written, nlohmann::ordered_json(text).dump());
  }
}

TEST(JsonWriter, RandomStringsAsTheDocumentSerialisesThem) {
  // Every place of an escape within and across the eight-byte words the writer skips over.
  const std::string pieces[] = {"a",    "Z",    " ",    "\"",       "\\",           "\n",
                                "\x01", "\x1f", "\x7f", "\xc2\xb0", "\xe2\x84\x83", "/"};
  // The fixed seed makes a failing string come back on every run.
  std::mt19937 random(11);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    // Counts pieces, not bytes; the two- and three-byte characters shift what follows to other
    // places within a word.
    const size_t length = random() % 40;
    for (size_t i = 0; i < length; ++i) {
      // Mostly plain letters, as element texts are.
      text += random() % 4 != 0 ? pieces[0] : pieces[random() % std::size(pieces)];
    }
    std::string written;
    appendJsonString(written, text);
    ASSERT_EQ(written, nlohmann::ordered_json(text).dump()) << text;
  }
}

TEST(JsonWriter, IntegersOfEveryWidthAsTheDocumentWritesThem) {
  std::string written;
  appendInteger(written, int64_t{INT64_MIN});
  written += ',';
  appendInteger(written, uint64_t{UINT64_MAX});
  written += ',';
  // A byte type has to come out as the number 255, not as a character.
  appendInteger(written, uint8_t{255});
  written += ',';
  appendInteger(written, int32_t{-7});
  const nlohmann::ordered_json array = {INT64_MIN, UINT64_MAX, uint8_t{255}, int32_t{-7}};
  EXPECT_EQ("[" + written + "]", array.dump());
}

TEST(JsonWriter, IntegersAtEveryDigitCountAsTheLibraryWritesThem) {
  std::mt19937_64 random(5);
  std::vector<int64_t> values = {0, 9, 10, 99, 100, 101, 999, 1000, -1, -10, -100};
  for (int digits = 1; digits <= 19; ++digits) {
    for (int n = 0; n < 50; ++n) {
      // Leaves 3 * digits + 1 random bits: 4 bits (0 to 15) in the first round and 58 in the last.
      // The top bit is therefore clear, and negating the value cannot overflow.
      const auto value = static_cast<int64_t>(random() >> (64 - 3 * digits - 1));
      values.push_back(value);
      values.push_back(-value);
    }
  }
  for (const int64_t value : values) {
    std::string written;
    appendInteger(written, value);
    ASSERT_EQ(written, std::to_string(value));
    written.clear();
    // Negative values turn into very large unsigned ones, so -1 is checked as
    // 18446744073709551615, with 20 digits.
    appendInteger(written, static_cast<uint64_t>(value));
    ASSERT_EQ(written, std::to_string(static_cast<uint64_t>(value)));
  }
}

TEST(EdgeTimes, EveryTimeComesBackFromNarrowAndWideBlocks) {
  struct Case {
    const char *name;
    std::vector<int64_t> times;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one", {-5}});
  std::vector<int64_t> dense;
  std::mt19937_64 random(7);
  int64_t t = 1000;
  for (int i = 0; i < 5000; ++i) {
    // Steps of 1 to 60000 keep the times strictly rising.
    dense.push_back(t += 1 + static_cast<int64_t>(random() % 60000));
  }
  cases.push_back({"dense, several blocks and a partial one", dense});
  // A gap of over 2^32 ns inside the second block and inside the last (partial) one.
  std::vector<int64_t> gaps = dense;
  gaps[1500] += int64_t{5} << 32;
  // The later times move along with the gap, which keeps the list in order.
  for (size_t i = 1501; i < gaps.size(); ++i) {
    gaps[i] += int64_t{5} << 32;
  }
  gaps.back() += int64_t{1} << 40;
  cases.push_back({"gaps of hours", gaps});
  // The distance from the first to the last of these is 2^64 - 1, too large for a signed 64-bit
  // difference.
  cases.push_back({"the extremes", {INT64_MIN, -1, 0, INT64_MAX}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const EdgeTimes compact = compactEdgeTimes(c.times);
    ASSERT_EQ(compact.size(), c.times.size());
    for (size_t i = 0; i < c.times.size(); ++i) {
      ASSERT_EQ(compact[i], c.times[i]) << "edge " << i;
    }
  }
}

TEST(EdgeTimes, DenseTimesTakeFourBytesEach) {
  std::vector<int64_t> times;
  for (int64_t i = 0; i < 100000; ++i) {
    // The last time is 5208247917, more than 32 bits can hold, so one base for the whole list
    // would not do; each block needs its own.
    times.push_back(i * 52083);
  }
  const EdgeTimes compact = compactEdgeTimes(times);
  EXPECT_TRUE(compact.wide.empty());
  EXPECT_EQ(compact.offsets.size(), times.size());
  // The division rounds up, so a partly filled last block still counts as one with a base.
  EXPECT_EQ(compact.bases.size(), (times.size() + EdgeTimes::kBlock - 1) / EdgeTimes::kBlock);
}

} // namespace
} // namespace lindecode
