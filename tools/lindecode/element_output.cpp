#include "element_output.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "frame_signals.h"
#include "json_writer.h"
#include "text_encoding.h"
#include "text_instances.h"

namespace lindecode {
namespace {

struct ElementRef {
  int64_t start;
  int32_t layer;
  int64_t index;
};

int64_t elementStart(const PluginHost &host, int32_t layer, int64_t index) {
  // Every element record begins with its signed 64-bit start time, on the plug-in's axis.
  return host.output(layer).record<int64_t>(index) + host.timeBase();
}

bool lessInOutputOrder(const ElementRef &a, const ElementRef &b) {
  if (a.start != b.start) {
    return a.start < b.start;
  }
  if (a.layer != b.layer) {
    return a.layer > b.layer; // a frame before its break field, a signal before its frame
  }
  return a.index < b.index;
}

// The elements of the chosen layers in output order: by start time, at equal times the higher
// layer first, then by index. Each layer's array is in time order as the plug-in writes it, so
// the layers are merged as they are read, without a list of every element; should a layer not
// be in order after all, its elements are sorted into such a list instead.
struct ElementOrder {
  struct Stream {
    int32_t layer = 0;
    int64_t next = 0;
    int64_t count = 0;
  };
  std::vector<Stream> streams;
  std::vector<ElementRef> sorted; // used when a layer is out of order
  size_t sortedNext = 0;
  bool merging = true;
};

ElementOrder orderElements(const PluginHost &host, const std::vector<int32_t> &layers) {
  ElementOrder order;
  for (const int32_t layer : layers) {
    const LayerOutput &out = host.output(layer);
    for (int64_t i = 1; i < out.count && order.merging; ++i) {
      order.merging = elementStart(host, layer, i - 1) <= elementStart(host, layer, i);
    }
    order.streams.push_back(ElementOrder::Stream{layer, 0, out.count});
  }
  if (order.merging) {
    return order;
  }
  for (const int32_t layer : layers) {
    const LayerOutput &out = host.output(layer);
    for (int64_t i = 0; i < out.count; ++i) {
      order.sorted.push_back(ElementRef{elementStart(host, layer, i), layer, i});
    }
  }
  std::stable_sort(order.sorted.begin(), order.sorted.end(), lessInOutputOrder);
  return order;
}

// The next element in output order; false after the last.
bool nextElement(const PluginHost &host, ElementOrder &order, ElementRef &ref) {
  if (!order.merging) {
    if (order.sortedNext >= order.sorted.size()) {
      return false;
    }
    ref = order.sorted[order.sortedNext++];
    return true;
  }
  ElementOrder::Stream *best = nullptr;
  ElementRef bestRef{};
  for (ElementOrder::Stream &stream : order.streams) {
    if (stream.next >= stream.count) {
      continue;
    }
    const ElementRef candidate{elementStart(host, stream.layer, stream.next), stream.layer,
                               stream.next};
    if (best == nullptr || lessInOutputOrder(candidate, bestRef)) {
      best = &stream;
      bestRef = candidate;
    }
  }
  if (best == nullptr) {
    return false;
  }
  ++best->next;
  ref = bestRef;
  return true;
}

// "end" of an element: its own end time for layers 1 and 2; for layer 3, whose records carry
// none, the start of the next element (none for the last).
bool elementEnd(const PluginHost &host, int32_t layer, int64_t index, int64_t &end) {
  const LayerOutput &out = host.output(layer);
  if (layer == 1) {
    end = out.record<BitElement>(index).endTime + host.timeBase();
    return true;
  }
  if (layer == 2) {
    end = out.record<FrameElement>(index).endTime + host.timeBase();
    return true;
  }
  if (index + 1 >= out.count) {
    return false;
  }
  end = elementStart(host, layer, index + 1);
  return true;
}

// A piece of an element's text, in the batch's bytes or in the element's own storage.
struct SpanView {
  int32_t color;
  std::string_view text;
};

// Appends `bytes` as a JSON array of numbers.
void appendByteArray(std::string &out, const uint8_t *bytes, size_t count) {
  out.push_back('[');
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    appendInteger(out, bytes[i]);
  }
  out.push_back(']');
}

// The record's own fields as a JSON object (empty for layer 3, whose lines have a label).
void appendRecordFields(std::string &out, const PluginHost &host, int32_t layer, int64_t index) {
  if (layer == 1) {
    const auto e = host.output(1).record<BitElement>(index);
    appendLiteral(out, "{\"kind\":");
    appendInteger(out, e.kind);
    appendLiteral(out, ",\"flags\":");
    appendInteger(out, e.flags);
    appendLiteral(out, ",\"value\":");
    appendInteger(out, e.value);
    out.push_back('}');
  } else if (layer == 2) {
    const auto e = host.output(2).record<FrameElement>(index);
    appendLiteral(out, "{\"configGeneration\":");
    appendInteger(out, e.configGeneration);
    appendLiteral(out, ",\"flags\":");
    appendInteger(out, e.flags);
    appendLiteral(out, ",\"diagClass\":");
    appendInteger(out, e.diagClass);
    appendLiteral(out, ",\"configText\":");
    if (e.configText != nullptr) {
      appendJsonString(out, toUtf8(e.configText));
    } else {
      appendLiteral(out, "null");
    }
    appendLiteral(out, ",\"frameId\":");
    appendInteger(out, e.frameId);
    appendLiteral(out, ",\"dataCount\":");
    appendInteger(out, e.dataCount);
    appendLiteral(out, ",\"data\":");
    if (e.dataCount <= LIN_FRAME_INLINE_DATA_BYTES) {
      appendByteArray(out, e.data.bytes, e.dataCount);
    } else {
      appendByteArray(out, e.data.external, e.data.external != nullptr ? e.dataCount : 0);
    }
    appendLiteral(out, ",\"checksum\":");
    appendInteger(out, e.checksum);
    out.push_back('}');
  } else {
    appendLiteral(out, "{}");
  }
}

// Everything the writers show of one element, rendered once. Each formatting thread keeps
// one from element to element, so that its lists and strings keep their memory; the views lie
// in the batch's bytes or, for texts that had to be made UTF-8, in the element's storage.
struct RenderedElement {
  std::vector<SpanView> spans;                     // UTF-8
  std::string_view text;                           // the spans joined
  std::string_view label;                          // layer 3: the name function's answer, UTF-8
  std::optional<std::vector<SignalValue>> signals; // layer-3 elements of signal frames
  // Storage of texts that were not ASCII as the plug-in wrote them.
  std::vector<std::string> pieces;
  std::string textStorage;
  std::string labelStorage;
};

// What the plug-in's text and name functions gave for one element, before anything else is
// done with it: the part of rendering that calls the plug-in, one element at a time. The
// texts lie in the batch's buffer.
struct PluginTexts {
  ElementRef ref;
  size_t firstMark = 0; // its spans: marks [firstMark, endMark) of the batch
  size_t endMark = 0;
  size_t labelBegin = 0; // its label, as the name function gave it: bytes of the batch
  size_t labelEnd = 0;
};

// The plug-in's texts of a batch of elements, kept in one buffer.
struct TextBatch {
  std::string bytes;
  std::vector<TextMark> marks;
  std::vector<PluginTexts> elements;

