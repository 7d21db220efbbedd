// Fuzzes the strict JSON reader: any bytes give a value or an error, and every value read is
// written back to text that reads as an equal value. Reading with numbers kept as their text
// accepts exactly what reading numbers as values accepts (and numbers a double cannot hold),
// and each number text it keeps is the one the value was read from. Checking a text in place
// gives the same verdict and error as reading it, and a view of it walks, converts and writes
// (streaming compact, pretty and string texts, nested, with a member set, and any bytes escaped)
// exactly as the value read.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_view.hpp"
#include "platform/utf8.hpp"

namespace {

using namespace quorvex::platform;

// `exact` holds the same document as `value`, number texts in the places of numbers.
bool same_document(const Json& value, const Json& exact) {
  if (is_json_number_text(exact)) {
    if (!value.is_number()) return false;
    const std::string text = write_json_compact(exact);
    if (json_number(text) != exact) return false;
    const double d = std::strtod(text.c_str(), nullptr);
    if (value.is_number_float()) {
      const double v = value.get<double>();
      return d == v && std::signbit(d) == std::signbit(v);
    }
    return false;  // an integer that fits is kept as that integer
  }
  if (value.type() != exact.type()) return false;
  if (value.is_array()) {
    if (value.size() != exact.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!same_document(value[i], exact[i])) return false;
    }
    return true;
  }
  if (value.is_object()) {
    if (value.size() != exact.size()) return false;
    for (auto a = value.begin(), b = exact.begin(); a != value.end(); ++a, ++b) {
      if (a.key() != b.key() || !same_document(a.value(), b.value())) return false;
    }
    return true;
  }
  return value == exact;
}

// Every number of `v` read on demand, to catch a crash in the accessors.
void read_numbers(const Json& v) {
  if (v.is_structured()) {
    for (const auto& e : v) read_numbers(e);
    return;
  }
  if (!is_json_number(v)) return;
  const auto u = json_uint64(v);
  const auto i = json_int64(v);
  if (u && i && static_cast<uint64_t>(*i) != *u) std::abort();
}

