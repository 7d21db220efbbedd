// Compact-binary form of cell values and formula errors: the variant index, then the payload.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "types/cell_codec.hpp"
#include "types/cell_codec_detail.hpp"

namespace quorvex::types {

namespace compact = platform::compact;
using compact::CompactError;

namespace {

// Writes a cell as its kind's index followed by a payload, and reads it back through one templated
// walk shared by two uses. With the `Build` sink the walk produces the value; with `Charge` it
// goes over the same bytes, paying the meter for list ids and JSON texts, and keeps nothing. A
// third path copies id cells from reader to writer without building a `CellValue`. Writer, walk
// and copy path must agree on the index, the field order and the count that precedes each list, so
// a change to one needs the same change in the others.
template <class Id>
void put_id_list(compact::Writer& w, const std::vector<Id>& ids) {
  w.put_u64(ids.size());
  for (const auto& id : ids) write_compact_id(w, id);
}

using platform::frame::Build;
using platform::frame::Charge;
using platform::frame::kElementCharge;
using platform::frame::kTextByteCharge;

// The error a check gives once its meter stopped it; its answer is not used.
CompactError stopped() { return CompactError::custom("check stopped"); }

// A list of ids: built, or each id charged, parsed and dropped (the list given is empty).
template <class Id, class Sink>
compact::Result<std::vector<Id>> walk_id_list(compact::Reader& r, const Sink& sink) {
  auto n = r.read_usize();
  if (!n) return std::unexpected(n.error());
  std::vector<Id> ids;
  // The count is not trusted for memory: a false one runs out of bytes first.
  if constexpr (Sink::kKeeps) {
    // With 40 bytes left, the cap passed here is at most 40, whatever count the list claims. The
    // vector still grows past the reservation if more ids do arrive.
    ids.reserve(compact::capped_reserve(*n, std::min(cell_detail::kIdListReserve, r.remaining())));
  }
  for (uint64_t i = 0; i < *n; ++i) {
    // Paid per id inside the loop rather than once for the claimed count, so a list that ends
    // early is charged only for the ids the loop reached.
    if (!sink.charge(kElementCharge)) return std::unexpected(stopped());
    auto id = read_compact_id<Id>(r);
    if (!id) return std::unexpected(id.error());
    if constexpr (Sink::kKeeps) ids.push_back(*id);
  }
  return ids;
}

template <class Id>
compact::Result<std::vector<Id>> read_id_list(compact::Reader& r) {
  return walk_id_list<Id>(r, Build{});
}

// A text: owned, or checked where it lies (given empty).
template <class Sink>
compact::Result<std::string> walk_text(compact::Reader& r) {
  if constexpr (Sink::kKeeps) {
    return r.read_string();
  } else {
    // The text still has to be read when nothing is kept, because this moves the reader to the
    // next field and reports a text that cannot be read. Only the copy is saved.
    auto t = r.read_str();
    if (!t) return std::unexpected(t.error());
    return std::string();
  }
}

// True when `text` is the id's own text form ("prefix_" and 26 characters of the upper-case
// alphabet, the first at most '7'): parsing and writing it again gives the same text.
constexpr std::array<bool, 256> kUpperAlphabet = [] {
  std::array<bool, 256> table{};
  // The cast to an unsigned byte matters here and in the lookup: where `char` is signed, a byte
  // above 0x7F would become a negative index outside the table.
  for (char c : Ulid::kAlphabet) table[static_cast<uint8_t>(c)] = true;
  return table;
}();

template <class Id>
bool is_canonical_id_text(std::string_view text) {
  // The length test has to come first, since it is what makes the position of the underscore and
  // `ulid[0]` further down valid to index.
  if (text.size() != Id::kTextLength || !text.starts_with(Id::kPrefix) ||
      text[Id::kPrefix.size()] != '_') {
    return false;
  }
  const std::string_view ulid = text.substr(Id::kPrefix.size() + 1);
  // A ULID has 128 bits, but 26 characters of 5 bits hold 130, so the top two bits of the first
  // character must be zero. That leaves the values 0 to 7 for it.
  if (ulid[0] < '0' || ulid[0] > '7') return false;
  bool all = true;
  // A lower-case letter clears the flag even though the parser may accept it. Such a text is not
  // rejected here; it only loses the direct copy.
  for (char c : ulid) all &= kUpperAlphabet[static_cast<uint8_t>(c)];
  return all;
}

// One id as `read_compact_id` reads it, written as `write_compact_id` writes it.
template <class Id>
compact::Result<void> recode_id(compact::Reader& r, compact::Writer& w) {
  auto text = r.read_str();
  if (!text) return std::unexpected(text.error());
  // False does not mean the id is bad. The text then goes through the full parse, which either
  // fails with the reader's usual message or yields an id that is written in its own form.
  if (is_canonical_id_text<Id>(*text)) {
    w.put_str(*text);
    return {};
  }
  auto id = Id::from_str(*text);
  if (!id) return std::unexpected(CompactError::custom(id.error().message()));
  write_compact_id(w, *id);
  return {};
}

// A list of ids as `read_id_list` reads it, written as `put_id_list` writes it.
template <class Id>
compact::Result<void> recode_id_list(compact::Reader& r, compact::Writer& w) {
  auto n = r.read_usize();
  if (!n) return std::unexpected(n.error());
  // The count is passed on before any id has been looked at, so when a later id fails, the writer
  // is left with a count that its ids do not match.
  w.put_u64(*n);
  for (uint64_t i = 0; i < *n; ++i) {
    if (auto ok = recode_id<Id>(r, w); !ok) return ok;
  }
  return {};
}

void put_formula_error(compact::Writer& w, const FormulaError& error) {
  // The enum's numeric value is the stored index, so reordering the kinds would change the meaning
  // of records already written. A kind whose payload matches no branch below consists of this
  // index alone.
  w.put_variant(static_cast<uint32_t>(error.kind()));
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, FormulaError::Ref>) {
          // Written as the enum's value but read back as a position in `kAllRefKinds`, so that
          // table must list the kinds in the order of their values.
          w.put_variant(static_cast<uint32_t>(v.kind));
          w.put_str(v.name);
        } else if constexpr (std::is_same_v<V, FormulaError::Name>) {
          w.put_str(v.function);
        } else if constexpr (std::is_same_v<V, FormulaError::Other>) {
          w.put_str(v.detail);
        } else if constexpr (std::is_same_v<V, FormulaError::Type>) {
          // Both texts are plain strings with nothing to tell them apart, so only their order,
          // expected before got, says which is which when they are read.
          w.put_str(v.expected);
          w.put_str(v.got);
        }
      },
      error.payload());
}

}  // namespace

