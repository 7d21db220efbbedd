// Fuzzes log replay: the input is the whole content of `wal.bin`, written to a scratch file so
// that the real replay (frame reader, record decoder, tail cut) runs on it. The record check of
// the torn-tail judgement is held to the decoder on the input as one payload: a record exactly
// when it decodes, and on a part of it, undecided exactly when the decoder runs out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>

#include "platform/frame.hpp"
#include "platform/log.hpp"
#include "scratch_file.hpp"
#include "store/key_set.hpp"
#include "store/wal.hpp"
#include "store/wal_record.hpp"

namespace {

void check_agrees_with_the_decoder(std::span<const uint8_t> payload) {
  using namespace quorvex;
  using platform::frame::Reading;
  const auto& check = store::wal::tail_record_check();
  for (const bool whole : {true, false}) {
    platform::frame::CheckMeter meter(UINT64_MAX);
    const Reading reading = check.read(payload, whole, meter);
    auto decoded = store::decode_record_view(payload);
    Reading want = Reading::Record;
    if (!decoded) {
      want =
          !whole && decoded.error().kind() == platform::compact::CompactError::Kind::UnexpectedEnd
              ? Reading::NeedMore
              : Reading::NotRecord;
    }
    if (reading != want || meter.stopped()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex;
  static bool quiet = [] {
    platform::log::set_filter("error");
    return true;
  }();
  (void)quiet;
  check_agrees_with_the_decoder({data, size});
  // From the second byte too: past a frame head's worth, a payload is often in the input.
  if (size > platform::frame::kHeaderSize) {
    check_agrees_with_the_decoder(
        {data + platform::frame::kHeaderSize, size - platform::frame::kHeaderSize});
  }
  static const std::string path = fuzz::scratch_path("wal.bin");
  fuzz::write_scratch(path, data, size);
  auto records = store::wal::replay(path);
  if (records) {
    // A cut log replays to the same records and stays as it is.
    off_t cut = fuzz::scratch_size(path);
    auto again = store::wal::replay(path);
    if (!again || again->size() != records->size() || fuzz::scratch_size(path) != cut) std::abort();
    std::vector<std::vector<uint8_t>> values;
    for (const auto& r : *records) {
      std::vector<uint8_t> bytes;
      store::encode_record(r, bytes);
      auto back = store::decode_record(bytes);
      if (!back || !(*back == r)) std::abort();
      if (const auto* put = std::get_if<store::WalPut>(&r)) values.push_back(put->value);
      if (const auto* batch = std::get_if<store::WalBatch>(&r)) {
        for (const auto& op : batch->ops) {
          if (const auto* p = std::get_if<store::BatchPut>(&op)) values.push_back(p->value);
        }
      }
    }
    // The two-pass reader sees as many records, and its second pass fetches the same values.
    size_t seen = 0;
    std::vector<uint64_t> offsets;
    std::vector<std::vector<uint8_t>> fetched;
    auto two_pass = store::wal::replay_values(
        path,
        [&](store::WalRecordView&& rec, std::span<const uint8_t> payload, uint64_t at) {
          ++seen;
          auto want = [&](std::span<const uint8_t> value) {
            offsets.push_back(at + static_cast<uint64_t>(value.data() - payload.data()));
            fetched.emplace_back(value.size());
          };
          if (const auto* put = std::get_if<store::WalPutView>(&rec)) want(put->value);
          if (const auto* batch = std::get_if<store::WalBatchView>(&rec)) {
            for (const auto& op : batch->ops) {
              if (const auto* p = std::get_if<store::BatchPutView>(&op)) want(p->value);
            }
          }
        },
        [&] {
          std::vector<store::wal::ValueFetch> fetches;
          for (size_t i = 0; i < fetched.size(); ++i) {
            if (!fetched[i].empty())
              fetches.push_back({offsets[i], fetched[i].size(), fetched[i].data()});
          }
          return fetches;
        });
    if (!two_pass || seen != records->size() || fetched != values) std::abort();

    // The one-pass reader sees as many records, and the packed key set counts the keys they leave
    // as a plain set does.
    size_t viewed = 0;
    auto one_pass = store::wal::replay_views(
        path, [&](store::WalRecordView&&, std::span<const uint8_t>, uint64_t) { ++viewed; });
    if (!one_pass || viewed != records->size()) std::abort();
    store::KeySet keys(0);
    std::set<std::tuple<int, std::string, std::string, std::string>> model;
    auto as_tuple = [](const store::StoreKey& k) {
      return std::make_tuple(static_cast<int>(k.kind), k.sheet_id.to_string(), k.ns, k.id);
    };
    auto put = [&](const store::StoreKey& k) {
      if (keys.insert(k) != model.insert(as_tuple(k)).second) std::abort();
    };
    auto erase = [&](const store::StoreKey& k) {
      if (keys.erase(k) != (model.erase(as_tuple(k)) == 1)) std::abort();
    };
    for (const auto& r : *records) {
      if (const auto* p = std::get_if<store::WalPut>(&r)) put(p->key);
      if (const auto* d = std::get_if<store::WalDelete>(&r)) erase(d->key);
      if (const auto* batch = std::get_if<store::WalBatch>(&r)) {
        for (const auto& op : batch->ops) {
          if (const auto* bp = std::get_if<store::BatchPut>(&op)) put(bp->key);
          if (const auto* bd = std::get_if<store::BatchDelete>(&op)) erase(bd->key);
        }
      }
    }
    if (keys.size() != model.size()) std::abort();
  }
  return 0;
}

#ifdef QX_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

// Almost every mutation breaks a frame's checksum, which hides the record decoder behind it; so
// seven mutants in eight get the checksums of their whole frames set right before they run.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  using namespace quorvex::platform;
  size = LLVMFuzzerMutate(data, size, max_size);
  if (seed % 8 == 0) return size;
  size_t pos = 0;
  while (size - pos >= frame::kHeaderSize) {
    frame::Header h = frame::decode_header(data + pos);
    if (h.length > size - pos - frame::kHeaderSize) break;
    uint32_t crc = quorvex::platform::crc32({data + pos + frame::kHeaderSize, h.length});
    for (int i = 0; i < 4; ++i) data[pos + 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    pos += frame::kHeaderSize + h.length;
  }
  return size;
}
#endif
