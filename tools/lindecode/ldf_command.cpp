// The one part of lindecode that links the plug-in's description-file loader directly instead
// of going through the shared library, to get at the database it builds.
#include "ldf_command.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "decode_command.h"
#include "json_writer.h"
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "loader_host.h"
#include "text_encoding.h"

namespace lindecode {
namespace {

using Json = nlohmann::ordered_json;

// The statement every description file begins with.
constexpr std::string_view kHeaderKeyword = "LIN_description_file";

enum class Severity { error, warning, info };

const char *severityName(Severity severity) {
  switch (severity) {
  case Severity::error:
    return "error";
  case Severity::warning:
    return "warning";
  default:
    return "info";
  }
}

// One line of the load log, with the position its prefix names.
struct LoadMessage {
  Severity severity = Severity::info;
  std::optional<uint64_t> line; // from the "(file, line.column)" prefix, when there is one
  std::optional<uint64_t> column;
  std::string text;         // the line as the plug-in wrote it
  bool loaderFrame = false; // the loader's start or status line
};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Reads "  12.05)" (the line right-aligned in three places, the column with two digits) at
// the start of `text`; returns the number of bytes taken, 0 when it is not there.
size_t readPosition(std::string_view text, uint64_t &line, uint64_t &column) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') {
    ++at;
  }
  const auto number = [&](uint64_t &value) {
    const size_t first = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 19) {
      value = value * 10 + static_cast<uint64_t>(text[at] - '0');
      ++at;
    }
    return at > first;
  };
  if (!number(line) || at >= text.size() || text[at] != '.') {
    return 0;
  }
  ++at;
  if (!number(column) || at >= text.size() || text[at] != ')') {
    return 0;
  }
  return at + 1;
}

// The position prefix "(path, line.column)" that every parser message starts with. The path
// is the one the loader was given, so it is matched as a whole even when it holds ", " or
// ")"; failing that, the first ", line.column)" after the opening parenthesis is taken.
size_t readPositionPrefix(std::string_view text, std::string_view path, uint64_t &line,
                          uint64_t &column) {
  if (text.empty() || text[0] != '(') {
    return 0;
  }
  const std::string known = "(" + std::string(path) + ", ";
  if (startsWith(text, known)) {
    const size_t taken = readPosition(text.substr(known.size()), line, column);
    if (taken > 0) {
      return known.size() + taken;
    }
  }
  for (size_t comma = text.find(", "); comma != std::string_view::npos;
       comma = text.find(", ", comma + 1)) {
    const size_t taken = readPosition(text.substr(comma + 2), line, column);
    if (taken > 0) {
      return comma + 2 + taken;
    }
  }
  return 0;
}

// Sorts the load log into messages. The loader opens the log of every load with its start
// line and, when its reader ran, closes it with its status line: the start is information, the
// status line an error exactly when the load failed (its text then names the cause, though not
// always with "ERROR"). Every other line is classed by the word after its position prefix.
std::vector<LoadMessage> classify(const LoaderHost &loader, std::string_view path) {
  const std::vector<std::string> &log = loader.lines();
  const bool loaded = loader.result.success != 0;
  std::vector<LoadMessage> messages;
  for (size_t i = 0; i < log.size(); ++i) {
    LoadMessage m;
    m.text = log[i];
    const std::string_view text = log[i];
    if (i == 0 || (i + 1 == log.size() && loader.endsWithStatus())) {
      m.loaderFrame = true;
      m.severity = i > 0 && !loaded ? Severity::error : Severity::info;
      messages.push_back(std::move(m));
      continue;
    }
    uint64_t line = 0;
    uint64_t column = 0;
    std::string_view body = text.substr(readPositionPrefix(text, path, line, column));
    if (body.size() != text.size()) {
      m.line = line;
      m.column = column;
    }
    while (!body.empty() && body.front() == ' ') {
      body.remove_prefix(1);
    }
    if (startsWith(body, "ERROR")) {
      m.severity = Severity::error;
    } else if (startsWith(body, "WARNING")) {
      m.severity = Severity::warning;
    }
    messages.push_back(std::move(m));
  }
  return messages;
}

