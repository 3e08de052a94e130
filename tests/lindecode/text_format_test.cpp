// The element-text formatter against the C library's vsnprintf, which it stands in for: every
// format it takes must come out byte for byte as vsnprintf writes it, and every other format
// must be refused with nothing written, so that the host hands it to vsnprintf.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "text_format.h"

namespace lindecode {
namespace {

const std::string kRefused = "<refused>";

std::string formatFast(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string out = "prefix:";
  const bool taken = appendFormatted(out, format, arguments);
  va_end(arguments);
  if (!taken) {
    return out == "prefix:" ? kRefused : "<refused, but wrote '" + out + "'>";
  }
  return out.substr(7);
}

std::string formatLibc(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char buffer[8192];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return std::string(buffer, static_cast<size_t>(length));
}

template <typename... Arguments> void expectAsLibc(const char *format, Arguments... arguments) {
  EXPECT_EQ(formatFast(format, arguments...), formatLibc(format, arguments...)) << format;
}

TEST(TextFormat, IntegersAsTheCLibraryWritesThem) {
  expectAsLibc("%d|%i|%d|%d", INT_MIN, INT_MAX, 0, -1);
  expectAsLibc("[%5d] [%-5d] [%05d] [%+d] [% d] [%+ d] [%+d]", 42, 42, -42, 42, 42, 42, -7);
  expectAsLibc("[%.3d] [%.0d] [%.0d] [%08.3d] [%-8.3d] [%3.5d]", 7, 0, 5, -7, 7, 12);
  expectAsLibc("%u %x %X %5x %-5X| %08x %.2x %.2x", UINT_MAX, 0xbeefu, 0xbeefu, 0xau, 0xau, 0xau,
               0x7u, 0x123u);
  expectAsLibc("%+u % x %+X", 5u, 5u, 0xcu); // '+' and ' ' do nothing unsigned
  expectAsLibc("%hhu %hhd %02hhX %02hhX %02hhu", 300, 200, 0x1ff, 0x0c, 7);
  // The plug-in's byte formats, which take a shorter path: two digits, more for a wider value.
  expectAsLibc("%02hhx %02hhX %.2X %.2X %.2x %.2x", 0x3ab, 0x100, 0xabu, 0x1abu, 0xffu, 0u);
  expectAsLibc("%hu %hd %hx", 70000, 40000, 0x12345);
  expectAsLibc("%ld %lu %lx", LONG_MIN, ULONG_MAX, ULONG_MAX);
  expectAsLibc("%lld %llu %llX", LLONG_MIN, ULLONG_MAX, ULLONG_MAX);
  expectAsLibc("%zu %zd %zx", SIZE_MAX, static_cast<size_t>(-5), size_t{255});
  expectAsLibc("%jd %ju %td %tx", INTMAX_MIN, UINTMAX_MAX, PTRDIFF_MIN, ptrdiff_t{-1});
}

TEST(TextFormat, CharactersTextsAndPercentAsTheCLibraryWritesThem) {
  expectAsLibc("%c%c%c", 'A', 'b', 0xe9);
  expectAsLibc("[%3c] [%-3c]", 'x', 'y');
  expectAsLibc("nul:%c.", 0); // a NUL byte in the text, as vsnprintf counts it
  expectAsLibc("%s: %s", "Frame", "Carried");
  expectAsLibc("[%.2s] [%5s] [%-5s] [%.10s] [%8.3s] [%-8.3s] [%.0s]", "abcdef", "ab", "ab", "abc",
               "abcdef", "abcdef", "abc");
  expectAsLibc("100%% of %d%%", 3);
  expectAsLibc("no conversion at all, 0x3C");
  expectAsLibc("");
}

TEST(TextFormat, FixedPointDoublesAsTheCLibraryWritesThem) {
  const double values[] = {0.0,      -0.0,    1.0,          -1.5,      0.5,      1.5,        2.5,
                           0.125,    0.375,   2.675,        1e-7,      -1e-7,    123456.789, 1e300,
                           -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 0.1 + 0.2, 9.9999995};
  const char *formats[] = {"%lf %s ", "%f",       "%.0f",    "%.1f",   "%.2f",     "%.3f",  "%.17f",
                           "%10.2f",  "%-10.2f|", "%010.2f", "%+f",    "% f",      "%+.0f", "%F",
                           "%5.1F",   "%-+8.1f|", "%08f",    "%.100f", "%-012.3f|"};
  for (const char *format : formats) {
    for (const double value : values) {
      expectAsLibc(format, value, "unit");
    }
  }
}

TEST(TextFormat, RandomDoublesAsTheCLibraryWritesThem) {
  // Every bit pattern of a finite double is as likely, and so are the values a signal's scale
  // and offset give a raw number.
  std::mt19937_64 random(20260101);
  std::uniform_int_distribution<int> precision(0, 20);
  int mismatches = 0;
  for (int i = 0; i < 20000 && mismatches < 5; ++i) {
    double value = 0;
    if (i % 2 == 0) {
      const uint64_t bits = random();
      std::memcpy(&value, &bits, sizeof value);
      if (!std::isfinite(value)) {
        continue;
      }
    } else {
      value = static_cast<double>(random() % 65536) * 0.05 - 40.0;
    }
    char format[16];
    std::snprintf(format, sizeof format, "%%.%dlf", precision(random));
    const std::string fast = formatFast(format, value);
    const std::string libc = formatLibc(format, value);
    if (fast != libc) {
      ++mismatches;
      ADD_FAILURE() << format << " of " << libc << ": " << fast;
    }
  }
}

TEST(TextFormat, RefusesWhatItDoesNotFormatWithoutWriting) {
  const char *formats[] = {"%e",   "%g",   "%a",      "%p",    "%n",   "%o",     "%#x",
                           "%*d",  "%.*s", "%Lf",     "%lc",   "%ls",  "%hf",    "%5%",
                           "%",    "ok %", "%05s",    "%+s",   "%.3c", "%.101f", "%q",
                           "%llf", "%zf",  "%.5000d", "%9999d"};
  for (const char *format : formats) {
    EXPECT_EQ(formatFast(format, 1, 2, 3), kRefused) << format;
  }
  // Null texts and numbers that are not finite are printed by each C library its own way.
  const char *none = nullptr;
  EXPECT_EQ(formatFast("%s", none), kRefused);
  EXPECT_EQ(formatFast("%d %.3s", 1, none), kRefused);
  for (const double value :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(formatFast("%lf %s ", value, "unit"), kRefused);
    EXPECT_EQ(formatFast("x %F", value), kRefused);
  }
  // One conversion it does not take refuses the whole format, the ones before it included.
  EXPECT_EQ(formatFast("%d and %e", 1, 2.0), kRefused);
  EXPECT_EQ(formatFast("%s, %d and then %*d", "text", 1, 2, 3), kRefused);
}

} // namespace
} // namespace lindecode
