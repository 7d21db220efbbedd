/*
 * Gives tests a uniquely named temporary directory that is removed with its owner, plus helpers
 * that read and write whole files as raw bytes.
 */
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quorvex::testing {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "quorvex-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the template must be a mutable string; it then
  // holds the real name.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Opening an ofstream does not create missing directories, so they are made first.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write failed: " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("read failed: " + path.string());
  // Sized once from the file's length: some tests compare whole program binaries of a few
  // hundred megabytes, which a byte-by-byte or doubling read makes slow under the sanitizers.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // tellg gives -1 on failure, which the cast to size_t would turn into a huge length.
  if (size < 0) throw std::runtime_error("read failed: " + path.string());
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), size);
  if (in.gcount() != size) throw std::runtime_error("read failed: " + path.string());
  return bytes;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // directory_iterator promises no order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorvex::testing
