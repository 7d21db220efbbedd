// The agent skill pack compiled into this program: its files, its digest, the skill folders of
// the coding agents on this machine, the install stamp left in each folder, how a folder compares
// with this build's pack, and laying the pack into a folder.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace quorvex::cli::skill_pack {

// One file of the pack: a relative path with "/" separators and its bytes.
struct PackFile {
  std::string_view path;
  std::string_view content;
};

// The pack's files in pack order (the order of every operation below). Static storage.
std::span<const PackFile> files();

// "sha256:" and 64 lower-case hex digits over, per file in order: the path's bytes, one 0 byte,
// the content's length as a u64 little-endian, the content.
std::string skill_digest();

// Same digest over any file list (the pack, or another pack in tests).
std::string digest_of(std::span<const PackFile> pack);

// One skill folder to serve; `dir` ends in "quorvex".
struct SkillTarget {
  std::filesystem::path dir;
  std::string agent;  // "claude-code", "codex" or "agents"
};

// claude-code always; codex when the codex home ($CODEX_HOME when set and not empty, else
// ~/.codex) is a directory; agents when ~/.agents is a directory. Fails when HOME is unset, not
// valid text, or blank.
platform::Result<std::vector<SkillTarget>> skill_targets();

// The install stamp `.quorvex-install.json` of a skill folder.
struct Stamp {
  uint32_t schema_version = 1;
  std::string skill;
  std::string cli_version;
  std::string skill_digest;
  std::string installed_at;
  std::string installed_by;
  std::vector<std::string> files;
};

inline constexpr std::string_view kStampName = ".quorvex-install.json";

// The folder's stamp, or nothing when it is absent, unreadable or not of the stamp's form.
std::optional<Stamp> read_install_stamp(const std::filesystem::path& folder);

// The pack paths whose copy in `folder` cannot be read or differs from the pack, in pack order.
// A symbolic link inside the folder is never followed: such a file counts as differing.
std::vector<std::string> drifted_files(const std::filesystem::path& folder);

struct SkillState {
  enum class Kind { Missing, Unstamped, Stale, Drifted, Current };
  Kind kind = Kind::Missing;
  std::string stamp_digest;          // Stale: the stamp's digest
  std::vector<std::string> drifted;  // Drifted: the differing pack paths
};

SkillState skill_state(const std::filesystem::path& folder);

// Lays the pack into `target.dir` (see the install command) and returns the lay result object:
// `action`, `agent`, `dir`, `skillDigest`, and unless up to date `filesWritten`, `filesPruned`.
// `installed_by` goes into the stamp. Progress goes to standard error.
platform::Result<nlohmann::json> lay_skill(const SkillTarget& target, bool force,
                                           const std::string& installed_by);

}  // namespace quorvex::cli::skill_pack
