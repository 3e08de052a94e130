// sigrok session files (.sr): a zip archive holding `version`, a `metadata` INI text and the
// logic data as headerless chunks `<capturefile>-1`, `<capturefile>-2`, ... of little-endian
// sample words, bit N-1 being the channel named by `probeN`.

#include "capture_internal.h"

#include <zip.h>

#include <algorithm>
#include <map>
#include <memory>

namespace capture::detail {

namespace {

struct ZipCloser {
  void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

bool readEntry(const std::string &path, zip_t *archive, zip_uint64_t index, std::string &data,
               std::string &error) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  const char *name = zip_get_name(archive, index, 0);
  const std::string entry = name ? name : "?";
  if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    error = path + ": entry '" + entry + "': " + zip_strerror(archive);
    return false;
  }
  if (stat.size > (uint64_t{1} << 24)) {
    error = path + ": entry '" + entry + "' is too large for a metadata text";
    return false;
  }
  ZipFile file(zip_fopen_index(archive, index, 0));
  if (!file) {
    error = path + ": entry '" + entry + "': " + zip_strerror(archive);
    return false;
  }
  data.assign(static_cast<size_t>(stat.size), '\0');
  const zip_int64_t n = zip_fread(file.get(), data.data(), stat.size);
  if (n < 0 || static_cast<zip_uint64_t>(n) != stat.size) {
    error = path + ": entry '" + entry + "': read failed: " + zip_file_strerror(file.get());
    return false;
  }
  return true;
}

struct DeviceSection {
  std::string capturefile;
  std::string samplerate;
  uint64_t totalProbes = 0;
  uint64_t unitSize = 0;
  bool haveTotalProbes = false;
  bool haveUnitSize = false;
  std::map<uint64_t, std::string> probes; // probe number (1-based) -> name
};

// Parses the [device N] section with logic data (the first one with a capturefile).
bool parseMetadata(const std::string &path, std::string_view text, DeviceSection &device,
                   std::string &error) {
  size_t pos = 0;
  size_t line = 0;
  bool inDevice = false;
  bool found = false;
  DeviceSection current;
  auto problem = [&](const std::string &what) {
    error = path + ": metadata line " + std::to_string(line) + ": " + what;
    return false;
  };
  auto closeSection = [&]() {
    if (inDevice && !found && !current.capturefile.empty()) {
      device = current;
      found = true;
    }
  };
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos)
      eol = text.size();
    const std::string_view raw = trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    ++line;
    if (raw.empty() || raw.front() == '#' || raw.front() == ';')
      continue;
    if (raw.front() == '[') {
      if (raw.back() != ']')
        return problem("bad section header '" + std::string(raw) + "'");
      closeSection();
      const std::string_view name = raw.substr(1, raw.size() - 2);
      inDevice = name.substr(0, 7) == "device ";
      current = DeviceSection{};
      continue;
    }
    const size_t equals = raw.find('=');
    if (equals == std::string_view::npos)
      return problem("expected key=value, found '" + std::string(raw) + "'");
    if (!inDevice)
      continue;
    const std::string_view key = trim(raw.substr(0, equals));
    const std::string_view value = trim(raw.substr(equals + 1));
    if (key == "capturefile") {
      current.capturefile = std::string(value);
    } else if (key == "samplerate") {
      current.samplerate = std::string(value);
    } else if (key == "total probes") {
      if (!parseUnsigned(value, current.totalProbes) || current.totalProbes == 0 ||
          current.totalProbes > 64)
        return problem("bad 'total probes' value '" + std::string(value) + "' (1 to 64)");
      current.haveTotalProbes = true;
    } else if (key == "unitsize") {
      if (!parseUnsigned(value, current.unitSize) || current.unitSize == 0 || current.unitSize > 8)
        return problem("bad unitsize '" + std::string(value) + "' (1 to 8)");
      current.haveUnitSize = true;
    } else if (key.substr(0, 5) == "probe") {
      uint64_t number = 0;
      if (!parseUnsigned(key.substr(5), number) || number == 0 || number > 64)
        return problem("bad probe key '" + std::string(key) + "'");
      current.probes[number] = std::string(value);
    }
  }
  closeSection();
  if (!found) {
    error = path + ": metadata has no device section with a capturefile (no logic data)";
    return false;
  }
  return true;
}

} // namespace