// What the file's first statement says about it, found with the loader's own tokenizer so
// that comments and blanks are skipped exactly as in the load.
enum class Header { present, noStatement, otherStatement, binary, unreadable };

Header readHeader(PluginLog *log, const std::string &path) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return Header::unreadable;
  }
  // A NUL among the first bytes: no text file, whatever its tokens happen to be.
  char head[4096];
  const size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  if (std::memchr(head, '\0', got) != nullptr) {
    return Header::binary;
  }
  LDFParser reader;
  Header result = Header::unreadable;
  if (initReader(&reader, log, path.c_str(), sizeof head) != 0) {
    bool statement = false;
    while (!statement && nextToken(&reader) != 0) {
      if (reader.tokenKind == COMMENT) {
        continue;
      }
      statement = true;
      const std::string_view token(tokenText(&reader), reader.tokenLength);
      result = token == kHeaderKeyword && reader.tokenKind == IDENTIFIER ? Header::present
                                                                         : Header::otherStatement;
    }
    // Only the normal end of the file means there was nothing to read; a failed read or an
    // unterminated comment is the load's own error, reported by its status line.
    if (!statement && reader.status == kReaderEndOfFile) {
      result = Header::noStatement;
    }
  }
  releaseReader(&reader);
  return result;
}

const char *headerProblem(Header header) {
  switch (header) {
  case Header::noStatement:
    return "it holds no statement (it is empty or only comments)";
  case Header::otherStatement:
    return "its first statement is not the header \"LIN_description_file;\"";
  case Header::binary:
    return "it is a binary file";
  default:
    return nullptr;
  }
}

std::string version(uint8_t major, uint8_t minor) { return fmt::format("{}.{}", major, minor); }

template <typename T> const T &entry(const DynBuffer &buffer, uint64_t i) {
  return *static_cast<const T *>(elementAt(&buffer, i));
}

const char *nodeKind(uint8_t kind) {
  switch (kind) {
  case kNodeDeclared:
    return "declared";
  case kNodeAttributesParsed:
    return "attributes";
  case kNodeLogical:
    return "logical";
  default:
    return "unknown";
  }
}

const char *frameType(uint8_t type) {
  switch (type) {
  case kFrameUnconditional:
    return "unconditional";
  case kFrameSporadicCarried:
    return "sporadic";
  case kFrameEventTriggered:
    return "eventTriggered";
  case kFrameDiagnostic:
    return "diagnostic";
  default:
    return "unknown";
  }
}

// Counts of the load's messages, and the verdict they give.
struct Verdict {
  bool loaded = false; // the loader finished (no fatal status)
  Header header = Header::present;
  uint64_t errors = 0;
  uint64_t warnings = 0;
};

Verdict judge(bool loaded, Header header, const std::vector<LoadMessage> &messages) {
  Verdict v;
  v.loaded = loaded;
  v.header = header;
  for (const LoadMessage &m : messages) {
    v.errors += m.severity == Severity::error ? 1 : 0;
    v.warnings += m.severity == Severity::warning ? 1 : 0;
  }
  return v;
}

bool isDescriptionFile(const Verdict &v) { return headerProblem(v.header) == nullptr; }

int exitStatus(const Verdict &v, bool strict) {
  const bool failed = !v.loaded || v.errors > 0 || !isDescriptionFile(v);
  return failed || (strict && v.warnings > 0) ? kExitFailed : kExitOk;
}

// ---- The database as JSON ------------------------------------------------------------------
// Written straight to the stream in the form nlohmann's dump(2) gives the document of it: two
// blanks of indentation per level, "key": value, empty arrays and objects as [] and {}, strings
// escaped as json_writer escapes them and numbers with a fractional part formatted by the
// library itself. A large file's database holds tens of thousands of values (megabytes of
// JSON), and building their document took several times as long as the load.
constexpr size_t kJsonChunk = size_t{64} << 10; // written out once this much is collected

struct JsonText {
  std::FILE *stream;
  std::string out;   // not yet written
  size_t depth = 0;  // containers open
  bool empty = true; // the innermost open container has no item yet
};

