// Named and positional record forms, and enumeration entries.
#include "platform/cbor/record.hpp"

#include <fmt/format.h>

#include <bitset>
#include <cassert>

namespace quorvex::platform::cbor {

// Reads records and enumeration entries by walking a table of fields or names, leaving each
// field's value to a callback that gets the field's index. A plain record must be a map, while a
// variant's payload may also be an array; both forms hold one nesting level while their items are
// read. An enumeration entry carries its own guard, so its level stays taken until the caller
// drops the entry. The first error ends the read, and fields the callback has already handled are
// not undone.
std::string positional_text(const RecordLayout& layout) {
  const size_t n = layout.fields.size();
  return fmt::format("{} with {} element{}", layout.expecting, n, n == 1 ? "" : "s");
}

CborResult<void> read_named_fields(CborReader& r, const Head& h, const RecordLayout& layout,
                                   FieldReader read_field) {
  // The bitset below has one bit per field; testing an index beyond it would throw.
  assert(layout.fields.size() <= kMaxRecordFields);
  auto guard = r.enter();
  if (!guard) return std::unexpected(guard.error());
  std::bitset<kMaxRecordFields> seen;
  MapCursor cur(h);
  while (true) {
    auto more = cur.next(r);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto name = read_name(r);
    if (!name) return std::unexpected(name.error());
    // The table size stands for "not found", since no field can have that index.
    size_t index = layout.fields.size();
    for (size_t i = 0; i < layout.fields.size(); ++i) {
      if (layout.fields[i].name == name->bytes) {
        index = i;
        break;
      }
    }
    if (index == layout.fields.size()) {
      // The value must be consumed too, or the next round would take it for a key. Unknown keys
      // leave no mark in `seen`, so a repeated one is accepted.
      auto s = skip_value(r);
      if (!s) return s;
      continue;
    }
    if (seen.test(index)) {
      return std::unexpected(
          CborReadError::semantic(fmt::format("duplicate field `{}`", layout.fields[index].name)));
    }
    // Presence depends on the key alone: a field whose value is null still counts as seen.
    seen.set(index);
    auto v = read_field(r, index);
    if (!v) return v;
  }
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    if (layout.fields[i].required && !layout.fields[i].defaulted && !seen.test(i)) {
      return std::unexpected(
          CborReadError::semantic(fmt::format("missing field `{}`", layout.fields[i].name)));
    }
  }
  return {};
}

CborResult<void> read_positional_fields(CborReader& r, const Head& h, const RecordLayout& layout,
                                        FieldReader read_field) {
  auto guard = r.enter();
  if (!guard) return std::unexpected(guard.error());
  ArrayCursor cur(h);
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    auto more = cur.next(r);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      // The array ended before field i. With three fields of which only the last is defaulted, two
      // elements are enough, while one element stops at i = 1 and fails with "invalid length 1".
      bool rest_defaulted = true;
      for (size_t k = i; k < layout.fields.size(); ++k)
        rest_defaulted &= layout.fields[k].defaulted;
      if (rest_defaulted) return {};
      return std::unexpected(CborReadError::semantic(
          fmt::format("invalid length {}, expected {}", i, positional_text(layout))));
    }
    auto v = read_field(r, i);
    if (!v) return v;
  }
  if (!r.strict()) return {};
  // Strict: the array must end after the last field. Surplus elements are counted (and so
  // walked) to report the array's length.
  uint64_t total = cur.taken();
  // A definite length gives the surplus without walking it: five elements for three fields make 3
  // + 2 = 5.
  if (!cur.indefinite()) {
    if (cur.remaining() == 0) return {};
    total += cur.remaining();
  } else {
    // Only the break ends an indefinite array, so the cursor must be advanced even when there is
    // no surplus.
    while (true) {
      auto more = cur.next(r);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto s = skip_value(r);
      if (!s) return s;
    }
    // No element was taken since `total` was set, so the array ended right after the last field.
    if (cur.taken() == total) return {};
    total = cur.taken();
  }
  return std::unexpected(CborReadError::semantic(
      fmt::format("invalid length {}, expected {}", total, positional_text(layout))));
}

CborResult<void> read_plain_record(CborReader& r, const RecordLayout& layout,
                                   FieldReader read_field) {
  auto h = next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  // An array is refused here, unlike in a variant's payload.
  if (h->major != Major::kMap) return std::unexpected(invalid_type(*h, "map"));
  return read_named_fields(r, *h, layout, read_field);
}

CborResult<void> read_variant_payload(CborReader& r, const RecordLayout& layout,
                                      FieldReader read_field) {
  auto h = r.next_head();
  if (!h) return std::unexpected(h.error());
  if (h->major == Major::kMap) return read_named_fields(r, *h, layout, read_field);
  if (h->major == Major::kArray) return read_positional_fields(r, *h, layout, read_field);
  // The head goes back first so that the refusal can read the value from its start.
  r.put_back(*h);
  return std::unexpected(refuse_payload(r, layout.expecting));
}

std::string expected_names(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Three or more names get the list form; an empty span also lands here and gives the bare
  // prefix.
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

CborResult<EnumEntry> read_enum_entry(CborReader& r, std::span<const std::string_view> names) {
  auto h = next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  bool map_form;
  // An indefinite map is refused even if it would hold a single pair, because its length is not
  // known from the head.
  if (h->major == Major::kMap && !h->indefinite && h->arg == 1) {
    map_form = true;
  } else if (h->major == Major::kText) {
    map_form = false;
    // The text is itself the name, so it goes back for `read_name` below; in the map form the next
    // item is the key.
    r.put_back(*h);
  } else {
    return std::unexpected(invalid_type(*h, "enum"));
  }
  auto guard = r.enter();
  if (!guard) return std::unexpected(guard.error());
  auto name = read_name(r);
  if (!name) return std::unexpected(name.error());
  for (size_t i = 0; i < names.size(); ++i) {
    // Names are compared as raw bytes; the lossy conversion below serves only the message. Moving
    // the guard into the entry keeps the level taken after this return, while the error paths give
    // it back.
    if (names[i] == name->bytes) return EnumEntry{i, map_form, std::move(*guard)};
  }
  return std::unexpected(CborReadError::semantic(fmt::format(
      "unknown variant `{}`, expected {}", utf8_lossy(name->bytes), expected_names(names))));
}

CborResult<void> finish_unit_variant(CborReader& r, const EnumEntry& e) {
  // The pair's value is still unread here, since opening the entry stops after the key. A strict
  // reader thus refuses {"A": null} for a unit variant A, while the bare text "A" passes under
  // both policies.
  if (e.map_form && r.strict())
    return std::unexpected(invalid_type("newtype variant", "unit variant"));
  return {};
}

CborResult<void> check_payload_variant(CborReader& r, const EnumEntry& e) {
  // The mirror case: for a variant A with a payload, a strict reader refuses the bare text "A",
  // while a one-entry map passes under both policies.
  if (!e.map_form && r.strict())
    return std::unexpected(invalid_type("unit variant", "newtype variant"));
  return {};
}

}  // namespace quorvex::platform::cbor
