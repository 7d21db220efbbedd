// Lays down a data directory of a given log size, as the server would have written it: sheet
// records, entry records of realistic sizes (most a few kilobytes), some entries written again
// and some deleted, and each sheet's entry index at the end. Values are record envelopes around
// CBOR maps. The output depends only on the arguments.
//   gen_datadir <dir> [--bytes SIZE] [--sheets N] [--update-percent P] [--delete-percent P]
//               [--seed S]
// SIZE takes a K, M or G suffix (powers of 1024); default 1G. Prints a summary whose
// `live_bytes` (the bytes of the keys and values the store holds after replay) is the measure
// of live data the benchmarks compare memory with.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datadir_writer.hpp"
#include "platform/cbor/writer.hpp"
#include "platform/envelope.hpp"
#include "types/id.hpp"

namespace {

using namespace quorvex;

// The values in force when an option is absent. The two percentages share one roll per record, and
// what they leave over goes to new entries.
struct Options {
  std::filesystem::path dir;
  uint64_t bytes = uint64_t{1} << 30;
  uint32_t sheets = 8;
  uint32_t update_percent = 5;
  uint32_t delete_percent = 1;
  uint64_t seed = 1;
};

// splitmix64: small, fast and the same everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // n must not be zero, since the modulo would divide by it.
  uint64_t below(uint64_t n) { return next() % n; }

 private:
  uint64_t s_;
};

// Entry value sizes in bytes, drawn uniformly: most records are a few kilobytes.
constexpr std::array<size_t, 8> kEntrySizes = {400, 800, 1400, 2200, 3200, 4300, 5700, 8500};
// Both the number of headers each sheet is given and the number of cells in an entry; entry_value
// indexes the headers up to this count.
constexpr size_t kColumns = 12;

// Reads digits with an optional K, M or G in either case: "4K" becomes 4 with scale 1024, giving
// 4096. Empty text and stray characters yield nullopt.
std::optional<uint64_t> parse_size(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t scale = 1;
  switch (text.back()) {
    case 'K':
    case 'k':
      scale = uint64_t{1} << 10;
      break;
    case 'M':
    case 'm':
      scale = uint64_t{1} << 20;
      break;
    case 'G':
    case 'g':
      scale = uint64_t{1} << 30;
      break;
    default:
      break;
  }
  // A scale other than 1 means a suffix was seen. A lone "K" leaves nothing behind and is refused
  // by the next check.
  if (scale != 1) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || v > UINT64_MAX / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // Dividing first keeps the multiplication from wrapping: with G the largest accepted v is
  // 17179869183.
  if (v > UINT64_MAX / scale) return std::nullopt;
  return v * scale;
}

// Exits with status 2, while a failed write ends the program with status 1.
[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr,
               "gen_datadir: %s\nusage: gen_datadir <dir> [--bytes SIZE] [--sheets N] "
               "[--update-percent P] [--delete-percent P] [--seed S]\n",
               message);
  std::exit(2);
}

Options parse_args(int argc, char** argv) {
  Options o;
  bool have_dir = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("--")) {
      if (have_dir) usage("more than one directory given");
      o.dir = arg;
      have_dir = true;
      continue;
    }
    if (i + 1 >= argc) usage("an option lacks its value");
    // Every option takes a number, read before the option's name is checked, so size suffixes work
    // for all of them: "--sheets 2K" means 2048 sheets.
    auto value = parse_size(argv[++i]);
    if (!value) usage("an option's value is not a number");
    if (arg == "--bytes") {
      o.bytes = *value;
    } else if (arg == "--sheets" && *value >= 1 && *value <= 100000) {
      o.sheets = static_cast<uint32_t>(*value);
    } else if (arg == "--update-percent" && *value <= 100) {
      o.update_percent = static_cast<uint32_t>(*value);
    } else if (arg == "--delete-percent" && *value <= 100) {
      o.delete_percent = static_cast<uint32_t>(*value);
    } else if (arg == "--seed") {
      o.seed = *value;
    } else {
      // Values out of range also end here, because the range tests are part of the branch
      // conditions above.
      usage("unknown option or value out of range");
    }
  }
  if (!have_dir) usage("no directory given");
  if (o.update_percent + o.delete_percent > 100) usage("updates and deletes exceed 100 percent");
  return o;
}

// Uses up two draws, so an added or removed call changes everything generated after it for the
// same seed.
template <class Id>
Id make_id(Rng& rng, uint64_t millis) {
  types::Uint128 random = (types::Uint128{rng.next()} << 64) | rng.next();
  return Id(types::Ulid::from_parts(millis, random));
}

