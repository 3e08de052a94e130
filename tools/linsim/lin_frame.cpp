// The LIN frame format's two computed bytes: the protected identifier and the checksum.

#include "linsim.h"

namespace linsim {

uint8_t protectedId(uint8_t id) {
  const auto bit = [id](unsigned n) { return (static_cast<unsigned>(id) >> n) & 1u; };
  const unsigned p0 = bit(0) ^ bit(1) ^ bit(2) ^ bit(4);
  const unsigned p1 = (bit(1) ^ bit(3) ^ bit(4) ^ bit(5)) ^ 1u;
  return static_cast<uint8_t>((id & 0x3Fu) | (p0 << 6) | (p1 << 7));
}

uint8_t linChecksum(uint8_t pid, const uint8_t *data, size_t length, bool enhanced) {
  unsigned sum = enhanced ? pid : 0u;
  for (size_t i = 0; i < length; ++i) {
    sum += data[i];
    if (sum > 0xFFu) {
      sum -= 0xFFu; // the carry goes back into bit 0
    }
  }
  return static_cast<uint8_t>(~sum & 0xFFu);
}

} // namespace linsim
