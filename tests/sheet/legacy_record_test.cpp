// The legacy compact-binary readers and the routing of stored values between the two forms.
#include <gtest/gtest.h>

#include "legacy_writer.hpp"
#include "platform/cbor_test_util.hpp"
#include "record_test_util.hpp"
#include "sheet/meta/entry_codec.hpp"
#include "sheet/meta/legacy.hpp"
#include "sheet/meta/sheet_codec.hpp"
#include "sheet/meta/stored_value.hpp"

namespace quorvex::sheet {
namespace {

namespace cbor = platform::cbor;
using meta::LegacyReader;
using testing::Bytes;
using testing::hex;
using testing::id_of;
using types::EntryId;
using types::UserId;

// Parts are joined in the order given and an empty part adds nothing, which lets callers pass `{}`
// for a piece they want to leave out, as the sheet error cases do for the tail.
Bytes cat_bytes(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Strings carry their byte length in front: "ab" becomes 02 61 62. The length comes from the
// compact writer, so the hex written around a call must not include it.
Bytes str_bytes(std::string_view s) {
  Bytes out;
  platform::compact::Writer(out).put_str(s);
  return out;
}
// Ids are stored as their prefixed text (`hdr_`, `ws_`), not as raw bytes. That is why the readers
// can tell an id of the wrong kind from its content alone.
template <class Id>
Bytes id_bytes(const Id& id) {
  return str_bytes(id.to_string());
}

// Folds success and failure into one string so that a test can compare either directly. "ok"
// stands for success, so no expected error text may be "ok". Bytes left over after the value are
// not noticed here.
std::string meta_error(const Bytes& bytes) {
  LegacyReader r(bytes);
  auto m = meta::legacy_read_header_meta(r);
  return m ? "ok" : m.error().message();
}

// The parse result is dereferenced unchecked, so pass only literals that are certain to parse.
Decimal dec(std::string_view text) { return *Decimal::parse_plain(text); }

// The first byte picks the variant and its fields follow in order, with no names or padding. An
// optional field is one tag byte, 00 for absent or 01 for present, and the value follows only
// after 01.
TEST(LegacyHeaderMeta, HandLaidBytes) {
  struct Case {
    Bytes bytes;
    HeaderMeta want;
  };
  const auto sheet = id_of<SheetId>(1);
  const auto hdr = id_of<HeaderId>(2);
  const auto opt = id_of<SelectOptionId>(3);
  // In the fourth case 01 picks NumberMeta, FB announces a 16-bit little-endian integer and 05 00
  // is 5. Then comes 00 for a flag, or, as here, an absent-or-present tag before each of "1.50",
  // "1e3" and "kg". The exponent form has to equal 1000. In the attachment case FC announces 32
  // bits, so 00 00 10 00 reads as 0x100000.
  std::vector<Case> cases = {
      {hex("02"), HeaderMeta{BoolMeta{}}},
      {hex("0B"), HeaderMeta{AutoMeta{}}},
      {hex("01 02 00 00 00"), HeaderMeta{NumberMeta{2, {}, {}, {}}}},
      {cat_bytes({hex("01 FB 05 00 01"), str_bytes("1.50"), hex("01"), str_bytes("1e3"), hex("01"),
                  str_bytes("kg")}),
       HeaderMeta{NumberMeta{5, dec("1.50"), dec("1000"), "kg"}}},
      {cat_bytes({hex("00 01 0A 01 01"), str_bytes("^a")}), HeaderMeta{TextMeta{10, true, "^a"}}},
      {hex("00 00 00 00"), HeaderMeta{TextMeta{}}},
      {cat_bytes({hex("03 01 01"), str_bytes("UTC")}), HeaderMeta{DateMeta{true, "UTC"}}},
      {cat_bytes(
           {hex("04 01"), id_bytes(opt), str_bytes("A"), hex("01"), str_bytes("red"), hex("01")}),
       HeaderMeta{SingleSelectMeta{{SelectOption{opt, "A", "red"}}, true}}},
      {cat_bytes({hex("05 01"), id_bytes(opt), str_bytes("B"), hex("00 01 03")}),
       HeaderMeta{MultiSelectMeta{{SelectOption{opt, "B", {}}}, 3}}},
      {cat_bytes({hex("06"), id_bytes(sheet), id_bytes(hdr), hex("02 01")}),
       HeaderMeta{
           ReferenceMeta{sheet, hdr, types::RelationKind::ManyToMany, types::OnDelete::SetNull}}},
      {cat_bytes({hex("07 01 04 01"), str_bytes("png"), hex("01 FC 00 00 10 00")}),
       HeaderMeta{AttachmentMeta{4, {"png"}, 0x100000}}},
      {hex("08 01 00"), HeaderMeta{UserMeta{true, false}}},
      {hex("09 00"), HeaderMeta{JsonMeta{}}},
      {hex("0A 01 02 00 00 00"), HeaderMeta{ComputedMeta{HeaderMeta{NumberMeta{2, {}, {}, {}}}}}},
  };
  for (const auto& c : cases) {
    LegacyReader r(c.bytes);
    auto got = meta::legacy_read_header_meta(r);
    ASSERT_TRUE(got) << testing::to_hex(c.bytes) << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << testing::to_hex(c.bytes);
    // The reader must stop exactly after the value. Metadata sits in the middle of a header
    // record, so one byte too many or too few would shift every field behind it.
    EXPECT_TRUE(r.at_end()) << testing::to_hex(c.bytes);
    // The test writer lays the same bytes.
    Bytes again;
    // The comparison is between values read back, not between `again` and the hand-laid bytes. Two
    // spellings of one value, such as 1e3 and 1000, would therefore both pass.
    platform::compact::Writer w(again);
    testing::legacy_write_header_meta(w, c.want);
    LegacyReader r2(again);
    EXPECT_EQ(*meta::legacy_read_header_meta(r2), c.want);
  }
  // Index 3 must remain the "1.50" case, so add new cases after it. The scale is checked by itself
  // to show that the trailing zero survives: 1.50 has scale 2, where a normalised 1.5 would have
  // scale 1.
  LegacyReader scaled(cases[3].bytes);
  auto number = std::get<NumberMeta>(meta::legacy_read_header_meta(scaled)->value);
  EXPECT_EQ(number.min->scale(), 2u);
}

TEST(LegacyHeaderMeta, Errors) {
  const auto sheet = id_of<SheetId>(1);
  struct Case {
    Bytes bytes;
    std::string want;
  };
  // The first case is one past the last variant, since 0B (11) is still valid. For JSON, 09 00 is
  // accepted, tag 01 is refused as undescribable and tag 02 is no option tag. The FD case holds
  // just the value 1, but in a 64-bit form where the field takes at most 32 bits, so the width
  // alone is refused.
  std::vector<Case> cases = {
      {hex("0C"), "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {hex("09 01"), platform::compact::CompactError::undescribable().message()},
      {hex("09 02"), platform::compact::CompactError::unexpected_variant(2).message()},
      {cat_bytes({hex("04 01"), id_bytes(id_of<SelectOptionId>(3)), str_bytes("A"), hex("02")}),
       platform::compact::CompactError::unexpected_variant(2).message()},
      {cat_bytes({hex("06"), id_bytes(sheet), id_bytes(sheet), hex("00 00")}),
       "expected prefix `hdr_`, got `sht`"},
      {cat_bytes({hex("06"), id_bytes(sheet), id_bytes(id_of<HeaderId>(1)), hex("03 00")}),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {cat_bytes({hex("01 00 01"), str_bytes("abc")}),
       "invalid value: string \"abc\", expected a Decimal type representing a fixed-point number"},
      {hex("08 02 00"), platform::compact::CompactError::invalid_bool(2).message()},
      {hex("01 FD 01 00 00 00 00 00 00 00"),
       platform::compact::CompactError::invalid_integer_type(platform::compact::IntWidth::U32,
                                                             platform::compact::IntWidth::U64)
           .message()},
      {hex("07 00 FF"), ""},
      {hex("01"), platform::compact::CompactError::unexpected_end(1).message()},
  };
  for (const auto& c : cases) {
    const std::string got = meta_error(c.bytes);
    EXPECT_NE(got, "ok") << testing::to_hex(c.bytes);
    // An empty `want` marks a case whose message is not pinned down. The "ok" check above is then
    // the only thing that proves it failed.
    if (!c.want.empty()) {
      EXPECT_NE(got.find(c.want), std::string::npos) << got;
    }
  }
}

// Each 0A byte wraps another metadata value and 02 is the boolean at the bottom. With limit - 1
// wrappers the boolean is the last level allowed; one more wrapper puts it past the limit.
TEST(LegacyHeaderMeta, DeepNestingIsRefusedNotOverflowed) {
  Bytes ok(meta::kLegacyNestingLimit - 1, 0x0A);
  ok.push_back(0x02);
  EXPECT_EQ(meta_error(ok), "ok");
  Bytes deep(meta::kLegacyNestingLimit, 0x0A);
  deep.push_back(0x02);
  EXPECT_NE(meta_error(deep).find("recursion limit"), std::string::npos);
  // About a million wrappers with nothing inside. The depth check has to fire long before the
  // input ends, because one stack frame per byte could exhaust the stack and kill the process
  // instead of returning an error.
  Bytes hostile(1 << 20, 0x0A);
  EXPECT_NE(meta_error(hostile).find("recursion limit"), std::string::npos);
}

TEST(LegacyCellValues, BytesAndMaps) {
  const auto h1 = id_of<HeaderId>(1);
  const auto h2 = id_of<HeaderId>(2);
  // Examples of single values.
  struct Case {
    Bytes bytes;
    CellValue want;
  };
  // Numbers are stored as decimal text, so 31 2E 35 30 is "1.50". Signed integers are zigzag
  // coded: 0 stays 0, 1 means -1 and 2 means 1. The date bytes 04 01 are thus one microsecond
  // before the epoch.
  std::vector<Case> cases = {
      {hex("00"), CellValue::empty()},
      {hex("03 01"), CellValue::boolean(true)},
      {hex("01 02 61 62"), CellValue::text("ab")},
      {hex("02 04 31 2E 35 30"), CellValue::number(dec("1.50"))},
      {hex("04 01"), CellValue::date(*types::DateTime::from_unix_micros(-1))},
      {hex("0B 01"), CellValue::error(types::FormulaError::num())},
  };
  for (const auto& c : cases) {
    LegacyReader r(c.bytes);
    auto got = meta::legacy_read_cell_value(r);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  // A key given twice keeps the last value.
  Bytes map = cat_bytes({hex("03"), id_bytes(h1), hex("00"), id_bytes(h2), hex("03 00"),
                         id_bytes(h1), hex("01 01 78")});
  // The stated count is 3 but the result has two keys: h1 is first empty, h2 is false, then h1
  // comes again as "x". The count is a number of pairs to read, not the size of the map.
  LegacyReader r(map);
  auto got = meta::legacy_read_cell_values(r);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (types::CellMap{{h1, CellValue::text("x")}, {h2, CellValue::boolean(false)}}));
  // A huge stated count runs out of bytes instead of memory.
  Bytes huge = hex("FD FF FF FF FF FF FF FF 7F");
  // FD announces a 64-bit count, here 2^63 - 1. Reserving room for that many pairs up front would
  // fail in the allocator, so the reader must reach the missing first pair and return an ordinary
  // error.
  LegacyReader rh(huge);
  EXPECT_FALSE(meta::legacy_read_cell_values(rh));
}

// Values are picked for their encodings: revision 300 does not fit in one byte, updated_at lies
// before the epoch, and deleted_at is the epoch itself, which must stay distinct from absent.
// updated_by is deliberately not assigned, so a record mixes present and absent users.
Entry sample_entry() {
  Entry e;
  e.id = id_of<EntryId>(1);
  e.sheet_id = id_of<SheetId>(2);
  e.workspace_id = id_of<types::WorkspaceId>(3);
  e.values = {{id_of<HeaderId>(4), CellValue::text("hi")},
              {id_of<HeaderId>(5), CellValue::number(dec("2.5"))}};
  e.created_at = *types::DateTime::from_unix_micros(1'700'000'000'123'456);
  e.created_by = id_of<UserId>(6);
  e.updated_at = *types::DateTime::from_unix_micros(-1);
  e.revision = 300;
  e.deleted_at = *types::DateTime::from_unix_micros(0);
  e.derived_key = "k";
  return e;
}

TEST(LegacyEntry, FieldsPresentAndAbsent) {
  Entry full = sample_entry();
  Entry bare = full;
  bare.values.clear();
  bare.created_by.reset();
  bare.updated_by.reset();
  bare.deleted_at.reset();
  bare.derived_key.reset();
  for (const Entry& e : {full, bare}) {
    Bytes bytes = testing::legacy_entry_bytes(e);
    auto got = meta::legacy_read_entry(bytes);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, e);
    // Extra bytes after the record change nothing.
    bytes.push_back(0xFF);
    // Unlike a truncated record, a longer one is accepted: the reader takes its fields from the
    // front and does not require the input to end there.
    EXPECT_EQ(*meta::legacy_read_entry(bytes), e);
  }
  // The absent users are one byte each, laid by hand.
  Bytes hand = cat_bytes({id_bytes(full.id), id_bytes(full.sheet_id), id_bytes(full.workspace_id),
                          hex("00 00 00 02 00 00 00 00")});
  // After the three ids the bytes read: no values, created_at 0, created_by absent, then 02, which
  // is zigzag for 1 and becomes updated_at. The remaining four zeros leave revision at 0. A reader
  // that expected more than one byte for an absent user would lose its place before the 02.
  auto got = meta::legacy_read_entry(hand);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_FALSE(got->created_by);
  EXPECT_EQ(got->updated_at.unix_micros(), 1);
  EXPECT_EQ(got->revision, 0u);
}

TEST(LegacyEntry, Errors) {
  Entry e = sample_entry();
  Bytes good = testing::legacy_entry_bytes(e);
  // Every truncation fails.
  for (size_t n = 0; n < good.size(); ++n) {
    // Starts at n = 0, so empty input is covered too. Even the longest cut fails, because the
    // record ends in the text of derived_key, whose stated length is then not met.
    EXPECT_FALSE(meta::legacy_read_entry(std::span(good).first(n))) << n;
  }
  // A header id where the workspace id belongs.
  Bytes wrong = cat_bytes({id_bytes(e.id), id_bytes(e.sheet_id), id_bytes(id_of<HeaderId>(1))});
  // The header id is well formed and has the same layout as a workspace id, so only the prefix
  // check can catch the mix-up.
  auto got = meta::legacy_read_entry(wrong);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("expected prefix `ws_`"), std::string::npos)
      << got.error().message();
  // An option tag of 2 for created_by.
  Bytes bad_tag =
      cat_bytes({id_bytes(e.id), id_bytes(e.sheet_id), id_bytes(e.workspace_id), hex("00 00 02")});
  // The two zeros before the tag are the empty value map and created_at, which places the 2
  // exactly on created_by.
  EXPECT_EQ(meta::legacy_read_entry(bad_tag).error(),
            platform::compact::CompactError::unexpected_variant(2));
}

TEST(LegacyIdLists, ReadAndRefused) {
  std::vector<EntryId> ids = {id_of<EntryId>(1), id_of<EntryId>(2)};
  auto got = meta::legacy_read_entry_ids(testing::legacy_id_list_bytes(ids));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, ids);
  // A zero count is a valid empty list, not an error.
  EXPECT_EQ(*meta::legacy_read_sheet_ids(hex("00")), std::vector<SheetId>{});
  // Ids of another kind, and a count far beyond the bytes.
  EXPECT_FALSE(meta::legacy_read_sheet_ids(testing::legacy_id_list_bytes(ids)));
  // The count is 2^64 - 1 with a single byte behind it, so any arithmetic on count times element
  // size would overflow. The read has to end in an error.
  EXPECT_FALSE(meta::legacy_read_entry_ids(hex("FD FF FF FF FF FF FF FF FF 00")));
}

TEST(DecodeStoredValue, Routing) {
  Entry e = sample_entry();
  Bytes legacy = testing::legacy_entry_bytes(e);
  Bytes current;
  // The envelope has to be in the buffer before the CBOR body, since the router looks at the
  // leading bytes. The writer then appends behind it.
  meta::append_record_envelope(current);
  {
    cbor::CborWriter w(current);
    ASSERT_TRUE(meta::cbor_write_entry(w, e));
  }
  // Envelope: the CBOR reader; none: the legacy reader.
  EXPECT_EQ(*meta::decode_stored_entry(current), e);
  EXPECT_EQ(*meta::decode_stored_entry(legacy), e);

  // Another tag is refused without trying the legacy reader.
  Bytes other_tag = cat_bytes({hex("F1 D0 02"), legacy});
  auto tagged = meta::decode_stored_entry(other_tag);
  ASSERT_FALSE(tagged);
  // The legacy bytes after the tag are a complete, readable entry, so this kind of error shows
  // that the tag itself decided the outcome.
  EXPECT_EQ(tagged.error().kind(), store::CodecError::Kind::UnknownFormatTag);

  // F1 D0 alone goes to the legacy reader and fails there.
  auto short_value = meta::decode_stored_entry(hex("F1 D0"));
  ASSERT_FALSE(short_value);
  // Two bytes are too short to hold a format tag, so this does not count as an envelope. The
  // legacy reader then takes F1 as a text length of 241 and runs out of input.
  EXPECT_EQ(short_value.error().kind(), store::CodecError::Kind::LegacyDecode);

  // Both forms failing reports the CBOR failure.
  auto both = meta::decode_stored_entry(hex("F1 D0 01 FF"));
  ASSERT_FALSE(both);
  // F1 D0 01 is the current envelope and FF is not a valid entry body. The legacy attempt fails as
  // well, and its error is dropped in favour of the first one, which describes the format the
  // value claims to have.
  EXPECT_EQ(both.error().kind(), store::CodecError::Kind::CborDecode);

  // An enveloped value whose CBOR body fails but that reads as a legacy value, envelope
  // included: an index list whose count byte is F1 (241 ids) cannot be, so use the generic
  // routing with a legacy reader that accepts it.
  auto retried = meta::decode_stored_value<int>(
      hex("F1 D0 01 FF"),
      [](cbor::CborReader&) -> cbor::CborResult<int> {
        return std::unexpected(cbor::CborReadError::semantic("no"));
      },
      [](std::span<const uint8_t> v) -> meta::LegacyResult<int> {
        // Returning the size reveals what the fallback was given: 4 means the whole value, whereas
        // 1 would mean the envelope had been cut off first.
        return static_cast<int>(v.size());
      });
  ASSERT_TRUE(retried);
  EXPECT_EQ(*retried, 4);

  // Index lists route the same way.
  std::vector<SheetId> sheets = {id_of<SheetId>(9)};
  EXPECT_EQ(*meta::decode_stored_sheet_ids(testing::legacy_id_list_bytes(sheets)), sheets);
  auto lists_fail = meta::decode_stored_entry_ids(testing::legacy_id_list_bytes(sheets));
  ASSERT_FALSE(lists_fail);
  // Sheet ids are read as entry ids here. The list has no envelope, so there is no CBOR attempt
  // and the prefix mismatch is reported as a legacy failure.
  EXPECT_EQ(lists_fail.error().kind(), store::CodecError::Kind::LegacyDecode);
}

}  // namespace
}  // namespace quorvex::sheet

namespace quorvex::sheet {
namespace {

using testing::Bytes;
using testing::hex;
using testing::id_of;

// The ids use different numbers, and the workspace in `sheet_bytes` uses 5, so that fields read in
// the wrong order show up as unequal ids.
const SheetId kSheet = id_of<SheetId>(1);
const HeaderId kH1 = id_of<HeaderId>(2);
const HeaderId kH2 = id_of<HeaderId>(3);
const types::UserId kUser = id_of<types::UserId>(4);

// A header with every optional absent and the ordered tag 0: provenance follows directly.
Bytes bare_header() {
  // 02 is the boolean metadata and the 07 further on becomes `order`. The last three zeros are the
  // absent parts of the provenance.
  return cat_bytes({id_bytes(kH1), str_bytes("c"), str_bytes("C"), hex("02"), hex("00 00 00 00"),
                    hex("00 00 00 00"), hex("07 00 00 00"), hex("00 00 00")});
}

// Sheet fields 1..4, the headers, then fields 6..15; `tail` holds kind, modes and internal.
Bytes sheet_bytes(const Bytes& headers, const Bytes& tail) {
  // `headers` must bring its own count byte. Behind the header id, 02 01 are created_at 1 and
  // updated_at -1 in zigzag form. The creator's id follows with no option tag, and in the next
  // group 03 is the schema version.
  return cat_bytes({id_bytes(kSheet), id_bytes(id_of<types::WorkspaceId>(5)), str_bytes("S"),
                    hex("00"), headers, id_bytes(kH1), hex("02 01"), id_bytes(kUser),
                    hex("00 03 00 00 00 00"), tail});
}

TEST(LegacySheet, HeadersAndFields) {
  // The tail 00 01 02 01 reads as the default kind, write mode Ingest, mutation policy
  // SystemManaged and internal true.
  Bytes bytes = sheet_bytes(cat_bytes({hex("01"), bare_header()}), hex("00 01 02 01"));
  auto got = meta::legacy_read_sheet(bytes);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->name, "S");
  ASSERT_EQ(got->headers.size(), 1u);
  const Header& h = got->headers[0];
  EXPECT_EQ(h.id, kH1);
  EXPECT_EQ(h.meta, HeaderMeta{BoolMeta{}});
  EXPECT_EQ(h.order, 7u);
  EXPECT_EQ(h.kind, HeaderKind::Row);
  EXPECT_FALSE(h.ordered);
  EXPECT_EQ(h.provenance, StructureProvenance{});
  EXPECT_EQ(got->created_at.unix_micros(), 1);
  EXPECT_EQ(got->updated_at.unix_micros(), -1);
  EXPECT_EQ(got->created_by, kUser);
  EXPECT_EQ(got->schema_version, 3u);
  EXPECT_EQ(got->kind, SheetKind{});
  EXPECT_EQ(got->write_mode, WriteMode::Ingest);
  EXPECT_EQ(got->mutation_policy, MutationPolicy::SystemManaged);
  EXPECT_TRUE(got->internal);
  // Extra bytes change nothing; no headers is the single count byte.
  Bytes extra = bytes;
  extra.push_back(0x07);
  EXPECT_EQ(*meta::legacy_read_sheet(extra), *got);
  // The sheet still names kH1 in the field after its headers although it now has none. The reader
  // accepts this, so it does not check that the id refers to an existing header.
  EXPECT_TRUE(meta::legacy_read_sheet(sheet_bytes(hex("00"), hex("00 00 00 00"))));

