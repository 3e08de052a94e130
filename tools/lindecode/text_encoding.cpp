#include "text_encoding.h"

#include <cstddef>
#include <cstdint>

namespace lindecode {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when there is none.
// Overlong forms, surrogates and code points above U+10FFFF are not well formed.
size_t utf8SequenceLength(std::string_view s) {
  const auto byte = [&s](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  size_t length = 0;
  uint8_t low = 0x80; // allowed range of the second byte
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      low = 0xA0; // no overlong three-byte forms
    } else if (lead == 0xED) {
      high = 0x9F; // no surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      low = 0x90; // no overlong four-byte forms
    } else if (lead == 0xF4) {
      high = 0x8F; // nothing above U+10FFFF
    }
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// Appends the UTF-8 form of the character at the start of `bytes` to `out`; the number of
// input bytes it took.
size_t appendCharacter(std::string_view bytes, std::string &out) {
  const size_t length = utf8SequenceLength(bytes);
  if (length > 0) {
    out.append(bytes.substr(0, length));
    return length;
  }
  const auto latin1 = static_cast<uint8_t>(bytes[0]);
  out.push_back(static_cast<char>(0xC0 | (latin1 >> 6)));
  out.push_back(static_cast<char>(0x80 | (latin1 & 0x3F)));
  return 1;
}

} // namespace

bool isAscii(std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<uint8_t>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

std::string toUtf8(std::string_view bytes) {
  if (isAscii(bytes)) {
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    bytes.remove_prefix(appendCharacter(bytes, out));
  }
  return out;
}

std::vector<std::string> toUtf8Pieces(const std::vector<std::string> &pieces) {
  std::string joined;
  for (const std::string &piece : pieces) {
    joined += piece;
  }
  std::vector<std::string> out(pieces.size());
  size_t piece = 0;
  size_t pieceEnd = pieces.empty() ? 0 : pieces[0].size(); // offset in `joined`
  size_t offset = 0;
  while (offset < joined.size()) {
    while (offset >= pieceEnd) {
      ++piece;
      pieceEnd += pieces[piece].size();
    }
    offset += appendCharacter(std::string_view(joined).substr(offset), out[piece]);
  }
  return out;
}

} // namespace lindecode
