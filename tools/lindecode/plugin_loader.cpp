#include "plugin_loader.h"

#include <system_error>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace lindecode {

const char *pluginFileName() {
#ifdef _WIN32
  return "lin_decoder.dll";
#else
  return "liblin_decoder.so";
#endif
}

std::filesystem::path executableDirectory() {
#ifdef _WIN32
  // Paths longer than MAX_PATH are possible; grow the buffer until the name fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return {};
    }
    if (length < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
#else
  std::error_code failure;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) {
    return {};
  }
  return self.parent_path();
#endif
}

#ifndef LIN_PLUGIN_DIR_FROM_BINDIR
#define LIN_PLUGIN_DIR_FROM_BINDIR "."
#endif

std::filesystem::path defaultPluginPath() {
  const std::filesystem::path programDir = executableDirectory();
  const std::filesystem::path beside = programDir / pluginFileName();
  const std::filesystem::path installed =
      (programDir / LIN_PLUGIN_DIR_FROM_BINDIR / pluginFileName()).lexically_normal();
  std::error_code failure;
  if (std::filesystem::exists(beside, failure) || programDir.empty() ||
      !std::filesystem::exists(installed, failure)) {
    return beside;
  }
  return installed;
}

#ifdef _WIN32
namespace {

std::string systemMessage(DWORD code) {
  char *text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

} // namespace
#endif

bool openPlugin(const std::filesystem::path &given, PluginLibrary &library, std::string &error) {
  library = PluginLibrary{};
  // A bare file name would make the loader search the system's library path instead of the
  // directory the user meant.
  std::error_code failure;
  std::filesystem::path path = std::filesystem::absolute(given, failure);
  if (failure) {
    path = given;
  }
#ifdef _WIN32
  // The loader wants backslashes; with an absolute path, the altered search order looks for
  // the plug-in's own dependencies in its directory first.
  path.make_preferred();
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    error = "cannot load the plug-in '" + path.string() + "': " + systemMessage(GetLastError());
    return false;
  }
  FARPROC entry = GetProcAddress(module, "PROTO_Interface");
  if (entry == nullptr) {
    error = "the plug-in '" + path.string() + "' does not export PROTO_Interface";
    FreeLibrary(module);
    return false;
  }
  library.handle = module;
  // Through the generic function type, which converts to any other without a warning.
  library.entry = reinterpret_cast<ProtoInterfaceFn>(reinterpret_cast<void (*)()>(entry));
#else
  // RTLD_LOCAL keeps the plug-in's symbols to itself, as a host loading several plug-ins needs.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *reason = dlerror();
    error =
        "cannot load the plug-in '" + path.string() + "': " + (reason ? reason : "unknown error");
    return false;
  }
  void *entry = dlsym(handle, "PROTO_Interface");
  if (entry == nullptr) {
    error = "the plug-in '" + path.string() + "' does not export PROTO_Interface";
    dlclose(handle);
    return false;
  }
  library.handle = handle;
  library.entry = reinterpret_cast<ProtoInterfaceFn>(entry);
#endif
  return true;
}

void closePlugin(PluginLibrary &library) {
  if (library.handle == nullptr) {
    return;
  }
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(library.handle));
#else
  dlclose(library.handle);
#endif
  library = PluginLibrary{};
}

} // namespace lindecode
