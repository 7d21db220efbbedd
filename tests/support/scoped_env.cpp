/*
 * Records a variable's value, or its absence, before changing it and puts that state back on
 * destruction; the working directory is handled likewise.
 */
#include "support/scoped_env.hpp"

#include <cstdlib>

namespace quorvex::testing {

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ScopedEnv::remember(const std::string& name) {
  // Only the first change of a name is recorded, so after two calls the value from before both is
  // restored.
  if (saved_.contains(name)) return;
  const char* v = std::getenv(name.c_str());
  saved_[name] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  // The error_code overload keeps a failed restore from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::current_path(saved_, ec);
}

}  // namespace quorvex::testing
