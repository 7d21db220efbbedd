// A reader of frames over bytes in memory, for tests and fuzz targets: the logs read through
// `platform::frame::FileReader`, which this one is checked against.
#pragma once

#include <cstdint>
#include <span>

#include "platform/crc.hpp"
#include "platform/frame.hpp"

namespace quorvex::testing {

// Reads frames from a byte span the caller keeps alive, judging nothing: a stated length past the
// end is `TornPayload`. After a step other than `Frame` every further step repeats it.
class SpanFrameReader {
 public:
  explicit SpanFrameReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  platform::frame::Step next() {
    using platform::frame::Status;
    platform::frame::Step step;
    step.offset = pos_;
    const uint64_t left = bytes_.size() - pos_;
    if (left == 0) return step;
    if (left < platform::frame::kHeaderSize) {
      step.status = Status::TornHeader;
      return step;
    }
    const platform::frame::Header h = platform::frame::decode_header(bytes_.data() + pos_);
    step.length = h.length;
    step.stored_crc = h.crc;
    if (h.length > left - platform::frame::kHeaderSize) {
      step.status = Status::TornPayload;
      return step;
    }
    auto payload = bytes_.subspan(pos_ + platform::frame::kHeaderSize, h.length);
    step.computed_crc = platform::crc32(payload);
    if (step.computed_crc != h.crc) {
      step.status = Status::CrcMismatch;
      return step;
    }
    step.status = Status::Frame;
    step.payload = payload;
    pos_ += platform::frame::kHeaderSize + h.length;
    return step;
  }
  uint64_t good_offset() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t pos_ = 0;
};

}  // namespace quorvex::testing
