#include "columnar/column.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <string_view>
#include <unordered_set>

#include "columnar/data.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::columnar {

using types::CellKind;
using types::CellValue;
using Tag = ColumnKind::Tag;

namespace {

// Bool, Decimal, Timestamp, Text/Encoded: the storage alternative of a kind.
size_t storage_index(Tag tag) {
  switch (tag) {
    case Tag::Bool:
      return 0;
    case Tag::Decimal:
      return 1;
    case Tag::Timestamp:
      return 2;
    case Tag::Text:
    case Tag::Encoded:
      return 3;
  }
  return 3;
}

ColumnError pool_full(size_t bytes) {
  return ColumnError::arrow(
      fmt::format("a value of {} bytes does not fit the column's 32-bit pool", bytes));
}

// The largest value a pool slot can name.
constexpr uint64_t kMaxPoolValue = UINT32_MAX;

// What a stored encoded value reads as: a null row, a formula error, or the cell's own encoding
// (at `offset`, `length` in the caller's scratch bytes).
struct EncodedOutcome {
  bool empty = false;
  std::optional<types::FormulaError> error;
  size_t offset = 0;
  size_t length = 0;
};

// Decodes and re-encodes the values of one encoded array, remembering the outcome of each
// distinct input while repeats are common (selects, statuses): a column of mostly distinct
// values (references) stops remembering after its first rows.
class EncodedCache {
 public:
  std::expected<EncodedOutcome, ColumnError> lookup(std::span<const uint8_t> bytes,
                                                    std::vector<uint8_t>& scratch) {
    const std::string_view key = as_view(bytes);
    if (on_) {
      if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    }
    EncodedOutcome out;
    // Ids (selects, references, users, ...) are copied over without a cell in between.
    {
      const size_t at = scratch.size();
      platform::compact::Reader r(bytes);
      platform::compact::Writer w(scratch);
      auto recoded = types::recode_compact_id_cell(r, w);
      if (!recoded) {
        return std::unexpected(
            ColumnError::arrow("decode encoded cell: " + recoded.error().message()));
      }
      if (*recoded) {
        out.offset = at;
        out.length = scratch.size() - at;
        remember(key, out);
        return out;
      }
      scratch.resize(at);
    }
    auto cell = decode_cell(bytes);
    if (!cell) {
      return std::unexpected(ColumnError::arrow("decode encoded cell: " + cell.error().message()));
    }
    if (cell->kind() == CellKind::Empty) {
      out.empty = true;
    } else {
      const size_t at = scratch.size();
      platform::compact::Writer w(scratch);
      if (auto ok = types::write_compact_cell_into(w, *cell); !ok) {
        return std::unexpected(ColumnError::arrow("encode cell: " + ok.error().message()));
      }
      if (const auto* error = cell->get_if<types::FormulaError>()) {
        scratch.resize(at);
        out.error = *error;
      } else {
        out.offset = at;
        out.length = scratch.size() - at;
      }
    }
    remember(key, out);
    return out;
  }

 private:
  void remember(std::string_view key, const EncodedOutcome& out) {
    if (!on_) return;
    memo_.emplace(key, out);
    if (++lookups_ == kTrial && memo_.size() * 2 > lookups_) {
      on_ = false;
      memo_.clear();
    }
  }

  static constexpr size_t kTrial = 64;
  std::unordered_map<std::string_view, EncodedOutcome> memo_;
  size_t lookups_ = 0;
  bool on_ = true;
};

// Distinct values among `values` (skipping the rows whose `validity` is 0) and their total size:
// one open-addressing table of row numbers, sized once.
struct Distinct {
  size_t count = 0;
  uint64_t bytes = 0;
  std::vector<uint32_t> first_rows;   // the row each distinct value first appears at, in order
  std::vector<uint32_t> code_of_row;  // per row: its value's place in `first_rows` (0 if absent)
};
Distinct count_distinct(std::span<const std::string_view> values,
                        std::span<const uint8_t> validity, size_t present) {
  Distinct d;
  if (present == 0) return d;
  d.code_of_row.assign(values.size(), 0);
  const size_t capacity = std::bit_ceil(present * 2);
  // Row + 1 of a value's first appearance (0 is free) and its hash's high bits, which spare
  // comparing the bytes of most values that only share a slot.
  struct Slot {
    uint32_t row_plus_one;
    uint32_t tag;
  };
  std::vector<Slot> table(capacity, Slot{0, 0});
  const std::hash<std::string_view> hash;
  for (size_t r = 0; r < values.size(); ++r) {
    if (validity[r] == 0) continue;
    const size_t h = hash(values[r]);
    const auto tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
      Slot& slot = table[i];
      if (slot.row_plus_one == 0) {
        slot = Slot{static_cast<uint32_t>(r + 1), tag};
        d.code_of_row[r] = static_cast<uint32_t>(d.count++);
        d.first_rows.push_back(static_cast<uint32_t>(r));
        d.bytes += values[r].size();
        break;
      }
      if (slot.tag == tag && values[slot.row_plus_one - 1] == values[r]) {
        d.code_of_row[r] = d.code_of_row[slot.row_plus_one - 1];
        break;
      }
    }
  }
  return d;
}

