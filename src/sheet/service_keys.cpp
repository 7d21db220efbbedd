/*
 * Builds the record keys of the sheet service: definitions and workspace indexes are metadata
 * keys, while rows, dead letters and their id lists are keyed under their sheet.
 */
#include "sheet/service_keys.hpp"

#include <string>

namespace quorvex::sheet {

store::StoreKey sheet_key(types::SheetId sheet_id) {
  return store::StoreKey::metadata(std::string(kSheetNamespace), sheet_id.to_string());
}

store::StoreKey sheet_workspace_index_key(types::WorkspaceId workspace_id) {
  return store::StoreKey::metadata(std::string(kSheetWorkspaceIndexNamespace),
                                   workspace_id.to_string());
}

store::StoreKey entry_key(types::SheetId sheet_id, types::EntryId entry_id) {
  return store::StoreKey::sheet(sheet_id, std::string(kEntryNamespace), entry_id.to_string());
}

// The fixed id gives each sheet a single index record, so storing a new list replaces the old one.
store::StoreKey entry_index_key(types::SheetId sheet_id) {
  return store::StoreKey::sheet(sheet_id, std::string(kEntryIndexNamespace),
                                std::string(kIndexAllId));
}

// Shares the entry's id with entry_key; only the namespace keeps the two records apart.
store::StoreKey dead_letter_key(types::SheetId sheet_id, types::EntryId entry_id) {
  return store::StoreKey::sheet(sheet_id, std::string(kDeadLetterNamespace), entry_id.to_string());
}

store::StoreKey dead_letter_index_key(types::SheetId sheet_id) {
  return store::StoreKey::sheet(sheet_id, std::string(kDeadLetterIndexNamespace),
                                std::string(kIndexAllId));
}

}  // namespace quorvex::sheet
