/*
 * Lays down header metadata, cell maps and whole entries as positional bytes: no field names are
 * written, so the order of the put calls is itself the format. Optionals go out as a tag followed
 * by the payload if there is one, and lists as a 64-bit count followed by their items.
 * legacy_entry_bytes fills a buffer of its own and hands its Writer down to the cell map writer,
 * while the other two entry points append to whatever the caller's Writer already holds.
 */
#include "legacy_writer.hpp"

#include "types/cell_codec.hpp"

namespace quorvex::sheet::testing {

namespace {

template <class T, class Put>
void put_optional(Writer& w, const std::optional<T>& v, Put&& put) {
  // The tag is written for an empty optional too, and is then all that marks the field; put runs
  // only when there is a value to dereference.
  w.put_option_tag(v.has_value());
  if (v) put(*v);
}

void put_opt_text(Writer& w, const std::optional<std::string>& v) {
  put_optional(w, v, [&](const std::string& s) { w.put_str(s); });
}
void put_opt_u32(Writer& w, const std::optional<uint32_t>& v) {
  put_optional(w, v, [&](uint32_t x) { w.put_u32(x); });
}
void put_opt_decimal(Writer& w, const std::optional<Decimal>& v) {
  put_optional(w, v, [&](const Decimal& d) { w.put_str(d.to_string()); });
}
void put_options(Writer& w, const std::vector<SelectOption>& options) {
  w.put_u64(options.size());
  for (const auto& o : options) {
    w.put_str(o.id.to_string());
    w.put_str(o.label);
    put_opt_text(w, o.color);
  }
}

}  // namespace

void legacy_write_header_meta(Writer& w, const HeaderMeta& meta) {
  // The tag is the alternative's position in the variant, so reordering the alternatives changes
  // the bytes. One without a branch below, such as BoolMeta, adds nothing after its tag.
  w.put_variant(static_cast<uint32_t>(meta.value.index()));
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, TextMeta>) {
          put_opt_u32(w, m.max_length);
          w.put_bool(m.multiline);
          put_opt_text(w, m.pattern);
        } else if constexpr (std::is_same_v<M, NumberMeta>) {
          w.put_u32(m.precision);
          put_opt_decimal(w, m.min);
          put_opt_decimal(w, m.max);
          put_opt_text(w, m.unit);
        } else if constexpr (std::is_same_v<M, DateMeta>) {
          w.put_bool(m.with_time);
          put_opt_text(w, m.tz);
        } else if constexpr (std::is_same_v<M, SingleSelectMeta>) {
          put_options(w, m.options);
          w.put_bool(m.allow_other);
        } else if constexpr (std::is_same_v<M, MultiSelectMeta>) {
          put_options(w, m.options);
          put_opt_u32(w, m.max_selections);
        } else if constexpr (std::is_same_v<M, ReferenceMeta>) {
          w.put_str(m.target_sheet_id.to_string());
          w.put_str(m.target_header_id.to_string());
          // Both enums go out as their numeric values, so renumbering the enumerators changes the
          // bytes.
          w.put_variant(static_cast<uint32_t>(m.relation));
          w.put_variant(static_cast<uint32_t>(m.on_delete));
        } else if constexpr (std::is_same_v<M, AttachmentMeta>) {
          put_opt_u32(w, m.max_files);
          w.put_u64(m.allowed_types.size());
          for (const auto& t : m.allowed_types) w.put_str(t);
          put_optional(w, m.max_size_bytes, [&](uint64_t x) { w.put_u64(x); });
        } else if constexpr (std::is_same_v<M, UserMeta>) {
          w.put_bool(m.multiple);
          w.put_bool(m.workspace_scoped);
        } else if constexpr (std::is_same_v<M, JsonMeta>) {
          w.put_option_tag(m.schema.has_value());  // a schema itself cannot be laid down
        } else if constexpr (std::is_same_v<M, ComputedMeta>) {
          // The return type follows as a complete header meta with its own tag, so nested computed
          // types recurse until another kind is reached. The pointer must not be null.
          legacy_write_header_meta(w, *m.return_type);
        }
      },
      meta.value);
}

void legacy_write_cell_values(Writer& w, const types::CellMap& values) {
  w.put_u64(values.size());
  for (const auto& [k, v] : values) {
    // Pairs follow the map's iteration order, each key as text directly before its cell.
    w.put_str(k.to_string());
    (void)types::write_compact_cell_into(w, v);
  }
}

std::vector<uint8_t> legacy_entry_bytes(const Entry& e) {
  std::vector<uint8_t> out;
  Writer w(out);
  auto opt_user = [&](const std::optional<types::UserId>& u) {
    put_optional(w, u, [&](const types::UserId& id) { w.put_str(id.to_string()); });
  };
  w.put_str(e.id.to_string());
  w.put_str(e.sheet_id.to_string());
  w.put_str(e.workspace_id.to_string());
  legacy_write_cell_values(w, e.values);
  // Times are signed microsecond counts, so an instant before 1970 is negative.
  w.put_i64(e.created_at.unix_micros());
  opt_user(e.created_by);
  w.put_i64(e.updated_at.unix_micros());
  opt_user(e.updated_by);
  w.put_u64(e.revision);
  put_optional(w, e.deleted_at, [&](const types::DateTime& d) { w.put_i64(d.unix_micros()); });
  put_opt_text(w, e.derived_key);
  return out;
}

}  // namespace quorvex::sheet::testing