// The encoding rule of a sealed chunk's text or encoded column: a dictionary when at most 87 of
// every 100 present values are distinct.
bool use_dictionary(size_t present, size_t distinct) {
  return present > 0 && distinct * 100 <= present * 87;
}

}  // namespace

Column::Column(ColumnKind kind) : kind_(kind) {
  switch (storage_index(kind.tag())) {
    case 0:
      storage_.emplace<0>();
      break;
    case 1:
      storage_.emplace<1>();
      break;
    case 2:
      storage_.emplace<2>();
      break;
    default:
      storage_.emplace<3>();
      break;
  }
}

Column::Encoding Column::encoding() const {
  const auto* v = std::get_if<Varlen>(&storage_);
  if (v == nullptr) return Encoding::Fixed;
  return std::holds_alternative<Dict>(v->rows) ? Encoding::Dict : Encoding::Bytes;
}

std::expected<std::variant<PoolSlot, uint32_t>, ColumnError> Column::place(Varlen& v,
                                                                           const HeldBytes& held) {
  const auto bytes = held.bytes();
  if (auto* dict = std::get_if<Dict>(&v.rows)) {
    auto code = dict->dict.intern(v.pool, bytes);
    if (!code) return std::unexpected(pool_full(bytes.size()));
    return *code;
  }
  auto slot = v.pool.append(bytes);
  if (!slot) return std::unexpected(pool_full(bytes.size()));
  return *slot;
}

void Column::push_zero() {
  std::visit(
      [](auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Varlen>) {
          if (auto* dict = std::get_if<Dict>(&s.rows)) {
            dict->codes.push_back(0);
          } else {
            std::get<std::vector<PoolSlot>>(s.rows).push_back(PoolSlot{});
          }
        } else {
          s.push_back(0);
        }
      },
      storage_);
  validity_.push_back(0);
}

void Column::write_zero(size_t row) {
  std::visit(
      [row](auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Varlen>) {
          if (auto* dict = std::get_if<Dict>(&s.rows)) {
            dict->codes[row] = 0;
          } else {
            std::get<std::vector<PoolSlot>>(s.rows)[row] = PoolSlot{};
          }
        } else {
          s[row] = 0;
        }
      },
      storage_);
  validity_[row] = 0;
}

std::expected<void, ColumnError> Column::write_held(std::optional<size_t> row,
                                                    const HeldValue& held) {
  // Writes `value` into `values` at the row, or at a new row at the end.
  auto put = [&row](auto& values, auto value) {
    if (row) {
      values[*row] = value;
    } else {
      values.push_back(value);
    }
  };
  switch (storage_.index()) {
    case 0:
      put(std::get<0>(storage_), static_cast<uint8_t>(std::get<bool>(held) ? 1 : 0));
      break;
    case 1:
      put(std::get<1>(storage_), std::get<Int128>(held));
      break;
    case 2:
      put(std::get<2>(storage_), std::get<int64_t>(held));
      break;
    default: {
      Varlen& v = std::get<Varlen>(storage_);
      auto placed = place(v, std::get<HeldBytes>(held));
      if (!placed) return std::unexpected(placed.error());
      if (auto* dict = std::get_if<Dict>(&v.rows)) {
        put(dict->codes, std::get<uint32_t>(*placed));
      } else {
        put(std::get<std::vector<PoolSlot>>(v.rows), std::get<PoolSlot>(*placed));
      }
      break;
    }
  }
  if (row) {
    validity_[*row] = 1;
  } else {
    validity_.push_back(1);
  }
  return {};
}

