// Properties of decoding over simulated traffic: seeded random networks (frame identifiers,
// lengths, publishers) and random frames, with a fault injected into some frames at a known
// place. Every byte that no fault touches comes back with its value, element times never
// decrease on any layer, and every injected fault shows on the frame it was put into and on
// no other one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "lin_decoder/lin_decoder.h"
#include "linsim.h"
#include "test_host.h"

namespace {

using testhost::TestHost;

// A fault and how it shows: the script option that injects it, the layer-2 flags of the
// faulty frame, whether layer 1 flags a stop bit, and whether the checksum byte is sent.
struct FaultKind {
  const char *name;
  const char *option; // %d: the data byte the fault is put on (0 = the first)
  uint8_t frameFlags;
  bool stopBitFlagged;
  bool checksumArrives;
};

const FaultKind kFaults[] = {
    {"none", "", 0, false, true},
    {"checksum", "badchecksum", checksumError, false, true},
    {"stop_bit", "stopbit=d%d", physicalBitError, true, true},
    {"dropped_checksum", "drop=1", frameIncomplete, false, false},
};

struct SentFrame {
  uint8_t id = 0;
  std::vector<uint8_t> data;
  const FaultKind *fault = &kFaults[0];
  int faultByte = 0;
};

struct Network {
  std::string ldf;
  std::vector<std::pair<uint8_t, unsigned>> frames; // identifier, length
};

Network randomNetwork(std::mt19937_64 &random) {
  Network n;
  std::vector<uint8_t> ids;
  for (uint8_t id = 0; id < 0x3C; ++id) {
    ids.push_back(id);
  }
  std::shuffle(ids.begin(), ids.end(), random);
  const size_t count = 2 + random() % 6;
  std::string signals;
  std::string frames;
  for (size_t f = 0; f < count; ++f) {
    const unsigned length = 1 + static_cast<unsigned>(random() % 8);
    n.frames.emplace_back(ids[f], length);
    const char *publisher = random() % 2 == 0 ? "M" : "S";
    const char *subscriber = publisher[0] == 'M' ? "S" : "M";
    frames += "  F" + std::to_string(f) + ": " + std::to_string(ids[f]) + ", " + publisher + ", " +
              std::to_string(length) + " {\n";
    for (unsigned b = 0; b < length; ++b) {
      const std::string name = "F" + std::to_string(f) + "B" + std::to_string(b);
      signals += "  " + name + ": 8, 0, " + publisher + ", " + subscriber + ";\n";
      frames += "    " + name + ", " + std::to_string(8 * b) + ";\n";
    }
    frames += "  }\n";
  }
  n.ldf =
      "LIN_description_file;\nLIN_protocol_version = \"2.1\";\nLIN_language_version = "
      "\"2.1\";\nLIN_speed = 19.2 kbps;\nNodes {\n  Master: M, 10 ms, 0.1 ms;\n  Slaves: S;\n}\n"
      "Signals {\n" +
      signals + "}\nFrames {\n" + frames + "}\n";
  return n;
}

std::vector<SentFrame> randomTraffic(std::mt19937_64 &random, const Network &network) {
  std::vector<SentFrame> sent(10 + random() % 20);
  for (SentFrame &frame : sent) {
    const auto &[id, length] = network.frames[random() % network.frames.size()];
    frame.id = id;
    for (unsigned b = 0; b < length; ++b) {
      frame.data.push_back(static_cast<uint8_t>(random()));
    }
    frame.fault = &kFaults[random() % std::size(kFaults)];
    frame.faultByte = static_cast<int>(random() % length); // d0 = the first data byte
  }
  return sent;
}

std::string scriptOf(const std::vector<SentFrame> &sent) {
  // A recessive bit between characters: a dominant stop bit then ends before the next start
  // bit, so that the fault stays within its own character.
  std::string script = "bitrate 19200\ninterbyte 1bit\n";
  for (const SentFrame &frame : sent) {
    char line[200];
    std::snprintf(line, sizeof line, "frame 0x%02X", frame.id);
    script += line;
    for (uint8_t b : frame.data) {
      std::snprintf(line, sizeof line, " %02X", b);
      script += line;
    }
    std::snprintf(line, sizeof line, frame.fault->option, frame.faultByte);
    script += std::string(" ") + line + "\ngap 3ms\n";
  }
  return script;
}

struct Decoded {
  std::vector<BitElement> bits;
  std::vector<FrameElement> frames;
  std::vector<SignalElement> signals;
  std::vector<uint8_t> storage[4];
};

template <typename T> std::vector<T> records(const std::vector<uint8_t> &bytes, int64_t count) {
  std::vector<T> out(static_cast<size_t>(count));
  if (count > 0) {
    std::memcpy(out.data(), bytes.data(), sizeof(T) * static_cast<size_t>(count));
  }
  return out;
}

bool decode(TestHost &host, const capture::Capture &c, const std::string &ldfPath, Decoded &d) {
  host.setSetting("<ldf>", ldfPath);
  host.setEdges(c.channels[0].initialLevel, c.start, c.channels[0].edges, c.end);
  if (host.load(PROTO_Interface) != 1) {
    return false;
  }
  const int64_t n1 = host.runLayer(1, d.storage[1], host.sampleCount());
  if (n1 < 0) {
    return false;
  }
  const int64_t n2 = host.runLayer(2, d.storage[2], n1, d.storage[1].data(), n1);
  if (n2 < 0) {
    return false;
  }
  const int64_t n3 = host.runLayer(3, d.storage[3], 2 * n2 + 2, d.storage[2].data(), n2);
  if (n3 < 0) {
    return false;
  }
  d.bits = records<BitElement>(d.storage[1], n1);
  d.frames = records<FrameElement>(d.storage[2], n2);
  d.signals = records<SignalElement>(d.storage[3], n3);
  return true;
}

class TrafficProperties : public testing::TestWithParam<uint64_t> {};

TEST_P(TrafficProperties, BytesTimesAndFaultsComeBackWhereTheyWereSent) {
  std::mt19937_64 random(GetParam());
  const Network network = randomNetwork(random);
  const std::vector<SentFrame> sent = randomTraffic(random, network);
  const std::string script = scriptOf(sent);
  SCOPED_TRACE(network.ldf + script);

  const std::filesystem::path ldfPath = std::filesystem::temp_directory_path() /
                                        ("lin_property_" + std::to_string(GetParam()) + ".ldf");
  std::ofstream(ldfPath) << network.ldf;
  linsim::Script parsed;
  capture::Capture c;
  std::string error;
  ASSERT_TRUE(linsim::parseScript("property.lin", script, nullptr, parsed, error)) << error;
  linsim::SimulationOptions options;
  options.seed = GetParam();
  ASSERT_TRUE(linsim::simulate(parsed, options, c, error)) << error;

  TestHost host;
  Decoded d;
  ASSERT_TRUE(decode(host, c, ldfPath.string(), d)) << testing::PrintToString(host.logLines());
  std::filesystem::remove(ldfPath);

  // Element times never decrease, on any layer.
  for (size_t i = 1; i < d.bits.size(); ++i) {
    EXPECT_LE(d.bits[i - 1].startTime, d.bits[i].startTime) << "bit element " << i;
  }
  for (size_t i = 1; i < d.frames.size(); ++i) {
    EXPECT_LE(d.frames[i - 1].startTime, d.frames[i].startTime) << "frame " << i;
  }
  for (size_t i = 1; i < d.signals.size(); ++i) {
    EXPECT_LE(d.signals[i - 1].startTime, d.signals[i].startTime) << "signal element " << i;
  }

  // One frame element per frame sent, each with its identifier and the bytes no fault touched.
  ASSERT_EQ(d.frames.size(), sent.size());
  for (size_t f = 0; f < sent.size(); ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f << " (" << sent[f].fault->name << ")");
    const SentFrame &s = sent[f];
    const FrameElement &e = d.frames[f];
    EXPECT_EQ(e.frameId, s.id);
    EXPECT_EQ(e.flags, s.fault->frameFlags);
    ASSERT_EQ(e.dataCount, s.data.size());
    for (size_t b = 0; b < s.data.size(); ++b) {
      EXPECT_EQ(e.data.bytes[b], s.data[b]) << "data byte " << b;
    }
    if (s.fault->checksumArrives && s.fault != &kFaults[1]) {
      EXPECT_EQ(e.checksum,
                linsim::linChecksum(linsim::protectedId(s.id), s.data.data(), s.data.size(), true));
    }
  }

