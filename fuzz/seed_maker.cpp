// Writes the seed corpora of the fuzz targets, one folder per target under OUT:
//   fuzz_seed_maker OUT NAME SCRIPT LDF [NAME SCRIPT LDF ...]
// Each traffic script (LDF "-": none) is played out by the simulator, and the capture is
// written as each target reads it: files of every format, scripts, channel inputs for the
// plug-in targets (see fuzz_inputs.h). A description file without a script of its own
// (SCRIPT "-") gets one that sends each of its frames once.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "fuzz_inputs.h"
#include "linsim.h"
#include "zip_archive.h"

namespace {

namespace fs = std::filesystem;

bool readFile(const fs::path &path, std::string &data) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  data = text.str();
  return static_cast<bool>(in) || in.eof();
}

void writeSeed(const fs::path &out, const char *target, const std::string &name,
               const std::string &data) {
  fs::create_directories(out / target);
  std::ofstream file(out / target / name, std::ios::binary);
  file.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The capture as a file of `format` sampled at `rateHz` (0: as it is), read back as bytes.
bool captureBytes(const capture::Capture &c, capture::Format format, uint64_t rateHz,
                  const fs::path &scratch, std::string &data) {
  capture::WriteOptions options;
  options.sampleRateHz = rateHz;
  std::string error;
  if (!capture::writeCapture(scratch.string(), format, c, options, error)) {
    std::fprintf(stderr, "fuzz_seed_maker: %s\n", error.c_str());
    return false;
  }
  return readFile(scratch, data);
}

// The contents of a session file for sr_fuzz's structured mode: metadata and the logic data.
bool sessionParts(const fs::path &session, std::string &metadata, std::string &logic) {
  using namespace capture::detail;
  std::string reason;
  ZipReaderPtr archive = zipOpenForReading(session.string(), reason);
  if (!archive) {
    return false;
  }
  for (size_t i = 0; i < zipEntryCount(*archive); ++i) {
    const std::string name = zipEntryName(*archive, i);
    std::string *target = name == "metadata"               ? &metadata
                          : name.rfind("logic-1-", 0) == 0 ? &logic
                                                           : nullptr;
    if (target != nullptr) {
      zipReadEntry(
          *archive, i,
          [target](const unsigned char *d, size_t n) {
            target->append(reinterpret_cast<const char *>(d), n);
          },
          reason);
    }
  }
  return !metadata.empty();
}

std::string scriptForNetwork(const linsim::Network &network) {
  std::string script = "bitrate 19200\n";
  for (const linsim::FrameInfo &frame : network.frames) {
    if (frame.hasId && frame.unconditional) {
      script += "frame " + frame.name + "\ngap 5ms\n";
    }
  }
  return script;
}

bool makeSeeds(const fs::path &out, const std::string &name, const std::string &scriptPath,
               const std::string &ldfPath) {
  linsim::Network network;
  std::string ldfText;
  std::string error;
  if (ldfPath != "-") {
    std::vector<std::string> log;
    if (!linsim::loadNetwork(ldfPath, "", network, log, error) || !readFile(ldfPath, ldfText)) {
      std::fprintf(stderr, "fuzz_seed_maker: %s: %s\n", ldfPath.c_str(), error.c_str());
      return false;
    }
  }
  std::string text;
  if (scriptPath == "-") {
    text = scriptForNetwork(network);
  } else if (!readFile(scriptPath, text)) {
    std::fprintf(stderr, "fuzz_seed_maker: cannot read %s\n", scriptPath.c_str());
    return false;
  }
  linsim::Script script;
  capture::Capture c;
  if (!linsim::parseScript(scriptPath, text, ldfPath != "-" ? &network : nullptr, script, error) ||
      !linsim::simulate(script, linsim::SimulationOptions{}, c, error)) {
    std::fprintf(stderr, "fuzz_seed_maker: %s\n", error.c_str());
    return false;
  }
  writeSeed(out, "script_fuzz", name, std::string(1, ldfPath != "-" ? '\1' : '\0') + text);

  // The plug-in targets: the channel's edges (the simulator starts at 0 and idles first).
  fuzzinput::ChannelInput channel;
  channel.flags = c.channels[0].initialLevel == 0 ? fuzzinput::kStartLow : 0;
  for (int64_t edge : c.channels[0].edges) {
    if (edge > 0) {
      channel.edges.push_back(edge);
    }
  }
  writeSeed(out, "plugin_fuzz", name, fuzzinput::encodeChannel(channel));
  if (!ldfText.empty()) {
    writeSeed(out, "plugin_ldf_fuzz", name, fuzzinput::encodeLdfChannel(ldfText, channel));
    writeSeed(out, "ldf_load_fuzz", name + ".ldf", ldfText);
  }

  // The readers, and the whole decode path from each format.
  const fs::path scratch = out / ".scratch";
  fs::create_directories(scratch);
  constexpr uint64_t kRate = 153'600; // eight samples per bit at 19.2 kbit/s
  std::string data;
  if (captureBytes(c, capture::Format::Vcd, 0, scratch / "c.vcd", data)) {
    writeSeed(out, "vcd_fuzz", name + ".vcd", data);
    writeSeed(out, "capture_fuzz", name + ".vcd", std::string(1, '\0') + data);
  }
  if (captureBytes(c, capture::Format::Csv, 0, scratch / "c.csv", data)) {
    writeSeed(out, "csv_fuzz", name + ".csv", std::string(1, '\0') + data);
    writeSeed(out, "capture_fuzz", name + ".csv", std::string(1, '\2') + data);
  }
  if (captureBytes(c, capture::Format::Raw, kRate, scratch / "c.bin", data)) {
    std::string raw;
    fuzzinput::putU32(raw, kRate);
    writeSeed(out, "raw_fuzz", name + ".bin", raw + data);
  }
  if (captureBytes(c, capture::Format::Sigrok, kRate, scratch / "c.sr", data)) {
    writeSeed(out, "sr_fuzz", name + ".zip", std::string(1, '\1') + data);
    writeSeed(out, "capture_fuzz", name + ".sr", std::string(1, '\1') + data);
    std::string metadata;
    std::string logic;
    if (sessionParts(scratch / "c.sr", metadata, logic)) {
      writeSeed(out, "sr_fuzz", name + ".parts", fuzzinput::encodeSession(metadata, logic, 0));
    }
  }
  fs::remove_all(scratch);
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 5 || (argc - 2) % 3 != 0) {
    std::fprintf(stderr, "usage: fuzz_seed_maker OUT NAME SCRIPT LDF [NAME SCRIPT LDF ...]\n");
    return 2;
  }
  const fs::path out = argv[1];
  int failures = 0;
  for (int i = 2; i + 2 < argc; i += 3) {
    failures += makeSeeds(out, argv[i], argv[i + 1], argv[i + 2]) ? 0 : 1;
  }
  // A description file the simulator cannot play (a frame longer than LIN allows) is skipped;
  // the others still make seeds.
  return failures < (argc - 2) / 3 ? 0 : 1;
}
