// A stand-in plug-in for testing the host program: it speaks the same interface as the LIN
// decoder (six settings, up to three layers with the real element records) but decodes
// nothing. It reports what the host gave it on the message log, so that a test can see the
// settings, the samples and every decoder call, and it misbehaves on request through the
// "<compositeConfig>" setting, whose text is a list of words:
//   none          register no layer           fail-register  answer -1 from PROTO_Interface
//   fail1         layer 1 answers -2          abort          layer 1 polls until told to stop
//   grow1, grow2  layer 1 or 2 answers -1 until its array has 3 spare elements
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lin_decoder/lin_decoder.h"

// One record per plug-in load, taken from host memory in PROTO_Interface and handed back by the
// host as the last argument of each decoder and text callback. The text buffers hold 259 and 299
// characters plus the terminator, which are the length limits the command line tests expect. runs
// is indexed by layer number, so slot 0 stays unused.
struct PluginState {
  HostServices *host;
  char ldfPath[260];
  char mode[300];
  int64_t maxSpikeTime;
  int32_t jitterSyncFieldDiv;
  uint8_t noencChoice;
  int32_t runs[4]; // decoder calls per layer
};

namespace {

// Looks for word as a whole, space-separated item of the setting, so one mode cannot be switched
// on by a longer word that contains it. With the text "grow10 grow1" and the word "grow1", the
// first hit fails because '0' follows it, and the search goes on from the next character to the
// second hit, which ends the text and matches. Callers pass non-empty words without spaces.
bool hasMode(const PluginState *state, const char *word) {
  const size_t length = std::strlen(word);
  for (const char *p = std::strstr(state->mode, word); p != nullptr; p = std::strstr(p + 1, word)) {
    const bool startOk = p == state->mode || p[-1] == ' ';
    const bool endOk = p[length] == '\0' || p[length] == ' ';
    if (startOk && endOk) {
      return true;
    }
  }
  return false;
}

// Formats here and gives the host finished text, unlike print, which leaves the formatting to the
// host. Text beyond 1023 characters is cut off. No newline is added, yet the tests look for lines
// ending in one, so the host has to end them.
void logLine(HostServices *host, const char *format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  host->putText(host, line);
}

void print(HostServices *host, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The host consumes the argument list during this call; after va_end it is no longer usable.
  host->printText(host, format, arguments);
  va_end(arguments);
}

// Copies the text with its terminator into memory from the host's allocator, because the frame
// record that points to it outlives the decoder call. Returns null when the allocation fails,
// which leaves the frame without a config text.
char *hostText(HostServices *host, const char *text) {
  const size_t size = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(host->allocMemory(host, size));
  if (copy != nullptr) {
    std::memcpy(copy, text, size);
  }
  return copy;
}

// ---- layer 1: one element per falling edge, ending at the next rising edge ----

int64_t decodeLayer1(HostServices *host, void *output, int64_t capacity, const void *,
                     int64_t count, PluginState *state) {
  // Counts repeated calls as well, so a run made again after a -1 logs a higher number. The tests
  // search for that number.
  const int32_t run = ++state->runs[1];
  logLine(host, "layer 1 run %d capacity %lld", run, static_cast<long long>(capacity));
  if (hasMode(state, "fail1")) {
    return -2;
  }
  if (hasMode(state, "abort")) {
    logLine(host, "waiting for abort");
    // One millisecond per round for 60000 rounds gives a test at least a minute to interrupt. If
    // no stop request comes, the run ends normally with no elements.
    const timespec pause{0, 1000000};
    for (int i = 0; i < 60000; ++i) {
      if (host->isAbortRequested(host) != 0) {
        return -2;
      }
      nanosleep(&pause, nullptr);
    }
    return 0;
  }
  auto *elements = static_cast<BitElement *>(output);
  int64_t produced = 0;
  // Counts the falling edges seen, while produced counts the elements stored. They part once the
  // array is full, and the loop still reads on so that the sample report below covers the whole
  // input.
  int64_t needed = 0;
  int64_t firstTime = 0, lastTime = 0, previousTime = 0;
  int32_t firstLevel = 0, lastLevel = 0, previousLevel = -1;
  bool ordered = true;
  for (int64_t i = 0; i < count; ++i) {
    // Asks at samples 254, 509 and so on, which keeps the cost of the call low; an input of up to
    // 254 samples is decoded without asking.
    if (i % 255 == 254 && host->isAbortRequested(host) != 0) {
      return -2;
    }
    int64_t time = 0;
    int32_t level = 0;
    host->getSample(host, i, &time, &level);
    if (i == 0) {
      firstTime = time;
      firstLevel = level;
    } else if (time < previousTime || (i < count - 1 && level == previousLevel)) {
      ordered = false; // every sample but the last must be a transition
    }
    lastTime = time;
    lastLevel = level;
    // The first sample only sets the starting level, so a capture that begins low does not count
    // as a falling edge.
    if (i > 0 && level != previousLevel) {
      if (level == 0) {
        ++needed;
        if (produced < capacity) {
          BitElement &e = elements[produced++];
          e.startTime = time;
          // The element starts with zero length and keeps it if the line never rises again before
          // the capture ends.
          e.endTime = time;
          // The kind follows from the edge's position: first a break, then a sync field, then data
          // bytes. The value is the edge number, so the third edge gives 0x03, and the fifth gives
          // 0x05 with a stop-bit error.
          e.kind = needed == 1 ? breakField : needed == 2 ? syncField : dataByte;
          e.flags = needed == 5 ? stopBitError : 0;
          e.value = e.kind == dataByte ? static_cast<uint8_t>(needed) : 0;
        }
      } else if (produced > 0 && produced == needed) {
        // Equal counts mean the last stored element belongs to the latest falling edge. Without
        // that check, a full array would have its last element stretched by the rising edges of
        // elements that were not stored.
        elements[produced - 1].endTime = time;
      }
    }
    previousTime = time;
    previousLevel = level;
  }
  logLine(host, "samples count %lld first %lld/%d last %lld/%d %s", static_cast<long long>(count),
          static_cast<long long>(firstTime), firstLevel, static_cast<long long>(lastTime),
          lastLevel, ordered ? "transitions" : "not-transitions");
  // With six falling edges and room for 6, grow1 refuses because 6 < 9; after doubling to 12 the
  // same input passes.
  if (needed > capacity || (hasMode(state, "grow1") && capacity < needed + 3)) {
    return -1;
  }
  return produced;
}

void layer1Text(HostServices *host, const void *element, PluginState *) {
  const auto *e = static_cast<const BitElement *>(element);
  host->setTextColor(host, LIN_COLOR_BIT_LAYER);
  if (e->kind == breakField) {
    print(host, "breakfield");
  } else if (e->kind == syncField) {
    print(host, "syncfield");
  } else {
    host->setTextColor(host, LIN_COLOR_REMARK);
    print(host, "databyte: ");
    // Going back to the layer colour puts the value in a span of its own, apart from the
    // "databyte: " prefix.
    host->setTextColor(host, LIN_COLOR_BIT_LAYER);
    print(host, "0x%.2x", e->value);
    if (e->flags != 0) {
      host->setTextColor(host, LIN_COLOR_ERROR);
      print(host, "   ERROR: stopbit!");
    }
  }
}

// ---- layer 2: one frame per data byte; the first has 12 data bytes in host memory ----

int64_t decodeLayer2(HostServices *host, void *output, int64_t capacity, const void *input,
                     int64_t count, PluginState *state) {
  const int32_t run = ++state->runs[2];
  logLine(host, "layer 2 run %d capacity %lld input %lld", run, static_cast<long long>(capacity),
          static_cast<long long>(count));
  const auto *bits = static_cast<const BitElement *>(input);
  auto *frames = static_cast<FrameElement *>(output);
  int64_t produced = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (bits[i].kind != dataByte) {
      continue;
    }
    // Gives up at the first frame that does not fit, so a full array is reported without counting
    // the rest.
    if (produced >= capacity) {
      return -1;
    }
    FrameElement &f = frames[produced];
    // Clearing the record leaves configText null and flags zero for the frames that do not set
    // them below.
    std::memset(&f, 0, sizeof f);
    f.startTime = bits[i].startTime;
    f.endTime = bits[i].endTime;
    // Keeps the low six bits, so byte value 0x04 becomes ID 0x04 and 0x40 would become 0.
    f.frameId = static_cast<uint8_t>(bits[i].value & 0x3F);
    f.configGeneration = static_cast<uint32_t>(produced);
    // Twelve bytes exceed the eight held inside the record, which forces the external pointer to
    // be used by both frameBytes and the host.
    if (produced == 0) {
      f.dataCount = 12;
      auto *data = static_cast<uint8_t *>(host->allocMemory(host, 12));
      if (data == nullptr) {
        return -2;
      }
      for (uint8_t k = 0; k < 12; ++k) {
        data[k] = static_cast<uint8_t>(0xA0 + k);
      }
      f.data.external = data;
    } else {
      f.dataCount = 2;
      f.data.bytes[0] = 0x01;
      f.data.bytes[1] = static_cast<uint8_t>(produced);
    }
    if (produced == 1) {
      // Comma, quotes and a line break test the escaping of the field in the output.
      f.configText = hostText(host, "a,\"b\"\nc");
    } else if (produced == 2) {
      // A lone 0xE9 byte is not valid UTF-8, so the host has to convert it before writing JSON.
      f.configText = hostText(host, "caf\xe9");
      f.flags = checksumError;
      f.checksum = 0x5A;
    }
    ++produced;
  }
  // Four frames with room for 6 are refused, since 6 < 7, and accepted once the room is 12.
  if (hasMode(state, "grow2") && capacity < produced + 3) {
    return -1;
  }
  return produced;
}

