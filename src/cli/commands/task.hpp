// `quorvex task start` and `task close`: register the intent of upcoming writes and bind the task
// into the project binding `.quorvex`; close a task and clear that binding.
#pragma once

#include <optional>
#include <string>

#include "cli/connection.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::task {

// POST /v1/workspaces/{ws}/tasks {intent}; binds the answer's `id`, reports the binding file on
// standard error and prints the answer as pretty JSON.
platform::Result<void> start(const ConnArgs& conn, const std::string& intent);

// POST /v1/workspaces/{ws}/tasks/{id}/close (body null) for `task`, else the bound task; clears
// the bound task whichever was closed, reports it on standard error, prints the answer.
platform::Result<void> close(const ConnArgs& conn, const std::optional<std::string>& task);

}  // namespace quorvex::cli::commands::task
