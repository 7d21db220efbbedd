// A sheet service over a fresh data directory: the record store under `wal/` with its local
// backend on `oss/`, optionally a column log, plus sample sheets and entries and raw access to
// the store for planting stored values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "columnar/wal.hpp"
#include "sheet/change.hpp"
#include "sheet/domain/entry.hpp"
#include "sheet/domain/sheet.hpp"
#include "sheet/service.hpp"
#include "store/backend.hpp"
#include "store/memory.hpp"
#include "support/temp_dir.hpp"
#include "types/clock.hpp"

namespace quorvex::sheet::testing {

using Bytes = std::vector<uint8_t>;

// A clock that always answers the same instant.
class FixedClock final : public types::ClockImpl {
 public:
  explicit FixedClock(types::DateTime at) : at_(at) {}
  types::DateTime now() const override { return at_; }

 private:
  types::DateTime at_;
};

class ServiceFixture : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const { return dir_.path(); }

  // The record store of the data directory, opened (again) from disk.
  store::MemoryStore open_store() const {
    auto backend = store::LocalBackend::create(dir_ / "oss");
    EXPECT_TRUE(backend) << backend.error().message();
    auto opened = store::MemoryStore::open(dir_ / "wal", *backend);
    EXPECT_TRUE(opened) << opened.error().message();
    return std::move(*opened);
  }
  std::shared_ptr<columnar::ColumnWal> open_column_wal() const {
    auto wal = columnar::ColumnWal::open(dir_.path());
    EXPECT_TRUE(wal) << wal.error().message();
    return *wal;
  }
  static std::shared_ptr<const types::ClockImpl> clock() {
    return std::make_shared<FixedClock>(*types::DateTime::from_unix_micros(1'700'000'000'000'000));
  }

  // A service without a column log, over `store_`.
  SheetService service() {
    return SheetService::with_event_bus(store_, clock(), EventBus::with_capacity(4096));
  }

  void put_raw(const store::StoreKey& key, Bytes value) {
    auto put = store_.put(key, std::move(value));
    ASSERT_TRUE(put) << put.error().message();
  }
  std::optional<Bytes> get_raw(const store::StoreKey& key) const {
    auto got = store_.get(key);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : std::nullopt;
  }

  ::quorvex::testing::TempDir dir_;
  store::MemoryStore store_ = open_store();
};

// A sheet with a number column (two decimals) and a text column.
Sheet sample_sheet(types::SheetId id, types::WorkspaceId workspace);
// An entry of `sheet` numbered `n` with a number and a text value.
Entry sample_entry(const Sheet& sheet, uint64_t n);

// The stored values the service writes.
Bytes stored_sheet(const Sheet& sheet);
Bytes stored_entry(const Entry& entry);
Bytes stored_entry_ids(const std::vector<types::EntryId>& ids);
Bytes stored_sheet_ids(const std::vector<types::SheetId>& ids);

}  // namespace quorvex::sheet::testing
