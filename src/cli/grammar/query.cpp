// The `query` command tree and its record.
#include "cli/grammar/query.hpp"

#include "platform/error.hpp"

namespace quorvex::cli::grammar::query {
namespace {

constexpr char kQueryAbout[] =
    "Declarative ad-hoc query over the query seam — select / group / join / union / … without "
    "materializing a derived table (ADR 0046)";
// A raw literal, so that the JSON examples can keep their double quotes unescaped.
constexpr char kQueryJsonHelp[] =
    R"qx(The query as JSON — either a bare `QueryOp` (`{"select":{…}}`) or a full request object (`{"query":{…},"explain":true}`). If omitted (and no `--file`), JSON is read from stdin)qx";
constexpr char kQueryFileHelp[] = "Read the query JSON from this file instead of `--json` / stdin";
constexpr char kQueryExplainHelp[] =
    "Dry-run: return the plan (op + estimated scan rows) without executing";
constexpr char kQueryAsOfHelp[] =
    "Optimistic version guard — run only if the source is still at this `generation`, else the "
    "server returns 409 (ADR 0046 D5)";
constexpr char kQueryLimitHelp[] = "Max rows per page";
constexpr char kQueryRawHelp[] = "Print the raw JSON response instead of a rendered table";
constexpr char kQueryFormatHelp[] =
    "Output format: `json` (default, rendered) / `arrow` / `parquet`. The binary formats go to "
    "`--out` (or stdout) for BI / data-lake ingest";
constexpr char kQueryOutHelp[] = "Write the response bytes here (for `--format arrow|parquet`)";

}  // namespace

// Declares the arguments whose ids `extract` reads below; the two must be changed together.
// Neither `json` nor `file` is required, so a call with neither passes the parser and the choice
// of input is left to the command.
Command command(const Env&) {
  Command cmd("query", kQueryAbout);
  add_conn_args(cmd);
  cmd.arg(Arg::option("json", ValueType::kText).help(kQueryJsonHelp));
  // The conflict is declared on `file` alone; the parser holds it in both directions.
  cmd.arg(Arg::option("file", ValueType::kPath).help(kQueryFileHelp).conflicts_with("json"));
  cmd.arg(Arg::flag("explain").help(kQueryExplainHelp));
  // Checked as an unsigned 64-bit number while parsing, so a negative or non-numeric value is a
  // usage error before the command runs.
  cmd.arg(Arg::option("as_of", ValueType::kU64).help(kQueryAsOfHelp));
  cmd.arg(Arg::option("limit", ValueType::kUsize).help(kQueryLimitHelp));
  cmd.arg(Arg::flag("raw").help(kQueryRawHelp));
  // Free text: the query command decides which formats it understands when it runs.
  cmd.arg(Arg::option("format", ValueType::kText).help(kQueryFormatHelp).default_value("json"));
  // Being a path, it may not be empty: `--out=` is refused as a missing value.
  cmd.arg(Arg::option("out", ValueType::kPath).help(kQueryOutHelp));
  return cmd;
}

// Copies the matches into the record without weighing one field against another; the clash between
// `json` and `file` has been settled by the parser.
Extracted<QueryArgs> extract(const Matches& m) {
  QueryArgs a;
  a.conn = QX_TRY(extract_conn(m));
  a.json = m.opt_text("json");
  a.file = m.opt_path("file");
  a.explain = QX_TRY(m.flag("explain"));
  a.as_of = m.opt_u64("as_of");
  // Stays empty when the flag is absent, since no default is declared; the record then carries no
  // limit.
  a.limit = m.opt_usize("limit");
  a.raw = QX_TRY(m.flag("raw"));
  // Read as a mandatory text although users may omit the flag, because the declared default fills
  // the slot with `json`. Dropping that default would leave nothing to read here.
  a.format = QX_TRY(m.text("format"));
  a.out = m.opt_path("out");
  return a;
}

}  // namespace quorvex::cli::grammar::query
