/*
 * Holds columnar copies of sheets in memory and serves entry reads and writes from them, with an
 * optional column log from which a copy can be rebuilt. Reads, appends and updates go through
 * `ensure_resident`, which returns the cached copy if its schema still matches, or else builds one
 * from the old copy, the object pool or the log, and then evicts other sheets to fit the budget.
 * Appends and updates are logged before the copy changes. A copy that may miss rows carries a
 * `LossyReason`. `mu_` guards copies and counters; `pool_mu_` and `ticks_mu_` are taken after it
 * where both are needed.
 */
#include "sheet/columnar_entry_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "columnar/chunked_replay.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "sheet/widening.hpp"

namespace quorvex::sheet {

namespace {

constexpr std::string_view kTarget = "quorvex_sheet::columnar_entry_store";
// Fault-ins slower than this are logged.
constexpr uint64_t kSlowFaultInMs = 200;

using Clock = std::chrono::steady_clock;

int64_t wall_clock_micros() { return types::DateTime::now().unix_micros(); }

// Whole milliseconds since `start` (0 if the clock went backwards).
uint64_t elapsed_ms(Clock::time_point start) {
  const auto d = Clock::now() - start;
  if (d.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

uint64_t row_count(const ChunkedColumnStore& store) {
  uint64_t rows = 0;
  for (const auto& chunk : store.chunks()) rows += chunk.row_count();
  return rows;
}

bool same_schema(const ColumnSchema& a, const ColumnSchema& b) { return a == b; }

types::CellList sorted_pairs(const types::CellMap& values) {
  // CellMap is ordered by header id already.
  return types::CellList(values.begin(), values.end());
}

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
    case LossyReason::SkippedSnapshot:
      return "skipped snapshot";
  }
  // The switch has no default case, so a compiler can warn when a new reason lacks a name. This
  // line is reached only by a value outside the enumerators.
  return "unknown";
}

// Replaces any copy the sheet already has. The id is copied first because the store is moved from
// on the next line. Neither the budget nor the access tick is touched, so an installed sheet may
// push the total over the budget until the next build runs `evict_for`.
void ColumnarEntryStore::Guard::install(ChunkedColumnStore store,
                                        std::optional<LossyReason> lossy) {
  const types::SheetId id = store.sheet_id();
  resident_->insert_or_assign(id, ResidentCopy{std::move(store), lossy});
}

ColumnarEntryStore::ColumnarEntryStore(std::shared_ptr<ColumnWal> wal) : wal_(std::move(wal)) {}

// The first hook stays for good: a later call returns false and changes nothing.
bool ColumnarEntryStore::set_pool_hook(std::shared_ptr<PoolHook> hook) {
  std::lock_guard lock(mu_);
  if (pool_hook_) return false;
  pool_hook_ = std::move(hook);
  return true;
}

bool ColumnarEntryStore::set_baseline(columnar::BaselineStore baseline) {
  std::lock_guard lock(mu_);
  if (baseline_) return false;
  baseline_.emplace(std::move(baseline));
  return true;
}

// Evicts nothing by itself. The new limit takes effect when `ensure_resident` next installs a
// copy, and 0 turns eviction off.
void ColumnarEntryStore::set_budget(uint64_t bytes) {
  std::lock_guard lock(mu_);
  budget_ = bytes;
}

// `try_emplace` leaves an existing entry alone, so listing a sheet again does not reset its
// hydrated flag to false.
void ColumnarEntryStore::add_pool_sheet(const types::SheetId& sheet_id) {
  std::lock_guard lock(pool_mu_);
  pool_sheets_.try_emplace(sheet_id, false);
}

// Three answers: nothing for a sheet that is not listed, false for one listed but not yet rebuilt
// from the pool, true once that has happened.
std::optional<bool> ColumnarEntryStore::pool_sheet_hydrated(const types::SheetId& sheet_id) const {
  std::lock_guard lock(pool_mu_);
  auto it = pool_sheets_.find(sheet_id);
  if (it == pool_sheets_.end()) return std::nullopt;
  return it->second;
}

// The returned guard owns `mu_`, which is not recursive. While it lives, its thread must not call
// the methods that lock `mu_` themselves, such as `list_entries` or `evict`.
ColumnarEntryStore::Guard ColumnarEntryStore::lock() {
  return Guard(std::unique_lock<std::mutex>(mu_), &resident_);
}

std::expected<std::vector<ColumnWalRecord>, ColumnError> ColumnarEntryStore::resolve_baseline_refs(
    std::vector<ColumnWalRecord> records) const {
  return columnar::resolve_baseline_refs(baseline(), std::move(records));
}

// ---- residency ----

std::expected<ResidentCopy*, ColumnError> ColumnarEntryStore::ensure_resident(
    ResidentMap& resident, const Sheet& sheet, int64_t built_at_micros) {
  {
    // Each access takes a higher number than the one before, so the smallest tick marks the least
    // recently used sheet. Cache hits are stamped too, since the stamp comes before the lookup.
    std::lock_guard lock(ticks_mu_);
    access_ticks_.insert_or_assign(sheet.id, ++next_tick_);
  }
  auto schema = schema_for_sheet(sheet);
  if (!schema) return std::unexpected(schema.error());

  auto it = resident.find(sheet.id);
  // The pointer returned on a hit leads into the resident map. Use it only under the lock and
  // before the map changes again.
  if (it != resident.end() && same_schema(it->second.store.schema(), *schema)) {
    return &it->second;
  }

  std::optional<ResidentCopy> built;
  if (it != resident.end()) {
    // Schema drift: carry the rows over into a copy of the new schema. Rows that cannot be read
    // or that the new schema refuses are reported and make the copy lossy.
    const ResidentCopy& old = it->second;
    std::vector<Entry> entries;
    uint64_t unreadable = 0;
    for (const types::EntryId& id : old.store.all_entry_ids()) {
      auto entry = entry_from_columnar(old.store, sheet, id);
      if (entry && *entry) {
        entries.push_back(std::move(**entry));
        continue;
      }
      // Both failures end up here: an error with its own reason, and a successful lookup that
      // holds no entry. The second has no error to quote, so it gets a fixed text.
      unreadable += 1;
      const std::string reason = entry ? "row has no metadata" : entry.error().reason;
      platform::log::warn(
          kTarget, "columnar schema rebuild left out a row it could not read",
          {{"sheet_id", sheet.id.to_string()}, {"entry_id", id.to_string()}, {"error", reason}});
    }
    counters_.unreadable_rows += unreadable;
    platform::metrics::counter("quorvex_columnar_cache_builds_total");
    counters_.builds_schema_drift += 1;
    auto build = build_chunked_from_entries(sheet, entries, built_at_micros);
    // Returning here leaves the old copy in the map with its old schema, so the next access sees
    // the mismatch and tries the rebuild again.
    if (!build) return std::unexpected(build.error());
    counters_.skipped_rows += build->skipped.size();
    // A mark on the old copy is carried over, because the new copy is made from its rows and
    // cannot hold what they lacked. An old `NoLogRecords` therefore stays, even if 2 further rows
    // turn out to be unreadable.
    std::optional<LossyReason> lossy = old.lossy;
    if (!lossy && unreadable > 0) lossy = LossyReason::UnreadableRows;
    if (!lossy && !build->skipped.empty()) lossy = LossyReason::SkippedRows;
    built.emplace(ResidentCopy{std::move(build->store), lossy});
  } else {
    // The pool is tried first. Whatever makes it give nothing leads to the log, and
    // `rebuild_from_wal` gives a copy in every case, so `built` is set from here on.
    built = fault_in_from_pool(sheet, *schema, built_at_micros);
    if (!built) built = rebuild_from_wal(sheet, *schema, built_at_micros);
  }

  if (built->lossy) {
    platform::log::warn(kTarget, "columnar copy is lossy; it will not be written back whole",
                        {{"sheet_id", sheet.id.to_string()},
                         {"reason", std::string(lossy_reason_name(*built->lossy))}});
  }
  // Installed before evicting, so that the new copy's bytes count towards the total. The map is
  // searched again afterwards because eviction may have erased other entries.
  resident.insert_or_assign(sheet.id, std::move(*built));
  evict_for(resident, sheet.id);

  auto installed = resident.find(sheet.id);
  if (installed == resident.end()) {
    // Eviction never removes the sheet being ensured.
    return std::unexpected(
        ColumnError::arrow("store is resident after the freshness check / rebuild"));
  }
  return &installed->second;
}

namespace {

// The store a rebuild gave, lossy when it could not carry every row over (each one logged).
ResidentCopy replayed_copy(ChunkedColumnStore store, const columnar::wal::RebuildReport& report,
                           const types::SheetId& sheet_id, ColumnarCounters& counters) {
  for (const types::EntryId& id : report.skipped_rows) {
    platform::log::warn(kTarget, "columnar rebuild skipped a row the sheet's schema refuses",
                        {{"sheet_id", sheet_id.to_string()}, {"entry_id", id.to_string()}});
    platform::metrics::counter("quorvex_columnar_build_skipped_rows_total");
  }
  if (report.refused_snapshots > 0) {
    platform::log::warn(kTarget, "columnar rebuild could not load a snapshot record",
                        {{"sheet_id", sheet_id.to_string()},
                         {"snapshots", std::to_string(report.refused_snapshots)}});
  }
  counters.skipped_rows += report.skipped_rows.size();
  std::optional<LossyReason> lossy;
  // There is room for one reason, and skipped rows win: an incomplete report with 2 skipped rows
  // and 1 refused snapshot is marked `SkippedRows`, and the snapshot shows up in the log line
  // above only.
  if (!report.complete()) {
    lossy = report.skipped_rows.empty() ? LossyReason::SkippedSnapshot : LossyReason::SkippedRows;
  }
  return ResidentCopy{std::move(store), lossy};
}

}  // namespace

// Gives nothing when the sheet is not listed, no hook is set, the fetch fails or a baseline
// reference does not resolve; the caller then turns to the log. `pool_mu_` is released before the
// fetch, so `pool_sheet_hydrated` can answer while a slow fetch runs.
std::optional<ResidentCopy> ColumnarEntryStore::fault_in_from_pool(const Sheet& sheet,
                                                                   const ColumnSchema& schema,
                                                                   int64_t built_at_micros) {
  bool listed = false;
  {
    std::lock_guard lock(pool_mu_);
    listed = pool_sheets_.contains(sheet.id);
  }
  if (!listed || !pool_hook_) return std::nullopt;

  const auto start = Clock::now();
  auto fetched = pool_hook_->fetch_sheet_records(sheet.id);
  if (!fetched) return std::nullopt;
  // Must be read before the records are moved into the resolver; it decides the `NoLogRecords`
  // mark at the end.
  const bool had_records = !fetched->empty();
  auto resolved = resolve_baseline_refs(std::move(*fetched));
  if (!resolved) {
    counters_.baseline_resolve_errors += 1;
    platform::metrics::counter("quorvex_columnar_baseline_resolve_errors_total");
    platform::log::error(
        kTarget, "pool lazy hydrate: baseline ref resolve failed",
        {{"error", resolved.error().message()}, {"sheet_id", sheet.id.to_string()}});
    return std::nullopt;
  }
  columnar::wal::RebuildReport report;
  auto store = columnar::wal::rebuild_store(sheet.id, schema, *resolved, built_at_micros, &report);
  {
    std::lock_guard lock(pool_mu_);
    // Set only once the store is built, so a failed fetch or resolve leaves the flag as it was.
    pool_sheets_.insert_or_assign(sheet.id, true);
  }
  const uint64_t ms = elapsed_ms(start);
  if (ms > kSlowFaultInMs) {
    platform::log::info(kTarget,
                        "pool lazy hydrate: faulted a sheet in from the object store (ADR 0051 §6)",
                        {{"sheet_id", sheet.id.to_string()},
                         {"rows", std::to_string(row_count(store))},
                         {"ms", std::to_string(ms)}});
  }
  platform::metrics::histogram(
      "quorvex_pool_sheet_hydrate_duration_seconds",
      std::chrono::duration<double>(std::max(Clock::duration::zero(), Clock::now() - start))
          .count());
  platform::metrics::counter("quorvex_columnar_cache_builds_total");
  counters_.builds_pool_lazy += 1;
  ResidentCopy copy = replayed_copy(std::move(store), report, sheet.id, counters_);
  // An empty record list rebuilds without any complaint into an empty store. The mark keeps that
  // store from passing as the full content of the sheet.
  if (!copy.lossy && !had_records) copy.lossy = LossyReason::NoLogRecords;
  return copy;
}

// Does not report failure to its caller. When the log is absent, cannot be replayed or has an
// unresolved baseline, it gives an empty copy with the matching reason, and `ensure_resident`
// caches that like any other copy.
ResidentCopy ColumnarEntryStore::rebuild_from_wal(const Sheet& sheet, const ColumnSchema& schema,
                                                  int64_t built_at_micros) {
  auto empty = [&](LossyReason why) {
    return ResidentCopy{new_chunked_store(sheet.id, schema, built_at_micros), why};
  };
  // Without a log there is nothing to rebuild from. The sheet starts empty and marked, and since
  // `append_entries` clears the mark only when a log exists, it stays marked.
  if (!wal_) return empty(LossyReason::NoLogRecords);

  auto start = Clock::now();
  auto records = wal_->replay_sheet(sheet.id);
  const uint64_t replay_ms = elapsed_ms(start);
  if (!records) {
    platform::log::error(
        kTarget, "columnar cold rebuild: ColumnDelta WAL replay_sheet failed",
        {{"error", records.error().message()}, {"sheet_id", sheet.id.to_string()}});
    return empty(LossyReason::ReplayFailed);
  }
  const bool had_records = !records->empty();

  start = Clock::now();
  auto resolved = resolve_baseline_refs(std::move(*records));
  const uint64_t resolve_ms = elapsed_ms(start);
  if (!resolved) {
    counters_.baseline_resolve_errors += 1;
    platform::metrics::counter("quorvex_columnar_baseline_resolve_errors_total");
    platform::log::error(
        kTarget,
        "columnar cold rebuild: baseline ref resolve failed (sheet will read "
        "empty until the baseline is restored)",
        {{"error", resolved.error().message()}, {"sheet_id", sheet.id.to_string()}});
    // The marked empty copy stays resident, so later reads with the same schema are served from
    // it. The log is replayed again only after the copy has been evicted.
    return empty(LossyReason::BaselineUnresolved);
  }

  start = Clock::now();
  columnar::wal::RebuildReport report;
  auto store = columnar::wal::rebuild_store(sheet.id, schema, *resolved, built_at_micros, &report);
  const uint64_t rebuild_ms = elapsed_ms(start);
  // The three steps are judged by their sum: 90, 50 and 70 ms make 210 and are logged, although no
  // single step passes 200.
  if (replay_ms + resolve_ms + rebuild_ms > kSlowFaultInMs) {
    platform::log::info(kTarget, "columnar cold fault-in timing (ADR 0043 diag)",
                        {{"sheet_id", sheet.id.to_string()},
                         {"rows", std::to_string(row_count(store))},
                         {"replay_ms", std::to_string(replay_ms)},
                         {"resolve_ms", std::to_string(resolve_ms)},
                         {"rebuild_ms", std::to_string(rebuild_ms)}});
  }
  platform::metrics::counter("quorvex_columnar_cache_builds_total");
  counters_.builds_wal_rebuild += 1;
  ResidentCopy copy = replayed_copy(std::move(store), report, sheet.id, counters_);
  if (!copy.lossy && !had_records) copy.lossy = LossyReason::NoLogRecords;
  return copy;
}

// Drops the copy whatever the budget and whether or not there is a log. The tick goes with it, so
// a sheet that returns starts with a fresh one.
void ColumnarEntryStore::evict(const types::SheetId& sheet_id) {
  std::lock_guard lock(mu_);
  resident_.erase(sheet_id);
  std::lock_guard ticks(ticks_mu_);
  access_ticks_.erase(sheet_id);
}

void ColumnarEntryStore::evict_for(ResidentMap& resident, const types::SheetId& keep) {
  // A budget of 0 means no limit. Without a log an evicted copy could not be rebuilt, so nothing
  // is evicted then.
  if (budget_ == 0 || !wal_) return;
  struct Candidate {
    types::SheetId id;
    uint64_t bytes;
    uint64_t tick;
  };
  uint64_t evicted = 0;
  {
    std::lock_guard lock(ticks_mu_);
    std::vector<Candidate> candidates;
    uint64_t total = 0;
    // The kept sheet counts towards the total but is no candidate. If it exceeds the budget alone,
    // all the others go and the total still stays above the limit. A sheet without a tick gets 0.
    for (const auto& [id, copy] : resident) {
      const uint64_t bytes = copy.store.bytes_estimate();
      total += bytes;
      if (id == keep) continue;
      auto tick = access_ticks_.find(id);
      candidates.push_back({id, bytes, tick == access_ticks_.end() ? 0 : tick->second});
    }
    if (total > budget_) {
      // Oldest access first. With a budget of 100, a kept sheet of 60 bytes and others of 30 (tick
      // 3) and 40 (tick 5), the total is 130; removing the first gives 100, which fits, so the
      // second stays.
      std::stable_sort(candidates.begin(), candidates.end(),
                       [](const Candidate& a, const Candidate& b) { return a.tick < b.tick; });
      for (const Candidate& c : candidates) {
        if (total <= budget_) break;
        // The candidate has its own copy of the id, which stays valid for the next line after the
        // map entry and its key are gone.
        resident.erase(c.id);
        access_ticks_.erase(c.id);
        total = total > c.bytes ? total - c.bytes : 0;
        evicted += 1;
      }
    }
  }
  if (evicted > 0) {
    counters_.evictions += evicted;
    platform::metrics::counter("quorvex_columnar_sheet_evictions_total", evicted);
    platform::log::debug(
        kTarget, "columnar: evicted LRU sheet(s) to fit the resident byte budget",
        {{"evicted", std::to_string(evicted)}, {"budget", std::to_string(budget_)}});
  }
}

// ---- reads ----

std::optional<std::vector<Entry>> ColumnarEntryStore::read_entries(
    const ChunkedColumnStore& store, const Sheet& sheet, std::span<const types::EntryId> ids) {
  std::vector<Entry> entries;
  entries.reserve(ids.size());
  // The result is all or nothing: one row that is missing or unreadable makes the whole call
  // return nothing, so a caller never takes a partial list for a full one. An empty `ids` gives an
  // empty list, not nothing.
  bool complete = true;
  for (const types::EntryId& id : ids) {
    auto entry = entry_from_columnar(store, sheet, id);
    if (!entry) {
      // Keep going so that every unreadable row is counted and named, not just the first.
      complete = false;
      counters_.unreadable_rows += 1;
      platform::metrics::counter("quorvex_columnar_unreadable_rows_total");
      platform::log::warn(kTarget, "columnar row cannot be read",
                          {{"sheet_id", sheet.id.to_string()},
                           {"entry_id", id.to_string()},
                           {"error", entry.error().reason}});
      continue;
    }
    // The store has no entry for this id. That is no read error, so it is neither counted nor
    // logged, yet the list is still incomplete.
    if (!*entry) {
      complete = false;
      continue;
    }
    // After the first failure the remaining rows are read only to find and report bad ones;
    // keeping them would be wasted work.
    if (complete) entries.push_back(std::move(**entry));
  }
  if (!complete) return std::nullopt;
  return entries;
}

std::optional<std::vector<Entry>> ColumnarEntryStore::list_locked(const Sheet& sheet,
                                                                  bool include_deleted) {
  auto copy = ensure_resident(resident_, sheet, wall_clock_micros());
  if (!copy) {
    platform::log::warn(kTarget, "columnar read refused: the sheet has no column schema",
                        {{"sheet_id", sheet.id.to_string()}, {"error", copy.error().message()}});
    return std::nullopt;
  }
  const ChunkedColumnStore& store = (*copy)->store;
  // Only the full listing refuses a lossy copy. A live listing is still served from one and may
  // therefore be short or empty.
  if (include_deleted && (*copy)->lossy) {
    platform::log::warn(kTarget, "columnar copy is lossy; refusing to list all of its entries",
                        {{"sheet_id", sheet.id.to_string()},
                         {"reason", std::string(lossy_reason_name(*(*copy)->lossy))}});
    return std::nullopt;
  }
  const auto ids = include_deleted ? store.all_entry_ids() : store.live_entry_ids();
  auto entries = read_entries(store, sheet, ids);
  if (!entries) return std::nullopt;
  counters_.reads_served += 1;
  platform::metrics::counter("quorvex_columnar_read_served_total");
  return entries;
}

std::optional<std::vector<Entry>> ColumnarEntryStore::list_entries(const Sheet& sheet) {
  std::lock_guard lock(mu_);
  return list_locked(sheet, false);
}

std::optional<std::vector<Entry>> ColumnarEntryStore::list_all_entries(const Sheet& sheet) {
  std::lock_guard lock(mu_);
  return list_locked(sheet, true);
}

// Nothing is returned both for an id the store does not hold and for a row that cannot be read;
// only the second is logged and counted. A lossy copy is not refused here, so an absent entry does
// not prove that the id was never written.
std::optional<Entry> ColumnarEntryStore::get_entry(const Sheet& sheet,
                                                   const types::EntryId& entry_id) {
  std::lock_guard lock(mu_);
  auto copy = ensure_resident(resident_, sheet, wall_clock_micros());
  if (!copy) return std::nullopt;
  auto entries = read_entries((*copy)->store, sheet, std::span(&entry_id, 1));
  if (!entries || entries->empty()) return std::nullopt;
  counters_.reads_served += 1;
  platform::metrics::counter("quorvex_columnar_read_served_total");
  return std::move(entries->front());
}

// ---- writes ----

std::expected<std::vector<types::EntryId>, ColumnError> ColumnarEntryStore::append_entries(
    const Sheet& sheet, std::span<const Entry> entries) {
  // Needed before `front()` below, which must not be called on an empty span. It also spares an
  // empty batch from building a copy.
  if (entries.empty()) return std::vector<types::EntryId>{};
  std::lock_guard lock(mu_);
  // The first entry's creation time becomes the build time of the copy, should one have to be
  // built now.
  auto copy = ensure_resident(resident_, sheet, date_time_to_micros(entries.front().created_at));
  if (!copy) return std::unexpected(copy.error());
  ChunkedColumnStore& store = (*copy)->store;

  // Split into new and present rows. A second entry with an id already new in this batch would
  // give the id two rows; it is refused instead.
  enum class Role : uint8_t { New, Present, Duplicate };
  // One role per entry, by position. If B is already stored, the batch A, B, A gets New, Present,
  // Duplicate: one `AppendRow` is logged, B only has its metadata set, and the second A is
  // returned as refused.
  std::vector<Role> roles;
  roles.reserve(entries.size());
  std::unordered_set<types::EntryId> new_ids;
  std::vector<ColumnWalRecord> records;
  for (const Entry& entry : entries) {
    if (store.row_of(entry.id)) {
      roles.push_back(Role::Present);
    } else if (!new_ids.insert(entry.id).second) {
      roles.push_back(Role::Duplicate);
    } else {
      roles.push_back(Role::New);
      records.push_back(
          {ColumnWalRecord::AppendRow{sheet.id, entry.id, date_time_to_micros(entry.created_at),
                                      entry.created_by, sorted_pairs(entry.values)}});
    }
  }

  std::vector<bool> refused(entries.size(), false);
  if (!records.empty()) {
    // The log comes before the store. If this write fails, no row has been added and no metadata
    // changed, so the copy holds nothing that the log lacks.
    if (auto written = append_wal_batch(records); !written) {
      return std::unexpected(written.error());
    }
    // A copy started empty for want of log records now has its own rows in the log: a rebuild
    // from the log would give it back as it is, so it no longer misses anything.
    if (wal_ && (*copy)->lossy == LossyReason::NoLogRecords) (*copy)->lossy.reset();
    // Bulk appends keep only the unique columns' indexes current; the rest rebuild on demand.
    store.invalidate_indexes_except(unique_header_ids(sheet));
    for (size_t i = 0; i < entries.size(); ++i) {
      if (roles[i] != Role::New) continue;
      const Entry& entry = entries[i];
      auto appended =
          store.append_row(entry.id, entry.values, date_time_to_micros(entry.created_at));
      if (appended) {
        store.set_row_meta(entry.id, row_meta_of(entry));
        continue;
      }
      // The batch is already logged at this point, so a refusal is reported by id and the
      // remaining rows go on.
      platform::log::warn(kTarget, "columnar batch append_row rejected the row post-validation",
                          {{"sheet_id", sheet.id.to_string()},
                           {"entry_id", entry.id.to_string()},
                           {"error", appended.error().message()}});
      platform::metrics::counter("quorvex_columnar_build_skipped_rows_total");
      counters_.skipped_rows += 1;
      refused[i] = true;
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (roles[i] == Role::Present) {
      // A row that is already present keeps its cells. Only its metadata is replaced, and nothing
      // is logged for it.
      store.set_row_meta(entries[i].id, row_meta_of(entries[i]));
    } else if (roles[i] == Role::Duplicate) {
      platform::log::warn(
          kTarget, "columnar batch append named an entry id twice; later one refused",
          {{"sheet_id", sheet.id.to_string()}, {"entry_id", entries[i].id.to_string()}});
      refused[i] = true;
    }
  }

  // Collected by position, so the ids come back in batch order. An id named twice can be listed
  // although its first row was stored.
  std::vector<types::EntryId> refused_ids;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (refused[i]) refused_ids.push_back(entries[i].id);
  }
  return refused_ids;
}

// Logs first and makes the copy resident second, the other way round from `append_entries`. If the
// copy has to be rebuilt from the log, the replay meets the new records already, and
// `update_cells` then sets the same values once more.
std::expected<std::vector<types::EntryId>, ColumnError> ColumnarEntryStore::update_entries(
    const Sheet& sheet, std::span<const Entry> entries) {
  if (entries.empty()) return std::vector<types::EntryId>{};
  std::lock_guard lock(mu_);
  // A sheet without a column schema can take no row: refuse before anything is logged.
  if (auto schema = schema_for_sheet(sheet); !schema) return std::unexpected(schema.error());

  std::vector<ColumnWalRecord> records;
  records.reserve(entries.size());
  for (const Entry& entry : entries) {
    // The record carries the revision before and after the update: revision 5 is logged as 4 to 5.
    // Revision 0 is logged as 0 to 0, because subtracting 1 would wrap the unsigned value.
    records.push_back({ColumnWalRecord::UpdateCells{
        sheet.id, entry.id, date_time_to_micros(entry.updated_at), entry.updated_by,
        entry.revision > 0 ? entry.revision - 1 : 0, entry.revision, sorted_pairs(entry.values)}});
  }
  if (auto written = append_wal_batch(records); !written) return std::unexpected(written.error());

  auto copy = ensure_resident(resident_, sheet, date_time_to_micros(entries.front().updated_at));
  if (!copy) return std::unexpected(copy.error());
  ChunkedColumnStore& store = (*copy)->store;

  std::vector<types::EntryId> refused;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    // An update for a row the store does not hold is logged but not applied, and its id is not
    // among the refused ones, so the caller cannot learn of it from the return value.
    if (!store.row_of(entry.id)) {
      platform::log::debug(
          kTarget, "columnar batch update for a row absent from the store; skipped",
          {{"sheet_id", sheet.id.to_string()}, {"entry_id", entry.id.to_string()}});
      continue;
    }
    // `records` has exactly one element per entry in the same order, so index `i` finds the pairs
    // that were logged. Applying those keeps store and log in step.
    const auto& changes = std::get<ColumnWalRecord::UpdateCells>(records[i].body).changes;
    auto updated = store.update_cells(entry.id, changes);
    // Metadata follows only when the cells were accepted, so a refused row keeps its former
    // metadata.
    if (updated) {
      store.set_row_meta(entry.id, row_meta_of(entry));
      continue;
    }
    platform::log::warn(kTarget,
                        "columnar batch update_cells rejected the row; the update did not land",
                        {{"sheet_id", sheet.id.to_string()},
                         {"entry_id", entry.id.to_string()},
                         {"error", updated.error().message()}});
    platform::metrics::counter("quorvex_columnar_rejected_updates_total");
    counters_.rejected_updates += 1;
    refused.push_back(entry.id);
  }
  return refused;
}

std::expected<void, ColumnError> ColumnarEntryStore::widen_columns(
    const Sheet& sheet, std::span<const types::HeaderId> header_ids) {
  std::lock_guard lock(mu_);
  // Looked up directly, because `ensure_resident` would answer a schema change by leaving refused
  // rows out, where this method must fail instead. A sheet that is not resident needs no work now:
  // its next build takes the schema from the sheet as it then stands.
  auto it = resident_.find(sheet.id);
  if (it == resident_.end()) return {};
  const ResidentCopy& old = it->second;
  const std::string sheet_text = sheet.id.to_string();
  if (old.lossy && wal_) {
    // Its snapshot would supersede the log's own records of the sheet and make the loss stick.
    // Without a log nothing is superseded: the widened copy keeps the mark instead.
    return std::unexpected(ColumnError::arrow(
        fmt::format("widening refused: the columnar copy of sheet {} is lossy ({}); it is not "
                    "snapshotted over the column log",
                    sheet_text, lossy_reason_name(*old.lossy))));
  }

  std::vector<Entry> entries;
  const auto ids = old.store.all_entry_ids();
  // Deleted rows are read too, and a single unreadable one stops the widening. The snapshot
  // written below replaces the sheet's earlier records, so a row left out of it could not be
  // recovered from them.
  auto read = read_entries(old.store, sheet, ids);
  if (!read) {
    return std::unexpected(ColumnError::arrow(
        fmt::format("widening refused: rows of sheet {} cannot be read back", sheet_text)));
  }
  entries = std::move(*read);

  for (Entry& entry : entries) {
    for (const types::HeaderId& hid : header_ids) {
      // A value changes only if the entry has a cell in that column, the sheet still has the
      // header and the header has a widening target. In all other cases it is carried over as it
      // is.
      auto value = entry.values.find(hid);
      if (value == entry.values.end()) continue;
      auto header = std::find_if(sheet.headers.begin(), sheet.headers.end(),
                                 [&](const Header& h) { return h.id == hid; });
      if (header == sheet.headers.end()) continue;
      if (auto target = widen_target_for(header->meta)) {
        value->second = coerce_value_to(value->second, *target);
      }
    }
  }

  auto build = build_chunked_from_entries(sheet, entries, wall_clock_micros());
  if (!build) return std::unexpected(build.error());
  // The new store takes its schema from `sheet`, so the sheet must already carry the widened
  // column types. One refused row is enough to give up, with both the log and the old copy
  // unchanged.
  if (!build->skipped.empty()) {
    counters_.skipped_rows += build->skipped.size();
    return std::unexpected(ColumnError::arrow(
        fmt::format("widening refused: the widened columns of sheet {} refuse {} row(s), first {}",
                    sheet_text, build->skipped.size(), build->skipped.front().to_string())));
  }
  auto bytes = build->store.to_arrow_bytes(false);
  if (!bytes) return std::unexpected(bytes.error());
  // The snapshot is logged before the copy is swapped. If encoding or writing fails, the old copy
  // stays in place and still agrees with the log.
  if (auto written =
          append_wal_record({ColumnWalRecord::WriteChunkSnapshot{sheet.id, 0, std::move(*bytes)}});
      !written) {
    return std::unexpected(written.error());
  }
  // With a log, a lossy copy was turned away at the top, so clearing the mark here hides no loss.
  // The assignment overwrites what `old` refers to, so `old` must not be used for the former copy
  // after it.
  it->second = ResidentCopy{std::move(build->store), wal_ ? std::nullopt : it->second.lossy};
  return {};
}

// ---- column log ----

columnar::WalResult<void> ColumnarEntryStore::count_wal_write(columnar::WalResult<void> written,
                                                              uint64_t records,
                                                              std::string_view failure) {
  // A failed write counts as one error however many records it held, while a successful one counts
  // each record: a batch of 50 adds either 1 error or 50 appends. The error is passed on for the
  // caller to act on.
  if (!written) {
    counters_.wal_append_errors += 1;
    platform::metrics::counter("quorvex_columnar_wal_append_errors_total");
    platform::log::warn(kTarget, failure, {{"error", written.error().message()}});
    return written;
  }
  counters_.wal_appends += records;
  platform::metrics::counter("quorvex_columnar_wal_appends_total", records);
  return {};
}

columnar::WalResult<void> ColumnarEntryStore::append_wal_batch(
    std::span<const ColumnWalRecord> records) {
  // Having no log counts as success and leaves the counters alone, so writes then go to the memory
  // copy only.
  if (!wal_) return {};
  return count_wal_write(wal_->append_batch(records), records.size(),
                         "ColumnDelta WAL batch append failed");
}

columnar::WalResult<void> ColumnarEntryStore::append_wal_record(const ColumnWalRecord& record) {
  if (!wal_) return {};
  return count_wal_write(wal_->append_synced(record), 1, "ColumnDelta WAL append failed");
}

// ---- inspection ----

bool ColumnarEntryStore::is_resident(const types::SheetId& sheet_id) const {
  std::lock_guard lock(mu_);
  return resident_.contains(sheet_id);
}

std::optional<LossyReason> ColumnarEntryStore::lossy_reason(const types::SheetId& sheet_id) const {
  std::lock_guard lock(mu_);
  auto it = resident_.find(sheet_id);
  if (it == resident_.end()) return std::nullopt;
  // Nothing is also the answer for a sheet that is not resident, so ask `is_resident` as well to
  // tell a complete copy from an absent one.
  return it->second.lossy;
}

std::optional<uint64_t> ColumnarEntryStore::access_tick(const types::SheetId& sheet_id) const {
  // Takes `ticks_mu_` alone, so it need not wait for a rebuild that runs under `mu_`. Asking does
  // not count as an access.
  std::lock_guard lock(ticks_mu_);
  auto it = access_ticks_.find(sheet_id);
  if (it == access_ticks_.end()) return std::nullopt;
  return it->second;
}

ColumnarCounters ColumnarEntryStore::counters() const {
  std::lock_guard lock(mu_);
  // Copied under the lock that the writers hold, so the values belong to one moment and do not
  // change in the caller's hands.
  return counters_;
}

}  // namespace quorvex::sheet
