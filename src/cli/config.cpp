#include "cli/config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "cli/env.hpp"
#include "cli/terminal_text.hpp"
#include "platform/fs.hpp"
#include "platform/fs_stream.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"

namespace quorvex::cli {
namespace fs = std::filesystem;
using platform::Error;
using platform::Result;

namespace {

constexpr const char* kHomeMissing =
    "cannot locate config: $HOME is not set (needed for ~/.config/quorvex/config.json)";
constexpr const char* kHomeEmpty =
    "cannot locate config: $HOME is empty (needed for ~/.config/quorvex/config.json)";
constexpr const char* kHomeNotADirectory =
    "cannot locate config: $HOME is not an absolute path to an existing directory (needed for "
    "~/.config/quorvex/config.json)";
constexpr std::string_view kLogTarget = "quorvex_cli::config";
// The settings file's name in its folder.
constexpr std::string_view kConfigName = "config.json";

std::string os_error(int err) { return std::strerror(err); }

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// One flat record: the JSON key of each field and where it lives.
template <class Record>
struct FieldTable {
  std::string_view record_name;
  std::vector<std::pair<std::string_view, std::optional<std::string> Record::*>> fields;
};

const FieldTable<Config>& config_fields() {
  static const FieldTable<Config> table{"struct Config",
                                        {{"url", &Config::url},
                                         {"token", &Config::token},
                                         {"workspace", &Config::workspace},
                                         {"userId", &Config::user_id},
                                         {"expiresAt", &Config::expires_at}}};
  return table;
}

const FieldTable<ProjectBinding>& binding_fields() {
  static const FieldTable<ProjectBinding> table{
      "struct ProjectBinding",
      {{"workspace", &ProjectBinding::workspace}, {"task", &ProjectBinding::task}}};
  return table;
}

const char* json_kind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer";
    case nlohmann::json::value_t::number_float:
      return "floating point";
    default:
      return "null";
  }
}

// The first key of `table` that the top-level object of `bytes` names twice, if any. `bytes` has
// already been read as valid JSON by the shared reader, which keeps only the last of two equal
// names and so cannot tell.
template <class Record>
std::optional<std::string> duplicate_field(std::string_view bytes,
                                           const FieldTable<Record>& table) {
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event,
                      nlohmann::json& parsed) -> bool {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && !duplicate) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (const auto& field : table.fields) {
        if (key == field.first && !seen.insert(key).second) duplicate = key;
      }
    }
    return true;
  };
  [[maybe_unused]] auto parsed =
      nlohmann::json::parse(bytes.begin(), bytes.end(), callback, /*allow_exceptions=*/false);
  return duplicate;
}

// Parses a flat record strictly: top level an object; known keys once each, holding a string or
// null; unknown keys skipped whatever they hold; nothing but white space after the object.
// Failure texts name positions and keys, never the file's contents (it holds a bearer token).
template <class Record>
std::expected<Record, std::string> parse_record(std::string_view bytes,
                                                const FieldTable<Record>& table) {
  auto doc = platform::read_json(bytes);
  if (!doc) return std::unexpected(doc.error().message());
  if (!doc->is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected {}", json_kind(*doc), table.record_name));
  }
  if (auto key = duplicate_field(bytes, table)) {
    return std::unexpected(fmt::format("duplicate field `{}` in {}", *key, table.record_name));
  }
  Record record;
  for (const auto& [name, member] : table.fields) {
    auto it = doc->find(std::string(name));
    if (it == doc->end() || it->is_null()) continue;
    if (!it->is_string()) {
      return std::unexpected(fmt::format("invalid type: {}, expected a string for `{}` in {}",
                                         json_kind(*it), name, table.record_name));
    }
    record.*member = it->template get<std::string>();
  }
  return record;
}

// The record's present fields in its declared order, through the shared pretty writer.
template <class Record>
std::string render_record(const Record& record, const FieldTable<Record>& table) {
  platform::OrderedJson doc = platform::OrderedJson::object();
  for (const auto& [name, member] : table.fields) {
    if (const auto& value = record.*member) doc[std::string(name)] = *value;
  }
  return platform::write_json_pretty(doc);
}

// Settings and binding are a few hundred bytes; anything this large is not one of them.
constexpr uint64_t kMaxRecordFile = 1 << 20;

