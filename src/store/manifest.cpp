#include "store/manifest.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/time.hpp"
#include "store/key.hpp"

namespace quorvex::store {
namespace {

constexpr size_t kMaxDepth = 128;

// A JSON value that keeps repeated keys, so that duplicates can be refused.
struct Node {
  enum class Type { Null, Bool, Int, UInt, Float, String, Object, Array };
  Type type = Type::Null;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;
  std::vector<std::pair<std::string, Node>> members;
  std::vector<Node> items;
};

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  std::string error;

  bool null() override { return put(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.type = Node::Type::Bool;
    n.b = v;
    return put(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n;
    n.type = Node::Type::Int;
    n.i = v;
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.type = Node::Type::UInt;
    n.u = v;
    return put(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Node n;
    n.type = Node::Type::Float;
    n.f = v;
    return put(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.type = Node::Type::String;
    n.s = std::move(v);
    return put(std::move(n));
  }
  bool binary(binary_t&) override {
    error = "unexpected binary value";
    return false;
  }
  bool start_object(std::size_t) override { return open(Node::Type::Object); }
  bool key(string_t& k) override {
    stack_.back()->members.emplace_back(std::move(k), Node{});
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Node::Type::Array); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto close = what.find("] "); what.starts_with("[") && close != std::string::npos) {
      what = what.substr(close + 2);
    }
    error = what;
    return false;
  }

 private:
  // Where the next value goes: the root, the last key's slot, or a new array element.
  Node* slot() {
    if (stack_.empty()) return &root;
    Node* top = stack_.back();
    if (top->type == Node::Type::Object) return &top->members.back().second;
    top->items.emplace_back();
    return &top->items.back();
  }
  bool put(Node&& n) {
    *slot() = std::move(n);
    return true;
  }
  bool open(Node::Type type) {
    if (stack_.size() >= kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    Node* n = slot();
    n->type = type;
    stack_.push_back(n);
    return true;
  }
  std::vector<Node*> stack_;
};

std::string describe(const Node& n) {
  switch (n.type) {
    case Node::Type::Null:
      return "null";
    case Node::Type::Bool:
      return fmt::format("boolean `{}`", n.b);
    case Node::Type::Int:
      return fmt::format("integer `{}`", n.i);
    case Node::Type::UInt:
      return fmt::format("integer `{}`", n.u);
    case Node::Type::Float:
      return fmt::format("floating point `{}`", n.f);
    case Node::Type::String:
      return fmt::format("string {:?}", n.s);
    case Node::Type::Object:
      return "map";
    case Node::Type::Array:
      return "sequence";
  }
  return "value";
}

using Err = std::unexpected<std::string>;

Err invalid_type(const Node& n, std::string_view expected) {
  return Err(fmt::format("invalid type: {}, expected {}", describe(n), expected));
}

std::expected<std::string, std::string> as_string(const Node& n) {
  if (n.type != Node::Type::String) return invalid_type(n, "a string");
  return n.s;
}

std::expected<uint64_t, std::string> as_unsigned(const Node& n, uint64_t max,
                                                 std::string_view name) {
  if (n.type == Node::Type::UInt) {
    if (n.u > max) return Err(fmt::format("invalid value: integer `{}`, expected {}", n.u, name));
    return n.u;
  }
  if (n.type == Node::Type::Int) {
    return Err(fmt::format("invalid value: integer `{}`, expected {}", n.i, name));
  }
  return invalid_type(n, name);
}

// Looks up the declared fields of an object: each at most once, each present.
class Fields {
 public:
  Fields(const Node& obj, std::initializer_list<std::string_view> names) : names_(names) {
    found_.assign(names_.size(), nullptr);
    for (const auto& [k, v] : obj.members) {
      for (size_t i = 0; i < names_.size(); ++i) {
        if (k != names_[i]) continue;
        if (found_[i] != nullptr && error_.empty()) {
          error_ = fmt::format("duplicate field `{}`", k);
        }
        found_[i] = &v;
      }
    }
    for (size_t i = 0; i < names_.size() && error_.empty(); ++i) {
      if (found_[i] == nullptr) error_ = fmt::format("missing field `{}`", names_[i]);
    }
  }
  const std::string& error() const { return error_; }
  const Node& operator[](size_t i) const { return *found_[i]; }

 private:
  std::vector<std::string_view> names_;
  std::vector<const Node*> found_;
  std::string error_;
};

// The members of a record in either form: an object by name, or an array of `count` values.
std::expected<std::vector<const Node*>, std::string> record_fields(
    const Node& n, std::initializer_list<std::string_view> names, std::string_view what,
    std::string_view elements) {
  std::vector<const Node*> out;
  if (n.type == Node::Type::Object) {
    Fields f(n, names);
    if (!f.error().empty()) return Err(f.error());
    for (size_t i = 0; i < names.size(); ++i) out.push_back(&f[i]);
    return out;
  }
  if (n.type == Node::Type::Array) {
    if (n.items.size() != names.size()) {
      return Err(fmt::format("invalid length {}, expected {}", n.items.size(), elements));
    }
    for (const auto& item : n.items) out.push_back(&item);
    return out;
  }
  return invalid_type(n, what);
}

std::expected<SnapshotFileKind, std::string> read_kind(const Node& n) {
  constexpr std::string_view kEnum = "internally tagged enum SnapshotFileKind";
  const Node* tag = nullptr;
  std::vector<const Node*> rest;  // the variant's content
  bool object = n.type == Node::Type::Object;
  if (object) {
    for (const auto& [k, v] : n.members) {
      if (k != "kind") continue;
      if (tag != nullptr) return Err(std::string("duplicate field `kind`"));
      tag = &v;
    }
    if (tag == nullptr) return Err(std::string("missing field `kind`"));
  } else if (n.type == Node::Type::Array) {
    if (n.items.empty()) return Err(fmt::format("invalid length 0, expected {}", kEnum));
    tag = &n.items[0];
    for (size_t i = 1; i < n.items.size(); ++i) rest.push_back(&n.items[i]);
  } else {
    return invalid_type(n, kEnum);
  }
  if (tag->type != Node::Type::String) return invalid_type(*tag, "variant identifier");
  SnapshotFileKind kind;
  if (tag->s == "metadata") {
    if (!object && !rest.empty()) {
      return Err(fmt::format("invalid length {}, expected 0 elements in sequence", rest.size()));
    }
    return kind;
  }
  if (tag->s != "sheet") {
    return Err(fmt::format("unknown variant `{}`, expected `metadata` or `sheet`", tag->s));
  }
  kind.kind = SnapshotFileKind::Kind::Sheet;
  const Node* sheet_id = nullptr;
  if (object) {
    Fields f(n, {"sheet_id"});
    if (!f.error().empty()) return Err(f.error());
    sheet_id = &f[0];
  } else {
    if (rest.size() != 1) {
      return Err(fmt::format(
          "invalid length {}, expected struct variant SnapshotFileKind::Sheet with 1 element",
          rest.size()));
    }
    sheet_id = rest[0];
  }
  auto text = as_string(*sheet_id);
  if (!text) return Err(text.error());
  auto id = types::SheetId::from_str(*text);
  if (!id) return Err(id.error().message());
  kind.sheet_id = *id;
  return kind;
}

std::expected<SnapshotFileEntry, std::string> read_entry(const Node& n) {
  auto fields =
      record_fields(n, {"path", "size_bytes", "crc32", "kind"}, "struct SnapshotFileEntry",
                    "struct SnapshotFileEntry with 4 elements");
  if (!fields) return Err(fields.error());
  SnapshotFileEntry e;
  auto path = as_string(*(*fields)[0]);
  if (!path) return Err(path.error());
  auto size = as_unsigned(*(*fields)[1], UINT64_MAX, "u64");
  if (!size) return Err(size.error());
  auto crc = as_unsigned(*(*fields)[2], UINT32_MAX, "u32");
  if (!crc) return Err(crc.error());
  auto kind = read_kind(*(*fields)[3]);
  if (!kind) return Err(kind.error());
  e.path = std::move(*path);
  e.size_bytes = *size;
  e.crc32 = static_cast<uint32_t>(*crc);
  e.kind = std::move(*kind);
  return e;
}

}  // namespace

std::expected<SnapshotManifest, std::string> parse_manifest(std::span<const uint8_t> bytes) {
  TreeBuilder builder;
  bool ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder,
                                      nlohmann::json::input_format_t::json, true);
  if (!ok) return Err(builder.error.empty() ? std::string("invalid JSON") : builder.error);

  auto fields = record_fields(builder.root, {"snapshot_id", "created_at", "files"},
                              "struct SnapshotManifest", "struct SnapshotManifest with 3 elements");
  if (!fields) return Err(fields.error());
  SnapshotManifest m;
  auto id = as_string(*(*fields)[0]);
  if (!id) return Err(id.error());
  auto created = as_string(*(*fields)[1]);
  if (!created) return Err(created.error());
  if (auto t = platform::parse_rfc3339(*created); !t) return Err(t.error().message());
  const Node& files = *(*fields)[2];
  if (files.type != Node::Type::Array) return invalid_type(files, "a sequence");
  for (const auto& item : files.items) {
    auto entry = read_entry(item);
    if (!entry) return Err(entry.error());
    m.files.push_back(std::move(*entry));
  }
  m.snapshot_id = std::move(*id);
  m.created_at = std::move(*created);
  return m;
}

}  // namespace quorvex::store
