// sigrok session files (.sr): a zip archive holding `version`, a `metadata` INI text and the
// logic data as headerless chunks `<capturefile>-1`, `<capturefile>-2`, ... of little-endian
// sample words, bit N-1 being the channel named by `probeN`.

#include "capture_internal.h"

#include "zip_archive.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace capture::detail {

namespace {

// Reads a whole small entry (version, metadata) into `data`.
bool readEntry(const std::string &path, ZipReader &archive, size_t index, std::string &data,
               std::string &error) {
  const std::string entry = zipEntryName(archive, index);
  uint64_t size = 0;
  std::string reason;
  if (!zipEntrySize(archive, index, size, reason)) {
    error = path + ": entry '" + entry + "': " + reason;
    return false;
  }
  if (size > (uint64_t{1} << 24)) {
    error = path + ": entry '" + entry + "' is too large for a metadata text";
    return false;
  }
  data.clear();
  data.reserve(static_cast<size_t>(size));
  const auto append = [&data](const unsigned char *bytes, size_t length) {
    data.append(reinterpret_cast<const char *>(bytes), length);
  };
  if (!zipReadEntry(archive, index, append, reason)) {
    error = path + ": entry '" + entry + "': " + reason;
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
    if (eol == std::string_view::npos) {
      eol = text.size();
    }
    const std::string_view raw = trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    ++line;
    if (raw.empty() || raw.front() == '#' || raw.front() == ';') {
      continue;
    }
    if (raw.front() == '[') {
      if (raw.back() != ']') {
        return problem("bad section header '" + std::string(raw) + "'");
      }
      closeSection();
      const std::string_view name = raw.substr(1, raw.size() - 2);
      inDevice = name.substr(0, 7) == "device ";
      current = DeviceSection{};
      continue;
    }
    const size_t equals = raw.find('=');
    if (equals == std::string_view::npos) {
      return problem("expected key=value, found '" + std::string(raw) + "'");
    }
    if (!inDevice) {
      continue;
    }
    const std::string_view key = trim(raw.substr(0, equals));
    const std::string_view value = trim(raw.substr(equals + 1));
    if (key == "capturefile") {
      current.capturefile = std::string(value);
    } else if (key == "samplerate") {
      current.samplerate = std::string(value);
    } else if (key == "total probes") {
      if (!parseUnsigned(value, current.totalProbes) || current.totalProbes == 0 ||
          current.totalProbes > 64) {
        return problem("bad 'total probes' value '" + std::string(value) + "' (1 to 64)");
      }
      current.haveTotalProbes = true;
    } else if (key == "unitsize") {
      if (!parseUnsigned(value, current.unitSize) || current.unitSize == 0 ||
          current.unitSize > 8) {
        return problem("bad unitsize '" + std::string(value) + "' (1 to 8)");
      }
      current.haveUnitSize = true;
    } else if (key.substr(0, 5) == "probe") {
      uint64_t number = 0;
      if (!parseUnsigned(key.substr(5), number) || number == 0 || number > 64) {
        return problem("bad probe key '" + std::string(key) + "'");
      }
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

// Chunks whose sizes the directory gives, each of whole samples: they can be scanned apart.
bool wholeSampleChunks(const ZipReader &archive,
                       const std::vector<std::pair<uint64_t, size_t>> &chunks, uint64_t unitSize) {
  for (const auto &[number, index] : chunks) {
    uint64_t size = 0;
    std::string ignored;
    if (!zipEntrySize(archive, index, size, ignored) || size % unitSize != 0) {
      return false;
    }
  }
  return true;
}

// One chunk inflated and scanned on a worker thread.
struct ChunkScan {
  bool scanned = false; // false: the chunk is read as a stream instead
  uint64_t samples = 0;
  uint64_t firstWord = 0;
  uint64_t lastWord = 0;
  std::vector<SampleChange> changes;
  // The changes made channel edges on the worker thread too, where their times are whole
  // multiples of the sample period (see SampleScanner::edgeOffsets): the reading thread then
  // only appends them.
  bool haveOffsets = false;
  std::vector<std::vector<uint32_t>> offsets;
};

// Deflate cannot expand a byte into more than about 1032; a directory that claims more would
// only make us reserve memory for samples that cannot be there.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Whether a chunk's directory entry is one its data can fill: of whole samples, and no more
// than its compressed bytes can inflate to.
bool plausibleChunk(const ZipRawEntry &raw, unsigned unitSize) {
  const uint64_t possible =
      raw.method == kZipStored ? raw.data.size() : raw.data.size() * kMaxDeflateRatio + 64;
  return raw.size <= possible && raw.size <= std::numeric_limits<size_t>::max() &&
         raw.size % unitSize == 0;
}

// Room for the changes of a chunk, reserved before it is scanned: grown by doubling, the list
// would touch about twice its final size in fresh pages, which cost more here than the scan.
// A capture's deflate data spends some bits on each change, so its compressed bytes give a
// generous estimate (a regular pattern may need less, and the list then grows as usual); the
// room beyond the changes found is never touched and costs nothing.
size_t changeRoom(uint64_t samples, uint64_t storedBytes) {
  constexpr uint64_t kMaxReserved = uint64_t{1} << 20;
  return static_cast<size_t>(std::min({samples, storedBytes * 8 + 1024, kMaxReserved}));
}

template <typename T>
void reserveChanges(const ZipRawEntry &raw, unsigned unitSize, std::vector<T> &list) {
  list.clear();
  list.reserve(changeRoom(raw.size / unitSize, raw.data.size()));
}

// Inflates and scans a chunk piece by piece (see canInflateInPieces). With `direct` (a capture
// of one channel whose edge times are whole multiples of the sample period, a chunk of at
// most 2^32 samples), each piece's changes go straight into the chunk's edge offsets, and no
// list of every change is kept.
void scanChunkInPieces(const ZipRawEntry &raw, unsigned unitSize, uint64_t mask, bool direct,
                       PieceInflater &inflater, ChunkScan &scan) {
  scan.changes.clear();
  if (direct) {
    scan.offsets.resize(1);
    reserveChanges(raw, unitSize, scan.offsets[0]);
  } else {
    reserveChanges(raw, unitSize, scan.changes);
  }
  uint64_t samples = 0;
  uint64_t previous = 0;
  const auto take = [&](const unsigned char *data, size_t length) {
    const uint64_t count = length / unitSize;
    if (samples == 0) {
      scan.firstWord = sampleWord(data, unitSize, mask);
      previous = scan.firstWord;
    }
    if (direct) {
      previous = scanEdgeOffsets(data, count, unitSize, mask, previous,
                                 static_cast<uint32_t>(samples), scan.offsets[0]);
      samples += count;
      return;
    }
    // The changes of a piece count from its first sample; they are moved on to the chunk's.
    const size_t before = scan.changes.size();
    previous = scanChanges(data, count, unitSize, mask, previous, scan.changes);
    for (size_t i = before; i < scan.changes.size(); ++i) {
      scan.changes[i].sample += samples;
    }
    samples += count;
  };
  if (!expandRawEntryInPieces(raw, unitSize, take, inflater)) {
    return;
  }
  scan.samples = samples;
  scan.lastWord = previous;
  scan.scanned = true;
  scan.haveOffsets = direct;
}

// Inflates a chunk whole into `samples` (made room in here) and scans it.
void scanChunk(const ZipRawEntry &raw, unsigned unitSize, uint64_t mask, ChunkBuffer &samples,
               ChunkScan &scan) {
  if (!samples.reserve(static_cast<size_t>(raw.size))) {
    return;
  }
  reserveChanges(raw, unitSize, scan.changes);
  if (!expandRawEntry(raw, samples.data)) {
    return;
  }
  scan.samples = raw.size / unitSize;
  if (scan.samples > 0) {
    scan.firstWord = sampleWord(samples.data, unitSize, mask);
    scan.lastWord =
        scanChanges(samples.data, scan.samples, unitSize, mask, scan.firstWord, scan.changes);
  }
  scan.scanned = true;
}

// Worker threads at most: each chunk inflated whole holds its samples (4 MiB as sigrok writes
// them) while it is scanned, so this bounds the memory a session of any length needs.
// Inflated in pieces, a chunk holds only its compressed bytes and its changes, and more go
// at once; beyond eight, on a machine shared with other work, more threads made reading a
// session of twelve chunks no faster (each takes its own fresh pages).
constexpr size_t kMaxWorkers = 6;
constexpr size_t kMaxWorkersInPieces = 8;

// A chunk taken by a worker and its result, until the reading thread has handed it on.
struct ChunkSlot {
  bool done = false; // the worker is finished with it
  ZipRawEntry raw;   // its compressed bytes (the vector is kept from chunk to chunk)
  ChunkScan scan;
};

// A session's logic chunks, inflated and scanned by worker threads that take them in order,
// while the reading thread hands the results to the scanner in order as they come. The first
// worker starts (and loads ISA-L) while the reading thread is still at the archive's directory
// and metadata; once the chunks are known, it starts the others, so that the reading thread
// starts only one. Chunk c is held in slot c % slots, so the workers run at most that far
// ahead of the reading thread: the memory stays bounded whatever the session's length.
struct ChunkWork {
  std::mutex lock;
  std::condition_variable workerWake; // chunks to take, a slot freed, or stopping
  std::condition_variable readerWake; // a slot done
  bool ready = false;                 // the fields below are set
  bool stopping = false;
  // Set by the reading thread before `ready`:
  ZipReader *archive = nullptr;
  const std::vector<std::pair<uint64_t, size_t>> *chunks = nullptr; // (number, entry index)
  std::vector<uint64_t> bases; // first sample of each chunk in the capture
  const SampleScanner *scanner = nullptr;
  bool inPieces = false;
  std::vector<ChunkSlot> slots;
  size_t nextChunk = 0;   // the next one a worker takes
  size_t handedOn = 0;    // chunks the reading thread has given the scanner
  size_t workers = 1;     // to run, set before `ready`
  std::mutex archiveLock; // the archive reads from one file position
  // Workers started that may still touch this record. They are detached: waiting for a
  // thread's end costs far more here than this count, which each one lowers last of all.
  std::atomic<size_t> live{0};
  std::vector<PieceInflater> inflaters; // one a worker, set before `ready`
  size_t started = 0;                   // workers that have taken theirs

  ChunkWork() = default;
  ChunkWork(const ChunkWork &) = delete;
  ChunkWork &operator=(const ChunkWork &) = delete;
  ~ChunkWork();
};

// Stops the workers (a chunk being inflated is finished first) and waits for them; nothing
// reads the archive from them afterwards.
void stopChunkWork(ChunkWork &work) {
  {
    const std::lock_guard<std::mutex> guard(work.lock);
    work.stopping = true;
  }
  work.workerWake.notify_all();
  while (work.live.load(std::memory_order_acquire) != 0) {
    std::this_thread::yield();
  }
}

ChunkWork::~ChunkWork() { stopChunkWork(*this); }

// Inflates and scans chunk c into `slot`; its result says whether that worked.
void scanChunkInSlot(ChunkWork &work, size_t c, ChunkSlot &slot, PieceInflater &inflater,
                     ChunkBuffer &buffer) {
  ChunkScan &scan = slot.scan;
  scan.scanned = false;
  scan.haveOffsets = false;
  bool read = false;
  {
    const std::lock_guard<std::mutex> guard(work.archiveLock);
    read = zipReadRawEntry(*work.archive, (*work.chunks)[c].second, slot.raw);
  }
  const SampleScanner &scanner = *work.scanner;
  const unsigned unitSize = scanner.unitSize;
  if (!read || !plausibleChunk(slot.raw, unitSize)) {
    return;
  }
  const uint64_t samples = slot.raw.size / unitSize;
  const bool whole = scanner.wholeTimes(work.bases[c], samples);
  if (work.inPieces) {
    const bool direct =
        whole && scanner.bits.size() == 1 && samples - 1 <= std::numeric_limits<uint32_t>::max();
    scanChunkInPieces(slot.raw, unitSize, scanner.mask, direct, inflater, scan);
  } else {
    scanChunk(slot.raw, unitSize, scanner.mask, buffer, scan);
  }
  if (scan.scanned && !scan.haveOffsets && whole) {
    scan.haveOffsets =
        scanner.edgeOffsets(scan.firstWord, scan.changes, scan.samples, scan.offsets);
  }
}

void chunkWorker(ChunkWork &work, bool first) {
  // The first worker loads ISA-L here, meanwhile the reading thread reads the directory.
  canInflateInPieces();
  std::unique_lock<std::mutex> held(work.lock);
  if (first) {
    work.workerWake.wait(held, [&] { return work.stopping || work.ready; });
    const size_t more = work.stopping ? 0 : work.workers - 1;
    held.unlock();
    for (size_t i = 0; i < more; ++i) {
      work.live.fetch_add(1, std::memory_order_relaxed);
      std::thread(chunkWorker, std::ref(work), false).detach();
    }
    held.lock();
  }
  if (!work.ready) {
    // Stopped before there were chunks (the session failed at its metadata).
    held.unlock();
    work.live.fetch_sub(1, std::memory_order_release);
    return;
  }
  PieceInflater &inflater = work.inflaters[work.started++];
  ChunkBuffer samples;
  for (;;) {
    work.workerWake.wait(held, [&] {
      return work.stopping || (work.ready && (work.nextChunk >= work.chunks->size() ||
                                              work.nextChunk < work.handedOn + work.slots.size()));
    });
    if (work.stopping || work.nextChunk >= work.chunks->size()) {
      held.unlock();
      // Nothing of `work` is touched after this.
      work.live.fetch_sub(1, std::memory_order_release);
      return;
    }
    const size_t c = work.nextChunk++;
    ChunkSlot &slot = work.slots[c % work.slots.size()];
    held.unlock();
    scanChunkInSlot(work, c, slot, inflater, samples);
    held.lock();
    slot.done = true;
    work.readerWake.notify_one();
  }
}

// Starts the first worker, which waits for scanChunks to give it the chunks.
void startChunkWork(ChunkWork &work) {
  work.live.store(1, std::memory_order_relaxed);
  std::thread(chunkWorker, std::ref(work), true).detach();
}

// Allocates on the reading thread what the workers would otherwise allocate themselves when
// chunks are inflated in pieces: each worker's inflater, and in each slot room for the largest
// chunk's compressed bytes and changes (room not written to costs no memory). A thread's first
// allocation gives it a heap of its own; the program's later threads take such heaps over, and
// with those of the workers they held several megabytes more at their peak in lindecode.
void prepareWorkers(ChunkWork &work, const ZipReader &archive,
                    const std::vector<std::pair<uint64_t, size_t>> &chunks,
                    const SampleScanner &scanner, bool inPieces, size_t workers) {
  work.inflaters = std::vector<PieceInflater>(workers);
  if (!inPieces) {
    return;
  }
  for (PieceInflater &inflater : work.inflaters) {
    preparePieceInflater(inflater); // a worker tries again, and fails, without the memory
  }
  // A damaged directory may claim more than the file holds: no more than this is made room
  // for here (a larger chunk's worker makes its own).
  constexpr uint64_t kMaxPrepared = uint64_t{1} << 20;
  uint64_t stored = 0;
  uint64_t samples = 0;
  for (const auto &[number, index] : chunks) {
    uint64_t chunkStored = 0;
    uint64_t chunkSize = 0;
    std::string ignored;
    if (zipEntryStoredSize(archive, index, chunkStored) &&
        zipEntrySize(archive, index, chunkSize, ignored)) {
      stored = std::max(stored, std::min(chunkStored, kMaxPrepared));
      samples = std::max(samples, chunkSize / scanner.unitSize);
    }
  }
  const size_t room = changeRoom(samples, stored);
  for (ChunkSlot &slot : work.slots) {
    slot.raw.data.reserve(static_cast<size_t>(stored));
    if (scanner.bits.size() == 1) {
      slot.scan.offsets.resize(1);
      slot.scan.offsets[0].reserve(room);
    } else {
      slot.scan.changes.reserve(room);
    }
  }
}

// Room in each channel's edge list for the edges of the whole session, projected from the
// chunks handed on so far (`edges` of `samples` samples, of `totalSamples`), once a list would
// have to grow: the lists then grow once or twice rather than once per doubling, which would
// copy them and touch twice their size in fresh pages.
void reserveProjectedEdges(SampleScanner &scanner, const ChunkScan &next, uint64_t samples,
                           uint64_t totalSamples) {
  std::vector<size_t> more(scanner.builders.size(), 0);
  bool grow = false;
  for (size_t k = 0; k < more.size(); ++k) {
    const std::vector<int64_t> &edges = scanner.out->channels[k].edges;
    const size_t coming =
        next.haveOffsets && k < next.offsets.size() ? next.offsets[k].size() : next.changes.size();
    if (edges.capacity() - edges.size() >= coming) {
      continue;
    }
    grow = true;
    const uint64_t seen = samples + next.samples;
    const auto projected = static_cast<double>(edges.size() + coming) *
                           static_cast<double>(totalSamples) / static_cast<double>(seen);
    more[k] = std::max(coming, static_cast<size_t>(std::min(projected * 1.25 + 1024.0, 1e12)) -
                                   std::min(edges.size(), static_cast<size_t>(projected)));
  }
  if (grow) {
    scanner.reserveEdges(more);
  }
}

// Has the chunks inflated and scanned by `work`'s workers and hands their results to
// `scanner` in order. Stops before the first chunk that is not a plain stored or deflated
// entry, or whose data does not inflate to its size and CRC-32, and returns its position
// (chunks.size() when all were taken): read as a stream, it gets the reader's own message
// should it be faulty.
size_t scanChunks(ChunkWork &work, ZipReader &archive,
                  const std::vector<std::pair<uint64_t, size_t>> &chunks, SampleScanner &scanner,
                  uint64_t &inflated, const std::function<void()> &progress) {
  const bool inPieces = canInflateInPieces();
  const size_t workers =
      std::min(chunks.size(), std::clamp<size_t>(std::thread::hardware_concurrency(), 1,
                                                 inPieces ? kMaxWorkersInPieces : kMaxWorkers));
  uint64_t totalSamples = 0;
  std::vector<uint64_t> bases;
  for (const auto &[number, index] : chunks) {
    bases.push_back(totalSamples);
    uint64_t size = 0;
    std::string ignored;
    zipEntrySize(archive, index, size, ignored);
    totalSamples += size / scanner.unitSize;
  }
  {
    const std::lock_guard<std::mutex> guard(work.lock);
    work.archive = &archive;
    work.chunks = &chunks;
    work.bases = std::move(bases);
    work.scanner = &scanner;
    work.inPieces = inPieces;
    // Two slots a worker: one it fills while the reading thread takes the other.
    work.slots = std::vector<ChunkSlot>(2 * workers);
    prepareWorkers(work, archive, chunks, scanner, inPieces, workers);
    work.workers = workers;
    work.ready = true;
  }
  work.workerWake.notify_all();
  uint64_t samples = 0;
  for (size_t next = 0; next < chunks.size(); ++next) {
    ChunkSlot &slot = work.slots[next % work.slots.size()];
    {
      std::unique_lock<std::mutex> held(work.lock);
      work.readerWake.wait(held, [&] { return slot.done; });
    }
    const ChunkScan &scan = slot.scan;
    if (!scan.scanned) {
      // The caller reads this chunk from the archive itself.
      stopChunkWork(work);
      return next;
    }
    reserveProjectedEdges(scanner, scan, samples, totalSamples);
    if (scan.haveOffsets) {
      scanner.feedOffsets(scan.firstWord, scan.lastWord, scan.offsets, scan.samples);
    } else {
      scanner.feedScanned(scan.firstWord, scan.changes, scan.samples);
    }
    samples += scan.samples;
    inflated += scan.samples * scanner.unitSize;
    progress();
    {
      const std::lock_guard<std::mutex> guard(work.lock);
      slot.done = false;
      work.handedOn = next + 1;
    }
    work.workerWake.notify_all();
  }
  stopChunkWork(work);
  return chunks.size();
}

} // namespace

bool readSigrok(InputFile &in, const ReadOptions &options, Capture &out, std::string &error) {
  const std::string &path = in.path;
  std::string reason;
  // Its workers read the archive only within scanChunks, which stops them before it returns.
  ChunkWork work;
  startChunkWork(work);
  ZipReaderPtr archive;
  if (in.isRegularFile()) {
    archive = zipOpenForReading(path, reason);
  } else {
    // A zip archive is read from its end: from a pipe it is held in memory first.
    std::string bytes;
    if (!readRest(in, bytes, error)) {
      return false;
    }
    archive = zipOpenMemory(std::move(bytes), reason);
  }
  if (!archive) {
    error = path + ": not a readable sigrok session (zip): " + reason;
    return false;
  }
  const int64_t versionIndex = zipFindEntry(*archive, "version");
  if (versionIndex >= 0) {
    std::string version;
    if (!readEntry(path, *archive, static_cast<size_t>(versionIndex), version, error)) {
      return false;
    }
    const std::string_view v = trim(version);
    if (v != "1" && v != "2") {
      error = path + ": unsupported session version '" + std::string(v) + "'";
      return false;
    }
  }
  const int64_t metadataIndex = zipFindEntry(*archive, "metadata");
  if (metadataIndex < 0) {
    error = path + ": no 'metadata' entry (not a sigrok session file)";
    return false;
  }
  std::string metadata;
  if (!readEntry(path, *archive, static_cast<size_t>(metadataIndex), metadata, error)) {
    return false;
  }
  DeviceSection device;
  if (!parseMetadata(path, metadata, device, error)) {
    return false;
  }

  uint64_t rate = 0;
  if (device.samplerate.empty() && options.sampleRateHz == 0) {
    error = path + ": metadata has no samplerate";
    return false;
  }
  if (!device.samplerate.empty() && !parseSampleRate(device.samplerate, rate)) {
    error = path + ": metadata: bad samplerate '" + device.samplerate + "'";
    return false;
  }
  if (device.samplerate.empty()) {
    rate = options.sampleRateHz; // the file's own rate wins; the option fills a gap
  }
  if (!device.haveTotalProbes) {
    device.totalProbes = device.probes.empty() ? 0 : device.probes.rbegin()->first;
    if (device.totalProbes == 0) {
      error = path + ": metadata has neither 'total probes' nor any probe";
      return false;
    }
  }
  if (!device.haveUnitSize) {
    device.unitSize = (device.totalProbes + 7) / 8;
  }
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
  std::vector<std::pair<uint64_t, size_t>> chunks;
  const size_t entries = zipEntryCount(*archive);
  for (size_t i = 0; i < entries; ++i) {
    const std::string name = zipEntryName(*archive, i);
    if (name == device.capturefile) {
      chunks.emplace_back(0, i);
      continue;
    }
    if (name.size() <= device.capturefile.size() + 1 ||
        name.compare(0, device.capturefile.size(), device.capturefile) != 0 ||
        name[device.capturefile.size()] != '-') {
      continue;
    }
    uint64_t number = 0;
    if (parseUnsigned(std::string_view(name).substr(device.capturefile.size() + 1), number)) {
      chunks.emplace_back(number, i);
    }
  }
  if (chunks.empty()) {
    error = path + ": no logic data entries '" + device.capturefile + "-N'";
    return false;
  }
  std::sort(chunks.begin(), chunks.end());
  // Chunks are numbered from 1 without gaps; the samples of a missing one are simply not
  // there, so every later sample comes too early.
  uint64_t expected = chunks.front().first == 0 ? 0 : 1;
  for (const auto &[number, index] : chunks) {
    if (number > expected) {
      const std::string first = device.capturefile + "-" + std::to_string(expected);
      out.warnings.push_back(
          path + ": logic data chunk" + (number - expected > 1 ? "s '" : " '") + first +
          (number - expected > 1 ? "' to '" + device.capturefile + "-" + std::to_string(number - 1)
                                 : std::string()) +
          "' " + (number - expected > 1 ? "are" : "is") + " missing: the samples of '" +
          zipEntryName(*archive, index) + "' and after it follow on too early");
    }
    expected = number + 1;
  }
  uint64_t totalBytes = 0;
  for (const auto &[number, index] : chunks) {
    uint64_t size = 0;
    std::string ignored;
    if (zipEntrySize(*archive, index, size, ignored)) {
      totalBytes += size;
    }
  }

  SampleScanner scanner;
  scanner.begin(out, bits, static_cast<unsigned>(device.unitSize), rate);
  uint64_t inflated = 0;
  const auto feed = [&](const unsigned char *data, size_t length) {
    scanner.feed(data, length);
    inflated += length;
    if (options.progress) {
      options.progress(inflated, totalBytes);
    }
  };
  // The chunks are inflated and scanned several at a time; one that this cannot take (see
  // scanChunks) is read as a stream, and so is everything after it.
  size_t next = 0;
  if (wholeSampleChunks(*archive, chunks, device.unitSize)) {
    next = scanChunks(work, *archive, chunks, scanner, inflated, [&] {
      if (options.progress) {
        options.progress(inflated, totalBytes);
      }
    });
  }
  for (; next < chunks.size(); ++next) {
    const size_t index = chunks[next].second;
    if (!zipReadEntry(*archive, index, feed, reason)) {
      error = path + ": entry '" + zipEntryName(*archive, index) + "': " + reason;
      return false;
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
  for (const Channel &channel : capture.channels) {
    channels.push_back(quantiseChannel(channel, capture.start, rateHz, count));
  }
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

  std::string reason;
  const ZipWriterPtr archive = zipCreate(path, reason);
  if (!archive) {
    error = path + ": cannot create: " + reason;
    return false;
  }
  auto add = [&](const std::string &name, const void *data, size_t length) {
    if (!zipAdd(*archive, name, data, length, reason)) {
      error = path + ": cannot add '" + name + "': " + reason;
      return false;
    }
    return true;
  };
  if (!add("version", kVersion, 1) || !add("metadata", metadata.data(), metadata.size())) {
    return false;
  }
  // 4 MiB chunks of whole samples, as current sigrok writes them.
  const size_t chunkBytes = ((size_t{4} << 20) / unitSize) * unitSize;
  size_t chunk = 1;
  for (size_t offset = 0; offset < samples.size(); offset += chunkBytes, ++chunk) {
    if (!add("logic-1-" + std::to_string(chunk), samples.data() + offset,
             std::min(chunkBytes, samples.size() - offset))) {
      return false;
    }
  }
  // The buffers above must stay alive until the archive is written here.
  if (!zipFinish(*archive, reason)) {
    error = path + ": cannot write: " + reason;
    return false;
  }
  return true;
}

} // namespace capture::detail
