// Column types, select options, link settings and JSON schemas in CBOR.
#include "sheet/meta/header_meta_codec.hpp"

#include "types/cell_codec.hpp"

namespace quorvex::sheet::meta {

namespace {

using types::cbor_read_id;
using types::cbor_write_id;
using types::cbor_write_id_field;

// Converts column types, with the select options and JSON schemas inside them, to and from CBOR. A
// type without payload is stored as its bare name, and one with payload as its name followed by a
// map of fields. Writing visits the variant with FieldsWriter; reading finds the name's index,
// creates the default alternative at that index, then fills it field by field through FieldsReader
// and the layout at the same index. The name list, the variant and the layout table must therefore
// share one order. Computed types and JSON values recurse, so meta_nesting_within has to run
// before a write.
constexpr size_t kOptionReserve = 16384;
constexpr size_t kTextReserve = 43690;
// Ends up in the type error that cbor_read_json_value gives for an item with no JSON counterpart,
// such as a byte string.
constexpr std::string_view kJsonExpecting = "a JSON value";

// Positions in this and the following field tables are the numbers that the readers switch on, so
// reordering a table without its switch would put values into the wrong members.
constexpr cbor::FieldLayout kOptionFields[] = {{"id"}, {"label"}, {"color", false}};
constexpr cbor::RecordLayout kOptionLayout{"struct SelectOption", kOptionFields};

constexpr cbor::FieldLayout kTextFields[] = {
    {"max_length", false}, {"multiline"}, {"pattern", false}};
constexpr cbor::FieldLayout kNumberFields[] = {
    {"precision"}, {"min", false}, {"max", false}, {"unit", false}};
constexpr cbor::FieldLayout kDateFields[] = {{"with_time"}, {"tz", false}};
constexpr cbor::FieldLayout kSingleSelectFields[] = {{"options"}, {"allow_other"}};
constexpr cbor::FieldLayout kMultiSelectFields[] = {{"options"}, {"max_selections", false}};
constexpr cbor::FieldLayout kReferenceFields[] = {
    {"target_sheet_id"}, {"target_header_id"}, {"relation"}, {"on_delete"}};
constexpr cbor::FieldLayout kAttachmentFields[] = {
    {"max_files", false}, {"allowed_types"}, {"max_size_bytes", false}};
constexpr cbor::FieldLayout kUserFields[] = {{"multiple"}, {"workspace_scoped"}};
constexpr cbor::FieldLayout kJsonFields[] = {{"schema", false}};
constexpr cbor::FieldLayout kComputedFields[] = {{"return_type"}};

// By variant position; bool and auto have no payload (their entries are never used).
constexpr cbor::RecordLayout kLayouts[] = {
    {"struct variant HeaderMeta::Text", kTextFields},
    {"struct variant HeaderMeta::Number", kNumberFields},
    {"struct variant HeaderMeta::Bool", {}},
    {"struct variant HeaderMeta::Date", kDateFields},
    {"struct variant HeaderMeta::SingleSelect", kSingleSelectFields},
    {"struct variant HeaderMeta::MultiSelect", kMultiSelectFields},
    {"struct variant HeaderMeta::Reference", kReferenceFields},
    {"struct variant HeaderMeta::Attachment", kAttachmentFields},
    {"struct variant HeaderMeta::User", kUserFields},
    {"struct variant HeaderMeta::Json", kJsonFields},
    {"struct variant HeaderMeta::Computed", kComputedFields},
    {"struct variant HeaderMeta::Auto", {}},
};

// Writes the key even when the value is absent, which lets the callers announce a fixed number of
// pairs.
template <class T, class F>
void write_opt(CborWriter& w, std::string_view name, const std::optional<T>& value, F&& write) {
  w.key(name);
  w.optional(value, write);
}

void write_opt_u64(CborWriter& w, std::string_view name, const std::optional<uint64_t>& v) {
  write_opt(w, name, v, [](CborWriter& ww, uint64_t x) { ww.uint(x); });
}

void write_opt_decimal(CborWriter& w, std::string_view name, const std::optional<Decimal>& v) {
  write_opt(w, name, v, [](CborWriter& ww, const Decimal& d) { types::cbor_write_decimal(ww, d); });
}

// The fields of each variant with a payload, as a map in declaration order.
struct FieldsWriter {
  // Borrowed from the caller; the visitor lives only for the one std::visit call.
  CborWriter& w;

