// What the column log takes for a record when it judges the bytes after a frame that runs past the
// end of the file: a payload that `codec::decode_record` decodes. Checked here as the decoder reads
// it, with the same outcome (a record, or the same kind of first error), but keeping nothing: the
// elements of a list are read one after the other and dropped, and each is charged to the
// judgement's meter before it is read.
#include <optional>
#include <string>

#include "columnar/codec/cbor_read.hpp"
#include "columnar/codec/legacy.hpp"
#include "columnar/codec/record_layouts.hpp"
#include "columnar/wal.hpp"
#include "platform/cbor/read.hpp"
#include "platform/cbor/record.hpp"
#include "platform/envelope.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::columnar {
namespace {

namespace cbor = platform::cbor;
namespace compact = platform::compact;
namespace frame = platform::frame;
using cbor::CborReader;
using cbor::CborReadError;
using cbor::CborResult;
using frame::CheckMeter;
using frame::kElementCharge;
using frame::kValueCharge;
using types::cbor_read_id;

// ---- the CBOR form ----

// The error a check gives once its meter stopped it; its answer is not used.
CborReadError stopped() { return CborReadError::semantic("stopped"); }

template <class T>
CborResult<void> drop(CborResult<T>&& r) {
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

// A list as `cbor::read_list` reads it, with the same first error, each element read by
// `read_elem` (charged `charge` first) and dropped; a byte string's bytes go to `from_byte`.
template <class ReadElem, class FromByte>
CborResult<void> check_list(CborReader& r, CheckMeter& meter, uint64_t charge, ReadElem&& read_elem,
                            FromByte&& from_byte) {
  auto h = cbor::next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  if (h->major == cbor::Major::kBytes) {
    std::optional<CborReadError> refused;
    auto res = cbor::for_each_chunk(r, *h, [&](std::string_view bytes, size_t) -> CborResult<void> {
      for (char c : bytes) {
        auto e = from_byte(static_cast<uint8_t>(c));
        if (!e) {
          refused = std::move(e.error());
          break;
        }
      }
      return {};
    });
    if (!res) return std::unexpected(res.error());
    if (refused) return std::unexpected(std::move(*refused));
    return {};
  }
  if (h->major != cbor::Major::kArray) return std::unexpected(cbor::invalid_type(*h, "array"));
  auto guard = r.enter();
  if (!guard) return std::unexpected(guard.error());
  cbor::ArrayCursor cur(*h);
  while (true) {
    auto more = cur.next(r);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (!meter.charge(charge)) return std::unexpected(stopped());
    auto e = read_elem(r);
    if (!e) return std::unexpected(e.error());
  }
}

CborResult<void> check_cells(CborReader& r, CheckMeter& meter) {
  return check_list(r, meter, kValueCharge, types::cbor_read_cell_pair,
                    [](uint8_t b) -> CborResult<void> {
                      return std::unexpected(cbor::refuse_byte(b, cbor::kPairText));
                    });
}

CborResult<void> check_chunk_ids(CborReader& r, CheckMeter& meter) {
  return check_list(r, meter, kElementCharge, cbor::read_u64,
                    [](uint8_t) -> CborResult<void> { return {}; });
}

// Field `i` of variant `variant`, read as `cbor_read_column_wal_record` (snapshot bytes skipped)
// reads it, and dropped.
CborResult<void> check_field(CborReader& r, CheckMeter& meter, size_t variant, size_t i) {
  if (!meter.charge(kElementCharge)) return std::unexpected(stopped());
  if (i == 0) return drop(cbor_read_id<SheetId>(r));
  switch (variant) {
    case 0:  // AppendRow
    case 1:  // UpdateCells
    case 2:  // SoftDelete
    case 3:  // Restore
    case 8:  // TombstonedRow
      if (i == 1) return drop(cbor_read_id<EntryId>(r));
      break;
    default:
      break;
  }
  switch (variant) {
    case 0:
      if (i == 2) return drop(cbor::read_i64(r));
      if (i == 3) return drop(codec::cbor_read_optional_user_id(r));
      return check_cells(r, meter);
    case 1:
      if (i == 2) return drop(cbor::read_i64(r));
      if (i == 3) return drop(codec::cbor_read_optional_user_id(r));
      if (i <= 5) return drop(cbor::read_u64(r));
      return check_cells(r, meter);
    case 2:
    case 3:
      return drop(cbor::read_i64(r));
    case 4:
      return drop(codec::cbor_read_schema_change(r));
    case 5:
      if (i == 1) return check_chunk_ids(r, meter);
      return drop(cbor::read_u64(r));
    case 6:
      if (i == 1) return drop(cbor::read_u64(r));
      return drop(codec::cbor_skip_byte_array(r));
    case 7:
      if (i <= 3) return drop(cbor::read_u64(r));
      return drop(cbor::read_u32(r));
    default:
      if (i == 2) return drop(codec::cbor_read_row_meta(r));
      return check_cells(r, meter);
  }
}

CborResult<void> check_cbor_record(CborReader& r, CheckMeter& meter) {
  auto e = cbor::read_enum_entry(r, ColumnWalRecord::kNames);
  if (!e) return std::unexpected(e.error());
  auto payload = cbor::check_payload_variant(r, *e);
  if (!payload) return std::unexpected(payload.error());
  const size_t variant = e->index;
  return cbor::read_variant_payload(
      r, codec::kRecordLayouts[variant],
      [&](CborReader& rr, size_t i) { return check_field(rr, meter, variant, i); });
}

// ---- the legacy form ----

// Why a legacy check stopped: the reader's error, or the meter.
struct LegacyStop {
  std::optional<compact::CompactError> error;  // none: the meter stopped it
};
template <class T>
using LegacyChecked = std::expected<T, LegacyStop>;

template <class T>
LegacyChecked<void> drop_legacy(compact::Result<T>&& r) {
  if (!r) return std::unexpected(LegacyStop{std::move(r).error()});
  return {};
}

#define QX_CHECK(expr)                                       \
  do {                                                       \
    if (auto qx_checked = (expr); !qx_checked)               \
      return std::unexpected(std::move(qx_checked).error()); \
  } while (false)

LegacyChecked<uint64_t> legacy_count(compact::Reader& r) {
  auto n = r.read_usize();
  if (!n) return std::unexpected(LegacyStop{std::move(n).error()});
  return *n;
}

LegacyChecked<void> check_optional_user(compact::Reader& r) {
  auto some = r.read_option_tag();
  if (!some) return std::unexpected(LegacyStop{std::move(some).error()});
  if (*some) QX_CHECK(drop_legacy(types::read_compact_id<UserId>(r)));
  return {};
}

// As `codec::read_legacy_cells`, each pair charged and dropped.
LegacyChecked<void> check_legacy_cells(compact::Reader& r, CheckMeter& meter) {
  auto n = legacy_count(r);
  if (!n) return std::unexpected(n.error());
  for (uint64_t i = 0; i < *n; ++i) {
    if (!meter.charge(kValueCharge)) return std::unexpected(LegacyStop{});
    QX_CHECK(drop_legacy(types::read_compact_id<HeaderId>(r)));
    QX_CHECK(drop_legacy(types::read_compact_cell(r)));
  }
  return {};
}

// A record as `codec::read_legacy_record` reads it, with the same first error, keeping nothing.
LegacyChecked<void> check_legacy_record(std::span<const uint8_t> payload, CheckMeter& meter) {
  compact::Reader r(payload);
  if (!meter.charge(kElementCharge)) return std::unexpected(LegacyStop{});
  auto index_r = r.read_variant(9);
  if (!index_r) return std::unexpected(LegacyStop{std::move(index_r).error()});
  const uint32_t index = *index_r;
  QX_CHECK(drop_legacy(types::read_compact_id<SheetId>(r)));
  switch (index) {
    case 0:
    case 1:
      QX_CHECK(drop_legacy(types::read_compact_id<EntryId>(r)));
      QX_CHECK(drop_legacy(r.read_i64()));
      QX_CHECK(check_optional_user(r));
      if (index == 1) {
        QX_CHECK(drop_legacy(r.read_u64()));
        QX_CHECK(drop_legacy(r.read_u64()));
      }
      return check_legacy_cells(r, meter);
    case 2:
    case 3:
      QX_CHECK(drop_legacy(types::read_compact_id<EntryId>(r)));
      return drop_legacy(r.read_i64());
    case 4: {
      auto change = r.read_variant(3);
      if (!change) return std::unexpected(LegacyStop{std::move(change).error()});
      QX_CHECK(drop_legacy(types::read_compact_id<HeaderId>(r)));
      if (*change != 1) QX_CHECK(drop_legacy(codec::read_legacy_column_kind(r)));
      return {};
    }
    case 5: {
      auto n = legacy_count(r);
      if (!n) return std::unexpected(n.error());
      for (uint64_t i = 0; i < *n; ++i) {
        if (!meter.charge(kElementCharge)) return std::unexpected(LegacyStop{});
        QX_CHECK(drop_legacy(r.read_u64()));
      }
      return drop_legacy(r.read_u64());
    }
    case 6: {
      QX_CHECK(drop_legacy(r.read_u64()));
      auto n = legacy_count(r);
      if (!n) return std::unexpected(n.error());
      // Read a byte at a time, the list fails only by running out: so it does here.
      if (*n > r.remaining()) {
        return std::unexpected(LegacyStop{compact::CompactError::unexpected_end(1)});
      }
      return drop_legacy(r.read_raw(*n));
    }
    case 7:
      QX_CHECK(drop_legacy(r.read_u64()));
      QX_CHECK(drop_legacy(r.read_u64()));
      QX_CHECK(drop_legacy(r.read_u64()));
      return drop_legacy(r.read_u32());
    default:
      QX_CHECK(drop_legacy(types::read_compact_id<EntryId>(r)));
      QX_CHECK(drop_legacy(codec::read_legacy_row_meta(r)));
      return check_legacy_cells(r, meter);
  }
}

#undef QX_CHECK

bool legacy_ran_out(const compact::CompactError& e) {
  return e.message().starts_with("unexpected end of input");
}

// Whether a payload beginning with `head` may be a record: the record envelope (F1 D0 01), or a
// legacy record, whose variant index (0 to 8, in one byte or a longer form) is followed by its
// sheet id as a 30-byte text ("sht_...").
bool may_begin_record(std::span<const uint8_t> head) {
  const size_t n = head.size();
  auto at = [&](size_t i, auto ok) { return i >= n || ok(head[i]); };
  auto is = [](uint8_t want) { return [want](uint8_t b) { return b == want; }; };
  auto small = [](uint8_t b) { return b <= 8; };
  switch (head[0]) {
    case 0xF1:
      return at(1, is(0xD0)) && at(2, is(0x01));
    case 251:  // a variant index in two bytes
      return at(1, small) && at(2, is(0));
    case 252:  // in four
      return at(1, small) && at(2, is(0)) && at(3, is(0));
    default:
      if (head[0] > 8) return false;
      // The sheet id's length: 30 in one byte, then its text, or a longer form of 30.
      if (n < 2) return true;
      if (head[1] == 30) return at(2, is('s')) && at(3, is('h'));
      return head[1] == 251 || head[1] == 252 || head[1] == 253;
  }
}

// Both forms are read from the front, so on the first bytes of a payload only running out of them
// leaves the answer open: the CBOR reader's end of input, the legacy reader's unexpected end, or
// fewer bytes than the envelope. As in `decode_record`, a payload in the envelope that is no CBOR
// record is tried in the legacy form, and the CBOR error is the one that counts.
frame::Reading check_record(std::span<const uint8_t> bytes, bool whole, CheckMeter& meter) {
  using frame::Reading;
  auto legacy = [&] { return check_legacy_record(bytes, meter); };
  const platform::envelope::Routing at = platform::envelope::route(bytes);
  bool ran_out = false;
  switch (at.form) {
    case platform::envelope::Form::kUnknownTag:
      break;
    case platform::envelope::Form::kCbor: {
      CborReader reader(at.body, cbor::ShapePolicy::kLenient);
      auto current = check_cbor_record(reader, meter);
      if (current) return Reading::Record;
      if (meter.stopped()) return Reading::NotRecord;
      if (legacy()) return Reading::Record;
      static const std::string cbor_end = CborReadError::io().message();
      ran_out = current.error().message() == cbor_end;
      break;
    }
    case platform::envelope::Form::kLegacy: {
      auto old = legacy();
      if (old) return Reading::Record;
      ran_out = old.error().error && legacy_ran_out(*old.error().error);
      break;
    }
  }
  if (whole || meter.stopped()) return Reading::NotRecord;
  return ran_out || bytes.size() < 3 ? Reading::NeedMore : Reading::NotRecord;
}

}  // namespace

const frame::RecordCheck& wal::tail_record_check() {
  static const frame::RecordCheck check = [] {
    frame::RecordCheck c;
    c.may_begin = may_begin_record;
    c.read = check_record;
    return c;
  }();
  return check;
}

}  // namespace quorvex::columnar
