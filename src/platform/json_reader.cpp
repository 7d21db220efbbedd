// The strict JSON reader: recursive descent over bytes, positions reported where reading stopped.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "platform/json.hpp"
#include "platform/json_escape.hpp"
#include "platform/utf8.hpp"

namespace quorvex::platform {

std::string JsonError::reason() const {
  switch (code_) {
    case Code::kEofWhileParsingList:
      return "EOF while parsing a list";
    case Code::kEofWhileParsingObject:
      return "EOF while parsing an object";
    case Code::kEofWhileParsingString:
      return "EOF while parsing a string";
    case Code::kEofWhileParsingValue:
      return "EOF while parsing a value";
    case Code::kExpectedColon:
      return "expected `:`";
    case Code::kExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case Code::kExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case Code::kExpectedSomeIdent:
      return "expected ident";
    case Code::kExpectedSomeValue:
      return "expected value";
    case Code::kInvalidEscape:
      return "invalid escape";
    case Code::kInvalidNumber:
      return "invalid number";
    case Code::kNumberOutOfRange:
      return "number out of range";
    case Code::kInvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case Code::kControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::kKeyMustBeAString:
      return "key must be a string";
    case Code::kLoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case Code::kTrailingComma:
      return "trailing comma";
    case Code::kTrailingCharacters:
      return "trailing characters";
    case Code::kUnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case Code::kRecursionLimitExceeded:
      return "recursion limit exceeded";
    case Code::kDuplicateField:
      return fmt::format("duplicate field `{}`", name_);
  }
  return "invalid JSON";
}

std::string JsonError::message() const {
  return fmt::format("{} at line {} column {}", reason(), line_, column_);
}

namespace {

using Code = JsonError::Code;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer-only number text held as a 64-bit integer when the text is that integer's one decimal
// form; false leaves `out` untouched.
bool set_integer(std::string_view text, bool positive, Json& out) {
  const std::string_view digits = positive ? text : text.substr(1);
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
  if (positive) {
    out = magnitude;
    return true;
  }
  // "-0" is not an integer's one decimal form, nor is a negative beyond the signed range.
  if (magnitude != 0 && magnitude <= (uint64_t{1} << 63)) {
    out = static_cast<int64_t>(uint64_t{0} - magnitude);
    return true;
  }
  return false;
}

Json make_number_text(std::string_view text) {
  // Not `Json::binary(...)`: it marks the value binary before allocating its bytes, and a failed
  // allocation then leaves a value whose destruction crashes. Constructed as binary (a constructor
  // that throws destroys nothing), the value is whole before its bytes are allocated.
  Json value(Json::value_t::binary);
  auto& bytes = value.get_binary();
  bytes.assign(text.begin(), text.end());
  bytes.set_subtype(kJsonNumberTextSubtype);
  return value;
}

// One reading pass. Members return false after recording the first error in `error_`.
// Positions: `fail` reports the current index (after what was consumed), `fail_peek` the index
// one past the byte that was looked at but not consumed.
class Reader {
 public:
  Reader(std::string_view text, std::size_t max_nesting,
         std::span<const std::string_view> unique_names = {}, bool exact_numbers = false)
      : s_(text),
        remaining_depth_(max_nesting + 1),
        unique_names_(unique_names),
        exact_numbers_(exact_numbers) {}

  std::expected<Json, JsonError> read_document() {
    Json value;
    bool ok = false;
    try {
      ok = parse_value(&value) && at_document_end();
    } catch (...) {
      // Out of memory half-way: the partial value goes without the allocation nlohmann's own
      // destructor would make, so the failure reaches the caller instead of ending the process.
      release_json(value);
      throw;
    }
    if (!ok) {
      release_json(value);
      return std::unexpected(*error_);
    }
    return value;
  }

  // Reads as `read_document` does, building nothing.
  std::expected<void, JsonError> check_document() {
    if (!parse_value(nullptr) || !at_document_end()) return std::unexpected(*error_);
    return {};
  }

 private:
  bool fail_at(Code code, std::size_t index, std::string name = {}) {
    std::size_t line_start = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    error_.emplace(code, line, index - line_start, std::move(name));
    return false;
  }
  bool fail(Code code) { return fail_at(code, i_); }
  bool fail_peek(Code code) { return fail_at(code, std::min(s_.size(), i_ + 1)); }