  void operator()(const TextMeta& v) {
    w.map(3);
    write_opt_u64(w, "max_length", v.max_length);
    w.key("multiline");
    w.boolean(v.multiline);
    cbor_write_opt_string_field(w, "pattern", v.pattern);
  }
  void operator()(const NumberMeta& v) {
    w.map(4);
    w.key("precision");
    w.uint(v.precision);
    write_opt_decimal(w, "min", v.min);
    write_opt_decimal(w, "max", v.max);
    cbor_write_opt_string_field(w, "unit", v.unit);
  }
  void operator()(const DateMeta& v) {
    w.map(2);
    w.key("with_time");
    w.boolean(v.with_time);
    cbor_write_opt_string_field(w, "tz", v.tz);
  }
  void operator()(const SingleSelectMeta& v) {
    w.map(2);
    cbor_write_options_field(w, v.options);
    w.key("allow_other");
    w.boolean(v.allow_other);
  }
  void operator()(const MultiSelectMeta& v) {
    w.map(2);
    cbor_write_options_field(w, v.options);
    write_opt_u64(w, "max_selections", v.max_selections);
  }
  void operator()(const ReferenceMeta& v) {
    w.map(4);
    cbor_write_id_field(w, "target_sheet_id", v.target_sheet_id);
    cbor_write_id_field(w, "target_header_id", v.target_header_id);
    w.key("relation");
    write_unit_enum(w, kRelationKindNames, v.relation);
    w.key("on_delete");
    write_unit_enum(w, kOnDeleteNames, v.on_delete);
  }
  void operator()(const AttachmentMeta& v) {
    w.map(3);
    write_opt_u64(w, "max_files", v.max_files);
    w.key("allowed_types");
    // The array's length comes first, so exactly that many texts must follow; an empty list is an
    // array of length 0, not null.
    w.array(v.allowed_types.size());
    for (const auto& t : v.allowed_types) w.text(t);
    write_opt_u64(w, "max_size_bytes", v.max_size_bytes);
  }
  void operator()(const UserMeta& v) {
    w.map(2);
    w.key("multiple");
    w.boolean(v.multiple);
    w.key("workspace_scoped");
    w.boolean(v.workspace_scoped);
  }
  void operator()(const JsonMeta& v) {
    w.map(1);
    // An absent schema becomes null. A schema that is itself JSON null is written as null too, so
    // the two cannot be told apart afterwards.
    write_opt(w, "schema", v.schema, cbor_write_json_value);
  }
  void operator()(const ComputedMeta& v) {
    w.map(1);
    w.key("return_type");
    // Writes a complete column type as the value. For a computed number this gives the computed
    // name, a map of one pair, the key "return_type", then the number's name and its map of four.
    cbor_write_header_meta(w, *v.return_type);
  }
  // std::visit needs an overload for each alternative; cbor_write_header_meta returns before the
  // visit for these two.
  void operator()(const BoolMeta&) {}
  void operator()(const AutoMeta&) {}
};

// Takes a plain function pointer so that T follows from the reader's return type; a lambda would
// not match this parameter.
template <class T>
CborResult<std::optional<T>> read_opt(CborReader& r, CborResult<T> (*read)(CborReader&)) {
  return cbor::read_optional(r, read);
}

// Three outcomes are told apart: an error and a real schema pass through unchanged, and a value
// that turned into JSON null becomes an absent schema. A stored NaN takes that last path as well,
// since cbor_read_json_value gives null for it.
CborResult<std::optional<nlohmann::json>> read_schema(CborReader& r) {
  auto v = read_opt(r, cbor_read_json_value);
  // A JSON null (a tagged null, say) is stored like no schema at all.
  if (v && *v && (*v)->is_null()) return std::optional<nlohmann::json>();
  return v;
}

// Reads field `i` of each variant with a payload into `v`.
struct FieldsReader {
  CborReader& r;
  // Position of the field in the layout of the variant being read, so its meaning depends on which
  // overload runs: 1 is "multiline" for text but "min" for a number.
  size_t i;

