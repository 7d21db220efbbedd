#include "cli/skill_pack.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "cli/env.hpp"
#include "cli/grammar/defaults.hpp"
#include "cli/terminal_text.hpp"
#include "platform/dynlib.hpp"
#include "platform/fs.hpp"
#include "platform/fs_stream.hpp"
#include "platform/io_error.hpp"
#include "platform/json.hpp"
#include "platform/time.hpp"

namespace quorvex::cli::skill_pack {

// Generated at build time from the files under src/cli/skill_pack/.
namespace generated {
extern const PackFile kFiles[];
extern const size_t kFileCount;
}  // namespace generated

namespace fs = std::filesystem;
using platform::Error;
using platform::IoError;
using platform::Result;

namespace {

// A stamp or pack file larger than this is not ours: it is treated as unreadable.
constexpr uint64_t kMaxReadBytes = 16u << 20;

std::string path_text(const fs::path& p) { return platform::utf8_lossy(p.native()); }

Error io_failure(std::string message, const IoError& cause) {
  Error e(std::move(message));
  e.caused_by(cause.message());
  return e;
}

IoError link_refused() {
  return IoError::custom(ELOOP, "is a symbolic link inside the skill folder; it is not followed");
}

// Splits a pack-relative path into plain names; nothing when it is absolute, empty, or holds an
// empty, "." or ".." component.
std::optional<std::vector<std::string>> plain_components(std::string_view rel) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    std::string_view part =
        rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// What stands at `p` itself (a link is not followed).
enum class Entry { Missing, Directory, Regular, Link, Other };

// What stands at `name` in the folder open at `dir` itself (a link is not followed).
std::expected<Entry, IoError> entry_in(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Entry::Missing;
    return std::unexpected(IoError::last());
  }
  if (S_ISLNK(st.st_mode)) return Entry::Link;
  if (S_ISDIR(st.st_mode)) return Entry::Directory;
  if (S_ISREG(st.st_mode)) return Entry::Regular;
  return Entry::Other;
}

std::expected<Entry, IoError> entry_at(const fs::path& p) { return entry_in(AT_FDCWD, p.string()); }

// Reads the regular file at `p` without following a link at its last component; parents are
// checked by the caller. Fails for anything but a regular file of at most `max` bytes.
std::expected<std::string, IoError> read_no_follow(const fs::path& p, uint64_t max) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    IoError e = IoError::last();
    ::close(fd);
    return std::unexpected(e);
  }
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max) {
    ::close(fd);
    return std::unexpected(IoError::custom(EINVAL, "not a regular file of bounded size"));
  }
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      IoError e = IoError::last();
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

// True when every directory between `folder` and the file named by `parts` is a real directory
// (not a link); missing ones count as fine when `missing_ok`.
bool parents_are_real(const fs::path& folder, const std::vector<std::string>& parts,
                      bool missing_ok) {
  fs::path at = folder;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    at /= parts[i];
    auto e = entry_at(at);
    if (!e) return false;
    if (*e == Entry::Missing) return missing_ok;
    if (*e != Entry::Directory) return false;
  }
  return true;
}

// The pack file `rel` as it stands in `folder`, read without following any link below it.
std::optional<std::string> read_inside(const fs::path& folder, std::string_view rel, uint64_t max) {
  auto parts = plain_components(rel);
  if (!parts || !parents_are_real(folder, *parts, false)) return std::nullopt;
  auto bytes = read_no_follow(folder / fs::path(std::string(rel)), max);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The folders of `parts` (all but the last) below the held `root`, each reached through the one
// held before it and never by a path: made where missing (`make_missing`), a symbolic link or a
// non-directory on the way refused. Every folder held, `root`'s first; on failure `failed_dir`
// names the folder.
std::expected<std::vector<platform::fs::HeldFolder>, IoError> hold_parents(
    const platform::fs::HeldFolder& root, const std::vector<std::string>& parts, bool make_missing,
    fs::path& failed_dir) {
  std::vector<platform::fs::HeldFolder> chain;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const platform::fs::HeldFolder& parent = chain.empty() ? root : chain.back();
    failed_dir = parent.path / parts[i];
    // Made in its held parent and checked on its own descriptor, under the one rule of every
    // writer.
    auto held = platform::fs::make_folder_in(parent, parts[i], {.make_missing = make_missing});
    if (!held) {
      if (held.error().error.code() == ELOOP) return std::unexpected(link_refused());
      return std::unexpected(held.error().error);
    }
    chain.push_back(std::move(*held));
  }
  return chain;
}