// The limit must match decodeLayer2: up to eight bytes lie in the record itself, more lie behind
// the pointer. The result is borrowed from the frame and must not outlive it.
const uint8_t *frameBytes(const FrameElement *f) {
  return f->dataCount <= 8 ? f->data.bytes : f->data.external;
}

void layer2Text(HostServices *host, const void *element, PluginState *) {
  const auto *f = static_cast<const FrameElement *>(element);
  host->setTextColor(host, LIN_COLOR_FRAME_HEADER);
  print(host, "ID: 0x%02hhX", f->frameId);
  host->setTextColor(host, LIN_COLOR_REMARK);
  const uint8_t *data = frameBytes(f);
  for (uint16_t k = 0; k < f->dataCount; ++k) {
    print(host, ", 0x%02hhX", data[k]);
  }
  if (f->flags != 0) {
    host->setTextColor(host, LIN_COLOR_ERROR);
    // The quotation marks are there to make the CSV writer quote the field and double them.
    host->putText(host, " \"checksum\" error");
  }
}

// ---- layer 3: an idle element, then each frame followed by an idle element ----

int64_t decodeLayer3(HostServices *host, void *output, int64_t capacity, const void *input,
                     int64_t count, PluginState *state) {
  const int32_t run = ++state->runs[3];
  logLine(host, "layer 3 run %d capacity %lld input %lld", run, static_cast<long long>(capacity),
          static_cast<long long>(count));
  const auto *frames = static_cast<const FrameElement *>(input);
  auto *elements = static_cast<SignalElement *>(output);
  int64_t produced = 0;
  // Stores one cleared element and advances produced, or returns false and writes nothing when the
  // array is full. Only a start is stored; these elements carry no end time.
  const auto add = [&](int64_t start, uint8_t flags) {
    if (produced >= capacity) {
      return false;
    }
    SignalElement &s = elements[produced++];
    std::memset(&s, 0, sizeof s);
    s.startTime = start;
    s.flags = flags;
    return true;
  };
  // Even without frames there is one idle element at time 0, so n frames give 2n + 1 elements.
  if (!add(0, idleElement)) {
    return -1;
  }
  for (int64_t i = 0; i < count; ++i) {
    // The order matters: a frame from 5000 to 6000 gives its own element at 5000 and then an idle
    // one at 6000.
    if (!add(frames[i].startTime, frames[i].flags != 0 ? frameError : 0) ||
        !add(frames[i].endTime, idleElement)) {
      return -1;
    }
  }
  return produced;
}

