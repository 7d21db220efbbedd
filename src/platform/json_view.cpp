// Views of a checked JSON text. Every walk below relies on the check: the text is one valid
// document, so a value's end is found by counting brackets outside strings, with no error paths.
#include "platform/json_view.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/json_escape.hpp"
#include "platform/utf8.hpp"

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

// Calls `run(bytes)` for each stretch of a string's text without escapes and `escaped(cp)` for each
// escape, in order; `quoted` is the string's text with its quotation marks.
template <class Run, class Escaped>
void walk_string(std::string_view quoted, Run&& run, Escaped&& escaped) {
  const std::string_view s = quoted.substr(1, quoted.size() - 2);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = s.find('\\', i);
    if (next == std::string_view::npos) next = s.size();
    if (next > i) run(s.substr(i, next - i));
    if (next == s.size()) return;
    i = next + 1;
    // The text passed the reader: every escape decodes.
    escaped(*json_detail::decode_escape(s, i));
  }
}

// The decoded text of a string value (with its quotation marks).
std::string decode_string(std::string_view quoted) {
  std::string out;
  walk_string(
      quoted, [&](std::string_view run) { out.append(run); },
      [&](char32_t cp) { append_utf8(out, cp); });
  return out;
}

// The decoded bytes of a string's text one at a time, for comparing names without building them.
class DecodedBytes {
 public:
  explicit DecodedBytes(std::string_view quoted) : s_(quoted.substr(1, quoted.size() - 2)) {}

  // The next byte, or -1 past the last.
  int next() {
    if (pending_at_ < pending_size_) return static_cast<unsigned char>(pending_[pending_at_++]);
    if (i_ >= s_.size()) return -1;
    if (s_[i_] != '\\') return static_cast<unsigned char>(s_[i_++]);
    ++i_;
    pending_size_ = encode_utf8(*json_detail::decode_escape(s_, i_), pending_);
    pending_at_ = 1;
    return static_cast<unsigned char>(pending_[0]);
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  char pending_[4] = {};
  std::size_t pending_size_ = 0;
  std::size_t pending_at_ = 0;
};

// The order of two quoted names by their decoded bytes (as std::string compares them): negative,
// zero or positive.
int compare_names(std::string_view a, std::string_view b) {
  if (a.find('\\') == std::string_view::npos && b.find('\\') == std::string_view::npos) {
    return a.substr(1, a.size() - 2).compare(b.substr(1, b.size() - 2));
  }
  DecodedBytes x(a);
  DecodedBytes y(b);
  for (;;) {
    const int p = x.next();
    const int q = y.next();
    if (p != q) return p < q ? -1 : 1;
    if (p < 0) return 0;
  }
}

// True when the quoted name decodes to `name`; nothing is built.
bool name_is(std::string_view quoted, std::string_view name) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == name;
  DecodedBytes decoded(quoted);
  for (char c : name) {
    if (decoded.next() != static_cast<unsigned char>(c)) return false;
  }
  return decoded.next() < 0;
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

// The member whose name starts at `at` of an object's text: its quoted name and its value.
std::pair<std::string_view, std::string_view> member_at(std::string_view s, std::size_t at) {
  const std::size_t name_end = string_end(s, at);
  const std::size_t i = skip_space(s, skip_space(s, name_end) + 1);  // past the colon
  return {s.substr(at, name_end - at), s.substr(i, value_end(s, i) - i)};
}

template <class Offset, class F>
void walk_members_sorted(std::string_view s, std::size_t count, F& fn) {
  std::vector<Offset> at;
  at.reserve(count);
  walk_members(s, [&](std::string_view name, std::string_view) {
    at.push_back(static_cast<Offset>(name.data() - s.data()));
  });
  auto name = [&](Offset o) { return s.substr(o, string_end(s, o) - o); };
  // By name, and a repeated name in document order: sorting in place needs no buffer, as a
  // stable sort would.
  std::sort(at.begin(), at.end(), [&](Offset a, Offset b) {
    const int c = compare_names(name(a), name(b));
    return c != 0 ? c < 0 : a < b;
  });
  for (std::size_t k = 0; k < at.size(); ++k) {
    if (k + 1 < at.size() && compare_names(name(at[k]), name(at[k + 1])) == 0) continue;
    auto [n, v] = member_at(s, at[k]);
    fn(n, v);
  }
}

// Calls `fn(quoted name, value)` for each member of an object's text in the order the reader's
// object holds them: ascending byte order of the decoded names, a repeated name once with its last
// value. Members already in that order (as servers write them) are walked where they stand, with
// nothing held; others cost one offset per member.
template <class F>
void walk_members_in_order(std::string_view s, F&& fn) {
  bool ordered = true;
  std::size_t count = 0;
  std::string_view previous;
  walk_members(s, [&](std::string_view name, std::string_view) {
    if (count++ != 0 && ordered && compare_names(previous, name) >= 0) ordered = false;
    previous = name;
  });
  if (ordered) {
    walk_members(s, fn);
  } else if (s.size() <= std::numeric_limits<std::uint32_t>::max()) {
    walk_members_sorted<std::uint32_t>(s, count, fn);
  } else {
    walk_members_sorted<std::size_t>(s, count, fn);
  }
}

// Text gathered for a sink and handed on in pieces of at most `kPiece` bytes. Every piece ends at a
// character boundary, so a piece can be made terminal-safe or counted on its own.
class Pieces {
 public:
  explicit Pieces(const JsonSink& sink) : sink_(sink) {}
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  void add(char c) {
    if (out_.size() >= kPiece) flush();
    out_ += c;
  }

