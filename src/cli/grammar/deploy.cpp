// The `deploy` command tree and its records.
#include "cli/grammar/deploy.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::deploy {
namespace {

// Builds the four deployment subcommands and turns the matches of the chosen one into its own
// record type. Small helpers declare the arguments that the subcommands share, so the name,
// backend and compose file keep the same id and rules in each. After parsing, `extract` selects
// the extractor by subcommand name, and `backend_of` maps the backend text to the enumeration for
// all four. Nothing is rolled out or queried here; the records only carry the request.
Arg name_arg() { return Arg::option("name", ValueType::kText).required(); }

// Required and without a default, so the target is chosen explicitly on each command line. The
// list of choices must stay in step with `backend_of`.
Arg backend_arg() {
  return Arg::option("backend", ValueType::kChoice).required().choices({"k8s", "local"});
}

Arg compose_file_arg() { return Arg::option("compose_file", ValueType::kText); }

Command apply_command() {
  Command cmd("apply", "Roll out a deployment by name + image");
  cmd.arg(name_arg().help("Deployment / service name"));
  cmd.arg(
      Arg::option("image", ValueType::kText).required().help("Image ref (`registry/repo:tag`)"));
  // This default decides the parsed value, since extraction overwrites the record's initial 1.
  // Changing the record alone would not alter `deploy apply`.
  cmd.arg(Arg::option("replicas", ValueType::kU32).default_value("1"));
  cmd.arg(Arg::option("namespace", ValueType::kText));
  cmd.arg(backend_arg());
  // Declared optional because `k8s` needs no compose file. The dependence on `--backend local` is
  // only told in the help, so the record can be empty for either backend.
  cmd.arg(compose_file_arg().help("docker-compose file (required for --backend local)"));
  return cmd;
}

Command status_command() {
  Command cmd("status", "Read current replica count / image / readiness");
  cmd.arg(name_arg());
  cmd.arg(backend_arg());
  cmd.arg(compose_file_arg());
  return cmd;
}

Command scale_command() {
  Command cmd("scale", "Resize an existing deployment");
  cmd.arg(name_arg());
  // Has no default, unlike in `apply`: a resize without a count is refused instead of falling back
  // to 1.
  cmd.arg(Arg::option("replicas", ValueType::kU32).required());
  cmd.arg(backend_arg());
  cmd.arg(compose_file_arg());
  return cmd;
}

Command logs_command() {
  Command cmd("logs", "Tail the last N log lines");
  cmd.arg(name_arg());
  cmd.arg(Arg::option("lines", ValueType::kU32).default_value("100"));
  cmd.arg(backend_arg());
  cmd.arg(compose_file_arg());
  return cmd;
}

// Turns "local" into `kLocal` and every other text into `kK8s`. This relies on the declared
// choices having limited the text to two values; a third choice needs its own case here, or it
// would silently select `kK8s`.
Extracted<DeployBackend> backend_of(const Matches& m) {
  std::string value = QX_TRY(m.choice("backend"));
  return value == "local" ? DeployBackend::kLocal : DeployBackend::kK8s;
}

Extracted<ApplyArgs> extract_apply(const Matches& m) {
  ApplyArgs a;
  a.name = QX_TRY(m.text("name"));
  a.image = QX_TRY(m.text("image"));
  a.replicas = QX_TRY(m.u32("replicas"));
  a.namespace_ = m.opt_text("namespace");
  a.backend = QX_TRY(backend_of(m));
  a.compose_file = m.opt_text("compose_file");
  return a;
}

Extracted<StatusArgs> extract_status(const Matches& m) {
  StatusArgs a;
  a.name = QX_TRY(m.text("name"));
  a.backend = QX_TRY(backend_of(m));
  a.compose_file = m.opt_text("compose_file");
  return a;
}

Extracted<ScaleArgs> extract_scale(const Matches& m) {
  ScaleArgs a;
  a.name = QX_TRY(m.text("name"));
  a.replicas = QX_TRY(m.u32("replicas"));
  a.backend = QX_TRY(backend_of(m));
  a.compose_file = m.opt_text("compose_file");
  return a;
}

Extracted<LogsArgs> extract_logs(const Matches& m) {
  LogsArgs a;
  a.name = QX_TRY(m.text("name"));
  a.lines = QX_TRY(m.u32("lines"));
  a.backend = QX_TRY(backend_of(m));
  a.compose_file = m.opt_text("compose_file");
  return a;
}

}  // namespace

Command command(const Env&) {
  Command cmd("deploy", "Deployment operations (apply / status / scale / logs)");
  cmd.subcommand(apply_command());
  cmd.subcommand(status_command());
  cmd.subcommand(scale_command());
  cmd.subcommand(logs_command());
  return cmd;
}

// The record's type carries the action onward: `deploy scale` yields a `ScaleArgs`, which selects
// that alternative of `DeployCommand`. Records with equal fields must therefore remain separate
// types.
Extracted<DeployCommand> extract(const Matches& m) {
  auto [name, sub] = QX_TRY(m.subcommand());
  if (name == "apply") return QX_TRY(extract_apply(*sub));
  if (name == "status") return QX_TRY(extract_status(*sub));
  if (name == "scale") return QX_TRY(extract_scale(*sub));
  if (name == "logs") return QX_TRY(extract_logs(*sub));
  return std::unexpected(ExtractError::invalid_subcommand(name));
}

}  // namespace quorvex::cli::grammar::deploy
