#include "sheet/ingest_fixture.hpp"

#include <gtest/gtest.h>

#include "store/backend.hpp"

namespace quorvex::testing::ingest {

types::DateTime TestClock::now() const {
  ++reads_;
  std::lock_guard lock(mu_);
  return at_;
}

void TestClock::set(types::DateTime at) {
  std::lock_guard lock(mu_);
  at_ = at;
}

types::DateTime at_unix(int64_t seconds, uint32_t nanos) {
  return types::DateTime::from_unix(seconds, nanos).value();
}

store::MemoryStore open_store(const TempDir& dir) {
  auto backend = store::LocalBackend::create(dir / "oss");
  EXPECT_TRUE(backend.has_value());
  auto opened = store::MemoryStore::open(dir / "wal", *backend);
  EXPECT_TRUE(opened.has_value()) << opened.error().message();
  return std::move(*opened);
}

types::SheetId sheet_id(uint64_t n) { return types::SheetId(types::Ulid((types::Uint128{1} << 100) | n)); }
types::WorkspaceId workspace_id(uint64_t n) { return types::WorkspaceId(types::Ulid(n + 1)); }
types::HeaderId header_id(uint64_t n) { return types::HeaderId(types::Ulid((types::Uint128{2} << 100) | n)); }
types::EntryId entry_id(uint64_t n) { return types::EntryId(types::Ulid((types::Uint128{3} << 100) | n)); }

sheet::Entry entry(const types::SheetId& sheet, uint64_t n, types::DateTime at) {
  sheet::Entry e;
  e.id = entry_id(n);
  e.sheet_id = sheet;
  e.workspace_id = workspace_id(1);
  e.created_at = at;
  e.updated_at = at;
  e.revision = 1;
  return e;
}

std::vector<sheet::ChangeEvent> drain(sheet::EventReceiver& rx) {
  std::vector<sheet::ChangeEvent> out;
  while (auto ev = rx.try_recv()) out.push_back(std::move(*ev));
  return out;
}

}  // namespace quorvex::testing::ingest