  void clear() {
    bytes.clear();
    marks.clear();
    elements.clear();
  }
};

// Fetches the texts of `ref`, an element of `host`'s run, through `texts`: the host itself or
// another instance that holds the same database.
void addPluginTexts(PluginHost &texts, const PluginHost &host, const ElementRef &ref,
                    TextBatch &batch) {
  PluginTexts element;
  element.ref = ref;
  element.firstMark = batch.marks.size();
  const void *record = host.output(ref.layer).at(ref.index);
  texts.renderElementInto(ref.layer, record, batch.bytes, batch.marks);
  element.endMark = batch.marks.size();
  element.labelBegin = batch.bytes.size();
  // The name function's answer goes straight into the batch (as PluginHost::label gives it).
  if (const char *name = texts.elementLabel(ref.layer, record); name != nullptr) {
    batch.bytes.append(name);
  }
  element.labelEnd = batch.bytes.size();
  batch.elements.push_back(element);
}

// The element's spans with their texts made UTF-8 together, so that a character whose bytes
// were written in two colours stays one character and the spans joined are the text. The
// plug-in writes ASCII nearly always; then the spans are the batch's bytes as they are.
void utf8Spans(const TextBatch &batch, const PluginTexts &texts, RenderedElement &e) {
  const std::string_view bytes = batch.bytes;
  e.spans.clear();
  if (texts.firstMark == texts.endMark) {
    e.text = {};
    return;
  }
  // The spans of one element follow each other in the batch without a gap.
  const size_t begin = batch.marks[texts.firstMark].begin;
  const size_t end = batch.marks[texts.endMark - 1].end;
  const std::string_view joined = bytes.substr(begin, end - begin);
  if (isAscii(joined)) {
    for (size_t m = texts.firstMark; m < texts.endMark; ++m) {
      const TextMark &mark = batch.marks[m];
      e.spans.push_back(SpanView{mark.color, bytes.substr(mark.begin, mark.end - mark.begin)});
    }
    e.text = joined;
    return;
  }
  std::vector<std::string> pieces;
  for (size_t m = texts.firstMark; m < texts.endMark; ++m) {
    const TextMark &mark = batch.marks[m];
    pieces.emplace_back(bytes.substr(mark.begin, mark.end - mark.begin));
  }
  e.pieces = toUtf8Pieces(pieces);
  e.textStorage.clear();
  for (size_t i = 0; i < e.pieces.size(); ++i) {
    // A span whose bytes all belonged to the character before it has nothing left to show.
    if (!e.pieces[i].empty()) {
      e.spans.push_back(SpanView{batch.marks[texts.firstMark + i].color, e.pieces[i]});
      e.textStorage += e.pieces[i];
    }
  }
  e.text = e.textStorage;
}

// The rest of rendering, which reads the host's arrays but calls nothing of the plug-in, so
// that many elements can be rendered at once.
void render(const PluginHost &host, const TextBatch &batch, const PluginTexts &texts,
            const OutputOptions &options, RenderedElement &e) {
  const ElementRef &ref = texts.ref;
  utf8Spans(batch, texts, e);
  const std::string_view label =
      std::string_view(batch.bytes).substr(texts.labelBegin, texts.labelEnd - texts.labelBegin);
  if (isAscii(label)) {
    e.label = label;
  } else {
    e.labelStorage = toUtf8(label);
    e.label = e.labelStorage;
  }
  e.signals.reset();
  if (ref.layer == 3) {
    if (options.layout != nullptr) {
      const auto element = host.output(3).record<SignalElement>(ref.index);
      std::string_view headline;
      if (!e.spans.empty() && e.spans[0].color == LIN_COLOR_HEADLINE) {
        headline = e.spans[0].text;
      }
      e.signals = elementSignals(*options.layout, element, std::string(label), e.text, headline,
                                 options.hideNoenc);
    }
  }
}

// The label in brackets for layers with a name function, nothing for the others.
void appendLabelPrefix(std::string &out, const PluginHost &host, const ElementRef &ref,
                       const RenderedElement &e) {
  const LayerRegistration *r = host.layer(ref.layer);
  if (r == nullptr || r->names == nullptr) {
    return;
  }
  out.push_back('[');
  out += terminalSafe(e.label);
  appendLiteral(out, "] ");
}

// A signal's raw value: a number, its bytes for a byte array (or a signal too wide for a
// number), none when it lies outside the received frame.
void appendRawJson(std::string &out, const SignalValue &signal) {
  if (!signal.inFrame) {
    appendLiteral(out, "null");
  } else if (signal.byteArray || signal.bytes.size() > 8) {
    appendByteArray(out, signal.bytes.data(), signal.bytes.size());
  } else {
    appendInteger(out, rawNumber(signal));
  }
}

std::string rawCsv(const SignalValue &signal) {
  if (!signal.inFrame) {
    return {};
  }
  if (signal.byteArray || signal.bytes.size() > 8) {
    std::string bytes;
    for (const uint8_t b : signal.bytes) {
      bytes += fmt::format("{}{}", bytes.empty() ? "" : " ", b);
    }
    return bytes;
  }
  return std::to_string(rawNumber(signal));
}

void appendJsonLine(std::string &out, const PluginHost &host, const ElementRef &ref,
                    const RenderedElement &e) {
  appendLiteral(out, "{\"layer\":");
  appendInteger(out, ref.layer);
  appendLiteral(out, ",\"index\":");
  appendInteger(out, ref.index);
  appendLiteral(out, ",\"start\":");
  appendInteger(out, ref.start);
  appendLiteral(out, ",\"end\":");
  int64_t end = 0;
  if (elementEnd(host, ref.layer, ref.index, end)) {
    appendInteger(out, end);
  } else {
    appendLiteral(out, "null");
  }
  appendLiteral(out, ",\"text\":");
  appendJsonString(out, e.text);
  appendLiteral(out, ",\"spans\":[");
  for (size_t i = 0; i < e.spans.size(); ++i) {
    out.append(i == 0 ? "[" : ",[");
    appendInteger(out, e.spans[i].color);
    out.push_back(',');
    appendJsonString(out, e.spans[i].text);
    out.push_back(']');
  }
  out.push_back(']');
  if (ref.layer == 3) {
    appendLiteral(out, ",\"label\":");
    appendJsonString(out, e.label);
  } else {
    appendLiteral(out, ",\"fields\":");
    appendRecordFields(out, host, ref.layer, ref.index);
  }
  if (e.signals) {
    appendLiteral(out, ",\"signals\":[");
    bool first = true;
    for (const SignalValue &signal : *e.signals) {
      out.append(first ? "{\"name\":" : ",{\"name\":");
      first = false;
      appendJsonString(out, signal.name);
      appendLiteral(out, ",\"raw\":");
      appendRawJson(out, signal);
      appendLiteral(out, ",\"text\":");
      if (signal.text) {
        appendJsonString(out, *signal.text);
      } else {
        appendLiteral(out, "null");
      }
      out.push_back('}');
    }
    out.push_back(']');
  }
  appendLiteral(out, "}\n");
}

// One row per signal, the element's columns repeated; one row with the signal columns empty
// for an element without signals.
void appendCsvLines(std::string &out, const PluginHost &host, const ElementRef &ref,
                    const RenderedElement &e) {
  int64_t end = 0;
  const std::string endText =
      elementEnd(host, ref.layer, ref.index, end) ? std::to_string(end) : "";
  const std::string element = fmt::format("{},{},{},{},{},{}", ref.layer, ref.index, ref.start,
                                          endText, csvField(e.label), csvField(e.text));
  if (!e.signals || e.signals->empty()) {
    out += element;
    appendLiteral(out, ",,,\r\n");
    return;
  }
  for (const SignalValue &signal : *e.signals) {
    fmt::format_to(std::back_inserter(out), "{},{},{},{}\r\n", element, csvField(signal.name),
                   rawCsv(signal), csvField(signal.text.value_or("")));
  }
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

void appendTextLine(std::string &line, const PluginHost &host, const ElementRef &ref,
                    const RenderedElement &e, const OutputOptions &options) {
  line += formatTime(ref.start - options.captureStart);
  appendLiteral(line, "  L");
  appendInteger(line, ref.layer);
  appendLiteral(line, "  ");
  appendLabelPrefix(line, host, ref, e);
  std::vector<size_t> signalStarts;
  if (e.signals) {
    for (const SignalValue &signal : *e.signals) {
      if (signal.text) {
        signalStarts.push_back(signal.textStart);
      }
    }
  }
  // The plug-in ends many texts with a blank meant as a separator; at the end of a line it only
  // leaves trailing whitespace behind.
  std::vector<TextSpan> ownSpans;
  ownSpans.reserve(e.spans.size());
  for (const SpanView &span : e.spans) {
    ownSpans.push_back(TextSpan{span.color, std::string(span.text)});
  }
  std::vector<TextSpan> spans = spacedSpans(ownSpans, signalStarts);
  while (!spans.empty()) {
    std::string &last = spans.back().text;
    while (!last.empty() && isSpace(last.back())) {
      last.pop_back();
    }
    if (!last.empty()) {
      break;
    }
    spans.pop_back();
  }
  bool styled = false;
  for (const TextSpan &span : spans) {
    if (options.color) {
      const std::string_view style = ansiStyle(span.color);
      if (!style.empty()) {
        appendLiteral(line, "\x1b[0;");
        line += style;
        line.push_back('m');
        styled = true;
      } else if (styled) {
        line += "\x1b[0m";
        styled = false;
      }
    }
    line += terminalSafe(span.text);
  }
  if (styled) {
    line += "\x1b[0m";
  }
  line.push_back('\n');
}

// Text output leaves out the idle gaps of layer 3, which only say that nothing happened.
bool isIdle(const PluginHost &host, const ElementRef &ref, const RenderedElement &e) {
  return ref.layer == 3 && e.text.empty() &&
         host.output(3).record<SignalElement>(ref.index).flags == idleElement;
}

// The identifier of a frame, also when its parity is wrong (the six bits that arrived); none
// for bytes without a header.
std::optional<uint8_t> frameIdOf(const FrameElement &frame) {
  if ((frame.flags & headerless) != 0) {
    return std::nullopt;
  }
  return (frame.flags & pidError) != 0 ? static_cast<uint8_t>(frame.frameId & 0x3F) : frame.frameId;
}

// The frame identifier of each layer-1 element: that of the layer-2 frame it belongs to, or
// without layer 2, that of the protected identifier after the last sync field (bytes before
// the first header have none).
std::vector<std::optional<uint8_t>> bitLayerIds(const PluginHost &host) {
  const LayerOutput &bits = host.output(1);
  std::vector<std::optional<uint8_t>> ids(static_cast<size_t>(bits.count));
  if (host.layer(2) != nullptr) {
    const LayerOutput &frames = host.output(2);
    int64_t f = 0;
    for (int64_t i = 0; i < bits.count; ++i) {
      const int64_t start = bits.record<BitElement>(i).startTime;
      // Both layers are in time order, and a frame spans its bytes from its break's start.
      while (f < frames.count && frames.record<FrameElement>(f).endTime < start) {
        ++f;
      }
      if (f < frames.count) {
        const auto frame = frames.record<FrameElement>(f);
        if (frame.startTime <= start) {
          ids[static_cast<size_t>(i)] = frameIdOf(frame);
        }
      }
    }
    return ids;
  }
  enum { noHeader, afterBreak, afterSync, inFrame } state = noHeader;
  int64_t frameStart = 0;
  std::optional<uint8_t> current;
  for (int64_t i = 0; i < bits.count; ++i) {
    const auto e = bits.record<BitElement>(i);
    if (e.kind == breakField) {
      state = afterBreak;
      frameStart = i;
      current.reset();
    } else if (e.kind == syncField) {
      state = state == afterBreak ? afterSync : noHeader;
    } else if (state == afterSync) {
      current = static_cast<uint8_t>(e.value & 0x3F);
      for (int64_t k = frameStart; k < i; ++k) {
        ids[static_cast<size_t>(k)] = current;
      }
      state = inFrame;
    }
    if (state == inFrame) {
      ids[static_cast<size_t>(i)] = current;
    }
  }
  return ids;
}

std::optional<uint8_t> elementFrameId(const PluginHost &host, const ElementRef &ref,
                                      const std::vector<std::optional<uint8_t>> &bitIds) {
  if (ref.layer == 1) {
    return bitIds[static_cast<size_t>(ref.index)];
  }
  if (ref.layer == 2) {
    return frameIdOf(host.output(2).record<FrameElement>(ref.index));
  }
  const auto element = host.output(3).record<SignalElement>(ref.index);
  const FrameElement *first = element.flags == idleElement ? nullptr : firstFrame(element);
  return first != nullptr ? frameIdOf(*first) : std::nullopt;
}

bool hasError(const PluginHost &host, const ElementRef &ref) {
  const LayerOutput &out = host.output(ref.layer);
  if (ref.layer == 1) {
    return out.record<BitElement>(ref.index).flags != 0;
  }
  if (ref.layer == 2) {
    return out.record<FrameElement>(ref.index).flags != 0;
  }
  const uint8_t flags = out.record<SignalElement>(ref.index).flags;
  return flags != 0 && flags != idleElement;
}

bool passesFilter(const PluginHost &host, const ElementRef &ref, const OutputOptions &options,
                  const std::vector<std::optional<uint8_t>> &bitIds) {
  const ElementFilter &f = options.filter;
  const int64_t since = ref.start - options.captureStart;
  if ((f.from && since < *f.from) || (f.to && since > *f.to)) {
    return false;
  }
  if (f.errorsOnly && !hasError(host, ref)) {
    return false;
  }
  if (!f.ids.empty()) {
    const std::optional<uint8_t> id = elementFrameId(host, ref, bitIds);
    return id && f.ids.count(*id) != 0;
  }
  return true;
}

// At most this many threads fetch and format the output, each with its own plug-in instance,
// which together may hold this much memory beyond the host's.
constexpr unsigned kMaxThreads = 8;
constexpr uint64_t kInstanceMemoryBudget = uint64_t{64} << 20;
// Room reserved in a chunk's output for each element: a JSON line of a frame with its signals
// takes about 200 bytes; a longer chunk grows.
constexpr size_t kOutputBytesPerElement = 256;

// Renders one element into `element` (a thread's scratch) and appends its line (or rows) in
// the chosen format to `out`.
void appendElement(std::string &out, const PluginHost &host, const TextBatch &batch,
                   const PluginTexts &texts, const OutputOptions &options,
                   RenderedElement &element) {
  const ElementRef &ref = texts.ref;
  render(host, batch, texts, options, element);
  switch (options.format) {
  case OutputFormat::text:
    if (!options.showIdle && isIdle(host, ref, element)) {
      return;
    }
    appendTextLine(out, host, ref, element, options);
    break;
  case OutputFormat::jsonl:
  case OutputFormat::html:
    appendJsonLine(out, host, ref, element);
    break;
  case OutputFormat::csv:
    appendCsvLines(out, host, ref, element);
    break;
  }
}

// The elements' output made on several threads and written in order. The main thread hands
// out chunks of elements in output order; a worker fetches a chunk's texts through its own
// plug-in instance (the first worker through the host, the others through TextInstances) and
// formats them at once, while they are in its cache; the main thread writes the chunks in
// order as they are done. At most a fixed number of chunks is in flight, so the memory does
// not grow with the capture. With one thread the main thread does it all.
class OutputPipeline {
public:
  OutputPipeline(PluginHost &host, const OutputOptions &options, std::FILE *out, size_t threads,
                 size_t chunkElements, TextInstances *instances)
      : host_(host), options_(options), out_(out),
        chunkElements_(std::max<size_t>(chunkElements, 1)), instances_(instances),
        ring_(threads > 1 ? 2 * threads : 1) {
    for (Chunk &chunk : ring_) {
      chunk.refs.reserve(chunkElements_);
      // Grown by doubling, each chunk's output would be copied about once over while it fills.
      chunk.output.reserve(chunkElements_ * kOutputBytesPerElement);
    }
    for (size_t t = 0; t < threads && threads > 1; ++t) {
      workers_.emplace_back([this, t] { work(t); });
    }
  }
  OutputPipeline(const OutputPipeline &) = delete;
  OutputPipeline &operator=(const OutputPipeline &) = delete;
  ~OutputPipeline() { stopWorkers(); }

  void add(const ElementRef &ref) {
    Chunk &chunk = ring_[submitted_ % ring_.size()];
    chunk.refs.push_back(ref);
    if (chunk.refs.size() == chunkElements_) {
      submit();
    }
  }

  // Hands out the last chunk, writes everything, and rethrows what a worker threw.
  void finish() {
    if (!ring_[submitted_ % ring_.size()].refs.empty()) {
      submit();
    }
    writeDone(true);
    stopWorkers();
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

private:
  struct Chunk {
    std::vector<ElementRef> refs;
    std::string output;
    bool done = false; // guarded by mutex_
  };
  // What a worker keeps from chunk to chunk, so that its buffers keep their memory.
  struct Scratch {
    TextBatch batch;
    RenderedElement element;
  };

  void process(PluginHost &texts, Chunk &chunk, Scratch &scratch) {
    TextBatch &batch = scratch.batch;
    batch.clear();
    for (const ElementRef &ref : chunk.refs) {
      addPluginTexts(texts, host_, ref, batch);
    }
    for (const PluginTexts &element : batch.elements) {
      appendElement(chunk.output, host_, batch, element, options_, scratch.element);
    }
  }

  void submit() {
    if (workers_.empty()) {
      Chunk &chunk = ring_[0];
      process(host_, chunk, inlineScratch_);
      std::fwrite(chunk.output.data(), 1, chunk.output.size(), out_);
      chunk.output.clear();
      chunk.refs.clear();
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++submitted_;
    }
    work_.notify_one();
    writeDone(false);
  }

  // Writes the chunks done, in order. Waits for a chunk only when the ring is full (the next
  // slot is about to be filled) or, with `all`, until every chunk handed out is written.
  void writeDone(bool all) {
    while (written_ < submitted_) {
      const bool mustWait = all || submitted_ - written_ == ring_.size();
      Chunk &chunk = ring_[written_ % ring_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!chunk.done && !mustWait) {
          return;
        }
        done_.wait(lock, [&chunk] { return chunk.done; });
        chunk.done = false;
      }
      std::fwrite(chunk.output.data(), 1, chunk.output.size(), out_);
      chunk.output.clear();
      chunk.refs.clear();
      ++written_;
    }
  }

  void work(size_t t) {
    PluginHost *texts = t == 0 ? &host_ : instances_ != nullptr ? instances_->make(t) : nullptr;
    if (texts == nullptr) {
      return; // no instance could be made for this one: the others take its share
    }
    Scratch scratch;
    scratch.batch.bytes.reserve(chunkElements_ * 64);
    scratch.batch.marks.reserve(chunkElements_ * 4);
    scratch.batch.elements.reserve(chunkElements_);
    for (;;) {
      uint64_t taken = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return stop_ || claimed_ < submitted_; });
        if (claimed_ == submitted_) {
          return; // stopped, and nothing is left
        }
        taken = claimed_++;
      }
      Chunk &chunk = ring_[taken % ring_.size()];
      try {
        process(*texts, chunk, scratch);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) {
          failure_ = std::current_exception();
        }
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        chunk.done = true;
      }
      done_.notify_all();
    }
  }

  void stopWorkers() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    if (instances_ != nullptr) {
      instances_->stop();
    }
    for (std::thread &worker : workers_) {
      worker.join();
    }
    workers_.clear();
  }

  PluginHost &host_;
  const OutputOptions &options_;
  std::FILE *out_;
  size_t chunkElements_;
  TextInstances *instances_;
  std::vector<Chunk> ring_;
  Scratch inlineScratch_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  uint64_t submitted_ = 0; // chunks handed out (written by the main thread under mutex_)
  uint64_t claimed_ = 0;   // chunks taken by a worker
  uint64_t written_ = 0;   // chunks written (main thread only)
  bool stop_ = false;
  std::exception_ptr failure_;
};

