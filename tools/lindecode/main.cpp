// lindecode: a command-line host for the LIN decoder plug-in. `decode` feeds a capture file
// to the plug-in and prints what its layers decode; `ldf` loads a description file and shows
// the database the plug-in builds from it; `info` lists a capture's channels.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "decode_command.h"
#include "info_command.h"
#include "ldf_command.h"
#include "lin_decoder/lin_decoder_version.h"
#include "stats_command.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

// Element texts and file names are printed as UTF-8; a Windows console needs telling, and
// needs ANSI sequences switched on for the colours. Output is written in binary mode there, so
// that lines end as on every other system and CSV rows keep their CRLF.
void prepareConsole() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
    SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
#endif
}

// Memory given back to the C library stays with the process until it ends, for the next
// allocation to take: the first touch of a fresh page costs more here than anything done with
// it afterwards. Without this, glibc serves blocks above 128 KiB with mmap and gives them back
// with munmap, and trims the heap after every free; the worker threads that read a session or
// format the output would each map, unmap and fault in their lists afresh, contending for the
// process's memory map. Blocks of a megabyte and more (edge lists, element arrays) are still
// mapped apart and given back when freed: kept, they would raise the peak that a long capture
// needs.
void keepFreedMemory() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

// An option that takes a list takes it as one argument, items separated by commas
// ("--layers 1,2"). A vector option of CLI11 would go on taking the words after it, the
// capture's name included, so the list is read as one text and split here.
std::vector<std::string> splitList(const std::string &text) {
  std::vector<std::string> items;
  size_t from = 0;
  for (size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', from)) {
    items.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  items.push_back(text.substr(from));
  return items;
}

// Accepts a list whose every item passes `item`; the message names the item that fails.
CLI::Validator listOf(const CLI::Validator &item) {
  return CLI::Validator(
      [item](std::string &text) -> std::string {
        for (std::string one : splitList(text)) {
          if (one.empty()) {
            return "empty item in the list '" + text + "'";
          }
          std::string problem = item(one);
          if (!problem.empty()) {
            return problem;
          }
        }
        return {};
      },
      "LIST of " + item.get_description());
}

// Raw option values; CLI11 fills them, and those the user gave become the options' values.
struct DecodeArguments {
  lindecode::DecodeOptions options;
  std::string ldf, channel, composite, sampleRate, plugin, layers, ids, from, to, output;
  std::string describeTo; // ldf infer -o
  int32_t jitter = 0;
  int64_t spike = 0;
  CLI::Option *ldfOption = nullptr, *channelOption = nullptr, *compositeOption = nullptr,
              *jitterOption = nullptr, *spikeOption = nullptr, *sampleRateOption = nullptr,
              *pluginOption = nullptr, *idOption = nullptr, *fromOption = nullptr,
              *toOption = nullptr, *outputOption = nullptr;

  lindecode::DecodeOptions resolve() const {
    lindecode::DecodeOptions o = options;
    // `ldf infer` has only some of decode's options; the others are null.
    const auto value = [](const CLI::Option *option, const std::string &text) {
      return option != nullptr && option->count() > 0 ? std::optional<std::string>(text)
                                                      : std::nullopt;
    };
    o.ldfPath = value(ldfOption, ldf);
    o.channel = value(channelOption, channel);
    o.compositeConfig = value(compositeOption, composite);
    o.sampleRate = value(sampleRateOption, sampleRate);
    o.pluginPath = value(pluginOption, plugin);
    o.ids = value(idOption, ids);
    o.from = value(fromOption, from);
    o.to = value(toOption, to);
    o.outputPath = value(outputOption, output);
    if (jitterOption->count() > 0) {
      o.jitterSyncFieldDiv = jitter;
    }
    if (spikeOption->count() > 0) {
      o.maxSpikeTime = spike;
    }
    if (!layers.empty()) {
      for (const std::string &item : splitList(layers)) {
        o.layers.push_back(static_cast<int32_t>(std::stol(item)));
      }
    }
    return o;
  }
};

struct LdfArguments {
  lindecode::LdfOptions options;
  std::string composite;
  CLI::Option *compositeOption = nullptr;

  lindecode::LdfOptions resolve() const {
    lindecode::LdfOptions o = options;
    if (compositeOption->count() > 0) {
      o.compositeConfig = composite;
    }
    return o;
  }
};

CLI::App *addDecode(CLI::App &app, DecodeArguments &a) {
  lindecode::DecodeOptions &o = a.options;
  CLI::App *decode = app.add_subcommand(
      "decode", "Decode a capture with the plug-in and print the elements of its layers.");
  decode
      ->add_option("CAPTURE", o.capturePath,
                   "Capture file: VCD, sigrok session (.sr), CSV (a time column in seconds and "
                   "one column per channel, or one sample per line with --samplerate) or raw "
                   "bytes (one byte per sample, bit N = channel N, needs --samplerate). The "
                   "format is recognised from the content, then the extension. \"-\" or "
                   "/dev/stdin reads standard input.")
      ->required();
  a.ldfOption =
      decode->add_option("--ldf", a.ldf,
                         "LIN description file: layer 1 (break, sync field, bytes) always "
                         "exists; with a description file also layer 2 (frames) and layer 3 "
                         "(signals, diagnostics). Its load log goes to standard error. Without "
                         "one, layers 2 and 3 run on a description inferred from the traffic "
                         "(see ldf infer; --no-infer: layer 1 alone).");
  a.channelOption =
      decode->add_option("--channel", a.channel,
                         "Channel to decode, by name or 0-based index. Default: the "
                         "first channel whose name contains \"LIN\", else the first.");
  a.compositeOption =
      decode->add_option("--composite-config", a.composite,
                         "Composite node configuration of the description file to use.");
  decode->add_flag(
      "--hide-noenc", o.hideNoenc,
      "Leave out signals that have no encoding type instead of listing them with a remark "
      "(in every format, jsonl \"signals\" and the CSV rows too).");
  a.jitterOption =
      decode
          ->add_option("--jitter-div", a.jitter,
                       "Divisor of the sync-field period that gives the allowed jitter "
                       "between its edges. Default: fitted to the capture's sample period "
                       "(25 at 1 MHz, at most the plug-in's default 200).")
          ->check(CLI::Range(0, std::numeric_limits<int32_t>::max()));
  a.spikeOption =
      decode
          ->add_option("--max-spike-ns", a.spike,
                       "Longest pulse, in ns, taken as a spike until the first header is "
                       "recognised (plug-in default 12800); after it 1/32 bit time.")
          ->check(CLI::Range(int64_t{0}, std::numeric_limits<int64_t>::max()));
  decode
      ->add_option("--layers", a.layers,
                   "Layers to print, comma-separated, e.g. 1,2,3. Default: the highest layer the "
                   "plug-in registered (html: every registered layer). All registered layers are "
                   "always decoded.")
      ->check(listOf(CLI::Range(1, 3)));
  decode
      ->add_option("--format", o.format,
                   "text: one line per element (time since capture start, layer, [label] and "
                   "text), then a summary; jsonl: one JSON object per element, for frames "
                   "with signals also \"signals\": [{name, raw, text}]; csv: a header and "
                   "one row per element, or per signal "
                   "(layer,index,start,end,label,text,signal,raw,value; raw of a byte array "
                   "as its bytes in decimal, separated by blanks); html: one self-contained page "
                   "(waveform, a row per layer, frame table, summary and timing), best with -o. "
                   "Times in jsonl and csv are ns on the capture's time axis. The summary counts "
                   "every element, whatever the filters print.")
      ->check(CLI::IsMember({"text", "jsonl", "csv", "html"}))
      ->default_val("text");
  decode
      ->add_option("--color", o.color,
                   "Colour the text format: auto (when standard output is a terminal and NO_COLOR "
                   "is unset), always, never.")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->default_val("auto");
  a.sampleRateOption = decode->add_option("--samplerate", a.sampleRate,
                                          "Sample rate for raw bytes and sample-per-line CSV, e.g. "
                                          "1000000, \"1 MHz\", 2.5MHz.");
  a.pluginOption = decode->add_option("--plugin", a.plugin,
                                      "The plug-in library to load. Default: liblin_decoder.so "
                                      "(lin_decoder.dll on Windows) beside this program, else "
                                      "the one installed with it.");
  a.idOption = decode->add_option(
      "--id", a.ids,
      "Print only the elements of frames with these identifiers, comma-separated, hexadecimal "
      "(0x3C) or decimal (60), e.g. --id 0x10,0x3C. Layer-1 elements belong to the frame "
      "they are part of; bytes without a header and idle gaps belong to none.");
  a.fromOption = decode->add_option(
      "--from", a.from,
      "Print only elements that start at or after this time since the capture start, as in "
      "the text format: 12ms, 1.5s, 200us, or ns without a unit.");
  a.toOption = decode->add_option(
      "--to", a.to, "Print only elements that start at or before this time (as --from).");
  a.outputOption = decode->add_option(
      "-o,--output", a.output,
      "Write the elements (and the text format's summary) to this file instead of standard "
      "output.");
  decode->add_flag("--errors-only", o.errorsOnly,
                   "Print only elements with an error: bit errors, faulty frames, PDU errors.");
  decode->add_flag("--show-idle", o.showIdle,
                   "Text format: also print layer 3's idle gaps between frames, which have no "
                   "text (jsonl and csv always hold them).");
  decode->add_flag("--strict", o.strict,
                   "Exit with status 1 when a warning was given (a truncated or incomplete "
                   "capture, a line stuck dominant, no LIN traffic on the channel, settings that "
                   "match no LIN signal).");
  decode->add_flag("--quiet", o.quiet,
                   "No summary and no progress line; the plug-in's messages and errors still go to "
                   "standard error.");
  decode->add_flag("--verbose", o.verbose,
                   "The summary also gives the channel's edges, the elements of each layer and "
                   "the process's peak memory.");
  decode->add_flag("--no-infer", o.noInfer,
                   "Without --ldf, decode layer 1 alone instead of layers 2 and 3 with a "
                   "description file inferred from the traffic.");
  return decode;
}

// `ldf infer CAPTURE`: the capture is read and the plug-in's bit layer run as `decode` does.
CLI::App *addLdfInfer(CLI::App &ldf, DecodeArguments &a) {
  CLI::App *infer = ldf.add_subcommand(
      "infer", "Write a LIN 2.1 description file inferred from the traffic of a capture: a frame "
               "per identifier that carries a response, of the length and checksum model its "
               "checksums verify, with one 8-bit signal per data byte.");
  infer->add_option("CAPTURE", a.options.capturePath, "Capture file, as for decode.")->required();
  infer->add_option("-o,--output", a.describeTo,
                    "The description file to write. Default: standard output.");
  a.channelOption = infer->add_option("--channel", a.channel,
                                      "Channel to read, by name or 0-based index, as for decode.");
  a.jitterOption = infer
                       ->add_option("--jitter-div", a.jitter,
                                    "Divisor of the sync-field period that gives the allowed "
                                    "jitter between its edges, as for decode.")
                       ->check(CLI::Range(0, std::numeric_limits<int32_t>::max()));
  a.spikeOption = infer
                      ->add_option("--max-spike-ns", a.spike,
                                   "Longest pulse, in ns, taken as a spike, as for decode.")
                      ->check(CLI::Range(int64_t{0}, std::numeric_limits<int64_t>::max()));
  a.sampleRateOption = infer->add_option("--samplerate", a.sampleRate,
                                         "Sample rate for raw bytes and sample-per-line CSV.");
  a.pluginOption = infer->add_option("--plugin", a.plugin, "The plug-in library to load.");
  return infer;
}

CLI::App *addLdf(CLI::App &app, LdfArguments &a) {
  CLI::App *ldf = app.add_subcommand(
      "ldf",
      "Check a LIN description file: load it as a decoding run does, with the load log on "
      "standard error, and print a summary. Exit status 0: no ERROR message; 1: errors (with "
      "--strict also warnings), a failed load, or not a description file. `ldf infer CAPTURE` "
      "writes one inferred from a capture instead.");
  // Required unless `infer` is given; main checks it.
  ldf->add_option("FILE", a.options.path, "The description file.");
  ldf->require_subcommand(0, 1);
  ldf->add_flag("--json", a.options.json,
                "Print the loaded database and the load's messages as JSON on standard output "
                "instead of the summary.");
  ldf->add_flag("--strict", a.options.strict, "Fail (exit 1) on warnings as well as on errors.");
  ldf->add_flag("--quiet", a.options.quiet,
                "Leave out the loader's start and status lines on standard error when the file "
                "has no error; its messages are still shown.");
  a.compositeOption =
      ldf->add_option("--composite-config", a.composite, "Composite node configuration to use.");
  return ldf;
}

struct InfoArguments {
  lindecode::InfoOptions options;
  std::string sampleRate;
  CLI::Option *sampleRateOption = nullptr;

  lindecode::InfoOptions resolve() const {
    lindecode::InfoOptions o = options;
    if (sampleRateOption->count() > 0) {
      o.sampleRate = sampleRate;
    }
    return o;
  }
};

CLI::App *addInfo(CLI::App &app, InfoArguments &a) {
  CLI::App *info = app.add_subcommand(
      "info", "List a capture's channels, and for each whether it carries LIN traffic (the "
              "headers found from its breaks and sync fields, and their bit rate), with the "
              "capture's format, sample rate, duration and edge count.");
  info->add_option("CAPTURE", a.options.capturePath, "Capture file, in any format decode reads.")
      ->required();
  a.sampleRateOption = info->add_option("--samplerate", a.sampleRate,
                                        "Sample rate for raw bytes and sample-per-line CSV, e.g. "
                                        "1000000, \"1 MHz\", 2.5MHz.");
  info->add_flag("--json", a.options.json, "Print the same as one JSON object.");
  return info;
}

struct StatsArguments {
  lindecode::StatsOptions options;
  std::string ldf, channel, composite, sampleRate, plugin;
  CLI::Option *ldfOption = nullptr, *channelOption = nullptr, *compositeOption = nullptr,
              *sampleRateOption = nullptr, *pluginOption = nullptr;

  lindecode::StatsOptions resolve() const {
    lindecode::StatsOptions o = options;
    const auto value = [](const CLI::Option *option, const std::string &text) {
      return option->count() > 0 ? std::optional<std::string>(text) : std::nullopt;
    };
    o.ldfPath = value(ldfOption, ldf);
    o.channel = value(channelOption, channel);
    o.compositeConfig = value(compositeOption, composite);
    o.sampleRate = value(sampleRateOption, sampleRate);
    o.pluginPath = value(pluginOption, plugin);
    return o;
  }
};

CLI::App *addStats(CLI::App &app, StatsArguments &a) {
  CLI::App *stats = app.add_subcommand(
      "stats", "Timing of a capture's traffic: per identifier the count, period, header time, "
               "response space, frame duration against TFrame_Max (1.4 x (10 x (N + 1) + 34) "
               "bit times at the frame's measured bit rate), inter-byte spaces and errors; for "
               "the bus the bit rate, load and longest idle. Decoded as decode does, with the "
               "description given or, without --ldf, the one inferred from the traffic.");
  stats->add_option("CAPTURE", a.options.capturePath, "Capture file, in any format decode reads.")
      ->required();
  a.ldfOption = stats->add_option("--ldf", a.ldf, "LIN description file.");
  a.channelOption = stats->add_option("--channel", a.channel,
                                      "Channel to analyse, by name or 0-based index (as decode).");
  a.compositeOption =
      stats->add_option("--composite-config", a.composite,
                        "Composite node configuration of the description file to use.");
  a.sampleRateOption = stats->add_option("--samplerate", a.sampleRate,
                                         "Sample rate for raw bytes and sample-per-line CSV.");
  a.pluginOption = stats->add_option("--plugin", a.plugin, "The plug-in library to load.");
  stats->add_flag(
      "--json", a.options.json,
      "Print one JSON object (bitRate, busLoad, longestIdleMs, frames [{id, name, "
      "count, periodMs, responseSpaceUs, durationOverMax, ...}]) instead of the table.");
  return stats;
}

} // namespace

