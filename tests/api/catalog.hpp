// Every schema composed by the API library, with the component name it is filed under.
#pragma once

#include <string_view>
#include <vector>

#include "api/dto/core.hpp"
#include "api/dto/ledger.hpp"
#include "api/dto/sheet.hpp"
#include "api/dto/view.hpp"

namespace quorvex::api::testing {

struct ComposedSchema {
  std::string_view name;
  Schema (*compose)();
};

inline const std::vector<ComposedSchema>& all_schemas() {
  using namespace dto;
  static const std::vector<ComposedSchema> kAll = {
      {"WorkspaceId", [] { return id_schema<types::WorkspaceId>(); }},
      {"UserId", [] { return id_schema<types::UserId>(); }},
      {"SheetId", [] { return id_schema<types::SheetId>(); }},
      {"HeaderId", [] { return id_schema<types::HeaderId>(); }},
      {"EntryId", [] { return id_schema<types::EntryId>(); }},
      {"ViewId", [] { return id_schema<types::ViewId>(); }},
      {"FormId", [] { return id_schema<types::FormId>(); }},
      {"AttachmentId", [] { return id_schema<types::AttachmentId>(); }},
      {"ChannelId", [] { return id_schema<types::ChannelId>(); }},
      {"AutomationId", [] { return id_schema<types::AutomationId>(); }},
      {"AuditLogId", [] { return id_schema<types::AuditLogId>(); }},
      {"SessionId", [] { return id_schema<types::SessionId>(); }},
      {"ApiKeyId", [] { return id_schema<types::ApiKeyId>(); }},
      {"TaskId", [] { return id_schema<types::TaskId>(); }},
      {"DerivationId", [] { return id_schema<types::DerivationId>(); }},
      {"LedgerRecordId", [] { return id_schema<types::LedgerRecordId>(); }},
      {"CellValue", cell_value_schema},
      {"CellKind", cell_kind_schema},
      {"FormulaError", formula_error_schema},
      {"RefKind", ref_kind_schema},
      {"Reference", reference_schema},
      {"OnDelete", on_delete_schema},
      {"RelationKind", relation_kind_schema},
      {"StartTaskRequest", StartTaskRequest::compose},
      {"TaskResponse", TaskResponse::compose},
      {"CreateDerivationRequest", CreateDerivationRequest::compose},
      {"DerivationResponse", DerivationResponse::compose},
      {"DerivationListResponse", DerivationListResponse::compose},
      {"SignoffRequest", SignoffRequest::compose},
      {"GoldenReviewRow", GoldenReviewRow::compose},
      {"PendingEvidenceDto", PendingEvidenceDto::compose},
      {"PendingChangeDto", PendingChangeDto::compose},
      {"DerivationReviewResponse", DerivationReviewResponse::compose},
      {"ReasonRequest", ReasonRequest::compose},
      {"VerdictRequest", VerdictRequest::compose},
      {"VerdictResponse", VerdictResponse::compose},
      {"ReviseRequest", ReviseRequest::compose},
      {"OverrideRequest", OverrideRequest::compose},
      {"OverrideResponse", OverrideResponse::compose},
      {"UpdateGoldensRequest", UpdateGoldensRequest::compose},
      {"UpdateGoldensResponse", UpdateGoldensResponse::compose},
      {"RuleEventDto", RuleEventDto::compose},
      {"RuleEventsResponse", RuleEventsResponse::compose},
      {"PullRequest", PullRequest::compose},
      {"PullRow", PullRow::compose},
      {"PullResponse", PullResponse::compose},
      {"SubmitRow", SubmitRow::compose},
      {"SubmitRequest", SubmitRequest::compose},
      {"SubmitResponse", SubmitResponse::compose},
      {"BatchPageQuery", BatchPageQuery::compose},
      {"RowLens", RowLens::compose},
      {"RowLensQuery", RowLensQuery::compose},
      {"RowLensResponse", RowLensResponse::compose},
      {"RowStatusResponse", RowStatusResponse::compose},
      {"BatchSummary", BatchSummary::compose},
      {"EdgeStatusResponse", EdgeStatusResponse::compose},
      {"GoldenDiffDto", GoldenDiffDto::compose},
      {"BatchAttemptDto", BatchAttemptDto::compose},
      {"BatchDetailResponse", BatchDetailResponse::compose},
      {"LedgerRecordDto", LedgerRecordDto::compose},
      {"LedgerLogResponse", LedgerLogResponse::compose},
      {"ContextResponse", ContextResponse::compose},
      {"DoctorResponse", DoctorResponse::compose},
      {"ProjectionCheckDto", ProjectionCheckDto::compose},
      {"RepairProjectionResponse", RepairProjectionResponse::compose},
      {"FilterOpDto", FilterOpDto::compose},
      {"PinnedChipDto", PinnedChipDto::compose},
      {"SheetDto", SheetDto::compose},
      {"HeaderDto", HeaderDto::compose},
      {"EntryDto", EntryDto::compose},
      {"NewHeaderRequest", NewHeaderRequest::compose},
      {"UpdateHeaderRequest", UpdateHeaderRequest::compose},
      {"ReorderHeadersRequest", ReorderHeadersRequest::compose},
      {"CreateSheetRequest", CreateSheetRequest::compose},
      {"UpdateSheetRequest", UpdateSheetRequest::compose},
      {"UpdateTransformRequest", UpdateTransformRequest::compose},
      {"RematerializeResponse", RematerializeResponse::compose},
      {"UpdateTransformResponse", UpdateTransformResponse::compose},
      {"CreateEntryRequest", CreateEntryRequest::compose},
      {"UpdateEntryRequest", UpdateEntryRequest::compose},
      {"SheetKindDto", SheetKindDto::compose},
      {"DerivedSpecDto", DerivedSpecDto::compose},
      {"WriteModeDto", WriteModeDto::compose},
      {"MutationPolicyDto", MutationPolicyDto::compose},
      {"StructureProvenanceDto", StructureProvenanceDto::compose},
      {"DroppedQuery", DroppedQuery::compose},
      {"DroppedRowDto", DroppedRowDto::compose},
      {"DroppedRowsResponse", DroppedRowsResponse::compose},
  };
  return kAll;
}

}  // namespace quorvex::api::testing