bool readSigrok(const std::string &path, const ReadOptions &options, Capture &out,
                std::string &error) {
  int code = 0;
  ZipArchive archive(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!archive) {
    zip_error_t zerror;
    zip_error_init_with_code(&zerror, code);
    error = path + ": not a readable sigrok session (zip): " + zip_error_strerror(&zerror);
    zip_error_fini(&zerror);
    return false;
  }
  const zip_int64_t versionIndex = zip_name_locate(archive.get(), "version", 0);
  if (versionIndex >= 0) {
    std::string version;
    if (!readEntry(path, archive.get(), static_cast<zip_uint64_t>(versionIndex), version, error))
      return false;
    const std::string_view v = trim(version);
    if (v != "1" && v != "2") {
      error = path + ": unsupported session version '" + std::string(v) + "'";
      return false;
    }
  }
  const zip_int64_t metadataIndex = zip_name_locate(archive.get(), "metadata", 0);
  if (metadataIndex < 0) {
    error = path + ": no 'metadata' entry (not a sigrok session file)";
    return false;
  }
  std::string metadata;
  if (!readEntry(path, archive.get(), static_cast<zip_uint64_t>(metadataIndex), metadata, error))
    return false;
  DeviceSection device;
  if (!parseMetadata(path, metadata, device, error))
    return false;

  uint64_t rate = 0;
  if (device.samplerate.empty() && options.sampleRateHz == 0) {
    error = path + ": metadata has no samplerate";
    return false;
  }
  if (!device.samplerate.empty() && !parseSampleRate(device.samplerate, rate)) {
    error = path + ": metadata: bad samplerate '" + device.samplerate + "'";
    return false;
  }
  if (device.samplerate.empty())
    rate = options.sampleRateHz; // the file's own rate wins; the option fills a gap
  if (!device.haveTotalProbes) {
    device.totalProbes = device.probes.empty() ? 0 : device.probes.rbegin()->first;
    if (device.totalProbes == 0) {
      error = path + ": metadata has neither 'total probes' nor any probe";
      return false;
    }
  }
  if (!device.haveUnitSize)
    device.unitSize = (device.totalProbes + 7) / 8;
  if (device.totalProbes > device.unitSize * 8) {
    error = path + ": metadata: " + std::to_string(device.totalProbes) +
            " probes do not fit unitsize " + std::to_string(device.unitSize);
    return false;
  }
  if (device.probes.empty()) {
    error = path + ": metadata names no enabled logic probe";
    return false;
  }
  std::vector<unsigned> bits;
  for (const auto &[number, name] : device.probes) {
    if (number > device.totalProbes) {
      error = path + ": metadata: probe" + std::to_string(number) + " is beyond total probes " +
              std::to_string(device.totalProbes);
      return false;
    }
    out.channels.push_back(Channel{name, 1, {}});
    bits.push_back(static_cast<unsigned>(number - 1));
  }

  // Chunks <capturefile>-K in numeric order of K (a bare <capturefile> is the one-chunk layout
  // of version 1).
  std::vector<std::pair<uint64_t, zip_uint64_t>> chunks;
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char *raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (!raw)
      continue;
    const std::string_view name(raw);
    if (name == device.capturefile) {
      chunks.emplace_back(0, static_cast<zip_uint64_t>(i));
      continue;
    }
    if (name.size() <= device.capturefile.size() + 1 ||
        name.substr(0, device.capturefile.size()) != device.capturefile ||
        name[device.capturefile.size()] != '-')
      continue;
    uint64_t number = 0;
    if (parseUnsigned(name.substr(device.capturefile.size() + 1), number))
      chunks.emplace_back(number, static_cast<zip_uint64_t>(i));
  }
  if (chunks.empty()) {
    error = path + ": no logic data entries '" + device.capturefile + "-N'";
    return false;
  }
  std::sort(chunks.begin(), chunks.end());

  SampleScanner scanner;
  scanner.begin(out, bits, static_cast<unsigned>(device.unitSize), rate);
  std::vector<unsigned char> block(1 << 20);
  for (const auto &[number, index] : chunks) {
    const std::string entry = zip_get_name(archive.get(), index, 0);
    ZipFile file(zip_fopen_index(archive.get(), index, 0));
    if (!file) {
      error = path + ": entry '" + entry + "': " + zip_strerror(archive.get());
      return false;
    }
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), block.data(), block.size());
      if (n < 0) {
        error = path + ": entry '" + entry +
                "': read failed (truncated or corrupt): " + zip_file_strerror(file.get());
        return false;
      }
      if (n == 0)
        break;
      scanner.feed(block.data(), static_cast<size_t>(n));
    }
  }
  const uint64_t samples = scanner.sampleCount;
  const unsigned leftover = scanner.partialLength;
  if (!scanner.finish()) {
    error = path + ": logic data ends inside a sample (" + std::to_string(leftover) + " of " +
            std::to_string(device.unitSize) + " bytes after sample " + std::to_string(samples) +
            ")";
    return false;
  }
  if (samples == 0) {
    error = path + ": logic data holds no samples";
    return false;
  }
  return true;
}

