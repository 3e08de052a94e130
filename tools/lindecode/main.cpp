// lindecode: a command-line host for the LIN decoder plug-in. `decode` feeds a capture file
// to the plug-in and prints what its layers decode; `ldf` loads a description file and shows
// the database the plug-in builds from it.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "decode_command.h"
#include "lin_decoder/lin_decoder_version.h"
#include "ldf_command.h"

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

// Raw option values; CLI11 fills them, and those the user gave become the options' values.
struct DecodeArguments {
  lindecode::DecodeOptions options;
  std::string ldf, channel, composite, sampleRate, plugin;
  int32_t jitter = 0;
  int64_t spike = 0;
  CLI::Option *ldfOption = nullptr, *channelOption = nullptr, *compositeOption = nullptr,
              *jitterOption = nullptr, *spikeOption = nullptr, *sampleRateOption = nullptr,
              *pluginOption = nullptr;

  lindecode::DecodeOptions resolve() const {
    lindecode::DecodeOptions o = options;
    const auto value = [](const CLI::Option *option, const std::string &text) {
      return option->count() > 0 ? std::optional<std::string>(text) : std::nullopt;
    };
    o.ldfPath = value(ldfOption, ldf);
    o.channel = value(channelOption, channel);
    o.compositeConfig = value(compositeOption, composite);
    o.sampleRate = value(sampleRateOption, sampleRate);
    o.pluginPath = value(pluginOption, plugin);
    if (jitterOption->count() > 0) {
      o.jitterSyncFieldDiv = jitter;
    }
    if (spikeOption->count() > 0) {
      o.maxSpikeTime = spike;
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
                         "LIN description file. Without one only layer 1 (break, sync "
                         "field, bytes) exists; with one also layer 2 (frames) and layer 3 "
                         "(signals, diagnostics). Its load log goes to standard error.");
  a.channelOption =
      decode->add_option("--channel", a.channel,
                         "Channel to decode, by name or 0-based index. Default: the "
                         "first channel whose name contains \"LIN\", else the first.");
  a.compositeOption =
      decode->add_option("--composite-config", a.composite,
                         "Composite node configuration of the description file to use.");
  decode->add_flag(
      "--hide-noenc", o.hideNoenc,
      "Leave out signals that have no encoding type instead of listing them with a remark.");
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
      ->add_option("--layers", o.layers,
                   "Layers to print, comma-separated, e.g. 1,2,3. Default: the highest layer the "
                   "plug-in registered. All registered layers are always decoded.")
      ->delimiter(',')
      ->check(CLI::Range(1, 3));
  decode
      ->add_option("--format", o.format,
                   "text: one line per element (time since capture start, layer, [label] and "
                   "text), then a summary; jsonl: one JSON object per element; csv: a header "
                   "and one row per element (layer,index,start,end,label,text). Times in jsonl "
                   "and csv are ns on the capture's time axis.")
      ->check(CLI::IsMember({"text", "jsonl", "csv"}))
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
                                      "(lin_decoder.dll on Windows) beside this program.");
  decode->add_flag("--strict", o.strict,
                   "Exit with status 1 when a warning was given (a truncated or incomplete "
                   "capture, a line stuck dominant, no LIN traffic on the channel, settings that "
                   "match no LIN signal).");
  decode->add_flag("--quiet", o.quiet,
                   "No summary and no progress line; the plug-in's messages and errors still go to "
                   "standard error.");
  return decode;
}

CLI::App *addLdf(CLI::App &app, LdfArguments &a) {
  CLI::App *ldf = app.add_subcommand(
      "ldf",
      "Load a LIN description file as a decoding run does; the load log goes to standard error.");
  ldf->add_option("FILE", a.options.path, "The description file.")->required();
  ldf->add_flag("--json", a.options.json, "Print the loaded database as JSON on standard output.");
  a.compositeOption =
      ldf->add_option("--composite-config", a.composite, "Composite node configuration to use.");
  return ldf;
}

} // namespace

int main(int argc, char **argv) {
  prepareConsole();
  CLI::App app{"lindecode: decodes LIN bus captures with the LIN decoder plug-in.\n\n"
               "Exit status: 0 decoded (ldf: loaded); 1 a layer, the description file or the "
               "plug-in failed; 2 bad command line or unreadable capture; 130 interrupted.",
               "lindecode"};
  // Options are --name alike on every system; on Windows CLI11 would also take "/name" for an
  // option, and so misread paths such as /data/capture.sr.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "lindecode " LIN_DECODER_VERSION_STRING);
  app.require_subcommand(1, 1);
  DecodeArguments decodeArguments;
  LdfArguments ldfArguments;
  CLI::App *decode = addDecode(app, decodeArguments);
  addLdf(app, ldfArguments);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int status = app.exit(e);
    return status == 0 ? lindecode::kExitOk : lindecode::kExitUsage;
  }
  try {
    if (decode->parsed()) {
      return lindecode::runDecode(decodeArguments.resolve());
    }
    return lindecode::runLdf(ldfArguments.resolve());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "lindecode: %s\n", e.what());
    return lindecode::kExitFailed;
  }
}
