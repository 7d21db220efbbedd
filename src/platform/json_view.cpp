// Views of a checked JSON text. Every walk below relies on the check: the text is one valid
// document, so a value's end is found by counting brackets outside strings, with no error paths.
#include "platform/json_view.hpp"

#include <algorithm>
#include <limits>

namespace quorvex::platform {
namespace {

// Pieces of about this size go to the sink of the pretty writer.
constexpr std::size_t kPiece = std::size_t{64} << 10;

// A sub-value never nests deeper than the document it was checked in.
constexpr std::size_t kAnyNesting = std::numeric_limits<std::size_t>::max() / 2;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// `i` is at the opening quotation mark; the index just past the closing one.
std::size_t string_end(std::string_view s, std::size_t i) {
  for (++i;; ++i) {
    const char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\\') ++i;
  }
}

// `i` is at the first byte of a value; the index just past its last byte.
std::size_t value_end(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == '"') return string_end(s, i);
  if (c == '[' || c == '{') {
    std::size_t depth = 0;
    for (;;) {
      const char d = s[i];
      if (d == '"') {
        i = string_end(s, i);
        continue;
      }
      if (d == '[' || d == '{') {
        ++depth;
      } else if ((d == ']' || d == '}') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
  }
  // A number or a literal: up to the next delimiter.
  while (i < s.size() && !is_space(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}') ++i;
  return i;
}

// The decoded text of a string value (with its quotation marks).
std::string decode_string(std::string_view quoted) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  auto value = read_json_exact(quoted, 0);
  if (!value || !value->is_string()) return std::string(inner);  // not reached: the text passed
  return std::move(value->get_ref<std::string&>());
}

bool name_is(std::string_view quoted, std::string_view name) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == name;
  return decode_string(quoted) == name;
}

// Calls `fn(quoted name, value)` for each member of an object's text, in document order.
template <class F>
void walk_members(std::string_view s, F&& fn) {
  std::size_t i = skip_space(s, 1);
  if (s[i] == '}') return;
  for (;;) {
    const std::size_t name_end = string_end(s, i);
    const std::string_view name = s.substr(i, name_end - i);
    i = skip_space(s, skip_space(s, name_end) + 1);  // past the colon
    const std::size_t end = value_end(s, i);
    fn(name, s.substr(i, end - i));
    i = skip_space(s, end);
    if (s[i] == '}') return;
    i = skip_space(s, i + 1);  // past the comma
  }
}

}  // namespace

JsonView JsonView::at(std::size_t offset) const {
  return JsonView(text_.substr(offset, value_end(text_, offset) - offset));
}

JsonView::Kind JsonView::kind() const {
  switch (text_[0]) {
    case 'n':
      return Kind::kNull;
    case 't':
    case 'f':
      return Kind::kBoolean;
    case '"':
      return Kind::kString;
    case '[':
      return Kind::kArray;
    case '{':
      return Kind::kObject;
    default:
      return Kind::kNumber;
  }
}

Json JsonView::value() const {
  auto value = read_json_exact(text_, kAnyNesting);
  if (!value) return nullptr;  // not reached: the text passed
  return std::move(*value);
}

bool JsonView::empty() const {
  if (!is_array() && !is_object()) return false;
  const char c = text_[skip_space(text_, 1)];
  return c == ']' || c == '}';
}

std::optional<JsonView> JsonView::first_element() const {
  if (!is_array()) return std::nullopt;
  const std::size_t i = skip_space(text_, 1);
  if (text_[i] == ']') return std::nullopt;
  return at(i);
}

std::optional<JsonView> JsonView::next_element(const JsonView& previous) const {
  std::size_t i =
      static_cast<std::size_t>(previous.text_.data() - text_.data()) + previous.text_.size();
  i = skip_space(text_, i);
  if (text_[i] == ']') return std::nullopt;
  return at(skip_space(text_, i + 1));
}

std::vector<JsonMember> JsonView::members() const {
  std::vector<JsonMember> members;
  if (!is_object()) return members;
  walk_members(text_, [&](std::string_view name, std::string_view value) {
    members.push_back(JsonMember{decode_string(name), JsonView(value)});
  });
  std::stable_sort(members.begin(), members.end(),
                   [](const JsonMember& a, const JsonMember& b) { return a.name < b.name; });
  // A repeated name keeps its last value, as the reader's object does.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].name == members[i].name) continue;
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  return members;
}

std::optional<JsonView> JsonView::find(std::string_view name) const {
  std::optional<JsonView> found;
  if (!is_object()) return found;
  walk_members(text_, [&](std::string_view quoted, std::string_view value) {
    if (name_is(quoted, name)) found = JsonView(value);
  });
  return found;
}

std::expected<JsonView, JsonError> view_json_exact(std::string_view text, std::size_t max_nesting) {
  if (auto checked = check_json_exact(text, max_nesting); !checked) {
    return std::unexpected(checked.error());
  }
  const std::size_t start = skip_space(text, 0);
  return JsonView(text.substr(start, value_end(text, start) - start));
}

namespace {

class PrettyWriter {
 public:
  explicit PrettyWriter(const std::function<void(std::string_view)>& sink) : sink_(sink) {}

  void write(const JsonView& v, std::size_t indent) {
    switch (v.kind()) {
      case JsonView::Kind::kNull:
      case JsonView::Kind::kBoolean:
      case JsonView::Kind::kNumber:
        // A number is written back with the text it was read with; literals are their text.
        out_ += v.text();
        break;
      case JsonView::Kind::kString:
        write_json_compact(v.value(), out_);
        break;
      case JsonView::Kind::kArray:
        write_array(v, indent);
        break;
      case JsonView::Kind::kObject:
        write_object(v, indent);
        break;
    }
    if (out_.size() >= kPiece) flush();
  }

  void flush() {
    if (!out_.empty()) sink_(out_);
    out_.clear();
  }

 private:
  void newline(std::size_t indent) {
    out_ += '\n';
    out_.append(indent * 2, ' ');
  }

  void write_array(const JsonView& v, std::size_t indent) {
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for_each_element(v, [&](const JsonView& e) {
      if (!first) out_ += ',';
      first = false;
      newline(indent + 1);
      write(e, indent + 1);
    });
    newline(indent);
    out_ += ']';
  }

  void write_object(const JsonView& v, std::size_t indent) {
    std::vector<JsonMember> members = v.members();
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (JsonMember& m : members) {
      if (!first) out_ += ',';
      first = false;
      newline(indent + 1);
      write_json_compact(Json(std::move(m.name)), out_);
      out_ += ": ";
      write(m.value, indent + 1);
    }
    newline(indent);
    out_ += '}';
  }

  const std::function<void(std::string_view)>& sink_;
  std::string out_;
};

}  // namespace

void write_json_pretty(const JsonView& value, const std::function<void(std::string_view)>& sink) {
  PrettyWriter writer(sink);
  writer.write(value, 0);
  writer.flush();
}

}  // namespace quorvex::platform
