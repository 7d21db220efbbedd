/*
 * Checks an installation and prints the findings as JSON. By default `three_layers` lets the
 * binary, skill and server checks append in turn to one findings array, then derives the counts,
 * the health flag and the next step from it. With the ledger option `ledger_audit` instead prints
 * the server's own audit and, when asked, repairs unhealthy projections and audits again. The
 * server checks build on one another, so the first that fails ends the chain and marks the rest as
 * skipped. Reports go to standard output before an error is returned, so a failing run still
 * delivers them.
 */
#include "cli/commands/doctor.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/api_client.hpp"
#include "cli/commands/install.hpp"
#include "cli/config.hpp"
#include "cli/connection.hpp"
#include "cli/env.hpp"
#include "cli/grammar/defaults.hpp"
#include "cli/shell_quote.hpp"
#include "cli/skill_pack.hpp"
#include "cli/terminal_text.hpp"
#include "platform/http.hpp"

namespace quorvex::cli::commands::doctor {

namespace fs = std::filesystem;
using platform::Error;
using platform::Result;

namespace {

using Findings = Json;  // a JSON array, appended to in check order

// Paths are arbitrary bytes on this platform while JSON strings are Unicode, so bytes that are not
// UTF-8 are replaced. The result is for showing and may no longer name the file.
std::string text(const fs::path& p) { return utf8_lossy(p.native()); }

// A value placed into a `fix` line that an agent runs as it stands.
std::string q(std::string_view value) { return shell_quote_if_needed(value); }

// Has neither `code` nor `fix`; those two keys appear only on findings made by `problem`.
void ok_finding(Findings& f, const char* layer, const std::string& check, std::string detail) {
  f.push_back(
      {{"layer", layer}, {"check", check}, {"status", "ok"}, {"detail", std::move(detail)}});
}

// `status` must be "warn" or "fail", the words `three_layers` counts; another word would appear in
// the report but in no total.
void problem(Findings& f, const char* status, const char* layer, const std::string& check,
             const char* code, std::string detail, std::string fix) {
  f.push_back({{"layer", layer},
               {"check", check},
               {"status", status},
               {"code", code},
               {"detail", std::move(detail)},
               {"fix", std::move(fix)}});
}

// A warning is counted in the summary but leaves `healthy` true and the command successful.
void warn_finding(Findings& f, const char* layer, const std::string& check, const char* code,
                  std::string detail, std::string fix) {
  problem(f, "warn", layer, check, code, std::move(detail), std::move(fix));
}

// A single finding of this kind makes the report unhealthy and the whole command return an error.
void fail_finding(Findings& f, const char* layer, const std::string& check, const char* code,
                  std::string detail, std::string fix) {
  problem(f, "fail", layer, check, code, std::move(detail), std::move(fix));
}

// Compares the status exactly, so "skipped" entries fall into none of the three totals unless
// asked for by name.
uint64_t count_status(const Findings& f, std::string_view status) {
  uint64_t n = 0;
  for (const Json& item : f) {
    if (!item.is_object()) continue;
    auto it = item.find("status");
    if (it != item.end() && it->is_string() && it->get<std::string>() == status) ++n;
  }
  return n;
}

// Fills in the server checks that have no finding yet, so the caller must record its own finding
// first. After a failed "authenticated", only "workspace" and "ledger-capability" are added.
// "reachable" is not in the list because it has a finding by the time this is called.
void add_skipped(Findings& f, const std::string& reason) {
  for (const char* check : {"authenticated", "workspace", "ledger-capability"}) {
    bool present = std::any_of(f.begin(), f.end(), [&](const Json& item) {
      return item.is_object() && item.value("check", std::string()) == check;
    });
    if (!present) {
      f.push_back({{"layer", "server"},
                   {"check", check},
                   {"status", "skipped"},
                   {"detail", fmt::format("not checked: {}", reason)}});
    }
  }
}

// Same size and bytes, reading each file once; any failure counts as different.
bool byte_identical(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  // `stat` follows symbolic links, so it is the size of the target that is compared. Files of
  // different size are told apart here without being opened.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_size != sb.st_size) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (true) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    // A read that falls short sets end-of-file, while an I/O error does not, so only two files
    // that both ended count as equal. At 70,000 bytes the second read gets 4,464 and ends here; at
    // exactly 65,536 the second read gets nothing and ends here too.
    if (fa.gcount() == 0 || !fa || !fb) return fa.eof() && fb.eof();
  }
}

// Tells which copy PATH resolves, whether further copies lie behind it, and whether the running
// program is that copy. With nothing on PATH the later checks have no subject, so it returns after
// the first finding.
void binary_layer(Findings& f) {
  const fs::path& exe = install::running_program();
  std::vector<fs::path> found = install::find_on_path();
  if (found.empty()) {
    // When the running program's own path is known, the fix uses it, because the bare name cannot
    // be resolved while PATH holds no copy.
    fail_finding(f, "binary", "on-path", "E_BIN_NOT_ON_PATH", "no `quorvex` found on PATH",
                 exe.empty() ? "quorvex install" : fmt::format("{} install", q(text(exe))));
    return;
  }
  // Treats the first entry as the one a shell would run, which relies on `find_on_path` listing
  // copies in PATH order.
  const fs::path& winner = found.front();
  ok_finding(f, "binary", "on-path", fmt::format("PATH resolves {}", text(winner)));
  if (found.size() >= 2) {
    std::vector<std::string> others, quoted;
    // Starts at 1 to leave out the winner. The plain paths are for the detail text, the quoted
    // ones for the `rm` command, where a blank in a path would otherwise split it in two.
    for (size_t i = 1; i < found.size(); ++i) {
      others.push_back(text(found[i]));
      quoted.push_back(q(text(found[i])));
    }
    warn_finding(f, "binary", "no-shadow", "W_BIN_SHADOWED",
                 fmt::format("{} copies on PATH; {} wins, shadowing {}", found.size(), text(winner),
                             fmt::join(others, ", ")),
                 fmt::format("rm {}  # or `quorvex install --bin-dir <dir>` to update the winner",
                             fmt::join(quoted, " ")));
  }
  // Without the running program's path there is nothing to compare, and the report then has no
  // "installed-is-running" finding.
  if (exe.empty()) return;
  // The file identity test comes first because it can spare reading both programs in full; the
  // byte comparison is for separate copies.
  if (install::same_file(exe, winner)) {
    ok_finding(f, "binary", "installed-is-running",
               "the binary you are running is the one PATH resolves");
  } else if (byte_identical(exe, winner)) {
    ok_finding(f, "binary", "installed-is-running",
               fmt::format("running {} — a different path but byte-identical to the installed copy",
                           text(exe)));
  } else {
    // The fix runs `install` from the running build, by its path, since the bare name would start
    // the other one.
    warn_finding(f, "binary", "installed-is-running", "W_BIN_STALE",
                 fmt::format("running {} but PATH resolves a *different* build at {} — anything "
                             "you verify here is not what an agent will run",
                             text(exe), text(winner)),
                 fmt::format("{} install", q(text(exe))));
  }
}

// Yields one finding per agent target, named after the agent. A missing skill and one from another
// build are failures; a missing stamp and local edits are only warnings.
void skill_layer(Findings& f) {
  auto targets = skill_pack::skill_targets();
  if (!targets) {
    // Without the target directories there is nothing to examine, so one failure stands for the
    // whole layer.
    fail_finding(f, "skill", "targets", "E_NO_HOME",
                 fmt::format("cannot locate the skills directories: {}", targets.error().message()),
                 "set $HOME");
    return;
  }
  const std::string digest = skill_pack::skill_digest();
  for (const auto& target : *targets) {
    std::string check = fmt::format("{}-skill", target.agent);
    std::string dir = text(target.dir);
    skill_pack::SkillState state = skill_pack::skill_state(target.dir);
    using Kind = skill_pack::SkillState::Kind;
    switch (state.kind) {
      case Kind::Missing:
        fail_finding(f, "skill", check, "E_SKILL_MISSING",
                     fmt::format("{} is not installed — this agent cannot discover quorvex", dir),
                     "quorvex install");
        break;
      case Kind::Unstamped:
        warn_finding(f, "skill", check, "W_SKILL_UNSTAMPED",
                     fmt::format("{} exists but carries no install stamp — its contents are "
                                 "unverifiable",
                                 dir),
                     "quorvex install");
        break;
      // The stamp names another digest than the one this program carries, and both are shown so
      // the two builds can be told apart.
      case Kind::Stale:
        fail_finding(
            f, "skill", check, "E_SKILL_STALE",
            fmt::format("{} was laid down by a different CLI build ({}); this CLI carries {}", dir,
                        state.stamp_digest, digest),
            "quorvex install");
        break;
      // The one case whose fix carries `--force`. The edited files are listed because following
      // the fix discards those edits.
      case Kind::Drifted:
        warn_finding(
            f, "skill", check, "W_SKILL_DRIFTED",
            fmt::format("{} was edited after install: {}", dir, fmt::join(state.drifted, ", ")),
            "quorvex install --force  # discards local edits");
        break;
      case Kind::Current:
        ok_finding(f, "skill", check, fmt::format("{} matches this CLI ({})", dir, digest));
        break;
    }
  }
}

// The first `n` characters (code points) of `bytes` decoded as UTF-8 with replacement.
std::string first_chars(std::string_view bytes, size_t n) {
  std::string lossy = utf8_lossy(bytes);
  size_t i = 0, count = 0;
  while (i < lossy.size() && count < n) {
    auto step = platform::utf8_step(lossy, i);
    // A step of length zero still moves one byte on, so the loop is sure to end. For "héllo" and n
    // = 2 the result is "hé", three bytes long, and no character is cut in half.
    i += step.len == 0 ? 1 : step.len;
    ++count;
  }
  return lossy.substr(0, i);
}

// GET base + path with the token; a failed or non-2xx answer is an error whose top message
// names it; a 2xx body that is not JSON is null.
Result<Json> get_json(const platform::http::Client& client, const std::string& base,
                      const std::string& path, const std::string& token) {
  std::string url = base + path;
  auto answer = client.send("GET", url, token);
  // A status arrived but the rest of the answer was lost. It is treated as an answer with an empty
  // body, so a 401 is still reported as a 401 and not as a connection failure.
  if (!answer && answer.error().head_received()) {
    answer = platform::http::Response{answer.error().status(), {}};
  }
  if (!answer) {
    Error e(fmt::format("GET {}", url));
    e.caused_by(answer.error().message());
    return std::unexpected(std::move(e));
  }
  // At most 200 characters of the body are quoted, so a long error page cannot swamp the finding.
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(
        Error(fmt::format("GET {} → {} {}", path, platform::http::status_text(answer->status),
                          first_chars(answer->body.view(), 200))));
  }
  // Callers check for an object before they look up keys, so null acts as an answer with no
  // fields.
  auto parsed = parse_json(answer->body.view());
  return parsed ? *parsed : Json();
}

