#include "cli/commands/tasks.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/api_client.hpp"
#include "cli/config.hpp"
#include "cli/env.hpp"
#include "cli/error_report.hpp"
#include "cli/json_answer.hpp"
#include "cli/terminal_text.hpp"
#include "cli/test_pause.hpp"
#include "platform/fs.hpp"
#include "platform/fs_stream.hpp"
#include "platform/io_error.hpp"
#include "platform/json.hpp"
#include "platform/json_view.hpp"
#include "platform/signal_cleanup.hpp"
#include "platform/startup.hpp"
#include "platform/utf8.hpp"
#include "types/ulid.hpp"

namespace quorvex::cli::commands::tasks {
namespace {

namespace g = grammar::tasks;
using platform::Error;
using platform::IoError;
using platform::Result;

Json member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? Json(nullptr) : *it;
}

std::optional<std::string> bound_task() {
  auto binding = read_project_binding();
  if (binding && binding->task) return binding->task;
  return std::nullopt;
}

std::string derivation_path(const std::string& ws, const std::string& d, std::string_view action) {
  return fmt::format("/v1/workspaces/{}/derivations/{}/{}", percent_encode(ws), percent_encode(d),
                     action);
}

// How a file of the batch is written: replaced whole through a temporary, links followed as the
// shared-folder rule allows. A FIFO or a device at its name is refused: the pair must be two
// files that can be renamed into place together.
const platform::fs::ReplaceOptions kBatchFile{.regular_only = true};

// The new content of the file `name` in the batch's folder, kept in a temporary beside it until
// `commit_pair` puts it in place.
Result<platform::fs::StreamedFile> open_file(const platform::fs::HeldFolder& folder,
                                             const char* name) {
  const std::filesystem::path path = folder.path / name;
  auto file = platform::fs::StreamedFile::open_in(folder, name, kBatchFile);
  if (!file) {
    return std::unexpected(
        Error(fmt::format("create {}", path.string())).caused_by(file.error().error.message()));
  }
  return std::move(*file);
}

// JSON null, for the members a pull answer lacks.
const platform::JsonView& null_view() {
  static const platform::JsonView null = *platform::view_json_exact("null");
  return null;
}

// The member `key` of a pull answer as it stands in the answer's text; null when missing or when
// `value` is no object.
platform::JsonView member_view(const platform::JsonView& value, std::string_view key) {
  auto found = value.find(key);
  return found ? *found : null_view();
}

// The batch an answer handed out, as its messages name it: the text of a string id, else the id
// as compact JSON ("null" when the answer has none).
std::string batch_name(const platform::JsonView& answer) {
  const platform::JsonView id = member_view(answer, "batchId");
  std::string name;
  const platform::JsonSink append = [&](std::string_view piece) { name.append(piece); };
  if (id.is_string()) {
    platform::write_json_string_text(id, append);
  } else {
    platform::write_json_compact(id, append);
  }
  return name;
}

// What a message naming the pulled batch tells the user to do with it.
std::string hands_out_again(const g::PullArgs& a) {
  return fmt::format(
      "the server hands its rows out again once the pull's lease on them runs out (`quorvex "
      "derive status {}` lists the batch)",
      a.derivation);
}

using platform::fs::TargetHolds;

// What the server holds once it has answered a pull, and what of the batch is on disk, in the
// words of every way the command can end from then on: an error, a terminating signal, running
// out of memory. The lines of a signal and of running out of memory are made before the batch is
// written, while there is memory to make them, one for each state the pair's renames can leave
// on disk, so that the line in force changes with that state without allocating.
class HeldBatch {
 public:
  HeldBatch(const g::PullArgs& a, const platform::JsonView& answer)
      : id_(batch_name(answer)),
        out_(a.out.string()),
        rows_((a.out / "rows.jsonl").string()),
        recipe_((a.out / "recipe.json").string()),
        again_(hands_out_again(a)) {
    std::vector<std::string> stops;
    for (const State& state : kStates) {
      const std::string held = context(state);
      stops.push_back(terminal_safe(
          state == kWritten
              ? fmt::format("stopped: batch {} was pulled and written to {}; `tasks submit` reads "
                            "the batch id from {}\n",
                            id_, out_, recipe_)
          : state == kUnwritten
              ? fmt::format("stopped: batch {} was pulled, and the server holds it as pulled, but "
                            "it was not written to {}; {}\n",
                            id_, out_, again_)
              : "stopped: " + held + "\n"));
      reports_.emplace_back(out_of_memory_report(held));
    }
    notice_ = platform::NoticeOnTermination(std::move(stops));
    reports_.front().use();
  }

