/*
 * Signs the command line in to a server and reports who is signed in. login settles the URL, gets
 * a token from the arguments, from dev_login or from browser_pairing, and then either prints it as
 * export lines or writes it to the settings through one Config object. That object is loaded
 * first, changed in memory and saved as a whole, so fields tied to the previous session have to be
 * reset by hand. A saved login that has no workspace selected ends in select_workspace. Text
 * received from the server passes through terminal_safe_line before it is shown in a status line.
 */
#include "cli/commands/auth.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "cli/commands/auth_detail.hpp"
#include "cli/config.hpp"
#include "cli/env.hpp"
#include "cli/shell_quote.hpp"
#include "cli/terminal_text.hpp"
#include "types/id.hpp"

namespace quorvex::cli::commands::auth {
namespace {

using platform::Error;
using platform::Result;
namespace http = platform::http;

constexpr uint64_t kDefaultTtlSeconds = 604800;  // seven days, the server's maximum
constexpr const char* kNextHint = "next: quorvex workspace list && quorvex workspace use <ws_…>\n";

// The login URL: a non-blank --url (or QUORVEX_URL, which fills it), else a non-blank stored URL,
// else the local default; without trailing "/". A value that is blank, or nothing but "/", counts
// as not given, so no settings file is ever written with an empty URL.
std::string login_url(const std::optional<std::string>& flag, const Config& config) {
  // The flag comes first, so it wins over the stored URL. Slashes are stripped before the blank
  // test, which turns a value of "/" into an empty one and moves on to the next candidate.
  for (const auto* candidate : {&flag, &config.url}) {
    if (!*candidate) continue;
    std::string stripped = strip_trailing_slashes(**candidate);
    if (!is_blank(stripped)) return stripped;
  }
  return std::string(grammar::kLocalDefaultUrl);
}

// Redaction runs over the finished text, not over the arguments, so it covers each place where the
// two URLs are repeated, the suggested command included.
void print_repointing_warning(const std::string& old_url, const std::string& url) {
  // A password typed into either URL is not repeated on the terminal.
  print_err(http::redact_url_passwords(
      fmt::format("! repointing the CLI: {0} → {1}\n"
                  "  this is global (~/.config/quorvex/config.json) — every directory follows,\n"
                  "  and the {0} token is being replaced, not kept.\n"
                  "  to reach {1} *without* giving up {0}, cancel and re-run with --no-save:\n"
                  "    eval \"$(quorvex login --url {2} --no-save)\"\n",
                  old_url, url, shell_quote_if_needed(url))));
}

// Lists the workspaces the new token sees and selects the only one. Never fails: a listing that
// cannot be had counts as no workspaces.
void select_workspace(const http::Client& client, const std::string& url, const std::string& token,
                      Config& config) {
  // Stays empty on a transport failure, a status outside 200..299, unreadable JSON or a missing
  // `items` array; the function then prints only the hint.
  std::vector<std::pair<std::string, std::string>> pairs;
  auto response = client.send("GET", url + "/v1/workspaces", token);
  if (response && response->status >= 200 && response->status <= 299) {
    auto answer = parse_json(response->body.view());
    if (answer && answer->is_object()) {
      auto items = answer->find("items");
      if (items != answer->end() && items->is_array()) pairs = id_name_pairs(*items);
    }
  }
  // A choice is made only when there is nothing to choose between. If saving it fails, nothing is
  // reported as selected and control falls through to the hint, so the user can select the
  // workspace by command.
  if (pairs.size() == 1) {
    config.workspace = pairs[0].first;
    if (save_config(config)) {
      print_out(fmt::format("workspace: {} ({})\n", terminal_safe_line(pairs[0].second),
                            terminal_safe_line(pairs[0].first)));
      return;
    }
  } else if (pairs.size() > 1) {
    std::string out = "workspaces available:\n";
    for (const auto& [id, name] : pairs) {
      out += fmt::format("  {}  {}\n", terminal_safe_line(id), terminal_safe_line(name));
    }
    print_out(out);
  }
  print_out(kNextHint);
}

}  // namespace

Result<void> whoami(const ConnArgs& conn) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  Json me = QX_TRY(client.get("/v1/auth/me"));
  // One line is one answer: the server's texts may not break it or drive the terminal.
  std::string kind = terminal_safe_line(string_field(me, "kind", "?"));
  // The type is tested before the value is read, because get<std::string>() throws on a JSON value
  // that is not a string.
  bool has_user = me.is_object() && me.contains("userId") && me["userId"].is_string();
  if (has_user) {
    print_out(fmt::format("kind={} userId={}\n", kind,
                          terminal_safe_line(me["userId"].get<std::string>())));
  } else {
    print_out(fmt::format("kind={}\n", kind));
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> id_name_pairs(const Json& items) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!items.is_array()) return pairs;
  for (const Json& item : items) {
    // Elements without a text `id` are skipped, not treated as errors. With one usable element and
    // one without an id, the result has a single pair, and select_workspace selects it.
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id == item.end() || !id->is_string()) continue;
    pairs.emplace_back(id->get<std::string>(), string_field(item, "name", ""));
  }
  return pairs;
}

