// CBOR form of cell values, formula errors and reference kinds, and of the cell lists and cell
// maps that records hold.
#include "types/cell_codec.hpp"

#include <fmt/format.h>

#include "platform/cbor/read.hpp"
#include "platform/cbor/record.hpp"
#include "types/cell_codec_detail.hpp"
#include "types/id_codec.hpp"

namespace quorvex::types {

namespace cbor = platform::cbor;
using cbor::CborReader;
using cbor::CborReadError;
using cbor::CborWriter;

namespace {

// Indexed by CellKind: the writer looks the name up by kind and the reader casts the matched index
// back to a kind. The order must follow the enum; "bool" at index 3, for instance, has to be
// CellKind::Bool. The names are part of the stored form.
constexpr std::string_view kCellNames[] = {"empty",      "text",   "number",       "bool",
                                           "date",       "select", "multi_select", "reference",
                                           "attachment", "user",   "json",         "error"};
// Runs parallel to kAllRefKinds: a name's position here picks the kind there. The texts must also
// equal what ref_kind_name gives, since the writer uses that.
constexpr std::string_view kRefKindNames[] = {"header", "sheet", "entry", "index"};

// A field's position in these tables is the index that the payload callbacks in
// cbor_read_formula_error receive, so reordering a table means changing its callback too.
constexpr cbor::FieldLayout kRefFields[] = {{"kind"}, {"name"}};
constexpr cbor::FieldLayout kNameFields[] = {{"function"}};
constexpr cbor::FieldLayout kOtherFields[] = {{"detail"}};
constexpr cbor::FieldLayout kTypeFields[] = {{"expected"}, {"got"}};
constexpr cbor::RecordLayout kRefLayout{"struct variant FormulaError::Ref", kRefFields};
constexpr cbor::RecordLayout kNameLayout{"struct variant FormulaError::Name", kNameFields};
constexpr cbor::RecordLayout kOtherLayout{"struct variant FormulaError::Other", kOtherFields};
constexpr cbor::RecordLayout kTypeLayout{"struct variant FormulaError::Type", kTypeFields};

constexpr size_t kCellListReserve = 16384;

template <class T>
CborResult<T> fail(CborReadError e) {
  return std::unexpected(std::move(e));
}

}  // namespace

// ---- writers ----

void cbor_write_ref_kind(CborWriter& w, RefKind kind) { w.unit_variant(ref_kind_name(kind)); }

// Four variants carry fields and are written as the variant name followed by a map keyed by field
// name; the others are the name alone. Each map's size is stated before its entries, so adding a
// field means raising that number, extending the matching layout table and handling the new index
// in the reader.
void cbor_write_formula_error(CborWriter& w, const FormulaError& error) {
  const std::string_view name = error.variant_name();
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, FormulaError::Ref>) {
          w.begin_variant(name);
          w.map(2);
          w.key("kind");
          cbor_write_ref_kind(w, v.kind);
          w.key("name");
          w.text(v.name);
        } else if constexpr (std::is_same_v<V, FormulaError::Name>) {
          w.begin_variant(name);
          w.map(1);
          w.key("function");
          w.text(v.function);
        } else if constexpr (std::is_same_v<V, FormulaError::Other>) {
          w.begin_variant(name);
          w.map(1);
          w.key("detail");
          w.text(v.detail);
        } else if constexpr (std::is_same_v<V, FormulaError::Type>) {
          w.begin_variant(name);
          w.map(2);
          w.key("expected");
          w.text(v.expected);
          w.key("got");
          w.text(v.got);
        } else {
          w.unit_variant(name);
        }
      },
      error.payload());
}