  // From now on the target of the pair's file `file` (rows.jsonl 0, recipe.json 1) holds `now`.
  // Allocates nothing.
  void now_holds(std::size_t file, TargetHolds now) noexcept {
    if (file >= 2) return;
    State next = state_;
    next[file] = now;
    for (std::size_t i = 0; i < std::size(kStates); ++i) {
      // The pair's renames reach no other state (rows.jsonl is renamed first, recipe.json last).
      if (kStates[i] != next) continue;
      state_ = next;
      notice_.show(i);
      reports_[i].use();
    }
  }

  // From now on the pair is in place.
  void written() noexcept {
    now_holds(0, TargetHolds::kNew);
    now_holds(1, TargetHolds::kNew);
  }

  // `error` with what the server holds, and what of it is on disk, as its outermost context.
  Error name(Error error) const { return std::move(error).context(context(state_)); }

 private:
  // What rows.jsonl and recipe.json hold.
  using State = std::array<TargetHolds, 2>;
  static constexpr State kUnwritten = {TargetHolds::kOld, TargetHolds::kOld};
  static constexpr State kWritten = {TargetHolds::kNew, TargetHolds::kNew};
  // Every state the renames can leave: nothing renamed (or every rename undone), rows.jsonl in
  // place alone, its old file set aside and the new one not yet in place, both in place.
  static constexpr State kStates[] = {
      kUnwritten,
      {TargetHolds::kNew, TargetHolds::kOld},
      {TargetHolds::kNeither, TargetHolds::kOld},
      kWritten,
  };

  // What the server holds and what is on disk in `state`, as the context of an error.
  std::string context(const State& state) const {
    if (state == kWritten) {
      return fmt::format(
          "batch {} was pulled and written to {}, but the command did not finish; `tasks submit` "
          "reads the batch id from {}",
          id_, out_, recipe_);
    }
    if (state == kUnwritten) {
      return fmt::format(
          "batch {} was pulled, and the server holds it as pulled, but it could not be written to "
          "{}; {}",
          id_, out_, again_);
    }
    auto holds = [](const std::string& path, TargetHolds now, std::string_view what) {
      switch (now) {
        case TargetHolds::kNew:
          return fmt::format("{} holds its {}", path, what);
        case TargetHolds::kNeither:
          return fmt::format("{} is missing, its old file set aside beside it", path);
        case TargetHolds::kOld:
          break;
      }
      return fmt::format("{} was not written", path);
    };
    return fmt::format(
        "batch {} was pulled, and the server holds it as pulled, but {} does not hold it whole: "
        "{}, and {}; {}",
        id_, out_, holds(rows_, state[0], "rows"), holds(recipe_, state[1], "id"), again_);
  }