  // Layer 1: stop-bit errors exactly on the bytes they were put on.
  std::vector<int64_t> flaggedStarts;
  for (const BitElement &b : d.bits) {
    if ((b.flags & stopBitError) != 0) {
      flaggedStarts.push_back(b.startTime);
    }
  }
  std::vector<int64_t> expectedStarts;
  size_t bit = 0;
  for (size_t f = 0; f < sent.size(); ++f) {
    // Break, sync, PID, then the data bytes of this frame.
    while (bit < d.bits.size() && d.bits[bit].kind != breakField) {
      ++bit;
    }
    const size_t pid = bit + 2;
    const size_t faulty = pid + 1 + static_cast<size_t>(sent[f].faultByte);
    if (sent[f].fault->stopBitFlagged && faulty < d.bits.size()) {
      expectedStarts.push_back(d.bits[faulty].startTime);
    }
    ++bit;
  }
  EXPECT_EQ(flaggedStarts, expectedStarts);

  // Layer 3: a frame error exactly on the elements of faulty frames.
  for (const SignalElement &s : d.signals) {
    if (s.flags == idleElement) {
      continue;
    }
    ASSERT_EQ(s.frameElements.count, 1u);
    const FrameElement *frame = nullptr;
    std::memcpy(&frame, s.frameElements.data + s.frameElements.head * s.frameElements.elementSize,
                sizeof frame);
    const size_t f =
        static_cast<size_t>(frame - reinterpret_cast<const FrameElement *>(d.storage[2].data()));
    ASSERT_LT(f, sent.size());
    EXPECT_EQ((s.flags & frameError) != 0, sent[f].fault->frameFlags != 0) << "frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, TrafficProperties, testing::Range<uint64_t>(1, 41));

} // namespace
