// The sheet service's key space and record reads: keys of every namespace, the stored-value
// decoding rule as the reads apply it, current and legacy records, the listings' skip and stop
// rules, and store failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "legacy_writer.hpp"
#include "record_test_util.hpp"
#include "service_fixture.hpp"
#include "sheet/service_keys.hpp"
#include "support/log_capture.hpp"

namespace quorvex::sheet {
namespace {

using namespace testing;
using ::quorvex::testing::capture_log;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const SheetId kSheet = id_of<SheetId>(40);
const SheetId kOther = id_of<SheetId>(41);
const types::WorkspaceId kWs = id_of<types::WorkspaceId>(42);

TEST(ServiceKeys, EveryNamespace) {
  const types::EntryId entry = id_of<types::EntryId>(43);
  using K = store::StoreKey::Kind;
  struct Case {
    store::StoreKey key;
    K kind;
    std::string ns, id;
  };
  const Case cases[] = {
      {sheet_key(kSheet), K::Metadata, "sheet", kSheet.to_string()},
      {sheet_workspace_index_key(kWs), K::Metadata, "sheet_workspace_index", kWs.to_string()},
      {entry_key(kSheet, entry), K::Sheet, "entry", entry.to_string()},
      {entry_index_key(kSheet), K::Sheet, "entry_index", "all"},
      {dead_letter_key(kSheet, entry), K::Sheet, "ingest_dead_letter", entry.to_string()},
      {dead_letter_index_key(kSheet), K::Sheet, "ingest_dead_letter_index", "all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(c.key.kind, c.kind);
    EXPECT_EQ(c.key.ns, c.ns);
    EXPECT_EQ(c.key.id, c.id);
    if (c.kind == K::Sheet) {
      EXPECT_EQ(c.key.sheet_id, kSheet);
    }
  }
  // Id texts: the prefix, an underscore and the 26 upper-case ULID characters.
  EXPECT_THAT(sheet_key(kSheet).id, ::testing::MatchesRegex("sht_[0-9A-HJKMNP-TV-Z]{26}"));
  EXPECT_THAT(sheet_workspace_index_key(kWs).id,
              ::testing::MatchesRegex("ws_[0-9A-HJKMNP-TV-Z]{26}"));
}

class ServiceReads : public ServiceFixture {
 protected:
  SheetService svc_ = service();
};

// The decoding rule as each read applies it, with that read's operation label.
TEST_F(ServiceReads, DecodingRuleAndLabels) {
  const types::EntryId entry = id_of<types::EntryId>(44);
  struct Case {
    const char* name;
    store::StoreKey key;
    Bytes stored;
    std::string prefix;  // of the printed error
    std::string also;    // a further part of it
  };
  const Case cases[] = {
      {"unknown format tag, legacy not tried", sheet_key(kSheet),
       cat({hex("F1 D0 02"), stored_sheet(sample_sheet(kSheet, kWs))}),
       "codec error during sheet.decode: unknown persisted format tag: 0x02", ""},
      {"two envelope bytes only: legacy form", entry_key(kSheet, entry), hex("F1 D0"),
       "codec error during entry.decode: legacy compact-binary decode failed: ", ""},
      {"array where the sheet map belongs", sheet_key(kSheet), hex("F1 D0 01 80"),
       "codec error during sheet.decode: CBOR decode failed: ", "expected map"},
      {"array where the entry map belongs", entry_key(kSheet, entry), hex("F1 D0 01 81 00"),
       "codec error during entry.decode: CBOR decode failed: ", "expected map"},
      {"map where the id list belongs", entry_index_key(kSheet), hex("F1 D0 01 A0"),
       "codec error during index.decode: CBOR decode failed: ", "expected array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_raw(c.key, c.stored);
    std::optional<SheetError> error;
    if (c.key.ns == "sheet") {
      auto r = svc_.try_get_sheet(kSheet);
      if (!r) error = r.error();
    } else if (c.key.ns == "entry") {
      auto r = svc_.try_get_entry(kSheet, entry);
      if (!r) error = r.error();
    } else {
      auto r = svc_.read_entry_index(c.key);
      if (!r) error = r.error();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SheetError::Kind::Codec);
    EXPECT_THAT(error->message(), StartsWith(c.prefix));
    EXPECT_THAT(error->message(), HasSubstr(c.also));
    EXPECT_TRUE(error->causes().empty());
  }
}

TEST_F(ServiceReads, SheetCurrentLegacyDeletedAndAbsent) {
  EXPECT_EQ(svc_.try_get_sheet(kSheet).value(), std::nullopt);

  Sheet sheet = sample_sheet(kSheet, kWs);
  sheet.deleted_at = micros(9);
  // Bytes after the item are ignored.
  put_raw(sheet_key(kSheet), cat({stored_sheet(sheet), hex("FF 00")}));
  EXPECT_EQ(svc_.try_get_sheet(kSheet).value(), sheet);

  // Returned as stored, even under another sheet's key.
  put_raw(sheet_key(kOther), stored_sheet(sheet));
  EXPECT_EQ(svc_.try_get_sheet(kOther).value()->id, kSheet);

  // The legacy form: ids, name "S", no description, no headers, stamps 1 and -1, a creator,
  // schema version 3, then every optional field absent and every enumeration at its first value.
  auto str = [](std::string_view s) {
    return cat({Bytes{static_cast<uint8_t>(s.size())}, Bytes(s.begin(), s.end())});
  };
  const types::UserId user = id_of<types::UserId>(45);
  const HeaderId pk = id_of<HeaderId>(46);
  Bytes legacy = cat({str(kOther.to_string()), str(kWs.to_string()), str("S"), hex("00 00"),
                      str(pk.to_string()), hex("02 01"), str(user.to_string()),
                      hex("00 03 00 00 00 00 00 00 00 00")});
  put_raw(sheet_key(kOther), legacy);
  auto got = svc_.try_get_sheet(kOther).value();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, kOther);
  EXPECT_EQ(got->name, "S");
  EXPECT_EQ(got->created_by, user);
  EXPECT_EQ(got->schema_version, 3u);
}

TEST_F(ServiceReads, EntryCurrentLegacyAndKeyedBySheet) {
  Sheet sheet = sample_sheet(kSheet, kWs);
  Entry current = sample_entry(sheet, 1);
  current.deleted_at = micros(77);
  current.derived_key = "k-1";
  Entry legacy = sample_entry(sheet, 2);
  put_raw(entry_key(kSheet, current.id), stored_entry(current));
  put_raw(entry_key(kSheet, legacy.id), legacy_entry_bytes(legacy));

  EXPECT_EQ(svc_.try_get_entry(kSheet, current.id).value(), current);
  EXPECT_EQ(svc_.try_get_entry(kSheet, legacy.id).value(), legacy);
  // The sheet is part of the key.
  EXPECT_EQ(svc_.try_get_entry(kOther, current.id).value(), std::nullopt);
  // The stored sheet id is not compared with the key's.
  put_raw(entry_key(kOther, current.id), stored_entry(current));
  EXPECT_EQ(svc_.try_get_entry(kOther, current.id).value()->sheet_id, kSheet);
}

TEST_F(ServiceReads, EntryMapFieldRules) {
  const Entry e = sample_entry(sample_sheet(kSheet, kWs), 3);
  auto doc = [&] {
    return MapDoc{{"id", id_item(e.id)},          {"sheet_id", id_item(kSheet)},
                  {"workspace_id", id_item(kWs)}, {"values", hex("A0")},
                  {"created_at", hex("00")},      {"updated_at", hex("00")},
                  {"revision", hex("05")}};
  };
  auto read = [&](const MapDoc& d) {
    put_raw(entry_key(kSheet, e.id), cat({hex("F1 D0 01"), d.bytes()}));
    return svc_.try_get_entry(kSheet, e.id);
  };

  auto minimal = read(doc());
  ASSERT_TRUE(minimal) << minimal.error().message();
  EXPECT_EQ((*minimal)->revision, 5u);
  EXPECT_FALSE((*minimal)->created_by);
  EXPECT_FALSE((*minimal)->updated_by);
  EXPECT_FALSE((*minimal)->deleted_at);
  EXPECT_FALSE((*minimal)->derived_key);
  EXPECT_TRUE(read(doc().add("surplus", hex("F5"))));

  auto missing = read(doc().erase("revision"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(),
              AllOf(StartsWith("codec error during entry.decode: CBOR decode failed: "),
                    HasSubstr("missing field `revision`")));
  auto twice = read(doc().add("values", hex("A0")));
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error().message(), HasSubstr("duplicate field `values`"));
}

TEST_F(ServiceReads, EntryIndexForms) {
  const auto a = id_of<types::EntryId>(50), b = id_of<types::EntryId>(51);
  EXPECT_EQ(svc_.read_entry_index(entry_index_key(kSheet)).value(), std::vector<types::EntryId>{});
  put_raw(entry_index_key(kSheet), stored_entry_ids({b, a, b}));
  EXPECT_EQ(svc_.read_entry_index(entry_index_key(kSheet)).value(),
            (std::vector<types::EntryId>{b, a, b}));
  put_raw(dead_letter_index_key(kSheet), legacy_id_list_bytes(std::vector{a, b}));
  EXPECT_EQ(svc_.read_entry_index(dead_letter_index_key(kSheet)).value(),
            (std::vector<types::EntryId>{a, b}));
}

TEST_F(ServiceReads, WorkspaceListingSkipsMissingAndUnreadableSheets) {
  EXPECT_TRUE(svc_.list_sheets_in_workspace(kWs).value().empty());

  const SheetId missing = id_of<SheetId>(60), broken = id_of<SheetId>(61);
  const SheetId third = id_of<SheetId>(62);
  Sheet first = sample_sheet(kSheet, kWs);
  Sheet last = sample_sheet(third, kWs);
  last.deleted_at = micros(3);
  put_raw(sheet_key(kSheet), stored_sheet(first));
  put_raw(sheet_key(broken), hex("F1 D0 01 80"));
  put_raw(sheet_key(third), stored_sheet(last));
  put_raw(sheet_workspace_index_key(kWs), stored_sheet_ids({kSheet, missing, broken, third}));

  std::expected<std::vector<Sheet>, SheetError> listed;
  std::string log = capture_log([&] { listed = svc_.list_sheets_in_workspace(kWs); });
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(*listed, (std::vector<Sheet>{first, last}));
  // One event, for the unreadable sheet only, its error in the debug form.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_THAT(log, HasSubstr("ERROR quorvex_sheet::service: skipping unreadable sheet while "
                             "listing workspace sheets sheet_id=" +
                             broken.to_string() + " workspace_id=" + kWs.to_string() +
                             " error=Codec { operation: \"sheet.decode\""));