  std::string id_, out_, rows_, recipe_, again_;
  State state_ = kUnwritten;
  // One for each of `kStates`, as `notice_`'s lines are.
  std::vector<KeptReport> reports_;
  platform::NoticeOnTermination notice_;
};

// Test builds only (the program that ships has no such variable): with
// QUORVEX_TEST_PULL_WRITE_FIFO naming a FIFO, the pull waits, once the answer is in and the
// temporary of rows.jsonl is open, until a writer has opened the FIFO and closed it again: a test
// opens it to learn that the pull has come this far, and stops the command there.
void wait_before_rows_for_test() {
#ifdef QX_TEST_HOOKS
  wait_on_fifo_named_by("QUORVEX_TEST_PULL_WRITE_FIFO");
#endif
}

// Test builds only: with QUORVEX_TEST_PULL_RENAME_FIFO naming a FIFO, the pull waits there in the
// same way once rows.jsonl is in place and before recipe.json is, the terminating signals held: a
// test sends its signal there, and may change what the second rename meets.
void wait_between_renames_for_test() {
#ifdef QX_TEST_HOOKS
  wait_on_fifo_named_by("QUORVEX_TEST_PULL_RENAME_FIFO");
#endif
}

// Puts `rows` and then `recipe` in place together (see `StreamedFile::commit_together`), `held`
// following what is on disk as the renames go; a failure names the file it concerned.
Result<void> commit_pair(platform::fs::StreamedFile& rows, platform::fs::StreamedFile& recipe,
                         HeldBatch& held) {
  const std::pair<std::filesystem::path, std::filesystem::path> names[] = {
      {rows.temporary(), rows.target()}, {recipe.temporary(), recipe.target()}};
  platform::fs::StreamedFile* files[] = {&rows, &recipe};
  bool paused = false;
  auto committed =
      platform::fs::StreamedFile::commit_together(files, [&](std::size_t file, TargetHolds now) {
        held.now_holds(file, now);
        if (file == 0 && now == TargetHolds::kNew && !paused) {
          paused = true;
          wait_between_renames_for_test();
        }
      });
  if (!committed) {
    const platform::fs::ReplaceError& e = committed.error();
    std::filesystem::path concerned = e.path;
    for (const auto& [temporary, target] : names) {
      if (!temporary.empty() && e.path == temporary) concerned = target;
    }
    return std::unexpected(
        Error(fmt::format("write {}", concerned.string())).caused_by(e.error.message()));
  }
  warn_unconfirmed(*committed);
  return {};
}

// Writes each element of `rows` (when it is an array) as compact JSON and a line feed, made from
// the answer's text as it goes, to `write` in pieces: no row is built whole, however wide. Stops
// writing at the first failure of `write`, which it returns; otherwise the number of rows.
Result<uint64_t> write_rows(const std::optional<platform::JsonView>& rows,
                            const std::function<Result<void>(std::string_view)>& write) {
  uint64_t count = 0;
  Result<void> written;
  std::string piece;
  auto flush = [&] {
    if (written && !piece.empty()) written = write(piece);
    piece.clear();
  };
  if (rows && rows->is_array()) {
    platform::for_each_element(*rows, [&](const platform::JsonView& row) {
      if (!written) return;
      platform::write_json_compact(row, [&](std::string_view bytes) {
        piece += bytes;
        if (piece.size() >= std::size_t{1} << 16) flush();
      });
      piece += '\n';
      ++count;
      if (piece.size() >= std::size_t{1} << 16) flush();
    });
  }
  flush();
  if (!written) return std::unexpected(written.error());
  return count;
}

// The batch's folder and files as the writes after the answer will find them, checked by the same
// gate before the server hands a batch out: another user's entry or link at the folder's name,
// something else than a folder there, and a file that would be refused (a FIFO, a device, a
// folder, write-protected, another user's) are all refused first, not after.
Result<void> check_batch_files(const std::filesystem::path& out) {
  auto folder = platform::fs::check_folder(out);
  if (!folder) {
    return std::unexpected(
        Error(fmt::format("create {}", out.string())).caused_by(folder.error().error.message()));
  }
  // A folder still to be made holds no file to refuse.
  if (!*folder) return {};
  for (const char* name : {"rows.jsonl", "recipe.json"}) {
    const std::filesystem::path path = out / name;
    if (auto usable = platform::fs::check_destination(path, kBatchFile); !usable) {
      return std::unexpected(
          Error(fmt::format("create {}", path.string())).caused_by(usable.error().error.message()));
    }
  }
  return {};
}

// The pull summary, pretty-printed, made from the answer's text as it goes: no member of the
// answer is built, however large.
void print_summary(const g::PullArgs& a, const platform::JsonView& answer, uint64_t pulled) {
  const platform::JsonView derivation = member_view(answer, "derivation");
  const platform::JsonView prompt_hash = member_view(derivation, "promptSha256");
  const platform::JsonSink out = [](std::string_view piece) { print_raw_out(piece); };
  const std::string recipe_path = (a.out / "recipe.json").string();
  const std::string rows_path = (a.out / "rows.jsonl").string();
  auto key = [&](std::string_view name) { print_raw_out(fmt::format("\n  \"{}\": ", name)); };
  auto value = [&](const platform::JsonView& v) { platform::write_json_pretty(v, out, 1); };
  auto text = [&](std::string_view t) {
    print_raw_out("\"");
    platform::write_json_escaped(t, out);
    print_raw_out("\"");
  };
  print_raw_out("{");
  key("batchId");
  value(member_view(answer, "batchId"));
  print_raw_out(",");
  key("derivationId");
  value(member_view(derivation, "id"));
  print_raw_out(",");
  key("goldenSourceIds");
  value(member_view(derivation, "goldenSourceIds"));
  print_raw_out(",");
  key("next");
  print_raw_out("\"");
  platform::write_json_escaped(
      fmt::format("compute each row per the prompt in {} → write {{sourceEntryId, cells}} JSONL → "
                  "quorvex tasks submit {} <out.jsonl> --prompt-hash ",
                  recipe_path, a.derivation),
      out);
  if (prompt_hash.is_string()) {
    platform::write_json_string_escaped(prompt_hash, out);
  } else {
    print_raw_out("?");
  }
  platform::write_json_escaped(" --model <id> (batch id auto-read from recipe.json)", out);
  print_raw_out("\",");
  key("pendingTotal");
  value(member_view(answer, "pendingTotal"));
  print_raw_out(",");
  key("promptSha256");
  value(prompt_hash);
  print_raw_out(",");
  key("pulledRows");
  print_raw_out(std::to_string(pulled));
  print_raw_out(",");
  key("recipe");
  text(recipe_path);
  print_raw_out(",");
  key("rows");
  text(rows_path);
  print_raw_out(",");
  key("version");
  value(member_view(derivation, "version"));
  print_raw_out("\n}\n");
}

// Lays the pulled batch out in `a.out` and prints the summary. The server already holds the batch
// as pulled when this runs; `held` says so on every way out.
Result<void> write_batch(const g::PullArgs& a, const platform::JsonView& answer, HeldBatch& held) {
  // A parent that cannot be synced after the directory was made in it (a write-only drop box) is a
  // warning, as after a rename: the batch can still be written. The folder is held from here on:
  // both files are made and renamed in it, never by its path again.
  auto folder = platform::fs::make_folder(a.out);
  if (!folder) {
    return std::unexpected(
        Error(fmt::format("create {}", a.out.string())).caused_by(folder.error().error.message()));
  }
  warn_unconfirmed(folder->made);
  std::filesystem::path recipe_path = a.out / "recipe.json";
  std::filesystem::path rows_path = a.out / "rows.jsonl";

  // Both files are written in full before either replaces its predecessor, and both renames are
  // made before anything else can stop the command, rows.jsonl first: `tasks submit` takes the
  // batch from recipe.json, so a failure must never leave a recipe naming the new batch beside
  // the old batch's rows.
  auto rows_file = QX_TRY(open_file(*folder, "rows.jsonl"));
  wait_before_rows_for_test();
  uint64_t pulled = QX_TRY(
      platform::with_context(write_rows(answer.find("rows"),
                                        [&](std::string_view bytes) -> Result<void> {
                                          if (auto w = rows_file.write(bytes); !w) {
                                            return std::unexpected(Error(w.error().message()));
                                          }
                                          return {};
                                        }),
                             fmt::format("write {}", rows_path.string())));
  auto recipe_file = QX_TRY(open_file(*folder, "recipe.json"));
  // The answer's derivation with the batch id set in it, written from the answer's text.
  std::optional<platform::IoError> refused;
  platform::write_json_pretty_setting(member_view(answer, "derivation"), "batchId",
                                      member_view(answer, "batchId"), [&](std::string_view piece) {
                                        if (refused) return;
                                        if (auto w = recipe_file.write(piece); !w) {
                                          refused = w.error();
                                        }
                                      });
  if (refused) {
    return std::unexpected(
        Error(fmt::format("write {}", recipe_path.string())).caused_by(refused->message()));
  }
  QX_TRY_VOID(commit_pair(rows_file, recipe_file, held));
  held.written();

  print_summary(a, answer, pulled);
  // Output that never arrived is a failure of this command, which can still name the batch.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int err = errno != 0 ? errno : EIO;
    return std::unexpected(Error("write standard output").caused_by(std::strerror(err)));
  }
  return {};
}

