// A LIN description file worked out from the traffic alone, for captures that come without
// one. The input is the bit layer's output (breaks, sync fields, bytes); the result names every
// identifier that carries a response as a frame of the length and checksum model under which
// its checksums verify, so that the plug-in's frame and signal layers can decode the capture
// with it. Everything here is a pure function of its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lin_decoder/lin_decoder.h"

namespace lindecode {

// The longest response a frame may have: LIN frames carry at most 8 data bytes.
inline constexpr size_t kMaxInferredLength = 8;

// Identifiers of the master request and slave response, whose frames the standard defines.
inline constexpr uint8_t kMasterRequestId = 0x3C;
inline constexpr uint8_t kSlaveResponseId = 0x3D;

enum class ChecksumModel { classic, enhanced };

// Responses of one identifier that had the same number of data bytes (bytes after the
// protected identifier up to the next break, less the checksum byte).
struct LengthTally {
  int64_t responses = 0;
  int64_t classicVerified = 0;  // checksum right over the data bytes alone
  int64_t enhancedVerified = 0; // checksum right over the protected identifier and the data
  int64_t verified = 0;         // right under at least one of the two models
};

// What the traffic shows of one identifier.
struct IdTraffic {
  uint8_t frameId = 0;
  int64_t headers = 0;                   // headers with a valid protected identifier
  int64_t headersWithoutResponse = 0;    // ... after which no byte came before the next break
  std::map<size_t, LengthTally> lengths; // by data length; responses too long for a frame go
                                         // to tooLong instead
  int64_t tooLong = 0;                   // responses of more than kMaxInferredLength data bytes
  int64_t byteErrors = 0;                // responses with a stop-bit or undefined-bit error
  std::vector<int64_t> headerTimes;      // start of each header's break, in time order
};

// A frame of the inferred description.
struct InferredFrame {
  uint8_t frameId = 0;
  std::string name;        // ID_<hex>, or MasterReq / SlaveResp
  bool diagnostic = false; // 0x3C or 0x3D: a Diagnostic_frames entry, classic, 8 bytes
  ChecksumModel model = ChecksumModel::enhanced;
  size_t length = 0;          // data bytes
  int64_t verified = 0;       // responses of `length` data bytes whose checksum is right
  int64_t checksumErrors = 0; // responses of `length` data bytes whose checksum is wrong
};

struct InferredNetwork {
  double measuredBitRate = 0; // bit/s from the sync fields; 0 when none was measured
  double speedKbps = 0;       // LIN_speed: a standard rate when near one, else the measurement
  int64_t headers = 0;        // break and sync field pairs
  int64_t headersWithoutPid = 0;
  int64_t parityErrors = 0;           // headers whose protected identifier's parity is wrong
  std::vector<IdTraffic> traffic;     // every identifier seen, ascending
  std::vector<InferredFrame> frames;  // ascending identifier
  std::vector<uint8_t> unverifiedIds; // responses seen, but no checksum verified
};

// Where the traffic came from, for the comment at the top of the file.
struct TrafficSource {
  std::string capture; // the capture file's name
  std::string channel; // the channel's name in the capture
};

// The LIN_speed value in kbit/s for a measured rate in bit/s: the nearest of the standard
// rates 2.4, 9.6, 10.417, 19.2 and 20 kbit/s when within 2 % of it, else the measurement.
double ldfSpeedKbps(double bitRate);

// Groups the bit layer's elements into headers and responses and decides the frames.
// Elements before the first break, and bytes after a header without a valid protected
// identifier, belong to no identifier.
InferredNetwork inferNetwork(const BitElement *elements, size_t count, double measuredBitRate);

// The description file of `network` (LIN 2.1), with a comment block on what the traffic
// showed and what it cannot show. Meaningful only when `network.frames` is not empty.
std::string describeNetwork(const InferredNetwork &network, const TrafficSource &source);

// One line saying why `network` holds no frame to describe: no header, or headers but no
// response whose checksum verifies. Empty when it holds frames.
std::string whyNoFrames(const InferredNetwork &network);

} // namespace lindecode
