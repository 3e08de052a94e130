// The most memory the process has held at once, for `decode --verbose`.
#pragma once

#include <cstdint>

namespace lindecode {

// Peak resident memory of this process so far, in bytes; 0 when the system does not tell.
uint64_t peakMemoryBytes();

} // namespace lindecode
