/*
 * Classifies a payload by its leading bytes; the returned body is a view into the caller's memory.
 */
#include "platform/envelope.hpp"

namespace quorvex::platform::envelope {

Routing route(std::span<const uint8_t> payload) {
  // Testing the size first keeps indexes 0 to 2 in range.
  if (payload.size() >= kHeaderSize && payload[0] == kMagic0 && payload[1] == kMagic1) {
    if (payload[2] != kTagCbor) return Routing{Form::kUnknownTag, payload[2], {}};
    return Routing{Form::kCbor, kTagCbor, payload.subspan(kHeaderSize)};
  }
  return Routing{Form::kLegacy, 0, payload};
}

}  // namespace quorvex::platform::envelope
