// formatSignalValues: every signal of a frame cut out of the data bytes and rendered through
// its encoding type as a logical text, a physical value with unit, BCD digits or ASCII text.
//
// LIN packs signals least significant bit first: frame bit p is bit (p mod 8) of data byte
// p / 8, and a signal at bit offset o of size s occupies frame bits o to o + s - 1, with
// frame bit o as its least significant bit.
#include <cstring>

#include "ldf/ldf_database.h"
#include "signallayer/signallayer.h"

namespace {

constexpr uint32_t kMaxSignalBytes = 32; // a signal has at most 255 bits

// The bytes of one signal: B[i] holds its bits 8i to 8i + 7 (frame bits o + 8i onwards), the
// last byte the remaining s mod 8 bits; one byte more for the terminator of an ASCII text.
struct SignalBits {
  uint8_t bytes[kMaxSignalBytes + 1];
  uint32_t count; // n = (s + 7) / 8
  uint16_t raw;   // R: the signal's value when it has at most 16 bits, else 0
};

// The caller has checked that frame bits offset to offset + size - 1 lie within `data`.
SignalBits extractSignalBits(const uint8_t *data, uint32_t offset, uint32_t size) {
  SignalBits bits;
  std::memset(&bits, 0, sizeof(bits));
  bits.count = (size + 7) / 8;
  for (uint32_t k = 0; k < size; ++k) {
    const uint32_t p = offset + k;
    const uint32_t bit = (data[p / 8] >> (p % 8)) & 1u;
    bits.bytes[k / 8] = static_cast<uint8_t>(bits.bytes[k / 8] | (bit << (k % 8)));
  }
  if (bits.count == 1) {
    bits.raw = bits.bytes[0];
  } else if (bits.count == 2) {
    bits.raw = static_cast<uint16_t>(bits.bytes[0] | (bits.bytes[1] << 8));
  }
  return bits;
}

char bcdDigit(uint8_t nibble) {
  const int digit = '0' + nibble;
  return digit > '9' ? '?' : static_cast<char>(digit);
}

void renderAscii(const SignalText *out, SignalBits *bits) {
  signalTextColor(out, LIN_COLOR_ASCII);
  bits->bytes[bits->count] = 0;
  uint32_t q = 0;
  // A zero byte inside the text cannot be printed; a colour change marks where it was.
  do {
    const char *piece = reinterpret_cast<const char *>(bits->bytes + q);
    signalTextPut(out, piece);
    q += static_cast<uint32_t>(std::strlen(piece));
    if (q < bits->count) {
      signalTextColor(out, LIN_COLOR_ASCII_GAP);
      q += 1;
    }
  } while (q < bits->count);
  signalTextColor(out, LIN_COLOR_CONTENT);
}

void renderValue(const SignalText *out, const EncodingValue *value, SignalBits *bits) {
  switch (value->kind) {
  case kLogicalValue:
    if (value->text[0] != '\0') {
      signalTextPrint(out, "%s ", value->text);
    } else {
      signalTextPrint(out, "%hu ", bits->raw);
    }
    break;
  case kPhysicalValue:
    signalTextPrint(out, "%lf %s ", static_cast<double>(bits->raw) * value->scale + value->offset,
                    value->unit);
    break;
  case kBcdValue:
    for (uint32_t i = 0; i < bits->count; ++i) {
      const uint8_t b = bits->bytes[i];
      signalTextPrint(out, "%c%c", bcdDigit(static_cast<uint8_t>(b >> 4)),
                      bcdDigit(static_cast<uint8_t>(b & 0x0F)));
    }
    signalTextPut(out, " (BCD) ");
    break;
  case kAsciiValue:
    renderAscii(out, bits);
    break;
  default:
    break;
  }
}

void formatSignal(const SignalText *out, const LdfDatabase *db, const LdfSignal *signal,
                  uint32_t offset, uint32_t frameBits, const uint8_t *data) {
  signalTextColor(out, LIN_COLOR_SIGNAL);
  signalTextPrint(out, "%s: ", signal->name);
  const uint32_t size = signal->size;
  if (offset + size > frameBits) {
    signalTextPrint(out, "Signal broken! ");
    return;
  }
  SignalBits bits = extractSignalBits(data, offset, size);
  const EncodingValue *value = bits.count <= 2
                                   ? findEncodingValue(db, signal->encodingType, bits.raw)
                                   : findTextEncoding(db, signal->encodingType);
  if (value == nullptr) {
    signalTextPrint(out, "No encoding found which can handle a %hhu-bit value! ", signal->size);
    return;
  }
  renderValue(out, value, &bits);
}

} // namespace

void formatSignalValues(const SignalText *out, const LdfFrame *frame, const uint8_t *data,
                        uint64_t available) {
  const LdfDatabase *db = out->database;
  signalTextColor(out, LIN_COLOR_CONTENT);
  if (db == nullptr || frame == nullptr) {
    return;
  }
  // A signal must lie within the frame's declared length and within the bytes received.
  const uint64_t declaredBits = 8u * static_cast<uint64_t>(frame->length);
  const uint64_t availableBits = available < declaredBits / 8 ? 8u * available : declaredBits;
  const auto frameBits = static_cast<uint32_t>(availableBits);
  const uint64_t entries = bufferCount(&frame->entries);
  for (uint64_t i = 0; i < entries; ++i) {
    const auto *entry = static_cast<const FrameEntry *>(elementAt(&frame->entries, i));
    const LdfSignal *signal = signalAt(db, entry->index);
    if (signal == nullptr || (signal->flags & kSignalDefined) == 0) {
      continue;
    }
    if ((signal->flags & kSignalHasEncoding) != 0) {
      formatSignal(out, db, signal, entry->offset, frameBits, data);
    } else if (out->noencChoice == LIN_NOENC_SHOW) {
      signalTextColor(out, LIN_COLOR_SIGNAL);
      signalTextPrint(out, "%s: No encoding defined!", signal->name);
    }
  }
}
