#include "text_format.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace lindecode {
namespace {

enum class Length { none, hh, h, l, ll, z, j, t };

// One conversion: %[flags][width][.precision][length]type.
struct Conversion {
  bool left = false;  // '-'
  bool zero = false;  // '0'
  bool plus = false;  // '+'
  bool space = false; // ' '
  int width = 0;
  int precision = -1; // none
  Length length = Length::none;
  char conversion = 0;
};

// Widths and precisions beyond these are left to vsnprintf (a fixed-point double needs room
// for 309 integer digits besides its precision).
constexpr int kMaxWidth = 4096;
constexpr int kMaxFloatPrecision = 100;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at `p`; false when the number exceeds kMaxWidth.
bool readNumber(const char *&p, int &value) {
  value = 0;
  while (isDigit(*p)) {
    value = value * 10 + (*p - '0');
    if (value > kMaxWidth) {
      return false;
    }
    ++p;
  }
  return true;
}

// Parses the conversion after a '%' at `p` and moves past it; false for one this formatter
// does not take (including those whose behaviour the C standard leaves undefined).
bool parseConversion(const char *&p, Conversion &conversion) {
  conversion = Conversion{};
  for (;; ++p) {
    if (*p == '-') {
      conversion.left = true;
    } else if (*p == '0') {
      conversion.zero = true;
    } else if (*p == '+') {
      conversion.plus = true;
    } else if (*p == ' ') {
      conversion.space = true;
    } else {
      break;
    }
  }
  if (!readNumber(p, conversion.width)) {
    return false;
  }
  if (*p == '.') {
    ++p;
    if (!readNumber(p, conversion.precision)) {
      return false;
    }
  }
  switch (*p) {
  case 'h':
    ++p;
    conversion.length = *p == 'h' ? (++p, Length::hh) : Length::h;
    break;
  case 'l':
    ++p;
    conversion.length = *p == 'l' ? (++p, Length::ll) : Length::l;
    break;
  case 'z':
    ++p;
    conversion.length = Length::z;
    break;
  case 'j':
    ++p;
    conversion.length = Length::j;
    break;
  case 't':
    ++p;
    conversion.length = Length::t;
    break;
  default:
    break;
  }
  conversion.conversion = *p;
  if (*p != '\0') {
    ++p;
  }
  const bool flags = conversion.left || conversion.zero || conversion.plus || conversion.space;
  switch (conversion.conversion) {
  case 'd':
  case 'i':
  case 'u':
  case 'x':
  case 'X':
    return true;
  case 'c':
  case 's':
    return conversion.length == Length::none && !conversion.zero && !conversion.plus &&
           !conversion.space && (conversion.conversion == 's' || conversion.precision < 0);
  case 'f':
  case 'F':
    return (conversion.length == Length::none || conversion.length == Length::l) &&
           conversion.precision <= kMaxFloatPrecision;
  case '%':
    return !flags && conversion.width == 0 && conversion.precision < 0 &&
           conversion.length == Length::none;
  default:
    return false;
  }
}

void appendPadding(std::string &out, int count, char fill) {
  if (count > 0) {
    out.append(static_cast<size_t>(count), fill);
  }
}

// `sign` (possibly empty) and `body`, padded to the width: on the right for '-', with zeros
// after the sign when `zeroPad`, else with blanks in front.
void appendField(std::string &out, const Conversion &conversion, std::string_view sign,
                 std::string_view body, bool zeroPad) {
  const int padding = conversion.width - static_cast<int>(sign.size() + body.size());
  if (conversion.left) {
    out += sign;
    out += body;
    appendPadding(out, padding, ' ');
  } else if (zeroPad) {
    out += sign;
    appendPadding(out, padding, '0');
    out += body;
  } else {
    appendPadding(out, padding, ' ');
    out += sign;
    out += body;
  }
}

void appendInteger(std::string &out, const Conversion &conversion, bool negative,
                   uint64_t magnitude) {
  const bool hex = conversion.conversion == 'x' || conversion.conversion == 'X';
  char digits[32];
  size_t count = 0;
  // A precision of 0 prints nothing for the value 0.
  if (magnitude != 0 || conversion.precision != 0) {
    count = static_cast<size_t>(
        std::to_chars(digits, digits + sizeof digits, magnitude, hex ? 16 : 10).ptr - digits);
  }
  if (conversion.conversion == 'X') {
    for (size_t i = 0; i < count; ++i) {
      if (digits[i] >= 'a' && digits[i] <= 'f') {
        digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
      }
    }
  }
  const bool isSigned = conversion.conversion == 'd' || conversion.conversion == 'i';
  std::string_view sign;
  if (negative) {
    sign = "-";
  } else if (isSigned && conversion.plus) {
    sign = "+";
  } else if (isSigned && conversion.space) {
    sign = " ";
  }
  // The precision is the least number of digits; with one, or flush left, the '0' flag is
  // ignored, and otherwise it pads with zeros to the width.
  const int digitCount = static_cast<int>(count);
  int zeros = conversion.precision > digitCount ? conversion.precision - digitCount : 0;
  const int used = static_cast<int>(sign.size()) + zeros + digitCount;
  int blanks = conversion.width > used ? conversion.width - used : 0;
  if (conversion.zero && !conversion.left && conversion.precision < 0) {
    zeros += blanks;
    blanks = 0;
  }
  if (!conversion.left) {
    appendPadding(out, blanks, ' ');
  }
  out += sign;
  appendPadding(out, zeros, '0');
  out.append(digits, count);
  if (conversion.left) {
    appendPadding(out, blanks, ' ');
  }
}

void appendSigned(std::string &out, const Conversion &conversion, intmax_t value) {
  const bool negative = value < 0;
  // The magnitude in unsigned arithmetic, so that the most negative value has one too.
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  appendInteger(out, conversion, negative, magnitude);
}

void appendDouble(std::string &out, const Conversion &conversion, double value) {
  const bool negative = std::signbit(value);
  std::string_view sign;
  if (negative) {
    sign = "-";
  } else if (conversion.plus) {
    sign = "+";
  } else if (conversion.space) {
    sign = " ";
  }
  char digits[512];
  const int precision = conversion.precision < 0 ? 6 : conversion.precision;
  const auto result = std::to_chars(digits, digits + sizeof digits, std::fabs(value),
                                    std::chars_format::fixed, precision);
  appendField(out, conversion, sign,
              std::string_view(digits, static_cast<size_t>(result.ptr - digits)),
              conversion.zero && !conversion.left);
}

void appendText(std::string &out, const Conversion &conversion, const char *text) {
  size_t length = 0;
  if (conversion.precision < 0) {
    length = std::strlen(text);
  } else {
    // At most `precision` bytes, which need not be terminated.
    const void *end = std::memchr(text, '\0', static_cast<size_t>(conversion.precision));
    length = end != nullptr ? static_cast<size_t>(static_cast<const char *>(end) - text)
                            : static_cast<size_t>(conversion.precision);
  }
  appendField(out, conversion, {}, std::string_view(text, length), false);
}

// Formats one conversion, reading its argument from `*arguments` (a pointer, so that every
// system's va_list moves on in the caller). False for an argument that each C library prints
// its own way (a null text, an infinite or undefined number): the format is then left to it.
bool appendConversion(std::string &out, const Conversion &conversion, va_list *arguments) {
  switch (conversion.conversion) {
  case 'd':
  case 'i':
    switch (conversion.length) {
    case Length::hh:
      appendSigned(out, conversion, static_cast<signed char>(va_arg(*arguments, int)));
      return true;
    case Length::h:
      appendSigned(out, conversion, static_cast<short>(va_arg(*arguments, int)));
      return true;
    case Length::none:
      appendSigned(out, conversion, va_arg(*arguments, int));
      return true;
    case Length::l:
      appendSigned(out, conversion, va_arg(*arguments, long));
      return true;
    case Length::ll:
      appendSigned(out, conversion, va_arg(*arguments, long long));
      return true;
    case Length::z:
      appendSigned(out, conversion,
                   static_cast<std::make_signed_t<size_t>>(va_arg(*arguments, size_t)));
      return true;
    case Length::j:
      appendSigned(out, conversion, va_arg(*arguments, intmax_t));
      return true;
    case Length::t:
      appendSigned(out, conversion, va_arg(*arguments, ptrdiff_t));
      return true;
    }
    return true;
  case 'u':
  case 'x':
  case 'X': {
    uint64_t value = 0;
    switch (conversion.length) {
    case Length::hh:
      value = static_cast<unsigned char>(va_arg(*arguments, unsigned));
      break;
    case Length::h:
      value = static_cast<unsigned short>(va_arg(*arguments, unsigned));
      break;
    case Length::none:
      value = va_arg(*arguments, unsigned);
      break;
    case Length::l:
      value = va_arg(*arguments, unsigned long);
      break;
    case Length::ll:
      value = va_arg(*arguments, unsigned long long);
      break;
    case Length::z:
      value = va_arg(*arguments, size_t);
      break;
    case Length::j:
      value = va_arg(*arguments, uintmax_t);
      break;
    case Length::t:
      value = static_cast<std::make_unsigned_t<ptrdiff_t>>(va_arg(*arguments, ptrdiff_t));
      break;
    }
    appendInteger(out, conversion, false, value);
    return true;
  }
  case 'c': {
    const char c = static_cast<char>(static_cast<unsigned char>(va_arg(*arguments, int)));
    appendField(out, conversion, {}, std::string_view(&c, 1), false);
    return true;
  }
  case 's': {
    const char *text = va_arg(*arguments, const char *);
    if (text == nullptr) {
      return false;
    }
    appendText(out, conversion, text);
    return true;
  }
  case 'f':
  case 'F': {
    const double value = va_arg(*arguments, double);
    if (!std::isfinite(value)) {
      return false;
    }
    appendDouble(out, conversion, value);
    return true;
  }
  case '%':
    out.push_back('%');
    return true;
  default:
    return false;
  }
}

// The conversions the plug-in writes most (texts, and bytes as two hex digits), done without
// parsing a conversion. At `p` (after the '%'): when the conversion is one of them, moves
// `p` past it, formats it and returns true, with `taken` false for a null text; otherwise
// returns false and leaves everything as it was, for the general path.
bool appendCommonConversion(std::string &out, const char *&p, va_list *arguments, bool &taken) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  if (p[0] == 's') {
    const char *text = va_arg(*arguments, const char *);
    ++p;
    if (text == nullptr) {
      taken = false;
      return true;
    }
    out.append(text);
    return true;
  }
  // "%02hhX" and "%02hhx": an unsigned char, always two digits.
  if (p[0] == '0' && p[1] == '2' && p[2] == 'h' && p[3] == 'h' && (p[4] == 'X' || p[4] == 'x')) {
    const char *digits = p[4] == 'X' ? kUpperHex : kLowerHex;
    const auto value = static_cast<unsigned char>(va_arg(*arguments, unsigned));
    const char pair[2] = {digits[value >> 4], digits[value & 0xF]};
    out.append(pair, 2);
    p += 5;
    return true;
  }
  // "%.2x" and "%.2X": at least two digits; a larger value takes the general formatting.
  if (p[0] == '.' && p[1] == '2' && (p[2] == 'x' || p[2] == 'X')) {
    const unsigned value = va_arg(*arguments, unsigned);
    if (value <= 0xFF) {
      const char *digits = p[2] == 'X' ? kUpperHex : kLowerHex;
      const char pair[2] = {digits[value >> 4], digits[value & 0xF]};
      out.append(pair, 2);
    } else {
      Conversion conversion;
      conversion.precision = 2;
      conversion.conversion = p[2];
      appendInteger(out, conversion, false, value);
    }
    p += 3;
    return true;
  }
  return false;
}

} // namespace

bool appendFormatted(std::string &out, const char *format, va_list arguments) {
  const size_t start = out.size();
  va_list copy;
  va_copy(copy, arguments);
  Conversion conversion;
  const char *p = format;
  bool taken = true;
  for (;;) {
    // The plug-in's formats are short: the literal text up to the next conversion is found in
    // one pass, without a call per piece and a second one for the length.
    const char *q = p;
    while (*q != '\0' && *q != '%') {
      ++q;
    }
    if (q != p) {
      out.append(p, static_cast<size_t>(q - p));
    }
    if (*q == '\0') {
      break;
    }
    p = q + 1;
    if (appendCommonConversion(out, p, &copy, taken)) {
      if (!taken) {
        break;
      }
      continue;
    }
    if (!parseConversion(p, conversion) || !appendConversion(out, conversion, &copy)) {
      taken = false;
      break;
    }
  }
  va_end(copy);
  if (!taken) {
    // Only the conversions before this one were read from the copy, each as its format says.
    out.resize(start);
  }
  return taken;
}

} // namespace lindecode
