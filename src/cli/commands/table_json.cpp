/*
 * Translates between column specs, the server's sheet JSON and the text shown to the user. Reads
 * go through a lookup that turns a wrong shape into a null pointer, so the field readers and
 * header summaries fall back to defaults instead of failing. Request bodies are built the other
 * way, from specs to headers to a whole sheet. Summaries feed the column lines and --set examples,
 * while resolving codes to ids is strict and reports a code it cannot find.
 */
#include "cli/commands/table_json.hpp"

#include <fmt/format.h>

#include <map>

#include "cli/env.hpp"
#include "cli/sheet_schema.hpp"
#include "cli/shell_quote.hpp"

namespace quorvex::cli::commands {

using platform::Error;
using platform::Result;

namespace {

constexpr size_t kSetExamples = 4;

// The pointer refers into value, so the caller has to keep value alive and unmodified while using
// it; array_field passes the same pointer on.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Samples are placed into a command line unquoted, so the json one brings its own single quotes.
// Text and unknown kinds get an ellipsis to fill in.
std::string_view sample_value(std::string_view kind) {
  if (kind == "number") return "0";
  if (kind == "bool") return "true";
  if (kind == "date") return "2026-01-31";
  if (kind == "json") return "'{}'";
  return "…";
}

}  // namespace

// The string "true" or the number 1 reads as false.
bool flag_field(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m != nullptr && m->is_boolean() && m->get<bool>();
}

// False, 0 and an empty string count as present.
bool present_field(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m != nullptr && !m->is_null();
}

const Json* array_field(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m != nullptr && m->is_array() ? m : nullptr;
}

Json header_summary(const Json& header) {
  return Json{{"id", string_field(header, "id", "?")},
              {"code", string_field(header, "code", "?")},
              {"kind", meta_kind(member(header, "meta"))},
              {"required", flag_field(header, "required")},
              {"unique", flag_field(header, "unique")}};
}

std::vector<Json> header_summaries(const Json& sheet) {
  std::vector<Json> summaries;
  if (const Json* headers = array_field(sheet, "headers")) {
    for (const Json& header : *headers) summaries.push_back(header_summary(header));
  }
  return summaries;
}

Json new_header_body(const ColumnSpec& spec) {
  using Type = ColumnSpecKind::Type;
  Json body = {{"code", spec.code},
               {"displayName", spec.code},
               {"required", spec.required},
               {"unique", spec.unique}};
  ColumnSpecKind kind = spec.kind.value_or(ColumnSpecKind::text());
  // The shape of meta differs by kind: bool is a bare string, while the other kinds that set it
  // use an object with the kind as its single key, as in {"date":{"with_time":true}}.
  switch (kind.type) {
    case Type::kText:
      body["meta"] = {{"text", {{"multiline", false}}}};
      break;
    case Type::kNumber:
      body["meta"] = {{"number", {{"precision", kind.precision}}}};
      break;
    case Type::kBool:
      body["meta"] = "bool";
      break;
    case Type::kDate:
      body["meta"] = {{"date", {{"with_time", kind.with_time}}}};
      break;
    case Type::kJson:
      body["meta"] = {{"json", Json::object()}};
      break;
    case Type::kAuto:
      break;
  }
  return body;
}

Json create_sheet_body(std::string_view name, const std::optional<std::string>& description,
                       const std::vector<ColumnSpec>& specs, bool append_only) {
  Json headers = Json::array();
  for (const ColumnSpec& spec : specs) headers.push_back(new_header_body(spec));
  Json body = {{"name", std::string(name)},
               {"headers", std::move(headers)},
               {"primaryKeyCode", specs.front().code}};
  // A blank description leaves the key out, unlike describe, which sends null to clear an existing
  // one.
  if (description) {
    std::string_view trimmed = trim_white_space(*description);
    if (!trimmed.empty()) body["description"] = std::string(trimmed);
  }
  if (append_only) body["mutationPolicy"] = "append_only";
  return body;
}

std::string columns_line(const std::vector<Json>& summaries) {
  std::string items;
  for (const Json& summary : summaries) {
    if (!items.empty()) items += " · ";
    items += fmt::format("{} {}", string_field(summary, "code", "?"),
                         string_field(summary, "kind", "?"));
  }
  return fmt::format("{} column(s): {}", summaries.size(), items);
}

// A number column qty gives --set qty=0. With five summaries the first four are shown and the
// trailing ellipsis stands for the fifth.
std::string set_examples(const std::vector<Json>& summaries) {
  std::string out;
  for (size_t i = 0; i < summaries.size() && i < kSetExamples; ++i) {
    if (!out.empty()) out += ' ';
    out += fmt::format("--set {}={}", hint_word(string_field(summaries[i], "code", "?")),
                       sample_value(string_field(summaries[i], "kind", "text")));
  }
  if (summaries.size() > kSetExamples) out += " …";
  return out;
}

std::string hint_word(std::string_view word) {
  if (word == "?") return std::string(word);
  return shell_quote_if_needed(word);
}

Result<std::vector<std::string>> resolve_header_ids(const Json& sheet,
                                                    const std::vector<std::string>& codes) {
  const Json* headers = array_field(sheet, "headers");
  if (headers == nullptr) return std::unexpected(Error("source sheet response carries no headers"));
  std::map<std::string, std::string, std::less<>> id_by_code;
  for (const Json& header : *headers) {
    const Json* code = member(header, "code");
    const Json* id = member(header, "id");
    // Headers lacking a string code or id are skipped, so asking for one fails below as an unknown
    // code. When two headers share a code, the later one wins.
    if (code == nullptr || id == nullptr || !code->is_string() || !id->is_string()) continue;
    id_by_code[code->get<std::string>()] = id->get<std::string>();
  }
  std::vector<std::string> ids;
  // One unknown code fails the whole call, with no partial list. A code given twice yields its id
  // twice.
  for (const std::string& code : codes) {
    auto it = id_by_code.find(code);
    if (it == id_by_code.end()) {
      return std::unexpected(
          Error(fmt::format("column code '{}' is not in the source sheet's schema", code)));
    }
    ids.push_back(it->second);
  }
  return ids;
}

}  // namespace quorvex::cli::commands