// Replaces the file `name` in the held `folder` with `bytes` in one step (a `StreamedFile` made
// there), so a reader never sees half a file. A link at the name is refused rather than replaced
// or followed; the mode of a replaced file is kept, a new file gets 0666 less the umask.
std::expected<void, IoError> write_file_in(const platform::fs::HeldFolder& folder,
                                           const std::string& name, std::string_view bytes) {
  auto e = entry_in(folder.fd.get(), name);
  if (!e) return std::unexpected(e.error());
  if (*e == Entry::Link) return std::unexpected(link_refused());
  if (*e != Entry::Missing && *e != Entry::Regular) {
    return std::unexpected(IoError::custom(EINVAL, "not a regular file"));
  }
  auto file = platform::fs::StreamedFile::open_in(folder, name, {.through_link = false});
  if (!file) return std::unexpected(file.error().error);
  if (auto w = file->write(bytes); !w) return std::unexpected(w.error());
  auto replaced = file->commit();
  if (!replaced) return std::unexpected(replaced.error().error);
  warn_unconfirmed(*replaced);
  return {};
}

std::string now_rfc3339() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  auto t = platform::UtcDateTime::from_unix(
      platform::floor_div(nanos, 1'000'000'000),
      static_cast<uint32_t>(platform::floor_mod(nanos, 1'000'000'000)));
  if (!t) return "1970-01-01T00:00:00+00:00";
  return platform::format_rfc3339(*t, platform::SecondsFraction::kAuto,
                                  platform::ZoneStyle::kPlusZero);
}

std::string render_stamp(const std::string& digest, const std::string& installed_by) {
  platform::OrderedJson stamp;
  stamp["schemaVersion"] = 1;
  stamp["skill"] = "quorvex";
  stamp["cliVersion"] = std::string(grammar::kVersion);
  stamp["skillDigest"] = digest;
  stamp["installedAt"] = now_rfc3339();
  stamp["installedBy"] = installed_by;
  platform::OrderedJson list = platform::OrderedJson::array();
  for (const PackFile& f : files()) list.push_back(std::string(f.path));
  stamp["files"] = std::move(list);
  return platform::write_json_pretty(stamp);
}

}  // namespace

std::span<const PackFile> files() { return {generated::kFiles, generated::kFileCount}; }

namespace {

// The few libcrypto functions the digest needs. The library is opened on the first digest, not at
// start-up: only `install` and `doctor` ever compute one, and linking it would make every command
// pay for loading and relocating it.
struct CryptoApi {
  decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&EVP_DigestUpdate) digest_update = nullptr;
  decltype(&EVP_DigestFinal_ex) digest_final = nullptr;
};

using platform::dynlib::bind;

bool prepare_crypto(void* lib, CryptoApi& api) {
  return bind(lib, "EVP_MD_CTX_new", api.md_ctx_new) &&
         bind(lib, "EVP_MD_CTX_free", api.md_ctx_free) && bind(lib, "EVP_sha256", api.sha256) &&
         bind(lib, "EVP_DigestInit_ex", api.digest_init) &&
         bind(lib, "EVP_DigestUpdate", api.digest_update) &&
         bind(lib, "EVP_DigestFinal_ex", api.digest_final);
}

// Throws std::runtime_error when the library or one of its functions is missing; the program's
// main reports it as a failed command.
const CryptoApi& crypto() {
  static platform::dynlib::OnceLoaded<CryptoApi> library("libcrypto.so.3", "libcrypto",
                                                         prepare_crypto);
  auto loaded = library.get();
  if (!loaded) throw std::runtime_error(loaded.error());
  return **loaded;
}

}  // namespace

std::string digest_of(std::span<const PackFile> pack) {
  const CryptoApi& c = crypto();
  EVP_MD_CTX* ctx = c.md_ctx_new();
  c.digest_init(ctx, c.sha256(), nullptr);
  for (const PackFile& f : pack) {
    c.digest_update(ctx, f.path.data(), f.path.size());
    const unsigned char zero = 0;
    c.digest_update(ctx, &zero, 1);
    uint64_t len = f.content.size();
    std::array<unsigned char, 8> le{};
    for (size_t i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(len >> (8 * i));
    c.digest_update(ctx, le.data(), le.size());
    c.digest_update(ctx, f.content.data(), f.content.size());
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int out_len = 0;
  c.digest_final(ctx, out.data(), &out_len);
  c.md_ctx_free(ctx);
  std::string text = "sha256:";
  for (unsigned int i = 0; i < out_len; ++i) text += fmt::format("{:02x}", out[i]);
  return text;
}

std::string skill_digest() {
  static const std::string digest = digest_of(files());
  return digest;
}

Result<std::vector<SkillTarget>> skill_targets() {
  const char* raw_home = std::getenv("HOME");
  if (raw_home == nullptr || !is_valid_utf8(raw_home)) {
    Error e("cannot locate the skills directory: $HOME is not set");
    e.caused_by(raw_home == nullptr ? "environment variable not found"
                                    : "environment variable was not valid unicode");
    return std::unexpected(std::move(e));
  }
  std::string home = raw_home;
  if (is_blank(home)) return std::unexpected(Error("$HOME is empty"));
  std::vector<SkillTarget> targets;
  targets.push_back({fs::path(home) / ".claude/skills/quorvex", "claude-code"});
  const char* codex_env = std::getenv("CODEX_HOME");
  fs::path codex_home = (codex_env != nullptr && *codex_env != '\0') ? fs::path(codex_env)
                                                                     : fs::path(home) / ".codex";
  std::error_code ec;
  if (fs::is_directory(codex_home, ec)) {
    targets.push_back({codex_home / "skills/quorvex", "codex"});
  }
  fs::path agents = fs::path(home) / ".agents";
  if (fs::is_directory(agents, ec)) targets.push_back({agents / "skills/quorvex", "agents"});
  return targets;
}

std::optional<Stamp> read_install_stamp(const fs::path& folder) {
  auto bytes = read_no_follow(folder / std::string(kStampName), kMaxReadBytes);
  if (!bytes) return std::nullopt;
  static constexpr std::array<std::string_view, 7> kKeys = {
      "schemaVersion", "skill", "cliVersion", "skillDigest", "installedAt", "installedBy", "files"};
  auto json = platform::read_json(*bytes, 128, kKeys);
  if (!json || !json->is_object()) return std::nullopt;
  const platform::Json& o = *json;
  for (std::string_view k : kKeys) {
    if (!o.contains(k)) return std::nullopt;
  }
  const auto& version = o.at("schemaVersion");
  // Non-negative integers parse as unsigned; negatives and fractions are not a version.
  if (!version.is_number_unsigned()) return std::nullopt;
  uint64_t v = version.get<uint64_t>();
  if (v > UINT32_MAX) return std::nullopt;
  Stamp s;
  s.schema_version = static_cast<uint32_t>(v);
  std::string* texts[] = {&s.skill, &s.cli_version, &s.skill_digest, &s.installed_at,
                          &s.installed_by};
  const char* names[] = {"skill", "cliVersion", "skillDigest", "installedAt", "installedBy"};
  for (size_t i = 0; i < 5; ++i) {
    const auto& value = o.at(names[i]);
    if (!value.is_string()) return std::nullopt;
    *texts[i] = value.get<std::string>();
  }
  const auto& list = o.at("files");
  if (!list.is_array()) return std::nullopt;
  for (const auto& item : list) {
    if (!item.is_string()) return std::nullopt;
    s.files.push_back(item.get<std::string>());
  }
  return s;
}

std::vector<std::string> drifted_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const PackFile& f : files()) {
    auto bytes = read_inside(folder, f.path, f.content.size());
    if (!bytes || *bytes != f.content) out.emplace_back(f.path);
  }
  return out;
}

SkillState skill_state(const fs::path& folder) {
  SkillState state;
  std::error_code ec;
  if (!fs::is_regular_file(folder / "SKILL.md", ec)) return state;
  auto stamp = read_install_stamp(folder);
  if (!stamp) {
    state.kind = SkillState::Kind::Unstamped;
    return state;
  }
  if (stamp->skill_digest != skill_digest()) {
    state.kind = SkillState::Kind::Stale;
    state.stamp_digest = stamp->skill_digest;
    return state;
  }
  state.drifted = drifted_files(folder);
  state.kind = state.drifted.empty() ? SkillState::Kind::Current : SkillState::Kind::Drifted;
  return state;
}

Result<nlohmann::json> lay_skill(const SkillTarget& target, bool force,
                                 const std::string& installed_by) {
  const fs::path& folder = target.dir;
  const std::string digest = skill_digest();
  std::optional<Stamp> stamp = read_install_stamp(folder);
  SkillState state = skill_state(folder);

  nlohmann::json result = {
      {"agent", target.agent}, {"dir", path_text(folder)}, {"skillDigest", digest}};
  if (!force && state.kind == SkillState::Kind::Current) {
    result["action"] = "up-to-date";
    return result;
  }
  std::string action = state.kind == SkillState::Kind::Missing ? "created"
                       : stamp                                 ? "updated"
                                                               : "adopted";

  // Made as every writer makes its folders (`make_folder`); a parent that cannot be synced fails
  // the lay, as before. The folder is held from here on: everything below it is made, written and
  // removed through its descriptor and those of the folders in it, never by a path again.
  auto root = platform::fs::make_folder(folder);
  if (!root) {
    return std::unexpected(
        io_failure(fmt::format("create {}", path_text(folder)), root.error().error));
  } else if (!root->made.unconfirmed.empty()) {
    return std::unexpected(io_failure(fmt::format("create {}", path_text(folder)),
                                      root->made.unconfirmed.front().error));
  }

  uint64_t written = 0;
  for (const PackFile& f : files()) {
    auto parts = plain_components(f.path);
    fs::path failed_dir;
    auto chain = hold_parents(*root, *parts, true, failed_dir);
    if (!chain) {
      return std::unexpected(
          io_failure(fmt::format("create {}", path_text(failed_dir)), chain.error()));
    }
    fs::path file = folder / fs::path(std::string(f.path));
    if (!force) {
      auto bytes = read_inside(folder, f.path, f.content.size());
      if (bytes && *bytes == f.content) continue;
    }
    const platform::fs::HeldFolder& in = chain->empty() ? *root : chain->back();
    if (auto w = write_file_in(in, parts->back(), f.content); !w) {
      return std::unexpected(io_failure(fmt::format("write {}", path_text(file)), w.error()));
    }
    ++written;
  }

  nlohmann::json pruned = nlohmann::json::array();
  if (stamp) {
    for (const std::string& rel : stamp->files) {
      bool in_pack = false;
      for (const PackFile& f : files()) in_pack = in_pack || f.path == rel;
      auto parts = plain_components(rel);
      if (in_pack || !parts) continue;
      // Reached through held folders only: a link or anything but a folder on the way ends it.
      fs::path failed_dir;
      auto chain = hold_parents(*root, *parts, false, failed_dir);
      if (!chain) continue;
      const int dir = chain->empty() ? root->fd.get() : chain->back().fd.get();
      auto e = entry_in(dir, parts->back());
      // Only a regular file is removed: never a link (its target is not ours to judge).
      if (!e || *e != Entry::Regular || ::unlinkat(dir, parts->back().c_str(), 0) != 0) continue;
      pruned.push_back(rel);
      // The folders it leaves empty go too, each removed from the folder held above it.
      for (size_t depth = chain->size(); depth > 0; --depth) {
        const int above = depth == 1 ? root->fd.get() : (*chain)[depth - 2].fd.get();
        if (::unlinkat(above, (*parts)[depth - 1].c_str(), AT_REMOVEDIR) != 0) break;
      }
    }
  }

  fs::path stamp_path = folder / std::string(kStampName);
  if (auto w = write_file_in(*root, std::string(kStampName), render_stamp(digest, installed_by));
      !w) {
    return std::unexpected(io_failure(fmt::format("write {}", path_text(stamp_path)), w.error()));
  }

  std::string pruned_note =
      pruned.empty() ? std::string() : fmt::format(", {} pruned", pruned.size());
  print_err(fmt::format("▸ skill {} for {}: {} ({} file(s) written{})\n", action, target.agent,
                        path_text(folder), written, pruned_note));

  result["action"] = action;
  result["filesWritten"] = written;
  result["filesPruned"] = std::move(pruned);
  return result;
}

}  // namespace quorvex::cli::skill_pack
