#include "cli/commands/task.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/api_client.hpp"
#include "cli/config.hpp"
#include "cli/env.hpp"
#include "cli/error_report.hpp"
#include "cli/json_answer.hpp"
#include "cli/terminal_text.hpp"
#include "cli/test_pause.hpp"
#include "platform/json_view.hpp"
#include "platform/signal_cleanup.hpp"

namespace quorvex::cli::commands::task {
namespace {

using platform::Error;
using platform::Result;

void note(const std::string& text) { print_err(text); }

// The `id` of a task answer, taken from the answer's text before anything else is made of it:
// none unless the answer is an object whose `id` is a string.
std::optional<std::string> task_id(const platform::JsonView& answer) {
  auto id = answer.find("id");
  if (!id || !id->is_string()) return std::nullopt;
  std::string text;
  platform::write_json_string_text(*id, [&](std::string_view piece) { text.append(piece); });
  return text;
}

// Prints the answer, then makes sure that it arrived: output that did not is a failure of this
// command, which can still say what the server holds.
Result<void> print_answer(const platform::JsonView& answer) {
  QX_TRY_VOID(write_output(answer, std::nullopt));
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int err = errno != 0 ? errno : EIO;
    return std::unexpected(Error("write standard output").caused_by(std::strerror(err)));
  }
  return {};
}

// Test builds only (the program that ships has no such variable): with
// QUORVEX_TEST_TASK_BINDING_FIFO naming a FIFO, `task start` and `task close` wait there once the
// server has answered, before the binding is written, until a writer has opened the FIFO and
// closed it again: a test stops the command there.
void wait_before_binding_for_test() {
#ifdef QX_TEST_HOOKS
  wait_on_fifo_named_by("QUORVEX_TEST_TASK_BINDING_FIFO");
#endif
}

}  // namespace

Result<void> start(const ConnArgs& conn, const std::string& intent) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  std::string ws = QX_TRY(client.require_workspace());
  // The task is made on the server only where its binding can then be written; the id is not
  // known yet, but a task is to be set whatever it will be.
  QX_TRY_VOID(check_task_binding(std::string()));
  // Once the request is on its way, the server may make a task whose id never reaches this
  // command: every way it ends until the id is known says so, and how to find the task.
  constexpr std::string_view kFindIt =
      "`quorvex context` lists the open tasks, and `quorvex task close --task <id>` closes one";
  platform::NoticeOnTermination arriving(terminal_safe(
      fmt::format("stopped: the task's answer was still arriving: the server may hold a task made "
                  "by this request, which was not bound in .quorvex; {}\n",
                  kFindIt)));
  AcceptedPost accepted = QX_TRY(post_accepted(
      client, fmt::format("/v1/workspaces/{}/tasks", percent_encode(ws)), {{"intent", intent}},
      fmt::format("the task's answer was lost: the server may hold a task made by this request, "
                  "which was not bound in .quorvex; {}",
                  kFindIt)));
  // The server has made a task: until its id is read, every way out says so.
  const std::string unread = fmt::format(
      "the server made a task, but its id could not be read from the answer and it was not bound "
      "in .quorvex; {}",
      kFindIt);
  use_out_of_memory_report(out_of_memory_report(unread));
  // Kept as its text: the task id is taken from it first, and the answer is printed from it, so
  // that no value of it is built however large it is.
  JsonAnswer answer = QX_TRY(platform::with_context(check_accepted(std::move(accepted)), unread));
  const std::optional<std::string> found = task_id(answer.root());
  if (!found) return std::unexpected(Error("task id in response").context(unread));
  const std::string& id = *found;
  // The server has made the task: until it is bound, every way the command ends names it.
  const std::string held = fmt::format(
      "task {} was created on the server, but it could not be bound in .quorvex; set "
      "QUORVEX_TASK={} to work under it, or close it with `quorvex task close --task {}`",
      id, id, id);
  platform::NoticeOnTermination notice(terminal_safe(fmt::format(
      "stopped: task {} was created on the server, but it was not bound in .quorvex; set "
      "QUORVEX_TASK={} to work under it, or close it with `quorvex task close --task {}`\n",
      id, id, id)));
  use_out_of_memory_report(out_of_memory_report(held));
  arriving.release();
  wait_before_binding_for_test();
  auto path = QX_TRY(platform::with_context(write_task_binding(id), held));
  notice.release();
  const std::string bound = fmt::format(
      "task {} was created and bound in {}, but the command did not finish", id, path.string());
  use_out_of_memory_report(out_of_memory_report(bound));
  note(fmt::format("[task bound in {}]\n", path.string()));
  return platform::with_context(print_answer(answer.root()), bound);
}

Result<void> close(const ConnArgs& conn, const std::optional<std::string>& task) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  std::string ws = QX_TRY(client.require_workspace());
  std::optional<std::string> id = task;
  if (!id) {
    // A blank bound task is no task, as connection resolution reads it.
    auto binding = read_project_binding();
    if (binding && binding->task && !is_blank(*binding->task)) id = binding->task;
  }
  if (!id) {
    return std::unexpected(
        Error("no task bound — pass --task <task_…> or run `quorvex task start`"));
  }
  const TaskBindingNow binding = QX_TRY(check_task_binding(std::nullopt));
  // What the binding names until it is cleared, for every way the command ends once the request
  // is on its way.
  std::string still;
  if (binding.task && !is_blank(*binding.task)) {
    still = *binding.task == *id
                ? fmt::format(": {} still names it", binding.path.string())
                : fmt::format(": {} still names task {}", binding.path.string(), *binding.task);
  }
  platform::NoticeOnTermination arriving(terminal_safe(
      fmt::format("stopped: the close's answer was still arriving: the server may have closed "
                  "task {}, and the project binding was not cleared{}\n",
                  *id, still)));
  AcceptedPost accepted = QX_TRY(post_accepted(
      client,
      fmt::format("/v1/workspaces/{}/tasks/{}/close", percent_encode(ws), percent_encode(*id)),
      Json(nullptr),
      fmt::format("the close's answer was lost: the server may have closed task {}, and the "
                  "project binding was not cleared{}",
                  *id, still)));
  // The server has closed the task: until the binding is cleared, every way the command ends names
  // it, and the task the binding still names. An answer that cannot be read leaves the binding
  // as it is.
  const std::string held = fmt::format(
      "task {} was closed on the server, but the project binding could not be cleared{}", *id,
      still);
  platform::NoticeOnTermination notice(terminal_safe(fmt::format(
      "stopped: task {} was closed on the server, but the project binding was not cleared{}\n", *id,
      still)));
  use_out_of_memory_report(out_of_memory_report(held));
  arriving.release();
  JsonAnswer answer = QX_TRY(platform::with_context(
      check_accepted(std::move(accepted)),
      fmt::format("task {} was closed on the server, but its answer could not be read and the "
                  "project binding was not cleared{}",
                  *id, still)));
  wait_before_binding_for_test();
  auto path = QX_TRY(platform::with_context(write_task_binding(std::nullopt), held));
  notice.release();
  const std::string cleared = fmt::format(
      "task {} was closed and the binding cleared in {}, but the command did not finish", *id,
      path.string());
  use_out_of_memory_report(out_of_memory_report(cleared));
  note(fmt::format("[task binding cleared in {}]\n", path.string()));
  return platform::with_context(print_answer(answer.root()), cleared);
}

}  // namespace quorvex::cli::commands::task
