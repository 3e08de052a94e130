// Script errors name the file, the line and the problem; nothing half-parsed is played.
#include <gtest/gtest.h>

#include "linsim.h"

namespace {

TEST(ScriptErrors, NameFileLineAndProblem) {
  struct Case {
    std::string script;
    const char *where;
    const char *problem;
  };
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
    bool ok = linsim::parseScript("traffic.lin", c.script, nullptr, script, error);
    if (ok) {
      capture::Capture out;
      ok = linsim::simulate(script, {}, out, error);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(std::string("traffic.lin") + c.where), std::string::npos) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
}

} // namespace
