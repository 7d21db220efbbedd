// What the column log takes for a record when it judges the bytes after a frame that runs past the
// end of the file: a payload that `codec::decode_record` decodes. Checked by the decoder's own
// walks, in the form that keeps nothing: the CBOR form by its reader made to check
// (`cbor::CborReader::check_with`), which charges the judgement's meter for every item before it
// is read, the legacy form by `codec::check_legacy_record`. Both give the decoder's outcome (a
// record, or the same kind of first error).
#include <string>

#include "columnar/codec/cbor_read.hpp"
#include "columnar/codec/legacy.hpp"
#include "columnar/wal.hpp"
#include "platform/cbor/reader.hpp"
#include "platform/envelope.hpp"

namespace quorvex::columnar {
namespace {

namespace cbor = platform::cbor;
namespace compact = platform::compact;
namespace frame = platform::frame;
using cbor::CborReader;
using cbor::CborReadError;
using frame::CheckMeter;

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
  auto legacy = [&] { return codec::check_legacy_record(bytes, meter); };
  const platform::envelope::Routing at = platform::envelope::route(bytes);
  bool ran_out = false;
  switch (at.form) {
    case platform::envelope::Form::kUnknownTag:
      break;
    case platform::envelope::Form::kCbor: {
      CborReader reader(at.body, cbor::ShapePolicy::kLenient);
      reader.check_with(meter);
      auto current = codec::cbor_read_column_wal_record_without_bytes(reader);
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
      ran_out = legacy_ran_out(old.error());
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
