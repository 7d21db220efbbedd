// Legacy compact-binary readers: each field read in declaration order with the form's
// primitives; every failure ends the whole read.
#include "sheet/meta/legacy.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "types/cell_codec.hpp"
#include "types/cell_codec_detail.hpp"

namespace quorvex::sheet::meta {

namespace {

using types::EntryId;
using types::UserId;

// The message of a read nested deeper than kLegacyNestingLimit.
CompactError too_deep() {
  return CompactError::custom(
      fmt::format("recursion limit exceeded: more than {} nested values", kLegacyNestingLimit));
}

// Room for at most kLegacyReserveBytes worth of elements, and never more than bytes remain
// (every element takes at least one byte).
template <class T>
size_t list_reserve(uint64_t stated, const LegacyReader& r) {
  return platform::compact::capped_reserve(
      stated, std::min(kLegacyReserveBytes / sizeof(T), r.remaining()));
}

// A count, then that many elements read by `read`.
template <class T, class Read>
LegacyResult<std::vector<T>> read_list(LegacyReader& r, Read&& read) {
  const uint64_t n = QX_TRY(r.read_usize());
  std::vector<T> out;
  out.reserve(list_reserve<T>(n, r));
  for (uint64_t i = 0; i < n; ++i) out.push_back(QX_TRY(read(r)));
  return out;
}

template <class Id>
LegacyResult<Id> read_id(LegacyReader& r) {
  return types::read_compact_id<Id>(r);
}

template <class Id>
LegacyResult<std::vector<Id>> read_ids(LegacyReader& r) {
  return read_list<Id>(r, read_id<Id>);
}

// An option tag, then the value when it is 1.
template <class T, class Read>
LegacyResult<std::optional<T>> read_optional(LegacyReader& r, Read&& read) {
  const bool some = QX_TRY(r.read_option_tag());
  if (!some) return std::optional<T>();
  return std::optional<T>(QX_TRY(read(r)));
}

LegacyResult<std::string> read_text(LegacyReader& r) { return r.read_string(); }
LegacyResult<uint32_t> read_u32(LegacyReader& r) { return r.read_u32(); }
LegacyResult<uint64_t> read_u64(LegacyReader& r) { return r.read_u64(); }

LegacyResult<types::DateTime> read_timestamp(LegacyReader& r) {
  const int64_t micros = QX_TRY(r.read_i64());
  auto at = types::cell_detail::date_from_micros(micros);
  if (!at) return std::unexpected(CompactError::custom(std::move(at).error()));
  return *at;
}

LegacyResult<Decimal> read_decimal(LegacyReader& r) {
  const std::string_view text = QX_TRY(r.read_str());
  auto d = types::cell_detail::parse_number_text(text);
  if (!d)
    return std::unexpected(CompactError::custom(types::cell_detail::invalid_number_message(text)));
  return *d;
}

// A variant index of an enumeration listed in `values`, in declaration order.
template <class E, size_t N>
LegacyResult<E> read_enum(LegacyReader& r, const std::array<E, N>& values) {
  const uint32_t i = QX_TRY(r.read_variant(static_cast<uint32_t>(N)));
  return values[i];
}

LegacyResult<SelectOption> read_select_option(LegacyReader& r) {
  SelectOption o;
  o.id = QX_TRY(read_id<SelectOptionId>(r));
  o.label = QX_TRY(read_text(r));
  o.color = QX_TRY(read_optional<std::string>(r, read_text));
  return o;
}

LegacyResult<HeaderMeta> read_header_meta(LegacyReader& r, size_t depth) {
  if (depth > kLegacyNestingLimit) return std::unexpected(too_deep());
  const uint32_t index = QX_TRY(r.read_variant(HeaderMeta::kNames.size()));
  HeaderMeta meta;
  switch (index) {
    case 0: {
      TextMeta m;
      m.max_length = QX_TRY(read_optional<uint32_t>(r, read_u32));
      m.multiline = QX_TRY(r.read_bool());
      m.pattern = QX_TRY(read_optional<std::string>(r, read_text));
      meta.value = std::move(m);
      break;
    }
    case 1: {
      NumberMeta m;
      m.precision = QX_TRY(r.read_u32());
      m.min = QX_TRY(read_optional<Decimal>(r, read_decimal));
      m.max = QX_TRY(read_optional<Decimal>(r, read_decimal));
      m.unit = QX_TRY(read_optional<std::string>(r, read_text));
      meta.value = std::move(m);
      break;
    }
    case 2:
      meta.value = BoolMeta{};
      break;
    case 3: {
      DateMeta m;
      m.with_time = QX_TRY(r.read_bool());
      m.tz = QX_TRY(read_optional<std::string>(r, read_text));
      meta.value = std::move(m);
      break;
    }
    case 4: {
      SingleSelectMeta m;
      m.options = QX_TRY(legacy_read_select_options(r));
      m.allow_other = QX_TRY(r.read_bool());
      meta.value = std::move(m);
      break;
    }
    case 5: {
      MultiSelectMeta m;
      m.options = QX_TRY(legacy_read_select_options(r));
      m.max_selections = QX_TRY(read_optional<uint32_t>(r, read_u32));
      meta.value = std::move(m);
      break;
    }
    case 6: {
      ReferenceMeta m;
      m.target_sheet_id = QX_TRY(read_id<SheetId>(r));
      m.target_header_id = QX_TRY(read_id<HeaderId>(r));
      m.relation = QX_TRY(read_enum(r, types::kAllRelationKinds));
      m.on_delete = QX_TRY(read_enum(r, types::kAllOnDelete));
      meta.value = std::move(m);
      break;
    }
    case 7: {
      AttachmentMeta m;
      m.max_files = QX_TRY(read_optional<uint32_t>(r, read_u32));
      m.allowed_types = QX_TRY(read_list<std::string>(r, read_text));
      m.max_size_bytes = QX_TRY(read_optional<uint64_t>(r, read_u64));
      meta.value = std::move(m);
      break;
    }
    case 8: {
      UserMeta m;
      m.multiple = QX_TRY(r.read_bool());
      m.workspace_scoped = QX_TRY(r.read_bool());
      meta.value = m;
      break;
    }
    case 9: {
      // A schema is a free JSON value, which this form has no way to describe.
      const bool has_schema = QX_TRY(r.read_option_tag());
      if (has_schema) return std::unexpected(CompactError::undescribable());
      meta.value = JsonMeta{};
      break;
    }
    case 10: {
      ComputedMeta m;
      m.return_type = QX_TRY(read_header_meta(r, depth + 1));
      meta.value = std::move(m);
      break;
    }
    default:
      meta.value = AutoMeta{};
      break;
  }
  return meta;
}

}  // namespace

LegacyResult<HeaderMeta> legacy_read_header_meta(LegacyReader& r) { return read_header_meta(r, 1); }

LegacyResult<std::vector<SelectOption>> legacy_read_select_options(LegacyReader& r) {
  return read_list<SelectOption>(r, read_select_option);
}

LegacyResult<CellValue> legacy_read_cell_value(LegacyReader& r) {
  return types::read_compact_cell(r);
}

LegacyResult<types::CellMap> legacy_read_cell_values(LegacyReader& r) {
  const uint64_t n = QX_TRY(r.read_usize());
  types::CellMap out;
  for (uint64_t i = 0; i < n; ++i) {
    HeaderId key = QX_TRY(read_id<HeaderId>(r));
    out.insert_or_assign(key, QX_TRY(legacy_read_cell_value(r)));
  }
  return out;
}

LegacyResult<std::vector<HeaderId>> legacy_read_header_ids(LegacyReader& r) {
  return read_ids<HeaderId>(r);
}
LegacyResult<std::vector<EntryId>> legacy_read_entry_ids(LegacyReader& r) {
  return read_ids<EntryId>(r);
}
LegacyResult<std::vector<SheetId>> legacy_read_sheet_ids(LegacyReader& r) {
  return read_ids<SheetId>(r);
}
LegacyResult<std::vector<EntryId>> legacy_read_entry_ids(std::span<const uint8_t> stored) {
  LegacyReader r(stored);
  return legacy_read_entry_ids(r);
}
LegacyResult<std::vector<SheetId>> legacy_read_sheet_ids(std::span<const uint8_t> stored) {
  LegacyReader r(stored);
  return legacy_read_sheet_ids(r);
}

LegacyResult<Entry> legacy_read_entry(std::span<const uint8_t> stored) {
  LegacyReader r(stored);
  Entry e;
  e.id = QX_TRY(read_id<EntryId>(r));
  e.sheet_id = QX_TRY(read_id<SheetId>(r));
  e.workspace_id = QX_TRY(read_id<types::WorkspaceId>(r));
  e.values = QX_TRY(legacy_read_cell_values(r));
  e.created_at = QX_TRY(read_timestamp(r));
  e.created_by = QX_TRY(read_optional<UserId>(r, read_id<UserId>));
  e.updated_at = QX_TRY(read_timestamp(r));
  e.updated_by = QX_TRY(read_optional<UserId>(r, read_id<UserId>));
  e.revision = QX_TRY(r.read_u64());
  e.deleted_at = QX_TRY(read_optional<types::DateTime>(r, read_timestamp));
  e.derived_key = QX_TRY(read_optional<std::string>(r, read_text));
  return e;
}

}  // namespace quorvex::sheet::meta