// $HOME, when it is an absolute path to an existing directory.
Result<fs::path> home_dir() {
  auto home = env_text("HOME");
  if (!home) return std::unexpected(Error(kHomeMissing));
  // An empty HOME would put the token under whatever the current directory happens to be.
  if (home->empty()) return std::unexpected(Error(kHomeEmpty));
  // So would " ", "." or "~" (which no shell expanded); and a home that does not exist is not
  // one to create.
  fs::path path(*home);
  struct stat st;
  if (!path.is_absolute() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(Error(kHomeNotADirectory));
  }
  return path;
}

}  // namespace

Result<Config> parse_config(std::string_view bytes) {
  auto r = parse_record(bytes, config_fields());
  if (!r) return std::unexpected(Error(r.error()));
  return *r;
}

Result<ProjectBinding> parse_binding(std::string_view bytes) {
  auto r = parse_record(bytes, binding_fields());
  if (!r) return std::unexpected(Error(r.error()));
  return *r;
}

std::string render_config(const Config& config) { return render_record(config, config_fields()); }

std::string render_binding(const ProjectBinding& binding) {
  return render_record(binding, binding_fields());
}

Result<fs::path> config_path() {
  fs::path home = QX_TRY(home_dir());
  return home / ".config" / "quorvex" / kConfigName;
}

Result<Config> load_config() {
  fs::path path = QX_TRY(config_path());
  auto bytes = platform::fs::read_regular_file(path, {.max_bytes = kMaxRecordFile});
  if (!bytes) {
    if (bytes.error().code() == ENOENT) return Config{};
    return std::unexpected(
        Error(fmt::format("read config at {}", path.string())).caused_by(bytes.error().message()));
  }
  auto parsed = parse_record(*bytes, config_fields());
  if (!parsed) {
    return std::unexpected(
        Error(fmt::format("parse config at {}", path.string())).caused_by(parsed.error()));
  }
  return *parsed;
}

namespace {

constexpr platform::fs::ReplaceOptions kConfigOptions{.mode = 0600};

// The settings file's folder, held: the folders missing below $HOME made private (0700) by the one
// walk every writer makes its folders with, each checked on its own descriptor before anything is
// made in it; those already there are left as they are, and nothing at or above $HOME is made.
Result<platform::fs::HeldFolder> config_folder() {
  fs::path home = QX_TRY(home_dir());
  fs::path dir = QX_TRY(config_path()).parent_path();
  auto held = platform::fs::make_folder(dir, {.mode = 0700, .made_only_below = home});
  if (!held) {
    const platform::IoError& why = held.error().error;
    // A plain system error is told in the system's words alone, as it always was.
    const bool plain = why == platform::IoError::from_errno(why.code());
    return std::unexpected(Error(fmt::format("create config dir {}", dir.string()))
                               .caused_by(plain ? os_error(why.code()) : why.message()));
  }
  return std::move(*held);
}

}  // namespace

Result<void> check_config_writable() {
  const platform::fs::HeldFolder folder = QX_TRY(config_folder());
  const fs::path path = folder.path / kConfigName;
  if (auto usable = platform::fs::check_destination(path, kConfigOptions); !usable) {
    return std::unexpected(Error(fmt::format("write config to {}", path.string()))
                               .caused_by(usable.error().error.message()));
  }
  return {};
}

Result<void> save_config(const Config& config) {
  const platform::fs::HeldFolder folder = QX_TRY(config_folder());
  const fs::path path = folder.path / kConfigName;
  const std::string text = render_config(config);
  // Written in the folder just made or checked, through its descriptor: never by its path again.
  auto failed = [&](const platform::fs::ReplaceError& e) {
    return std::unexpected(
        Error(fmt::format("write config to {}", path.string())).caused_by(e.error.message()));
  };
  auto file = platform::fs::StreamedFile::open_in(folder, kConfigName, kConfigOptions);
  if (!file) return failed(file.error());
  if (auto w = file->write(text); !w) {
    return failed({platform::fs::ReplaceError::Step::kTemporary, file->temporary(), w.error()});
  }
  auto committed = file->commit();
  if (!committed) return failed(committed.error());
  warn_unconfirmed(folder.made);
  warn_unconfirmed(*committed);
  return {};
}

