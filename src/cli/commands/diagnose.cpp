#include "cli/commands/diagnose.hpp"

#include <fmt/format.h>

#include "cli/api_client.hpp"
#include "cli/commands/diagnose_report.hpp"
#include "cli/terminal_text.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace quorvex::cli::commands::diagnose {
namespace {

namespace process = platform::process;
using platform::Error;
using platform::Result;

// Git's standard error is a message or two; more than this is cut.
constexpr std::size_t kMaxCaptured = 1 << 20;

// Settings a repository's own configuration could use to make git run programs (fsmonitor
// hooks, signature checks) or change how paths are printed; environment settings outrank it.
process::RunOptions git_options() {
  return {
      .error_output = process::ErrorOutput::kCapture,
      .max_output = kMaxCaptured,
      .env_changes = {{"GIT_CONFIG_COUNT", "3"},
                      {"GIT_CONFIG_KEY_0", "core.quotePath"},
                      {"GIT_CONFIG_VALUE_0", "false"},
                      {"GIT_CONFIG_KEY_1", "log.showSignature"},
                      {"GIT_CONFIG_VALUE_1", "false"},
                      {"GIT_CONFIG_KEY_2", "core.fsmonitor"},
                      {"GIT_CONFIG_VALUE_2", "false"},
                      {"GIT_TERMINAL_PROMPT", "0"},
                      {"GIT_OPTIONAL_LOCKS", "0"}},
  };
}

Result<process::Finished> run_git_with(const std::filesystem::path& repo,
                                       const std::vector<std::string>& args,
                                       process::RunOptions options) {
  std::vector<std::string> argv = {"git", "-C", repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto done = process::run(argv, options);
  if (!done) {
    return std::unexpected(
        Error(done.error().message()).context("run git — the diagnosis reads commit history"));
  }
  if (!done->success()) {
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    std::string errors = platform::utf8_lossy(done->error_text);
    return std::unexpected(Error(fmt::format("git {} failed: {}", platform::utf8_lossy(joined),
                                             platform::trim_white_space(errors))));
  }
  return std::move(*done);
}

}  // namespace

Result<std::string> run_git(const std::filesystem::path& repo,
                            const std::vector<std::string>& args) {
  auto done = QX_TRY(run_git_with(repo, args, git_options()));
  return std::move(done.output);
}

Result<void> stream_git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                        const std::function<void(std::string_view)>& sink) {
  process::RunOptions options = git_options();
  options.output_sink = sink;
  QX_TRY(run_git_with(repo, args, std::move(options)));
  return {};
}

Result<void> run(const grammar::diagnose::DiagnoseArgs& args) {
  const std::string shown_path = platform::utf8_lossy(args.path.string());
  auto not_a_repo = [&](Error e) {
    return std::move(e).context(fmt::format("{} is not inside a git repository", shown_path));
  };
  // The root is used as git printed it, bytes and blanks included, so a directory whose name is
  // not UTF-8 or ends in a blank is still found again; only the line end is git's own.
  auto top = run_git(args.path, {"rev-parse", "--show-toplevel"});
  if (!top) return std::unexpected(not_a_repo(std::move(top).error()));
  std::string raw_root = std::move(*top);
  if (raw_root.ends_with('\n')) raw_root.pop_back();
  if (raw_root.empty()) {
    return std::unexpected(not_a_repo(Error("git rev-parse --show-toplevel printed no path")));
  }
  const std::string root = platform::utf8_lossy(raw_root);

  LogReader reader;
  QX_TRY_VOID(stream_git(
      raw_root,
      {"log", "--pretty=format:@@%H", "--name-only", fmt::format("-n{}", args.max_commits)},
      [&](std::string_view piece) { reader.feed(piece); }));
  Tally tally = std::move(reader).finish();
  if (tally.inspected == 0) {
    return std::unexpected(
        Error(fmt::format("no commits to inspect in {}", terminal_safe_line(root))));
  }
  Verdict verdict = judge(tally);
  if (args.json) {
    print_raw_out(render_json(root, tally, verdict));
  } else {
    print_out(render_text(root, args.max_commits, tally, verdict));
  }
  return {};
}

}  // namespace quorvex::cli::commands::diagnose
