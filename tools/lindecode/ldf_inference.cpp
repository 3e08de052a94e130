/*
 * Turns the bit layer's breaks, sync fields and bytes into a guess at the LIN network behind them,
 * and prints that guess as a description file. inferNetwork drives a TrafficScanner, a state
 * machine that tallies headers and responses per identifier straight into the InferredNetwork, and
 * then decideFrame picks one length and one checksum model for each identifier from those tallies.
 * The scanner has to be finished before the traffic is sorted, because it holds positions in that
 * vector. describeNetwork and whyNoFrames read the finished result: the first writes the comment
 * block and the sections, the second explains an empty result.
 */
#include "ldf_inference.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "linsim.h"

namespace lindecode {
namespace {

// LIN's usual bit rates in kbit/s; a measurement within kSpeedTolerance of one is taken to be it.
constexpr double kStandardKbps[] = {2.4, 9.6, 10.417, 19.2, 20.0};
// Relative to the standard rate, not the measured one. The bands of the two closest rates just
// miss each other: 19.2 reaches up to 19.584 and 20.0 down to 19.6. With a larger tolerance they
// would overlap, and ldfSpeedKbps would then go by the smaller deviation.
constexpr double kSpeedTolerance = 0.02;

// The slaves that carry the two checksum models: the plug-in gives a frame the classic model
// when its publisher is a LIN 1.x node, and the enhanced one when every node is LIN 2.x.
constexpr const char *kMasterName = "Master";
// These names tie the sections together: a signal's publisher, a frame's publisher, the Slaves
// list and the Node_attributes entry must all spell the node alike, so each is written from the
// same constant.
constexpr const char *kClassicSlave = "Classic_Slave";
constexpr const char *kEnhancedSlave = "Enhanced_Slave";
constexpr const char *kRawEncoding = "Raw_Byte";
// Characters of signal names on one line of the representation.
constexpr size_t kRepresentationWidth = 80;

bool isDiagnosticId(uint8_t id) { return id == kMasterRequestId || id == kSlaveResponseId; }

std::string frameName(uint8_t id) {
  if (id == kMasterRequestId) {
    return "MasterReq";
  }
  if (id == kSlaveResponseId) {
    return "SlaveResp";
  }
  // Two upper-case hex digits, zero padded: identifier 0x0A gives ID_0A, and its first signal
  // becomes ID_0A_B0.
  return fmt::format("ID_{:02X}", id);
}

// The standard names the diagnostic frames' bytes MasterReqB0..7 and SlaveRespB0..7.
std::string signalName(const InferredFrame &frame, size_t byte) {
  return frame.diagnostic ? fmt::format("{}B{}", frame.name, byte)
                          : fmt::format("{}_B{}", frame.name, byte);
}

// Collects the headers and responses of the bit layer's elements, one identifier at a time.
class TrafficScanner {
public:
  // Keeps a reference and writes the counts into it as elements arrive, so the network must
  // outlive the scanner.
  explicit TrafficScanner(InferredNetwork &network) : network_(network) {}

  void take(const BitElement &e) {
    switch (e.kind) {
    case breakField:
      // A response carries no length, so its end is known only when the next break arrives. The
      // previous header is therefore closed here, before the state moves on.
      finish();
      state_ = State::breakSeen;
      // Held back until the protected identifier proves valid, since only then is it known whose
      // headerTimes it belongs to.
      breakStart_ = e.startTime;
      break;
    case syncField:
      // The frame layer begins a frame only at a sync field that follows a break.
      if (state_ == State::breakSeen) {
        // Each header counted here ends up in exactly one place once finish() has run:
        // headersWithoutPid, parityErrors, or the headers of one IdTraffic. The three add up to
        // this count.
        ++network_.headers;
        state_ = State::syncSeen;
      } else {
        // A sync field without a break ends the response in progress. The state becomes idle, so
        // the bytes after it are ignored until the next break and sync field.
        finish();
      }
      break;
    case dataByte:
      takeByte(e);
      break;
    default:
      break;
    }
  }

  // Closes whatever is open: a header still waiting for its identifier is counted as lacking one,
  // and a response is tallied. A break with no sync field after it leaves no count. It must also
  // run after the last element, or the final response of the capture would be lost; a second call
  // does nothing because the state is already idle.
  void finish() {
    if (state_ == State::syncSeen) {
      ++network_.headersWithoutPid;
    } else if (state_ == State::inResponse) {
      tally();
    }
    state_ = State::idle;
  }

private:
  enum class State { idle, breakSeen, syncSeen, inResponse };

