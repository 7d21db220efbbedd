/*
 * Turns manifest bytes into a `SnapshotManifest`, or into text naming the first fault met.
 * `parse_manifest` has the JSON reader build a tree, then walks it downwards: `record_fields`
 * brings a record's object or array form into one list in declared order, `read_entry` converts
 * each file's values by position, and `read_kind` handles the tagged variant. Every step returns
 * its error at once, so no partly filled manifest reaches the caller.
 */
#include "store/manifest.hpp"

#include <fmt/format.h>

#include <array>

#include "platform/json.hpp"
#include "platform/time.hpp"
#include "store/key.hpp"

namespace quorvex::store {
namespace {

using platform::Json;

// Arrays and objects may nest this many levels; the next level is refused.
constexpr size_t kMaxNesting = 128;

// Every known field of the three records: none may come twice in one object.
constexpr std::array<std::string_view, 8> kFieldNames = {
    "snapshot_id", "created_at", "files", "path", "size_bytes", "crc32", "kind", "sheet_id"};

// Names the value found, for the first half of an "invalid type" message. Scalars show their
// content, while arrays and objects give only their shape, which keeps the message short however
// large they are.
std::string describe(const Json& n) {
  switch (n.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", n.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", n.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", n.get<uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", n.get<double>());
    case Json::value_t::string:
      return fmt::format("string {:?}", n.get_ref<const std::string&>());
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

using Err = std::unexpected<std::string>;

Err invalid_type(const Json& n, std::string_view expected) {
  return Err(fmt::format("invalid type: {}, expected {}", describe(n), expected));
}

std::expected<std::string, std::string> as_string(const Json& n) {
  if (!n.is_string()) return invalid_type(n, "a string");
  return n.get<std::string>();
}

std::expected<uint64_t, std::string> as_unsigned(const Json& n, uint64_t max,
                                                 std::string_view name) {
  // This test must come before the next one, because `is_number_integer` is also true for unsigned
  // numbers. After it only signed ones are left: -1 gives "invalid value: integer `-1`, expected
  // u64". For a u32 field, 4294967296 is one above the maximum and is refused here, while 1.5
  // falls through to "invalid type".
  if (n.is_number_unsigned()) {
    uint64_t v = n.get<uint64_t>();
    if (v > max) return Err(fmt::format("invalid value: integer `{}`, expected {}", v, name));
    return v;
  }
  if (n.is_number_integer()) {
    return Err(fmt::format("invalid value: integer `{}`, expected {}", n.get<int64_t>(), name));
  }
  return invalid_type(n, name);
}

// The members of a record in either form: an object by name (the reader has already refused
// repeats; unknown names are skipped), or an array of exactly as many values as the record has
// fields, in declared order.
std::expected<std::vector<const Json*>, std::string> record_fields(
    const Json& n, std::initializer_list<std::string_view> names, std::string_view what,
    std::string_view elements) {
  // The pointers lead into `n`, so the tree must outlive the result. Callers index the list by
  // position, which makes the order of `names` part of the contract: reordering it would hand a
  // value to the wrong field.
  std::vector<const Json*> out;
  if (n.is_object()) {
    for (std::string_view name : names) {
      auto it = n.find(std::string(name));
      if (it == n.end()) return Err(fmt::format("missing field `{}`", name));
      out.push_back(&*it);
    }
    return out;
  }
  if (n.is_array()) {
    // The array form has no names to match, so a missing or an extra value is refused instead of
    // skipped.
    if (n.size() != names.size()) {
      return Err(fmt::format("invalid length {}, expected {}", n.size(), elements));
    }
    for (const auto& item : n) out.push_back(&item);
    return out;
  }
  return invalid_type(n, what);
}

// Accepts {"kind": "sheet", "sheet_id": "..."} or ["sheet", "..."], and for metadata {"kind":
// "metadata"} or ["metadata"]. The tag is found first, since it decides what the remaining content
// must be.
std::expected<SnapshotFileKind, std::string> read_kind(const Json& n) {
  constexpr std::string_view kEnum = "internally tagged enum SnapshotFileKind";
  const Json* tag = nullptr;
  std::vector<const Json*> rest;  // the variant's content in the array form
  const bool object = n.is_object();
  if (object) {
    auto it = n.find("kind");
    if (it == n.end()) return Err(std::string("missing field `kind`"));
    tag = &*it;
  } else if (n.is_array()) {
    if (n.empty()) return Err(fmt::format("invalid length 0, expected {}", kEnum));
    tag = &n[0];
    for (size_t i = 1; i < n.size(); ++i) rest.push_back(&n[i]);
  } else {
    return invalid_type(n, kEnum);
  }
  if (!tag->is_string()) return invalid_type(*tag, "variant identifier");
  const auto& name = tag->get_ref<const std::string&>();
  SnapshotFileKind kind;
  if (name == "metadata") {
    // In array form metadata takes no content, so ["metadata", 1] fails with "invalid length 1".
    // In object form further members, even a `sheet_id`, are ignored. The default `kind` already
    // says metadata and is returned unchanged.
    if (!object && !rest.empty()) {
      return Err(fmt::format("invalid length {}, expected 0 elements in sequence", rest.size()));
    }
    return kind;
  }
  if (name != "sheet") {
    return Err(fmt::format("unknown variant `{}`, expected `metadata` or `sheet`", name));
  }
  kind.kind = SnapshotFileKind::Kind::Sheet;
  const Json* sheet_id = nullptr;
  if (object) {
    auto it = n.find("sheet_id");
    if (it == n.end()) return Err(std::string("missing field `sheet_id`"));
    sheet_id = &*it;
  } else {
    // The count leaves out the tag: ["sheet"] reports length 0, and ["sheet", "a", "b"] reports 2.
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

std::expected<SnapshotFileEntry, std::string> read_entry(const Json& n) {
  // The indexes below follow this list of names: 0 is the path, 3 the kind. Values are checked in
  // that order, so with several faults the earliest field is the one reported.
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
  // The cast loses nothing, as `as_unsigned` has already refused values above UINT32_MAX.
  e.crc32 = static_cast<uint32_t>(*crc);
  e.kind = std::move(*kind);
  return e;
}

}  // namespace

// Checks form only: success does not mean that the listed files exist or match their sizes and
// checksums.
std::expected<SnapshotManifest, std::string> parse_manifest(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto root = platform::read_json(text, kMaxNesting, kFieldNames);
  if (!root) return Err(root.error().message());

  auto fields = record_fields(*root, {"snapshot_id", "created_at", "files"},
                              "struct SnapshotManifest", "struct SnapshotManifest with 3 elements");
  if (!fields) return Err(fields.error());
  SnapshotManifest m;
  auto id = as_string(*(*fields)[0]);
  if (!id) return Err(id.error());
  auto created = as_string(*(*fields)[1]);
  if (!created) return Err(created.error());
  // The parsed time is dropped after the check; the manifest keeps the text exactly as it was
  // written.
  if (auto t = platform::parse_rfc3339(*created); !t) return Err(t.error().message());
  const Json& files = *(*fields)[2];
  if (!files.is_array()) return invalid_type(files, "a sequence");
  // An empty array is valid and yields a manifest without files. Entries keep their order, and the
  // first bad one fails the whole parse.
  for (const auto& item : files) {
    auto entry = read_entry(item);
    if (!entry) return Err(entry.error());
    m.files.push_back(std::move(*entry));
  }
  m.snapshot_id = std::move(*id);
  m.created_at = std::move(*created);
  return m;
}

}  // namespace quorvex::store