// A blank before these would stand apart from the word they close.
bool isClosingPunctuation(char c) {
  return c == ',' || c == '.' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')';
}

} // namespace

std::string_view ansiStyle(int32_t color) {
  switch (color) {
  case LIN_COLOR_BIT_LAYER:
    return "36"; // cyan
  case LIN_COLOR_FRAME_HEADER:
    return "1;34"; // bold blue
  case LIN_COLOR_CONTENT:
    return "39"; // the terminal's own colour
  case LIN_COLOR_REMARK:
    return "33"; // yellow
  case LIN_COLOR_HEADLINE:
    return "1;32"; // bold green
  case LIN_COLOR_ERROR:
    return "1;31"; // bold red
  case LIN_COLOR_ASCII:
    return "32"; // green
  case LIN_COLOR_SIGNAL:
    return "35"; // magenta
  case LIN_COLOR_ASCII_GAP:
    return "2"; // dim
  default:
    return {};
  }
}

std::vector<TextSpan> spacedSpans(const std::vector<TextSpan> &spans,
                                  const std::vector<size_t> &roleStarts) {
  // The parts: the spans, cut again where a role begins inside one.
  std::vector<TextSpan> parts;
  size_t offset = 0;
  for (const TextSpan &span : spans) {
    size_t taken = 0;
    for (const size_t at : roleStarts) {
      if (at > offset + taken && at < offset + span.text.size()) {
        parts.push_back(TextSpan{span.color, span.text.substr(taken, at - offset - taken)});
        taken = at - offset;
      }
    }
    parts.push_back(TextSpan{span.color, span.text.substr(taken)});
    offset += span.text.size();
  }
  std::erase_if(parts, [](const TextSpan &part) { return part.text.empty(); });
  for (size_t i = 1; i < parts.size(); ++i) {
    const char before = parts[i - 1].text.back();
    const char after = parts[i].text.front();
    if (!isSpace(before) && !isSpace(after) && !isClosingPunctuation(after)) {
      parts[i - 1].text += ' ';
    }
  }
  return parts;
}

