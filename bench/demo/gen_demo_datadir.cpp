// Lays out a small server data directory for the demo: one workspace with three sheets of several
// column kinds (text, number, bool, date, select, multi-select, user, json) and a few thousand
// rows, some of them soft-deleted, written as the server writes them: sheet records through the
// sheet service, rows and indexes as stored records through the record store's log.
//   gen_demo_datadir <dir> [--rows N]
//   gen_demo_datadir <dir> --bytes SIZE
// N (default 3000) is spread over the three sheets. With --bytes (a K, M or G suffix: powers of
// 1024) it lays out a large directory for benchmarks instead: eight sheets of the first kind with
// a long text column, rows appended to the store's log until it holds SIZE bytes and synced once
// at the end (the records are the same; only the per-record sync is saved). The output depends
// only on the arguments. Prints what it wrote (with --bytes also "live_bytes = N", the key and
// value bytes the store holds after replay) and, on its last line, "workspace <ws_...>".
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cbor/writer.hpp"
#include "platform/decimal.hpp"
#include "platform/envelope.hpp"
#include "platform/time.hpp"
#include "sheet/change.hpp"
#include "sheet/meta/entry_codec.hpp"
#include "sheet/meta/sheet_codec.hpp"
#include "sheet/service.hpp"
#include "sheet/service_keys.hpp"
#include "store/backend.hpp"
#include "store/memory.hpp"
#include "store/wal.hpp"
#include "store/wal_record.hpp"
#include "types/clock.hpp"