void flushJson(JsonText &j) {
  std::fwrite(j.out.data(), 1, j.out.size(), j.stream);
  j.out.clear();
}

// Starts the next item of the innermost container: the separator and the indentation.
void item(JsonText &j) {
  if (j.out.size() >= kJsonChunk) {
    flushJson(j);
  }
  if (!j.empty) {
    j.out += ',';
  }
  j.out += '\n';
  j.out.append(2 * j.depth, ' ');
  j.empty = false;
}

void key(JsonText &j, std::string_view name) {
  item(j);
  j.out += '"';
  j.out += name;
  j.out += "\": ";
}

void open(JsonText &j, char bracket) {
  j.out += bracket;
  j.depth += 1;
  j.empty = true;
}

// The item that the container was in the enclosing one has been written by then, so the flag
// tells whether this container had items.
void close(JsonText &j, char bracket) {
  j.depth -= 1;
  if (!j.empty) {
    j.out += '\n';
    j.out.append(2 * j.depth, ' ');
  }
  j.out += bracket;
  j.empty = false;
}

// Description-file bytes: valid UTF-8 as it is, other bytes read as Latin-1.
void text(JsonText &j, std::string_view bytes) {
  if (isAscii(bytes)) {
    appendJsonString(j.out, bytes);
  } else {
    appendJsonString(j.out, toUtf8(bytes));
  }
}

template <typename Integer> void number(JsonText &j, Integer value) {
  if constexpr (sizeof(Integer) == 1) {
    appendInteger(j.out, static_cast<unsigned>(value));
  } else {
    appendInteger(j.out, value);
  }
}

void real(JsonText &j, double value) { j.out += Json(value).dump(); }

void boolean(JsonText &j, bool value) { j.out += value ? "true" : "false"; }

void null(JsonText &j) { j.out += "null"; }

// A name, or null when `name` is null (an index with no record).
void nameOrNull(JsonText &j, const char *name) {
  if (name != nullptr) {
    text(j, name);
  } else {
    null(j);
  }
}

void nodeRef(JsonText &j, const LdfDatabase *db, uint64_t index) {
  nameOrNull(j, nodeName(db, index));
}

void signalRef(JsonText &j, const LdfDatabase *db, uint64_t index) {
  const LdfSignal *signal = signalAt(db, index);
  nameOrNull(j, signal != nullptr ? signal->name : nullptr);
}

void frameRef(JsonText &j, const LdfDatabase *db, uint64_t index) {
  const LdfFrame *frame = frameAt(db, index);
  nameOrNull(j, frame != nullptr ? frame->name : nullptr);
}

void assignments(JsonText &j, const DynBuffer &history) {
  open(j, '[');
  for (uint64_t i = 0; i < bufferCount(&history); ++i) {
    const auto &a = entry<IdAssignment>(history, i);
    item(j);
    open(j, '{');
    key(j, "id");
    number(j, a.id);
    key(j, "validFrom");
    number(j, a.validFrom);
    key(j, "validUntil");
    number(j, a.validUntil);
    close(j, '}');
  }
  close(j, ']');
}

void checksumModel(JsonText &j, uint8_t model) {
  switch (model) {
  case kChecksumClassic:
    text(j, "classic");
    break;
  case kChecksumEnhanced:
    text(j, "enhanced");
    break;
  default:
    null(j);
    break;
  }
}

