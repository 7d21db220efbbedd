// A fresh directory under the system temp folder, removed with everything in it on destruction.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers for fixtures.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// The names of the entries in `dir`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace quorvex::testing
