// Headers and their display, ordered and provenance records in CBOR.
#include "sheet/meta/header_codec.hpp"

#include "sheet/meta/header_meta_codec.hpp"
#include "sheet/meta/transform_elements.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::sheet::meta {

namespace {

using types::cbor_read_id;
using types::cbor_write_id;
using types::cbor_write_id_field;

// Converts a column and the records nested in it to and from CBOR maps. Each record has a layout
// table, a writer that emits the keys in the table's order, and a reader whose switch turns a
// table position into a member. The column's functions call those of the nested records, and leave
// the column type, sort keys and window function to codecs of their own. The writers return no
// error, so nesting has to be checked before cbor_write_header is called.
constexpr cbor::FieldLayout kHeaderFields[] = {{"id"},
                                               {"code"},
                                               {"display_name"},
                                               {"meta"},
                                               {"formula", false},
                                               {"required"},
                                               {"unique"},
                                               {"default_value", false},
                                               {"display"},
                                               {"order"},
                                               {"kind", false},
                                               {"inferred", false},
                                               {"ordered", false},
                                               {"provenance", false}};
constexpr cbor::RecordLayout kHeaderLayout{"struct Header", kHeaderFields};
constexpr cbor::FieldLayout kDisplayFields[] = {
    {"format", false}, {"color", false}, {"width", false}, {"hidden"}};
constexpr cbor::RecordLayout kDisplayLayout{"struct HeaderDisplay", kDisplayFields};
constexpr cbor::FieldLayout kOrderedFields[] = {{"partition_by", false}, {"order_by"}, {"func"}};
constexpr cbor::RecordLayout kOrderedLayout{"struct OrderedSpec", kOrderedFields};
constexpr cbor::FieldLayout kProvenanceFields[] = {
    {"actor", false}, {"taskId", false}, {"at", false}};
constexpr cbor::RecordLayout kProvenanceLayout{"struct StructureProvenance", kProvenanceFields};

void write_display(CborWriter& w, const HeaderDisplay& d) {
  // Four keys follow whatever is set: each absent text or width is written as null, so the count
  // needs no adjusting.
  w.map(4);
  cbor_write_opt_string_field(w, "format", d.format);
  cbor_write_opt_string_field(w, "color", d.color);
  w.key("width");
  w.optional(d.width, [](CborWriter& ww, uint32_t v) { ww.uint(v); });
  w.key("hidden");
  w.boolean(d.hidden);
}

void write_ordered(CborWriter& w, const OrderedSpec& o) {
  w.map(3);
  // This helper and the order_by one below write their key themselves, while "func" needs an
  // explicit key call; together they make up the three pairs announced above.
  cbor_write_header_ids_field(w, "partition_by", o.partition_by);
  cbor_write_order_by(w, o.order_by);
  w.key("func");
  cbor_write_window_fn(w, o.func);
}

void write_provenance(CborWriter& w, const StructureProvenance& p) {
  w.map(3);
  types::cbor_write_opt_id_field(w, "actor", p.actor);
  // This key is in camel case, unlike its neighbours; it has to match the spelling in
  // kProvenanceFields, or the stored value would not be matched to the member.
  types::cbor_write_opt_id_field(w, "taskId", p.task_id);
  w.key("at");
  w.optional(p.at, [](CborWriter& ww, const DateTime& t) { types::cbor_write_date_time(ww, t); });
}

// Wraps the id reader for one id type so that null gives an empty optional; the caller names the
// type, as UserId for the actor and TaskId for the task.
template <class Id>
CborResult<std::optional<Id>> read_opt_id(CborReader& r) {
  return cbor::read_optional(r, cbor_read_id<Id>);
}

CborResult<HeaderDisplay> read_display(CborReader& r) {
  HeaderDisplay d;
  auto res = cbor::read_plain_record(r, kDisplayLayout, [&](CborReader& rr, size_t i) {
    switch (i) {
      case 0:
        return cbor::assign(d.format, read_opt_text(rr));
      case 1:
        return cbor::assign(d.color, read_opt_text(rr));
      case 2:
        // Width is a 32-bit number on both sides: the writer's lambda takes a uint32_t and this
        // reads one back.
        return cbor::assign(d.width, cbor::read_optional(rr, cbor::read_u32));
      default:
        return cbor::assign(d.hidden, cbor::read_bool(rr));
    }
  });
  if (!res) return std::unexpected(res.error());
  return d;
}

CborResult<OrderedSpec> read_ordered(CborReader& r) {
  OrderedSpec o;
  auto res = cbor::read_plain_record(r, kOrderedLayout, [&](CborReader& rr, size_t i) {
    switch (i) {
      case 0:
        return cbor::assign(o.partition_by, cbor_read_header_ids(rr));
      case 1:
        // Reads only the list, since the record reader has already matched the "order_by" key; the
        // writer's counterpart emits key and list together.
        return cbor::assign(o.order_by, cbor_read_sort_keys(rr));
      default:
        return cbor::assign(o.func, cbor_read_window_fn(rr));
    }
  });
  if (!res) return std::unexpected(res.error());
  return o;
}

CborResult<StructureProvenance> read_provenance(CborReader& r) {
  StructureProvenance p;
  auto res = cbor::read_plain_record(r, kProvenanceLayout, [&](CborReader& rr, size_t i) {
    switch (i) {
      case 0:
        return cbor::assign(p.actor, read_opt_id<UserId>(rr));
      case 1:
        return cbor::assign(p.task_id, read_opt_id<TaskId>(rr));
      // Position 2, "at", is the last in kProvenanceFields; a field added to that table needs a
      // case of its own above, or it would be read as a date here.
      default:
        return cbor::assign(p.at, cbor::read_optional(rr, types::cbor_read_date_time));
    }
  });
  if (!res) return std::unexpected(res.error());
  return p;
}

}  // namespace

