// A reader of frames over bytes in memory, for tests and fuzz targets: the logs read through
// `FileReader`.
#pragma once

#include <cstdint>
#include <span>

#include "platform/frame.hpp"

namespace quorvex::platform::frame::detail {

// Reads frames from a byte span the caller keeps alive, judging nothing: a stated length past the
// end is `TornPayload`. After a step other than `Frame` every further step repeats it.
class SpanReader {
 public:
  explicit SpanReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  Step next();
  uint64_t good_offset() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t pos_ = 0;
};

}  // namespace quorvex::platform::frame::detail