  // The legacy list form.
  put_raw(sheet_workspace_index_key(kWs), legacy_id_list_bytes(std::vector{third}));
  EXPECT_EQ(svc_.list_sheets_in_workspace(kWs).value(), std::vector<Sheet>{last});

  // An unreadable index fails the call.
  put_raw(sheet_workspace_index_key(kWs), hex("F1 D0 01 A0"));
  auto failed = svc_.list_sheets_in_workspace(kWs);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), SheetError::Kind::Codec);
  EXPECT_EQ(failed.error().label(), "index.decode");
}

TEST_F(ServiceReads, RawEntryListingKeepsIndexOrderAndStopsAtUnreadable) {
  EXPECT_TRUE(svc_.list_all_entries_rowmajor_raw(kSheet).value().empty());

  Sheet sheet = sample_sheet(kSheet, kWs);
  Entry one = sample_entry(sheet, 1), two = sample_entry(sheet, 2);
  two.deleted_at = micros(8);
  const auto missing = id_of<types::EntryId>(70);
  put_raw(entry_key(kSheet, one.id), stored_entry(one));
  put_raw(entry_key(kSheet, two.id), legacy_entry_bytes(two));
  put_raw(entry_index_key(kSheet), stored_entry_ids({two.id, missing, one.id, two.id}));

  // Raw: the missing id left out, the deleted entry kept, a twice-listed id read twice.
  EXPECT_EQ(svc_.list_all_entries_rowmajor_raw(kSheet).value(),
            (std::vector<Entry>{two, one, two}));

  // One entry that cannot be decoded fails the whole listing.
  put_raw(entry_key(kSheet, missing), hex("F1 D0 05"));
  auto failed = svc_.list_all_entries_rowmajor_raw(kSheet);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().label(), "entry.decode");

  put_raw(entry_index_key(kSheet), hex("F1 D0 01 A0"));
  failed = svc_.list_all_entries_rowmajor_raw(kSheet);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().label(), "index.decode");
}