void nodesJson(JsonText &j, const LdfDatabase *db) {
  open(j, '[');
  for (uint64_t i = 1; nodeAt(db, i) != nullptr; ++i) {
    const LdfNode &n = *nodeAt(db, i);
    item(j);
    open(j, '{');
    key(j, "index");
    number(j, i);
    key(j, "name");
    text(j, n.name);
    key(j, "kind");
    text(j, nodeKind(n.kind));
    key(j, "protocol");
    text(j, version(n.protocolMajor, n.protocolMinor));
    key(j, "initialNad");
    number(j, n.initialNad);
    key(j, "nads");
    assignments(j, n.nadHistory);
    key(j, "supplierId");
    number(j, n.supplierId);
    key(j, "functionId");
    number(j, n.functionId);
    key(j, "variant");
    number(j, n.variant);
    key(j, "responseErrorSignal");
    if (n.responseErrorGiven != 0) {
      signalRef(j, db, n.responseErrorSignal);
    } else {
      null(j);
    }
    key(j, "configurableFrames");
    open(j, '[');
    for (uint64_t k = 0; k < bufferCount(&n.configurableFrames); ++k) {
      const auto &c = entry<ConfigurableFrame>(n.configurableFrames, k);
      item(j);
      open(j, '{');
      key(j, "frame");
      frameRef(j, db, c.frame);
      key(j, "messageId");
      number(j, c.messageId);
      close(j, '}');
    }
    close(j, ']');
    key(j, "compositeNode");
    if (n.kind == kNodeLogical) {
      nodeRef(j, db, n.compositeNode);
    } else {
      null(j);
    }
    close(j, '}');
  }
  close(j, ']');
}

void signalsJson(JsonText &j, const LdfDatabase *db) {
  open(j, '[');
  for (uint64_t i = 0; signalAt(db, i) != nullptr; ++i) {
    const LdfSignal &s = *signalAt(db, i);
    item(j);
    open(j, '{');
    key(j, "index");
    number(j, i);
    key(j, "name");
    text(j, s.name);
    key(j, "defined");
    boolean(j, (s.flags & kSignalDefined) != 0);
    key(j, "size");
    number(j, s.size);
    key(j, "arrayInit");
    boolean(j, s.arrayInit != 0);
    key(j, "publisher");
    nodeRef(j, db, s.publisher);
    key(j, "subscribers");
    open(j, '[');
    for (uint64_t k = 0; k < bufferCount(&s.subscribers); ++k) {
      item(j);
      nodeRef(j, db, entry<uint64_t>(s.subscribers, k));
    }
    close(j, ']');
    key(j, "encodingType");
    const LdfEncodingType *type =
        (s.flags & kSignalHasEncoding) != 0 ? encodingTypeAt(db, s.encodingType) : nullptr;
    nameOrNull(j, type != nullptr ? type->name : nullptr);
    close(j, '}');
  }
  close(j, ']');
}

void framesJson(JsonText &j, const LdfDatabase *db) {
  open(j, '[');
  for (uint64_t i = 0; frameAt(db, i) != nullptr; ++i) {
    const LdfFrame &f = *frameAt(db, i);
    item(j);
    open(j, '{');
    key(j, "index");
    number(j, i);
    key(j, "name");
    text(j, f.name);
    key(j, "defined");
    boolean(j, f.defined != 0);
    key(j, "type");
    text(j, frameType(f.frameType));
    key(j, "ids");
    assignments(j, f.idHistory);
    key(j, "checksum");
    checksumModel(j, f.checksumModel);
    key(j, "length");
    number(j, f.length);
    key(j, "publisher");
    nodeRef(j, db, f.publisher);
    // An event-triggered frame lists the frames it carries; every other frame its signals.
    const bool eventTriggered = f.frameType == kFrameEventTriggered;
    key(j, "signals");
    open(j, '[');
    for (uint64_t k = 0; !eventTriggered && k < bufferCount(&f.entries); ++k) {
      const auto &e = entry<FrameEntry>(f.entries, k);
      item(j);
      open(j, '{');
      key(j, "signal");
      signalRef(j, db, e.index);
      key(j, "offset");
      number(j, e.offset);
      close(j, '}');
    }
    close(j, ']');
    key(j, "associatedFrames");
    open(j, '[');
    for (uint64_t k = 0; eventTriggered && k < bufferCount(&f.entries); ++k) {
      item(j);
      frameRef(j, db, entry<FrameEntry>(f.entries, k).index);
    }
    close(j, ']');
    close(j, '}');
  }
  close(j, ']');
}

