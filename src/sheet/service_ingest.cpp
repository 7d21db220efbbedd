// The ingest pass run by the worker thread: every sheet with queued rows gets them applied as
// one batch or dead-lettered, and a pass that handled a batch then drains the formula recompute
// queue.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "sheet/change.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/dead_letter.hpp"
#include "sheet/entry_create.hpp"
#include "sheet/ingest.hpp"
#include "sheet/recompute.hpp"
#include "sheet/service.hpp"
#include "sheet/service_state.hpp"

namespace quorvex::sheet {

namespace {

namespace log = platform::log;
using types::CellKind;
using types::EntryId;
using types::HeaderId;
using types::SheetId;

struct IngestBatch {
  SheetId sheet_id;
  std::vector<PendingIngestRow> rows;
};

// A batch row after preparation; `seq` is not carried.
struct PreparedRow {
  Entry entry;
  bool create_if_absent = false;
};

std::optional<IngestBatch> copy_next_batch(ServiceState& state) {
  return state.ingest_queue.with([](auto& queue) -> std::optional<IngestBatch> {
    for (const auto& [sheet_id, rows] : queue) {
      if (!rows.empty()) return IngestBatch{sheet_id, {rows.begin(), rows.end()}};
    }
    return std::nullopt;
  });
}

// Removes the batch's rows by `seq`; rows queued after the batch was taken stay.
void remove_batch(ServiceState& state, const IngestBatch& batch) {
  std::unordered_set<uint64_t> seqs;
  seqs.reserve(batch.rows.size());
  for (const auto& row : batch.rows) seqs.insert(row.seq);
  state.ingest_queue.with([&](auto& queue) {
    auto it = queue.find(batch.sheet_id);
    if (it == queue.end()) return;
    std::erase_if(it->second, [&](const PendingIngestRow& row) { return seqs.contains(row.seq); });
    if (it->second.empty()) queue.erase(it);
  });
}

// The type a candidate column takes for a value of `kind`, or none when it keeps its type. A
// candidate is an `auto` column, or an inferred `number` or `bool` column.
std::optional<HeaderMeta> widened_type(const Header& header, CellKind kind) {
  if (kind != CellKind::Text && kind != CellKind::Number && kind != CellKind::Bool) {
    return std::nullopt;
  }
  const auto& meta = header.meta.value;
  const bool is_auto = std::holds_alternative<AutoMeta>(meta);
  const bool is_number = std::holds_alternative<NumberMeta>(meta);
  const bool is_bool = std::holds_alternative<BoolMeta>(meta);
  if (!is_auto && !(header.inferred && (is_number || is_bool))) return std::nullopt;
  // The bare forms: single-line text without limits, number with precision 2, bool.
  switch (kind) {
    case CellKind::Text:
      return HeaderMeta{TextMeta{}};
    case CellKind::Number:
      if (is_auto) return HeaderMeta{NumberMeta{2, {}, {}, {}}};
      if (is_bool) return HeaderMeta{TextMeta{}};
      return std::nullopt;
    default:
      if (is_auto) return HeaderMeta{BoolMeta{}};
      if (is_number) return HeaderMeta{TextMeta{}};
      return std::nullopt;
  }
}

// Widens the columns of `current` that the row's values no longer fit: the widened sheet is
// re-typed in the columnar copy, stored and announced, and becomes `current`. Leaves `current`
// untouched when nothing changes or on failure.
std::expected<void, SheetError> widen_for_row(const SheetService& service, Sheet& current,
                                              const types::CellMap& values) {
  std::optional<Sheet> working;  // copied on the first change only
  std::vector<HeaderId> widened;
  for (const auto& [header_id, value] : values) {
    const Sheet& sheet = working ? *working : current;
    auto it = std::ranges::find(sheet.headers, header_id, &Header::id);
    if (it == sheet.headers.end()) {
      return std::unexpected(SheetError::header_not_found(current.id, header_id));
    }
    auto type = widened_type(*it, value.kind());
    if (!type) continue;
    if (!working) working = current;
    auto pos = it - sheet.headers.begin();
    working->headers[static_cast<size_t>(pos)].meta = std::move(*type);
    if (std::ranges::find(widened, header_id) == widened.end()) widened.push_back(header_id);
  }
  if (widened.empty()) return {};

  if (auto ok = service.columnar().widen_columns(*working, widened); !ok) {
    return std::unexpected(SheetError::columnar(ok.error()));
  }
  working->updated_at = service.clock()->now();
  if (auto ok = service.persist_sheet(sheet_key(working->id), *working); !ok) return ok;
  for (const HeaderId& id : widened) {
    auto header = std::ranges::find(working->headers, id, &Header::id);
    service.event_bus().publish(
        ChangeEvent::HeaderUpdated{working->workspace_id, working->id, *header});
  }
  platform::metrics::counter("quorvex_sheet_operations_total");
  current = std::move(*working);
  return {};
}

// The sheet as stored now, when it exists and is live; otherwise the reason to dead-letter.
std::expected<Sheet, std::string_view> live_sheet(const SheetService& service,
                                                  const SheetId& sheet_id) {
  auto sheet = service.try_get_sheet(sheet_id);
  if (!sheet || !*sheet) return std::unexpected(kReasonSheetNotFound);
  if ((*sheet)->deleted_at) return std::unexpected(kReasonSheetSoftDeleted);
  return std::move(**sheet);
}

// Everything of one batch that runs under `write_lock`: the second check, the widening and the
// durable write. Returns true when the rows were created.
bool apply_locked(const SheetService& service, const SheetId& sheet_id,
                  std::vector<PreparedRow>& prepared) {
  std::lock_guard lock(service.write_lock());
  auto current = live_sheet(service, sheet_id);
  if (!current) {
    dead_letter_pending_rows<PreparedRow>(service, sheet_id, prepared, current.error());
    return false;
  }

  for (const PreparedRow& row : prepared) {
    if (widen_for_row(service, *current, row.entry.values)) continue;
    // The failure itself is dropped; the row still goes to the write below.
    auto again = service.try_get_sheet(sheet_id);
    if (!again || !*again) {
      dead_letter_pending_rows<PreparedRow>(service, sheet_id, prepared, kReasonSheetVanished);
      return false;
    }
    *current = std::move(**again);
  }

  std::vector<Entry> creates;
  creates.reserve(prepared.size());
  std::unordered_set<EntryId> seen_if_absent;
  for (PreparedRow& row : prepared) {
    if (row.create_if_absent) {
      if (!seen_if_absent.insert(row.entry.id).second) continue;
      if (service.columnar().get_entry(*current, row.entry.id)) continue;
    }
    creates.push_back(std::move(row.entry));
  }

  auto created = create_entries(service, *current, creates);
  if (created) return true;
  const std::string message = created.error().message();
  std::vector<const Entry*> failed;
  failed.reserve(creates.size());
  for (const Entry& entry : creates) failed.push_back(&entry);
  dead_letter_batch(service, sheet_id, failed, "durable apply failed: " + message);
  log::warn(kServiceLogTarget, "ingest batch dead-lettered (durable apply failed)",
            {{"sheet_id", sheet_id.to_string()}, {"error", message}});
  return false;
}

}  // namespace

void enqueue_ingest_rows(const SheetService& service, const SheetId& sheet_id,
                         std::vector<PendingIngestRow> rows) {
  if (rows.empty()) return;
  service.state().ingest_queue.with([&](auto& queue) {
    auto& pending = queue[sheet_id];
    std::ranges::move(rows, std::back_inserter(pending));
  });
  service.wake_ingest_worker();
}

bool apply_next_ingest_batch(const SheetService& service) {
  auto batch = copy_next_batch(service.state());
  if (!batch) return false;
  const SheetId& sheet_id = batch->sheet_id;

  bool created = false;
  if (auto sheet = live_sheet(service, sheet_id); !sheet) {
    dead_letter_pending_rows<PendingIngestRow>(service, sheet_id, batch->rows, sheet.error());
  } else {
    // Formula cells are computed outside `write_lock`, against the sheet read just now.
    const auto* evaluator = service.state().row_evaluator.get();
    const bool evaluate = service.state().evaluate_on_intake.load() && evaluator && *evaluator;
    std::vector<PreparedRow> prepared;
    prepared.reserve(batch->rows.size());
    for (const auto& row : batch->rows) {
      PreparedRow p{row.entry, row.create_if_absent};
      if (evaluate) {
        p.entry.values = stamp_formula_type_mismatches(
            *sheet, (*evaluator)->evaluate_row(*sheet, p.entry.values, p.entry.id));
      }
      prepared.push_back(std::move(p));
    }
    created = apply_locked(service, sheet_id, prepared);
  }

  if (created) {
    uint64_t highest = 0;
    for (const auto& row : batch->rows) highest = std::max(highest, row.seq);
    service.state().applied_seqs.with([&](auto& applied) {
      auto& seq = applied[sheet_id];
      seq = std::max(seq, highest);
    });
  }
  remove_batch(service.state(), *batch);
  return true;
}

void SheetService::apply_ingest_batch() const {
  bool handled = false;
  while (apply_next_ingest_batch(*this)) handled = true;
  if (handled && !state_->skip_inline_drain.is_set()) drain_recompute_queue(*this);
}

}  // namespace quorvex::sheet
