// The signals of one layer-3 element taken apart: each signal's raw value from the frame's
// bytes, and its rendered text cut out of the element's text. The signal layer writes all
// signals of a frame in one colour, one after the other with nothing between them, so the
// host finds each signal's text by the "Name: " that opens it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lin_decoder/lin_decoder.h"
#include "signal_layout.h"

namespace lindecode {

struct SignalValue {
  std::string name;           // UTF-8
  bool byteArray = false;     // raw is shown as its bytes rather than as one number
  bool hasEncoding = false;   // without one the signal layer writes a fixed remark
  bool inFrame = false;       // false: the signal lies beyond the bytes or the frame's length
  std::vector<uint8_t> bytes; // its bits, least significant first: bytes[i] holds bits 8i..8i+7
  std::optional<std::string> text; // rendered value, trailing blanks removed; none if not found
  size_t textStart = 0;            // where "Name: " begins in the element's text (when text is set)
};

// The element's first frame: entry 0 of its list, a pointer into the layer-2 array; null when
// the list is empty.
const FrameElement *firstFrame(const SignalElement &element);

// The signals the signal layer renders for `frame`, in order, with their raw bytes taken from
// the element's first frame as the signal layer takes them: up to 8 received bytes are read
// as 8 bytes with the missing ones 0, longer frames as received, and a signal must lie within
// both those bytes and the frame's length. Signals without an encoding are left out when the
// layer hides them (`hideNoenc`). Texts are not filled in.
std::vector<SignalValue> signalValues(const FrameLayout &frame, const FrameElement &first,
                                      bool hideNoenc);

// The raw value as one unsigned number, for signals of at most 64 bits.
uint64_t rawNumber(const SignalValue &signal);

// Fills in each signal's text and textStart from `text` (UTF-8), whose signals begin at
// `from`. Returns false, leaving every text unset, when the text does not hold the signals in
// the expected order.
bool cutSignalTexts(std::vector<SignalValue> &signals, std::string_view text, size_t from);

// The signals of a layer-3 element, when it is a good frame of a signal-carrying frame that
// the layout knows: `label` is the element's label, `text` and `headline` its whole text and
// its first span's text (both UTF-8); the bytes come from its first frame. An event-triggered
// frame's signals are those of the frame its headline names after the colon. None for every
// other element.
std::optional<std::vector<SignalValue>>
elementSignals(const SignalLayout &layout, const SignalElement &element, const std::string &label,
               std::string_view text, std::string_view headline, bool hideNoenc);

} // namespace lindecode