  bool at_end() const { return i_ >= s_.size(); }

  bool at_document_end() {
    skip_whitespace();
    if (i_ < s_.size()) return fail_peek(Code::kTrailingCharacters);
    return true;
  }

  void skip_whitespace() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++i_;
    }
  }

  // `out` null: the value is checked and skipped, nothing is built.
  bool parse_value(Json* out) {
    skip_whitespace();
    if (at_end()) return fail_peek(Code::kEofWhileParsingValue);
    switch (s_[i_]) {
      case 'n':
        ++i_;
        if (!parse_ident("ull")) return false;
        if (out != nullptr) *out = nullptr;
        return true;
      case 't':
        ++i_;
        if (!parse_ident("rue")) return false;
        if (out != nullptr) *out = true;
        return true;
      case 'f':
        ++i_;
        if (!parse_ident("alse")) return false;
        if (out != nullptr) *out = false;
        return true;
      case '-':
        ++i_;
        return parse_number(false, out);
      case '"': {
        ++i_;
        if (out == nullptr) {
          return skip_string();
        }
        std::string str;
        if (!parse_string(str)) return false;
        *out = std::move(str);
        return true;
      }
      case '[':
        if (--remaining_depth_ == 0) return fail_peek(Code::kRecursionLimitExceeded);
        ++i_;
        if (!parse_array(out)) return false;
        ++remaining_depth_;
        return true;
      case '{':
        if (--remaining_depth_ == 0) return fail_peek(Code::kRecursionLimitExceeded);
        ++i_;
        if (!parse_object(out)) return false;
        ++remaining_depth_;
        return true;
      default:
        if (is_digit(s_[i_])) return parse_number(true, out);
        return fail_peek(Code::kExpectedSomeValue);
    }
  }