std::expected<uint32_t, ColumnError> Column::push(const CellValue& cell) {
  const size_t row = len();
  if (row >= kMaxRows) {
    return std::unexpected(
        ColumnError::arrow(fmt::format("a column holds at most {} rows", kMaxRows)));
  }
  const auto index = static_cast<uint32_t>(row);
  if (cell.kind() == CellKind::Empty) {
    push_zero();
    return index;
  }
  if (const auto* error = cell.get_if<types::FormulaError>()) {
    push_zero();
    errors_.insert_or_assign(index, *error);
    return index;
  }
  auto held = to_held(kind_, cell);
  if (!held) return std::unexpected(held.error());
  if (auto ok = write_held(std::nullopt, *held); !ok) return std::unexpected(ok.error());
  return index;
}

void Column::pop_back() {
  if (validity_.empty()) return;
  const size_t row = validity_.size() - 1;
  std::visit(
      [](auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Varlen>) {
          if (auto* dict = std::get_if<Dict>(&s.rows)) {
            dict->codes.pop_back();
          } else {
            std::get<std::vector<PoolSlot>>(s.rows).pop_back();
          }
        } else {
          s.pop_back();
        }
      },
      storage_);
  validity_.pop_back();
  errors_.erase(static_cast<uint32_t>(row));
}

std::expected<void, ColumnError> Column::set(uint64_t row, const CellValue& cell) {
  if (row >= len()) return std::unexpected(ColumnError::row_out_of_bounds(row, len()));
  const auto index = static_cast<uint32_t>(row);
  if (cell.kind() == CellKind::Empty) {
    write_zero(row);
    errors_.erase(index);
    return {};
  }
  if (const auto* error = cell.get_if<types::FormulaError>()) {
    write_zero(row);
    errors_.insert_or_assign(index, *error);
    return {};
  }
  auto held = to_held(kind_, cell);
  if (!held) return std::unexpected(held.error());
  if (auto ok = write_held(row, *held); !ok) return std::unexpected(ok.error());
  errors_.erase(index);
  return {};
}

std::span<const uint8_t> Column::bytes_at(const Varlen& v, size_t row) const {
  if (const auto* dict = std::get_if<Dict>(&v.rows)) {
    return v.pool.get(dict->dict.slot_of(dict->codes[row]));
  }
  return v.pool.get(std::get<std::vector<PoolSlot>>(v.rows)[row]);
}

HeldValue Column::held_at(size_t row) const {
  switch (storage_.index()) {
    case 0:
      return std::get<0>(storage_)[row] != 0;
    case 1:
      return std::get<1>(storage_)[row];
    case 2:
      return std::get<2>(storage_)[row];
    default:
      return HeldBytes::borrowed(as_view(bytes_at(std::get<Varlen>(storage_), row)));
  }
}

std::optional<CellValue> Column::get(uint64_t row) const {
  if (row >= len()) return std::nullopt;
  if (!errors_.empty()) {
    if (auto it = errors_.find(static_cast<uint32_t>(row)); it != errors_.end()) {
      return CellValue::error(it->second);
    }
  }
  if (validity_[row] == 0) return CellValue::empty();
  switch (storage_.index()) {
    case 0:
      return CellValue::boolean(std::get<0>(storage_)[row] != 0);
    case 1: {
      // Held decimals came from numbers, so they always read back; the check is for safety.
      auto number = held_to_number(std::get<1>(storage_)[row], kind_);
      return number ? CellValue::number(*number) : CellValue::empty();
    }
    case 2: {
      auto date = micros_to_date(std::get<2>(storage_)[row]);
      return date ? CellValue::date(*date) : CellValue::empty();
    }
    default: {
      const auto bytes = bytes_at(std::get<Varlen>(storage_), row);
      if (kind_.tag() == Tag::Text) {
        auto text = text_cell(bytes);
        return text ? std::move(*text) : CellValue::empty();
      }
      auto cell = decode_cell(bytes);
      return cell ? std::move(*cell) : CellValue::empty();
    }
  }
}

