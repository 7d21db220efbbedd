#include "cli/commands/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/api_client.hpp"
#include "cli/env.hpp"
#include "cli/grammar/defaults.hpp"
#include "cli/skill_pack.hpp"
#include "cli/terminal_text.hpp"
#include "cli/test_pause.hpp"
#include "platform/fs.hpp"
#include "platform/fs_stream.hpp"
#include "platform/process.hpp"

namespace quorvex::cli::commands::install {

namespace fs = std::filesystem;
using platform::Error;
using platform::Result;

namespace {

constexpr const char* kProgram = "quorvex";
// The project builds with CMake; a checkout's release build lands in build/release/bin.
constexpr const char* kBuildTool = "cmake";
constexpr const char* kBuildToolVariable = "CMAKE";

std::string text(const fs::path& p) { return platform::utf8_lossy(p.native()); }

Error caused(std::string message, const std::string& cause) {
  Error e(std::move(message));
  e.caused_by(cause);
  return e;
}

fs::path read_running_program() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// Captured when the program starts, before anything can replace the file.
const fs::path kRunningAtStart = read_running_program();

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A directory is this project's source checkout when its build files stand there.
bool is_checkout(const fs::path& root) {
  return is_regular(root / "CMakeLists.txt") && is_regular(root / "CMakePresets.json") &&
         is_regular(root / "src/cli/main.cpp");
}

// Walks up from the program's directory; at each directory named "build" its parent is tried as
// a checkout. The nearest wins; a "build" directory outside a checkout does not stop the walk.
std::optional<fs::path> find_checkout(const fs::path& program) {
  fs::path dir = program.parent_path();
  while (!dir.empty()) {
    if (dir.filename() == "build") {
      fs::path root = dir.parent_path();
      if (root.empty() || root == dir) return std::nullopt;
      if (is_checkout(root)) return root;
    }
    fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = parent;
  }
  return std::nullopt;
}

Result<fs::path> build_from_checkout(const fs::path& root) {
  print_err(fmt::format("▸ {} --workflow --preset release ({})\n", kBuildTool, text(root)));
  std::string tool = kBuildTool;
  if (auto v = env_text(kBuildToolVariable); v && !v->empty()) tool = *v;
  platform::process::RunOptions options;
  options.error_output = platform::process::ErrorOutput::kInherit;
  options.discard_output = true;
  options.inherit_stdin = true;
  options.working_dir = root;
  auto done = platform::process::run({tool, "--workflow", "--preset", "release"}, options);
  if (!done) {
    return std::unexpected(
        caused(fmt::format("run {0} build (is {0} on PATH? pass --no-build to skip)", kBuildTool),
               done.error().message()));
  }
  if (!done->success()) {
    return std::unexpected(Error(fmt::format(
        "{} build --release failed ({}) — fix the build, or `quorvex install --no-build` to "
        "install the running binary as-is",
        kBuildTool, done->describe())));
  }
  fs::path fresh = root / "build/release/bin" / kProgram;
  if (!is_regular(fresh)) {
    return std::unexpected(
        Error(fmt::format("{} reported success but {} is missing", kBuildTool, text(fresh))));
  }
  return fresh;
}

#ifdef QX_TEST_HOOKS
// Test builds only (the program that ships has no such variable): with
// QUORVEX_TEST_INSTALL_PAUSE_FIFO naming a FIFO, the copy waits once it is written and its
// temporary checked, right before its rename, until a writer has opened the FIFO and closed it
// again: a test runs a second install there.
void pause_before_rename_for_test() { wait_on_fifo_named_by("QUORVEX_TEST_INSTALL_PAUSE_FIFO"); }
#endif

// Replaces the program `kProgram` in `folder` with a copy of `from` (mode 0755, whatever stood
// there; the user's own write-protected copy too, as install(1) replaces it) in one step, read and
// written a piece at a time through the temporary sibling `<to>.quorvex-install-tmp`
// (`StreamedFile`): a failed copy leaves `to` as it was and no temporary beside it. The sibling's
// name is fixed, so a second install at the same time would use it too: each run holds it under a
// lock from its making to its rename, and a run that finds it held by another installs nothing.
std::expected<platform::fs::Committed, Error> copy_program(const fs::path& from,
                                                           const platform::fs::HeldFolder& folder) {
  const fs::path to = folder.path / kProgram;
  fs::path sibling = to;
  sibling += ".quorvex-install-tmp";
  auto failed = [&](std::string_view step, const fs::path& a, const fs::path& b,
                    const platform::IoError& e) {
    return std::unexpected(caused(fmt::format("{} {} → {}", step, text(a), text(b)), e.message()));
  };
  auto running_elsewhere = [&] {
    return std::unexpected(
        caused(fmt::format("copy {} → {}", text(from), text(sibling)),
               fmt::format("another install is running and holds {}; this run installed nothing",
                           text(sibling))));
  };
  auto opened = platform::fs::open_regular(from, O_RDONLY);
  if (!opened) return failed("copy", from, sibling, opened.error());
  platform::fs::UniqueFd in(*opened);
  // One left by an interrupted run is taken over (removed by its name under its lock, a link there
  // removed, never followed) and written anew.
  auto file = platform::fs::StreamedFile::open_in(folder, kProgram,
                                                  {.mode = 0755,
                                                   .temp_name = sibling.filename().string(),
                                                   .through_link = false,
                                                   .replace_protected = true});
  if (!file) {
    using Step = platform::fs::ReplaceError::Step;
    if (file.error().step == Step::kTemporaryHeld) return running_elsewhere();
    bool at_sibling = file.error().step == Step::kTemporary;
    return at_sibling ? failed("copy", from, sibling, file.error().error)
                      : failed("install", sibling, to, file.error().error);
  }
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("copy", from, sibling, platform::IoError::last());
    if (n == 0) break;
    if (auto w = file->write({buf.data(), static_cast<size_t>(n)}); !w) {
      return failed("copy", from, sibling, w.error());
    }
  }
#ifdef QX_TEST_HOOKS
  platform::fs::before_rename_for_test = pause_before_rename_for_test;
#endif
  auto committed = file->commit();
#ifdef QX_TEST_HOOKS
  platform::fs::before_rename_for_test = nullptr;
#endif
  if (!committed) {
    using Step = platform::fs::ReplaceError::Step;
    const platform::fs::ReplaceError& e = committed.error();
    if (e.step == Step::kTemporaryTaken) {
      return std::unexpected(
          caused(fmt::format("install {} → {}", text(sibling), text(to)),
                 fmt::format("another install ran at the same time and took {} while this one "
                             "was copying; this run installed nothing",
                             text(sibling))));
    }
    return e.step == Step::kRename ? failed("install", sibling, to, e.error)
                                   : failed("copy", from, sibling, e.error);
  }
  return std::move(*committed);
}

Result<fs::path> home_dir() {
  const char* raw = std::getenv("HOME");
  if (raw == nullptr || !is_valid_utf8(raw)) {
    return std::unexpected(caused("cannot locate the skills directory: $HOME is not set",
                                  raw == nullptr ? "environment variable not found"
                                                 : "environment variable was not valid unicode"));
  }
  if (is_blank(raw)) return std::unexpected(Error("$HOME is empty"));
  return fs::path(raw);
}

Result<fs::path> choose_destination(const std::optional<fs::path>& bin_dir) {
  if (bin_dir) return *bin_dir;
  for (const fs::path& entry : split_path_env()) {
    // An empty or relative entry means "wherever the shell happens to be": never a place to
    // install into.
    if (entry.is_relative()) continue;
    if (is_regular(entry / kProgram)) return entry;
  }
  fs::path home = QX_TRY(home_dir());
  return home / ".local/bin";
}

bool dir_on_path(const fs::path& dir) {
  std::error_code ec;
  fs::path want = fs::canonical(dir, ec);
  if (ec) return false;
  for (const fs::path& entry : split_path_env()) {
    std::error_code e2;
    fs::path got = fs::canonical(entry, e2);
    if (!e2 && got == want) return true;
  }
  return false;
}

Result<nlohmann::json> binary_half(const grammar::install::InstallArgs& args) {
  fs::path program = running_program();
  if (program.empty()) {
    return std::unexpected(caused("locate the running binary", "cannot read /proc/self/exe"));
  }
  std::error_code ec;
  if (fs::path canon = fs::canonical(program, ec); !ec) program = canon;

  fs::path source = program;
  bool built = false;
  if (!args.no_build) {
    if (auto root = find_checkout(program)) {
      source = QX_TRY(build_from_checkout(*root));
      built = true;
    }
  }

  fs::path dir = QX_TRY(choose_destination(args.bin_dir));
  // A parent that cannot be synced (a write-only drop box) is a warning: the directory is made.
  // Held from here on: the copy is made and renamed in it, never by its path again.
  auto folder = platform::fs::make_folder(dir);
  if (!folder) {
    return std::unexpected(
        caused(fmt::format("create {}", text(dir)), folder.error().error.message()));
  }
  warn_unconfirmed(folder->made);
  fs::path dest = dir / kProgram;

  std::string status = "already-installed";
  if (!same_file(source, dest)) {
    platform::fs::Committed committed = QX_TRY(copy_program(source, *folder));
    warn_unconfirmed(committed);
    print_err(fmt::format("▸ installed {} → {}\n", text(source), text(dest)));
    status = "installed";
  }

  bool on_path = dir_on_path(dir);
  std::string export_text = fmt::format("export PATH=\"{}:$PATH\"", text(dir));
  if (!on_path) {
    print_err(fmt::format("! {} is not on PATH — add it:\n    {}\n", text(dir), export_text));
  }

  std::vector<std::string> shadows;
  for (const fs::path& found : find_on_path()) {
    if (same_file(found, dest)) break;
    shadows.push_back(text(found));
  }

  std::vector<std::string> fixes;
  if (!on_path) fixes.push_back(export_text);
  if (!shadows.empty()) {
    fixes.push_back(fmt::format(
        "another {} is on PATH first ({}) — remove it, or re-run `quorvex install --bin-dir <that "
        "dir>` to update it instead",
        kProgram, fmt::join(shadows, ", ")));
  }

  nlohmann::json binary = {{"status", status},
                           {"source", text(source)},
                           {"path", text(dest)},
                           {"onPath", on_path},
                           {"builtFromSource", built}};
  if (!shadows.empty()) binary["shadowedBy"] = shadows;
  if (!fixes.empty()) binary["fix"] = fmt::format("{}", fmt::join(fixes, "; "));
  return binary;
}

}  // namespace