  bool parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return fail(Code::kEofWhileParsingValue);
      if (s_[i_++] != expected) return fail(Code::kExpectedSomeIdent);
    }
    return true;
  }

  // `i_` is at the first digit; a minus sign, if any, was consumed just before.
  bool parse_number(bool positive, Json* target) {
    const std::size_t start = positive ? i_ : i_ - 1;
    if (at_end()) return fail(Code::kEofWhileParsingValue);
    const char first = s_[i_++];
    if (first == '0') {
      if (!at_end() && is_digit(s_[i_])) return fail_peek(Code::kInvalidNumber);
    } else if (is_digit(first)) {
      while (!at_end() && is_digit(s_[i_])) ++i_;
    } else {
      return fail(Code::kInvalidNumber);
    }
    bool is_float = false;
    if (!at_end() && s_[i_] == '.') {
      ++i_;
      if (at_end()) return fail_peek(Code::kEofWhileParsingValue);
      if (!is_digit(s_[i_])) return fail_peek(Code::kInvalidNumber);
      while (!at_end() && is_digit(s_[i_])) ++i_;
      is_float = true;
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (at_end()) return fail(Code::kEofWhileParsingValue);
      if (!is_digit(s_[i_++])) return fail(Code::kInvalidNumber);
      while (!at_end() && is_digit(s_[i_])) ++i_;
      is_float = true;
    }
    const std::string_view text = s_.substr(start, i_ - start);
    // Kept as text, every number that passed the grammar is accepted.
    if (target == nullptr && exact_numbers_) return true;
    Json unused;
    Json& out = target != nullptr ? *target : unused;
    if (!is_float && set_integer(text, positive, out)) return true;
    if (exact_numbers_) {
      if (is_float && set_shortest_double(text, out)) return true;
      out = make_number_text(text);
      return true;
    }
    return parse_float(text, out);
  }

  // Holds a number with fraction or exponent as a double when the writers would give it back
  // with the same text; false leaves `out` untouched.
  bool set_shortest_double(std::string_view text, Json& out) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return false;
    scratch_.clear();
    detail::append_json_double(value, scratch_);
    if (scratch_ != text) return false;
    out = value;
    return true;
  }

  bool parse_float(std::string_view text, Json& out) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // Tell overflow (refused) from underflow (a zero or subnormal, accepted).
      const std::string copy(text);
      value = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(value)) return fail(Code::kNumberOutOfRange);
    } else if (ec != std::errc()) {
      return fail(Code::kInvalidNumber);
    }
    out = value;
    return true;
  }

  // `i_` is just after the opening quotation mark.
  bool parse_string(std::string& out) { return read_string(&out); }

  // Checks a string without keeping it: only an escape's few bytes are ever decoded, so a long
  // string costs no copy of itself.
  bool skip_string() { return read_string(nullptr); }

  // `i_` is just after the opening quotation mark; the decoded text is appended to `out` when it
  // is given. Raw runs end at ASCII bytes and an escape decodes to whole characters, so checking
  // each run's UTF-8 on its own finds exactly what checking the decoded text would; the failure is
  // reported after the closing quotation mark either way.
  bool read_string(std::string* out) {
    std::size_t start = i_;
    bool non_ascii = false;
    bool bad_utf8 = false;
    auto take_run = [&] {
      const std::string_view run = s_.substr(start, i_ - start);
      if (non_ascii && !bad_utf8 && !is_valid_utf8(run)) bad_utf8 = true;
      non_ascii = false;
      if (out != nullptr) out->append(run);
    };
    for (;;) {
      while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        non_ascii |= c >= 0x80;
        ++i_;
      }
      if (at_end()) return fail(Code::kEofWhileParsingString);
      const char c = s_[i_];
      if (c == '"') {
        take_run();
        ++i_;
        if (bad_utf8) return fail(Code::kInvalidUnicodeCodePoint);
        return true;
      }
      if (c == '\\') {
        take_run();
        ++i_;
        if (out != nullptr) {
          if (!parse_escape(*out)) return false;
        } else {
          escape_.clear();
          if (!parse_escape(escape_)) return false;
        }
        start = i_;
        continue;
      }
      ++i_;
      return fail(Code::kControlCharacterWhileParsingString);
    }
  }

  // `i_` is just after the reverse solidus.
  bool parse_escape(std::string& out) {
    auto cp = json_detail::decode_escape(s_, i_);
    if (!cp) return fail(cp.error());
    append_utf8(out, *cp);
    return true;
  }

  // `i_` is just after "[".
  bool parse_array(Json* out) {
    Json::array_t* elements = nullptr;
    if (out != nullptr) {
      *out = Json::array();
      elements = &out->get_ref<Json::array_t&>();
    }
    for (bool first = true;; first = false) {
      skip_whitespace();
      if (at_end()) return fail_peek(Code::kEofWhileParsingList);
      const char c = s_[i_];
      if (c == ']') {
        ++i_;
        return true;
      }
      if (!first) {
        if (c != ',') return fail_peek(Code::kExpectedListCommaOrEnd);
        ++i_;
        skip_whitespace();
        if (at_end()) return fail_peek(Code::kEofWhileParsingValue);
        if (s_[i_] == ']') return fail_peek(Code::kTrailingComma);
      }
      if (!parse_value(elements != nullptr ? &elements->emplace_back() : nullptr)) return false;
    }
  }

  // `i_` is just after "{".
  bool parse_object(Json* out) {
    Json::object_t* members = nullptr;
    if (out != nullptr) {
      *out = Json::object();
      members = &out->get_ref<Json::object_t&>();
    }
    for (bool first = true;; first = false) {
      skip_whitespace();
      if (at_end()) return fail_peek(Code::kEofWhileParsingObject);
      char c = s_[i_];
      if (c == '}') {
        ++i_;
        return true;
      }
      if (!first) {
        if (c != ',') return fail_peek(Code::kExpectedObjectCommaOrEnd);
        ++i_;
        skip_whitespace();
        if (at_end()) return fail_peek(Code::kEofWhileParsingValue);
        c = s_[i_];
        if (c == '}') return fail_peek(Code::kTrailingComma);
      }
      if (c != '"') return fail_peek(Code::kKeyMustBeAString);
      ++i_;
      if (members == nullptr) {
        if (!skip_string() || !parse_colon()) return false;
        if (!parse_value(nullptr)) return false;
        continue;
      }
      std::string name;
      if (!parse_string(name) || !parse_colon()) return false;
      // One look-up per member; names that come in ascending order (as writers like ours put
      // them) go in at the end without a search.
      const std::size_t count = members->size();
      auto member = members->try_emplace(members->end(), std::move(name));
      if (members->size() == count && std::find(unique_names_.begin(), unique_names_.end(),
                                                member->first) != unique_names_.end()) {
        return fail_at(Code::kDuplicateField, i_, member->first);
      }
      // A repeated name keeps its last value: parsing assigns the whole value.
      if (!parse_value(&member->second)) return false;
    }
  }

  // After a member's name: white space and the colon.
  bool parse_colon() {
    skip_whitespace();
    if (at_end()) return fail_peek(Code::kEofWhileParsingObject);
    if (s_[i_] != ':') return fail_peek(Code::kExpectedColon);
    ++i_;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t remaining_depth_;
  std::optional<JsonError> error_;
  std::span<const std::string_view> unique_names_;
  bool exact_numbers_;
  std::string scratch_;  // the writers' text of a double, compared with the text read
  std::string escape_;   // the decoded text of one escape in a string checked but not kept
};

}  // namespace