  void takeByte(const BitElement &e) {
    switch (state_) {
    case State::syncSeen: {
      // Rebuilds the whole byte from the low six bits and compares, which checks both parity bits
      // at once. Identifier 0x3D, for instance, must arrive as 0x7D; a received 0x3D is a parity
      // error.
      if (linsim::protectedId(static_cast<uint8_t>(e.value & 0x3F)) != e.value) {
        ++network_.parityErrors;
        // With the state idle, the bytes that follow are dropped instead of being credited to an
        // identifier that may be wrong.
        state_ = State::idle;
        return;
      }
      pid_ = e.value;
      // Points into the traffic vector, which can reallocate when a new identifier is added. That
      // happens only in this call, so the pointer stays good until the next valid header replaces
      // it.
      current_ = &idTraffic(static_cast<uint8_t>(e.value & 0x3F));
      ++current_->headers;
      current_->headerTimes.push_back(breakStart_);
      response_.clear();
      byteError_ = false;
      state_ = State::inResponse;
      return;
    }
    case State::inResponse:
      response_.push_back(e.value);
      // Sticky for the whole response: byteErrors counts responses with at least one flagged byte,
      // not the flagged bytes.
      byteError_ = byteError_ || e.flags != 0;
      return;
    default:
      // A byte right after a break, or one that follows no header: no identifier's.
      return;
    }
  }

  // Finds or creates the entry of an identifier. slots_ stores its index, or -1 when not seen yet;
  // an index survives the vector's growth where a pointer would not, but it does not survive
  // reordering. The id must be below 64, which the caller ensures with the 0x3F mask.
  IdTraffic &idTraffic(uint8_t id) {
    if (slots_[id] < 0) {
      slots_[id] = static_cast<int>(network_.traffic.size());
      network_.traffic.push_back(IdTraffic{});
      network_.traffic.back().frameId = id;
    }
    return network_.traffic[static_cast<size_t>(slots_[id])];
  }

  // Books the collected response under its data length and tries both checksum models on it. Needs
  // current_ and pid_ from a valid header, which the inResponse state guarantees.
  void tally() {
    IdTraffic &t = *current_;
    if (response_.empty()) {
      ++t.headersWithoutResponse;
      return;
    }
    // Counted before the length check, so responses that are too long are included. A flagged
    // response still goes on to the checksum test below.
    t.byteErrors += byteError_ ? 1 : 0;
    // The last byte is taken as the checksum: 9 bytes received mean 8 data bytes, and a single
    // byte means length 0. The empty case has returned above, so the subtraction cannot wrap.
    const size_t length = response_.size() - 1;
    if (length > kMaxInferredLength) {
      ++t.tooLong;
      return;
    }
    const uint8_t checksum = response_.back();
    const bool classic = linsim::linChecksum(pid_, response_.data(), length, false) == checksum;
    const bool enhanced = linsim::linChecksum(pid_, response_.data(), length, true) == checksum;
    LengthTally &tally = t.lengths[length];
    ++tally.responses;
    tally.classicVerified += classic ? 1 : 0;
    tally.enhancedVerified += enhanced ? 1 : 0;
    // Counts a response once even if both models match, so it can be less than the sum of the two
    // model counts but never more than the responses.
    tally.verified += classic || enhanced ? 1 : 0;
  }

