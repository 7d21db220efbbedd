// Descriptor-driven readers of records and enumerations: a record's field table drives its named
// (map) and positional (array) forms; a variant table drives an enumeration entry.
//
//   constexpr FieldLayout kFields[] = {{"label"}, {"color", /*required=*/false}};
//   constexpr RecordLayout kOption{"struct SelectOption", kFields};
//   SelectOption o;  // defaults in place before reading
//   auto res = read_plain_record(r, kOption, [&](CborReader& rr, size_t i) {
//     return i == 0 ? assign(o.label, read_text(rr)) : assign(o.color, read_text(rr));
//   });
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/cbor/read.hpp"

namespace quorvex::platform::cbor {

// A non-owning reference to a callable; the callable must outlive the call it is passed to.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
      FunctionRef(F&& f)  // NOLINT(google-explicit-constructor)
      : obj_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// One field of a record: its name as stored, and whether a missing key is an error. Fields with
// a default are not required: the caller puts the default in place before reading.
// A field that is not required still keeps its place in the positional form (null when absent),
// unless it is `defaulted`: a positional array may then end before it, and it and every field
// after it (all of which must be defaulted too) keep the defaults the caller put in place.
// A defaulted field is never required in the named form either.
struct FieldLayout {
  std::string_view name;
  bool required = true;
  bool defaulted = false;
};

// Most fields a record's table may hold.
inline constexpr size_t kMaxRecordFields = 128;

// A record's field table in declaration order (at most kMaxRecordFields) and its expecting text
// ("struct variant FormulaError::Ref", "struct SelectOption"); the positional text is the
// expecting text followed by " with N elements".
struct RecordLayout {
  std::string_view expecting;
  std::span<const FieldLayout> fields;
};

// Reads the value of field `index` from the reader.
using FieldReader = FunctionRef<CborResult<void>(CborReader&, size_t)>;

// Stores a reader's result into `dst`, or passes its error on; for field readers.
template <class T, class R>
CborResult<void> assign(T& dst, R&& res) {
  if (!res) return std::unexpected(std::forward<R>(res).error());
  dst = std::move(*res);
  return {};
}

// "{expecting} with N elements" ("with 1 element" in the singular).
std::string positional_text(const RecordLayout& layout);

// The named form, once the map head `h` was taken: one level of budget; keys by `read_name`; a
// field seen twice fails with "duplicate field" before its value is read; unknown keys are
// skipped; then the first missing required field in declaration order fails.
CborResult<void> read_named_fields(CborReader& r, const Head& h, const RecordLayout& layout,
                                   FieldReader read_field);

// The positional form, once the array head `h` was taken: one level of budget; each field in
// declaration order takes one element ("invalid length {i}, expected {positional}" when the
// array ends first, unless the fields from i on are all defaulted). After the last field the
// lenient policy leaves the rest in the input; the strict policy requires the array to end there.
CborResult<void> read_positional_fields(CborReader& r, const Head& h, const RecordLayout& layout,
                                        FieldReader read_field);

// A plain record: tags skipped, then a map in the named form; anything else "expected map".
CborResult<void> read_plain_record(CborReader& r, const RecordLayout& layout,
                                   FieldReader read_field);

// The payload of a variant with fields, judged by its own head (tags not skipped): a map in the
// named form, an array in the positional form, anything else refused by value description.
CborResult<void> read_variant_payload(CborReader& r, const RecordLayout& layout,
                                      FieldReader read_field);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// An opened enumeration entry: the variant's index, whether it came as a one-entry map (else a
// bare text), and the level of budget held while its payload is read.
struct EnumEntry {
  size_t index;
  bool map_form;
  DepthGuard guard;
};

// Takes an enumeration entry: tags skipped, then a map of definite length 1 (its key names the
// variant) or a text (given back: it is the name); anything else "expected enum". Takes one
// level of budget and reads the name against `names` ("unknown variant").
CborResult<EnumEntry> read_enum_entry(CborReader& r, std::span<const std::string_view> names);

// After the entry of a variant without payload: in the map form, the strict policy refuses
// the pair's value; the lenient policy leaves it in the input.
CborResult<void> finish_unit_variant(CborReader& r, const EnumEntry& e);

// Before the payload of a variant with one: a bare name takes the next item of the input as its
// payload under the lenient policy; the strict policy refuses it.
CborResult<void> check_payload_variant(CborReader& r, const EnumEntry& e);

}  // namespace quorvex::platform::cbor
