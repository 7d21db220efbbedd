#pragma once

// Libraries that only some commands need are opened on first use, so that every other command
// starts without loading and relocating them.

#include <dlfcn.h>
#include <fmt/format.h>

#include <expected>
#include <string>

namespace quorvex::platform::dynlib {

// Opens `soname` privately; the error reads "cannot load {what}: {loader's reason}".
inline std::expected<void*, std::string> open(const char* soname, const char* what) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib != nullptr) return lib;
  const char* why = dlerror();
  return std::unexpected(
      fmt::format("cannot load {}: {}", what, why != nullptr ? why : "unknown error"));
}

// Looks `name` up in `lib` into the function pointer `out`; false when it is missing.
template <class F>
bool bind(void* lib, const char* name, F& out) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr) return false;
  out = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace quorvex::platform::dynlib
