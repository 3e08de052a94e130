// printf-style formatting of the plug-in's element texts without the C library's printf. The
// plug-in writes most of a run's output through printText, a few conversions at a time, and
// vsnprintf's set-up per call cost more than the formatting itself. The output is what the C
// library's vsnprintf gives, byte for byte; formats with anything else are left to it.
#pragma once

#include <cstdarg>
#include <string>

namespace lindecode {

// Appends `format` formatted with `arguments` to `out`, as vsnprintf would write it, when
// every conversion in it is one of %d %i %u %x %X %c %s %f %F %% with the flags '-', '0', '+'
// and ' ', a width and a precision written as digits, and the lengths hh, h, l, ll, z, j and
// t. Returns false, leaving `out` as it was, for any other format, and for a null text or a
// number that is not finite, which each C library prints its own way; `arguments` itself is
// not moved on either way (the arguments are read from a copy), so the caller can give it to
// vsnprintf then.
bool appendFormatted(std::string &out, const char *format, va_list arguments);

} // namespace lindecode