void Column::choose_encoding() {
  auto* v = std::get_if<Varlen>(&storage_);
  if (v == nullptr) return;
  std::vector<std::string_view> held(len());
  for (size_t r = 0; r < held.size(); ++r) {
    if (validity_[r] != 0) held[r] = as_view(bytes_at(*v, r));
  }
  // The old pool keeps the bytes `held` points at until the fresh one is filled.
  Varlen old = std::move(*v);
  *v = Varlen{};
  // Cannot fail (the old pool held the same values); if it did, the column stays as it was.
  if (!place_rows(held, true)) *v = std::move(old);
}

uint64_t Column::pool_bytes() const {
  const auto* v = std::get_if<Varlen>(&storage_);
  return v ? v->pool.total_bytes() : 0;
}

size_t Column::slot_count() const {
  const auto* v = std::get_if<Varlen>(&storage_);
  if (v == nullptr) return 0;
  if (const auto* dict = std::get_if<Dict>(&v->rows)) return dict->codes.size();
  return std::get<std::vector<PoolSlot>>(v->rows).size();
}

size_t Column::dict_size() const {
  const auto* v = std::get_if<Varlen>(&storage_);
  if (v == nullptr) return 0;
  if (const auto* dict = std::get_if<Dict>(&v->rows)) return dict->dict.size();
  return 0;
}

uint32_t Column::code_at(size_t row) const {
  const auto& v = std::get<Varlen>(storage_);
  return std::get<Dict>(v.rows).codes[row];
}

PoolSlot Column::slot_at(size_t row) const {
  const auto& v = std::get<Varlen>(storage_);
  return std::get<std::vector<PoolSlot>>(v.rows)[row];
}

std::expected<void, ColumnError> Column::place_rows(std::span<const std::string_view> held,
                                                    bool sealed) {
  Varlen& v = std::get<Varlen>(storage_);
  const size_t rows = len();
  auto bytes = [&](size_t r) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(held[r].data()),
                                    held[r].size());
  };
  size_t present = 0;
  uint64_t total = 0;
  for (size_t r = 0; r < held.size(); ++r) {
    present += validity_[r];
    if (validity_[r] != 0) total += held[r].size();
  }
  const Distinct distinct = sealed ? count_distinct(held, validity_, present) : Distinct{};
  if (sealed && use_dictionary(present, distinct.count)) {
    v.pool.reserve_exact(distinct.bytes);
    Dict dict;
    // Values enter the dictionary in order of first appearance, so each takes the code the
    // count gave it; rows then only take their codes.
    for (const uint32_t first : distinct.first_rows) {
      auto code = dict.dict.intern(v.pool, bytes(first));
      if (!code || *code != distinct.code_of_row[first]) {
        return std::unexpected(pool_full(held[first].size()));
      }
    }
    dict.codes.assign(rows, 0);
    for (size_t r = 0; r < held.size(); ++r) {
      if (validity_[r] != 0) dict.codes[r] = distinct.code_of_row[r];
    }
    v.rows = std::move(dict);
    return {};
  }
  v.pool.reserve_exact(total);
  std::vector<PoolSlot> slots(rows);
  for (size_t r = 0; r < held.size(); ++r) {
    if (validity_[r] == 0) continue;
    auto slot = v.pool.append(bytes(r));
    if (!slot) return std::unexpected(pool_full(held[r].size()));
    slots[r] = *slot;
  }
  v.rows = std::move(slots);
  return {};
}

