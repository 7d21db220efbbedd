/*
 * Turns log records into compact bytes and back, with one templated walk serving both the decoder
 * and the checker. With the keeping sink the walk builds a view whose values point into the
 * payload, and decode_record then copies those values into a record that owns them. With the
 * charging sink it makes matching reads in the same order and keeps nothing. The encoder writes
 * fields in the order the walk reads them, so a change of layout has to be made in both branches
 * of the walk and in the encoder together.
 */
#include "store/wal_record.hpp"

#include "platform/record_walk.hpp"

namespace quorvex::store {

using platform::compact::CompactError;
using platform::compact::Reader;
using platform::compact::Writer;

namespace {

// A stated count reserves at most this many bytes' worth of elements before they decode.
constexpr size_t kReserveBytes = 1 << 20;

template <class T>
using Decoded = std::expected<T, CompactError>;

using platform::frame::Build;
using platform::frame::Charge;
using platform::frame::Dropped;
using platform::frame::kElementCharge;
using platform::frame::Kept;

// The error a check gives once its meter stopped it; its answer is not used.
CompactError stopped() { return CompactError::custom("check stopped"); }

// A key: built, or its texts checked where they lie.
template <class Sink>
Decoded<Kept<Sink, StoreKey>> walk_key(Reader& r) {
  // encode_key writes key.kind as this number, so StoreKey::Kind::Sheet must stay 1: only that
  // number is followed by a sheet id text before the two strings.
  QX_WALK_TRY(variant, r.read_variant(2));
  if constexpr (Sink::kKeeps) {
    StoreKey key;
    if (variant == 1) {
      key.kind = StoreKey::Kind::Sheet;
      QX_WALK_TRY(sheet_id, read_sheet_id(r));
      key.sheet_id = sheet_id;
    }
    QX_WALK_TRY(ns, r.read_string());
    QX_WALK_TRY(id, r.read_string());
    key.ns = std::move(ns);
    key.id = std::move(id);
    return key;
  } else {
    // The sheet id is still parsed although it is dropped, and before the texts, so a bad id is
    // reported at the same point as in the branch above.
    if (variant == 1) QX_WALK_DROP(read_sheet_id(r));
    QX_WALK_DROP(r.read_str());
    QX_WALK_DROP(r.read_str());
    return Dropped{};
  }
}

template <class Sink>
Decoded<Kept<Sink, BatchOpView>> walk_batch_op(Reader& r) {
  QX_WALK_TRY(variant, r.read_variant(2));
  if constexpr (Sink::kKeeps) {
    QX_WALK_TRY(key, walk_key<Sink>(r));
    // A delete ends after its key; reading on would take the next operation's variant number for a
    // value length.
    if (variant == 1) return BatchDelete{std::move(key)};
    QX_WALK_TRY(value, r.read_byte_view());
    return BatchPutView{std::move(key), value};
  } else {
    QX_WALK_DROP(walk_key<Sink>(r));
    if (variant == 0) QX_WALK_DROP(r.read_byte_view());
    return Dropped{};
  }
}

// A record, read from the front of `payload`: with `Build`, decoded with its values borrowed from
// the payload; with `Charge`, checked keeping nothing (texts checked in place, values only
// measured, a batch's operations read one after the other and dropped), the record and each
// operation charged before they are read. Both give the same first error.
template <class Sink>
Decoded<Kept<Sink, WalRecordView>> walk_record(std::span<const uint8_t> payload, const Sink& sink) {
  Reader r(payload);
  if (!sink.charge(kElementCharge)) return std::unexpected(stopped());
  QX_WALK_TRY(variant, r.read_variant(4));
  if constexpr (Sink::kKeeps) {
    switch (variant) {
      case 0: {
        QX_WALK_TRY(key, walk_key<Sink>(r));
        QX_WALK_TRY(value, r.read_byte_view());
        QX_WALK_TRY(ts, r.read_i64());
        return WalPutView{std::move(key), value, ts};
      }
      case 1: {
        QX_WALK_TRY(key, walk_key<Sink>(r));
        QX_WALK_TRY(ts, r.read_i64());
        return WalDelete{std::move(key), ts};
      }
      case 2: {
        QX_WALK_TRY(id, r.read_string());
        QX_WALK_TRY(ts, r.read_i64());
        return WalCheckpoint{std::move(id), ts};
      }
      default:
        break;
    }
  } else {
    switch (variant) {
      case 0:
      case 1:
        QX_WALK_DROP(walk_key<Sink>(r));
        if (variant == 0) QX_WALK_DROP(r.read_byte_view());
        QX_WALK_DROP(r.read_i64());
        return Dropped{};
      case 2:
        QX_WALK_DROP(r.read_str());
        QX_WALK_DROP(r.read_i64());
        return Dropped{};
      default:
        break;
    }
  }
  // Variants 0 to 2 have returned by now. What is left is a batch: a count, that many operations,
  // then one timestamp for all of them.
  QX_WALK_TRY(count, r.read_usize());
  Kept<Sink, WalBatchView> batch;
  if constexpr (Sink::kKeeps) {
    // The count comes from the payload and may be damaged, so it is capped before memory is
    // reserved. If a BatchOpView took 128 bytes, the cap would be 1048576 / 128 = 8192 elements; a
    // longer batch still decodes, with push_back growing the vector.
    batch.ops.reserve(
        platform::compact::capped_reserve(count, kReserveBytes / sizeof(BatchOpView)));
  }
  // An overstated count does not run on: each operation reads at least its variant number, so the
  // loop ends with an error once the payload is used up.
  for (uint64_t i = 0; i < count; ++i) {
    if (!sink.charge(kElementCharge)) return std::unexpected(stopped());
    QX_WALK_TRY(op, walk_batch_op<Sink>(r));
    if constexpr (Sink::kKeeps) batch.ops.push_back(std::move(op));
  }
  QX_WALK_TRY(ts, r.read_i64());
  if constexpr (Sink::kKeeps) batch.timestamp_ms = ts;
  return batch;
}

Bytes owned(std::span<const uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

void encode_batch_op(const BatchOp& op, Writer& w) {
  if (const auto* put = std::get_if<BatchPut>(&op)) {
    w.put_variant(0);
    encode_key(put->key, w);
    w.put_bytes(put->value);
  } else {
    w.put_variant(1);
    encode_key(std::get<BatchDelete>(op).key, w);
  }
}

}  // namespace

// The reader's own error is passed on unchanged, because the log's tail check looks for
// UnexpectedEnd in it. A text that was read whole but does not parse becomes a custom error
// instead.
Decoded<types::SheetId> read_sheet_id(Reader& r) {
  auto text = r.read_str();
  if (!text) return std::unexpected(text.error());
  auto id = types::SheetId::from_str(*text);
  if (!id) return std::unexpected(CompactError::custom(id.error().message()));
  return *id;
}

void encode_key(const StoreKey& key, Writer& w) {
  w.put_variant(static_cast<uint32_t>(key.kind));
  if (key.kind == StoreKey::Kind::Sheet) {
    std::string text;
    text.reserve(types::SheetId::kTextLength);
    key.sheet_id.append_to(text);
    w.put_str(text);
  }
  w.put_str(key.ns);
  w.put_str(key.id);
}

Decoded<StoreKey> decode_key(Reader& r) { return walk_key<Build>(r); }

// Appends without clearing `out`: WalWriter::append has already put room for the frame header
// there. The variant number is the alternative's index in WalRecord, so reordering that variant's
// types would change the meaning of logs already written.
void encode_record(const WalRecord& record, std::vector<uint8_t>& out) {
  Writer w(out);
  w.put_variant(static_cast<uint32_t>(record.index()));
  std::visit(
      [&](const auto& rec) {
        using T = std::decay_t<decltype(rec)>;
        if constexpr (std::is_same_v<T, WalPut>) {
          encode_key(rec.key, w);
          w.put_bytes(rec.value);
        } else if constexpr (std::is_same_v<T, WalDelete>) {
          encode_key(rec.key, w);
        } else if constexpr (std::is_same_v<T, WalCheckpoint>) {
          w.put_str(rec.snapshot_id);
        } else {
          w.put_u64(rec.ops.size());
          for (const auto& op : rec.ops) encode_batch_op(op, w);
        }
        // Each of the four record types ends with its timestamp, so it is written once here, after
        // the fields that differ.
        w.put_i64(rec.timestamp_ms);
      },
      record);
}

Decoded<WalRecordView> decode_record_view(std::span<const uint8_t> payload) {
  return walk_record(payload, Build{});
}

std::expected<void, CompactError> check_record(std::span<const uint8_t> payload,
                                               platform::frame::CheckMeter& meter) {
  auto checked = walk_record(payload, Charge(meter));
  if (!checked) return std::unexpected(std::move(checked).error());
  return {};
}

// Decodes to a view first, then moves the keys and copies the values, so the result does not
// depend on `payload` after the return.
Decoded<WalRecord> decode_record(std::span<const uint8_t> payload) {
  QX_WALK_TRY(view, decode_record_view(payload));
  return std::visit(
      [](auto&& rec) -> WalRecord {
        using T = std::decay_t<decltype(rec)>;
        if constexpr (std::is_same_v<T, WalPutView>) {
          return WalPut{std::move(rec.key), owned(rec.value), rec.timestamp_ms};
        } else if constexpr (std::is_same_v<T, WalBatchView>) {
          WalBatch batch;
          batch.timestamp_ms = rec.timestamp_ms;
          batch.ops.reserve(rec.ops.size());
          for (auto& op : rec.ops) {
            if (auto* put = std::get_if<BatchPutView>(&op)) {
              batch.ops.push_back(BatchPut{std::move(put->key), owned(put->value)});
            } else {
              batch.ops.push_back(std::move(std::get<BatchDelete>(op)));
            }
          }
          return batch;
        } else {
          // Deletes and checkpoints borrow nothing and have the same type in both variants, so
          // they are moved across whole.
          return std::move(rec);
        }
      },
      std::move(view));
}

}  // namespace quorvex::store
