// Walking a JSON document in place. The text is checked once as `read_json_exact` reads it; its
// values are then looked at, converted and written out one at a time, so that a large answer needs
// its own bytes and little more, instead of a tree many times its size.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace quorvex::platform {

struct JsonMember;
struct JsonMemberView;
class JsonView;

// Where the streaming writers below hand their text: pieces of about 64 KiB, each ending at a
// character boundary (so each may be made terminal-safe on its own).
using JsonSink = std::function<void(std::string_view)>;

// One value of a checked document: a view of its text, without the white space around it. The
// document's text must outlive every view of it. Views are only made from a text that passed
// `view_json_exact`, so walking one never fails.
class JsonView {
 public:
  enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };

  Kind kind() const;
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }
  bool is_string() const { return kind() == Kind::kString; }
  // The value's text as it stands in the document.
  std::string_view text() const { return text_; }

  // The value as `read_json_exact` gives it for `text()`. Builds the whole value: meant for the
  // small pieces (a cell, a row, a member) of a large document.
  Json value() const;

  // An array without elements or an object without members.
  bool empty() const;

  // An array's elements in order: the first, then each following one; none past the last and
  // none for a value that is not an array.
  std::optional<JsonView> first_element() const;
  std::optional<JsonView> next_element(const JsonView& previous) const;

  // An object's members as `read_json_exact` holds them: in ascending byte order of their decoded
  // names, a name given twice once, with its last value. Empty for a value that is not an object.
  // Costs one entry per member of this object (not of the values inside it): for small objects;
  // `for_each_member` walks any object.
  std::vector<JsonMember> members() const;
  // The first of `members()` (the least name, with its last value), found without the others and
  // without copying its name; none for an object without members or a value that is not an object.
  std::optional<JsonMemberView> first_member() const;
  // The (last) value of member `name`; none when absent or when this is not an object.
  std::optional<JsonView> find(std::string_view name) const;

  // The decoded text of a string whose text decodes to at most `max_bytes` bytes; none for a longer
  // one and for a value that is not a string. Builds nothing for a string too long to qualify, so
  // that comparing a name of any size with short ones costs no copy of it.
  std::optional<std::string> string_value(std::size_t max_bytes) const;

 private:
  friend std::expected<JsonView, JsonError> view_json_exact(std::string_view, std::size_t);
  friend void for_each_member(const JsonView& object,
                              const std::function<void(const JsonView&, const JsonView&)>&);
  explicit JsonView(std::string_view text) : text_(text) {}
  // The view of the value that starts at `offset` of this value's text.
  JsonView at(std::size_t offset) const;

  std::string_view text_;
};

struct JsonMember {
  std::string name;  // decoded
  JsonView value;
};

// A member as it stands in the text: its name as a string value (quoted and escaped as sent;
// `write_json_string_text` gives its decoded text) and its value.
struct JsonMemberView {
  JsonView name;
  JsonView value;
};

// Checks `text` as one document, exactly as `read_json_exact` would (same error for the same
// text), and gives the view of its value. Memory stays constant whatever the text holds.
std::expected<JsonView, JsonError> view_json_exact(std::string_view text,
                                                   std::size_t max_nesting = kJsonMaxNesting);

// Calls `fn(name, value)` for each member of an object, in the order of `members()`, with the name
// as a string value (quoted and escaped as sent, so that a name of any size is handed on without a
// copy: `write_json_string_text` writes its decoded text, `string_value` gives a short one).
// Members in ascending order of their names, as servers send them, are walked where they stand
// with nothing held; an object whose members are out of order costs four bytes per member (eight
// beyond 4 GiB of text) while it is walked, and its names are compared where they stand. Nothing
// for a value that is not an object.
void for_each_member(const JsonView& object,
                     const std::function<void(const JsonView& name, const JsonView& value)>& fn);

// The streaming writers: the same bytes as the writers of platform/json.hpp give for
// `value.value()`, made from the text as it goes, so that no value is built whole. Memory stays
// constant but for objects whose members are out of order (as above).
//
// `write_json_compact(value.value())`.
void write_json_compact(const JsonView& value, const JsonSink& sink);
// `write_json_pretty(value.value())`.
void write_json_pretty(const JsonView& value, const JsonSink& sink);
// `write_json_pretty(value.value())` as it stands inside a pretty document, `indent` levels deep:
// its lines after the first start with `indent` more levels of two blanks.
void write_json_pretty(const JsonView& value, const JsonSink& sink, std::size_t indent);
// `write_json_pretty` of an object with member `name` set to `value`: replacing the member of that
// name (every one, when the name is given twice) or added in its place in the order of names.
// `name` is UTF-8 without a quotation mark or a reverse solidus. A value that is no object is
// written unchanged.
void write_json_pretty_setting(const JsonView& object, std::string_view name, const JsonView& value,
                               const JsonSink& sink);
// The decoded text of a string (the value's `std::string`); nothing for a value that is not one.
void write_json_string_text(const JsonView& string, const JsonSink& sink);
// The characters of a string as the writers write them between its quotation marks (the decoded
// text, escaped again); nothing for a value that is not one. With `write_json_escaped`, a string
// made of several parts is written without being built.
void write_json_string_escaped(const JsonView& string, const JsonSink& sink);
// `text` as the writers write a string holding it between its quotation marks: escaped, a byte
// that starts no UTF-8 character written as U+FFFD.
void write_json_escaped(std::string_view text, const JsonSink& sink);

// Calls `fn(element)` for each element of an array, in order.
template <class F>
void for_each_element(const JsonView& array, F&& fn) {
  for (auto e = array.first_element(); e; e = array.next_element(*e)) fn(*e);
}

}  // namespace quorvex::platform
