/*
 * Lists and creates workspaces through the server's `/v1/workspaces` endpoint, and records a
 * default one in the local config. The two server commands build an `ApiClient` from the
 * connection arguments and print plain text instead of the JSON answer; `use` makes no request.
 * `create` takes its slug from `derive_slug` when the caller gives none.
 */
#include "cli/commands/workspace.hpp"

#include <fmt/format.h>

#include "cli/api_client.hpp"
#include "cli/config.hpp"
#include "cli/terminal_text.hpp"

namespace quorvex::cli::commands::workspace {

// Separators are only remembered and written as one dash before the next letter or digit, so runs
// collapse and neither end gets a dash: " Foo -- Bar 2!" gives "foo-bar-2". A name without ASCII
// letters or digits gives an empty string.
std::string derive_slug(std::string_view name) {
  std::string slug;
  bool pending_dash = false;
  for (char ch : name) {
    // Every byte of a multi-byte character is >= 0x80, so non-ASCII letters act as separators.
    auto c = static_cast<unsigned char>(ch);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) {
      pending_dash = true;
      continue;
    }
    if (pending_dash && !slug.empty()) slug.push_back('-');
    pending_dash = false;
    // Setting bit 0x20 lowercases an ASCII letter ('A' 0x41 becomes 'a' 0x61) and leaves a
    // lowercase one as it is.
    slug.push_back(letter ? static_cast<char>(c | 0x20) : ch);
  }
  return slug;
}

platform::Result<void> list(const ConnArgs& conn) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  Json answer = QX_TRY(client.get("/v1/workspaces"));
  // Points into `answer`, and stays null when `items` is missing, no array or empty, so all of
  // these print the same line.
  const Json* items = nullptr;
  if (answer.is_object()) {
    auto it = answer.find("items");
    if (it != answer.end() && it->is_array() && !it->empty()) items = &*it;
  }
  if (items == nullptr) {
    print_out("(no workspaces)\n");
    return {};
  }
  std::string out;
  for (const auto& item : *items) {
    // One line per workspace: a server text must not forge rows or drive the terminal.
    out += fmt::format("{}\t{}\t{}\n", terminal_safe_line(string_field(item, "id", "?")),
                       terminal_safe_line(string_field(item, "name", "")),
                       terminal_safe_line(string_field(item, "slug", "")));
  }
  print_out(out);
  return {};
}

platform::Result<void> create(const ConnArgs& conn, const std::string& name,
                              const std::optional<std::string>& slug) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  std::string chosen = slug ? *slug : derive_slug(name);
  // Only a derived slug is checked, before any request is sent; a given one goes to the server
  // unchanged.
  if (!slug && chosen.empty()) {
    return std::unexpected(platform::Error(fmt::format(
        "cannot derive a slug from '{}' (no ascii letters/digits) — pass --slug", name)));
  }
  Json body = {{"name", name}, {"slug", chosen}};
  Json answer = QX_TRY(client.post("/v1/workspaces", body));
  std::string id = terminal_safe_line(string_field(answer, "id", "?"));
  print_out(
      fmt::format("created workspace {} ({}, slug {})\nmake it the default: quorvex "
                  "workspace use {}\n",
                  id, name, chosen, id));
  return {};
}

platform::Result<void> use(const std::string& wid) {
  // The whole config is loaded and saved back, with only the workspace replaced.
  Config config = QX_TRY(load_config());
  config.workspace = wid;
  QX_TRY_VOID(save_config(config));
  print_out(fmt::format("default workspace set to {}\n", wid));
  return {};
}

}  // namespace quorvex::cli::commands::workspace