void cbor_write_cell_value(CborWriter& w, const CellValue& value) {
  const auto kind = value.kind();
  // Empty has no payload, so it is a bare name and must return before begin_variant, which is
  // followed by a value for every other kind.
  if (kind == CellKind::Empty) {
    w.unit_variant("empty");
    return;
  }
  // JSON is stored as its text inside a CBOR string, not as nested CBOR, and the reader parses
  // that text again. It has to be handled here because the visit below has no branch for it.
  if (const auto* j = value.get_if<nlohmann::json>()) {
    w.begin_variant("json");
    w.text(cell_detail::json_text(*j));
    return;
  }
  w.begin_variant(kCellNames[static_cast<size_t>(kind)]);
  // Exactly one value must follow begin_variant. The chain has no final else, so a payload type
  // added to CellValue needs its own branch here as well as a case in cbor_read_cell_value.
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          w.text(v);
        } else if constexpr (std::is_same_v<V, Decimal>) {
          cbor_write_decimal(w, v);
        } else if constexpr (std::is_same_v<V, bool>) {
          w.boolean(v);
        } else if constexpr (std::is_same_v<V, DateTime>) {
          cbor_write_date_time(w, v);
        } else if constexpr (std::is_same_v<V, SelectOptionId>) {
          cbor_write_id(w, v);
        } else if constexpr (std::is_same_v<V, FormulaError>) {
          cbor_write_formula_error(w, v);
        } else if constexpr (std::is_same_v<V, std::vector<SelectOptionId>> ||
                             std::is_same_v<V, std::vector<EntryId>> ||
                             std::is_same_v<V, std::vector<AttachmentId>> ||
                             std::is_same_v<V, std::vector<UserId>>) {
          cbor_write_id_list(w, v);
        }
      },
      value.payload());
}

// Writes the key as well as the value, so the caller must have a map open and have counted this
// entry in its size. The cells go out as an array of [header, value] pairs, which keeps their
// order and any repeated header; cbor_read_cells reads the array back.
void cbor_write_cells_field(CborWriter& w, std::string_view name, std::span<const CellPair> cells) {
  w.key(name);
  w.array(cells.size());
  for (const auto& [header, value] : cells) {
    w.array(2);
    cbor_write_id(w, header);
    cbor_write_cell_value(w, value);
  }
}

// The map form of a set of cells, with header ids as the keys, in the order the CellMap iterates.
// cbor_read_cell_values is its reader; the pair list above is a different encoding and the two
// cannot be exchanged.
void cbor_write_cell_values(CborWriter& w, const CellMap& cells) {
  w.map(cells.size());
  for (const auto& [header, value] : cells) {
    cbor_write_id(w, header);
    cbor_write_cell_value(w, value);
  }
}

// Decimals travel as text, so a value such as 0.1 never passes through a binary fraction. The
// stack buffer relies on write_text staying within kMaxTextLength; the length it returns bounds
// the text, so no terminator is needed.
void cbor_write_decimal(CborWriter& w, const Decimal& value) {
  char buf[Decimal::kMaxTextLength];
  w.text(std::string_view(buf, value.write_text(buf)));
}

// A plain integer of microseconds since the Unix epoch: 1.5 seconds after it is 1500000.
void cbor_write_date_time(CborWriter& w, const DateTime& value) { w.int64(value.unix_micros()); }

// ---- readers ----

CborResult<Decimal> cbor_read_decimal(CborReader& r) {
  auto t = cbor::read_short_text(r);
  if (!t) return std::unexpected(t.error());
  // Well-formed CBOR text can still fail to be a number; that is reported as a semantic error
  // quoting the text, apart from the read errors passed on above.
  auto d = cell_detail::parse_number_text(*t);
  if (!d) return fail<Decimal>(CborReadError::semantic(cell_detail::invalid_number_message(*t)));
  return *d;
}

CborResult<DateTime> cbor_read_date_time(CborReader& r) {
  auto v = cbor::read_i64(r);
  if (!v) return std::unexpected(v.error());
  // Not every 64-bit integer need be an acceptable date, so the conversion can fail, and its
  // message becomes a semantic error.
  auto dt = cell_detail::date_from_micros(*v);
  if (!dt) return fail<DateTime>(CborReadError::semantic(std::move(dt).error()));
  return *dt;
}

// Matches the name exactly, case included, and maps its position to a kind: "entry" is at index 2
// and gives kAllRefKinds[2].
CborResult<RefKind> ref_kind_from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kRefKindNames); ++i) {
    if (kRefKindNames[i] == name) return kAllRefKinds[i];
  }
  // The name may hold bytes that are not valid UTF-8, so it is made printable before it goes into
  // the message.
  return fail<RefKind>(CborReadError::semantic(fmt::format("unknown variant `{}`, expected {}",
                                                           cbor::utf8_lossy(name),
                                                           cbor::expected_names(kRefKindNames))));
}

