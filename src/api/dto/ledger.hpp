// Schemas of the ledger family of API records: tasks, derivations and their review, pull and
// submit, row lens and row status, derivation status, batches and attempts, rule-layer changes and
// events, overrides, the ledger log and context, and the ledger health check. Each record's
// `compose` returns a fresh schema; records refer to each other only by component name.
#pragma once

#include "api/schema.hpp"

namespace quorvex::api::dto {

// Tasks (task.cpp).
struct StartTaskRequest {
  static Schema compose();
};
struct TaskResponse {
  static Schema compose();
};

// Derivations (derivation.cpp).
struct CreateDerivationRequest {
  static Schema compose();
};
struct DerivationResponse {
  static Schema compose();
};
struct DerivationListResponse {
  static Schema compose();
};

// Derivation review (review.cpp).
struct DerivationReviewResponse {
  static Schema compose();
};
struct GoldenReviewRow {
  static Schema compose();
};

// Pull and submit (pull_submit.cpp).
struct PullRequest {
  static Schema compose();
};
struct PullRow {
  static Schema compose();
};
struct PullResponse {
  static Schema compose();
};
struct SubmitRow {
  static Schema compose();
};
struct SubmitRequest {
  static Schema compose();
};
struct SubmitResponse {
  static Schema compose();
};
struct GoldenDiffDto {
  static Schema compose();
};

// Row lens and row status (row_lens.cpp).
struct RowLens {
  static Schema compose();
};
struct RowLensQuery {
  static Schema compose();
};
struct RowLensResponse {
  static Schema compose();
};
struct RowStatusResponse {
  static Schema compose();
};

// Derivation status (derivation_status.cpp).
struct EdgeStatusResponse {
  static Schema compose();
};
struct BatchPageQuery {
  static Schema compose();
};

// Batches and attempts (batch.cpp).
struct BatchSummary {
  static Schema compose();
};
struct BatchDetailResponse {
  static Schema compose();
};
struct BatchAttemptDto {
  static Schema compose();
};

// Rule-layer changes (rule_change.cpp).
struct ReviseRequest {
  static Schema compose();
};
struct ReasonRequest {
  static Schema compose();
};
struct SignoffRequest {
  static Schema compose();
};
struct UpdateGoldensRequest {
  static Schema compose();
};
struct UpdateGoldensResponse {
  static Schema compose();
};
struct PendingChangeDto {
  static Schema compose();
};
struct PendingEvidenceDto {
  static Schema compose();
};
struct VerdictRequest {
  static Schema compose();
};
struct VerdictResponse {
  static Schema compose();
};

// Rule-layer events (rule_event.cpp).
struct RuleEventDto {
  static Schema compose();
};
struct RuleEventsResponse {
  static Schema compose();
};

// Overrides (override.cpp).
struct OverrideRequest {
  static Schema compose();
};
struct OverrideResponse {
  static Schema compose();
};

// Ledger log and context (ledger_log.cpp).
struct LedgerRecordDto {
  static Schema compose();
};
struct LedgerLogResponse {
  static Schema compose();
};
struct ContextResponse {
  static Schema compose();
};

// Ledger health and projection repair (ledger_health.cpp).
struct DoctorResponse {
  static Schema compose();
};
struct ProjectionCheckDto {
  static Schema compose();
};
struct RepairProjectionResponse {
  static Schema compose();
};

}  // namespace quorvex::api::dto
