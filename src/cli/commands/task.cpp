#include "cli/commands/task.hpp"

#include <fmt/format.h>

#include "cli/api_client.hpp"
#include "cli/config.hpp"
#include "cli/env.hpp"
#include "cli/error_report.hpp"
#include "cli/terminal_text.hpp"
#include "platform/signal_cleanup.hpp"

namespace quorvex::cli::commands::task {
namespace {

void note(const std::string& text) { print_err(text); }

}  // namespace

platform::Result<void> start(const ConnArgs& conn, const std::string& intent) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  std::string ws = QX_TRY(client.require_workspace());
  // The task is made on the server only where its binding can then be written; the id is not
  // known yet, but a task is to be set whatever it will be.
  QX_TRY_VOID(check_task_binding(std::string()));
  Json answer = QX_TRY(client.post(fmt::format("/v1/workspaces/{}/tasks", percent_encode(ws)),
                                   {{"intent", intent}}));
  if (!answer.is_object() || !answer.contains("id") || !answer["id"].is_string()) {
    return std::unexpected(platform::Error("task id in response"));
  }
  const std::string id = answer["id"].get<std::string>();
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
  auto path = QX_TRY(platform::with_context(write_task_binding(id), held));
  notice.release();
  use_out_of_memory_report(out_of_memory_report(fmt::format(
      "task {} was created and bound in {}, but the command did not finish", id, path.string())));
  note(fmt::format("[task bound in {}]\n", path.string()));
  return write_output(answer, std::nullopt);
}

platform::Result<void> close(const ConnArgs& conn, const std::optional<std::string>& task) {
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
        platform::Error("no task bound — pass --task <task_…> or run `quorvex task start`"));
  }
  QX_TRY_VOID(check_task_binding(std::nullopt));
  Json answer = QX_TRY(client.post(
      fmt::format("/v1/workspaces/{}/tasks/{}/close", percent_encode(ws), percent_encode(*id)),
      Json(nullptr)));
  auto path = QX_TRY(platform::with_context(
      write_task_binding(std::nullopt),
      fmt::format("task {} was closed on the server, but the project binding could not be cleared",
                  *id)));
  note(fmt::format("[task binding cleared in {}]\n", path.string()));
  return write_output(answer, std::nullopt);
}

}  // namespace quorvex::cli::commands::task