bool writeElements(PluginHost &host, const OutputOptions &options, std::FILE *out,
                   const volatile std::sig_atomic_t *abortFlag) {
  if (options.format == OutputFormat::csv) {
    const std::string header = "layer,index,start,end,label,text,signal,raw,value\r\n";
    std::fwrite(header.data(), 1, header.size(), out);
  }
  const bool byId = !options.filter.ids.empty();
  const std::vector<std::optional<uint8_t>> bitIds =
      byId && host.output(1).count > 0 ? bitLayerIds(host) : std::vector<std::optional<uint8_t>>{};

  // The plug-in's text functions are called for one element after the other, but on several
  // threads, each with an instance of the plug-in of its own, when there are enough elements
  // to pay for making the instances.
  const OutputThreads &threading = options.threads;
  int64_t elements = 0;
  for (const int32_t layer : options.layers) {
    elements += host.output(layer).count;
  }
  size_t threads = threading.threads != 0
                       ? threading.threads
                       : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  threads = std::clamp<size_t>(
      static_cast<size_t>(elements / std::max<int64_t>(threading.elementsPerThread, 1)), 1,
      threads);
  threads = std::min(threads, 1 + TextInstances::affordable(host, kInstanceMemoryBudget));
  // Declared first, so that the pipeline's workers are gone before their instances.
  TextInstances instances(host, threads - 1);
  OutputPipeline pipeline(host, options, out, threads, threading.chunkElements, &instances);

  ElementOrder order = orderElements(host, options.layers);
  ElementRef ref{};
  bool aborted = false;
  while (nextElement(host, order, ref)) {
    if (abortFlag != nullptr && *abortFlag != 0) {
      aborted = true;
      break;
    }
    if (passesFilter(host, ref, options, bitIds)) {
      pipeline.add(ref);
    }
  }
  pipeline.finish();
  std::fflush(out);
  return !aborted;
}