// Words cut from one pseudo-random pool: cell texts cost no per-byte work to make.
class TextPool {
 public:
  explicit TextPool(Rng& rng) {
    static constexpr std::string_view kWords[] = {
        "order", "shipped", "pending",  "invoice", "customer", "Berlin", "Lisbon", "priority",
        "total", "refund",  "warranty", "north",   "review",   "draft",  "signed", "contract"};
    // The extra kMaxCut bytes let a cut begin at any offset below kSize and still have its full
    // length: 65535 + 16384 stays within 81920.
    while (pool_.size() < kSize + kMaxCut) {
      pool_ += kWords[rng.below(std::size(kWords))];
      pool_ += ' ';
    }
  }
  // Returns a view into the pool, valid only while the pool lives. It may start or end inside a
  // word, and a request above kMaxCut is shortened.
  std::string_view cut(Rng& rng, size_t n) const {
    n = std::min(n, kMaxCut);
    return std::string_view(pool_).substr(rng.below(kSize), n);
  }
  static constexpr size_t kMaxCut = 16 << 10;

 private:
  static constexpr size_t kSize = 64 << 10;
  std::string pool_;
};

// entries lists just the ids that are still live; deletions reorder it, so it does not keep
// creation order.
struct Sheet {
  types::SheetId id;
  std::vector<std::string> headers;  // "hdr_<ULID>" texts
  std::vector<types::EntryId> entries;
};

std::vector<uint8_t> sheet_value(const Sheet& sheet, const types::WorkspaceId& ws, uint32_t n) {
  std::vector<uint8_t> out;
  platform::envelope::write_header(out);
  platform::cbor::CborWriter w(out);
  // CBOR maps and arrays state their length up front, so this count must change together with the
  // keys written below.
  w.map(4);
  w.key("id");
  w.text(sheet.id.to_string());
  w.key("workspace_id");
  w.text(ws.to_string());
  w.key("name");
  w.text("sheet " + std::to_string(n));
  w.key("headers");
  w.array(sheet.headers.size());
  for (size_t c = 0; c < sheet.headers.size(); ++c) {
    w.map(3);
    w.key("id");
    w.text(sheet.headers[c]);
    w.key("code");
    w.text("col_" + std::to_string(c));
    w.key("kind");
    w.text("text");
  }
  return out;
}

std::vector<uint8_t> entry_value(Rng& rng, const TextPool& text, const Sheet& sheet,
                                 const types::EntryId& id, uint64_t revision) {
  // Draws a base size, then adds up to a quarter of it: 400 becomes 400 to 500.
  size_t target = kEntrySizes[rng.below(kEntrySizes.size())];
  target += rng.below(target / 4 + 1);
  std::vector<uint8_t> out;
  out.reserve(target + 64);
  platform::envelope::write_header(out);
  platform::cbor::CborWriter w(out);
  w.map(4);
  w.key("id");
  w.text(id.to_string());
  w.key("sheet_id");
  w.text(sheet.id.to_string());
  w.key("revision");
  w.uint(revision);
  w.key("cells");
  w.map(kColumns);
  // Each column gets an even share of what is left, so the value ends close to its target.
  for (size_t c = 0; c < kColumns; ++c) {
    // The comparison guards the unsigned subtraction: once the target is used up, left is 0 and
    // the remaining cells are empty. With a target of 3200 and 152 bytes written, left is 3000 and
    // the first of twelve columns gets 250. The last column divides by one and takes all that
    // remains.
    size_t left = target > out.size() + 48 ? target - out.size() - 48 : 0;
    w.key(sheet.headers[c]);
    w.map(1);
    w.key("text");
    w.text(text.cut(rng, left / (kColumns - c)));
  }
  return out;
}

size_t key_bytes(const store::StoreKey& key) {
  return key.ns.size() + key.id.size() +
         (key.kind == store::StoreKey::Kind::Sheet ? types::SheetId::kTextLength : 0);
}