void encodingValueJson(JsonText &j, const EncodingValue &v) {
  open(j, '{');
  key(j, "kind");
  switch (v.kind) {
  case kLogicalValue:
    text(j, "logical");
    key(j, "value");
    number(j, v.value);
    key(j, "text");
    text(j, v.text);
    break;
  case kPhysicalValue:
    text(j, "physical");
    key(j, "minimum");
    number(j, v.value);
    key(j, "maximum");
    number(j, v.maximum);
    key(j, "scale");
    real(j, v.scale);
    key(j, "offset");
    real(j, v.offset);
    key(j, "unit");
    text(j, v.unit);
    break;
  case kBcdValue:
    text(j, "bcd");
    break;
  case kAsciiValue:
    text(j, "ascii");
    break;
  default:
    number(j, v.kind);
    break;
  }
  close(j, '}');
}

void encodingTypesJson(JsonText &j, const LdfDatabase *db) {
  open(j, '[');
  for (uint64_t i = 0; encodingTypeAt(db, i) != nullptr; ++i) {
    const LdfEncodingType &t = *encodingTypeAt(db, i);
    item(j);
    open(j, '{');
    key(j, "index");
    number(j, i);
    key(j, "name");
    text(j, t.name);
    key(j, "defined");
    boolean(j, t.defined != 0);
    key(j, "values");
    open(j, '[');
    for (uint64_t k = 0; k < bufferCount(&t.values); ++k) {
      item(j);
      encodingValueJson(j, entry<EncodingValue>(t.values, k));
    }
    close(j, ']');
    close(j, '}');
  }
  close(j, ']');
}

void messagesJson(JsonText &j, const std::vector<LoadMessage> &messages) {
  open(j, '[');
  for (const LoadMessage &m : messages) {
    item(j);
    open(j, '{');
    key(j, "severity");
    text(j, severityName(m.severity));
    key(j, "line");
    if (m.line) {
      number(j, *m.line);
    } else {
      null(j);
    }
    key(j, "column");
    if (m.column) {
      number(j, *m.column);
    } else {
      null(j);
    }
    key(j, "text");
    text(j, m.text);
    close(j, '}');
  }
  close(j, ']');
}

// Writes the database, the verdict and the messages to `stream`, with a final line feed.
// `status`: the text of the load's status line after "LDFParser: ".
void writeDatabaseJson(std::FILE *stream, const LdfDatabase *db,
                       const std::vector<LoadMessage> &messages, const std::string &status,
                       const Verdict &verdict) {
  JsonText j{stream, {}};
  j.out.reserve(kJsonChunk + kJsonChunk / 2);
  open(j, '{');
  key(j, "protocolVersion");
  text(j, version(db->protocolMajor, db->protocolMinor));
  key(j, "languageVersion");
  text(j, version(db->languageMajor, db->languageMinor));
  key(j, "speedKbps");
  real(j, db->linSpeed);
  key(j, "channelName");
  text(j, db->channelName);
  key(j, "master");
  open(j, '{');
  key(j, "name");
  text(j, db->masterName);
  key(j, "timeBaseMs");
  real(j, db->masterTimeBase);
  key(j, "jitterMs");
  real(j, db->masterJitter);
  close(j, '}');
  key(j, "nodes");
  nodesJson(j, db);
  key(j, "signals");
  signalsJson(j, db);
  key(j, "frames");
  framesJson(j, db);
  key(j, "encodingTypes");
  encodingTypesJson(j, db);
  key(j, "status");
  text(j, status);
  key(j, "descriptionFile");
  boolean(j, isDescriptionFile(verdict));
  key(j, "errors");
  number(j, verdict.errors);
  key(j, "warnings");
  number(j, verdict.warnings);
  key(j, "messages");
  messagesJson(j, messages);
  close(j, '}');
  j.out += '\n';
  flushJson(j);
  std::fflush(stream);
}

template <typename At> uint64_t countOf(const LdfDatabase *db, At at, uint64_t first) {
  uint64_t n = first;
  while (at(db, n) != nullptr) {
    ++n;
  }
  return n - first;
}

std::string versionOrNone(uint8_t major, uint8_t minor) {
  return major == 0 && minor == 0 ? std::string("not given") : version(major, minor);
}