Result<void> pull(const g::PullArgs& a) {
  ApiClient client = QX_TRY(ApiClient::from_args(a.conn));
  std::string ws = QX_TRY(client.require_workspace());
  Json body = {{"runtime", "quorvex-cli"}};
  if (a.limit) body["limit"] = static_cast<uint64_t>(*a.limit);
  if (auto task = bound_task()) body["taskId"] = *task;
  QX_TRY_VOID(check_batch_files(a.out));
  // Once the request is on its way, the server may hand a batch out that a stop before the answer
  // is in would leave unwritten.
  platform::NoticeOnTermination arriving(terminal_safe(
      fmt::format("stopped: the pull's answer was still arriving: the server may hold a batch as "
                  "pulled that was not written to {}; {}\n",
                  a.out.string(), hands_out_again(a))));
  // The request comes first, and nothing is written here before it. Kept as its text: the rows
  // are copied out one at a time, so memory follows the answer's size.
  // An answer lost once the request went out (a dropped connection, a time-out, a body that is
  // not JSON) may leave the same batch unwritten; a request that never left holds nothing.
  JsonAnswer pulled_answer = QX_TRY(fetch_json_answer(
      client, "POST", derivation_path(ws, a.derivation, "pull"), &body,
      fmt::format("the pull's answer could not be read whole: the server may hold a batch as "
                  "pulled that was not written to {}; {}",
                  a.out.string(), hands_out_again(a))));
  const platform::JsonView& answer = pulled_answer.root();
  // The server handed the batch out and will not hand it out again: from here on, every way the
  // command ends says which one it was.
  HeldBatch held(a, answer);
  arriving.release();
  auto written = write_batch(a, answer, held);
  if (!written) return std::unexpected(held.name(std::move(written.error())));
  return {};
}