void layer3Text(HostServices *host, const void *element, PluginState *) {
  const auto *s = static_cast<const SignalElement *>(element);
  // Idle elements have no text; their name comes from layer3Name.
  if (s->flags == idleElement) {
    return;
  }
  host->setTextColor(host, LIN_COLOR_HEADLINE);
  print(host, "Frame%s", (s->flags & frameError) != 0 ? "" : "Ok");
  // The degree sign's two UTF-8 bytes are written in two colours.
  host->setTextColor(host, LIN_COLOR_SIGNAL);
  print(host, " speed: %lf \xc2", 1.5);
  host->setTextColor(host, LIN_COLOR_ASCII);
  // The literal is split because a hex escape takes every hex digit after it, and "C" would become
  // part of the number.
  host->putText(host, "\xb0"
                      "C");
  if ((s->flags & frameError) != 0) {
    host->setTextColor(host, LIN_COLOR_ERROR);
    host->putText(host, " Error!");
  }
}

// Returns string literals, so the host may keep the pointer without freeing it.
const char *layer3Name(HostServices *, const void *element, PluginState *) {
  const auto *s = static_cast<const SignalElement *>(element);
  return s->flags == idleElement ? "IDLE" : (s->flags & frameError) != 0 ? "ERROR" : "FrameOk";
}

} // namespace