  CborResult<void> operator()(TextMeta& v) {
    switch (i) {
      case 0:
        return cbor::assign(v.max_length, read_opt(r, cbor::read_u32));
      case 1:
        return cbor::assign(v.multiline, cbor::read_bool(r));
      default:
        return cbor::assign(v.pattern, read_opt_text(r));
    }
  }
  CborResult<void> operator()(NumberMeta& v) {
    switch (i) {
      case 0:
        return cbor::assign(v.precision, cbor::read_u32(r));
      case 1:
        return cbor::assign(v.min, read_opt(r, types::cbor_read_decimal));
      case 2:
        return cbor::assign(v.max, read_opt(r, types::cbor_read_decimal));
      default:
        return cbor::assign(v.unit, read_opt_text(r));
    }
  }
  CborResult<void> operator()(DateMeta& v) {
    if (i == 0) return cbor::assign(v.with_time, cbor::read_bool(r));
    return cbor::assign(v.tz, read_opt_text(r));
  }
  CborResult<void> operator()(SingleSelectMeta& v) {
    if (i == 0) return cbor::assign(v.options, cbor_read_select_options(r));
    return cbor::assign(v.allow_other, cbor::read_bool(r));
  }
  CborResult<void> operator()(MultiSelectMeta& v) {
    if (i == 0) return cbor::assign(v.options, cbor_read_select_options(r));
    return cbor::assign(v.max_selections, read_opt(r, cbor::read_u32));
  }
  CborResult<void> operator()(ReferenceMeta& v) {
    switch (i) {
      case 0:
        return cbor::assign(v.target_sheet_id, cbor_read_id<types::SheetId>(r));
      case 1:
        return cbor::assign(v.target_header_id, cbor_read_id<types::HeaderId>(r));
      case 2:
        return cbor::assign(v.relation, cbor_read_relation_kind(r));
      default:
        return cbor::assign(v.on_delete, cbor_read_on_delete(r));
    }
  }
  CborResult<void> operator()(AttachmentMeta& v) {
    switch (i) {
      case 0:
        return cbor::assign(v.max_files, read_opt(r, cbor::read_u32));
      case 1:
        return cbor::assign(v.allowed_types, cbor_read_texts(r));
      default:
        return cbor::assign(v.max_size_bytes, read_opt(r, cbor::read_u64));
    }
  }
  CborResult<void> operator()(UserMeta& v) {
    // The conditional yields a reference to one of the two flags, so a single read serves both
    // positions.
    return cbor::assign(i == 0 ? v.multiple : v.workspace_scoped, cbor::read_bool(r));
  }
  CborResult<void> operator()(JsonMeta& v) { return cbor::assign(v.schema, read_schema(r)); }
  CborResult<void> operator()(ComputedMeta& v) {
    // Reads a whole column type, which may itself be computed. The result goes into a local first,
    // so on failure the return type is left as it was.
    auto inner = cbor_read_header_meta(r);
    if (!inner) return std::unexpected(inner.error());
    // The return type is held through a Box because a column type cannot contain another one by
    // value.
    v.return_type = Box<HeaderMeta>(std::move(*inner));
    return {};
  }
  // Needed only so that std::visit compiles; cbor_read_header_meta has returned before the visit
  // for types without payload.
  CborResult<void> operator()(BoolMeta&) { return {}; }
  CborResult<void> operator()(AutoMeta&) { return {}; }
};

// A default value of the variant at `index`.
template <size_t... I>
HeaderMeta::Variant meta_at(size_t index, std::index_sequence<I...>) {
  HeaderMeta::Variant out;
  ((index == I ? (out.emplace<I>(), 0) : 0), ...);
  return out;
}

CborResult<SelectOption> read_select_option(CborReader& r) {
  SelectOption o;
  auto res = cbor::read_plain_record(r, kOptionLayout, [&](CborReader& rr, size_t i) {
    switch (i) {
      case 0:
        return cbor::assign(o.id, cbor_read_id<SelectOptionId>(rr));
      case 1:
        return cbor::assign(o.label, cbor::read_text(rr));
      default:
        return cbor::assign(o.color, read_opt_text(rr));
    }
  });
  if (!res) return std::unexpected(res.error());
  return o;
}

}  // namespace

// ---- writers ----

void cbor_write_header_meta(CborWriter& w, const HeaderMeta& meta) {
  // The same two types are singled out in cbor_read_header_meta; a new type without payload has to
  // be added in both places, or one side would expect a payload.
  if (std::holds_alternative<BoolMeta>(meta.value) ||
      std::holds_alternative<AutoMeta>(meta.value)) {
    w.unit_variant(meta.name());
    return;
  }
  // The name must come before the visit, because the map that FieldsWriter emits is the payload
  // belonging to it.
  w.begin_variant(meta.name());
  std::visit(FieldsWriter{w}, meta.value);
}

// Writes key and list together, so the single and multi select writers count this call as one pair
// of their map.
void cbor_write_options_field(CborWriter& w, std::span<const SelectOption> options) {
  w.key("options");
  w.array(options.size());
  for (const auto& o : options) {
    // The color is written as null when absent, so each option has the same three keys.
    w.map(3);
    cbor_write_id_field(w, "id", o.id);
    w.key("label");
    w.text(o.label);
    cbor_write_opt_string_field(w, "color", o.color);
  }
}

// Recurses once per nested array or object and has no bound of its own; the caller has to limit
// the depth beforehand, as meta_nesting_within does for schemas.
void cbor_write_json_value(CborWriter& w, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::boolean:
      w.boolean(value.get<bool>());
      return;
    // Kept apart from the signed case because values above the int64_t maximum, such as 2^64 - 1,
    // fit only the unsigned type.
    case T::number_unsigned:
      w.uint(value.get<uint64_t>());
      return;
    case T::number_integer:
      w.int64(value.get<int64_t>());
      return;
    case T::number_float:
      // Whole numbers held as floating point stay so: 2.0 goes out as a float, not as the integer
      // 2. NaN and infinities are written too, but the reader turns them into null.
      w.float64(value.get<double>());
      return;
    case T::string:
      w.text(value.get_ref<const std::string&>());
      return;
    case T::array:
      w.array(value.size());
      for (const auto& e : value) cbor_write_json_value(w, e);
      return;
    case T::object:
      // The object's own order is ascending byte order of the names.
      w.map(value.size());
      for (const auto& [k, v] : value.items()) {
        w.text(k);
        cbor_write_json_value(w, v);
      }
      return;
    // Written as an array of numbers, since cbor_read_json_value refuses byte strings. The bytes
    // 01 FF become [1, 255] and read back as an ordinary array; a binary subtype is not stored.
    case T::binary: {
      const auto& bytes = value.get_binary();
      w.array(bytes.size());
      for (uint8_t b : bytes) w.uint(b);
      return;
    }
    default:  // null, discarded
      w.null();
      return;
  }
}