  InferredNetwork &network_;
  State state_ = State::idle;
  int64_t breakStart_ = 0;
  uint8_t pid_ = 0;
  IdTraffic *current_ = nullptr;
  std::vector<uint8_t> response_;
  bool byteError_ = false;
  int slots_[64] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// The frame one identifier's responses describe, or false when no checksum verifies. The
// diagnostic frames are classic and 8 bytes long by definition, so only such responses count
// for them; for other identifiers the length whose checksum verifies most often wins (at a tie
// the one seen more often, then the shorter), and at that length the model that verifies more.
bool decideFrame(const IdTraffic &t, InferredFrame &frame) {
  // Filled in before the decision, so after a false return the frame is only partly set and the
  // caller must discard it.
  frame.frameId = t.frameId;
  frame.name = frameName(t.frameId);
  if (isDiagnosticId(t.frameId)) {
    const auto it = t.lengths.find(8);
    if (it == t.lengths.end() || it->second.classicVerified == 0) {
      return false;
    }
    frame.diagnostic = true;
    frame.model = ChecksumModel::classic;
    frame.length = 8;
    frame.verified = it->second.classicVerified;
    frame.checksumErrors = it->second.responses - it->second.classicVerified;
    return true;
  }
  const LengthTally *best = nullptr;
  // The map runs from short to long and both comparisons are strict, so on a full tie the shorter
  // length stays. Example: length 2 with 5 of 6 verified and length 4 with 5 of 9 tie on verified,
  // and length 4 wins on its 9 responses.
  for (const auto &[length, tally] : t.lengths) {
    if (best == nullptr || tally.verified > best->verified ||
        (tally.verified == best->verified && tally.responses > best->responses)) {
      best = &tally;
      frame.length = length;
    }
  }
  if (best == nullptr || best->verified == 0) {
    return false;
  }
  // A tie between the models goes to enhanced.
  const bool classic = best->classicVerified > best->enhancedVerified;
  frame.model = classic ? ChecksumModel::classic : ChecksumModel::enhanced;
  // Counts the chosen model alone. With 10 responses, 6 right as classic and 3 right as enhanced,
  // the frame is classic with 6 verified and 4 checksum errors; the 3 enhanced ones are among the
  // errors.
  frame.verified = classic ? best->classicVerified : best->enhancedVerified;
  frame.checksumErrors = best->responses - frame.verified;
  return true;
}

// The median time between successive headers of one identifier, in ms; 0 for fewer than two.
double periodMs(const std::vector<int64_t> &headerTimes) {
  if (headerTimes.size() < 2) {
    return 0;
  }
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < headerTimes.size(); ++i) {
    gaps.push_back(headerTimes[i] - headerTimes[i - 1]);
  }
  // The median keeps a few missed headers, which double a gap, from distorting the period. For an
  // even number of gaps this is the upper of the two middle ones: 10, 10, 20 and 30 ms give 20 ms.
  // nth_element is enough because only that one position has to be in order.
  const size_t middle = gaps.size() / 2;
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(middle), gaps.end());
  return static_cast<double>(gaps[middle]) / 1e6;
}

// A decimal without trailing zeros, but with at least one digit after the point: 19.2, 20.0,
// 10.417, 15.123.
std::string kbpsText(double kbps) {
  std::string text = fmt::format("{:.3f}", kbps);
  // Stops when the character before the last is the point: "20.000" loses two zeros and stays
  // "20.0", while "19.200" becomes "19.2".
  while (text.size() > 2 && text.back() == '0' && text[text.size() - 2] != '.') {
    text.pop_back();
  }
  return text;
}

// Text from the capture (channel and file names) made safe for a quoted string and a comment:
// no quote, no line end, no other control character.
std::string plainText(const std::string &text) {
  std::string result;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters. The unsigned copy keeps the bytes of UTF-8 names intact.
    const auto u = static_cast<unsigned char>(c);
    result += c == '"' ? '\'' : (u < 0x20 || u == 0x7F ? '?' : c);
  }
  return result;
}

