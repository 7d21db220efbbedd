// `tasks pull` (a batch of source rows laid out as a batch directory) and `tasks submit` (computed
// rows from a JSONL file sent back as one batch).
#pragma once

#include "cli/grammar/tasks.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::tasks {

platform::Result<void> run(const grammar::tasks::TasksCommand& command);

}  // namespace quorvex::cli::commands::tasks
