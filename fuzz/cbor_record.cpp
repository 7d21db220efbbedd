// Fuzz target: the descriptor-driven record and enumeration readers, under both shape policies.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/cbor/record.hpp"

using namespace quorvex::platform::cbor;

namespace {

// The order is tied to the switch in `run`, which picks a reader by position: 0 is `id`, 3 is
// `box`.
constexpr FieldLayout kFields[] = {{"id"}, {"label"}, {"note", false}, {"box", false}};
constexpr RecordLayout kLayout{"struct Sample", kFields};
constexpr FieldLayout kBoxFields[] = {{"w"}, {"h"}};
constexpr RecordLayout kBoxSpec{"struct variant Shape::Box", kBoxFields};
constexpr std::string_view kShapes[] = {"dot", "box", "label"};

// Branches on the position in `kShapes`. Entry 0 has no payload and finishes at once; the other
// two must pass the payload check before their content is read.
CborResult<void> read_shape(CborReader& r) {
  auto e = read_enum_entry(r, kShapes);
  if (!e) return std::unexpected(e.error());
  if (e->index == 0) return finish_unit_variant(r, *e);
  auto c = check_payload_variant(r, *e);
  if (!c) return c;
  if (e->index == 2) {
    auto t = read_text(r);
    if (!t) return std::unexpected(t.error());
    return {};
  }
  // Index 1 is all that remains here. Both numbers are dropped after reading, since just the
  // success or failure is passed on.
  uint32_t w = 0, h = 0;
  return read_variant_payload(
      r, kBoxSpec, [&](CborReader& rr, size_t i) { return assign(i == 0 ? w : h, read_u32(rr)); });
}

void run(std::span<const uint8_t> in, ShapePolicy policy) {
  CborReader r(in, policy);
  uint64_t id = 0;
  std::string label;
  std::optional<std::string> note;
  auto res = read_plain_record(r, kLayout, [&](CborReader& rr, size_t i) -> CborResult<void> {
    switch (i) {
      case 0:
        return assign(id, read_u64(rr));
      case 1:
        return assign(label, read_text(rr));
      case 2:
        return assign(note, read_optional(rr, read_text));
      default:
        // Reached for index 3; a field added to `kFields` would land here too unless it gets its
        // own case.
        return read_shape(rr);
    }
  });
  // Builds the message so that error formatting also meets malformed input.
  if (!res) (void)res.error().message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run({data, size}, ShapePolicy::kLenient);
  run({data, size}, ShapePolicy::kStrict);
  return 0;
}