bool writeSigrok(const std::string &path, const Capture &capture, uint64_t rateHz,
                 std::string &error) {
  if (rateHz == 0) {
    error = path + ": a sigrok session needs a sample rate";
    return false;
  }
  const size_t n = capture.channels.size();
  if (n > 64) {
    error = path + ": a sigrok session holds at most 64 logic channels";
    return false;
  }
  const auto unitSize = static_cast<unsigned>((n + 7) / 8);
  const uint64_t count = sampleCountOf(capture, rateHz);
  if (count > (uint64_t{1} << 32) / unitSize) {
    error = path + ": " + std::to_string(count) + " samples at " + sampleRateText(rateHz) +
            " is too long a capture to write";
    return false;
  }
  std::vector<QuantisedChannel> channels;
  for (const Channel &channel : capture.channels)
    channels.push_back(quantiseChannel(channel, capture.start, rateHz, count));
  const std::vector<unsigned char> samples = renderSamples(channels, unitSize, count);

  std::string metadata = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n";
  metadata += "total probes=" + std::to_string(n) + "\n";
  metadata += "samplerate=" + sampleRateText(rateHz) + "\n";
  metadata += "total analog=0\n";
  for (size_t k = 0; k < n; ++k) {
    const std::string &name = capture.channels[k].name;
    if (name.find_first_of("\r\n") != std::string::npos) {
      error = path + ": channel name with a line break cannot be written to a sigrok session";
      return false;
    }
    metadata += "probe" + std::to_string(k + 1) + "=" +
                (name.empty() ? defaultChannelName(k) : name) + "\n";
  }
  metadata += "unitsize=" + std::to_string(unitSize) + "\n";
  static const char kVersion[] = "2";

  int code = 0;
  zip_t *raw = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!raw) {
    zip_error_t zerror;
    zip_error_init_with_code(&zerror, code);
    error = path + ": cannot create: " + zip_error_strerror(&zerror);
    zip_error_fini(&zerror);
    return false;
  }
  ZipArchive archive(raw);
  auto add = [&](const std::string &name, const void *data, size_t length) {
    zip_source_t *source = zip_source_buffer(archive.get(), data, length, 0);
    if (!source || zip_file_add(archive.get(), name.c_str(), source,
                                ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      if (source)
        zip_source_free(source);
      error = path + ": cannot add '" + name + "': " + zip_strerror(archive.get());
      return false;
    }
    return true;
  };
  if (!add("version", kVersion, 1) || !add("metadata", metadata.data(), metadata.size()))
    return false;
  // 4 MiB chunks of whole samples, as current sigrok writes them.
  const size_t chunkBytes = ((size_t{4} << 20) / unitSize) * unitSize;
  size_t chunk = 1;
  for (size_t offset = 0; offset < samples.size(); offset += chunkBytes, ++chunk)
    if (!add("logic-1-" + std::to_string(chunk), samples.data() + offset,
             std::min(chunkBytes, samples.size() - offset)))
      return false;
  // The buffers above must stay alive until the archive is written here.
  if (zip_close(archive.get()) != 0) {
    error = path + ": cannot write: " + zip_strerror(archive.get());
    return false;
  }
  archive.release();
  return true;
}

} // namespace capture::detail
