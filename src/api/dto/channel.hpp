// Schemas of the channel records: the channel, the bodies that create and change one, the result
// of a manual fetch and the fetch log.
#pragma once

#include "api/schema.hpp"

namespace quorvex::api::dto {

struct ChannelDto {
  static Schema compose();
};
struct CreateChannelRequest {
  static Schema compose();
};
struct UpdateChannelRequest {
  static Schema compose();
};
struct FetchResultDto {
  static Schema compose();
};
struct FetchLogDto {
  static Schema compose();
};

}  // namespace quorvex::api::dto