std::expected<Json, JsonError> read_json(std::string_view text, std::size_t max_nesting) {
  return Reader(text, max_nesting).read_document();
}

std::expected<Json, JsonError> read_json_exact(std::string_view text, std::size_t max_nesting) {
  return Reader(text, max_nesting, {}, /*exact_numbers=*/true).read_document();
}

std::expected<Json, JsonError> read_json(std::string_view text, std::size_t max_nesting,
                                         std::span<const std::string_view> unique_names) {
  return Reader(text, max_nesting, unique_names).read_document();
}

std::expected<void, JsonError> check_json(std::string_view text, std::size_t max_nesting) {
  return Reader(text, max_nesting).check_document();
}

std::expected<void, JsonError> check_json_exact(std::string_view text, std::size_t max_nesting) {
  return Reader(text, max_nesting, {}, /*exact_numbers=*/true).check_document();
}

void release_json(Json& value) noexcept {
  // Children first, so that every container reaches nlohmann's destructor empty; nesting is
  // bounded by the reader, so the recursion is too.
  if (value.is_array()) {
    auto& elements = value.get_ref<Json::array_t&>();
    for (Json& e : elements) release_json(e);
    elements.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    for (auto& member : members) release_json(member.second);
    members.clear();
  }
  value = nullptr;
}

bool is_json_number_text(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kJsonNumberTextSubtype;
}

bool is_json_number(const Json& value) { return value.is_number() || is_json_number_text(value); }

std::optional<Json> json_number(std::string_view text) {
  if (text.empty() || !(text[0] == '-' || is_digit(text[0])) || !is_digit(text.back())) {
    return std::nullopt;
  }
  auto value = read_json_exact(text, 0);
  if (!value || !is_json_number(*value)) return std::nullopt;
  return std::move(*value);
}

namespace {

// The sign and digits of an integer, or nullopt for a number that is not one.
struct IntegerText {
  bool negative;
  std::string_view digits;
};

std::optional<IntegerText> integer_text(const Json& value) {
  if (!is_json_number_text(value)) return std::nullopt;
  const auto& bytes = value.get_binary();
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  return IntegerText{negative, text};
}

std::optional<uint64_t> magnitude_of(std::string_view digits) {
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<uint64_t> json_uint64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<uint64_t>(v);
  }
  auto integer = integer_text(value);
  if (!integer) return std::nullopt;
  auto magnitude = magnitude_of(integer->digits);
  if (!magnitude || (integer->negative && *magnitude != 0)) return std::nullopt;
  return magnitude;
}

std::optional<int64_t> json_int64(const Json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  auto integer = integer_text(value);
  if (!integer) return std::nullopt;
  auto magnitude = magnitude_of(integer->digits);
  if (!magnitude) return std::nullopt;
  if (!integer->negative) {
    if (*magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(*magnitude);
  }
  if (*magnitude > (uint64_t{1} << 63)) return std::nullopt;
  return static_cast<int64_t>(uint64_t{0} - *magnitude);
}

}  // namespace quorvex::platform