std::optional<fs::path> find_project_binding() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return std::nullopt;
  while (true) {
    fs::path candidate = dir / ".quorvex";
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // A binding planted by another user (in a shared, world-writable directory, say) must not
      // steer this user's requests; like a repository owned by someone else, it also ends the
      // search.
      if (!platform::fs::owned_by_current_user(candidate)) {
        platform::log::warn(kLogTarget, "ignoring a .quorvex binding owned by another user",
                            {{"path", candidate.string()}});
        return std::nullopt;
      }
      return candidate;
    }
    fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) return std::nullopt;
    dir = std::move(parent);
  }
}

namespace {

std::optional<ProjectBinding> read_binding_at(const fs::path& path) {
  auto bytes = platform::fs::read_regular_file(
      path, {.max_bytes = kMaxRecordFile, .owned_by_current_user = true});
  if (!bytes) return std::nullopt;
  auto parsed = parse_record(*bytes, binding_fields());
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

std::optional<ProjectBinding> read_project_binding() {
  auto path = find_project_binding();
  if (!path) return std::nullopt;
  return read_binding_at(*path);
}

namespace {

// Another user's entry at the binding's path (a binding the search skipped, or a link planted in a
// shared directory) is neither written through nor replaced nor removed.
const platform::fs::ReplaceOptions kBindingOptions{
    .mode = 0600, .through_link = false, .refuse_foreign = true};

// What `write_task_binding` will do: the path, and the record to write there (none: the file is
// removed, the record being empty).
struct BindingChange {
  fs::path path;
  std::optional<ProjectBinding> next;
  // The task the binding names now.
  std::optional<std::string> task;
};

BindingChange plan_task_binding(const std::optional<std::string>& task) {
  BindingChange change{find_project_binding().value_or(fs::path(".quorvex")), std::nullopt,
                       std::nullopt};
  ProjectBinding next;
  if (auto existing = read_binding_at(change.path)) {
    next.workspace = existing->workspace;
    change.task = existing->task;
  }
  next.task = task;
  if (next.workspace || next.task) change.next = std::move(next);
  return change;
}

}  // namespace

Result<TaskBindingNow> check_task_binding(const std::optional<std::string>& task) {
  BindingChange change = plan_task_binding(task);
  TaskBindingNow now{change.path, change.task};
  struct stat st;
  // A directory named `.quorvex` is not a binding, and an empty record removes nothing there.
  if (!change.next && (::lstat(change.path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))) {
    return now;
  }
  // Removing the file takes what replacing it takes: the same gate answers for both.
  if (auto usable = platform::fs::check_destination(change.path, kBindingOptions); !usable) {
    return std::unexpected(
        Error(fmt::format("{} {}", change.next ? "write" : "remove empty", change.path.string()))
            .caused_by(usable.error().error.message()));
  }
  return now;
}

Result<fs::path> write_task_binding(const std::optional<std::string>& task) {
  BindingChange change = plan_task_binding(task);
  const fs::path& path = change.path;
  if (!change.next) {
    // Looked at and removed through the folder the gate holds, so that the entry judged is the
    // one removed, whatever happens to the folders on the way meanwhile.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    auto held = platform::fs::make_folder(folder, {.make_missing = false});
    if (!held) {
      // No folder, no binding to remove.
      if (held.error().error.code() == ENOENT) return path;
      return std::unexpected(Error(fmt::format("remove empty {}", path.string()))
                                 .caused_by(held.error().error.message()));
    }
    struct stat st;
    // A directory named `.quorvex` is not a binding (the search skips it too): leave it alone.
    if (::fstatat(held->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode)) {
      if (st.st_uid != ::geteuid()) {
        return std::unexpected(Error(fmt::format("remove empty {}", path.string()))
                                   .caused_by(fmt::format("{} belongs to another user (uid {}); "
                                                          "it is not removed",
                                                          path.string(), st.st_uid)));
      }
      if (::unlinkat(held->fd.get(), name.c_str(), 0) != 0) {
        return std::unexpected(
            Error(fmt::format("remove empty {}", path.string())).caused_by(os_error(errno)));
      }
    }
    return path;
  }
  const std::string text = render_binding(*change.next);
  auto w = platform::fs::replace_file(path, as_bytes(text), kBindingOptions);
  if (!w) {
    return std::unexpected(
        Error(fmt::format("write {}", path.string())).caused_by(w.error().error.message()));
  }
  warn_unconfirmed(*w);
  return path;
}

}  // namespace quorvex::cli
