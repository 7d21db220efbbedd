// JSON values (nlohmann::json) read by our own strict reader and written by our own writer.
// The reader takes exactly one document, bounds nesting, keeps integers and floating-point numbers
// apart, and fails with "{reason} at line {l} column {c}". The writers put object members in
// ascending byte order of their names (nlohmann::json keeps objects in a std::map).
//
// Values exchanged with a server or a user's file keep every number as the text it was written
// with (`read_json_exact`), so that a number is shown, saved and sent back byte for byte; the
// accessors below read such a number on demand. Stored records, settings and manifests read
// numbers as values (`read_json`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvex::platform {

using Json = nlohmann::json;
// For records written in a declared member order (settings file, project binding): objects keep
// their members in insertion order. Everything else uses Json.
using OrderedJson = nlohmann::ordered_json;

// Arrays and objects may nest this many levels; the next level is refused.
inline constexpr std::size_t kJsonMaxNesting = 127;

// A JSON reading failure: what went wrong and where reading stopped. Lines count from 1; the
// column is the number of bytes between the start of that line and the position.
class JsonError {
 public:
  enum class Code {
    kEofWhileParsingList,
    kEofWhileParsingObject,
    kEofWhileParsingString,
    kEofWhileParsingValue,
    kExpectedColon,
    kExpectedListCommaOrEnd,
    kExpectedObjectCommaOrEnd,
    kExpectedSomeIdent,
    kExpectedSomeValue,
    kInvalidEscape,
    kInvalidNumber,
    kNumberOutOfRange,
    kInvalidUnicodeCodePoint,
    kControlCharacterWhileParsingString,
    kKeyMustBeAString,
    kLoneLeadingSurrogateInHexEscape,
    kTrailingComma,
    kTrailingCharacters,
    kUnexpectedEndOfHexEscape,
    kRecursionLimitExceeded,
    kDuplicateField,  // a name the caller asked to be unique came twice in one object; `name()`
  };

  JsonError(Code code, std::size_t line, std::size_t column, std::string name = {})
      : code_(code), line_(line), column_(column), name_(std::move(name)) {}

  Code code() const { return code_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // The repeated name of `kDuplicateField`; empty otherwise.
  const std::string& name() const { return name_; }
  // The reason alone, e.g. "trailing characters" or "duplicate field `path`".
  std::string reason() const;
  // "{reason} at line {line} column {column}", e.g. "trailing characters at line 1 column 3".
  std::string message() const;

 private:
  Code code_;
  std::size_t line_;
  std::size_t column_;
  std::string name_;
};

// Reads one JSON document. Space, tab, line feed and carriage return may surround it; anything
// else after it fails with "trailing characters". Arrays and objects may nest `max_nesting`
// levels. Integers become number_unsigned (non-negative) or number_integer (negative); "-0",
// numbers with a fraction or exponent, and integers beyond 64 bits become number_float. A name
// given twice in one object keeps its last value. Strings must be valid UTF-8. Throws nothing but
// `std::bad_alloc` when memory runs out (the partial value is released first).
std::expected<Json, JsonError> read_json(std::string_view text,
                                         std::size_t max_nesting = kJsonMaxNesting);
// As above, but a name listed in `unique_names` may come at most once in any one object; a
// repeat fails with `kDuplicateField` ("duplicate field `{name}`"). Readers of records whose
// known fields must not repeat pass those fields' names.
std::expected<Json, JsonError> read_json(std::string_view text, std::size_t max_nesting,
                                         std::span<const std::string_view> unique_names);

// As `read_json`, with every number kept as its exact text. A number that the writers would write
// back with the same text is held as a value: an integer that is the one decimal form of a 64-bit
// value ("0", "42", "-7") as that integer, a number with fraction or exponent in the writers'
// shortest form ("0.25", "1.0", "1e100") as a double. Any other number ("12.50", "-0", "1E-7",
// "1e400", "18446744073709551616") is held as its text (`is_json_number_text`). The number
// grammar is checked as strictly; no number is out of range.
std::expected<Json, JsonError> read_json_exact(std::string_view text,
                                               std::size_t max_nesting = kJsonMaxNesting);

// Reads `text` as `read_json` (no names listed) does and gives the same error for it, building
// nothing, in one pass: memory stays constant whatever the text holds.
std::expected<void, JsonError> check_json(std::string_view text,
                                          std::size_t max_nesting = kJsonMaxNesting);

// Reads `text` as `read_json_exact` does and gives the same error for it, building nothing: memory
// stays constant whatever the text holds. `JsonView` (platform/json_view.hpp) walks a text that
// passed.
std::expected<void, JsonError> check_json_exact(std::string_view text,
                                                std::size_t max_nesting = kJsonMaxNesting);

// Takes `value` apart, children first, and leaves it null, allocating nothing. nlohmann's own
// destructor of a non-empty array or object allocates a work list, and a destructor that fails to
// allocate ends the process; values that may be dropped while memory runs out go through this.
// The readers use it on a value they abandon, so running out of memory while reading is a
// `std::bad_alloc` for the caller, never the end of the process.
void release_json(Json& value) noexcept;

// A number text (one without a value of the same text) is held as a binary value of this subtype
// whose bytes are the text; the writers write those bytes as they are. Nothing else makes binary
// values of this subtype. nlohmann's own `dump()` does not know it: write with the writers below.
inline constexpr std::uint64_t kJsonNumberTextSubtype = 0x4E554D;  // "NUM"

// True for a number held as its text.
bool is_json_number_text(const Json& value);
// True for any number: integer, floating-point or number text.
bool is_json_number(const Json& value);
// The value `read_json_exact` gives for `text`, which must be a JSON number ("-0", "1.5e3") and
// nothing else; nullopt when it is not one.
std::optional<Json> json_number(std::string_view text);
// The value of an integer: a JSON integer, or a number text without fraction or exponent
// ("-0" is 0). Nullopt for anything else and for an integer that does not fit the type.
std::optional<std::uint64_t> json_uint64(const Json& value);
std::optional<std::int64_t> json_int64(const Json& value);

namespace detail {
// The writers' text of a double: the shortest digits that read back to `v`, as "1.0", "0.1",
// "1e100"; "null" when `v` is not finite. Appended to `out`.
void append_json_double(double v, std::string& out);
}  // namespace detail

// Compact text: no white space; members in byte order of their names; strings escape only the
// quotation mark, the reverse solidus and the control characters: below U+0020 (\b \t \n \f \r,
// others as \u00xx in lower-case hex), DEL and U+0080-U+009F (as \u007f, \u0080, ...); integers in
// decimal; other numbers in the shortest form that reads back to the same double ("1.0", "0.1",
// "1e100"); a number text as it is. Non-finite numbers are written as null and invalid UTF-8 in
// strings as U+FFFD. Never fails.
std::string write_json_compact(const Json& value);
void write_json_compact(const Json& value, std::string& out);

// As compact, but each array element and object member on its own line, indented by two blanks
// per level, with ": " after names; empty arrays and objects stay "[]" and "{}".
std::string write_json_pretty(const Json& value);

// The same forms for records with a declared member order: members in insertion order.
std::string write_json_compact(const OrderedJson& value);
std::string write_json_pretty(const OrderedJson& value);

// Structural equality: same type; integers equal by value (unsigned and signed alike), floats by
// value, an integer never equal to a float (1 differs from 1.0), number texts by their text;
// arrays in order; objects by name.
bool json_equal(const Json& a, const Json& b);

}  // namespace quorvex::platform