  // A header with an ordered spec (lag over kH2) and provenance present.
  Bytes ordered = cat_bytes({id_bytes(kH1), str_bytes("c"), str_bytes("C"), hex("02"),
                             hex("00 00 00 01 00 00 00 00 00 00"), hex("01 01"), hex("01 01"),
                             id_bytes(kH2), hex("01"), id_bytes(kH2), hex("01 05"), id_bytes(kH2),
                             hex("01"), id_bytes(kUser), hex("00 01 00")});
  auto with =
      meta::legacy_read_sheet(sheet_bytes(cat_bytes({hex("01"), ordered}), hex("00 00 00 00")));
  ASSERT_TRUE(with) << with.error().message();
  const Header& o = with->headers[0];
  EXPECT_EQ(o.kind, HeaderKind::Scalar);
  ASSERT_TRUE(o.ordered);
  EXPECT_EQ(o.ordered->partition_by, std::vector<HeaderId>{kH2});
  // The sort key is the id followed by 01 for its flag. The 05 after it selects lag, and one more
  // header id is its argument.
  EXPECT_EQ(o.ordered->order_by, (std::vector<SortKey>{{kH2, true}}));
  EXPECT_EQ(o.ordered->func, WindowFn::over(WindowFn::Kind::Lag, kH2));
  EXPECT_EQ(o.provenance.actor, kUser);
  // The provenance bytes are 01 with the user, 00 for an absent middle part, and 01 00 for a time
  // that is present and equal to the epoch.
  EXPECT_EQ(o.provenance.at->unix_micros(), 0);
}

TEST(LegacySheet, Errors) {
  struct Case {
    Bytes bytes;
    std::string want;
  };
  // Each bad tail changes one byte to the first value out of range: 3 for the policy, 2 for the
  // write mode, the kind and the boolean. In the created_by case the stray 01 is taken as a text
  // length of one, so the id becomes the single byte that was the real length, and that has no
  // underscore.
  std::vector<Case> cases = {
      {sheet_bytes(hex("00"), hex("00 00 03 00")),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {sheet_bytes(hex("00"), hex("00 02 00 00")),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {sheet_bytes(hex("00"), hex("02")),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {sheet_bytes(hex("00"), hex("00 00 00 02")),
       platform::compact::CompactError::invalid_bool(2).message()},
      // A created_by with an option tag in front reads the tag as a text length.
      {cat_bytes({id_bytes(kSheet), id_bytes(id_of<types::WorkspaceId>(5)), str_bytes("S"),
                  hex("00 00"), id_bytes(kH1), hex("02 01 01"), id_bytes(kUser)}),
       "missing `_` separator"},
      {cat_bytes({id_bytes(kSheet), id_bytes(kH1)}), "expected prefix `ws_`"},
      {sheet_bytes(hex("FD FF FF FF FF FF FF FF 7F"), {}), ""},
  };
  for (const auto& c : cases) {
    auto got = meta::legacy_read_sheet(c.bytes);
    ASSERT_FALSE(got) << testing::to_hex(c.bytes);
    // No guard is needed for an empty `want` here: searching for an empty string succeeds at
    // position 0, and the check above has already required an error.
    EXPECT_NE(got.error().message().find(c.want), std::string::npos) << got.error().message();
  }
  // Every truncation of a good sheet fails.
  Bytes good = sheet_bytes(cat_bytes({hex("01"), bare_header()}), hex("00 01 02 01"));
  // The last byte is the internal flag, so dropping even one byte leaves a required field unread.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(meta::legacy_read_sheet(std::span(good).first(n))) << n;
  }
}

TEST(LegacySheetKind, Transforms) {
  auto kind_of = [](const Bytes& b) {
    meta::LegacyReader r(b);
    return meta::legacy_read_sheet_kind(r);
  };
  // The derived sheets below end with these key bytes. They also act as an alignment check, since
  // a transform that consumed the wrong number of bytes would leave the key unreadable or wrong.
  const Bytes key = cat_bytes({id_bytes(kH1), hex("00")});
  // select with not(not(all)).
  auto sel = kind_of(cat_bytes({hex("01 02"), id_bytes(kSheet), hex("04 04 00 00"), key}));
  ASSERT_TRUE(sel) << sel.error().message();
  const auto& spec = std::get<DerivedSpec>(sel->value);
  const auto& s = std::get<transforms::Select>(spec.transform.value);
  // The bytes 04 04 00 read as not, not, all. The zero after them is no longer part of the filter.
  SelectFilter inner{SelectFilter::Not{SelectFilter{SelectFilter::All{}}}};
  EXPECT_EQ(s.filter, SelectFilter{SelectFilter::Not{inner}});
  EXPECT_EQ(spec.key_header_id, kH1);
  // join kinds: 0 inner, 1 left, 2 refused.
  auto join = [&](uint8_t k) {
    return kind_of(cat_bytes({hex("01 03"), id_bytes(kSheet), id_bytes(kSheet), hex("01"),
                              id_bytes(kH1), id_bytes(kH2), Bytes{k}, hex("00 00 01"), key}));
  };
  EXPECT_EQ(std::get<transforms::Join>(std::get<DerivedSpec>(join(0)->value).transform.value).kind,
            JoinKind::Inner);
  auto left = std::get<transforms::Join>(std::get<DerivedSpec>(join(1)->value).transform.value);
  EXPECT_EQ(left.kind, JoinKind::Left);
  EXPECT_EQ(left.on, (std::vector<HeaderIdPair>{{kH1, kH2}}));
  EXPECT_EQ(join(2).error().message(),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  // window: row_number reads nothing more, lag one header id.
  auto window = kind_of(cat_bytes(
      {hex("01 06"), id_bytes(kSheet), hex("00 00 02 00 05"), id_bytes(kH2), hex("00"), key}));
  // 02 counts the functions: 00 is row_number and 05 with its id is lag. Had row_number consumed
  // an argument, it would have swallowed the 05.
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ(
      std::get<transforms::Window>(std::get<DerivedSpec>(window->value).transform.value).functions,
      (std::vector<WindowFn>{WindowFn::unit(WindowFn::Kind::RowNumber),
                             WindowFn::over(WindowFn::Kind::Lag, kH2)}));
  // union columns with an absent source; pivot; an empty all_of.
  auto uni = kind_of(cat_bytes({hex("01 04 01"), id_bytes(kSheet), hex("01"), str_bytes("U"),
                                hex("02 00 01"), id_bytes(kH1), key}));
  // The transform lists one sheet, yet column "U" has two source slots, 00 for absent and 01 with
  // kH1. The reader takes both counts as stated and does not compare them.
  ASSERT_TRUE(uni) << uni.error().message();
  EXPECT_EQ(std::get<transforms::Union>(std::get<DerivedSpec>(uni->value).transform.value).columns,
            (std::vector<UnionColumn>{{"U", {std::nullopt, kH1}}}));
  auto pivot =
      kind_of(cat_bytes({hex("01 07"), id_bytes(kSheet), hex("00"), id_bytes(kH1), id_bytes(kH2),
                         hex("04 01"), str_bytes("v"), id_bytes(kH1), hex("0A"), key}));
  ASSERT_TRUE(pivot) << pivot.error().message();
  auto all_of = kind_of(cat_bytes({hex("01 02"), id_bytes(kSheet), hex("02 00 00"), key}));
  // 02 00 is an all_of with zero children, which is accepted as it stands.
  ASSERT_TRUE(all_of) << all_of.error().message();
  EXPECT_EQ(kind_of(hex("01 09")).error().message(),
            "invalid value: integer `9`, expected variant index 0 <= i < 9");
  // Deep filter nesting is refused, not overflowed.
  Bytes deep = cat_bytes({hex("01 02"), id_bytes(kSheet)});
  deep.insert(deep.end(), 1 << 20, 0x04);
  EXPECT_NE(kind_of(deep).error().message().find("recursion limit"), std::string::npos);
  Bytes deep_list = cat_bytes({hex("01 02"), id_bytes(kSheet)});
  // Each 02 01 pair is an all_of holding one child, so this nests through lists where the block
  // above nests through not. Both recursive paths have to count towards the depth limit.
  for (int i = 0; i < 100000; ++i) deep_list.insert(deep_list.end(), {0x02, 0x01});
  EXPECT_NE(kind_of(deep_list).error().message().find("recursion limit"), std::string::npos);
}

TEST(DecodeStoredValue, Sheets) {
  Bytes legacy = sheet_bytes(cat_bytes({hex("01"), bare_header()}), hex("00 01 02 01"));
  auto sheet = meta::decode_stored_sheet(legacy);
  ASSERT_TRUE(sheet) << sheet.error().message();
  // The result goes straight to the router with no envelope added, unlike the entry body in the
  // routing test. The sheet writer therefore has to put the envelope in itself, or the value would
  // be sent to the legacy reader.
  auto current = meta::cbor_write_sheet(*sheet);
  ASSERT_TRUE(current);
  EXPECT_EQ(*meta::decode_stored_sheet(*current), *sheet);
  auto bad = meta::decode_stored_sheet(hex("00"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), store::CodecError::Kind::LegacyDecode);
}

}  // namespace
}  // namespace quorvex::sheet