compact::Result<void> write_compact_cell_into(compact::Writer& w, const CellValue& value) {
  if (const auto* j = value.get_if<nlohmann::json>()) {
    w.put_variant(static_cast<uint32_t>(CellKind::Json));
    // The whole JSON tree is stored as a single text, which the reader takes back as one string
    // and then parses.
    w.put_str(cell_detail::json_text(*j));
    return {};
  }
  w.put_variant(static_cast<uint32_t>(value.kind()));
  // A payload type that matches no branch adds nothing after the index. This fits the empty cell,
  // for which the walk reads nothing further either.
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          w.put_str(v);
        } else if constexpr (std::is_same_v<V, Decimal>) {
          char buf[Decimal::kMaxTextLength];
          // `write_text` returns the length it used, so the view covers just the filled part of
          // the buffer and needs no terminator.
          w.put_str(std::string_view(buf, v.write_text(buf)));
        } else if constexpr (std::is_same_v<V, bool>) {
          w.put_bool(v);
        } else if constexpr (std::is_same_v<V, DateTime>) {
          w.put_i64(v.unix_micros());
        } else if constexpr (std::is_same_v<V, SelectOptionId>) {
          write_compact_id(w, v);
        } else if constexpr (std::is_same_v<V, FormulaError>) {
          put_formula_error(w, v);
        } else if constexpr (std::is_same_v<V, std::vector<SelectOptionId>> ||
                             std::is_same_v<V, std::vector<EntryId>> ||
                             std::is_same_v<V, std::vector<AttachmentId>> ||
                             std::is_same_v<V, std::vector<UserId>>) {
          put_id_list(w, v);
        }
      },
      value.payload());
  return {};
}

