// Schemas of the workspace records: the workspace, its settings, attention thresholds and status,
// a member, and the bodies that create or change a workspace and change a member.
#pragma once

#include "api/schema.hpp"

namespace quorvex::api::dto {

struct WorkspaceDto {
  static Schema compose();
};
struct WorkspaceSettingsDto {
  static Schema compose();
};
struct AttentionPolicyDto {
  static Schema compose();
};
struct WorkspaceStatusDto {
  static Schema compose();
};
struct CreateWorkspaceRequest {
  static Schema compose();
};
struct UpdateWorkspaceRequest {
  static Schema compose();
};
struct MemberDto {
  static Schema compose();
};
struct UpdateMemberRequest {
  static Schema compose();
};

}  // namespace quorvex::api::dto
