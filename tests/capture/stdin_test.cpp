// Captures read from standard input through a pipe, as "-" and as "/dev/stdin": each format
// is recognised by its content without seeking and reads as the same file does from disk,
// also when it is many read blocks long.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "capture_test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using capture_test::readFile;
using capture_test::scratchDir;

#ifndef _WIN32
// Reads `path` ("-" or "/dev/stdin") while another thread writes `content` into a pipe that
// stands in for standard input.
bool readThroughPipe(const std::string &path, const std::string &content,
                     const capture::ReadOptions &options, capture::Capture &out,
                     std::string &error) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return false;
  }
  std::fflush(stdin);
  // Keeps the real standard input open under another number, so that it can be put back after the
  // read.
  const int savedStdin = dup(0);
  dup2(fds[0], 0);
  // Descriptor 0 is now the only read end, so putting the old standard input back there also
  // closes the pipe.
  close(fds[0]);
  // An end-of-file mark left on the stream by an earlier read would otherwise make this one look
  // empty.
  std::clearerr(stdin);
  // A pipe holds only a limited amount, so writing a long capture from this thread before reading
  // would block for good. The content is held by reference, which works because the thread is
  // joined before the function returns.
  std::thread writer([&content, fd = fds[1]] {
    size_t done = 0;
    while (done < content.size()) {
      // One call may take only a part of the bytes, so the loop goes on from where it stopped.
      const ssize_t n = write(fd, content.data() + done, content.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<size_t>(n);
    }
    // This is the only write end; closing it is what gives the reader its end of file.
    close(fd);
  });
  // The result is kept until the end, so standard input is put back after a failed read too.
  const bool ok = capture::readCapture(path, options, out, error);
  writer.join();
  dup2(savedStdin, 0);
  close(savedStdin);
  std::clearerr(stdin);
  return ok;
}

// A long capture: many edges at varying spacing on two channels, over 1 MiB of VCD or CSV.
capture::Capture longCapture() {
  capture::Capture c;
  c.channels.push_back(capture::Channel{"LIN", 1, {}});
  c.channels.push_back(capture::Channel{"other", 0, {}});
  int64_t t = 0;
  for (int k = 0; k < 60000; ++k) {
    // The steps run from 40 to 52 whole microseconds, for example 40, 47 and 41 at the start, so
    // every edge falls exactly on a sample at 1 MHz.
    t += 1000 * (40 + (k * 7) % 13);
    // Even steps go to the first channel and odd ones to the second, 30000 edges each.
    c.channels[static_cast<size_t>(k % 2)].edges.push_back(t);
  }
  c.end = t + 100000;
  return c;
}
#endif

TEST(StandardInput, EveryFormatReadsAsFromTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the test replaces file descriptor 0 through POSIX calls";
#else
  const auto dir = scratchDir();
  const capture::Capture source = longCapture();
  struct Case {
    capture::Format format;
    const char *fileName;
    uint64_t writeRate;
  };
  const Case cases[] = {
      {capture::Format::Vcd, "long.vcd", 1000000}, {capture::Format::Vcd, "exact.vcd", 0},
      {capture::Format::Csv, "long.csv", 0},       {capture::Format::Sigrok, "long.sr", 1000000},
      {capture::Format::Raw, "long.bin", 1000000},
  };
  for (const Case &c : cases) {
    for (const char *input : {"-", "/dev/stdin"}) {
      SCOPED_TRACE(std::string(c.fileName) + " as " + input);
      const std::string path = (dir / c.fileName).string();
      std::string error;
      capture::WriteOptions write;
      write.sampleRateHz = c.writeRate;
      ASSERT_TRUE(capture::writeCapture(path, c.format, source, write, error)) << error;
      capture::ReadOptions read;
      // Raw samples carry no rate, so the reader must be told; the other formats have to do
      // without the option.
      read.sampleRateHz = c.format == capture::Format::Raw ? c.writeRate : 0;
      // The pipe is compared with the file read back, not with the source, so whatever a format
      // does not keep plays no part.
      capture::Capture fromFile;
      ASSERT_TRUE(capture::readCapture(path, read, fromFile, error)) << error;
      capture::Capture fromPipe;
      ASSERT_TRUE(readThroughPipe(input, readFile(path), read, fromPipe, error)) << error;
      ASSERT_EQ(fromPipe.channels.size(), fromFile.channels.size());
      for (size_t k = 0; k < fromFile.channels.size(); ++k) {
        EXPECT_EQ(fromPipe.channels[k].name, fromFile.channels[k].name);
        EXPECT_EQ(fromPipe.channels[k].initialLevel, fromFile.channels[k].initialLevel);
        EXPECT_EQ(fromPipe.channels[k].edges, fromFile.channels[k].edges);
      }
      EXPECT_EQ(fromPipe.start, fromFile.start);
      EXPECT_EQ(fromPipe.end, fromFile.end);
      EXPECT_EQ(fromPipe.samplePeriodNs, fromFile.samplePeriodNs);
      // Guards against two results that agree only because both are nearly empty.
      EXPECT_GT(fromFile.channels[0].edges.size(), 1000u);
    }
  }
#endif
}

TEST(StandardInput, ProblemsNameStandardInput) {
#ifdef _WIN32
  GTEST_SKIP() << "the test replaces file descriptor 0 through POSIX calls";
#else
  struct Case {
    std::string content;
    uint64_t rate;
    const char *problem;
  };
  // The VCD text has its bad change on the seventh line, counting from $timescale, and the message
  // must give that number. The last case starts with the zip signature, which is enough to have it
  // treated as a sigrok session.
  const Case cases[] = {
      {"", 0, "standard input: empty file"},
      {std::string("\x01\x02\x00\x05", 4), 0, "standard input: unknown capture format"},
      {"$timescale 1 ns $end\n$var wire 1 ! LIN $end\n$enddefinitions $end\n#0\n1!\n#5\nq!\n", 0,
       "standard input:7: bad value change 'q!'"},
      {"PK\x03\x04 this is no zip", 0, "standard input: not a readable sigrok session"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.problem);
    capture::ReadOptions read;
    read.sampleRateHz = c.rate;
    capture::Capture out;
    std::string error;
    EXPECT_FALSE(readThroughPipe("-", c.content, read, out, error));
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
  // Bytes that are nothing else are raw samples when a rate is given.
  capture::ReadOptions read;
  read.sampleRateHz = 1000000;
  capture::Capture out;
  std::string error;
  ASSERT_TRUE(readThroughPipe("-", std::string("\x01\x01\x00\x00\x01", 5), read, out, error))
      << error;
  // One byte per sample gives a channel for each of its 8 bits. Bit 0 falls at sample 2 and rises
  // at sample 4, at 1000 ns per sample.
  ASSERT_EQ(out.channels.size(), 8u);
  EXPECT_EQ(out.channels[0].edges, (std::vector<int64_t>{2000, 4000}));
#endif
}

} // namespace
