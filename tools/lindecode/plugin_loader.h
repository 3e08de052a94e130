// Loading the decoder plug-in at run time, as an analyser does: the shared library
// (liblin_decoder.so, lin_decoder.dll) is opened by path and its one exported function,
// PROTO_Interface, is looked up by name.
#pragma once

#include <filesystem>
#include <string>

#include "lin_decoder/lin_decoder.h"

namespace lindecode {

struct PluginLibrary {
  void *handle = nullptr;           // dlopen handle or HMODULE
  ProtoInterfaceFn entry = nullptr; // PROTO_Interface of the loaded library
};

// The plug-in's file name on this platform ("liblin_decoder.so", "lin_decoder.dll").
const char *pluginFileName();

// The directory holding the running executable, or an empty path when the system does not
// tell (the caller then has to name the plug-in with --plugin).
std::filesystem::path executableDirectory();

// The plug-in lindecode loads when the user names none: the one beside the executable (the
// build tree, and Windows installations), else the one in the installed plug-in folder, whose
// path relative to the executable's folder was fixed when the program was configured. When
// neither exists, the path beside the executable, so that the error names it.
std::filesystem::path defaultPluginPath();

// Opens the library at `path` and resolves PROTO_Interface. Returns false with a message
// naming the file and the system's reason; `library` is then left closed.
bool openPlugin(const std::filesystem::path &path, PluginLibrary &library, std::string &error);

// Closes a library opened by openPlugin; nothing happens for a closed one.
void closePlugin(PluginLibrary &library);

} // namespace lindecode
