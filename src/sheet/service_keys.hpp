// The record-store key space of the sheet service: six namespaces, the keys built in them and
// the fixed operation labels that name each encode or decode step in `SheetError::Codec`.
#pragma once

#include <string_view>

#include "store/key.hpp"
#include "types/id.hpp"

namespace quorvex::sheet {

// Namespaces, exact byte strings.
inline constexpr std::string_view kSheetNamespace = "sheet";
inline constexpr std::string_view kSheetWorkspaceIndexNamespace = "sheet_workspace_index";
inline constexpr std::string_view kEntryNamespace = "entry";
inline constexpr std::string_view kEntryIndexNamespace = "entry_index";
inline constexpr std::string_view kDeadLetterNamespace = "ingest_dead_letter";
inline constexpr std::string_view kDeadLetterIndexNamespace = "ingest_dead_letter_index";
// The id of a sheet's list records (entry index, dead-letter index).
inline constexpr std::string_view kIndexAllId = "all";

// `Metadata` {"sheet", "sht_<ULID>"}: the sheet's definition.
store::StoreKey sheet_key(types::SheetId sheet_id);
// `Metadata` {"sheet_workspace_index", "ws_<ULID>"}: the workspace's sheet ids.
store::StoreKey sheet_workspace_index_key(types::WorkspaceId workspace_id);
// `Sheet` {sheet, "entry", "ent_<ULID>"}: one row.
store::StoreKey entry_key(types::SheetId sheet_id, types::EntryId entry_id);
// `Sheet` {sheet, "entry_index", "all"}: the sheet's entry ids.
store::StoreKey entry_index_key(types::SheetId sheet_id);
// `Sheet` {sheet, "ingest_dead_letter", "ent_<ULID>"}: one dead-lettered ingest row.
store::StoreKey dead_letter_key(types::SheetId sheet_id, types::EntryId entry_id);
// `Sheet` {sheet, "ingest_dead_letter_index", "all"}: the dead-lettered entry ids.
store::StoreKey dead_letter_index_key(types::SheetId sheet_id);

// Operation labels of `SheetError::Codec`, one per read or write step.
namespace codec_op {
inline constexpr std::string_view kSheetDecode = "sheet.decode";
inline constexpr std::string_view kEntryDecode = "entry.decode";
inline constexpr std::string_view kIndexDecode = "index.decode";
inline constexpr std::string_view kEntryReverseExport = "entry.reverse_export";
inline constexpr std::string_view kEntryIndexReverseExport = "entry_index.reverse_export";
inline constexpr std::string_view kSheetWiden = "sheet.widen";
inline constexpr std::string_view kDeadLetter = "ingest.dead_letter";
inline constexpr std::string_view kDeadLetterIndex = "ingest.dead_letter_index";
}  // namespace codec_op

}  // namespace quorvex::sheet
