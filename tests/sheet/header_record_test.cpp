// Headers in CBOR: the 215-byte worked example, defaults of missing members, the printed reader
// errors, and header-id lists.
#include <gtest/gtest.h>

#include "record_test_util.hpp"
#include "sheet/meta/header_codec.hpp"

namespace quorvex::sheet {
namespace {

using namespace testing;
using meta::CborWriter;

// Shared by required_members() and minimal_header(), so the map built by hand and the struct
// describe the same header and can be compared with ==.
const HeaderId kH = id_of<HeaderId>(5);

Bytes header_bytes(const Header& h) {
  return item([&](CborWriter& w) { meta::cbor_write_header(w, h); });
}

// On a read error the expectation records the message and a default Header is returned, so the
// error is not dereferenced and the calling test runs on to its own comparison.
Header read_header_ok(const Bytes& in) {
  cbor::CborReader r(in, cbor::ShapePolicy::kStrict);
  auto h = meta::cbor_read_header(r);
  EXPECT_TRUE(h) << (h ? "" : h.error().message());
  return h ? *h : Header{};
}

// The eight members a stored header must hold.
MapDoc required_members() {
  // F4 is CBOR false and 00 the integer 0, which match what minimal_header() leaves at its
  // defaults. Tests vary this map: set() gives a key a new value, while add() appends a pair even
  // when the key is already there, which is how the duplicate-field case is made.
  return MapDoc{{"id", id_item(kH)},
                {"code", txt("a")},
                {"display_name", txt("A")},
                {"meta", txt("bool")},
                {"required", hex("F4")},
                {"unique", hex("F4")},
                {"display", MapDoc{{"hidden", hex("F4")}}.bytes()},
                {"order", hex("00")}};
}

// The fields not set here keep the struct's own defaults. DefaultsOfMissingMembers depends on
// those being the same values the reader fills in for absent members, so changing a default in one
// place only breaks that test.
Header minimal_header() {
  Header h;
  h.id = kH;
  h.code = "a";
  h.display_name = "A";
  h.meta = HeaderMeta{BoolMeta{}};
  return h;
}

TEST(HeaderCbor, WorkedExample) {
  auto bytes = header_bytes(minimal_header());
  EXPECT_EQ(bytes.size(), 215u);
  // AE opens a map of 14 pairs, 62 69 64 is the two-byte text `id`, F6 is null and F4 false. Unset
  // members are therefore written as null, not left out, also inside `display` (A4, four pairs)
  // and `provenance` (A3, three pairs). The comparison is byte for byte, so the key order is fixed
  // as well.
  EXPECT_EQ(to_hex(bytes),
            to_hex(cat({hex("AE 62 69 64"), id_item(kH), hex("64 63 6F 64 65 61 61"),
                        hex("6C 64 69 73 70 6C 61 79 5F 6E 61 6D 65 61 41"),
                        hex("64 6D 65 74 61 64 62 6F 6F 6C"), hex("67 66 6F 72 6D 75 6C 61 F6"),
                        hex("68 72 65 71 75 69 72 65 64 F4"), hex("66 75 6E 69 71 75 65 F4"),
                        hex("6D 64 65 66 61 75 6C 74 5F 76 61 6C 75 65 F6"),
                        hex("67 64 69 73 70 6C 61 79 A4 66 66 6F 72 6D 61 74 F6 65 63 6F 6C 6F 72 "
                            "F6 65 77 69 64 74 68 F6 66 68 69 64 64 65 6E F4"),
                        hex("65 6F 72 64 65 72 00"), hex("64 6B 69 6E 64 63 72 6F 77"),
                        hex("68 69 6E 66 65 72 72 65 64 F4"), hex("67 6F 72 64 65 72 65 64 F6"),
                        hex("6A 70 72 6F 76 65 6E 61 6E 63 65 A3 65 61 63 74 6F 72 F6 66 74 61 73 "
                            "6B 49 64 F6 62 61 74 F6")})));
  EXPECT_EQ(read_header_ok(bytes), minimal_header());
  // Provenance ids and the instant; task ids are 31 bytes.
  auto h = minimal_header();
  h.provenance = {id_of<UserId>(1), id_of<TaskId>(2), micros(-1)};
  h.kind = HeaderKind::Scalar;
  auto with_provenance = to_hex(header_bytes(h));
  // A text of up to 23 bytes has its length in the head byte; a longer one takes 78 and a length
  // byte, here 1F for 31.
  EXPECT_NE(with_provenance.find(to_hex(cat({txt("taskId"), hex("78 1F")}))), std::string::npos);
  // CBOR stores a negative number as -1 - n, so -1 has n = 0 and fits in the single byte 20.
  EXPECT_NE(with_provenance.find(to_hex(cat({txt("at"), hex("20")}))), std::string::npos);
  EXPECT_NE(with_provenance.find(to_hex(cat({txt("kind"), txt("scalar")}))), std::string::npos);
  EXPECT_EQ(read_header_ok(header_bytes(h)), h);
  // An instant 123,456,789 ns past a second keeps 123,456 microseconds.
  h.provenance.at = *types::DateTime::from_unix(1, 123456789);
  auto back = read_header_ok(header_bytes(h));
  // One second and 123,456 microseconds make 1,123,456. The remaining 789 ns are cut off; rounding
  // to the nearest would give 1,123,457.
  EXPECT_EQ(back.provenance.at->unix_micros(), 1123456);
  EXPECT_EQ(read_header_ok(header_bytes(h)).provenance.at, micros(1123456));
}

TEST(HeaderCbor, DefaultsOfMissingMembers) {
  auto h = read_header_ok(required_members().bytes());
  // Six members are absent: `formula`, `default_value`, `kind`, `inferred`, `ordered` and
  // `provenance`. Equality fixes what absence means: kind `row`, inferred false, an empty
  // provenance and no value for the rest. Inside `display`, only `hidden` is given.
  EXPECT_EQ(h, minimal_header());
  // Written back, it has all 14 keys.
  EXPECT_EQ(header_bytes(h).size(), 215u);
  // Keys in another order, as byte strings, with an unknown key holding nested items.
  auto reordered = required_members().reverse().add("extra", hex("A1 61 61 82 A0 80")).bytes();
  // The unknown key's value is {"a": [{}, []]}, which the reader has to step over as one item,
  // containers included.
  EXPECT_EQ(read_header_ok(reordered), minimal_header());
  auto bytes_key = required_members().erase("id").bytes();
  // Without `id` seven pairs are left, so the head goes from A7 to A8. Adding one to the byte
  // works only while the count is below 24, where it is held in the head itself.
  bytes_key[0] += 1;  // one more pair
  // 42 heads a byte string of two bytes, so this key is `id` as bytes instead of text, and it
  // comes last.
  bytes_key = cat({bytes_key, hex("42 69 64"), id_item(kH)});
  EXPECT_EQ(read_header_ok(bytes_key), minimal_header());
  // Absent forms of the optional members, and the nested records' own defaults.
  auto h2 = read_header_ok(required_members()
                               .set("ordered", hex("F7"))
                               .set("formula", hex("F6"))
                               .set("provenance", hex("A0"))
                               .bytes());
  // F7 is undefined, F6 null and A0 an empty map; each reads as absent for its member. The forms
  // are not interchangeable: ReadErrors expects a null `provenance` to be refused.
  EXPECT_EQ(h2, minimal_header());
  auto ordered = read_header_ok(
      required_members()
          .set("ordered", MapDoc{{"order_by", array_of({})}, {"func", txt("rank")}}.bytes())
          .bytes());
  ASSERT_TRUE(ordered.ordered);
  // `partition_by` is not in the map and reads as an empty list, whereas leaving out `order_by` or
  // `func` is an error in ReadErrors.
  EXPECT_TRUE(ordered.ordered->partition_by.empty());
  EXPECT_EQ(ordered.ordered->func, WindowFn::unit(WindowFn::Kind::Rank));
  // 2^32 - 1 is the largest order that fits; ReadErrors has the refusal of the next number.
  EXPECT_EQ(read_header_ok(required_members().set("order", uint_item(4294967295u)).bytes()).order,
            4294967295u);
  // `at` has a meaning only inside `provenance`. At the top level it is an unknown key and its
  // value is ignored.
  EXPECT_EQ(read_header_ok(required_members().set("at", hex("00")).bytes()), minimal_header());
  // One microsecond before the epoch has to borrow from the second: it is second -1 plus 999,999
  // microseconds, not second 0 with a negative fraction.
  auto at_minus_one = read_header_ok(
      required_members().set("provenance", MapDoc{{"at", hex("20")}}.bytes()).bytes());
  EXPECT_EQ(platform::format_rfc3339(*at_minus_one.provenance.at, platform::SecondsFraction::kAuto),
            "1969-12-31T23:59:59.999999Z");
}

TEST(HeaderCbor, ReadErrors) {
  // Each call of req() builds a fresh map, so a change made for one case cannot reach another.
  auto req = required_members;
  // These two inputs are named because bool_error_after() needs the same bytes to form the
  // expected text. The integers 1 and 0 do not pass for booleans.
  auto required_one = req().set("required", hex("01")).bytes();
  auto hidden_zero = req().set("display", MapDoc{{"hidden", hex("00")}}.bytes()).bytes();
  // Messages are compared whole, so their wording is part of what is tested. In the case beyond 64
  // bits, C2 49 is a big number of nine bytes, 01 and eight zeros, which is 2^64. With `id` and
  // `code` both missing, the error names `id`.
  struct Case {
    std::string name;
    Bytes in;
    std::string printed;
  } cases[] = {
      {"provenance null", req().set("provenance", hex("F6")).bytes(),
       sem("invalid type: null, expected map")},
      {"display null", req().set("display", hex("F6")).bytes(),
       sem("invalid type: null, expected map")},
      {"display empty", req().set("display", hex("A0")).bytes(), sem("missing field `hidden`")},
      {"ordered empty", req().set("ordered", hex("A0")).bytes(), sem("missing field `order_by`")},
      {"ordered without func",
       req().set("ordered", MapDoc{{"order_by", hex("80")}}.bytes()).bytes(),
       sem("missing field `func`")},
      {"ordered a list", req().set("ordered", hex("80")).bytes(),
       sem("invalid type: sequence, expected map")},
      {"required 1", required_one, bool_error_after(required_one, "required")},
      {"hidden 0", hidden_zero, bool_error_after(hidden_zero, "hidden")},
      {"order 2^32", req().set("order", uint_item(4294967296)).bytes(),
       sem("invalid value: integer `4294967296`, expected u32")},
      {"order -1", req().set("order", hex("20")).bytes(), sem("unexpected negative integer")},
      {"order beyond 64 bits", req().set("order", hex("C2 49 01 00 00 00 00 00 00 00 00")).bytes(),
       sem("integer too large")},
      {"width 2^32",
       req()
           .set("display", MapDoc{{"hidden", hex("F4")}, {"width", uint_item(4294967296)}}.bytes())
           .bytes(),
       sem("invalid value: integer `4294967296`, expected u32")},
      {"kind Row", req().set("kind", txt("Row")).bytes(),
       sem("unknown variant `Row`, expected `row` or `scalar`")},
      {"kind 0", req().set("kind", hex("00")).bytes(),
       sem("invalid type: integer `0`, expected enum")},
      {"code twice", req().add("code", txt("a")).bytes(), sem("duplicate field `code`")},
      {"no id and code", req().erase("id").erase("code").bytes(), sem("missing field `id`")},
      {"no order", req().erase("order").bytes(), sem("missing field `order`")},
      {"code an integer", req().set("code", hex("01")).bytes(),
       sem("invalid type: integer `1`, expected string")},
      {"id of another kind", req().set("id", id_item(id_of<SheetId>(1))).bytes(),
       sem("expected prefix `hdr_`, got `sht`")},
      {"id without separator", req().set("id", txt("hdr")).bytes(),
       sem("missing `_` separator in id string `hdr`")},
      {"id bad ulid", req().set("id", txt("hdr_0")).bytes(), sem("invalid ulid: invalid length")},
      {"at beyond the date range",
       req().set("provenance", MapDoc{{"at", hex("1B 7F FF FF FF FF FF FF FF")}}.bytes()).bytes(),
       sem("value is not a legal timestamp: 9223372036854775807")},
      {"actor of another kind",
       req().set("provenance", MapDoc{{"actor", id_item(kH)}}.bytes()).bytes(),
       sem("expected prefix `usr_`, got `hdr`")},
      {"a list", array_of({}), sem("invalid type: sequence, expected map")},
      {"text not UTF-8", req().set("code", hex("61 FF")).bytes(), ""},
  };
  // The offset of the bad text is that of its head; compute it for the last case.
  auto& last = cases[std::size(cases) - 1];
  {
    // The entry is found by its position, so it has to stay last in the table: a case added after
    // it would have its own expected text overwritten here.
    auto in = last.in;
    auto key = txt("code");
    auto it = std::search(in.begin(), in.end(), key.begin(), key.end());
    // The key takes five bytes, 64 for the head and four letters, so the value's head is five
    // bytes past the place where the key was found.
    last.printed =
        "Syntax(" + std::to_string(static_cast<size_t>(it - in.begin()) + key.size()) + ")";
  }
  for (const auto& c : cases)
    EXPECT_EQ(read_printed(c.in, meta::cbor_read_header), c.printed) << c.name;
}

TEST(HeaderCbor, HeaderIdLists) {
  auto a = id_item(id_of<HeaderId>(1));
  auto b = id_item(id_of<HeaderId>(2));
  // 40 is an empty byte string and reads as an empty list, while 41 01 reads as a list whose first
  // item is the integer 1. 9F to FF is a list without a stated length, C6 is a tag that is passed
  // over, and an id given twice is kept twice. 9A EE 6B 28 00 announces 4,000,000,000 items but
  // one follows, so the read has to end with the input error and not depend on room for the
  // announced count.
  struct Case {
    Bytes in;
    std::string printed;
    size_t count;
  } cases[] = {
      {hex("80"), "ok", 0},
      {hex("40"), "ok", 0},
      {cat({hex("9F"), a, b, hex("FF")}), "ok", 2},
      {cat({hex("82"), a, a}), "ok", 2},
      {cat({hex("C6 81"), a}), "ok", 1},
      {hex("41 01"), sem("invalid type: integer `1`, expected a string"), 0},
      {a, sem("invalid type: string, expected array"), 0},
      {cat({hex("9A EE 6B 28 00"), a}), cbor::CborReadError::io().message(), 0},
      {cat({hex("81"), id_item(id_of<SheetId>(1))}), sem("expected prefix `hdr_`, got `sht`"), 0},
  };
  for (const auto& c : cases) {
    cbor::CborReader r(c.in, cbor::ShapePolicy::kStrict);
    auto ids = meta::cbor_read_header_ids(r);
    EXPECT_EQ(ids ? std::string("ok") : ids.error().message(), c.printed) << to_hex(c.in);
    // `count` has a meaning only for lists that were read; the failing cases carry a 0 that is not
    // compared.
    if (ids) {
      EXPECT_EQ(ids->size(), c.count);
    }
  }
}

TEST(HeaderCbor, RandomRoundTrips) {
  RandomModel rnd(3);
  for (int i = 0; i < 2000; ++i) {
    const Header h = rnd.header();
    auto bytes = header_bytes(h);
    // The bytes are printed on a mismatch, so a failing header can be turned into a fixed case.
    EXPECT_EQ(read_header_ok(bytes), h) << to_hex(bytes);
  }
}

}  // namespace
}  // namespace quorvex::sheet