namespace {

using namespace quorvex;
using sheet::Entry;
using sheet::Header;
using sheet::HeaderMeta;
using sheet::Sheet;

// A fixed instant the data is stamped from: 2026-01-01T00:00:00Z.
constexpr int64_t kEpochMicros = 1'767'225'600'000'000;

template <class Id>
Id make_id(uint64_t kind, uint64_t n) {
  return Id(types::Ulid((static_cast<types::Uint128>(0x019B'0000'0000 + kind) << 80) | n));
}

types::DateTime at(int64_t micros) { return *platform::UtcDateTime::from_unix_micros(micros); }

// A small deterministic generator (xorshift), so that equal arguments give equal directories.
struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

Header header(uint64_t n, const std::string& code, HeaderMeta meta) {
  Header h;
  h.id = make_id<types::HeaderId>(3, n);
  h.code = code;
  h.display_name = code;
  h.meta = std::move(meta);
  h.order = static_cast<uint32_t>(n);
  return h;
}

std::vector<sheet::SelectOption> options(uint64_t base, std::vector<std::string> labels) {
  std::vector<sheet::SelectOption> out;
  for (size_t i = 0; i < labels.size(); ++i) {
    out.push_back({make_id<types::SelectOptionId>(6, base + i), labels[i], std::nullopt});
  }
  return out;
}

Sheet new_sheet(uint64_t n, const types::WorkspaceId& ws, std::string name,
                std::vector<Header> headers) {
  Sheet s;
  s.id = make_id<types::SheetId>(1, n);
  s.workspace_id = ws;
  s.name = std::move(name);
  s.headers = std::move(headers);
  s.primary_key_header_id = s.headers.front().id;
  s.created_at = at(kEpochMicros);
  s.updated_at = s.created_at;
  s.created_by = make_id<types::UserId>(5, 1);
  return s;
}

types::CellValue decimal(int64_t units, uint32_t scale) {
  std::string text = std::to_string(units < 0 ? -units : units);
  if (scale > 0) {
    while (text.size() <= scale) text.insert(text.begin(), '0');
    text.insert(text.end() - scale, '.');
  }
  if (units < 0) text.insert(text.begin(), '-');
  return types::CellValue::number(*platform::Decimal::parse_plain(text));
}

// One row of `sheet`: a value for every column by its type.
Entry make_row(const Sheet& sheet, uint64_t sheet_no, uint64_t n, Rng& rng) {
  static const char* kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
  Entry e;
  e.id = make_id<types::EntryId>(2, sheet_no << 32 | n);
  e.sheet_id = sheet.id;
  e.workspace_id = sheet.workspace_id;
  for (const Header& h : sheet.headers) {
    types::CellValue v;
    std::visit(
        [&](const auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, sheet::TextMeta>) {
            v = types::CellValue::text(
                fmt::format("{} {} #{}", kWords[rng.below(6)], kWords[rng.below(6)], n));
          } else if constexpr (std::is_same_v<M, sheet::NumberMeta>) {
            v = decimal(static_cast<int64_t>(rng.below(2'000'000)) - 100'000, m.precision);
          } else if constexpr (std::is_same_v<M, sheet::BoolMeta>) {
            v = types::CellValue::boolean(rng.below(2) == 0);
          } else if constexpr (std::is_same_v<M, sheet::DateMeta>) {
            v = types::CellValue::date(
                at(kEpochMicros + int64_t(rng.below(365 * 86'400)) * 1'000'000));
          } else if constexpr (std::is_same_v<M, sheet::SingleSelectMeta>) {
            v = types::CellValue::select(m.options[rng.below(m.options.size())].id);
          } else if constexpr (std::is_same_v<M, sheet::MultiSelectMeta>) {
            std::vector<types::SelectOptionId> picked;
            for (const auto& o : m.options) {
              if (rng.below(3) == 0) picked.push_back(o.id);
            }
            v = types::CellValue::multi_select(std::move(picked));
          } else if constexpr (std::is_same_v<M, sheet::UserMeta>) {
            v = types::CellValue::user({make_id<types::UserId>(5, 1 + rng.below(5))});
          } else if constexpr (std::is_same_v<M, sheet::JsonMeta>) {
            v = types::CellValue::json(
                {{"n", n}, {"tags", {kWords[rng.below(6)], kWords[rng.below(6)]}}});
          }
        },
        h.meta.value);
    e.values.insert_or_assign(h.id, std::move(v));
  }
  e.created_at = at(kEpochMicros + int64_t(n) * 60'000'000);
  e.created_by = make_id<types::UserId>(5, 1 + n % 5);
  e.updated_at = at(kEpochMicros + int64_t(n) * 60'000'000 + int64_t(rng.below(1'000'000)));
  e.updated_by = e.created_by;
  e.revision = 1 + rng.below(3);
  if (rng.below(25) == 0) e.deleted_at = e.updated_at;
  return e;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "gen_demo_datadir: %s\n", what.c_str());
  std::exit(1);
}

template <class T, class E>
T check(std::expected<T, E> r, const char* what) {
  if (!r) fail(fmt::format("{}: {}", what, r.error().message()));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

std::vector<uint8_t> encoded_row(const Entry& e) {
  std::vector<uint8_t> value;
  platform::envelope::write_header(value);
  platform::cbor::CborWriter w(value);
  check(sheet::meta::cbor_write_entry(w, e), "encode row");
  return value;
}

template <class Id>
std::vector<uint8_t> encoded_ids(const std::vector<Id>& ids) {
  std::vector<uint8_t> value;
  platform::envelope::write_header(value);
  platform::cbor::CborWriter w(value);
  w.array(ids.size());
  for (const auto& id : ids) w.text(id.to_string());
  return value;
}

sheet::SingleSelectMeta status_meta() {
  return {options(1, {"open", "paid", "shipped", "returned"}), false};
}

std::vector<Header> order_headers() {
  return {header(1, "order", {sheet::TextMeta{}}),
          header(2, "amount", {sheet::NumberMeta{2, {}, {}, std::string("EUR")}}),
          header(3, "status", {status_meta()}), header(4, "paid", {sheet::BoolMeta{}}),
          header(5, "ordered_at", {sheet::DateMeta{true, {}}})};
}

uint64_t parse_size(const std::string& text) {
  char* end = nullptr;
  uint64_t n = std::strtoull(text.c_str(), &end, 10);
  const std::string unit = end;
  if (unit == "K") return n << 10;
  if (unit == "M") return n << 20;
  if (unit == "G") return n << 30;
  if (!unit.empty()) fail("bad size " + text);
  return n;
}

// The benchmark layout: every record appended to the log, one sync at the end.
int bulk(const std::filesystem::path& dir, uint64_t bytes) {
  std::filesystem::create_directories(dir / "oss");
  std::filesystem::create_directories(dir / "wal");
  auto wal = check(store::WalWriter::open(dir / "wal" / "wal.bin"), "open log");
  int64_t stamp = 1'767'225'600'000;
  // Every key is written once: the live data (the key and value bytes the store holds after
  // replay, as bench/gen_datadir counts them) is the sum over the puts.
  uint64_t live_bytes = 0;
  auto put = [&](store::StoreKey key, std::vector<uint8_t> value) {
    live_bytes += key.ns.size() + key.id.size() + value.size() +
                  (key.kind == store::StoreKey::Kind::Sheet ? types::SheetId::kTextLength : 0);
    check(wal->append(store::WalPut{std::move(key), std::move(value), stamp++}), "append");
  };
  const auto ws = make_id<types::WorkspaceId>(4, 1);
  std::vector<Sheet> sheets;
  std::vector<std::vector<types::EntryId>> ids(8);
  for (uint64_t i = 0; i < 8; ++i) {
    auto headers = order_headers();
    headers.push_back(header(6, "notes", {sheet::TextMeta{{}, true, {}}}));
    sheets.push_back(new_sheet(1 + i, ws, fmt::format("orders_{}", i), std::move(headers)));
    put(sheet::sheet_key(sheets.back().id),
        check(sheet::meta::cbor_write_sheet(sheets.back()), "encode sheet"));
  }
  Rng rng{0x9E3779B97F4A7C15ull};
  std::string pool;
  while (pool.size() < (64u << 10)) pool += "lorem ipsum dolor sit amet consectetur ";
  uint64_t rows = 0;
  while (wal->size_bytes() < bytes) {
    const uint64_t i = rows % sheets.size();
    Entry e = make_row(sheets[i], i, rows / sheets.size() + 1, rng);
    const size_t len = 1024 + rng.below(2048);
    e.values.insert_or_assign(
        make_id<types::HeaderId>(3, 6),
        types::CellValue::text(pool.substr(rng.below(pool.size() - len), len)));
    put(sheet::entry_key(e.sheet_id, e.id), encoded_row(e));
    ids[i].push_back(e.id);
    ++rows;
  }
  std::vector<types::SheetId> sheet_ids;
  for (size_t i = 0; i < sheets.size(); ++i) {
    put(sheet::entry_index_key(sheets[i].id), encoded_ids(ids[i]));
    sheet_ids.push_back(sheets[i].id);
  }
  put(sheet::sheet_workspace_index_key(ws), encoded_ids(sheet_ids));
  check(wal->sync(), "sync log");
  std::printf("%zu sheets, %llu rows, log %llu bytes\nlive_bytes = %llu\nworkspace %s\n",
              sheets.size(), static_cast<unsigned long long>(rows),
              static_cast<unsigned long long>(wal->size_bytes()),
              static_cast<unsigned long long>(live_bytes), ws.to_string().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool rows_given = argc == 4 && std::string(argv[2]) == "--rows";
  const bool bytes_given = argc == 4 && std::string(argv[2]) == "--bytes";
  // A first argument that looks like an option (e.g. "--help") is never taken for a directory.
  if ((argc != 2 && !rows_given && !bytes_given) || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: gen_demo_datadir <dir> [--rows N | --bytes SIZE]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  if (bytes_given) return bulk(dir, parse_size(argv[3]));
  const uint64_t rows = rows_given ? std::strtoull(argv[3], nullptr, 10) : 3000;

  auto backend = check(store::LocalBackend::create(dir / "oss"), "open local backend");
  auto store = check(store::MemoryStore::open(dir / "wal", backend), "open memory store");
  auto service =
      check(sheet::SheetService::with_event_bus(store, std::make_shared<types::SystemClock>(),
                                                sheet::EventBus::with_capacity(4096)),
            "start the sheet service");

  const auto ws = make_id<types::WorkspaceId>(4, 1);
  sheet::MultiSelectMeta tags{options(10, {"vip", "new", "churn-risk", "partner"}), std::nullopt};
  const std::vector<Sheet> sheets = {
      new_sheet(1, ws, "orders", order_headers()),
      new_sheet(
          2, ws, "customers",
          {header(11, "name", {sheet::TextMeta{}}), header(12, "tags", {tags}),
           header(13, "owner", {sheet::UserMeta{}}), header(14, "profile", {sheet::JsonMeta{}})}),
      new_sheet(3, ws, "readings",
                {header(21, "sensor", {sheet::TextMeta{}}),
                 header(22, "value", {sheet::NumberMeta{4, {}, {}, {}}}),
                 header(23, "count", {sheet::NumberMeta{0, {}, {}, {}}}),
                 header(24, "at", {sheet::DateMeta{true, {}}})}),
  };

  std::vector<types::SheetId> sheet_ids;
  Rng rng{0x9E3779B97F4A7C15ull};
  const uint64_t shares[] = {rows / 2, rows * 3 / 10, rows - rows / 2 - rows * 3 / 10};
  for (size_t i = 0; i < sheets.size(); ++i) {
    const Sheet& s = sheets[i];
    check(service.persist_sheet(sheet::sheet_key(s.id), s), "write sheet");
    sheet_ids.push_back(s.id);
    std::vector<types::EntryId> ids;
    uint64_t deleted = 0;
    for (uint64_t n = 1; n <= shares[i]; ++n) {
      Entry e = make_row(s, i, n, rng);
      check(store.put(sheet::entry_key(s.id, e.id), encoded_row(e)), "write row");
      ids.push_back(e.id);
      deleted += e.deleted_at ? 1 : 0;
    }
    check(service.persist_entry_ids(sheet::entry_index_key(s.id),
                                    sheet::codec_op::kEntryIndexReverseExport, ids),
          "write entry index");
    std::printf("sheet %s  %-9s %zu columns, %zu rows (%zu soft-deleted)\n",
                s.id.to_string().c_str(), s.name.c_str(), s.headers.size(), ids.size(),
                static_cast<size_t>(deleted));
  }
  check(store.put(sheet::sheet_workspace_index_key(ws), encoded_ids(sheet_ids)),
        "write sheet index");
  std::printf("workspace %s\n", ws.to_string().c_str());
  return 0;
}