bool meta_nesting_within(const HeaderMeta& meta, size_t limit) {
  // Each column type uses up one level, so even a plain text type needs a limit of at least 1. The
  // test also ends the recursion: a computed type around a computed type around text needs 3, and
  // with 2 the innermost call sees 0 and fails.
  if (limit == 0) return false;
  if (const auto* c = std::get_if<ComputedMeta>(&meta.value))
    return meta_nesting_within(*c->return_type, limit - 1);
  // The type itself has used one level, so with a limit of 3 the schema may nest two arrays or
  // objects. No schema passes, and a scalar schema passes even when nothing is left.
  if (const auto* j = std::get_if<JsonMeta>(&meta.value))
    return !j->schema || json_nesting_within(*j->schema, limit - 1);
  return true;
}

// ---- readers ----

CborResult<HeaderMeta> cbor_read_header_meta(CborReader& r) {
  auto e = cbor::read_enum_entry(r, HeaderMeta::kNames);
  if (!e) return std::unexpected(e.error());
  // The alternative has to exist before any field is read, because the visitor below picks its
  // overload by what `out` holds.
  HeaderMeta out{meta_at(e->index, std::make_index_sequence<HeaderMeta::kNames.size()>())};
  if (std::holds_alternative<BoolMeta>(out.value) || std::holds_alternative<AutoMeta>(out.value)) {
    // The name has been read at this point; this call completes the entry for a type without
    // payload, and its error is passed on.
    auto done = cbor::finish_unit_variant(r, *e);
    if (!done) return std::unexpected(done.error());
    return out;
  }
  // Comes before the payload is read, so an entry that fails this check never reaches the field
  // reader.
  auto check = cbor::check_payload_variant(r, *e);
  if (!check) return std::unexpected(check.error());
  // Called once per field, while the alternative held by `out` stays the same, so all fields
  // gather in one payload. Members that no call assigns keep the defaults from meta_at.
  auto res = cbor::read_variant_payload(r, kLayouts[e->index], [&](CborReader& rr, size_t i) {
    return std::visit(FieldsReader{rr, i}, out.value);
  });
  if (!res) return std::unexpected(res.error());
  return out;
}