// The first command suits any server. The second is added only when a user id is known, since it
// would otherwise have nothing to fill in.
std::string login_hint(const ResolvedConnection& conn) {
  std::string hint = fmt::format(
      "quorvex login --url {}   # sign in through the browser (any server)", q(conn.url));
  if (conn.user_id) {
    hint += fmt::format(
        "\n  quorvex login --url {} --user-id {}   # same identity, no browser (dev servers only)",
        q(conn.url), q(*conn.user_id));
  }
  return hint;
}

// A missing key, a value that is not an array and an answer that is not an object all count as 0,
// so a finding can be worded without further checks.
size_t array_len(const Json& answer, const char* key) {
  if (!answer.is_object()) return 0;
  auto it = answer.find(key);
  return it != answer.end() && it->is_array() ? it->size() : 0;
}

void server_layer(Findings& f, const ResolvedConnection& conn, uint64_t timeout_secs) {
  // A dead server costs at most ten seconds; a time-out of 0 still means "at once".
  platform::http::Client client(std::min<uint64_t>(timeout_secs, 10));
  // The order is reachability, token, workspace, ledger, each using what the one before
  // established. Every early return but the last adds skipped entries; the last needs none, as no
  // check comes after the ledger.
  const std::string& url = conn.url;

  // Sent without a token, so that a server that is down is told apart from a token that is
  // refused.
  auto health = client.send("GET", url + "/healthz");
  // As in `get_json`, a status without a complete body still shows that the server answered, so it
  // goes on to the status test and is not called unreachable.
  if (!health && health.error().head_received()) {
    health = platform::http::Response{health.error().status(), {}};
  }
  if (!health) {
    fail_finding(f, "server", "reachable", "E_SERVER_UNREACHABLE",
                 fmt::format("cannot reach {} ({})", url, health.error().message()),
                 fmt::format("start one (`scripts/dev-server.sh`) or point elsewhere: quorvex "
                             "login --url <url> --user-id <usr_…>  [current: {}]",
                             url));
    add_skipped(f, "server unreachable");
    return;
  }
  if (health->status < 200 || health->status > 299) {
    fail_finding(
        f, "server", "reachable", "E_SERVER_UNHEALTHY",
        fmt::format("{}/healthz returned {}", url, platform::http::status_text(health->status)),
        "check the server logs; it is up but not healthy");
    add_skipped(f, "server unhealthy");
    return;
  }
  ok_finding(f, "server", "reachable", fmt::format("{}/healthz ok", url));

  // Asked before any authenticated request, so that a token never set gets its own code, apart
  // from one that was turned down.
  if (!conn.token) {
    fail_finding(f, "server", "authenticated", "E_AUTH_MISSING",
                 "no token configured (checked --token, QUORVEX_TOKEN, "
                 "~/.config/quorvex/config.json)",
                 login_hint(conn));
    add_skipped(f, "not authenticated");
    return;
  }
  const std::string& token = *conn.token;
  // A token the HTTP layer would refuse to send is as good as rejected.
  Result<Json> me = platform::http::has_control_byte(token)
                        ? Result<Json>(std::unexpected(Error("token holds a control character")))
                        : get_json(client, url, "/v1/auth/me", token);
  if (!me) {
    fail_finding(f, "server", "authenticated", "E_AUTH_INVALID",
                 fmt::format("token rejected: {}", me.error().message()), login_hint(conn));
    add_skipped(f, "token rejected");
    return;
  }
  ok_finding(f, "server", "authenticated",
             fmt::format("principal kind={} userId={}", string_field(*me, "kind", "?"),
                         string_field(*me, "userId", "-")));

  // Stays empty when the listing fails or has another shape. That is no finding of its own; it
  // only leaves the messages below with fewer ids to offer.
  std::vector<std::string> visible;
  if (auto list = get_json(client, url, "/v1/workspaces", token); list && list->is_object()) {
    auto items = list->find("items");
    if (items != list->end() && items->is_array()) {
      for (const Json& item : *items) {
        // Entries without a string id are passed over, as they could be neither compared nor
        // suggested.
        if (item.is_object() && item.contains("id") && item["id"].is_string()) {
          visible.push_back(item["id"].get<std::string>());
        }
      }
    }
  }
  // The fix names the first visible workspace so that it can be run as it stands, and falls back
  // to a placeholder when none is known.
  if (!conn.workspace) {
    fail_finding(f, "server", "workspace", "E_WORKSPACE_UNSET",
                 fmt::format("no workspace selected; available: {}",
                             visible.empty() ? "(none — the principal can see no workspace)"
                                             : fmt::format("{}", fmt::join(visible, ", "))),
                 fmt::format("quorvex workspace use {}",
                             visible.empty() ? std::string("<ws_…>") : q(visible.front())));
    add_skipped(f, "no workspace selected");
    return;
  }
  const std::string& ws = *conn.workspace;
  // An empty list cannot refute the choice, so the membership test applies only when there are ids
  // to compare with. The ids match exactly, including case.
  if (!visible.empty() && std::find(visible.begin(), visible.end(), ws) == visible.end()) {
    fail_finding(f, "server", "workspace", "E_WORKSPACE_UNKNOWN",
                 fmt::format("workspace {} is not visible to this principal; available: {}", ws,
                             fmt::join(visible, ", ")),
                 fmt::format("quorvex workspace use {}", q(visible.front())));
    add_skipped(f, "workspace not visible");
    return;
  }
  ok_finding(f, "server", "workspace", fmt::format("workspace {}", ws));

  // Asks for a single entry, as the answer serves mainly to show that the ledger endpoint
  // responds. The workspace id is percent-encoded because it forms one segment of the path.
  auto context =
      get_json(client, url,
               fmt::format("/v1/workspaces/{}/ledger/context?limit=1", percent_encode(ws)), token);
  if (!context) {
    fail_finding(f, "server", "ledger-capability", "E_LEDGER_OFFLINE",
                 fmt::format("ledger context unavailable: {}", context.error().message()),
                 "upgrade the server — this build predates the semantic ledger (ADR 0056/0057)");
    return;
  }
  ok_finding(f, "server", "ledger-capability",
             fmt::format("ledger online — {} open task(s), {} recipe(s)",
                         array_len(*context, "openTasks"), array_len(*context, "derivations")));
}