void cbor_write_header(CborWriter& w, const Header& h) {
  // Must equal the number of keys written below and the number of names in kHeaderFields; a field
  // added to the struct touches this count, the table, a key here and a case in cbor_read_header.
  w.map(14);
  cbor_write_id_field(w, "id", h.id);
  cbor_write_string_field(w, "code", h.code);
  cbor_write_string_field(w, "display_name", h.display_name);
  w.key("meta");
  // Recurses when the column type is computed, as its return type is a column type too, so the
  // depth of the data sets the depth of the calls.
  cbor_write_header_meta(w, h.meta);
  cbor_write_opt_string_field(w, "formula", h.formula);
  cbor_write_bool_field(w, "required", h.required);
  cbor_write_bool_field(w, "unique", h.unique);
  // An absent default is written as null, and the reader's read_optional turns that null back into
  // an absent default.
  w.key("default_value");
  w.optional(h.default_value,
             [](CborWriter& ww, const CellValue& v) { types::cbor_write_cell_value(ww, v); });
  w.key("display");
  write_display(w, h.display);
  cbor_write_uint_field(w, "order", h.order);
  w.key("kind");
  // Stored by name, with the enumeration's value as index into kHeaderKindNames, and read back by
  // casting the name's position. The names must therefore stay in the order of the enumeration,
  // and renaming one makes records that hold the old name unreadable.
  write_unit_enum(w, kHeaderKindNames, h.kind);
  cbor_write_bool_field(w, "inferred", h.inferred);
  w.key("ordered");
  // A column without an ordered spec stores null here, whereas provenance below is a map of three
  // nulls even when nothing in it is set.
  w.optional(h.ordered, write_ordered);
  w.key("provenance");
  write_provenance(w, h.provenance);
}

bool header_nesting_within(const Header& header, size_t limit) {
  return meta_nesting_within(header.meta, limit) &&
         (!header.default_value || cell_nesting_within(*header.default_value));
}

CborResult<Header> cbor_read_header(CborReader& r) {
  Header h;
  // `i` is a position in kHeaderFields, so "order", the tenth name, arrives as 9.
  auto res = cbor::read_plain_record(r, kHeaderLayout, [&](CborReader& rr, size_t i) {
    switch (i) {
      case 0:
        return cbor::assign(h.id, cbor_read_id<HeaderId>(rr));
      case 1:
        return cbor::assign(h.code, cbor::read_text(rr));
      case 2:
        return cbor::assign(h.display_name, cbor::read_text(rr));
      case 3:
        return cbor::assign(h.meta, cbor_read_header_meta(rr));
      case 4:
        return cbor::assign(h.formula, read_opt_text(rr));
      case 5:
        return cbor::assign(h.required, cbor::read_bool(rr));
      case 6:
        return cbor::assign(h.unique, cbor::read_bool(rr));
      case 7:
        return cbor::assign(h.default_value, cbor::read_optional(rr, types::cbor_read_cell_value));
      case 8:
        return cbor::assign(h.display, read_display(rr));
      case 9:
        return cbor::assign(h.order, cbor::read_u32(rr));
      case 10:
        return cbor::assign(h.kind, read_unit_enum<HeaderKind>(rr, kHeaderKindNames));
      case 11:
        return cbor::assign(h.inferred, cbor::read_bool(rr));
      case 12:
        return cbor::assign(h.ordered, cbor::read_optional(rr, read_ordered));
      // Read as a plain record, not as an optional one, to match the writer, which puts a map here
      // for every column.
      default:
        return cbor::assign(h.provenance, read_provenance(rr));
    }
  });
  if (!res) return std::unexpected(res.error());
  return h;
}

}  // namespace quorvex::sheet::meta