compact::Result<std::vector<uint8_t>> write_compact_cell(const CellValue& value) {
  std::vector<uint8_t> out;
  compact::Writer w(out);
  auto res = write_compact_cell_into(w, value);
  if (!res) return std::unexpected(res.error());
  return out;
}

namespace {

// A formula error: built, or its texts checked in place (the error given holds none of them).
template <class Sink>
compact::Result<FormulaError> walk_formula_error(compact::Reader& r) {
  auto index = r.read_variant(static_cast<uint32_t>(FormulaError::kVariantCount));
  if (!index) return std::unexpected(index.error());
  using K = FormulaError::Kind;
  auto text = [&]() { return walk_text<Sink>(r); };
  switch (static_cast<K>(*index)) {
    case K::Value:
    case K::Num:
    case K::Cycle:
    case K::Calc:
    case K::Na:
      return unit_formula_error(static_cast<K>(*index));
    case K::Ref: {
      // The number of kinds is passed as the bound for the index, which the lookup in
      // `kAllRefKinds` relies on to stay inside the table.
      auto kind = r.read_variant(static_cast<uint32_t>(kAllRefKinds.size()));
      if (!kind) return std::unexpected(kind.error());
      auto name = text();
      if (!name) return std::unexpected(name.error());
      return FormulaError::ref(kAllRefKinds[*kind], std::move(*name));
    }
    case K::Name: {
      auto f = text();
      if (!f) return std::unexpected(f.error());
      return FormulaError::name(std::move(*f));
    }
    case K::Other: {
      auto d = text();
      if (!d) return std::unexpected(d.error());
      return FormulaError::other(std::move(*d));
    }
    case K::Type: {
      auto expected = text();
      if (!expected) return std::unexpected(expected.error());
      auto got = text();
      if (!got) return std::unexpected(got.error());
      return FormulaError::type(std::move(*expected), std::move(*got));
    }
  }
  // Reached only if the index matches no case, as each case above returns.
  return FormulaError::value();
}

}  // namespace

compact::Result<FormulaError> read_compact_formula_error(compact::Reader& r) {
  return walk_formula_error<Build>(r);
}

compact::Result<std::vector<EntryId>> read_compact_entry_ids(compact::Reader& r) {
  return read_id_list<EntryId>(r);
}

compact::Result<bool> recode_compact_id_cell(compact::Reader& r, compact::Writer& w) {
  // Reading happens on a copy, so a false answer leaves the caller's reader at the start of the
  // cell, ready for the general way.
  compact::Reader probe = r;
  auto index = probe.read_variant(static_cast<uint32_t>(kCellKindCount));
  // An unreadable kind is not reported here, because the caller's general read meets the same
  // bytes and gives the error itself.
  if (!index) return false;
  // The id type is settled before anything is written, so a cell of another kind returns false
  // with the writer untouched.
  compact::Result<void> (*recode)(compact::Reader&, compact::Writer&) = nullptr;
  switch (static_cast<CellKind>(*index)) {
    case CellKind::Select:
      recode = recode_id<SelectOptionId>;
      break;
    case CellKind::MultiSelect:
      recode = recode_id_list<SelectOptionId>;
      break;
    case CellKind::Reference:
      recode = recode_id_list<EntryId>;
      break;
    case CellKind::Attachment:
      recode = recode_id_list<AttachmentId>;
      break;
    case CellKind::User:
      recode = recode_id_list<UserId>;
      break;
    default:
      return false;
  }
  // From here on the writer changes. If an id then fails, `r` has not moved but `w` already holds
  // the index and perhaps part of the payload, so the caller must not use those bytes as a cell.
  w.put_variant(*index);
  if (auto done = recode(probe, w); !done) return std::unexpected(done.error());
  r = probe;
  return true;
}

