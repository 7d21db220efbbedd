// Column specs: the command line's compact declaration of one typed column,
// `code[:kind][:modifier…]`. Parsing, the list rules of `--columns`-style options, the canonical
// text form, and the output-contract columns of a derivation. Pure text work: no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/api_client.hpp"
#include "platform/error.hpp"

namespace quorvex::cli {

// The kinds listed in messages and help.
inline constexpr std::string_view kSupportedColumnKinds =
    "text, number, number(N), bool (alias: checkbox), date, datetime, json, auto";
inline constexpr std::string_view kSupportedColumnModifiers = "required, unique";
// `number` without a precision; `number(N)` takes 0..kMaxNumberPrecision.
inline constexpr std::uint32_t kDefaultNumberPrecision = 2;
inline constexpr std::uint32_t kMaxNumberPrecision = 10;

struct ColumnSpecKind {
  enum class Type { kText, kNumber, kBool, kDate, kJson, kAuto };

  Type type = Type::kText;
  std::uint32_t precision = 0;  // decimal places; kNumber only
  bool with_time = false;       // `datetime`; kDate only

  static ColumnSpecKind text() { return {Type::kText}; }
  static ColumnSpecKind number(std::uint32_t precision) { return {Type::kNumber, precision}; }
  static ColumnSpecKind boolean() { return {Type::kBool}; }
  static ColumnSpecKind date(bool with_time) { return {Type::kDate, 0, with_time}; }
  static ColumnSpecKind json() { return {Type::kJson}; }
  static ColumnSpecKind automatic() { return {Type::kAuto}; }

  bool operator==(const ColumnSpecKind&) const = default;
};

struct ColumnSpec {
  std::string code;                    // a valid header code
  std::optional<ColumnSpecKind> kind;  // none when the spec has no kind segment at all
  bool required = false;
  bool unique = false;

  bool operator==(const ColumnSpec&) const = default;
};

// Parses one spec (callers pass it trimmed and not empty). Kind failures carry the context
// "column '{code}' (spec `{spec}`)"; code and modifier failures are single messages.
platform::Result<ColumnSpec> parse_column_spec(std::string_view spec);

// The list rules: items trimmed, blank ones skipped, each parsed, a code declared twice refused,
// and at least one spec required. Keeps the input order (the first spec is the primary key).
platform::Result<std::vector<ColumnSpec>> parse_columns_list(const std::vector<std::string>& items);

// The canonical text of a spec: "code:kind[:required][:unique]", an absent kind as "text", a
// number always with its precision, the checkbox alias as "bool".
std::string render_column_spec(const ColumnSpec& spec);

// One output-contract column {code, kind, required} of a derivation; refuses a spec without a
// kind, the `auto` kind and the `unique` modifier.
platform::Result<Json> output_contract_column(const ColumnSpec& spec);

// Splits `text` at ",", applies the list rules, then converts every spec with
// `output_contract_column`: a JSON array in spec order.
platform::Result<Json> parse_output_columns(std::string_view text);

}  // namespace quorvex::cli
