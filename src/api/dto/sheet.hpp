// Schemas of the sheet family of API records: sheets and their kinds, columns, entries, the bodies
// that create and change them, and the derived-sheet reads and transform edit. Each record's
// `compose` returns a fresh schema; records refer to each other only by component name.
#pragma once

#include "api/schema.hpp"

namespace quorvex::api::dto {

// Sheet records (sheet.cpp).
struct SheetDto {
  static Schema compose();
};
struct SheetKindDto {
  static Schema compose();
};
struct DerivedSpecDto {
  static Schema compose();
};
struct WriteModeDto {
  static Schema compose();
};
struct MutationPolicyDto {
  static Schema compose();
};
struct StructureProvenanceDto {
  static Schema compose();
};

// Column record (column.cpp).
struct HeaderDto {
  static Schema compose();
};

// Entry record and requests (entry.cpp).
struct EntryDto {
  static Schema compose();
};
struct CreateEntryRequest {
  static Schema compose();
};
struct UpdateEntryRequest {
  static Schema compose();
};

// Sheet and column requests (sheet_requests.cpp).
struct CreateSheetRequest {
  static Schema compose();
};
struct UpdateSheetRequest {
  static Schema compose();
};
struct NewHeaderRequest {
  static Schema compose();
};
struct UpdateHeaderRequest {
  static Schema compose();
};
struct ReorderHeadersRequest {
  static Schema compose();
};

// Derived-sheet reads and the transform edit (derived.cpp).
struct DroppedQuery {
  static Schema compose();
};
struct DroppedRowsResponse {
  static Schema compose();
};
struct DroppedRowDto {
  static Schema compose();
};
struct RematerializeResponse {
  static Schema compose();
};
struct UpdateTransformRequest {
  static Schema compose();
};
struct UpdateTransformResponse {
  static Schema compose();
};

}  // namespace quorvex::api::dto