// Sets up the state, registers the settings, then the layers. The setting values are read right
// after registration, so the host must have stored them by the time registerSetting returns.
// Returns 1 on success and -1 on failure.
extern "C" LIN_DECODER_EXPORT int32_t PROTO_Interface(HostServices *host, int32_t) {
  auto *state = static_cast<PluginState *>(host->allocMemory(host, sizeof(PluginState)));
  if (state == nullptr) {
    return -1;
  }
  std::memset(state, 0, sizeof *state);
  state->host = host;
  // No variable is given for the channel, so the plug-in never learns which one was chosen.
  host->registerSetting(host, nullptr, "<channel>", LIN_SETTING_CHANNEL);
  host->registerSetting(host, state->ldfPath, "<ldf>", LIN_SETTING_LDF_PATH);
  host->registerSetting(host, &state->noencChoice, "SHOWnoenc,HIDEnoenc", LIN_SETTING_NOENC_CHOICE);
  host->registerSetting(host, state->mode, "<compositeConfig>", LIN_SETTING_COMPOSITE_CONFIG);
  // The default is stored before registration, so a value from the user replaces it and otherwise
  // it stays.
  state->jitterSyncFieldDiv = 200;
  host->registerSetting(host, &state->jitterSyncFieldDiv, "<jitterSyncFieldDiv>",
                        LIN_SETTING_JITTER_DIV);
  state->maxSpikeTime = 12800;
  host->registerSetting(host, &state->maxSpikeTime, "<maxSpikeTime>", LIN_SETTING_MAX_SPIKE_TIME);
  logLine(host, "settings ldf '%s' composite '%s' noenc %u jitter %d spike %lld", state->ldfPath,
          state->mode, state->noencChoice, state->jitterSyncFieldDiv,
          static_cast<long long>(state->maxSpikeTime));
  if (hasMode(state, "fail-register")) {
    return -1;
  }
  // Success without a layer is a case of its own: the host has to notice that there is nothing to
  // run.
  if (hasMode(state, "none")) {
    return 1;
  }
  // The element size must be that of the type decodeLayer1 casts its output to; the same holds for
  // each layer below.
  host->registerLayerDecoder(host, decodeLayer1, state, sizeof(BitElement), 1);
  host->registerLayerText(host, layer1Text, state, 1);
  // Without a description file just layer 1 exists. The path is not opened here, so tests can pass
  // a name such as "net.ldf" with no file behind it.
  if (state->ldfPath[0] == '\0') {
    return 1;
  }
  host->registerLayerDecoder(host, decodeLayer2, state, sizeof(FrameElement), 2);
  host->registerLayerText(host, layer2Text, state, 2);
  host->registerLayerDecoder(host, decodeLayer3, state, sizeof(SignalElement), 3);
  host->registerLayerText(host, layer3Text, state, 3);
  host->registerLayerNames(host, layer3Name, state, 3);
  host->setLayerCount(host, 3);
  return 1;
}