// A sheet of many batches is handed over whole and in index order; a failure in a late batch
// stops the walk with every entry before it handed over and none after it.
TEST_F(ServiceReads, LongEntryWalkKeepsOrderAndStopsAtTheFirstFailure) {
  const Sheet sheet = sample_sheet(kSheet, kWs);
  constexpr uint64_t kCount = 5000;
  std::vector<Entry> entries;
  std::vector<types::EntryId> index;
  for (uint64_t n = 1; n <= kCount; ++n) {
    entries.push_back(sample_entry(sheet, n));
    put_raw(entry_key(kSheet, entries.back().id), stored_entry(entries.back()));
    index.push_back(entries.back().id);
  }
  // Listed from the last to the first, so that index order is not the order of the ids.
  std::reverse(entries.begin(), entries.end());
  std::reverse(index.begin(), index.end());
  put_raw(entry_index_key(kSheet), stored_entry_ids(index));
  EXPECT_EQ(svc_.list_all_entries_rowmajor_raw(kSheet).value(), entries);

  for (const size_t bad : {size_t{3100}, size_t{3101}, kCount - 1}) {
    put_raw(entry_key(kSheet, index[bad]), hex("F1 D0 05"));
    std::vector<Entry> seen;
    auto walked = svc_.each_entry_rowmajor_raw(kSheet, [&](Entry&& e) { seen.push_back(e); });
    ASSERT_FALSE(walked) << bad;
    EXPECT_EQ(walked.error().label(), "entry.decode");
    EXPECT_EQ(seen, std::vector<Entry>(entries.begin(), entries.begin() + bad)) << bad;
    put_raw(entry_key(kSheet, index[bad]), stored_entry(entries[bad]));
  }
}

// Every read carries a failing store's error unchanged.
TEST_F(ServiceReads, StoreFailuresAreCarriedUnchanged) {
  put_raw(sheet_workspace_index_key(kWs), stored_sheet_ids({kSheet}));
  store_.shut_down();
  std::vector<std::optional<SheetError>> errors;
  auto keep = [&](const auto& r) { errors.push_back(r ? std::nullopt : std::optional(r.error())); };
  keep(svc_.try_get_sheet(kSheet));
  keep(svc_.try_get_entry(kSheet, id_of<types::EntryId>(1)));
  keep(svc_.read_entry_index(entry_index_key(kSheet)));
  keep(svc_.list_sheets_in_workspace(kWs));
  keep(svc_.list_all_entries_rowmajor_raw(kSheet));
  for (const auto& e : errors) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), SheetError::Kind::Store);
    EXPECT_EQ(e->message(), "store has been shut down");
  }
}

}  // namespace
}  // namespace quorvex::sheet
