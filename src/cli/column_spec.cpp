/*
 * Turns compact column declarations such as `sku:number(4):required` into ColumnSpec values, and
 * turns those back into text or output-contract JSON. A spec is split at ":", its code goes
 * through sheet::check_header_code, its kind through parse_kind, and the remaining segments set
 * flags. parse_columns_list applies this to a list and adds the rules that span specs;
 * parse_output_columns feeds a comma-separated text through that list step and then through
 * output_contract_column. No state is kept between calls, and the first failure ends the whole
 * parse.
 */
#include "cli/column_spec.hpp"

#include <fmt/format.h>

#include <set>

#include "cli/env.hpp"
#include "sheet/header_code.hpp"

namespace quorvex::cli {

using platform::Error;
using platform::Result;

namespace {

using Type = ColumnSpecKind::Type;

// Empty pieces are kept, so "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The result therefore has at least one element, which parse_column_spec relies on when it takes
// front(). The pieces are views into `text` and must not outlive its storage.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Reads an unsigned 32-bit decimal the way a strict integer reader does: an optional "+", then
// digits only, judged left to right, with the reader's own failure texts.
std::expected<std::uint32_t, std::string> read_u32(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `value` is at most 4294967295 before the next multiplication
    // and the 64-bit sum cannot wrap however long the input is. It also settles which failure
    // wins: "4294967296x" is reported as too large before the "x" is read.
    if (value > UINT32_MAX) return std::unexpected("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

// Expects a segment that starts with "number", as parse_kind has checked, because the first six
// characters are cut off unseen. What remains decides: nothing gives the default precision, "(4)"
// or " ( 4 )" gives 4, and text not wrapped in parentheses, such as the "s" of "numbers", ends in
// the last error.
Result<ColumnSpecKind> parse_number_kind(std::string_view segment) {
  std::string_view rest = trim_white_space(segment.substr(6));
  if (rest.empty()) return ColumnSpecKind::number(kDefaultNumberPrecision);
  if (rest.size() > 1 && rest.front() == '(' && rest.back() == ')') {
    std::string_view inner = rest.substr(1, rest.size() - 2);
    // Empty parentheses do not mean the default: "number()" reaches read_u32 as an empty text and
    // is refused there.
    auto precision = read_u32(trim_white_space(inner));
    if (!precision) {
      return std::unexpected(Error(fmt::format("bad number precision '{}' — N must be a whole "
                                               "number 0..={}",
                                               inner, kMaxNumberPrecision))
                                 .caused_by(precision.error()));
    }
    if (*precision > kMaxNumberPrecision) {
      return std::unexpected(Error(fmt::format(
          "number precision {} is above the {}-digit limit. Values with a longer fractional tail "
          "than the column's precision are truncated on write, so pick the scale your data "
          "needs: `number({})` at most.",
          *precision, kMaxNumberPrecision, kMaxNumberPrecision)));
    }
    return ColumnSpecKind::number(*precision);
  }
  return std::unexpected(Error(fmt::format(
      "bad number kind '{}' — write `number` for {} decimal places or `number(N)` to choose "
      "(N = 0..={})",
      segment, kDefaultNumberPrecision, kMaxNumberPrecision)));
}

// Names match exactly and in lower case only. The prefix test comes first, so "numbers" is
// reported as a bad number kind, not as an unknown kind.
Result<ColumnSpecKind> parse_kind(std::string_view segment) {
  if (segment.size() >= 6 && segment.starts_with("number")) return parse_number_kind(segment);
  if (segment == "text") return ColumnSpecKind::text();
  if (segment == "bool" || segment == "checkbox") return ColumnSpecKind::boolean();
  if (segment == "date") return ColumnSpecKind::date(false);
  if (segment == "datetime") return ColumnSpecKind::date(true);
  if (segment == "json") return ColumnSpecKind::json();
  if (segment == "auto") return ColumnSpecKind::automatic();
  if (segment.empty()) {
    return std::unexpected(
        Error(fmt::format("empty column kind — supported kinds: {}", kSupportedColumnKinds)));
  }
  return std::unexpected(Error(fmt::format("unknown column kind '{}' — supported kinds: {}",
                                           segment, kSupportedColumnKinds)));
}

// The kind name an output contract (and a header summary) uses: `datetime` is a date.
std::string_view contract_kind_name(const ColumnSpecKind& kind) {
  switch (kind.type) {
    case Type::kNumber:
      return "number";
    case Type::kBool:
      return "bool";
    case Type::kDate:
      return "date";
    case Type::kJson:
      return "json";
    case Type::kAuto:
      return "auto";
    case Type::kText:
      break;
  }
  // kText gets here through its break. A Type without a case of its own would too and be reported
  // as text, so a new kind needs a case above.
  return "text";
}

}  // namespace

Result<ColumnSpec> parse_column_spec(std::string_view spec) {
  std::vector<std::string_view> segments = split(spec, ':');
  for (auto& segment : segments) segment = trim_white_space(segment);

  ColumnSpec out;
  std::string_view code = segments.front();
  if (auto checked = sheet::check_header_code(code); !checked) {
    return std::unexpected(Error(fmt::format(
        "invalid column code '{}': {}. Codes are ASCII letters/digits/underscore, starting with a "
        "letter or underscore (e.g. `phone`, `signed_up_at`).",
        code, checked.error().message())));
  }
  out.code = std::string(code);
  // A bare code leaves `kind` unset instead of choosing text: output_contract_column refuses such
  // a spec, while render_column_spec writes it as text.
  if (segments.size() == 1) return out;

  // The second segment is read as the kind whatever it holds, so "phone:required" fails with an
  // unknown kind 'required' and "phone::required" with an empty one.
  auto kind = parse_kind(segments[1]);
  if (!kind) {
    return std::unexpected(
        std::move(kind).error().context(fmt::format("column '{}' (spec `{}`)", code, spec)));
  }
  out.kind = *kind;
  // Modifiers may come in either order, and a repeated one just sets its flag again. An empty
  // segment, as after a trailing ":", is refused as an unknown modifier.
  for (size_t i = 2; i < segments.size(); ++i) {
    if (segments[i] == "required") {
      out.required = true;
    } else if (segments[i] == "unique") {
      out.unique = true;
    } else {
      return std::unexpected(Error(fmt::format(
          "column '{}': unknown modifier '{}' in `{}` — supported modifiers: {} (spec is "
          "`code:kind[:modifier…]`)",
          code, segments[i], spec, kSupportedColumnModifiers)));
    }
  }
  return out;
}

Result<std::vector<ColumnSpec>> parse_columns_list(const std::vector<std::string>& items) {
  std::vector<ColumnSpec> specs;
  std::set<std::string, std::less<>> seen;
  for (const std::string& item : items) {
    std::string_view text = trim_white_space(item);
    if (text.empty()) continue;
    ColumnSpec spec = QX_TRY(parse_column_spec(text));
    // The set keeps its own copy of the code, so `spec` can still be moved into the list below.
    if (!seen.insert(spec.code).second) {
      return std::unexpected(Error(fmt::format(
          "column '{}' is declared twice in --columns — every column code must be unique within a "
          "table",
          spec.code)));
    }
    specs.push_back(std::move(spec));
  }
  // Tested after blank items are dropped, so a list holding nothing but blanks fails like an empty
  // one.
  if (specs.empty()) {
    return std::unexpected(Error(fmt::format(
        "--columns must name at least one column (spec: `code:kind[:modifier…]`, kinds: {})",
        kSupportedColumnKinds)));
  }
  return specs;
}

std::string render_column_spec(const ColumnSpec& spec) {
  std::string out = spec.code + ":";
  ColumnSpecKind kind = spec.kind.value_or(ColumnSpecKind::text());
  if (kind.type == Type::kNumber) {
    out += fmt::format("number({})", kind.precision);
  } else if (kind.type == Type::kDate && kind.with_time) {
    out += "datetime";
  } else {
    out += contract_kind_name(kind);
  }
  if (spec.required) out += ":required";
  if (spec.unique) out += ":unique";
  return out;
}

Result<Json> output_contract_column(const ColumnSpec& spec) {
  if (!spec.kind) {
    return std::unexpected(Error(fmt::format(
        "column '{}': missing kind (code:kind[:required]) — a derivation's output contract is "
        "type-checked on submit, so every column must name its type (kinds: {})",
        spec.code, kSupportedColumnKinds)));
  }
  if (spec.kind->type == Type::kAuto) {
    return std::unexpected(Error(fmt::format(
        "column '{}': `auto` is not an output-contract kind — the acceptance check has nothing to "
        "verify against an undecided type. Name the type the extraction produces.",
        spec.code)));
  }
  // Both checks above must pass first: the kind is dereferenced here, and its name goes into the
  // command suggested by the `unique` refusal.
  std::string_view kind = contract_kind_name(*spec.kind);
  if (spec.unique) {
    return std::unexpected(Error(fmt::format(
        "column '{}': `unique` is a table constraint, not part of an output contract. Declare it "
        "on the target column instead: quorvex table add-column <sheet> --columns \"{}:{}:unique\"",
        spec.code, spec.code, kind)));
  }
  // Only the kind's name is carried over: `price:number(4):required` becomes code "price", kind
  // "number", required true, without the precision.
  return Json{{"code", spec.code}, {"kind", std::string(kind)}, {"required", spec.required}};
}

Result<Json> parse_output_columns(std::string_view text) {
  std::vector<std::string> items;
  for (std::string_view piece : split(text, ',')) items.emplace_back(piece);
  std::vector<ColumnSpec> specs = QX_TRY(parse_columns_list(items));
  Json columns = Json::array();
  for (const ColumnSpec& spec : specs) columns.push_back(QX_TRY(output_contract_column(spec)));
  return columns;
}

}  // namespace quorvex::cli
