// The settings file (~/.config/quorvex/config.json) and the project binding (.quorvex): their
// records, paths, strict JSON reading and declared-order writing. Every operation reads or writes
// the file anew; nothing is cached. Files are replaced atomically with owner-only permissions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace quorvex::cli {

// The settings record; every field is independently present or absent.
struct Config {
  std::optional<std::string> url;
  std::optional<std::string> token;
  std::optional<std::string> workspace;
  std::optional<std::string> user_id;     // JSON key "userId"
  std::optional<std::string> expires_at;  // JSON key "expiresAt", RFC 3339 text

  bool operator==(const Config&) const = default;
};

// The project binding record.
struct ProjectBinding {
  std::optional<std::string> workspace;
  std::optional<std::string> task;

  bool operator==(const ProjectBinding&) const = default;
};

// $HOME/.config/quorvex/config.json. Fails when HOME is unset, not UTF-8, empty, or not an
// absolute path to an existing directory.
platform::Result<std::filesystem::path> config_path();

// Reads the settings file, which must be a regular file of at most 1 MiB; a missing file is an
// empty record.
platform::Result<Config> load_config();

// Replaces the settings file with `config` (creating its directories below HOME, mode 0700, when
// missing; never HOME itself).
platform::Result<void> save_config(const Config& config);
// Whether `save_config` can write the settings file, by the same checks, without writing it:
// asked before a request whose answer is to be saved.
platform::Result<void> check_config_writable();

// The nearest `.quorvex` regular file, searched upward from the current directory. One owned by
// another user is skipped with a warning in the log and ends the search.
std::optional<std::filesystem::path> find_project_binding();

// The nearest binding, or none when there is none or it cannot be read or parsed (it must be a
// regular file of at most 1 MiB, owned by the current user).
std::optional<ProjectBinding> read_project_binding();

// Sets (a task given) or clears (none) the task of the nearest binding, keeping only its
// workspace; writes `./.quorvex` when there is none. An empty result deletes the file. Returns
// the path written or removed.
platform::Result<std::filesystem::path> write_task_binding(const std::optional<std::string>& task);

// The binding `write_task_binding` will write, as it stands before: its path and the task it
// names (none when it names none or cannot be read).
struct TaskBindingNow {
  std::filesystem::path path;
  std::optional<std::string> task;
};

// Refuses, before anything else is done, what `write_task_binding(task)` would be refused (the
// binding another user's, write-protected, in a folder that will not let it be replaced or
// removed): a command that changes something on the server first checks that it can then record
// the change, and learns what the binding holds until then.
platform::Result<TaskBindingNow> check_task_binding(const std::optional<std::string>& task);

// Strict readers and the declared-order writers of both JSON forms (exposed for tests).
platform::Result<Config> parse_config(std::string_view bytes);
platform::Result<ProjectBinding> parse_binding(std::string_view bytes);
std::string render_config(const Config& config);
std::string render_binding(const ProjectBinding& binding);

}  // namespace quorvex::cli
