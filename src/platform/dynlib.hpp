#pragma once

// Libraries that only some commands need are opened on first use, so that every other command
// starts without loading and relocating them.

#include <dlfcn.h>
#include <fmt/format.h>

#include <expected>
#include <mutex>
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

// An optional library and the functions a command needs from it, loaded on first use, once for
// the whole process (thread-safe), and never unloaded. `Api` holds the function pointers;
// `prepare` fills them from the opened library (with `bind`), may set the library up, and says
// whether every function was found. A failure is kept and given again to every later caller.
template <class Api>
class OnceLoaded {
 public:
  using Prepare = bool (*)(void* lib, Api& api);

  OnceLoaded(const char* soname, const char* what, Prepare prepare)
      : soname_(soname), what_(what), prepare_(prepare) {}
  OnceLoaded(const OnceLoaded&) = delete;
  OnceLoaded& operator=(const OnceLoaded&) = delete;

  // The functions, or "cannot load {what}: {loader's reason}", or "cannot load {what}: a
  // required function is missing".
  std::expected<const Api*, std::string> get() {
    std::call_once(once_, [this] {
      auto opened = open(soname_, what_);
      if (!opened) {
        failure_ = std::move(opened).error();
        return;
      }
      if (!prepare_(*opened, api_)) {
        api_ = Api{};
        failure_ = fmt::format("cannot load {}: a required function is missing", what_);
        return;
      }
      loaded_ = &api_;
    });
    if (loaded_ == nullptr) return std::unexpected(failure_);
    return loaded_;
  }

 private:
  const char* soname_;
  const char* what_;
  Prepare prepare_;
  std::once_flag once_;
  Api api_{};
  const Api* loaded_ = nullptr;
  std::string failure_;
};

}  // namespace quorvex::platform::dynlib