// The view walks to the same value as the one read: kind, elements, members (sorted, last of a
// repeated name), member look-up and the value of every part.
void same_view(const JsonView& view, const Json& value) {
  // A container's own value is compared at the top only: once per level would cost the depth.
  if (value.is_array()) {
    if (!view.is_array() || view.empty() != value.empty()) std::abort();
    std::size_t i = 0;
    for_each_element(view, [&](const JsonView& e) {
      if (i >= value.size()) std::abort();
      same_view(e, value[i++]);
    });
    if (i != value.size()) std::abort();
  } else if (value.is_object()) {
    if (!view.is_object() || view.empty() != value.empty()) std::abort();
    const auto members = view.members();
    if (members.size() != value.size()) std::abort();
    auto it = value.begin();
    for (const JsonMember& m : members) {
      if (m.name != it.key()) std::abort();
      // Each look-up walks the whole object: a few suffice.
      if (members.size() <= 64) {
        auto found = view.find(m.name);
        if (!found || found->text() != m.value.text()) std::abort();
      }
      same_view(m.value, it.value());
      ++it;
    }
    if (view.find("\x01no such name")) std::abort();
  } else {
    if (!json_equal(view.value(), value)) std::abort();
    if (view.first_element() || !view.members().empty() || view.find("")) std::abort();
    const bool kind_ok = (value.is_null() && view.kind() == JsonView::Kind::kNull) ||
                         (value.is_boolean() && view.kind() == JsonView::Kind::kBoolean) ||
                         (value.is_string() && view.kind() == JsonView::Kind::kString) ||
                         (is_json_number(value) && view.kind() == JsonView::Kind::kNumber);
    if (!kind_ok) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    // Any bytes, escaped as the writers escape a string's characters.
    std::string escaped;
    write_json_escaped(text, [&](std::string_view piece) {
      if (!is_valid_utf8(piece)) std::abort();
      escaped.append(piece);
    });
    const std::string quoted = write_json_compact(Json(std::string(text)));
    if (escaped != quoted.substr(1, quoted.size() - 2)) std::abort();
  }
  auto value = read_json(text);
  auto exact = read_json_exact(text);
  auto view = view_json_exact(text);
  if (view.has_value() != exact.has_value()) std::abort();
  if (!exact) {
    const JsonError& e = view.error();
    if (e.code() != exact.error().code() || e.line() != exact.error().line() ||
        e.column() != exact.error().column()) {
      std::abort();
    }
    // Positions never point past the input.
    if (exact.error().line() == 0 || exact.error().message().empty()) std::abort();
    if (value) std::abort();
  } else {
    const std::string compact = write_json_compact(*exact);
    auto back = read_json_exact(compact);
    if (!back || !json_equal(*exact, *back) || write_json_compact(*back) != compact) std::abort();
    auto pretty = read_json_exact(write_json_pretty(*exact));
    if (!pretty || !json_equal(*exact, *pretty)) std::abort();
    read_numbers(*exact);
    if (!json_equal(view->value(), *exact)) std::abort();
    same_view(*view, *exact);
    // The streaming writers give the built value's bytes, in pieces that end between characters.
    std::string streamed;
    const JsonSink sink = [&](std::string_view piece) {
      if (!is_valid_utf8(piece)) std::abort();
      streamed.append(piece);
    };
    write_json_pretty(*view, sink);
    if (streamed != write_json_pretty(*exact)) std::abort();
    streamed.clear();
    write_json_compact(*view, sink);
    if (streamed != compact) std::abort();
    streamed.clear();
    write_json_string_text(*view, sink);
    if (streamed != (exact->is_string() ? exact->get_ref<const std::string&>() : "")) std::abort();
    // Nested one level deep: each line after the first indented by one more level.
    streamed.clear();
    write_json_pretty(*view, sink, 1);
    std::string nested;
    for (char c : write_json_pretty(*exact)) {
      nested += c;
      if (c == '\n') nested += "  ";
    }
    if (streamed != nested) std::abort();
    // A string's characters between its quotation marks.
    streamed.clear();
    write_json_string_escaped(*view, sink);
    if (streamed != (exact->is_string() ? compact.substr(1, compact.size() - 2) : "")) std::abort();
    // An object with a member set: to the document's first element or member value, or to null,
    // under a name of its own (when it needs no escape) or another.
    std::vector<std::string> names = {"", "a", "batchId", "\x01\x7f\xc3\xa9"};
    if (exact->is_object() && !exact->empty()) names.push_back(exact->begin().key());
    std::optional<JsonView> part = view->first_element();
    if (auto least = view->first_member(); !part && least) part = least->value;
    static const JsonView null_view = *view_json_exact("null");
    for (const std::string& name : names) {
      if (name.find_first_of("\"\\") != std::string::npos || !is_valid_utf8(name)) continue;
      const JsonView set = part ? *part : null_view;
      streamed.clear();
      write_json_pretty_setting(*view, name, set, sink);
      Json expected = *exact;
      if (expected.is_object()) expected[name] = set.value();
      if (streamed != write_json_pretty(expected)) std::abort();
    }
    // The decoded text of a string value, and its short form agreeing with it.
    auto text_of = [](const JsonView& string) {
      std::string text;
      write_json_string_text(string, [&](std::string_view piece) { text.append(piece); });
      auto whole = string.string_value(text.size());
      if (!whole || *whole != text) std::abort();
      if (!text.empty() && string.string_value(text.size() - 1)) std::abort();
      return text;
    };
    auto first = view->first_member();
    if (first.has_value() != (exact->is_object() && !exact->empty())) std::abort();
    if (first && (text_of(first->name) != exact->begin().key() ||
                  !json_equal(first->value.value(), exact->begin().value()))) {
      std::abort();
    }
    auto member = exact->is_object() ? exact->begin() : exact->end();
    for_each_member(*view, [&](const JsonView& name, const JsonView& v) {
      if (member == exact->end() || text_of(name) != member.key() ||
          !json_equal(v.value(), member.value())) {
        std::abort();
      }
      ++member;
    });
    if (member != exact->end()) std::abort();
    Json released = *exact;
    release_json(released);
    if (!released.is_null()) std::abort();
    if (value && !same_document(*value, *exact)) std::abort();
    // Only a number a double cannot hold separates the two readings.
    if (!value && value.error().code() != JsonError::Code::kNumberOutOfRange) std::abort();
  }
  if (!value) {
    if (value.error().line() == 0 || value.error().message().empty()) std::abort();
    return 0;
  }
  const std::string compact = write_json_compact(*value);
  auto back = read_json(compact);
  if (!back || !json_equal(*value, *back) || write_json_compact(*back) != compact) std::abort();
  auto pretty = read_json(write_json_pretty(*value));
  if (!pretty || !json_equal(*value, *pretty)) std::abort();
  return 0;
}