// Names the first source that holds a URL: flag, environment, configuration file, default. The
// order has to agree with the one `resolve_connection` uses, or the report would credit the wrong
// source. A configuration that fails to load is passed over like one without a URL.
std::string server_url_from(const grammar::ConnArgs& flags) {
  if (flags.url) return "--url flag";
  if (env_non_blank("QUORVEX_URL")) return "QUORVEX_URL env";
  if (auto config = load_config(); config && config->url) {
    return "config file (~/.config/quorvex/config.json — not a choice made for this run)";
  }
  return "built-in default";
}

// An absent value becomes null, so the key is present in the report either way.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

Result<void> three_layers(const grammar::doctor::DoctorArgs& args) {
  Findings findings = Json::array();
  binary_layer(findings);
  skill_layer(findings);
  // A connection that cannot be resolved ends the command here, before any report is printed.
  ResolvedConnection conn = QX_TRY(resolve_connection(args.conn));
  server_layer(findings, conn, args.conn.timeout_secs);

  uint64_t ok = count_status(findings, "ok");
  uint64_t warn = count_status(findings, "warn");
  uint64_t fail = count_status(findings, "fail");
  // The check's name alone is not enough, since failed and skipped workspace entries carry it too;
  // the status must be "ok" as well.
  bool workspace_verified = std::any_of(findings.begin(), findings.end(), [](const Json& item) {
    return item.value("check", std::string()) == "workspace" &&
           item.value("status", std::string()) == "ok";
  });
  const fs::path& exe = install::running_program();
  // `healthy` depends on failures alone: 5 ok, 2 warnings and no failure is healthy. Skipped
  // checks do not weigh in directly, but the server checks skip only after recording a failure.
  Json report = {
      {"binding",
       {{"file", conn.binding_path ? Json(text(*conn.binding_path)) : Json()},
        {"task", optional_text(conn.task)},
        {"workspace", optional_text(conn.workspace)},
        {"workspaceVerifiedOnServer", workspace_verified}}},
      {"cli",
       {{"runningExe", exe.empty() ? std::string("?") : text(exe)},
        {"serverUrl", conn.url},
        {"serverUrlFrom", server_url_from(args.conn)},
        {"skillDigest", skill_pack::skill_digest()},
        {"version", std::string(grammar::kVersion)}}},
      {"findings", findings},
      {"healthy", fail == 0},
      {"summary", {{"fail", fail}, {"ok", ok}, {"warn", warn}}},
  };
  // `message` and `next` are the only keys that depend on the outcome, and both branches set them,
  // so a reader can rely on finding both.
  if (fail > 0) {
    report["message"] = fmt::format(
        "{} check(s) failed against {} — each finding carries a `fix` command", fail, conn.url);
    report["next"] = "run the `fix` of the first failing finding, then re-run `quorvex doctor`";
  } else {
    report["message"] = fmt::format(
        "all three layers healthy against {} ({} ok, {} warn) — this verdict covers that server "
        "only",
        conn.url, ok, warn);
    report["next"] = fmt::format(
        "quorvex context   # rehydrate against {}: open tasks, recipes, rules. Checking a "
        "different server? quorvex doctor --url <other>",
        conn.url);
  }
  // Printed before the failure is returned, so the findings that the error text refers to are
  // already on standard output.
  print_raw_out(pretty_json(report) + "\n");
  if (fail > 0) {
    return std::unexpected(Error(fmt::format("{} check(s) failed (see findings above)", fail)));
  }
  return {};
}

