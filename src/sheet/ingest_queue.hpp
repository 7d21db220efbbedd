// The sheet service's ingest queue (rows handed over for asynchronous application, first in first
// out per sheet) and the wake-up channel through which producers rouse the ingest worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sheet/domain/entry.hpp"
#include "types/id.hpp"

namespace quorvex::sheet {

// One queued row.
struct PendingIngestRow {
  // The complete row to create: id, stamps, actors, revision and values as they will be stored.
  Entry entry;
  // Number of the row inside its sheet's queue; distinct within one sheet's queue.
  uint64_t seq = 0;
  // Create only if no entry with this id exists yet.
  bool create_if_absent = false;
};

// A copy of every row queued for one sheet at the moment it was taken, in queue order.
struct IngestBatch {
  types::SheetId sheet_id;
  std::vector<PendingIngestRow> rows;
};

// The queue: one mutex over a map from sheet to its rows. Producers only append; the ingest pass
// alone takes batches and removes what it applied. Thread safe; not copyable.
class IngestQueue {
 public:
  IngestQueue() = default;
  IngestQueue(const IngestQueue&) = delete;
  IngestQueue& operator=(const IngestQueue&) = delete;

  // Appends `rows` to the end of the sheet's sequence, creating it when the sheet has none. The
  // caller numbers the rows (distinct `seq` within the sheet) and posts a wake-up afterwards.
  void append(const types::SheetId& sheet_id, std::vector<PendingIngestRow> rows);
  // A copy of all rows of the first sheet (in the map's order) that has any; none when nothing
  // is queued. The queue itself is not shortened.
  std::optional<IngestBatch> copy_next_batch() const;
  // Removes the sheet's rows whose `seq` is one of `batch`'s, keeping the others in order, and
  // forgets the sheet when its sequence is then empty. Rows queued after the batch was taken
  // stay.
  void remove_batch(const types::SheetId& sheet_id, std::span<const PendingIngestRow> batch);
  // Rows queued for the sheet, applied or dead-lettered ones not counted.
  size_t pending(const types::SheetId& sheet_id) const;
  // Every sheet's rows, taken out of the queue (what a stopping service still held).
  std::vector<IngestBatch> take_all();
  bool empty() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<types::SheetId, std::deque<PendingIngestRow>> sheets_;
};

// A bounded channel with room for one message without data: any number of posts between two
// receives cost one wake-up. The channel is disconnected once every sender is gone and no
// message waits.
class WakeChannel {
 public:
  class Sender;
  class Receiver;
  // A new channel's two ends.
  static std::pair<Sender, Receiver> make();

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool full = false;
    size_t senders = 0;
  };

 public:
  // A sending end; copies are further senders. The channel disconnects when the last is gone.
  class Sender {
   public:
    Sender(const Sender& other);
    Sender& operator=(const Sender& other) = delete;
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    ~Sender();
    // Posts a wake-up without waiting; false when one was already waiting (this one dropped).
    bool post() const;
    // Gives up this end now (as destruction would).
    void close();

   private:
    friend class WakeChannel;
    explicit Sender(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
  };

  // The only receiving end. Not copyable.
  class Receiver {
   public:
    Receiver(Receiver&&) = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    // Waits for a wake-up and takes it: true; false when the channel is disconnected.
    bool recv() const;
    // Takes a waiting wake-up without waiting: true when there was one.
    bool try_recv() const;

   private:
    friend class WakeChannel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };
};

}  // namespace quorvex::sheet
