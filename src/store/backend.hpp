// The object storage behind snapshots: `Backend`, and `LocalBackend`, which keeps every object as
// a plain file below a root directory. Keys are "/"-separated names relative to the root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/wal.hpp"

namespace quorvex::store {

// Shared between threads by `std::shared_ptr`; implementations are thread safe.
class Backend {
 public:
  virtual ~Backend() = default;
  // The whole content of an object; `NotFound` when it is missing.
  virtual StoreResult<std::vector<uint8_t>> read(std::string_view key) const = 0;
  // Replaces the object's content in one step.
  virtual StoreResult<void> write(std::string_view key, std::span<const uint8_t> data) const = 0;
  // Removes the object; a missing object is success.
  virtual StoreResult<void> remove(std::string_view key) const = 0;
  // The keys in one directory whose names start with the text after the prefix's last "/",
  // sorted byte-wise.
  virtual StoreResult<std::vector<std::string>> list(std::string_view prefix) const = 0;
  virtual StoreResult<bool> exists(std::string_view key) const = 0;
  // `LocalBackend { root: "<root>" }`.
  virtual std::string debug() const = 0;
};

class LocalBackend final : public Backend {
 public:
  // Creates `root` with its missing parents (0777 & ~umask); the root is kept as given. With
  // `LogAccess::kRead` nothing is created (a missing root holds no object) and `write` and
  // `remove` fail (EBADF) without touching anything.
  static StoreResult<std::shared_ptr<LocalBackend>> create(
      std::filesystem::path root, platform::LogAccess access = platform::LogAccess::kWrite);

  // Maps a key to a path below the root. Refuses a backslash, a NUL byte or a leading "/" ("bad
  // path") and a ".." segment ("path escapes backend root"); empty and "." segments are skipped.
  StoreResult<std::filesystem::path> resolve(std::string_view key) const;

  // The object's file, which must be a regular file (read up to its length at open).
  StoreResult<std::vector<uint8_t>> read(std::string_view key) const override;
  // Writes `<name>.tmp` (or `<name>.partial.tmp` for a name without extension) beside the
  // target, syncs it, renames it over the target and syncs the directory (`fs::replace_file`; a
  // failure before the rename removes the temporary file). A key that names the root itself is
  // refused (EISDIR) before anything is touched.
  StoreResult<void> write(std::string_view key, std::span<const uint8_t> data) const override;
  StoreResult<void> remove(std::string_view key) const override;
  StoreResult<std::vector<std::string>> list(std::string_view prefix) const override;
  StoreResult<bool> exists(std::string_view key) const override;
  std::string debug() const override;

  const std::filesystem::path& root() const { return root_; }

 private:
  LocalBackend(std::filesystem::path root, platform::LogAccess access)
      : root_(std::move(root)), access_(access) {}
  // The refusal of a change to `path` by a backend that only reads; nothing when it may write.
  StoreResult<void> refuse_if_reading(const std::filesystem::path& path) const;

  std::filesystem::path root_;
  platform::LogAccess access_;
};

// The temporary file name used while replacing `name`.
std::string temp_name_for(std::string_view name);

}  // namespace quorvex::store