// Takes only entries whose `healthy` is exactly false and whose id is a string, since the id is
// needed for the repair request. An entry without a `healthy` key is not treated as unhealthy.
std::vector<std::string> unhealthy_ids(const Json& answer) {
  std::vector<std::string> ids;
  if (!answer.is_object() || !answer.contains("projections") || !answer["projections"].is_array()) {
    return ids;
  }
  for (const Json& p : answer["projections"]) {
    if (!p.is_object()) continue;
    auto healthy = p.find("healthy");
    auto id = p.find("derivationId");
    if (healthy != p.end() && *healthy == Json(false) && id != p.end() && id->is_string()) {
      ids.push_back(id->get<std::string>());
    }
  }
  return ids;
}

// Needs no id, unlike `unhealthy_ids`. For one unhealthy entry with an id, one without and one
// healthy entry, this gives 2 where the other gives one id.
size_t count_unhealthy(const Json& answer) {
  if (!answer.is_object() || !answer.contains("projections") || !answer["projections"].is_array()) {
    return 0;
  }
  return static_cast<size_t>(
      std::count_if(answer["projections"].begin(), answer["projections"].end(), [](const Json& p) {
        return p.is_object() && p.contains("healthy") && p["healthy"] == Json(false);
      }));
}

// Progress goes to standard error, which leaves standard output holding nothing but the JSON
// document.
void err_line(const std::string& line) { print_err(line + "\n"); }