const fs::path& running_program() { return kRunningAtStart; }

std::vector<fs::path> split_path_env() {
  std::vector<fs::path> out;
  const char* raw = std::getenv("PATH");
  if (raw == nullptr) return out;
  std::string_view rest = raw;
  while (true) {
    size_t colon = rest.find(':');
    out.emplace_back(std::string(rest.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea);
  fs::path cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return a == b;
}

std::vector<fs::path> find_on_path() {
  std::vector<fs::path> out;
  for (const fs::path& entry : split_path_env()) {
    fs::path candidate = entry / kProgram;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
      continue;
    }
    bool seen = false;
    for (const fs::path& taken : out) seen = seen || same_file(taken, candidate);
    if (!seen) out.push_back(candidate);
  }
  return out;
}

Result<void> run(const grammar::install::InstallArgs& args) {
  nlohmann::json report = {{"cliVersion", std::string(grammar::kVersion)},
                           {"skillDigest", skill_pack::skill_digest()}};
  if (args.skip_bin) {
    report["binary"] = {{"status", "skipped"}};
  } else {
    report["binary"] = QX_TRY(binary_half(args));
  }

  nlohmann::json skills = nlohmann::json::array();
  if (!args.skip_skill) {
    std::vector<skill_pack::SkillTarget> targets = QX_TRY(skill_pack::skill_targets());
    if (targets.size() == 1) {
      report["note"] =
          "no Codex-side skills root found ($CODEX_HOME / ~/.codex, ~/.agents) — laid the Claude "
          "Code copy only; re-run install once Codex is installed";
    }
    std::string installed_by =
        running_program().empty() ? std::string(kProgram) : text(running_program());
    for (const auto& target : targets) {
      skills.push_back(QX_TRY(skill_pack::lay_skill(target, args.force, installed_by)));
    }
  }
  size_t updated = 0;
  for (const auto& s : skills) {
    auto it = s.find("action");
    if (it == s.end() || !it->is_string() || it->get<std::string>() != "up-to-date") ++updated;
  }
  const auto& status = report["binary"]["status"];
  report["message"] =
      fmt::format("binary: {} · skill: {} target(s), {} updated",
                  status.is_string() ? status.get<std::string>() : "?", skills.size(), updated);
  report["skills"] = std::move(skills);
  report["next"] =
      "quorvex doctor  # verify: installed == running, skill == CLI, server capabilities online";
  print_raw_out(pretty_json(report) + "\n");
  return {};
}

}  // namespace quorvex::cli::commands::install