// The callback handles a raw byte in place of an element: a byte cannot stand for an option, so it
// fails with the text the option layout expects.
CborResult<std::vector<SelectOption>> cbor_read_select_options(CborReader& r) {
  return cbor::read_list<SelectOption>(
      r, kOptionReserve, read_select_option, [](uint8_t b) -> CborResult<SelectOption> {
        return std::unexpected(cbor::refuse_byte(b, kOptionLayout.expecting));
      });
}

CborResult<RelationKind> cbor_read_relation_kind(CborReader& r) {
  // The position in kRelationKindNames is cast to the enumeration, so both must keep the same
  // order; the same holds for kOnDeleteNames below.
  return read_unit_enum<RelationKind>(r, kRelationKindNames);
}

CborResult<OnDelete> cbor_read_on_delete(CborReader& r) {
  return read_unit_enum<OnDelete>(r, kOnDeleteNames);
}

CborResult<std::vector<std::string>> cbor_read_texts(CborReader& r) {
  return cbor::read_list<std::string>(r, kTextReserve, cbor::read_text,
                                      [](uint8_t b) -> CborResult<std::string> {
                                        return std::unexpected(cbor::refuse_byte(b, "a string"));
                                      });
}

CborResult<nlohmann::json> cbor_read_json_value(CborReader& r) {
  // Tags are dropped and not kept in the result: a tagged text comes back as a plain JSON string.
  auto h = cbor::next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  switch (h->major) {
    case cbor::Major::kUnsigned:
      return nlohmann::json(h->arg);
    case cbor::Major::kNegative:
      // CBOR stores a negative number n as -1 - n, so an argument of 0 is -1. The largest argument
      // let through, 2^63 - 1, gives -2^63, the smallest int64_t; one more would not fit the cast
      // below.
      if (h->arg >= (uint64_t{1} << 63))
        return std::unexpected(CborReadError::semantic("integer too large"));
      return nlohmann::json(-1 - static_cast<int64_t>(h->arg));
    case cbor::Major::kFloat:
      // JSON has no NaN or infinity, so these become null instead of failing the read.
      if (!std::isfinite(h->f)) return nlohmann::json();
      return nlohmann::json(h->f);
    case cbor::Major::kSimple:
      if (h->is_null_or_undefined()) return nlohmann::json();
      // Simple values 20 and 21 are CBOR's false and true. Other simple values, apart from null
      // and undefined above, leave the switch and end in the type error.
      if (h->arg == 20 || h->arg == 21) return nlohmann::json(h->arg == 21);
      break;
    case cbor::Major::kText: {
      auto t = cbor::read_text_body(r, *h);
      if (!t) return std::unexpected(t.error());
      return nlohmann::json(std::move(*t));
    }
    case cbor::Major::kArray: {
      // Held until this array is finished, so nested arrays each keep a part of the reader's
      // budget and the recursion is bounded; the error for too deep an input comes from here.
      auto guard = r.enter();
      if (!guard) return std::unexpected(guard.error());
      // Created as an array from the start, because a default json is null and an empty stored
      // array would otherwise come back as null.
      auto out = nlohmann::json::array();
      cbor::ArrayCursor cur(*h);
      while (true) {
        auto more = cur.next(r);
        if (!more) return std::unexpected(more.error());
        if (!*more) return out;
        auto e = cbor_read_json_value(r);
        if (!e) return std::unexpected(e.error());
        out.push_back(std::move(*e));
      }
    }
    case cbor::Major::kMap: {
      // read_map takes the map's head itself, so the one consumed above has to be returned first;
      // without this it would take the first key for the head.
      r.put_back(*h);
      auto out = nlohmann::json::object();
      auto res = cbor::read_map(r, [&](CborReader& rr) -> CborResult<void> {
        auto k = cbor::read_text(rr);
        if (!k) return std::unexpected(k.error());
        auto v = cbor_read_json_value(rr);
        if (!v) return std::unexpected(v.error());
        // A repeated key overwrites the earlier value, so the last one wins: {"a": 1, "a": 2}
        // gives {"a": 2}.
        out[std::move(*k)] = std::move(*v);
        return {};
      });
      if (!res) return std::unexpected(res.error());
      return out;
    }
    default:
      break;
  }
  // Reached by heads that no case turned into a value, byte strings among them.
  return std::unexpected(cbor::invalid_type(*h, kJsonExpecting));
}

}  // namespace quorvex::sheet::meta