// Fetches the audit, then either prints it or repairs what it lists. Both the connection and a
// selected workspace are needed before the first request.
Result<void> ledger_audit(const grammar::doctor::DoctorArgs& args) {
  ApiClient client = QX_TRY(ApiClient::from_args(args.conn));
  std::string ws = QX_TRY(client.require_workspace());
  // Used again after the repairs, so both audits cover the same workspace with the same limit.
  std::string path =
      fmt::format("/v1/workspaces/{}/ledger/doctor?limit={}", percent_encode(ws), args.limit);
  Json answer = QX_TRY(client.get(path));
  // A plain audit succeeds even if it lists unhealthy projections; only the repair path turns them
  // into an error.
  if (!args.repair_projection) {
    print_raw_out(pretty_json(answer) + "\n");
    return {};
  }
  std::vector<std::string> ids = unhealthy_ids(answer);
  if (ids.empty()) {
    print_raw_out(pretty_json(answer) + "\n");
    err_line("nothing to repair: every derivation target projection is already healthy");
    return {};
  }
  err_line(fmt::format("repairing {} derivation target(s)…", ids.size()));
  // Repairs run one after another, and the first request that fails ends the command. Those
  // already done are not undone here; a new run fetches a fresh audit and works from what that
  // still lists as unhealthy.
  for (const std::string& id : ids) {
    Json repaired =
        QX_TRY(client.post(fmt::format("/v1/workspaces/{}/derivations/{}/repair-projection",
                                       percent_encode(ws), percent_encode(id)),
                           Json::object()));
    // Values are shown as compact JSON, so a missing field and a field that is null both read
    // "null".
    auto field = [&](const char* key) {
      return repaired.is_object() && repaired.contains(key) ? compact_json(repaired[key])
                                                            : std::string("null");
    };
    err_line(fmt::format("  {}: {} physical → {} ({})", terminal_safe_line(id),
                         field("physicalRowsBefore"), field("physicalRowsAfter"), field("note")));
  }
  // The outcome is judged by a fresh audit, not by the repair answers, and this second document is
  // the one printed.
  Json after = QX_TRY(client.get(path));
  print_raw_out(pretty_json(after) + "\n");
  size_t still = count_unhealthy(after);
  // Comes after the print, so the audit that shows the remaining unhealthy targets is available
  // along with the error.
  if (still > 0) {
    return std::unexpected(
        Error(fmt::format("{} derivation target(s) still unhealthy after repair", still)));
  }
  err_line("repair verified: every derivation target projection is healthy");
  return {};
}

}  // namespace

// The two modes exclude each other: with the ledger option none of the binary, skill or server
// checks run.
Result<void> run(const grammar::doctor::DoctorArgs& args) {
  return args.ledger ? ledger_audit(args) : three_layers(args);
}

}  // namespace quorvex::cli::commands::doctor