std::string plural(int64_t count, const char *one, const char *many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

std::string bytesText(size_t length) {
  return plural(static_cast<int64_t>(length), "data byte", "data bytes");
}

const char *modelName(ChecksumModel model) {
  return model == ChecksumModel::classic ? "classic" : "enhanced";
}

// Returns null for an identifier that became no frame; the callers use that to choose their
// wording. The pointer is into network.frames and holds as long as that vector is unchanged.
const InferredFrame *frameOf(const InferredNetwork &network, uint8_t id) {
  for (const InferredFrame &frame : network.frames) {
    if (frame.frameId == id) {
      return &frame;
    }
  }
  return nullptr;
}

// One comment line per identifier: what became of it, its headers and responses, its period.
std::string trafficLine(const InferredNetwork &network, const IdTraffic &t) {
  const InferredFrame *frame = frameOf(network, t.frameId);
  // Includes responses of every length, also those too long for a frame, so it can exceed the
  // frame's verified and checksumErrors together.
  const int64_t responses = t.headers - t.headersWithoutResponse;
  std::string what;
  if (frame != nullptr) {
    what = fmt::format("{}, {}, {} checksum", frame->name, bytesText(frame->length),
                       modelName(frame->model));
  } else if (responses == 0) {
    what = "no frame: no response";
  } else {
    what = "no frame: no checksum verifies";
  }
  std::string line = fmt::format("//   0x{:02X} {}; {}, {} with a response", t.frameId, what,
                                 plural(t.headers, "header", "headers"),
                                 responses == 0 ? std::string("none") : std::to_string(responses));
  if (frame != nullptr && frame->checksumErrors > 0) {
    line +=
        fmt::format(" ({})", plural(frame->checksumErrors, "checksum error", "checksum errors"));
  }
  const double period = periodMs(t.headerTimes);
  // Zero means fewer than two headers, or no measurable gap, and the period is then left out.
  if (period > 0) {
    line += fmt::format("; period {:.1f} ms", period);
  }
  return line + "\n";
}

// Responses of other lengths than the frame's, and of identifiers that became no frame.
std::string lengthLines(const InferredNetwork &network, const IdTraffic &t) {
  const InferredFrame *frame = frameOf(network, t.frameId);
  std::string lines;
  for (const auto &[length, tally] : t.lengths) {
    // The frame's own length is already covered by its line from trafficLine. An identifier
    // without a frame has all its lengths listed.
    if (frame != nullptr && length == frame->length) {
      continue;
    }
    lines +=
        fmt::format("//   0x{:02X}: {} of {}, {} verified (classic {}, enhanced {})\n", t.frameId,
                    plural(tally.responses, "response", "responses"), bytesText(length),
                    tally.verified, tally.classicVerified, tally.enhancedVerified);
  }
  if (t.tooLong > 0) {
    lines += fmt::format("//   0x{:02X}: {} of more than {}\n", t.frameId,
                         plural(t.tooLong, "response", "responses"), bytesText(kMaxInferredLength));
  }
  return lines;
}

// Builds the leading comment, in which every line must start with the comment marker. The capture
// and channel names go through plainText because a line end in one of them would let the rest of
// the name spill out as description file text.
std::string commentBlock(const InferredNetwork &network, const TrafficSource &source) {
  std::string text = fmt::format(
      "// LIN description file inferred by lindecode from the traffic of \"{}\", channel "
      "\"{}\".\n",
      plainText(source.capture), plainText(source.channel));
  text += "// Rename the frames and signals, join bytes into signals and give them their real\n"
          "// encodings, then decode the capture again with this file.\n//\n";
  text += fmt::format("// Bit rate measured: {:.0f} bit/s. Headers: {}", network.measuredBitRate,
                      network.headers);
  if (network.parityErrors > 0) {
    text += fmt::format(", {} with a wrong PID parity", network.parityErrors);
  }
  if (network.headersWithoutPid > 0) {
    text += fmt::format(", {} without a PID", network.headersWithoutPid);
  }
  text += ".\n//\n// Identifiers (period: the median time between their headers):\n";
  for (const IdTraffic &t : network.traffic) {
    text += trafficLine(network, t);
  }

  // Collected separately first, so that the heading is written only when there is something to put
  // under it. The list of unanswered headers below works the same way.
  std::string lengths;
  for (const IdTraffic &t : network.traffic) {
    lengths += lengthLines(network, t);
  }
  if (!lengths.empty()) {
    text += "//\n// Responses of other lengths, and of identifiers that are not described as "
            "frames:\n" +
            lengths;
  }
  std::string unanswered;
  for (const IdTraffic &t : network.traffic) {
    if (t.headersWithoutResponse > 0) {
      // Gives a list such as "0x10 3 times, 0x21 1 time".
      unanswered += fmt::format("{}0x{:02X} {}", unanswered.empty() ? "" : ", ", t.frameId,
                                plural(t.headersWithoutResponse, "time", "times"));
    }
  }
  if (!unanswered.empty()) {
    text += "//\n// Headers without a response: " + unanswered + ".\n";
  }
  text += "//\n"
          "// Not inferred, and so only placeholders here: which node publishes each frame (the\n"
          "// classic-checksum frames are given to a LIN 1.3 slave and the enhanced ones to a\n"
          "// LIN 2.1 slave, so that decoding uses the model the traffic uses); signal boundaries\n"
          "// (one 8-bit signal per data byte) and encodings; event-triggered and sporadic frames\n"
          "// (their responses show as ordinary frames); the master's time base and jitter, the\n"
          "// nodes' addresses and product identifiers, and the schedule tables.\n\n";
  return text;
}

// Called once for each kind, so every frame's signals land in exactly one of the two sections. An
// ordinary signal names its publisher and subscriber, as in "ID_10_B0: 8, 0, Enhanced_Slave,
// Master;", while a diagnostic one has just size and initial value, as in "MasterReqB0: 8, 0;".
void appendSignals(std::string &text, const InferredNetwork &network, bool diagnostic) {
  for (const InferredFrame &frame : network.frames) {
    if (frame.diagnostic != diagnostic) {
      continue;
    }
    const char *publisher = frame.model == ChecksumModel::classic ? kClassicSlave : kEnhancedSlave;
    for (size_t byte = 0; byte < frame.length; ++byte) {
      text += diagnostic ? fmt::format("  {}: 8, 0;\n", signalName(frame, byte))
                         : fmt::format("  {}: 8, 0, {}, {};\n", signalName(frame, byte), publisher,
                                       kMasterName);
    }
  }
}

void appendFrames(std::string &text, const InferredNetwork &network, bool diagnostic) {
  for (const InferredFrame &frame : network.frames) {
    if (frame.diagnostic != diagnostic) {
      continue;
    }
    // A diagnostic entry takes neither publisher nor length, unlike an ordinary frame.
    if (diagnostic) {
      text += fmt::format("  {}: 0x{:02X} {{\n", frame.name, frame.frameId);
    } else {
      text += fmt::format("  {}: 0x{:02X}, {}, {} {{\n", frame.name, frame.frameId,
                          frame.model == ChecksumModel::classic ? kClassicSlave : kEnhancedSlave,
                          frame.length);
    }
    for (size_t byte = 0; byte < frame.length; ++byte) {
      // The offset is in bits, so byte 3 starts at 24. The name comes from signalName, as in
      // appendSignals, which keeps the reference and the declaration identical.
      text += fmt::format("    {}, {};\n", signalName(frame, byte), byte * 8);
    }
    text += "  }\n";
  }
}

} // namespace