std::string plural(uint64_t n, const char *word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

std::string verdictText(const Verdict &v, bool strict) {
  if (!isDescriptionFile(v)) {
    return "not a LIN description file";
  }
  if (!v.loaded) {
    return "the load failed";
  }
  if (v.errors > 0) {
    return "errors";
  }
  if (v.warnings > 0) {
    return strict ? "warnings (failed with --strict)" : "ok, with warnings";
  }
  return "ok";
}

// What a user checks first: which network the file describes, how much it holds, and
// whether the load found problems.
std::string summaryText(const std::string &path, const LdfDatabase *db, const Verdict &v,
                        bool strict) {
  std::string out = fmt::format("description file: {}\n", path);
  out += fmt::format("protocol version: {}\n", versionOrNone(db->protocolMajor, db->protocolMinor));
  out += fmt::format("language version: {}\n", versionOrNone(db->languageMajor, db->languageMinor));
  out += db->linSpeed > 0 ? fmt::format("speed:            {:g} kbit/s\n", db->linSpeed)
                          : std::string("speed:            not given\n");
  out += fmt::format("channel:          {}\n",
                     db->channelName[0] != '\0' ? toUtf8(db->channelName) : "not given");
  out += db->masterName[0] != '\0'
             ? fmt::format("master:           {} (time base {:g} ms, jitter {:g} ms)\n",
                           toUtf8(db->masterName), db->masterTimeBase, db->masterJitter)
             : std::string("master:           not given\n");
  out += fmt::format("slave nodes:      {}\n", countOf(db, nodeAt, 1));
  out += fmt::format("frames:           {}\n", countOf(db, frameAt, 0));
  out += fmt::format("signals:          {}\n", countOf(db, signalAt, 0));
  out += fmt::format("encoding types:   {}\n", countOf(db, encodingTypeAt, 0));
  out += fmt::format("messages:         {}, {}\n", plural(v.errors, "error"),
                     plural(v.warnings, "warning"));
  out += fmt::format("result:           {}\n", verdictText(v, strict));
  return out;
}

void fail(const std::string &message) { std::fprintf(stderr, "lindecode: %s\n", message.c_str()); }

void write(std::FILE *stream, const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

} // namespace

int runLdf(const LdfOptions &o) {
  if (o.path.empty()) {
    fail("no description file given");
    return kExitUsage;
  }
  if (o.path.size() >= LIN_LDF_PATH_SIZE) {
    fail(fmt::format("the description file path is {} bytes long; the decoder takes at most {}: {}",
                     o.path.size(), LIN_LDF_PATH_SIZE - 1, o.path));
    return kExitUsage;
  }
  if (o.compositeConfig && o.compositeConfig->size() >= LIN_COMPOSITE_CONFIG_SIZE) {
    fail(fmt::format(
        "the composite configuration name is {} bytes long; the decoder takes at most {}",
        o.compositeConfig->size(), LIN_COMPOSITE_CONFIG_SIZE - 1));
    return kExitUsage;
  }

  LoaderHost loader;
  if (!loader.load(o.path, o.compositeConfig ? o.compositeConfig->c_str() : nullptr)) {
    fail("no memory for the loader");
    return kExitFailed;
  }
  const LdfLoadResult &load = loader.result;
  const std::vector<LoadMessage> messages = classify(loader, o.path);
  // An empty file, or one of comments only, loads without a word: the loader cannot tell it
  // from a description file, so the header is looked for here.
  const Header header = readHeader(&loader.log, o.path);
  const Verdict verdict = judge(load.success != 0, header, messages);

  const bool clean = verdict.loaded && verdict.errors == 0 && isDescriptionFile(verdict);
  std::string log;
  for (const LoadMessage &m : messages) {
    if (!(o.quiet && clean && m.loaderFrame)) {
      log += toUtf8(m.text) + "\n";
    }
  }
  write(stderr, log);
  if (const char *problem = headerProblem(header)) {
    fail(fmt::format("{}: not a LIN description file: {}", o.path, problem));
  }

  if (load.database != nullptr) {
    if (o.json) {
      writeDatabaseJson(stdout, load.database, messages, loader.status(), verdict);
    } else {
      write(stdout, summaryText(o.path, load.database, verdict, o.strict));
    }
  }
  return exitStatus(verdict, o.strict);
}

} // namespace lindecode