// Returns the exit status instead of exiting, so main can unwind and destroy the writer.
int fail(const store::StoreError& e) {
  std::fprintf(stderr, "gen_datadir: %s\n", e.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = parse_args(argc, argv);
  auto writer = bench::DataDirWriter::create(opt.dir);
  if (!writer) return fail(writer.error());
  bench::DataDirWriter& out = **writer;

  Rng rng(opt.seed);
  TextPool text(rng);
  uint64_t millis = 1'700'000'000'000;
  auto ws = make_id<types::WorkspaceId>(rng, millis);
  std::vector<Sheet> sheets(opt.sheets);
  // The bytes each live key holds, to report the live data after replay.
  std::unordered_map<std::string, uint64_t> live;
  // Mirrors what replay would leave: a rewrite replaces the key's earlier size instead of adding
  // to it, and a null value drops the key.
  auto track = [&](const store::StoreKey& key, const std::vector<uint8_t>* value) {
    std::string k = key.ns + '/' + key.id;
    // Every sheet uses the same "entry_index" and "all" parts, so without the sheet id their
    // entries in the map would overwrite one another.
    if (key.kind == store::StoreKey::Kind::Sheet) k = key.sheet_id.to_string() + '/' + k;
    if (value) {
      live[k] = key_bytes(key) + value->size();
    } else {
      live.erase(k);
    }
  };
  auto put = [&](const store::StoreKey& key, const std::vector<uint8_t>& value) {
    track(key, &value);
    return out.put(key, value);
  };

  for (uint32_t s = 0; s < opt.sheets; ++s) {
    sheets[s].id = make_id<types::SheetId>(rng, millis);
    for (size_t c = 0; c < kColumns; ++c) {
      sheets[s].headers.push_back(make_id<types::HeaderId>(rng, millis).to_string());
    }
    auto key = store::StoreKey::metadata("sheet", sheets[s].id.to_string());
    if (auto r = put(key, sheet_value(sheets[s], ws, s)); !r) return fail(r.error());
  }
  {
    std::vector<uint8_t> index;
    platform::envelope::write_header(index);
    platform::cbor::CborWriter w(index);
    w.array(sheets.size());
    for (const auto& s : sheets) w.text(s.id.to_string());
    auto key = store::StoreKey::metadata("sheet_workspace_index", ws.to_string());
    if (auto r = put(key, index); !r) return fail(r.error());
  }

  uint64_t created = 0, updated = 0, deleted = 0;
  // Each pass appends one record, and the size is tested before it, so the log can pass the target
  // by part of a record, and the entry indexes come on top.
  while (out.wal_bytes() < opt.bytes) {
    Sheet& sheet = sheets[rng.below(sheets.size())];
    uint64_t roll = rng.below(100);
    // With the defaults, rolls 0 to 4 update, 5 deletes and 6 to 99 create. A sheet without
    // entries creates whatever the roll, which also keeps below from getting zero.
    if (!sheet.entries.empty() && roll < opt.update_percent) {
      const auto& id = sheet.entries[rng.below(sheet.entries.size())];
      auto key = store::StoreKey::sheet(sheet.id, "entry", id.to_string());
      if (auto r = put(key, entry_value(rng, text, sheet, id, 2)); !r) return fail(r.error());
      ++updated;
    } else if (!sheet.entries.empty() && roll < opt.update_percent + opt.delete_percent) {
      size_t at = rng.below(sheet.entries.size());
      // The key is built before the slot is overwritten by the last id, which fills the gap
      // without shifting the rest.
      auto key = store::StoreKey::sheet(sheet.id, "entry", sheet.entries[at].to_string());
      sheet.entries[at] = sheet.entries.back();
      sheet.entries.pop_back();
      track(key, nullptr);
      if (auto r = out.remove(key); !r) return fail(r.error());
      ++deleted;
    } else {
      // Moves on by 1 to 5 milliseconds, so no two entries share a creation time.
      millis += 1 + rng.below(5);
      auto id = make_id<types::EntryId>(rng, millis);
      sheet.entries.push_back(id);
      auto key = store::StoreKey::sheet(sheet.id, "entry", id.to_string());
      if (auto r = put(key, entry_value(rng, text, sheet, id, 1)); !r) return fail(r.error());
      ++created;
    }
  }

  // Written after the loop so that each index names only surviving entries; a sheet with none
  // still gets an empty array.
  for (const auto& sheet : sheets) {
    std::vector<uint8_t> index;
    platform::envelope::write_header(index);
    platform::cbor::CborWriter w(index);
    w.array(sheet.entries.size());
    for (const auto& id : sheet.entries) w.text(id.to_string());
    if (auto r = put(store::StoreKey::sheet(sheet.id, "entry_index", "all"), index); !r) {
      return fail(r.error());
    }
  }
  // Has to follow the last put, since records are not synced before this.
  if (auto r = out.finish(); !r) return fail(r.error());

  uint64_t live_bytes = 0;
  for (const auto& [k, n] : live) live_bytes += n;
  // The key count is created minus deleted, plus two per sheet and one for the workspace index: 17
  // beyond the entries with 8 sheets.
  std::printf(
      "dir        = %s\nrecords    = %llu\ncreated    = %llu\nupdated    = %llu\n"
      "deleted    = %llu\nkeys       = %zu\nwal_bytes  = %llu\nlive_bytes = %llu\n",
      opt.dir.c_str(), static_cast<unsigned long long>(out.records()),
      static_cast<unsigned long long>(created), static_cast<unsigned long long>(updated),
      static_cast<unsigned long long>(deleted), live.size(),
      static_cast<unsigned long long>(out.wal_bytes()),
      static_cast<unsigned long long>(live_bytes));
  return 0;
}