double ldfSpeedKbps(double bitRate) {
  const double kbps = bitRate / 1000.0;
  double nearest = 0;
  // Starting at the tolerance makes one variable serve as both the limit and the best deviation so
  // far. 19300 bit/s is about 0.5 % from 19.2 and becomes 19.2; 10000 bit/s is about 4 % from both
  // 9.6 and 10.417 and stays 10.0.
  double nearestDeviation = kSpeedTolerance;
  for (const double standard : kStandardKbps) {
    const double deviation = std::fabs(kbps - standard) / standard;
    if (deviation <= nearestDeviation) {
      nearest = standard;
      nearestDeviation = deviation;
    }
  }
  // No standard rate is 0, so 0 can stand for no match. A measured rate of 0 matches none and is
  // returned as 0.
  return nearest > 0 ? nearest : kbps;
}

// The elements must be in time order, since both the grouping and the header gaps rely on it. With
// a count of 0 the pointer is not read.
InferredNetwork inferNetwork(const BitElement *elements, size_t count, double measuredBitRate) {
  InferredNetwork network;
  network.measuredBitRate = measuredBitRate;
  network.speedKbps = ldfSpeedKbps(measuredBitRate);
  TrafficScanner scanner(network);
  for (size_t i = 0; i < count; ++i) {
    scanner.take(elements[i]);
  }
  scanner.finish();
  // Must come after finish(): sorting moves the entries, which would make the scanner's indices
  // and its current_ pointer refer to other identifiers. The frames and unverifiedIds below
  // inherit the ascending order.
  std::sort(network.traffic.begin(), network.traffic.end(),
            [](const IdTraffic &a, const IdTraffic &b) { return a.frameId < b.frameId; });
  for (const IdTraffic &t : network.traffic) {
    InferredFrame frame;
    if (decideFrame(t, frame)) {
      network.frames.push_back(frame);
    } else if (!t.lengths.empty() || t.tooLong > 0) {
      network.unverifiedIds.push_back(t.frameId);
    }
  }
  return network;
}

// Tests the causes from the earliest stage on, so the message names the first thing that was
// missing: headers, then responses, then a valid checksum.
std::string whyNoFrames(const InferredNetwork &network) {
  if (!network.frames.empty()) {
    return {};
  }
  if (network.headers == 0) {
    return "no LIN traffic: no header (a break followed by a sync field) was found";
  }
  int64_t responses = 0;
  for (const IdTraffic &t : network.traffic) {
    // Headers that failed parity or had no identifier byte appear in network.headers but in no
    // traffic entry, so they add nothing here.
    responses += t.headers - t.headersWithoutResponse;
  }
  if (responses == 0) {
    return fmt::format("no frame to describe: {}, none with a response",
                       plural(network.headers, "header", "headers"));
  }
  return fmt::format("no frame to describe: {} with a response, but no checksum verifies under "
                     "either model",
                     plural(responses, "header", "headers"));
}

