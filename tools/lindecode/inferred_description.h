// The host's side of a description file inferred from the traffic: the plug-in's bit layer is
// run alone over the capture, as a decoding run without a description file runs it, and its
// elements are handed to the inference (ldf_inference.h). A decoding run that uses the result
// keeps it in a private temporary file for as long as the plug-in may read it.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>

#include "ldf_inference.h"
#include "plugin_host.h"

namespace lindecode {

// Runs `host`, whose plug-in has registered its bit layer without a description file, and
// infers the network from the elements and the bit rate measured at the sync fields. On
// `failed`, `error` says why.
RunStatus inferFromTraffic(PluginHost &host, InferredNetwork &network, std::string &error);

// A file in the system's temporary directory that only this user can read and write, created
// anew (never an existing one) and removed when the record goes.
class PrivateFile {
public:
  PrivateFile() = default;
  ~PrivateFile();
  PrivateFile(const PrivateFile &) = delete;
  PrivateFile &operator=(const PrivateFile &) = delete;

  // Creates the file and writes `content` into it. Returns false with a message naming the
  // file or directory and the system's reason; nothing is left behind then.
  bool create(const std::string &content, std::string &error);
  // The file's path; empty before a successful create.
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// Writes `text` to `path`, or to standard output when `path` is "-". Returns false with a
// message naming the file and the reason.
bool writeText(const std::string &path, const std::string &text, std::string &error);

} // namespace lindecode
