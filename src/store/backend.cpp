/*
 * Keeps objects as files beneath one root directory, with slash-separated keys as relative paths.
 * Every keyed operation first passes its key through resolve, which turns it into a path or
 * rejects it; write and remove then also refuse unless the backend was opened for writing. A write
 * replaces the whole file by way of a temporary sibling and succeeds only once the result is
 * confirmed durable.
 */
#include "store/backend.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fs.hpp"
#include "platform/fs_stream.hpp"

namespace quorvex::store {

using platform::IoError;

// The search for a dot starts at index 1, so a leading dot does not count as an extension: "a.bin"
// gives "a.bin.tmp", while ".a" gives ".a.partial.tmp".
std::string temp_name_for(std::string_view name) {
  bool has_extension = name.size() > 1 && name.find('.', 1) != std::string_view::npos;
  return std::string(name) + (has_extension ? ".tmp" : ".partial.tmp");
}

StoreResult<std::shared_ptr<LocalBackend>> LocalBackend::create(std::filesystem::path root,
                                                                platform::LogAccess access) {
  // Only a writer creates the root. A reader gets its backend even when the root is missing, and
  // then finds no objects in it.
  if (access == platform::LogAccess::kWrite) {
    if (auto made = platform::fs::create_directories_durably(root); !made) {
      return std::unexpected(StoreError::io(root, made.error()));
    }
  }
  return std::shared_ptr<LocalBackend>(new LocalBackend(std::move(root), access));
}

StoreResult<void> LocalBackend::refuse_if_reading(const std::filesystem::path& path) const {
  if (access_ == platform::LogAccess::kWrite) return {};
  return std::unexpected(StoreError::io(path, platform::refused_to_reader()));
}

StoreResult<std::filesystem::path> LocalBackend::resolve(std::string_view key) const {
  // A NUL byte would end the name early at the system call and could leave a trailing ".."
  // that was never checked, so it is as bad a path as a backslash.
  if (key.find('\\') != std::string_view::npos || key.find('\0') != std::string_view::npos ||
      key.starts_with('/')) {
    return std::unexpected(
        StoreError::io(root_ / std::filesystem::path(key), IoError::custom(EINVAL, "bad path")));
  }
  std::filesystem::path out = root_;
  size_t start = 0;
  // The bound includes key.size() so that an empty key still makes one pass, which adds nothing
  // and yields the root itself. Empty and "." segments are dropped: "a//./b/" resolves to
  // root/a/b.
  while (start <= key.size()) {
    size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    std::string_view seg = key.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    // Refused wherever it stands, even where the path would stay inside: "a/../b" is an error, not
    // "b".
    if (seg == "..") {
      return std::unexpected(
          StoreError::io(out, IoError::custom(EINVAL, "path escapes backend root")));
    }
    out /= std::filesystem::path(seg);
  }
  return out;
}

StoreResult<std::vector<uint8_t>> LocalBackend::read(std::string_view key) const {
  auto path = resolve(key);
  if (!path) return std::unexpected(path.error());
  // Objects are regular files: a FIFO would block, a device (a link to /dev/zero) never end.
  auto bytes = platform::fs::read_regular_file(*path);
  if (!bytes) {
    // Absence gets its own error so that callers can tell a missing object from one that could not
    // be read.
    if (bytes.error().code() == ENOENT) return std::unexpected(StoreError::not_found());
    return std::unexpected(StoreError::io(*path, bytes.error()));
  }
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

StoreResult<void> LocalBackend::write(std::string_view key, std::span<const uint8_t> data) const {
  auto target = resolve(key);
  if (!target) return std::unexpected(target.error());
  if (auto reading = refuse_if_reading(*target); !reading) return reading;
  // A key that names the root itself would put the temporary file beside the root, outside it.
  if (*target == root_) return std::unexpected(StoreError::io(root_, IoError::from_errno(EISDIR)));
  std::filesystem::path parent = target->parent_path();
  if (auto made = platform::fs::create_directories_durably(parent); !made) {
    return std::unexpected(StoreError::io(parent, made.error()));
  }
  // The temporary name is fixed: whatever was left or planted there is removed by its name, never
  // written through. A failed write removes it again.
  auto replaced = platform::fs::replace_file(
      *target, data,
      {.temp_name = temp_name_for(target->filename().native()), .through_link = false});
  if (!replaced) {
    const platform::fs::ReplaceError& e = replaced.error();
    return std::unexpected(StoreError::io(e.path, e.error));
  }
  // The store's callers count a write as done only once it is durable.
  if (!replaced->unconfirmed.empty()) {
    // The file has already been replaced at this point, so a caller that gets this error may still
    // find the new bytes under the key.
    const platform::fs::Unconfirmed& u = replaced->unconfirmed.front();
    return std::unexpected(StoreError::io(u.directory, u.error));
  }
  return {};
}

StoreResult<void> LocalBackend::remove(std::string_view key) const {
  auto path = resolve(key);
  if (!path) return std::unexpected(path.error());
  if (auto reading = refuse_if_reading(*path); !reading) return reading;
  // An object that is already gone counts as removed, so repeating a remove succeeds.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(StoreError::io(*path, IoError::last()));
  }
  return {};
}

StoreResult<bool> LocalBackend::exists(std::string_view key) const {
  auto path = resolve(key);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  // Tests presence only, so a key that names a directory also answers true.
  if (::stat(path->c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(StoreError::io(*path, IoError::last()));
}

StoreResult<std::vector<std::string>> LocalBackend::list(std::string_view prefix) const {
  // Splits at the last slash: "a/b/c" looks in a/b for names starting with "c", "a/b/" takes every
  // name there, and "c" looks in the root. Subdirectories are listed by name but not entered.
  size_t slash = prefix.rfind('/');
  std::string_view dir_part = slash == std::string_view::npos ? "" : prefix.substr(0, slash);
  std::string_view name_prefix =
      slash == std::string_view::npos ? prefix : prefix.substr(slash + 1);
  auto dir = resolve(dir_part);
  if (!dir) return std::unexpected(dir.error());

  std::vector<std::string> out;
  DIR* d = ::opendir(dir->c_str());
  if (d == nullptr) {
    // A directory that does not exist holds no matches, so the list is empty rather than an error.
    if (errno == ENOENT) return out;
    return std::unexpected(StoreError::io(*dir, IoError::last()));
  }
  for (;;) {
    // A null from readdir means either the end or a failure, and only errno tells them apart, so
    // it is cleared before each call.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        // Captured before closedir, which may overwrite errno.
        IoError err = IoError::last();
        ::closedir(d);
        return std::unexpected(StoreError::io(*dir, err));
      }
      break;
    }
    std::string_view raw(e->d_name);
    if (raw == "." || raw == "..") continue;
    std::string name = display_path(std::filesystem::path(raw));
    if (!name.starts_with(name_prefix)) continue;
    out.push_back(dir_part.empty() ? name : fmt::format("{}/{}", dir_part, name));
  }
  ::closedir(d);
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::string LocalBackend::debug() const {
  return fmt::format("LocalBackend {{ root: {:?} }}", display_path(root_));
}

}  // namespace quorvex::store