bool visitJsonLines(PluginHost &host, const OutputOptions &options,
                    const volatile std::sig_atomic_t *abortFlag,
                    const std::function<void(int32_t layer, std::string &line)> &visit) {
  const bool byId = !options.filter.ids.empty();
  const std::vector<std::optional<uint8_t>> bitIds =
      byId && host.output(1).count > 0 ? bitLayerIds(host) : std::vector<std::optional<uint8_t>>{};
  ElementOrder order = orderElements(host, options.layers);
  ElementRef ref{};
  TextBatch batch;
  RenderedElement element;
  std::string line;
  while (nextElement(host, order, ref)) {
    if (abortFlag != nullptr && *abortFlag != 0) {
      return false;
    }
    if (!passesFilter(host, ref, options, bitIds)) {
      continue;
    }
    batch.clear();
    addPluginTexts(host, host, ref, batch);
    line.clear();
    render(host, batch, batch.elements.front(), options, element);
    appendJsonLine(line, host, ref, element);
    line.pop_back(); // the newline
    visit(ref.layer, line);
  }
  return true;
}

bool elementHasError(const PluginHost &host, int32_t layer, int64_t index) {
  return hasError(host, ElementRef{0, layer, index});
}

RunSummary summarize(const PluginHost &host) {
  RunSummary s;
  const LayerOutput &bits = host.output(1);
  for (int64_t i = 0; i < bits.count; ++i) {
    const auto e = bits.record<BitElement>(i);
    if (e.kind == breakField) {
      ++s.breakFields;
      // On the capture's axis, where the line survey finds its break candidates.
      s.breakSpans.push_back(LowSpan{e.startTime + host.timeBase(), e.endTime + host.timeBase()});
    } else if (e.kind == dataByte) {
      ++s.dataBytes;
      s.stopBitErrors += (e.flags & stopBitError) != 0;
      s.undefinedBits += (e.flags & undefinedBitValue) != 0;
    } else if (e.kind == syncField && i + 1 < bits.count) {
      const auto next = bits.record<BitElement>(i + 1);
      const int64_t tenBits = next.endTime - next.startTime;
      if (next.kind == dataByte && tenBits > 0) {
        const double rate = 1e10 / static_cast<double>(tenBits);
        s.rateMin = s.rateSamples == 0 ? rate : std::min(s.rateMin, rate);
        s.rateMax = s.rateSamples == 0 ? rate : std::max(s.rateMax, rate);
        s.rateMean += rate;
        ++s.rateSamples;
      }
    }
  }
  if (s.rateSamples > 0) {
    s.rateMean /= static_cast<double>(s.rateSamples);
  }

  s.framesDecoded = host.layer(2) != nullptr;
  const LayerOutput &frames = host.output(2);
  for (int64_t i = 0; i < frames.count; ++i) {
    const uint8_t flags = frames.record<FrameElement>(i).flags;
    if ((flags & headerless) != 0) {
      ++s.headerlessRuns;
      continue;
    }
    ++s.frames;
    s.framesWithErrors += flags != 0;
    s.physicalBitErrors += (flags & physicalBitError) != 0;
    s.pidErrors += (flags & pidError) != 0;
    s.incompleteFrames += (flags & frameIncomplete) != 0;
    s.undefinedIds += (flags & idNotDefined) != 0;
    s.checksumErrors += (flags & checksumError) != 0;
    s.eventTriggeredErrors += (flags & eventTriggeredStatus) != 0;
  }

  s.signalsDecoded = host.layer(3) != nullptr;
  const LayerOutput &signals = host.output(3);
  for (int64_t i = 0; i < signals.count; ++i) {
    const uint8_t flags = signals.record<SignalElement>(i).flags;
    if (flags == idleElement) {
      continue;
    }
    s.pduSequenceErrors += (flags & pduSequenceError) != 0;
    s.pduCounterErrors += (flags & pduCounterError) != 0;
  }
  return s;
}