namespace {

// A cell: built, or checked keeping nothing (the value given is empty): its texts are checked in
// place, each id of a list is charged before it is read and dropped, and a JSON text is checked
// in one pass that builds nothing, charged by its bytes before it is read.
template <class Sink>
compact::Result<CellValue> walk_compact_cell(compact::Reader& r, const Sink& sink) {
  auto index = r.read_variant(static_cast<uint32_t>(kCellKindCount));
  if (!index) return std::unexpected(index.error());
  switch (static_cast<CellKind>(*index)) {
    case CellKind::Empty:
      return CellValue::empty();
    case CellKind::Text: {
      auto t = walk_text<Sink>(r);
      if (!t) return std::unexpected(t.error());
      return CellValue::text(std::move(*t));
    }
    case CellKind::Number: {
      auto t = r.read_str();  // parsed in place
      if (!t) return std::unexpected(t.error());
      auto d = cell_detail::parse_number_text(*t);
      if (!d) {
        // A check keeps no copy of the text to quote.
        if constexpr (!Sink::kKeeps) return std::unexpected(CompactError::custom("invalid number"));
        return std::unexpected(CompactError::custom(cell_detail::invalid_number_message(*t)));
      }
      return CellValue::number(*d);
    }
    case CellKind::Bool: {
      auto b = r.read_bool();
      if (!b) return std::unexpected(b.error());
      return CellValue::boolean(*b);
    }
    case CellKind::Date: {
      auto c = r.read_i64();
      if (!c) return std::unexpected(c.error());
      // An `int64_t` can hold counts that no date matches, so a count that was read without
      // trouble can still fail here.
      auto dt = cell_detail::date_from_micros(*c);
      if (!dt) return std::unexpected(CompactError::custom(std::move(dt).error()));
      return CellValue::date(*dt);
    }
    case CellKind::Select: {
      // A single id is not charged to the sink; in this walk only the ids of lists and the bytes
      // of JSON texts are.
      auto id = read_compact_id<SelectOptionId>(r);
      if (!id) return std::unexpected(id.error());
      return CellValue::select(*id);
    }
    case CellKind::MultiSelect: {
      auto ids = walk_id_list<SelectOptionId>(r, sink);
      if (!ids) return std::unexpected(ids.error());
      return CellValue::multi_select(std::move(*ids));
    }
    case CellKind::Reference: {
      auto ids = walk_id_list<EntryId>(r, sink);
      if (!ids) return std::unexpected(ids.error());
      return CellValue::reference(std::move(*ids));
    }
    case CellKind::Attachment: {
      auto ids = walk_id_list<AttachmentId>(r, sink);
      if (!ids) return std::unexpected(ids.error());
      return CellValue::attachment(std::move(*ids));
    }
    case CellKind::User: {
      auto ids = walk_id_list<UserId>(r, sink);
      if (!ids) return std::unexpected(ids.error());
      return CellValue::user(std::move(*ids));
    }
    case CellKind::Json: {
      auto t = r.read_str();
      if (!t) return std::unexpected(t.error());
      if constexpr (!Sink::kKeeps) {
        // A text of 1,000 bytes costs 1,000 times `kTextByteCharge`. A refused charge ends the
        // check before the JSON is scanned.
        if (!sink.charge(t->size() * kTextByteCharge)) return std::unexpected(stopped());
        auto checked = cell_detail::check_json(*t);
        if (!checked) return std::unexpected(CompactError::custom(std::move(checked).error()));
        // The parse below is still compiled for a check, as this block has no else branch, but it
        // is not reached.
        return CellValue::empty();
      }
      auto j = cell_detail::parse_json(*t);
      if (!j) return std::unexpected(CompactError::custom(std::move(j).error()));
      return CellValue::json(std::move(*j));
    }
    case CellKind::Error: {
      // Takes the sink only as a type, since the texts of an error are read without a charge.
      auto fe = walk_formula_error<Sink>(r);
      if (!fe) return std::unexpected(fe.error());
      return CellValue::error(std::move(*fe));
    }
  }
  return CellValue::empty();
}

}  // namespace

compact::Result<CellValue> read_compact_cell(compact::Reader& r) {
  return walk_compact_cell(r, Build{});
}

compact::Result<void> check_compact_cell(compact::Reader& r, platform::frame::CheckMeter& meter) {
  // The same walk as `read_compact_cell`, so a case added or changed there affects reading and
  // checking together. The value it returns holds nothing useful and is dropped; only success or
  // the error counts.
  auto checked = walk_compact_cell(r, Charge(meter));
  if (!checked) return std::unexpected(std::move(checked).error());
  return {};
}

}  // namespace quorvex::types
