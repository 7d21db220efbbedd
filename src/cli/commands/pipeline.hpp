// `quorvex pipeline init`: an append-only raw sheet and a clean target sheet in one command,
// then the next steps and the agent-instructions stanza.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar/pipeline.hpp"
#include "platform/error.hpp"

namespace quorvex::cli::commands::pipeline {

platform::Result<void> init(const grammar::pipeline::PipelineInitArgs& args);

// The stanza for AGENTS.md / CLAUDE.md (four lines, no final line feed). It is Markdown prose, not
// a command line: the name and the ids stand in it as given, never shell-quoted.
std::string agents_md_stanza(std::string_view name, std::string_view raw_id,
                             std::string_view clean_id);

// The five numbered next steps; `clean_columns` are the specs as typed.
std::vector<std::string> next_steps(std::string_view name, std::string_view raw_id,
                                    std::string_view clean_id,
                                    const std::vector<std::string>& clean_columns);

}  // namespace quorvex::cli::commands::pipeline