std::string formatSummary(const RunSummary &s) {
  std::string text = "-- summary --\n";
  const std::string missed = s.breaksWithoutHeader > 0
                                 ? fmt::format(" ({} {} without a header)", s.breaksWithoutHeader,
                                               s.breaksWithoutHeader == 1 ? "break" : "breaks")
                                 : std::string();
  text += fmt::format("headers: {}{}, data bytes: {}\n", s.breakFields, missed, s.dataBytes);
  if (s.framesDecoded) {
    text += fmt::format("frames: {} ({} with errors), headerless byte runs: {}\n", s.frames,
                        s.framesWithErrors, s.headerlessRuns);
  } else {
    // Without --ldf, layer 2 runs on an inferred description unless only layer 1 was asked for
    // or nothing could be inferred (said on standard error).
    text += "frames: not decoded (no description file; --ldf gives one, and without it --layers 2 "
            "infers one from the traffic)\n";
  }
  const struct {
    const char *kind;
    int64_t count;
  } kinds[] = {
      {"stop bit", s.stopBitErrors},
      {"undefined bit", s.undefinedBits},
      {"byte error in frame", s.physicalBitErrors},
      {"PID parity", s.pidErrors},
      {"incomplete frame", s.incompleteFrames},
      {"ID not defined", s.undefinedIds},
      {"checksum", s.checksumErrors},
      {"event-triggered", s.eventTriggeredErrors},
      {"PDU sequence", s.pduSequenceErrors},
      {"PDU counter", s.pduCounterErrors},
  };
  std::string errors;
  for (const auto &k : kinds) {
    if (k.count > 0) {
      errors += fmt::format("{}{} {}", errors.empty() ? "" : ", ", k.kind, k.count);
    }
  }
  text += "errors: " + (errors.empty() ? std::string("none") : errors) + "\n";
  if (s.rateSamples == 0) {
    text += "bit rate: not measured (no sync field followed by a byte)\n";
  } else {
    const char *fields = s.rateSamples == 1 ? "sync field" : "sync fields";
    if (fmt::format("{:.0f}", s.rateMin) == fmt::format("{:.0f}", s.rateMax)) {
      text +=
          fmt::format("bit rate: {:.0f} bit/s (from {} {})\n", s.rateMean, s.rateSamples, fields);
    } else {
      text += fmt::format("bit rate: {:.0f} bit/s (from {} {}, {:.0f} to {:.0f})\n", s.rateMean,
                          s.rateSamples, fields, s.rateMin, s.rateMax);
    }
  }
  if (!s.jitterDivisor.empty()) {
    text += "jitter divisor: " + s.jitterDivisor + "\n";
  }
  if (s.warnings > 0) {
    text += fmt::format("warnings: {} (on standard error)\n", s.warnings);
  }
  return text;
}

