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
#include <string_view>
#include <utility>

#include "cli/env.hpp"
#include "platform/json.hpp"

namespace quorvex::cli {
namespace fs = std::filesystem;
using platform::Error;
using platform::Result;

namespace {

constexpr const char* kHomeMissing =
    "cannot locate config: $HOME is not set (needed for ~/.config/quorvex/config.json)";
constexpr const char* kHomeEmpty =
    "cannot locate config: $HOME is empty (needed for ~/.config/quorvex/config.json)";

std::string os_error(int err) { return std::strerror(err); }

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

enum class ReadStatus { kOk, kMissing, kFailed };

// Reads a whole file; `err` holds errno on failure.
ReadStatus read_whole(const fs::path& path, std::string& out, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return err == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed;
  }
  out.clear();
  std::array<char, 16384> buf;
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return ReadStatus::kFailed;
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadStatus::kOk;
}

// Replaces the file at `link_or_file` with `bytes`: a temporary file beside it (mode 0600), synced,
// renamed over the target, then the directory synced. On failure the temporary file is removed and
// errno returned.
int replace_file(const fs::path& link_or_file, std::string_view bytes) {
  // A symbolic link (a settings file kept with the user's dotfiles, say) stays a link: the file
  // it points at is the one replaced.
  fs::path path = link_or_file;
  std::error_code ec;
  if (fs::is_symlink(link_or_file, ec)) {
    if (fs::path real = fs::canonical(link_or_file, ec); !ec) path = std::move(real);
  }
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp_name = path.filename().string();
  temp_name.insert(0, 1, '.');
  temp_name.append(".tmp-XXXXXX");
  std::string tmpl = (dir / temp_name).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return errno;
  int err = 0;
  if (::fchmod(fd, 0600) != 0) err = errno;
  size_t done = 0;
  while (err == 0 && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmpl.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmpl.c_str());
    return err;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

// Creates `dir` and its missing ancestors with mode 0700; existing ones are left alone.
int create_private_dirs(const fs::path& dir) {
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return 0;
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
  auto home = env_text("HOME");
  if (!home) return std::unexpected(Error(kHomeMissing));
  // An empty HOME would put the token under whatever the current directory happens to be.
  if (home->empty()) return std::unexpected(Error(kHomeEmpty));
  return fs::path(*home) / ".config" / "quorvex" / "config.json";
}

Result<Config> load_config() {
  fs::path path = QX_TRY(config_path());
  std::string bytes;
  int err = 0;
  switch (read_whole(path, bytes, err)) {
    case ReadStatus::kMissing:
      return Config{};
    case ReadStatus::kFailed:
      return std::unexpected(
          Error(fmt::format("read config at {}", path.string())).caused_by(os_error(err)));
    case ReadStatus::kOk:
      break;
  }
  auto parsed = parse_record(bytes, config_fields());
  if (!parsed) {
    return std::unexpected(
        Error(fmt::format("parse config at {}", path.string())).caused_by(parsed.error()));
  }
  return *parsed;
}

Result<void> save_config(const Config& config) {
  fs::path path = QX_TRY(config_path());
  fs::path dir = path.parent_path();
  if (int err = create_private_dirs(dir); err != 0) {
    return std::unexpected(
        Error(fmt::format("create config dir {}", dir.string())).caused_by(os_error(err)));
  }
  if (int err = replace_file(path, render_config(config)); err != 0) {
    return std::unexpected(
        Error(fmt::format("write config to {}", path.string())).caused_by(os_error(err)));
  }
  return {};
}

std::optional<fs::path> find_project_binding() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return std::nullopt;
  while (true) {
    fs::path candidate = dir / ".quorvex";
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) return std::nullopt;
    dir = std::move(parent);
  }
}

namespace {

std::optional<ProjectBinding> read_binding_at(const fs::path& path) {
  std::string bytes;
  int err = 0;
  if (read_whole(path, bytes, err) != ReadStatus::kOk) return std::nullopt;
  auto parsed = parse_record(bytes, binding_fields());
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

std::optional<ProjectBinding> read_project_binding() {
  auto path = find_project_binding();
  if (!path) return std::nullopt;
  return read_binding_at(*path);
}

Result<fs::path> write_task_binding(const std::optional<std::string>& task) {
  fs::path path = find_project_binding().value_or(fs::path(".quorvex"));
  ProjectBinding next;
  if (auto existing = read_binding_at(path)) next.workspace = existing->workspace;
  next.task = task;
  if (!next.workspace && !next.task) {
    // A directory named `.quorvex` is not a binding (the search skips it too): leave it alone.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path.c_str()) != 0) {
      return std::unexpected(
          Error(fmt::format("remove empty {}", path.string())).caused_by(os_error(errno)));
    }
    return path;
  }
  if (int err = replace_file(path, render_binding(next)); err != 0) {
    return std::unexpected(Error(fmt::format("write {}", path.string())).caused_by(os_error(err)));
  }
  return path;
}

}  // namespace quorvex::cli