std::expected<Column, ColumnError> Column::from_array(
    ColumnKind kind, const arrow::Array& array, uint64_t rows,
    std::span<const std::pair<uint32_t, types::FormulaError>> errors, bool sealed) {
  if (auto ok = ColumnData::check_array(kind, array); !ok) return std::unexpected(ok.error());
  if (rows > kMaxRows) {
    return std::unexpected(
        ColumnError::arrow(fmt::format("a column holds at most {} rows", kMaxRows)));
  }
  const auto length = static_cast<uint64_t>(array.length());
  const uint64_t taken = std::min(rows, length);
  Column column(kind);
  column.validity_.assign(static_cast<size_t>(rows), 0);
  auto& validity = column.validity_;

  switch (kind.tag()) {
    case Tag::Bool: {
      auto& values = std::get<0>(column.storage_);
      values.assign(static_cast<size_t>(rows), 0);
      for (uint64_t i = 0; i < taken; ++i) {
        const auto r = static_cast<int64_t>(i);
        if (!array.is_valid(r)) continue;
        values[i] = array.bool_at(r) ? 1 : 0;
        validity[i] = 1;
      }
      break;
    }
    case Tag::Decimal: {
      auto& values = std::get<1>(column.storage_);
      values.assign(static_cast<size_t>(rows), 0);
      for (uint64_t i = 0; i < length; ++i) {
        const auto r = static_cast<int64_t>(i);
        if (!array.is_valid(r)) continue;
        const Int128 held = array.int128_at(r);
        // A held decimal that reads back as a number is held again unchanged.
        if (!held_to_number(held, kind)) {
          return std::unexpected(ColumnError::arrow(
              fmt::format("decimal {} at scale {} is outside the exact decimal range",
                          int128_to_string(held), kind.effective_scale())));
        }
        if (i < taken) {
          values[i] = held;
          validity[i] = 1;
        }
      }
      break;
    }
    case Tag::Timestamp: {
      auto& values = std::get<2>(column.storage_);
      values.assign(static_cast<size_t>(rows), 0);
      for (uint64_t i = 0; i < length; ++i) {
        const auto r = static_cast<int64_t>(i);
        if (!array.is_valid(r)) continue;
        const int64_t micros = array.int64_at(r);
        // Whole microseconds within the dates come back from a date unchanged.
        if (!micros_to_date(micros)) {
          return std::unexpected(
              ColumnError::arrow(fmt::format("invalid timestamp micros {}", micros)));
        }
        if (i < taken) {
          values[i] = micros;
          validity[i] = 1;
        }
      }
      break;
    }
    case Tag::Text:
    case Tag::Encoded: {
      // Each row's held bytes first (text: the array's own bytes; encoded: the cell's own
      // encoding, kept in `scratch`), then placed in the pool in row order by the encoding the
      // column ends with.
      std::vector<std::string_view> held(static_cast<size_t>(taken));
      const bool text = kind.tag() == Tag::Text;
      // A row whose cell an error replaces puts no bytes in the pool.
      std::unordered_set<uint32_t> replaced;
      for (const auto& e : errors) replaced.insert(e.first);
      auto placed = [&](uint64_t i) {
        return i < taken && (replaced.empty() || !replaced.contains(static_cast<uint32_t>(i)));
      };
      EncodedCache cache;
      std::vector<std::pair<uint32_t, uint32_t>> scratch_at;  // (offset, length) per held row
      std::vector<uint8_t> scratch;
      if (!text) scratch_at.assign(static_cast<size_t>(taken), {0, 0});
      for (uint64_t i = 0; i < length; ++i) {
        const auto r = static_cast<int64_t>(i);
        if (!array.is_valid(r)) continue;
        const auto bytes = array.bytes_at(r);
        if (text) {
          // A Utf8 array holds UTF-8 in every valid slot (checked when it was made).
          if (!placed(i)) continue;
          if (bytes.size() > kMaxPoolValue) return std::unexpected(pool_full(bytes.size()));
          held[i] = as_view(bytes);
          validity[i] = 1;
          continue;
        }
        auto outcome = cache.lookup(bytes, scratch);
        if (!outcome) return std::unexpected(outcome.error());
        // An encoded empty cell is a null row; an encoded formula error is kept as the error of
        // its row, as pushing it would keep it.
        if (outcome->empty || !placed(i)) continue;
        if (outcome->error) {
          column.errors_.insert_or_assign(static_cast<uint32_t>(i), *outcome->error);
          continue;
        }
        scratch_at[i] = {outcome->offset, outcome->length};
        validity[i] = 1;
      }
      if (!text) {
        for (uint64_t i = 0; i < taken; ++i) {
          if (validity[i] == 0) continue;
          held[i] = std::string_view(reinterpret_cast<const char*>(scratch.data()) +
                                         scratch_at[i].first,
                                     scratch_at[i].second);
        }
      }
      if (auto ok = column.place_rows(held, sealed); !ok) return std::unexpected(ok.error());
      break;
    }
  }

  for (const auto& [row, error] : errors) {
    if (row >= rows) continue;
    column.write_zero(row);
    column.errors_.insert_or_assign(row, error);
  }
  return column;
}

}  // namespace quorvex::columnar