CborResult<RefKind> cbor_read_ref_kind(CborReader& r) {
  auto e = cbor::read_enum_entry(r, kRefKindNames);
  if (!e) return std::unexpected(e.error());
  auto done = cbor::finish_unit_variant(r, *e);
  if (!done) return std::unexpected(done.error());
  return kAllRefKinds[e->index];
}

// Reads the variant name first, then either closes a variant without fields or reads the fields of
// one that has them. The matched index is cast to Kind, so FormulaError::kNames must list the
// names in the enum's order.
CborResult<FormulaError> cbor_read_formula_error(CborReader& r) {
  auto e = cbor::read_enum_entry(r, FormulaError::kNames);
  if (!e) return std::unexpected(e.error());
  const auto kind = static_cast<FormulaError::Kind>(e->index);
  using K = FormulaError::Kind;
  // Kinds without fields finish here. A new kind with fields must be added to this condition and
  // to the switch below; left out of the condition, it would be read as a bare name.
  if (kind != K::Ref && kind != K::Name && kind != K::Other && kind != K::Type) {
    auto done = cbor::finish_unit_variant(r, *e);
    if (!done) return std::unexpected(done.error());
    return unit_formula_error(kind);
  }
  auto check = cbor::check_payload_variant(r, *e);
  if (!check) return std::unexpected(check.error());
  CborResult<void> res;
  switch (kind) {
    case K::Ref: {
      // RefKind::Header only gives `v` a starting value; the callback assigns the kind that is
      // read.
      FormulaError::Ref v{RefKind::Header, {}};
      // The index is the field's place in kRefFields: 0 is "kind", 1 is "name". Going by index
      // rather than by arrival lets each value reach its own member.
      res = cbor::read_variant_payload(r, kRefLayout, [&](CborReader& rr, size_t i) {
        return i == 0 ? cbor::assign(v.kind, cbor_read_ref_kind(rr))
                      : cbor::assign(v.name, cbor::read_text(rr));
      });
      if (!res) return std::unexpected(res.error());
      return FormulaError(std::move(v));
    }
    case K::Name: {
      FormulaError::Name v;
      res = cbor::read_variant_payload(r, kNameLayout, [&](CborReader& rr, size_t) {
        return cbor::assign(v.function, cbor::read_text(rr));
      });
      if (!res) return std::unexpected(res.error());
      return FormulaError(std::move(v));
    }
    case K::Other: {
      FormulaError::Other v;
      res = cbor::read_variant_payload(r, kOtherLayout, [&](CborReader& rr, size_t) {
        return cbor::assign(v.detail, cbor::read_text(rr));
      });
      if (!res) return std::unexpected(res.error());
      return FormulaError(std::move(v));
    }
    // Only Type can arrive here, since the condition above let just four kinds through and three
    // have their own case.
    default: {
      FormulaError::Type v;
      res = cbor::read_variant_payload(r, kTypeLayout, [&](CborReader& rr, size_t i) {
        // Both members are strings, so swapping the rows of kTypeFields would still compile and
        // would quietly exchange the two texts.
        return cbor::assign(i == 0 ? v.expected : v.got, cbor::read_text(rr));
      });
      if (!res) return std::unexpected(res.error());
      return FormulaError(std::move(v));
    }
  }
}