  // `text` is valid UTF-8; a long one is cut between characters.
  void add(std::string_view text) {
    while (out_.size() + text.size() > kPiece) {
      std::size_t cut = kPiece > out_.size() ? kPiece - out_.size() : 0;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      out_.append(text.substr(0, cut));
      text.remove_prefix(cut);
      flush();
    }
    out_.append(text);
  }

  void add_utf8(char32_t cp) {
    char bytes[4];
    add(std::string_view(bytes, encode_utf8(cp, bytes)));
  }

  void flush() {
    if (!out_.empty()) sink_(out_);
    out_.clear();
  }

 private:
  const JsonSink& sink_;
  std::string out_;
};

// The decoded text of a string's text.
void add_string_text(std::string_view quoted, Pieces& out) {
  walk_string(
      quoted, [&](std::string_view run) { out.add(run); }, [&](char32_t cp) { out.add_utf8(cp); });
}

// The characters of a string's text as the JSON writers write its decoded value between quotation
// marks.
void add_json_string_escaped(std::string_view quoted, Pieces& out) {
  auto emit = [&](std::string_view piece) { out.add(piece); };
  walk_string(
      quoted, [&](std::string_view run) { json_detail::escape_json_text(run, emit); },
      [&](char32_t cp) {
        char bytes[4];
        json_detail::escape_json_text(std::string_view(bytes, encode_utf8(cp, bytes)), emit);
      });
}

// A string's text as the JSON writers write its decoded value.
void add_json_string(std::string_view quoted, Pieces& out) {
  out.add('"');
  add_json_string_escaped(quoted, out);
  out.add('"');
}

// Writes a value's text as `write_json_compact` or `write_json_pretty` write the value the reader
// makes of it: strings escaped as those writers escape them, numbers with their text, object
// members in the reader's order.
class Writer {
 public:
  Writer(const JsonSink& sink, bool pretty) : out_(sink), pretty_(pretty) {}

  void write(std::string_view v, std::size_t indent) {
    switch (v[0]) {
      case '"':
        add_json_string(v, out_);
        break;
      case '[':
        write_array(v, indent);
        break;
      case '{':
        write_object(v, indent);
        break;
      default:
        // A number is written back with the text it was read with; literals are their text.
        out_.add(v);
        break;
    }
  }

  void flush() { out_.flush(); }

  // An object with its member of the quoted name `set.first` holding the value text `set.second`.
  void write_object_setting(std::string_view object,
                            const std::pair<std::string_view, std::string_view>& set) {
    write_object(object, 0, &set);
  }

 private:
  void newline(std::size_t indent) {
    if (!pretty_) return;
    out_.add('\n');
    for (std::size_t k = 0; k < indent; ++k) out_.add("  ");
  }

  void write_array(std::string_view s, std::size_t indent) {
    std::size_t i = skip_space(s, 1);
    if (s[i] == ']') return out_.add("[]");
    out_.add('[');
    for (bool first = true;; first = false) {
      if (!first) out_.add(',');
      newline(indent + 1);
      const std::size_t end = value_end(s, i);
      write(s.substr(i, end - i), indent + 1);
      i = skip_space(s, end);
      if (s[i] == ']') break;
      i = skip_space(s, i + 1);
    }
    newline(indent);
    out_.add(']');
  }