std::string describeNetwork(const InferredNetwork &network, const TrafficSource &source) {
  std::string text = commentBlock(network, source);
  text += "LIN_description_file;\n"
          "LIN_protocol_version = \"2.1\";\n"
          "LIN_language_version = \"2.1\";\n";
  text += fmt::format("LIN_speed = {} kbps;\n", kbpsText(network.speedKbps));
  text += fmt::format("Channel_name = \"{}\";\n\n", plainText(source.channel));

  // Diagnostic frames are kept out of classic and enhanced although their model is classic. Each
  // slave is thus declared only when an ordinary frame needs it as publisher, and a capture with
  // diagnostic frames alone gets no Slaves line and none of the sections that depend on ordinary
  // frames.
  bool classic = false, enhanced = false, diagnostic = false;
  for (const InferredFrame &frame : network.frames) {
    diagnostic = diagnostic || frame.diagnostic;
    classic = classic || (!frame.diagnostic && frame.model == ChecksumModel::classic);
    enhanced = enhanced || (!frame.diagnostic && frame.model == ChecksumModel::enhanced);
  }
  const bool ordinary = classic || enhanced;

  text += fmt::format("Nodes {{\n  Master: {}, 10 ms, 0.1 ms;\n", kMasterName);
  if (ordinary) {
    std::string slaves;
    if (classic) {
      slaves += kClassicSlave;
    }
    if (enhanced) {
      slaves += fmt::format("{}{}", classic ? ", " : "", kEnhancedSlave);
    }
    text += fmt::format("  Slaves: {};\n", slaves);
  }
  text += "}\n\n";

  if (ordinary) {
    text += "Signals {\n";
    appendSignals(text, network, false);
    text += "}\n\n";
  }
  if (diagnostic) {
    text += "Diagnostic_signals {\n";
    appendSignals(text, network, true);
    text += "}\n\n";
  }
  if (ordinary) {
    text += "Frames {\n";
    appendFrames(text, network, false);
    text += "}\n\n";
  }
  if (diagnostic) {
    text += "Diagnostic_frames {\n";
    appendFrames(text, network, true);
    text += "}\n\n";
  }
  if (ordinary) {
    // The file as a whole is declared as 2.1, so the protocol version given per node here is what
    // sets the classic-checksum slave apart.
    text += "Node_attributes {\n";
    if (classic) {
      text += fmt::format("  {} {{\n    LIN_protocol = \"1.3\";\n  }}\n", kClassicSlave);
    }
    if (enhanced) {
      text += fmt::format("  {} {{\n    LIN_protocol = \"2.1\";\n  }}\n", kEnhancedSlave);
    }
    text += "}\n\n";
    // Factor 1 and offset 0 over 0 to 255 make the physical value equal to the raw byte.
    text += fmt::format("Signal_encoding_types {{\n  {} {{\n    physical_value, 0, 255, 1, 0, "
                        "\"raw\";\n  }}\n}}\n\n",
                        kRawEncoding);
    // The signals listed a few to a line; frames of length 0 have none, and when no frame has
    // any the representation is left out.
    std::string names;
    // Index in names at which the current output line begins; the difference from names.size() is
    // that line's length so far.
    size_t lineStart = 0;
    for (const InferredFrame &frame : network.frames) {
      for (size_t byte = 0; !frame.diagnostic && byte < frame.length; ++byte) {
        const std::string name = signalName(frame, byte);
        if (!names.empty()) {
          names += ",";
          // The comma is already counted and the separating space is not. With 8-character names
          // such as ID_10_B0, seven names and their comma take 69 characters, so an eighth still
          // fits at 77; before a ninth the sum is 79 + 8 = 87 and the line breaks.
          if (names.size() - lineStart + name.size() > kRepresentationWidth) {
            // Three spaces here and the common one below indent the continuation by four.
            names += "\n   ";
            lineStart = names.size();
          }
          names += " ";
        }
        names += name;
      }
    }
    if (!names.empty()) {
      text += fmt::format("Signal_representation {{\n  {}: {};\n}}\n", kRawEncoding, names);
    }
  }
  return text;
}

} // namespace lindecode