// Reads the kind's name, then hands the payload to the reader for that kind, mirroring
// cbor_write_cell_value. The first failure is returned as it stands and no partial value comes
// out.
CborResult<CellValue> cbor_read_cell_value(CborReader& r) {
  auto e = cbor::read_enum_entry(r, kCellNames);
  if (!e) return std::unexpected(e.error());
  const auto kind = static_cast<CellKind>(e->index);
  if (kind == CellKind::Empty) {
    auto done = cbor::finish_unit_variant(r, *e);
    if (!done) return std::unexpected(done.error());
    return CellValue::empty();
  }
  auto check = cbor::check_payload_variant(r, *e);
  if (!check) return std::unexpected(check.error());
  switch (kind) {
    case CellKind::Text: {
      auto t = cbor::read_text(r);
      if (!t) return std::unexpected(t.error());
      return CellValue::text(std::move(*t));
    }
    case CellKind::Number: {
      auto d = cbor_read_decimal(r);
      if (!d) return std::unexpected(d.error());
      return CellValue::number(*d);
    }
    case CellKind::Bool: {
      auto b = cbor::read_bool(r);
      if (!b) return std::unexpected(b.error());
      return CellValue::boolean(*b);
    }
    case CellKind::Date: {
      auto dt = cbor_read_date_time(r);
      if (!dt) return std::unexpected(dt.error());
      return CellValue::date(*dt);
    }
    case CellKind::Select: {
      auto id = cbor_read_id<SelectOptionId>(r);
      if (!id) return std::unexpected(id.error());
      return CellValue::select(*id);
    }
    case CellKind::MultiSelect: {
      auto ids = cbor_read_id_list<SelectOptionId>(r);
      if (!ids) return std::unexpected(ids.error());
      return CellValue::multi_select(std::move(*ids));
    }
    case CellKind::Reference: {
      auto ids = cbor_read_id_list<EntryId>(r);
      if (!ids) return std::unexpected(ids.error());
      return CellValue::reference(std::move(*ids));
    }
    case CellKind::Attachment: {
      auto ids = cbor_read_id_list<AttachmentId>(r);
      if (!ids) return std::unexpected(ids.error());
      return CellValue::attachment(std::move(*ids));
    }
    case CellKind::User: {
      auto ids = cbor_read_id_list<UserId>(r);
      if (!ids) return std::unexpected(ids.error());
      return CellValue::user(std::move(*ids));
    }
    case CellKind::Json: {
      // Kept in this scope because `t` may refer to text held in it, and `t` is used until the end
      // of the case.
      std::string storage;
      auto t = cbor::read_text_ref(r, storage);
      if (!t) return std::unexpected(t.error());
      if (r.checking()) {
        // Checked in one pass that builds nothing, each byte charged before it is read.
        if (!r.charge(t->size() * platform::frame::kTextByteCharge)) {
          return std::unexpected(cbor::check_stopped());
        }
        auto checked = cell_detail::check_json(*t);
        if (!checked) return fail<CellValue>(CborReadError::semantic(std::move(checked).error()));
        // A checking read only needs to know that the text is valid, so an empty value stands in
        // for the JSON. Callers must not take a value from a checking read as the cell's content.
        return CellValue::empty();
      }
      auto j = cell_detail::parse_json(*t);
      if (!j) return fail<CellValue>(CborReadError::semantic(std::move(j).error()));
      return CellValue::json(std::move(*j));
    }
    // Only the error kind is left. Its payload is itself a variant, so a second name is read
    // inside the first.
    default: {
      auto fe = cbor_read_formula_error(r);
      if (!fe) return std::unexpected(fe.error());
      return CellValue::error(std::move(*fe));
    }
  }
}

// A plain function for entry ids. The explicit template argument selects the template of the same
// name, so this does not call itself.
CborResult<std::vector<EntryId>> cbor_read_id_list(CborReader& r) {
  return cbor_read_id_list<EntryId>(r);
}

CborResult<CellPair> cbor_read_cell_pair(CborReader& r) {
  return cbor::read_pair<HeaderId, CellValue>(r, "a string", cbor_read_id<HeaderId>,
                                              cbor_read_cell_value);
}

// Keeps the cells in stored order and does not merge repeated headers, unlike
// cbor_read_cell_values.
CborResult<CellList> cbor_read_cells(CborReader& r) {
  return cbor::read_list<CellPair>(r, kCellListReserve, cbor_read_cell_pair,
                                   [](uint8_t b) -> CborResult<CellPair> {
                                     // Builds the error for a refused byte with the text for a
                                     // pair, so the message speaks of the pair that was expected.
                                     return std::unexpected(cbor::refuse_byte(b, cbor::kPairText));
                                   });
}

CborResult<CellMap> cbor_read_cell_values(CborReader& r) {
  CellMap out;
  auto res = cbor::read_map(r, [&](CborReader& rr) -> CborResult<void> {
    auto header = cbor_read_id<HeaderId>(rr);
    if (!header) return std::unexpected(header.error());
    auto value = cbor_read_cell_value(rr);
    if (!value) return std::unexpected(value.error());
    // If a header occurs twice, the later value replaces the earlier one: entries H=1 then H=2
    // leave the single cell H=2. The header and value are both read before this, so a failing
    // entry adds nothing, and on an error the map filled so far is discarded.
    out.insert_or_assign(*header, std::move(*value));
    return {};
  });
  if (!res) return std::unexpected(res.error());
  return out;
}

}  // namespace quorvex::types