  // An object; with `set`, its member of the (quoted) name `set->first` is that value, replacing
  // the object's own or added in name order.
  void write_object(std::string_view s, std::size_t indent,
                    const std::pair<std::string_view, std::string_view>* set = nullptr) {
    if (set == nullptr && s[skip_space(s, 1)] == '}') return out_.add("{}");
    out_.add('{');
    bool first = true;
    auto member = [&](std::string_view name, std::string_view value) {
      if (!first) out_.add(',');
      first = false;
      newline(indent + 1);
      add_json_string(name, out_);
      out_.add(pretty_ ? ": " : ":");
      write(value, indent + 1);
    };
    walk_members_in_order(s, [&](std::string_view name, std::string_view value) {
      if (set != nullptr) {
        const int order = compare_names(name, set->first);
        if (order == 0) return;  // replaced: written in its place below
        if (order > 0) {
          member(set->first, set->second);
          set = nullptr;
        }
      }
      member(name, value);
    });
    if (set != nullptr) member(set->first, set->second);
    newline(indent);
    out_.add('}');
  }

  Pieces out_;
  bool pretty_;
};

}  // namespace

std::vector<JsonMember> JsonView::members() const {
  std::vector<JsonMember> members;
  if (!is_object()) return members;
  walk_members_in_order(text_, [&](std::string_view name, std::string_view value) {
    members.push_back(JsonMember{decode_string(name), JsonView(value)});
  });
  return members;
}

std::optional<JsonMemberView> JsonView::first_member() const {
  if (!is_object()) return std::nullopt;
  std::string_view least;
  std::string_view value;
  walk_members(text_, [&](std::string_view name, std::string_view v) {
    // A repeated name keeps its last value, as the reader's object does.
    if (least.empty() || compare_names(name, least) <= 0) {
      least = name;
      value = v;
    }
  });
  if (least.empty()) return std::nullopt;
  return JsonMemberView{JsonView(least), JsonView(value)};
}

void for_each_member(const JsonView& object,
                     const std::function<void(const JsonView&, const JsonView&)>& fn) {
  if (!object.is_object()) return;
  walk_members_in_order(object.text_, [&](std::string_view quoted, std::string_view value) {
    fn(JsonView(quoted), JsonView(value));
  });
}

std::optional<std::string> JsonView::string_value(std::size_t max_bytes) const {
  if (!is_string()) return std::nullopt;
  // An escape stands for at least one byte in at most six: a longer text decodes to more bytes.
  const std::size_t inner = text_.size() - 2;
  if (inner / 6 > max_bytes) return std::nullopt;
  if (inner > max_bytes && text_.find('\\') == std::string_view::npos) return std::nullopt;
  std::string decoded = decode_string(text_);
  if (decoded.size() > max_bytes) return std::nullopt;
  return decoded;
}

void write_json_string_text(const JsonView& string, const JsonSink& sink) {
  if (!string.is_string()) return;
  Pieces out(sink);
  add_string_text(string.text(), out);
  out.flush();
}

void write_json_compact(const JsonView& value, const JsonSink& sink) {
  Writer writer(sink, false);
  writer.write(value.text(), 0);
  writer.flush();
}

void write_json_pretty(const JsonView& value, const JsonSink& sink) {
  write_json_pretty(value, sink, 0);
}

void write_json_pretty(const JsonView& value, const JsonSink& sink, std::size_t indent) {
  Writer writer(sink, true);
  writer.write(value.text(), indent);
  writer.flush();
}

void write_json_pretty_setting(const JsonView& object, std::string_view name, const JsonView& value,
                               const JsonSink& sink) {
  if (!object.is_object()) return write_json_pretty(object, sink);
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '"';
  quoted += name;
  quoted += '"';
  const std::pair<std::string_view, std::string_view> set{quoted, value.text()};
  Writer writer(sink, true);
  writer.write_object_setting(object.text(), set);
  writer.flush();
}

void write_json_string_escaped(const JsonView& string, const JsonSink& sink) {
  if (!string.is_string()) return;
  Pieces out(sink);
  add_json_string_escaped(string.text(), out);
  out.flush();
}

void write_json_escaped(std::string_view text, const JsonSink& sink) {
  Pieces out(sink);
  json_detail::escape_json_text(text, [&](std::string_view piece) { out.add(piece); });
  out.flush();
}

}  // namespace quorvex::platform
