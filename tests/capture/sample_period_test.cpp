// The sample period each reader finds: the stated rate of sampled files, the VCD timescale or
// the coarser common step of its times, the common step of a CSV time column, and no grid
// where the edges only share a step because the signal is regular.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "capture_internal.h"
#include "capture_test_support.h"

namespace {

// `count` edge times on a grid of `step` units from `origin`, spaced unevenly by 40 to 52
// steps, as a line with bytes of varying content would be.
std::vector<long long> gridTimes(long long origin, long long step, int count) {
  std::vector<long long> times;
  long long t = origin;
  for (int k = 0; k < count; ++k) {
    t += step * (40 + (k * 7) % 13);
    times.push_back(t);
  }
  return times;
}

// Every edge a whole number of `period` units after the first: a regular signal, not a grid.
std::vector<long long> regularTimes(long long origin, long long period, int count) {
  std::vector<long long> times;
  long long t = origin;
  for (int k = 0; k < count; ++k) {
    t += period * (1 + k % 3);
    times.push_back(t);
  }
  return times;
}

std::string vcd(const std::string &timescale, const std::vector<long long> &times) {
  std::string text = "$timescale " + timescale +
                     " $end\n$scope module m $end\n"
                     "$var wire 1 ! LIN $end\n$upscope $end\n$enddefinitions $end\n#0\n1!\n";
  int level = 1;
  for (const long long t : times) {
    level ^= 1;
    text += "#" + std::to_string(t) + "\n" + std::to_string(level) + "!\n";
  }
  text += "#" + std::to_string(times.back() + 1) + "\n";
  return text;
}

// A time column in seconds with nine decimals: times are given in ns.
std::string csv(const std::vector<long long> &times) {
  std::string text = "Time [s],LIN\n0.000000000,1\n";
  int level = 1;
  for (const long long t : times) {
    level ^= 1;
    char row[64];
    std::snprintf(row, sizeof row, "%lld.%09lld,%d\n", t / 1000000000, t % 1000000000, level);
    text += row;
  }
  return text;
}

struct Case {
  const char *what;
  const char *fileName;
  std::string content;
  double periodNs;
};

TEST(SamplePeriod, EachReaderFindsTheGridOfItsTimes) {
  std::string sampleLines = "; Samplerate: 2 MHz\nLIN\n";
  for (int k = 0; k < 100; ++k) {
    sampleLines += (k / 10) % 2 == 0 ? "1\n" : "0\n";
  }
  const Case cases[] = {
      {"VCD, 1 ns timescale, edges on no coarser grid", "a.vcd", vcd("1 ns", gridTimes(3, 1, 40)),
       1},
      {"VCD, 100 ns timescale, times in steps of 5 (2 MHz)", "b.vcd",
       vcd("100 ns", gridTimes(0, 5, 40)), 500},
      {"VCD, 10 ps timescale, times in steps of 33333 (3 MHz)", "c.vcd",
       vcd("10 ps", gridTimes(0, 33333, 40)), 333.33},
      {"VCD, 1 us timescale (the timescale is the grid)", "d.vcd", vcd("1 us", gridTimes(0, 1, 40)),
       1000},
      {"VCD, regular signal on a 50 us bit time: no grid", "e.vcd",
       vcd("1 ns", regularTimes(1000, 50000, 40)), 1},
      {"VCD, too few edges to tell a step", "f.vcd", vcd("1 ns", gridTimes(0, 1000, 5)), 1},
      {"CSV, seconds in steps of 1 us", "g.csv", csv(gridTimes(0, 1000, 40)), 1000},
      {"CSV, exact ns times", "h.csv", csv(gridTimes(7, 1, 40)), 1},
      {"CSV, regular signal: no grid", "i.csv", csv(regularTimes(1000, 50000, 40)), 0},
      {"CSV, one sample per line at 2 MHz", "j.csv", sampleLines, 500},
  };
  const auto dir = capture_test::scratchDir();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = capture_test::writeFile(dir / c.fileName, c.content);
    capture::Capture capture;
    std::string error;
    ASSERT_TRUE(capture::readCapture(path, {}, capture, error)) << error;
    EXPECT_NEAR(capture.samplePeriodNs, c.periodNs, 0.01);
  }
}

TEST(SamplePeriod, SampledFormatsTakeTheirRate) {
  const auto dir = capture_test::scratchDir();
  capture::Capture source;
  source.channels.push_back(capture::Channel{"LIN", 1, {1000, 53000, 105000, 157000}});
  source.end = 300000;
  struct Sampled {
    capture::Format format;
    const char *fileName;
    uint64_t rateHz;
    double periodNs;
  };
  const Sampled cases[] = {
      {capture::Format::Sigrok, "a.sr", 1000000, 1000},
      {capture::Format::Sigrok, "b.sr", 4000000, 250},
      {capture::Format::Raw, "c.bin", 500000, 2000},
  };
  for (const Sampled &c : cases) {
    SCOPED_TRACE(c.fileName);
    const std::string path = (dir / c.fileName).string();
    std::string error;
    capture::WriteOptions write;
    write.sampleRateHz = c.rateHz;
    ASSERT_TRUE(capture::writeCapture(path, c.format, source, write, error)) << error;
    capture::ReadOptions read;
    read.sampleRateHz = c.format == capture::Format::Raw ? c.rateHz : 0;
    capture::Capture back;
    ASSERT_TRUE(capture::readCapture(path, read, back, error)) << error;
    EXPECT_DOUBLE_EQ(back.samplePeriodNs, c.periodNs);
  }
}

// The step test counts intervals shorter than eight steps as integers; it must count them as a
// comparison of doubles would, for fractional steps, steps near the bound of exact doubles
// and past it, and with as many short intervals as long ones (the median on the border).
TEST(SamplePeriod, StepTestCountsShortIntervalsAsDoublesDo) {
  const auto reference = [](const capture::Capture &capture, double step) {
    size_t intervals = 0;
    size_t shorter = 0;
    for (const capture::Channel &channel : capture.channels) {
      for (size_t i = 1; i < channel.edges.size() && intervals < (size_t{1} << 20); ++i) {
        ++intervals;
        shorter +=
            static_cast<double>(channel.edges[i] - channel.edges[i - 1]) < step * 8 ? 1u : 0u;
      }
    }
    return intervals < capture::detail::kMinStepIntervals ? 0.0
                                                          : (shorter <= intervals / 2 ? step : 0.0);
  };
  std::mt19937_64 random(8);
  const double steps[] = {
      1, 12.5, 1000, 0.3, 1125899906842624.0 /* 2^50 */, 1.5 * 9007199254740992.0 /* past 2^53 */};
  for (const double step : steps) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(testing::Message() << "step " << step << " round " << round);
      capture::Capture capture;
      const int channels = 1 + round % 3;
      for (int k = 0; k < channels; ++k) {
        capture::Channel channel;
        int64_t t = 0;
        const int count = 10 + static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
          // Intervals on both sides of eight steps, and right at it.
          const double factor = std::vector<double>{7.0, 8.0, 9.0, 7.999, 8.001}[random() % 5];
          t += std::max<int64_t>(1, static_cast<int64_t>(step * factor) +
                                        static_cast<int64_t>(random() % 3) - 1);
          channel.edges.push_back(t);
        }
        capture.channels.push_back(channel);
      }
      EXPECT_EQ(capture::detail::plausibleStepNs(capture, step), reference(capture, step));
    }
  }
}

} // namespace
