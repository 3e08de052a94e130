// The one part of lindecode that links the plug-in's description-file loader directly instead
// of going through the shared library, to get at the database it builds.
#include "ldf_command.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "decode_command.h"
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

Json text(const char *bytes) { return toUtf8(bytes); }

Json nodeRef(const LdfDatabase *db, uint64_t index) {
  const char *name = nodeName(db, index);
  return name != nullptr ? text(name) : Json(nullptr);
}

Json signalRef(const LdfDatabase *db, uint64_t index) {
  const LdfSignal *signal = signalAt(db, index);
  return signal != nullptr ? text(signal->name) : Json(nullptr);
}

Json frameRef(const LdfDatabase *db, uint64_t index) {
  const LdfFrame *frame = frameAt(db, index);
  return frame != nullptr ? text(frame->name) : Json(nullptr);
}

std::string version(uint8_t major, uint8_t minor) { return fmt::format("{}.{}", major, minor); }

template <typename T> const T &entry(const DynBuffer &buffer, uint64_t i) {
  return *static_cast<const T *>(elementAt(&buffer, i));
}

Json assignments(const DynBuffer &history) {
  Json list = Json::array();
  for (uint64_t i = 0; i < bufferCount(&history); ++i) {
    const auto &a = entry<IdAssignment>(history, i);
    list.push_back(Json{{"id", a.id}, {"validFrom", a.validFrom}, {"validUntil", a.validUntil}});
  }
  return list;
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

Json checksumModel(uint8_t model) {
  switch (model) {
  case kChecksumClassic:
    return "classic";
  case kChecksumEnhanced:
    return "enhanced";
  default:
    return nullptr;
  }
}

Json nodesJson(const LdfDatabase *db) {
  Json nodes = Json::array();
  for (uint64_t i = 1; nodeAt(db, i) != nullptr; ++i) {
    const LdfNode &n = *nodeAt(db, i);
    Json node;
    node["index"] = i;
    node["name"] = text(n.name);
    node["kind"] = nodeKind(n.kind);
    node["protocol"] = version(n.protocolMajor, n.protocolMinor);
    node["initialNad"] = n.initialNad;
    node["nads"] = assignments(n.nadHistory);
    node["supplierId"] = n.supplierId;
    node["functionId"] = n.functionId;
    node["variant"] = n.variant;
    node["responseErrorSignal"] =
        n.responseErrorGiven != 0 ? signalRef(db, n.responseErrorSignal) : Json(nullptr);
    Json frames = Json::array();
    for (uint64_t k = 0; k < bufferCount(&n.configurableFrames); ++k) {
      const auto &c = entry<ConfigurableFrame>(n.configurableFrames, k);
      frames.push_back(Json{{"frame", frameRef(db, c.frame)}, {"messageId", c.messageId}});
    }
    node["configurableFrames"] = std::move(frames);
    node["compositeNode"] = n.kind == kNodeLogical ? nodeRef(db, n.compositeNode) : Json(nullptr);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

Json signalsJson(const LdfDatabase *db) {
  Json signals = Json::array();
  for (uint64_t i = 0; signalAt(db, i) != nullptr; ++i) {
    const LdfSignal &s = *signalAt(db, i);
    Json signal;
    signal["index"] = i;
    signal["name"] = text(s.name);
    signal["defined"] = (s.flags & kSignalDefined) != 0;
    signal["size"] = s.size;
    signal["arrayInit"] = s.arrayInit != 0;
    signal["publisher"] = nodeRef(db, s.publisher);
    Json subscribers = Json::array();
    for (uint64_t k = 0; k < bufferCount(&s.subscribers); ++k) {
      subscribers.push_back(nodeRef(db, entry<uint64_t>(s.subscribers, k)));
    }
    signal["subscribers"] = std::move(subscribers);
    signal["encodingType"] = Json(nullptr);
    if ((s.flags & kSignalHasEncoding) != 0) {
      const LdfEncodingType *type = encodingTypeAt(db, s.encodingType);
      if (type != nullptr) {
        signal["encodingType"] = text(type->name);
      }
    }
    signals.push_back(std::move(signal));
  }
  return signals;
}

Json framesJson(const LdfDatabase *db) {
  Json frames = Json::array();
  for (uint64_t i = 0; frameAt(db, i) != nullptr; ++i) {
    const LdfFrame &f = *frameAt(db, i);
    Json frame;
    frame["index"] = i;
    frame["name"] = text(f.name);
    frame["defined"] = f.defined != 0;
    frame["type"] = frameType(f.frameType);
    frame["ids"] = assignments(f.idHistory);
    frame["checksum"] = checksumModel(f.checksumModel);
    frame["length"] = f.length;
    frame["publisher"] = nodeRef(db, f.publisher);
    // An event-triggered frame lists the frames it carries; every other frame its signals.
    Json signals = Json::array();
    Json associated = Json::array();
    for (uint64_t k = 0; k < bufferCount(&f.entries); ++k) {
      const auto &e = entry<FrameEntry>(f.entries, k);
      if (f.frameType == kFrameEventTriggered) {
        associated.push_back(frameRef(db, e.index));
      } else {
        signals.push_back(Json{{"signal", signalRef(db, e.index)}, {"offset", e.offset}});
      }
    }
    frame["signals"] = std::move(signals);
    frame["associatedFrames"] = std::move(associated);
    frames.push_back(std::move(frame));
  }
  return frames;
}

Json encodingValueJson(const EncodingValue &v) {
  Json value;
  switch (v.kind) {
  case kLogicalValue:
    value["kind"] = "logical";
    value["value"] = v.value;
    value["text"] = text(v.text);
    break;
  case kPhysicalValue:
    value["kind"] = "physical";
    value["minimum"] = v.value;
    value["maximum"] = v.maximum;
    value["scale"] = v.scale;
    value["offset"] = v.offset;
    value["unit"] = text(v.unit);
    break;
  case kBcdValue:
    value["kind"] = "bcd";
    break;
  case kAsciiValue:
    value["kind"] = "ascii";
    break;
  default:
    value["kind"] = v.kind;
    break;
  }
  return value;
}

Json encodingTypesJson(const LdfDatabase *db) {
  Json types = Json::array();
  for (uint64_t i = 0; encodingTypeAt(db, i) != nullptr; ++i) {
    const LdfEncodingType &t = *encodingTypeAt(db, i);
    Json values = Json::array();
    for (uint64_t k = 0; k < bufferCount(&t.values); ++k) {
      values.push_back(encodingValueJson(entry<EncodingValue>(t.values, k)));
    }
    types.push_back(Json{{"index", i},
                         {"name", text(t.name)},
                         {"defined", t.defined != 0},
                         {"values", std::move(values)}});
  }
  return types;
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

Json messagesJson(const std::vector<LoadMessage> &messages) {
  Json list = Json::array();
  for (const LoadMessage &m : messages) {
    list.push_back(Json{{"severity", severityName(m.severity)},
                        {"line", m.line ? Json(*m.line) : Json(nullptr)},
                        {"column", m.column ? Json(*m.column) : Json(nullptr)},
                        {"text", toUtf8(m.text)}});
  }
  return list;
}

// `status`: the text of the load's status line after "LDFParser: ".
Json databaseJson(const LdfDatabase *db, const std::vector<LoadMessage> &messages,
                  const std::string &status, const Verdict &verdict) {
  Json out;
  out["protocolVersion"] = version(db->protocolMajor, db->protocolMinor);
  out["languageVersion"] = version(db->languageMajor, db->languageMinor);
  out["speedKbps"] = db->linSpeed;
  out["channelName"] = text(db->channelName);
  out["master"] = Json{{"name", text(db->masterName)},
                       {"timeBaseMs", db->masterTimeBase},
                       {"jitterMs", db->masterJitter}};
  out["nodes"] = nodesJson(db);
  out["signals"] = signalsJson(db);
  out["frames"] = framesJson(db);
  out["encodingTypes"] = encodingTypesJson(db);
  out["status"] = toUtf8(status);
  out["descriptionFile"] = isDescriptionFile(verdict);
  out["errors"] = verdict.errors;
  out["warnings"] = verdict.warnings;
  out["messages"] = messagesJson(messages);
  return out;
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
      write(stdout, databaseJson(load.database, messages, loader.status(), verdict).dump(2) + "\n");
    } else {
      write(stdout, summaryText(o.path, load.database, verdict, o.strict));
    }
  }
  return exitStatus(verdict, o.strict);
}

} // namespace lindecode