int main(int argc, char **argv) {
  // The version alone needs no command line set up (CLI11 would print the same line).
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("lindecode " LIN_DECODER_VERSION_STRING "\n", stdout);
    return lindecode::kExitOk;
  }
  keepFreedMemory();
  prepareConsole();
  CLI::App app{"lindecode: decodes LIN bus captures with the LIN decoder plug-in.\n\n"
               "Exit status: 0 decoded (ldf: no ERROR message); 1 a layer, the description "
               "file or the plug-in failed (ldf: errors, or not a description file); 2 bad "
               "command line or unreadable capture; 130 interrupted.",
               "lindecode"};
  // Options are --name alike on every system; on Windows CLI11 would also take "/name" for an
  // option, and so misread paths such as /data/capture.sr.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "lindecode " LIN_DECODER_VERSION_STRING);
  app.require_subcommand(1, 1);
  DecodeArguments decodeArguments;
  LdfArguments ldfArguments;
  InfoArguments infoArguments;
  StatsArguments statsArguments;
  DecodeArguments inferArguments;
  // Setting up a subcommand's options costs more than some runs take: when the first word
  // names one, only that one is set up (the others could not be parsed after it anyway).
  const std::string first = argc > 1 ? argv[1] : "";
  const bool all = first != "decode" && first != "ldf" && first != "info" && first != "stats";
  CLI::App *decode = all || first == "decode" ? addDecode(app, decodeArguments) : nullptr;
  CLI::App *ldf = all || first == "ldf" ? addLdf(app, ldfArguments) : nullptr;
  CLI::App *infer = ldf != nullptr ? addLdfInfer(*ldf, inferArguments) : nullptr;
  CLI::App *info = all || first == "info" ? addInfo(app, infoArguments) : nullptr;
  CLI::App *stats = all || first == "stats" ? addStats(app, statsArguments) : nullptr;
  const auto parsed = [](const CLI::App *command) {
    return command != nullptr && command->parsed();
  };
  try {
    app.parse(argc, argv);
    if (parsed(ldf) && !parsed(infer) && ldfArguments.options.path.empty()) {
      throw CLI::RequiredError("FILE");
    }
  } catch (const CLI::ParseError &e) {
    const int status = app.exit(e);
    return status == 0 ? lindecode::kExitOk : lindecode::kExitUsage;
  }
  try {
    if (parsed(decode)) {
      return lindecode::runDecode(decodeArguments.resolve());
    }
    if (parsed(infer)) {
      lindecode::DecodeOptions options = inferArguments.resolve();
      options.describeTo = inferArguments.describeTo.empty() ? "-" : inferArguments.describeTo;
      return lindecode::runDecode(options);
    }
    if (parsed(info)) {
      return lindecode::runInfo(infoArguments.resolve());
    }
    if (parsed(stats)) {
      return lindecode::runStats(statsArguments.resolve());
    }
    return lindecode::runLdf(ldfArguments.resolve());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "lindecode: %s\n", e.what());
    return lindecode::kExitFailed;
  }
}
