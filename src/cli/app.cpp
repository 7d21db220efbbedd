#include "cli/app.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <variant>

#include "cli/commands/auth.hpp"
#include "cli/commands/columnar.hpp"
#include "cli/commands/data.hpp"
#include "cli/commands/deploy.hpp"
#include "cli/commands/derive.hpp"
#include "cli/commands/diagnose.hpp"
#include "cli/commands/doctor.hpp"
#include "cli/commands/entry.hpp"
#include "cli/commands/entry_write.hpp"
#include "cli/commands/formula.hpp"
#include "cli/commands/healthz.hpp"
#include "cli/commands/install.hpp"
#include "cli/commands/ledger.hpp"
#include "cli/commands/migrate.hpp"
#include "cli/commands/openapi.hpp"
#include "cli/commands/pipeline.hpp"
#include "cli/commands/query.hpp"
#include "cli/commands/store.hpp"
#include "cli/commands/table.hpp"
#include "cli/commands/task.hpp"
#include "cli/commands/tasks.hpp"
#include "cli/commands/workspace.hpp"
#include "cli/error_report.hpp"
#include "cli/grammar/args.hpp"
#include "cli/refresh.hpp"
#include "cli/terminal_text.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"
#include "platform/startup.hpp"

namespace quorvex::cli {
namespace {

namespace g = grammar;
using platform::Error;
using platform::Result;

// The commands that run without the session refresh: operator commands, the credential-free
// probe, and login (which makes the session itself).
bool skips_refresh(const g::Commands& c) {
  return std::holds_alternative<g::install::InstallArgs>(c) ||
         std::holds_alternative<g::store::StoreCommand>(c) ||
         std::holds_alternative<g::columnar::ColumnarCommand>(c) ||
         std::holds_alternative<g::healthz::HealthzArgs>(c) ||
         std::holds_alternative<g::deploy::DeployCommand>(c) ||
         std::holds_alternative<g::login::LoginArgs>(c) ||
         std::holds_alternative<g::diagnose::DiagnoseArgs>(c) ||
         std::holds_alternative<g::doctor::DoctorArgs>(c);
}

// One overload per top-level command. There is deliberately no catch-all: a command added to
// the grammar does not compile until it is dispatched here.
struct Dispatch {
  Result<void> operator()(const g::install::InstallArgs& a) const {
    return commands::install::run(a);
  }
  Result<void> operator()(const g::store::StoreCommand& c) const {
    return commands::run_store_check(std::get<g::store::CheckArgs>(c).data_dir, stdout);
  }
  Result<void> operator()(const g::columnar::ColumnarCommand& c) const {
    return commands::columnar::run(c);
  }
  Result<void> operator()(const g::healthz::HealthzArgs& a) const {
    return commands::healthz::run(a.url, a.timeout_secs);
  }
  Result<void> operator()(const g::openapi::OpenapiCommand& c) const {
    if (const auto* e = std::get_if<g::openapi::ExportArgs>(&c)) {
      return commands::openapi::export_document(e->url, e->out, e->timeout_secs);
    }
    return commands::openapi::dump_document(std::get<g::openapi::DumpArgs>(c).out);
  }
  Result<void> operator()(const g::deploy::DeployCommand& c) const {
    return commands::deploy::run(c);
  }
  Result<void> operator()(const g::formula::FormulaCommand& c) const {
    return commands::formula::run(c);
  }
  Result<void> operator()(const g::login::LoginArgs& a) const { return commands::auth::login(a); }
  Result<void> operator()(const g::whoami::WhoamiArgs& a) const {
    return commands::auth::whoami(a.conn);
  }
  Result<void> operator()(const g::workspace::WorkspaceCommand& c) const {
    namespace ws = g::workspace;
    if (const auto* a = std::get_if<ws::ListArgs>(&c)) return commands::workspace::list(a->conn);
    if (const auto* a = std::get_if<ws::CreateArgs>(&c)) {
      return commands::workspace::create(a->conn, a->name, a->slug);
    }
    return commands::workspace::use(std::get<ws::UseArgs>(c).wid);
  }
  Result<void> operator()(const g::table::TableCommand& c) const { return commands::table::run(c); }
  Result<void> operator()(const g::entry::EntryCommand& c) const {
    namespace en = g::entry;
    if (const auto* a = std::get_if<en::QueryArgs>(&c)) {
      return commands::entry::query(a->conn, a->sid, a->limit);
    }
    if (const auto* a = std::get_if<en::CreateArgs>(&c)) return commands::entry::create(*a);
    if (const auto* a = std::get_if<en::UpdateArgs>(&c)) return commands::entry::update(*a);
    const auto& del = std::get<en::DeleteArgs>(c);
    return commands::entry::remove(del.conn, del.sid, del.eid);
  }
  Result<void> operator()(const g::query::QueryArgs& a) const { return commands::query::run(a); }
  Result<void> operator()(const g::data::ImportArgs& a) const {
    return commands::data::run_import(a);
  }
  Result<void> operator()(const g::data::ExportArgs& a) const {
    return commands::data::run_export(a);
  }
  Result<void> operator()(const g::pipeline::PipelineCommand& c) const {
    return commands::pipeline::init(std::get<g::pipeline::PipelineInitArgs>(c));
  }
  Result<void> operator()(const g::diagnose::DiagnoseArgs& a) const {
    return commands::diagnose::run(a);
  }
  Result<void> operator()(const g::task::TaskCommand& c) const {
    if (const auto* a = std::get_if<g::task::TaskStartArgs>(&c)) {
      return commands::task::start(a->conn, a->intent);
    }
    const auto& close = std::get<g::task::TaskCloseArgs>(c);
    return commands::task::close(close.conn, close.task);
  }
  Result<void> operator()(const g::derive::DeriveCommand& c) const {
    return commands::derive::run(c);
  }
  Result<void> operator()(const g::tasks::TasksCommand& c) const { return commands::tasks::run(c); }
  Result<void> operator()(const g::migrate::MigrateCommand& c) const {
    return commands::migrate::run(c);
  }
  Result<void> operator()(const g::ledger::LogArgs& a) const {
    return commands::ledger::log(a.conn, a.sheet, a.limit);
  }
  Result<void> operator()(const g::ledger::ContextArgs& a) const {
    return commands::ledger::context(a.conn, a.limit);
  }
  Result<void> operator()(const g::doctor::DoctorArgs& a) const { return commands::doctor::run(a); }
};

constexpr const char* kUnexpected = "the command failed unexpectedly";

int report(const Error& error) {
  print_err(render_error_report(error));
  std::fflush(stderr);
  return 1;
}

}  // namespace

int program_main(int argc, char** argv) {
  // A closed pipe on standard output must surface as a write error, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The report of a failed allocation, made while there is memory to make it: the same words as
  // the catch below gives a `std::bad_alloc`.
  static const std::string out_of_memory =
      render_error_report(Error(kUnexpected).caused_by(std::bad_alloc().what()));
  platform::end_cleanly_when_memory_runs_out(out_of_memory);
  try {
    platform::log::init_from_env();
    g::Args args = g::parse_or_exit(argc, argv);
    if (!skips_refresh(args.command)) {
      try {
        refresh_session();
      } catch (...) {
        // The refresh is opportunistic: nothing it does may stop the command.
      }
    }
    Result<void> result = std::visit(Dispatch{}, args.command);
    if (!result) return report(result.error());
    // Output that never arrived (a full disk, a closed pipe) must not pass for success.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      int err = errno != 0 ? errno : EIO;
      return report(Error("write standard output").caused_by(std::strerror(err)));
    }
    return 0;
  } catch (const std::bad_alloc&) {
    // One way to end for lack of memory, wherever it ran out: with the report set last (a command
    // that has had the server hand out something replaces the one made above with one naming it),
    // written with nothing allocated (platform/startup.hpp).
    std::terminate();
  } catch (const std::exception& e) {
    return report(Error(kUnexpected).caused_by(e.what()));
  } catch (...) {
    return report(Error(kUnexpected));
  }
}

}  // namespace quorvex::cli