void print_unsaved_session(const std::string& url, const std::string& token,
                           const std::optional<std::string>& expiry) {
  print_err("▸ not saved — this session lives only in the shell you paste it into\n");
  if (expiry) print_err(fmt::format("  expires {}\n", terminal_safe_line(*expiry)));
  // These lines are meant for eval "$(…)", which runs whatever arrives on standard output. The
  // notes therefore go to standard error, and both values are shell-quoted so that each stays one
  // word.
  print_out(fmt::format("export QUORVEX_URL={}\nexport QUORVEX_TOKEN={}\n", shell_quote(url),
                        shell_quote(token)));
  print_err(fmt::format(
      "  eval \"$(quorvex login --url {} --no-save)\"  # to apply in one step\n"
      "  then: quorvex workspace list   # pick a workspace, export QUORVEX_WORKSPACE=<ws_…>\n",
      shell_quote_if_needed(url)));
}

Result<LoginResult> dev_login(const http::Client& client, const std::string& url,
                              const std::string& user_id, std::optional<uint64_t> ttl_seconds) {
  Json body = {{"ttlSeconds", ttl_seconds.value_or(kDefaultTtlSeconds)}, {"userId", user_id}};
  detail::Answer answer = QX_TRY(detail::post_json(client, url + "/v1/auth:login", body));
  if (answer.status < 200 || answer.status > 299) {
    // On this route these two statuses are taken to mean that the server offers no development
    // login, so the message points to the browser instead of showing the raw answer.
    if (answer.status == 403 || answer.status == 404) {
      return std::unexpected(Error(fmt::format(
          "{0} does not serve the dev login route — it is not a dev server. Run `quorvex login "
          "--url {0}` with no flags to sign in through the browser instead.",
          url)));
    }
    return std::unexpected(
        Error(fmt::format("login failed: status={} body={}", http::status_text(answer.status),
                          compact_json(answer.json))));
  }
  LoginResult result;
  auto token = detail::text_field(answer.json, "accessToken");
  // post_json turns an unreadable body into an empty object, so a successful status with a broken
  // body is reported here as a missing accessToken.
  if (!token) return std::unexpected(Error("login response missing accessToken"));
  QX_TRY_VOID(detail::check_token(*token, "the login response's accessToken"));
  result.token = std::move(*token);
  // If the answer names no user, the id that was asked for is kept.
  result.user_id = detail::text_field(answer.json, "userId").value_or(user_id);
  result.expires_at = detail::text_field(answer.json, "expiresAt");
  return result;
}

Result<void> login(const grammar::login::LoginArgs& args, PollClock& clock) {
  Config config = QX_TRY(load_config());
  // Checked before the URL is settled or any warning printed, so a malformed token ends the
  // command with no other effect.
  if (args.token) QX_TRY_VOID(detail::check_token(*args.token, "the token given with --token"));
  const std::string url = login_url(args.url, config);
  const bool stored_url = config.url && !is_blank(*config.url);
  const bool changed = stored_url && strip_trailing_slashes(*config.url) != url;
  if (changed && !args.no_save) print_repointing_warning(*config.url, url);

  if (args.token) {
    if (args.no_save) {
      print_unsaved_session(url, *args.token, std::nullopt);
      return {};
    }
    config.url = url;
    config.token = *args.token;
    // Nothing here tells whose token this is or when it ends, so the user and expiry of an earlier
    // login must not stay beside it.
    config.user_id.reset();
    config.expires_at.reset();
    // The selected workspace was chosen on the old server, so it is dropped when the URL changes
    // and kept when only the token is replaced.
    if (changed) config.workspace.reset();
    QX_TRY_VOID(save_config(config));
    print_out(fmt::format("stored token for {}\n", http::redact_url_passwords(url)));
    return {};
  }

  // A session the server issues but that cannot be saved is lost: refuse that first.
  if (!args.no_save) QX_TRY_VOID(check_config_writable());
  http::Client client(args.timeout_secs);
  LoginResult result;
  // An explicit user id takes precedence over minting a new one, and browser pairing is used when
  // neither was asked for.
  if (args.user_id) {
    result = QX_TRY(dev_login(client, url, *args.user_id, args.ttl_seconds));
  } else if (args.new_dev_user) {
    std::string fresh = types::UserId::generate().to_string();
    print_err(fmt::format("▸ minting a new dev identity: {}\n", fresh));
    result = QX_TRY(dev_login(client, url, fresh, args.ttl_seconds));
  } else {
    result = QX_TRY(browser_pairing(client, url, args.no_browser, clock));
  }

  if (args.no_save) {
    print_unsaved_session(url, result.token, result.expires_at);
    return {};
  }
  // All session fields are replaced together, including with empty optionals, so no user id or
  // expiry of the previous session survives.
  config.url = url;
  config.token = result.token;
  config.user_id = result.user_id;
  config.expires_at = result.expires_at;
  if (changed) config.workspace.reset();
  // By now the server has already issued the session, so a plain save error would hide that; the
  // added context names the user and the URL.
  if (auto saved = save_config(config); !saved) {
    return std::unexpected(
        std::move(saved.error())
            .context(fmt::format("the server issued a session for {} at {}, but it could not "
                                 "be saved; run `quorvex login` again once it can, or with "
                                 "--no-save",
                                 terminal_safe_line(result.user_id.value_or("?")),
                                 http::redact_url_passwords(url))));
  }

  std::string user = terminal_safe_line(result.user_id.value_or("?"));
  if (result.expires_at) {
    print_out(fmt::format("logged in as {} at {} (expires {})\n", user,
                          http::redact_url_passwords(url), terminal_safe_line(*result.expires_at)));
  } else {
    print_out(fmt::format("logged in as {} at {} (key does not expire)\n", user,
                          http::redact_url_passwords(url)));
  }
  // An existing selection is left alone. After a change of URL it was reset above, so the new
  // server's workspaces are looked up.
  if (!config.workspace) select_workspace(client, url, result.token, config);
  return {};
}

}  // namespace quorvex::cli::commands::auth
