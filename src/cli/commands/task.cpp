#include "cli/commands/task.hpp"

#include <fmt/format.h>

#include "cli/api_client.hpp"
#include "cli/config.hpp"
#include "cli/env.hpp"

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
  auto path = QX_TRY(write_task_binding(answer["id"].get<std::string>()));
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
  auto path = QX_TRY(write_task_binding(std::nullopt));
  note(fmt::format("[task binding cleared in {}]\n", path.string()));
  return write_output(answer, std::nullopt);
}

}  // namespace quorvex::cli::commands::task
