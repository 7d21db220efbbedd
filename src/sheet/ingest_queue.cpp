/*
 * Holds rows per sheet until an ingest pass has dealt with them, and carries the wake-up that
 * tells a waiting thread to look. The queue and the channel share no state, so a producer appends
 * first and posts second; a receiver woken by the post then finds the rows. A batch is copied out,
 * and its rows leave the queue only through a later removal by `seq`. The channel keeps one flag
 * and a count of senders under its own mutex.
 */
#include "sheet/ingest_queue.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace quorvex::sheet {

void IngestQueue::append(const types::SheetId& sheet_id, std::vector<PendingIngestRow> rows) {
  // Returns before `operator[]`, which would create an empty sequence for the sheet.
  if (rows.empty()) return;
  std::lock_guard lock(mu_);
  auto& seq = sheets_[sheet_id];
  std::move(rows.begin(), rows.end(), std::back_inserter(seq));
}

std::optional<IngestBatch> IngestQueue::copy_next_batch() const {
  std::lock_guard lock(mu_);
  for (const auto& [sheet_id, rows] : sheets_) {
    if (rows.empty()) continue;
    // The rows stay queued while the copy is worked on, so `pending` still counts them until
    // `remove_batch`.
    return IngestBatch{sheet_id, std::vector<PendingIngestRow>(rows.begin(), rows.end())};
  }
  return std::nullopt;
}

void IngestQueue::remove_batch(const types::SheetId& sheet_id,
                               std::span<const PendingIngestRow> batch) {
  std::unordered_set<uint64_t> applied;
  applied.reserve(batch.size());
  // Rows are matched by number, not position: if 1 and 2 were copied and 3 arrived since, only 3
  // stays.
  for (const auto& row : batch) applied.insert(row.seq);
  std::lock_guard lock(mu_);
  auto it = sheets_.find(sheet_id);
  if (it == sheets_.end()) return;
  std::erase_if(it->second, [&](const PendingIngestRow& row) { return applied.contains(row.seq); });
  if (it->second.empty()) sheets_.erase(it);
}

size_t IngestQueue::pending(const types::SheetId& sheet_id) const {
  std::lock_guard lock(mu_);
  auto it = sheets_.find(sheet_id);
  return it == sheets_.end() ? 0 : it->second.size();
}

std::vector<IngestBatch> IngestQueue::take_all() {
  std::lock_guard lock(mu_);
  std::vector<IngestBatch> out;
  for (auto& [sheet_id, rows] : sheets_) {
    if (rows.empty()) continue;
    out.push_back({sheet_id, std::vector<PendingIngestRow>(std::make_move_iterator(rows.begin()),
                                                           std::make_move_iterator(rows.end()))});
  }
  sheets_.clear();
  return out;
}

bool IngestQueue::empty() const {
  std::lock_guard lock(mu_);
  return std::ranges::all_of(sheets_, [](const auto& kv) { return kv.second.empty(); });
}

std::pair<WakeChannel::Sender, WakeChannel::Receiver> WakeChannel::make() {
  auto state = std::make_shared<State>();
  return {Sender(state), Receiver(state)};
}

WakeChannel::Sender::Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mu);
  ++state_->senders;
}

// Delegates to the counting constructor, so each copy raises `senders` and its `close` lowers it
// again.
WakeChannel::Sender::Sender(const Sender& other) : Sender(other.state_) {}

WakeChannel::Sender::~Sender() { close(); }

void WakeChannel::Sender::close() {
  // A moved-from or already closed sender has no state, so it is not subtracted twice.
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    --state_->senders;
  }
  // A receiver blocked in `recv` has to recheck the sender count. The notify comes before the
  // reset, which may free the condition variable.
  state_->cv.notify_all();
  state_.reset();
}

bool WakeChannel::Sender::post() const {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->full) return false;
    state_->full = true;
  }
  state_->cv.notify_one();
  return true;
}

bool WakeChannel::Receiver::recv() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->full || state_->senders == 0; });
  // The flag is tested before disconnection counts, so a wake-up posted by the last sender is
  // still delivered.
  if (!state_->full) return false;
  state_->full = false;
  return true;
}

bool WakeChannel::Receiver::try_recv() const {
  std::lock_guard lock(state_->mu);
  if (!state_->full) return false;
  state_->full = false;
  return true;
}

}  // namespace quorvex::sheet
