// Texts from the plug-in and from description files are bytes in no declared encoding: most
// are ASCII or UTF-8, some files are written in Latin-1. Everything lindecode prints goes
// through toUtf8 so that JSON and CSV output is always valid UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lindecode {

// Copies every well-formed UTF-8 sequence of `bytes` unchanged and writes every other byte
// as the character of its Latin-1 reading (U+0080..U+00FF, two bytes in UTF-8). Never fails.
std::string toUtf8(std::string_view bytes);

// True when every byte is below 0x80: the text is the same in UTF-8, Latin-1 and ASCII.
bool isAscii(std::string_view bytes);

// toUtf8 of the pieces joined, cut again into as many pieces: a character whose bytes were
// written in two pieces stays one character and goes to the piece in which it starts. The
// results joined are exactly toUtf8 of the pieces joined.
std::vector<std::string> toUtf8Pieces(const std::vector<std::string> &pieces);

} // namespace lindecode
