#include "frame_signals.h"

#include <algorithm>
#include <cstring>

#include "text_encoding.h"

namespace lindecode {
namespace {

constexpr size_t kInlineBytes = 8; // a FrameElement holds up to 8 data bytes itself
constexpr std::string_view kNoEncodingRemark = "No encoding defined!";

// The bytes the signal layer reads for a frame: up to 8 received bytes as 8, the missing
// ones 0 (a fresh element is cleared), or all of a longer frame's bytes.
std::vector<uint8_t> readableBytes(const FrameElement &frame) {
  if (frame.dataCount <= kInlineBytes) {
    std::vector<uint8_t> bytes(kInlineBytes, 0);
    std::copy(frame.data.bytes, frame.data.bytes + frame.dataCount, bytes.begin());
    return bytes;
  }
  if (frame.data.external == nullptr) {
    return {};
  }
  return std::vector<uint8_t>(frame.data.external, frame.data.external + frame.dataCount);
}

std::string_view trimTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  return text;
}

} // namespace

const FrameElement *firstFrame(const SignalElement &element) {
  const DynBuffer &list = element.frameElements;
  if (list.count == 0 || list.data == nullptr || list.elementSize < sizeof(const FrameElement *)) {
    return nullptr;
  }
  const FrameElement *first = nullptr;
  std::memcpy(&first, list.data + list.head * list.elementSize, sizeof first);
  return first;
}

std::vector<SignalValue> signalValues(const FrameLayout &frame, const FrameElement &first,
                                      bool hideNoenc) {
  const std::vector<uint8_t> data = readableBytes(first);
  const uint64_t frameBits = 8u * std::min<uint64_t>(frame.length, data.size());
  std::vector<SignalValue> values;
  for (const SignalSlot &slot : frame.signals) {
    if (!slot.hasEncoding && hideNoenc) {
      continue;
    }
    SignalValue value;
    value.name = toUtf8(slot.name);
    value.byteArray = slot.byteArray;
    value.hasEncoding = slot.hasEncoding;
    value.inFrame = uint64_t{slot.offset} + slot.size <= frameBits;
    if (value.inFrame) {
      value.bytes.assign((slot.size + 7) / 8, 0);
      for (uint32_t k = 0; k < slot.size; ++k) {
        const uint32_t p = slot.offset + k;
        const uint32_t bit = (uint32_t{data[p / 8]} >> (p % 8)) & 1u;
        value.bytes[k / 8] = static_cast<uint8_t>(uint32_t{value.bytes[k / 8]} | (bit << (k % 8)));
      }
    }
    values.push_back(std::move(value));
  }
  return values;
}

uint64_t rawNumber(const SignalValue &signal) {
  uint64_t number = 0;
  for (size_t i = 0; i < signal.bytes.size() && i < 8; ++i) {
    number |= uint64_t{signal.bytes[i]} << (8 * i);
  }
  return number;
}

bool cutSignalTexts(std::vector<SignalValue> &signals, std::string_view text, size_t from) {
  std::vector<size_t> valueStart;
  size_t cursor = from;
  for (size_t k = 0; k < signals.size(); ++k) {
    const std::string marker = signals[k].name + ": ";
    // The first signal follows the headline directly. A later one is searched for after the
    // value before it, which is a free text of the description file and may be anything.
    const size_t at = k == 0 ? (text.substr(cursor).starts_with(marker) ? cursor : text.npos)
                             : text.find(marker, cursor);
    if (at == text.npos) {
      return false;
    }
    signals[k].textStart = at;
    valueStart.push_back(at + marker.size());
    cursor = at + marker.size();
    // The remark of a signal without an encoding is a fixed text, and the next signal's name
    // follows it at once.
    if (!signals[k].hasEncoding && text.substr(cursor).starts_with(kNoEncodingRemark)) {
      cursor += kNoEncodingRemark.size();
    }
  }
  for (size_t k = 0; k < signals.size(); ++k) {
    const size_t end = k + 1 < signals.size() ? signals[k + 1].textStart : text.size();
    signals[k].text =
        std::string(trimTrailingBlanks(text.substr(valueStart[k], end - valueStart[k])));
  }
  return true;
}

std::optional<std::vector<SignalValue>>
elementSignals(const SignalLayout &layout, const SignalElement &element, const std::string &label,
               std::string_view text, std::string_view headline, bool hideNoenc) {
  // Idle and faulty elements have no signals; a good element's label is its frame's name.
  if (element.flags != 0) {
    return std::nullopt;
  }
  const FrameElement *first = firstFrame(element);
  const auto named = layout.frames.find(label);
  if (first == nullptr || named == layout.frames.end()) {
    return std::nullopt;
  }
  const FrameLayout *carrier = &named->second;
  if (carrier->kind == FrameKind::eventTriggered) {
    // "Event: Carried": the frame that answered is the one its first byte identified at the
    // frame's configuration generation, which the plug-in has already looked up.
    const std::string prefix = toUtf8(carrier->name) + ": ";
    if (!headline.starts_with(prefix)) {
      return std::nullopt; // no frame answered that the description knows
    }
    const std::string_view carried = headline.substr(prefix.size());
    carrier = nullptr;
    for (const auto &[name, frame] : layout.frames) {
      if (frame.kind == FrameKind::signals && toUtf8(name) == carried) {
        carrier = &frame;
        break;
      }
    }
    if (carrier == nullptr) {
      return std::nullopt;
    }
  }
  if (carrier->kind != FrameKind::signals) {
    return std::nullopt;
  }
  std::vector<SignalValue> signals = signalValues(*carrier, *first, hideNoenc);
  cutSignalTexts(signals, text, headline.size());
  return signals;
}

} // namespace lindecode
