// Script errors name the file, the line and the problem; nothing half-parsed is played.
#include <gtest/gtest.h>

#include "linsim.h"

namespace {

// Feeds faulty scripts to linsim::parseScript and linsim::simulate and checks that they are
// refused with a message naming the script, the line and the problem. Table tests look for
// expected substrings in the error text, so the wording around them may change. Two smaller tests
// pin the eight-byte data limit, for bytes written in the script and for a frame from a network
// description. The last test covers an error that depends on the sample rate and so appears only
// while playing.
TEST(ScriptErrors, NameFileLineAndProblem) {
  struct Case {
    // A std::string rather than a char pointer because the last row holds a NUL byte: 'gap 1ms',
    // the NUL and the newline are the 9 characters given to its constructor, and a C string would
    // end after 'gap 1ms'.
    std::string script;
    const char *where;
    const char *problem;
  };
  // Byte counts in the messages start at the sync field: '0x10 01 02' gives sync, identifier, two
  // data bytes and checksum, 5 in all, so drop=6 is too many. With one data byte there are 4.
  const Case cases[] = {
      {"bitrate fast\n", ":1:", "bad bit rate 'fast'"},
      {"bitrate 0\n", ":1:", "bad bit rate"},
      {"bitrate\n", ":1:", "usage: bitrate"},
      {"# comment\n\ngap 5\n", ":3:", "bad gap '5'"},
      {"gap -1ms\n", ":1:", "bad gap '-1ms'"},
      {"gap 5 ms\n", ":1:", "usage: gap"},
      {"frobnicate\n", ":1:", "unknown statement 'frobnicate'"},
      {"frame 64 01\n", ":1:", "out of range (0 to 63)"},
      {"frame 0xZZ\n", ":1:", "bad frame identifier '0xZZ'"},
      {"frame 0x10 01 02 classic 03\n", ":1:", "data byte '03' after the options"},
      {"frame 0x10 01 wobble\n", ":1:", "unknown option 'wobble'"},
      {"frame 0x10 01 colour=red\n", ":1:", "unknown option 'colour'"},
      {"frame 0x10 01 02 drop=6\n", ":1:", "drop=6 but there are only 5 bytes after the break"},
      {"frame 0x10 01 02 stopbit=d2\n", ":1:", "'d2' selects no data byte (the frame has 2)"},
      {"frame 0x10 stopbit=checksum\n", ":1:", "the frame has no response"},
      {"frame 0x10 01 stopbit=7\n", ":1:", "byte 7 does not exist (4 bytes after the break)"},
      {"frame 0x10 01 02 drop=1 stopbit=checksum\n", ":1:", "selects a dropped byte"},
      {"frame 0x10 01 stopbit=middle\n", ":1:", "bad byte selector 'middle'"},
      {"frame 0x10 01 stopbit=break\n", ":1:", "'break' can only take spikes"},
      {"frame 0x10 01 spike=d0,4\n", ":1:", "bad spike 'd0,4'"},
      {"frame 0x10 01 spike=d0,12,1us\n", ":1:", "outside the byte"},
      {"frame 0x10 01 spike=d0,3,1us,2\n", ":1:", "bad spike level '2'"},
      {"frame 0x10 01 offset=80%\n", ":1:", "bad bit-rate offset '80%'"},
      {"frame 0x10 01 break=0\n", ":1:", "bad break length '0'"},
      {"frame 0x10 01 pid=123\n", ":1:", "bad pid '123'"},
      {"frame 0x10 01 jitter=lots\n", ":1:", "bad jitter 'lots'"},
      {"frame MotorCmd Speed=1\n",
       ":1:", "frame 'MotorCmd' by name needs a description file (--ldf)"},
      {"bytes\n", ":1:", "usage: bytes"},
      {"bytes 01 pid=02\n", ":1:", "option 'pid' needs a frame header"},
      {"diag request\n", ":1:", "usage: diag"},
      {"diag query 10 02\n", ":1:", "usage: diag"},
      {"diag request 01 02 03 04 05 06 07 08 09\n", ":1:", "at most 8 bytes"},
      {"gap 1ms\nframe 0x10 01 02 03 04 05 06 07 08 09\n",
       ":2:", "9 data bytes: a LIN frame carries at most 8"},
      {"frame 0x10 01 02 03 04 05 06 07 08 09 0A 0B classic\n", ":1:", "11 data bytes"},
      {"checksum fancy\n", ":1:", "bad checksum model 'fancy'"},
      {"spike 2us level=3\n", ":1:", "bad spike level '3'"},
      {"spike 2us when=now\n", ":1:", "unknown spike option 'when=now'"},
      {"channel \"unterminated\n", ":1:", "unterminated quoted text"},
      {"repeat 3 {\nframe 0x10 01\n", ":1:", "repeat block is not closed"},
      {"repeat 3\n", ":1:", "usage: repeat COUNT {"},
      {"repeat many {\n}\n", ":1:", "bad repeat count 'many'"},
      {"frame 0x10\n}\n", ":2:", "'}' without an open repeat block"},
      {"repeat 2 {\n  repeat 2 {\n    frame 0x10 01 fizz\n  }\n}\n",
       ":3:", "unknown option 'fizz'"},
      {"frame 0x10\nlead 1ms\n", ":2:", "lead must come before the first frame"},
      {std::string("gap 1ms\0\n", 9), ":1:", "NUL byte"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    linsim::Script script;
    std::string error;
    // The null network matters for the MotorCmd row: with no description loaded, a frame given by
    // name has to be refused.
    bool ok = linsim::parseScript("traffic.lin", c.script, nullptr, script, error);
    // The error may come from either stage. A script that parses is also played, so a row stays
    // valid if its check moves from parseScript to simulate.
    if (ok) {
      capture::Capture out;
      ok = linsim::simulate(script, {}, out, error);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(std::string("traffic.lin") + c.where), std::string::npos) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
}

TEST(ScriptErrors, EightDataBytesAreTheMostAFrameCarries) {
  // Eight bytes are a frame; longer runs of characters are still possible with 'bytes'.
  for (const char *text :
       {"frame 0x10 01 02 03 04 05 06 07 08\n", "bytes 01 02 03 04 05 06 07 08 09 0A\n"}) {
    SCOPED_TRACE(text);
    linsim::Script script;
    std::string error;
    EXPECT_TRUE(linsim::parseScript("traffic.lin", text, nullptr, script, error)) << error;
  }
}

TEST(ScriptErrors, DescriptionFileFrameLongerThanEightBytes) {
  // The loader keeps any length up to 255 that a file gives; such a frame cannot be sent.
  linsim::Network network;
  linsim::FrameInfo frame;
  frame.name = "Long";
  frame.hasId = true;
  frame.id = 0x10;
  // One above the limit, and given by the description instead of by bytes in the script, so the
  // parser has to take the count from here.
  frame.length = 9;
  network.frames.push_back(frame);
  linsim::Script script;
  std::string error;
  EXPECT_FALSE(linsim::parseScript("names.lin", "gap 1ms\nframe Long\n", &network, script, error));
  EXPECT_NE(error.find("names.lin:2: frame 'Long' has 9 data bytes in the description file"),
            std::string::npos)
      << error;
  // The same frame cut to 8 bytes must parse, which shows that the length alone caused the
  // refusal; name, identifier and script text are unchanged.
  network.frames[0].length = 8;
  EXPECT_TRUE(linsim::parseScript("names.lin", "gap 1ms\nframe Long\n", &network, script, error))
      << error;
}

TEST(ScriptErrors, SampleRateBelowEightSamplesPerBit) {
  struct Case {
    const char *script;
    uint64_t sampleRateHz;
    const char *where;   // null: the script plays
    const char *problem; // with the bit rate and where it was set
  };
  const Case cases[] = {
      // 19200 bit/s is the default: 153.6 kHz are exactly 8 samples per bit.
      {"frame 0x10 01\n", 153600, nullptr, nullptr},
      {"frame 0x10 01\n", 150000,
       ":1:", "sample rate 150000 Hz gives only 7.81 samples per bit at 19200 bit/s (the default)"},
      {"frame 0x10 01\n", 0, nullptr, nullptr}, // exact times: no limit
      {"bitrate 1000000\nframe 0x10 01\n", 0, nullptr, nullptr},
      // The bit rate in force when characters are sent counts, and the line that sends them.
      {"bitrate 9600\nframe 0x10 01\nbitrate 20000\ngap 1ms\nframe 0x11 02\n", 100000,
       ":5:", "5.00 samples per bit at 20000 bit/s (set on line 3); at least 8 are needed"},
      {"bitrate 200000\ngap 1ms\nbitrate 9600\nframe 0x10 01\n", 100000, nullptr, nullptr},
      {"bitrate 2400\ngap 1ms\nbytes 55 AA\n", 16000, ":3:", "6.67 samples per bit at 2400 bit/s"},
      // The first round plays at the default rate, the second at the rate set in the first.
      {"repeat 2 {\n  frame 0x10 01\n  bitrate 40000\n}\n", 160000,
       ":2:", "4.00 samples per bit at 40000 bit/s (set on line 3)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    linsim::Script script;
    std::string error;
    // Parsing must succeed even for rows that fail later: the sample rate arrives with the options
    // of simulate, so the parser cannot judge it.
    ASSERT_TRUE(linsim::parseScript("traffic.lin", c.script, nullptr, script, error)) << error;
    linsim::SimulationOptions options;
    options.sampleRateHz = c.sampleRateHz;
    capture::Capture out;
    const bool ok = linsim::simulate(script, options, out, error);
    if (c.where == nullptr) {
      EXPECT_TRUE(ok) << error;
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(std::string("traffic.lin") + c.where + " "), std::string::npos) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
}

} // namespace