// Every non-blank line of FILE parsed as one JSON value.
Result<Json> read_rows(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(
        Error(fmt::format("open {}", file.string())).caused_by(IoError::last().message()));
  }
  Json rows = Json::array();
  std::string pending;
  uint64_t line_no = 0;
  auto take_line = [&](std::string line) -> Result<void> {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!platform::is_valid_utf8(line)) {
      return std::unexpected(Error("stream did not contain valid UTF-8"));
    }
    if (is_blank(line)) return {};
    auto parsed = parse_json(line);
    if (!parsed) {
      return std::unexpected(Error(fmt::format("{}:{}: invalid JSON", file.string(), line_no))
                                 .caused_by(parsed.error()));
    }
    rows.push_back(std::move(*parsed));
    return {};
  };
  char buf[8192];
  Result<void> status;
  while (status) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = std::unexpected(Error(IoError::last().message()));
      break;
    }
    if (n == 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; status && (nl = pending.find('\n', start)) != std::string::npos;
         start = nl + 1) {
      status = take_line(pending.substr(start, nl - start));
    }
    pending.erase(0, start);
  }
  ::close(fd);
  if (status && !pending.empty()) status = take_line(std::move(pending));
  if (!status) return std::unexpected(status.error());
  return rows;
}

std::string resolve_batch_id(const g::SubmitArgs& a) {
  if (a.batch_id) return *a.batch_id;
  std::filesystem::path recipe = a.file.parent_path() / "recipe.json";
  if (auto bytes = platform::fs::read_whole_file(recipe); bytes) {
    if (auto json = parse_json(*bytes); json) {
      Json id = member(*json, "batchId");
      if (id.is_string()) return id.get<std::string>();
    }
  }
  return "cli-" + types::Ulid::generate().to_string();
}

Result<void> submit(const g::SubmitArgs& a) {
  ApiClient client = QX_TRY(ApiClient::from_args(a.conn));
  std::string ws = QX_TRY(client.require_workspace());
  Json rows = QX_TRY(read_rows(a.file));
  Json body = {{"batchId", resolve_batch_id(a)},
               {"model", a.model},
               {"promptSha256", a.prompt_hash},
               {"rows", std::move(rows)}};
  if (auto task = bound_task()) body["taskId"] = *task;
  Json answer = QX_TRY(client.post(derivation_path(ws, a.derivation, "submit"), body));
  return write_output(answer, std::nullopt);
}

}  // namespace

Result<void> run(const g::TasksCommand& command) {
  if (const auto* a = std::get_if<g::PullArgs>(&command)) return pull(*a);
  return submit(std::get<g::SubmitArgs>(command));
}

}  // namespace quorvex::cli::commands::tasks
