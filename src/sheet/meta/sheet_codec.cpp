// Sheets, their aggregate stamps and the write-time read-back check.
#include "sheet/meta/sheet_codec.hpp"

#include <fmt/format.h>

#include "sheet/meta/header_codec.hpp"
#include "sheet/meta/transform_codec.hpp"
#include "sheet/meta/transform_elements.hpp"

namespace quorvex::sheet::meta {

namespace {

using types::cbor_read_id;
using types::cbor_write_id;
using types::cbor_write_id_field;

// The position in this list is the number the switch in cbor_read_sheet receives: "name" is 2 and
// "internal" is 18. A name inserted in the middle renumbers all after it, and the 19 entries match
// the size write_sheet_map announces.
constexpr cbor::FieldLayout kSheetFields[] = {{"id"},
                                              {"workspace_id"},
                                              {"name"},
                                              {"description", false},
                                              {"headers"},
                                              {"primary_key_header_id"},
                                              {"created_at"},
                                              {"updated_at"},
                                              {"created_by"},
                                              {"created_task_id", false},
                                              {"schema_version"},
                                              {"deleted_at", false},
                                              {"aggregates", false},
                                              {"aggregate_stamps", false},
                                              {"row_formula_abi", false},
                                              {"kind", false},
                                              {"write_mode", false},
                                              {"mutation_policy", false},
                                              {"internal", false}};
constexpr cbor::RecordLayout kSheetLayout{"struct Sheet", kSheetFields};
// Numbered like the sheet fields: read_stamp gets 0 for "epoch", 1 for "column_versions" and 2 for
// "abi".
constexpr cbor::FieldLayout kStampFields[] = {
    {"epoch", false}, {"column_versions", false}, {"abi", false}};
constexpr cbor::RecordLayout kStampLayout{"struct AggregateStamp", kStampFields};
constexpr std::string_view kHeaderExpecting = "struct Header";
// The byte budget for reserved lists, turned into a number of headers by dividing by the in-memory
// size of one.
constexpr size_t kHeaderReserve = cbor::kListReserveBytes / sizeof(Header);

using ColumnKey = std::pair<SheetId, HeaderId>;

// Writes its own key and then the map. The stamps come out in ascending order of header id,
// because std::map iterates that way.
void write_aggregate_stamps(CborWriter& w, const std::map<HeaderId, AggregateStamp>& stamps) {
  w.key("aggregate_stamps");
  w.map(stamps.size());
  for (const auto& [header, stamp] : stamps) {
    cbor_write_id(w, header);
    // CBOR states a map's size ahead of its entries, so this must equal the number of keys written
    // below; with a wrong number a reader would take the bytes after the stamp for part of it, or
    // the reverse.
    w.map(3);
    w.key("epoch");
    w.uint(stamp.epoch);
    w.key("column_versions");
    w.map(stamp.column_versions.size());
    for (const auto& [key, version] : stamp.column_versions) {
      // The map key is itself a two-element array of sheet id and header id, which CBOR permits;
      // the version after it is the value. read_column_key takes this pair apart again.
      w.array(2);
      cbor_write_id(w, key.first);
      cbor_write_id(w, key.second);
      w.uint(version);
    }
    w.key("abi");
    w.uint(stamp.abi);
  }
}

void write_sheet_map(CborWriter& w, const Sheet& s) {
  // The size is fixed at 19 because absent optional fields are written too and not left out. A
  // field added here needs this number, kSheetFields and the switch in cbor_read_sheet changed
  // along with it.
  w.map(19);
  cbor_write_id_field(w, "id", s.id);
  cbor_write_id_field(w, "workspace_id", s.workspace_id);
  cbor_write_string_field(w, "name", s.name);
  cbor_write_opt_string_field(w, "description", s.description);
  w.key("headers");
  w.array(s.headers.size());
  for (const auto& h : s.headers) cbor_write_header(w, h);
  cbor_write_header_id_field(w, "primary_key_header_id", s.primary_key_header_id);
  w.key("created_at");
  types::cbor_write_date_time(w, s.created_at);
  w.key("updated_at");
  types::cbor_write_date_time(w, s.updated_at);
  cbor_write_id_field(w, "created_by", s.created_by);
  types::cbor_write_opt_id_field(w, "created_task_id", s.created_task_id);
  cbor_write_uint_field(w, "schema_version", s.schema_version);
  // The key is written whether or not there is a date, which keeps the announced size true for
  // sheets that are not deleted.
  w.key("deleted_at");
  w.optional(s.deleted_at,
             [](CborWriter& ww, const DateTime& t) { types::cbor_write_date_time(ww, t); });
  w.key("aggregates");
  types::cbor_write_cell_values(w, s.aggregates);
  write_aggregate_stamps(w, s.aggregate_stamps);
  cbor_write_uint_field(w, "row_formula_abi", s.row_formula_abi);
  // No key is written here, so this function has to write "kind" itself, as write_aggregate_stamps
  // does with its own.
  cbor_write_sheet_kind(w, s.kind);
  w.key("write_mode");
  write_unit_enum(w, kWriteModeNames, s.write_mode);
  w.key("mutation_policy");
  write_unit_enum(w, kMutationPolicyNames, s.mutation_policy);
  cbor_write_bool_field(w, "internal", s.internal);
}

// Whether every nested part of the sheet stays within the writers' nesting bound.
bool nesting_within(const Sheet& s) {
  // Depth can build up in three places: the headers, the aggregate cell values and the filter of a
  // Select transform. The first one found too deep decides the result.
  for (const auto& h : s.headers) {
    if (!header_nesting_within(h, kWriteNestingLimit)) return false;
  }
  for (const auto& [header, value] : s.aggregates) {
    if (!cell_nesting_within(value)) return false;
  }
  if (const auto* spec = std::get_if<DerivedSpec>(&s.kind.value)) {
    // Of the transforms only Select carries a filter, so a sheet derived in any other way passes
    // at this point.
    if (const auto* sel = std::get_if<DerivedTransform::Select>(&spec->transform.value))
      return filter_nesting_within(sel->filter, kWriteNestingLimit);
  }
  return true;
}

CborResult<ColumnKey> read_column_key(CborReader& r) {
  return cbor::read_pair<SheetId, HeaderId>(r, "a string", cbor_read_id<SheetId>,
                                            cbor_read_id<HeaderId>);
}

CborResult<std::map<ColumnKey, uint64_t>> read_column_versions(CborReader& r) {
  std::map<ColumnKey, uint64_t> out;
  // The callback runs once per entry and must consume both the key and the version, or the next
  // entry would start in the wrong place. A repeated key keeps the later version.
  auto res = cbor::read_map(r, [&](CborReader& rr) -> CborResult<void> {
    auto key = read_column_key(rr);
    if (!key) return std::unexpected(key.error());
    auto version = cbor::read_u64(rr);
    if (!version) return std::unexpected(version.error());
    out.insert_or_assign(*key, *version);
    return {};
  });
  if (!res) return std::unexpected(res.error());
  return out;
}

CborResult<AggregateStamp> read_stamp(CborReader& r) {
  AggregateStamp stamp;
  // `i` is a position in kStampLayout. A field the callback is not called for keeps the value a
  // new AggregateStamp starts with.
  auto res = cbor::read_plain_record(r, kStampLayout, [&](CborReader& rr, size_t i) {
    switch (i) {
      case 0:
        return cbor::assign(stamp.epoch, cbor::read_u64(rr));
      case 1:
        return cbor::assign(stamp.column_versions, read_column_versions(rr));
      default:
        return cbor::assign(stamp.abi, cbor::read_u32(rr));
    }
  });
  if (!res) return std::unexpected(res.error());
  return stamp;
}

CborResult<std::map<HeaderId, AggregateStamp>> read_aggregate_stamps(CborReader& r) {
  std::map<HeaderId, AggregateStamp> out;
  auto res = cbor::read_map(r, [&](CborReader& rr) -> CborResult<void> {
    auto header = cbor_read_id<HeaderId>(rr);
    if (!header) return std::unexpected(header.error());
    auto stamp = read_stamp(rr);
    if (!stamp) return std::unexpected(stamp.error());
    // Reached only when both the id and its stamp were read; a header id that comes twice keeps
    // the later stamp.
    out.insert_or_assign(*header, std::move(*stamp));
    return {};
  });
  if (!res) return std::unexpected(res.error());
  return out;
}

CborResult<std::vector<Header>> read_headers(CborReader& r) {
  // The last argument answers for a raw byte offered in place of a header: a single byte can never
  // be one, so it is refused with the name of what was expected.
  return cbor::read_list<Header>(r, kHeaderReserve, cbor_read_header,
                                 [](uint8_t b) -> CborResult<Header> {
                                   return std::unexpected(cbor::refuse_byte(b, kHeaderExpecting));
                                 });
}

}  // namespace

std::expected<std::vector<uint8_t>, store::CodecError> cbor_write_sheet(const Sheet& sheet) {
  // Must come before any writing, because the writers follow the nesting recursively. The
  // read-back below would also refuse a sheet that is too deep, but only after the writers had
  // gone all the way down.
  if (!nesting_within(sheet)) {
    return std::unexpected(store::CodecError::cbor_encode(fmt::format(
        "sheet {} nests deeper than a reader accepts ({} levels)", sheet.id, kWriteNestingLimit)));
  }
  std::vector<uint8_t> out;
  // Just a starting size; the vector grows with the sheet.
  out.reserve(64);
  // The envelope goes in before the writer adds the map to the same vector, so the stored bytes
  // are the envelope and then the item. The read-back skips exactly kRecordEnvelope.size() bytes
  // to get to the map.
  append_record_envelope(out);
  CborWriter w(out);
  write_sheet_map(w, sheet);
  // What cannot be read back must not be stored: the exact nesting budget of every part, and
  // texts that are not UTF-8, are judged by the reader itself.
  auto back = read_sheet_item(std::span<const uint8_t>(out).subspan(kRecordEnvelope.size()));
  // Only whether the bytes can be read is judged; the sheet read back is dropped and not compared
  // with the one given. Each write therefore also costs a full read.
  if (!back) {
    return std::unexpected(store::CodecError::cbor_encode(
        fmt::format("sheet {} would not read back: {}", sheet.id, back.error().message())));
  }
  return out;
}

CborResult<Sheet> cbor_read_sheet(CborReader& r) {
  Sheet s;
  // The callback gets the position of a field in kSheetFields and reads just that field's value
  // into the matching member of `s`. The case numbers and the list have to change together.
  auto res = cbor::read_plain_record(r, kSheetLayout, [&](CborReader& rr, size_t i) {
    switch (i) {
      case 0:
        return cbor::assign(s.id, cbor_read_id<SheetId>(rr));
      case 1:
        return cbor::assign(s.workspace_id, cbor_read_id<WorkspaceId>(rr));
      case 2:
        return cbor::assign(s.name, cbor::read_text(rr));
      case 3:
        return cbor::assign(s.description, read_opt_text(rr));
      case 4:
        return cbor::assign(s.headers, read_headers(rr));
      case 5:
        return cbor::assign(s.primary_key_header_id, cbor_read_id<HeaderId>(rr));
      case 6:
        return cbor::assign(s.created_at, types::cbor_read_date_time(rr));
      case 7:
        return cbor::assign(s.updated_at, types::cbor_read_date_time(rr));
      case 8:
        return cbor::assign(s.created_by, cbor_read_id<UserId>(rr));
      case 9:
        // The id reader is wrapped so that the null written for a missing task comes back as an
        // empty optional.
        return cbor::assign(s.created_task_id, cbor::read_optional(rr, cbor_read_id<TaskId>));
      case 10:
        return cbor::assign(s.schema_version, cbor::read_u32(rr));
      case 11:
        return cbor::assign(s.deleted_at, cbor::read_optional(rr, types::cbor_read_date_time));
      case 12:
        return cbor::assign(s.aggregates, types::cbor_read_cell_values(rr));
      case 13:
        return cbor::assign(s.aggregate_stamps, read_aggregate_stamps(rr));
      case 14:
        return cbor::assign(s.row_formula_abi, cbor::read_u32(rr));
      case 15:
        return cbor::assign(s.kind, cbor_read_sheet_kind(rr));
      case 16:
        return cbor::assign(s.write_mode, read_unit_enum<WriteMode>(rr, kWriteModeNames));
      case 17:
        return cbor::assign(s.mutation_policy,
                            read_unit_enum<MutationPolicy>(rr, kMutationPolicyNames));
      // Stands for 18, "internal". A twentieth name without its own case would arrive here and be
      // read as a boolean into the wrong member.
      default:
        return cbor::assign(s.internal, cbor::read_bool(rr));
    }
  });
  if (!res) return std::unexpected(res.error());
  return s;
}

// Expects the item without its envelope. cbor_write_sheet checks its output through this same
// function, so writing and reading are held to one set of rules.
CborResult<Sheet> read_sheet_item(std::span<const uint8_t> item) {
  return read_record_item(item, cbor_read_sheet);
}

}  // namespace quorvex::sheet::meta