std::string formatTime(int64_t ns) {
  const char *sign = ns < 0 ? "-" : "";
  // Magnitude as unsigned, so that the most negative value has one too.
  const uint64_t a = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string number;
  const char *unit = "ns";
  if (a < 1000) {
    number = fmt::format("{}{}", sign, a);
  } else if (a < 1'000'000) {
    number = fmt::format("{}{}.{:03}", sign, a / 1000, a % 1000);
    unit = "µs";
  } else {
    const uint64_t us = a / 1000 + (a % 1000 >= 500 ? 1 : 0); // rounded to whole µs
    if (us < 1'000'000) {
      number = fmt::format("{}{}.{:03}", sign, us / 1000, us % 1000);
      unit = "ms";
    } else {
      number = fmt::format("{}{}.{:06}", sign, us / 1'000'000, us % 1'000'000);
      unit = "s ";
    }
  }
  return fmt::format("{:>8} {}", number, unit);
}

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') {
      quoted += '"';
    }
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string terminalSafe(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02X}", c);
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<uint8_t>(utf8[i + 1]) >= 0x80 &&
               static_cast<uint8_t>(utf8[i + 1]) <= 0x9F) {
      // U+0080..U+009F: C1 controls, which some terminals obey (U+009B is a CSI).
      out += fmt::format("\\x{:02X}", static_cast<uint8_t>(utf8[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

} // namespace lindecode
