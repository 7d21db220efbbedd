#include "sheet/columnar_entry_store.hpp"

namespace quorvex::sheet {

namespace {
ColumnError not_yet() { return ColumnError::arrow("columnar entry store: not built yet"); }
}  // namespace

std::string_view lossy_reason_name(LossyReason reason) {
  switch (reason) {
    case LossyReason::ReplayFailed:
      return "replay failed";
    case LossyReason::BaselineUnresolved:
      return "baseline unresolved";
    case LossyReason::NoLogRecords:
      return "no log records";
    case LossyReason::SkippedRows:
      return "skipped rows";
    case LossyReason::UnreadableRows:
      return "unreadable rows";
  }
  return "unknown";
}

void ColumnarEntryStore::Guard::install(ChunkedColumnStore store,
                                        std::optional<LossyReason> lossy) {
  types::SheetId id = store.sheet_id();
  resident_->insert_or_assign(id, ResidentCopy{std::move(store), lossy});
}

ColumnarEntryStore::ColumnarEntryStore(std::shared_ptr<ColumnWal> wal) : wal_(std::move(wal)) {}

bool ColumnarEntryStore::set_pool_hook(std::shared_ptr<PoolHook>) { return false; }
bool ColumnarEntryStore::set_baseline(columnar::BaselineStore) { return false; }
void ColumnarEntryStore::set_budget(uint64_t) {}
void ColumnarEntryStore::add_pool_sheet(const types::SheetId&) {}
std::optional<bool> ColumnarEntryStore::pool_sheet_hydrated(const types::SheetId&) const {
  return std::nullopt;
}
ColumnarEntryStore::Guard ColumnarEntryStore::lock() {
  return Guard(std::unique_lock<std::mutex>(mu_), &resident_);
}
std::expected<ResidentCopy*, ColumnError> ColumnarEntryStore::ensure_resident(ResidentMap&,
                                                                              const Sheet&,
                                                                              int64_t) {
  return std::unexpected(not_yet());
}
std::expected<std::vector<ColumnWalRecord>, ColumnError> ColumnarEntryStore::resolve_baseline_refs(
    std::vector<ColumnWalRecord> records) const {
  return columnar::resolve_baseline_refs(baseline(), std::move(records));
}
std::optional<std::vector<Entry>> ColumnarEntryStore::list_entries(const Sheet&) {
  return std::nullopt;
}
std::optional<std::vector<Entry>> ColumnarEntryStore::list_all_entries(const Sheet&) {
  return std::nullopt;
}
std::optional<Entry> ColumnarEntryStore::get_entry(const Sheet&, const types::EntryId&) {
  return std::nullopt;
}
std::expected<std::vector<types::EntryId>, ColumnError> ColumnarEntryStore::append_entries(
    const Sheet&, std::span<const Entry>) {
  return std::unexpected(not_yet());
}
std::expected<std::vector<types::EntryId>, ColumnError> ColumnarEntryStore::update_entries(
    const Sheet&, std::span<const Entry>) {
  return std::unexpected(not_yet());
}
std::expected<void, ColumnError> ColumnarEntryStore::widen_columns(
    const Sheet&, std::span<const types::HeaderId>) {
  return std::unexpected(not_yet());
}
columnar::WalResult<void> ColumnarEntryStore::append_wal_batch(std::span<const ColumnWalRecord>) {
  return std::unexpected(not_yet());
}
columnar::WalResult<void> ColumnarEntryStore::append_wal_record(const ColumnWalRecord&) {
  return std::unexpected(not_yet());
}
bool ColumnarEntryStore::is_resident(const types::SheetId&) const { return false; }
std::optional<LossyReason> ColumnarEntryStore::lossy_reason(const types::SheetId&) const {
  return std::nullopt;
}
std::optional<uint64_t> ColumnarEntryStore::access_tick(const types::SheetId&) const {
  return std::nullopt;
}
ColumnarCounters ColumnarEntryStore::counters() const { return counters_; }

}  // namespace quorvex::sheet
