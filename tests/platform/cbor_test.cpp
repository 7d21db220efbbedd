// CBOR writer, pull reader and generic readers: exact bytes, exact printed errors, accepted
// alternative shapes and the nesting budget.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/cbor/describe.hpp"
#include "platform/cbor/read.hpp"
#include "platform/cbor/record.hpp"
#include "platform/cbor/writer.hpp"
#include "platform/cbor_test_util.hpp"

namespace quorvex::platform::cbor {
namespace {

using testing::cat;
using testing::hex;
using testing::printed;
using testing::text_item;
using testing::to_hex;

// ---- a small record and enumeration to drive the generic readers ----

struct Sample {
  uint64_t id = 0;
  std::string label;
  std::optional<std::string> note;
  bool flag = false;  // defaults to false when missing
};
// The position of each entry is the index that read_sample_field switches on, so the two must
// change together. The second value false lets a field be absent; without it, as for label, an
// absent key ends in "missing field `label`".
constexpr FieldLayout kSampleFields[] = {{"id"}, {"label"}, {"note", false}, {"flag", false}};
// The first string is the name the layout carries for messages; the span of fields fixes both the
// lookup and the order in which absent fields are reported.
constexpr RecordLayout kSample{"struct Sample", kSampleFields};

// Called back by read_plain_record with the index of a recognised key, the reader standing at that
// key's value. It must read exactly one item, or the next key would be looked for in the wrong
// place.
CborResult<void> read_sample_field(CborReader& r, size_t i, Sample& s) {
  switch (i) {
    case 0:
      return assign(s.id, read_u64(r));
    case 1:
      return assign(s.label, read_text(r));
    case 2:
      // Null (F6) and undefined (F7) both leave the note empty. A tagged null does not: C1 F6 goes
      // on to read_text, which skips the tag and then refuses the null.
      return assign(s.note, read_optional(r, read_text));
    default:
      return assign(s.flag, read_bool(r));
  }
}

// Fields are stored into a local through the capturing lambda, in whatever order the keys arrive.
// On an error the half-filled local is dropped and the error alone goes back to the caller.
CborResult<Sample> read_sample(CborReader& r) {
  Sample s;
  auto res = read_plain_record(
      r, kSample, [&](CborReader& rr, size_t i) { return read_sample_field(rr, i, s); });
  if (!res) return std::unexpected(res.error());
  return s;
}

struct Box {
  uint32_t w = 0, h = 0;
};
// The order counts for more than messages here: a variant payload may also come as an array, and
// then position picks the field, so 82 01 02 gives w = 1 and h = 2.
constexpr FieldLayout kBoxFields[] = {{"w"}, {"h"}};
// This name shows up verbatim in the payload errors, as in "invalid length 0, expected struct
// variant Shape::Box with 2 elements"; changing it changes the expected texts below.
constexpr RecordLayout kBox{"struct variant Shape::Box", kBoxFields};
// The index of a name is the value stored in Shape::kind, and the unknown-variant message lists
// the names in this order.
constexpr std::string_view kShapeNames[] = {"dot", "box", "label"};

// 0 dot, 1 box, 2 label(text).
struct Shape {
  size_t kind = 0;
  Box box;
  std::string label;
};

// Reads the name first, then whatever payload that name calls for. The names can be swapped by the
// caller, which lets a test check how the unknown-variant message is worded for one or two names;
// the branches below still go by index.
CborResult<Shape> read_shape(CborReader& r, std::span<const std::string_view> names = kShapeNames) {
  auto e = read_enum_entry(r, names);
  if (!e) return std::unexpected(e.error());
  Shape s;
  s.kind = e->index;
  if (e->index == 0) {
    // For a name given as a one-entry map, the reader's policy decides here: lenient succeeds and
    // leaves the map's value unread, strict refuses with "expected unit variant".
    auto f = finish_unit_variant(r, *e);
    if (!f) return std::unexpected(f.error());
    return s;
  }
  // Must come before the payload is read. A bare name without a map is refused here under the
  // strict policy; under the lenient one the next item in the input is taken as the payload.
  auto c = check_payload_variant(r, *e);
  if (!c) return std::unexpected(c.error());
  if (e->index == 1) {
    // Unlike read_plain_record, this accepts an array as well as a map, and calls the lambda with
    // the field index in both cases.
    auto res = read_variant_payload(r, kBox, [&](CborReader& rr, size_t i) {
      return i == 0 ? assign(s.box.w, read_u32(rr)) : assign(s.box.h, read_u32(rr));
    });
    if (!res) return std::unexpected(res.error());
    return s;
  }
  auto t = assign(s.label, read_text(r));
  if (!t) return std::unexpected(t.error());
  return s;
}

// Owns an input and a reader over it.
struct In {
  // Members are initialised in declaration order, so bytes has to stay declared ahead of r: the
  // reader is built over the member, not over the parameter b, which has been moved from by then.
  explicit In(std::vector<uint8_t> b, ShapePolicy p = ShapePolicy::kLenient)
      : bytes(std::move(b)), r(bytes, p) {}
  std::vector<uint8_t> bytes;
  CborReader r;
};

// Gives each case a fresh reader at offset 0 and turns the outcome into text: "ok" for a success,
// whatever the value, or the full error message. Tests that care about the value or the final
// offset build their own reader instead.
template <class F>
std::string run(const std::vector<uint8_t>& in, F&& f, ShapePolicy p = ShapePolicy::kLenient) {
  CborReader r(in, p);
  return printed(f(r));
}

// ---- writer ----

TEST(CborWriter, ShortestHeadsAndItems) {
  // The values sit on both sides of each change of head size: 23 still fits in the head byte, 24
  // needs one more byte, 256 two, 65536 four and 4294967296 eight.
  struct Case {
    uint64_t v;
    const char* hex;
  } cases[] = {{0, "00"},
               {23, "17"},
               {24, "18 18"},
               {255, "18 FF"},
               {256, "19 01 00"},
               {65535, "19 FF FF"},
               {65536, "1A 00 01 00 00"},
               {4294967295u, "1A FF FF FF FF"},
               {4294967296u, "1B 00 00 00 01 00 00 00 00"},
               {std::numeric_limits<uint64_t>::max(), "1B FF FF FF FF FF FF FF FF"}};
  for (auto& c : cases) {
    std::vector<uint8_t> out;
    CborWriter(out).uint(c.v);
    EXPECT_EQ(to_hex(out), c.hex) << c.v;
  }
  std::vector<uint8_t> out;
  CborWriter w(out);
  // A negative n is stored as -1 - n under the major type for negatives. So -1 becomes 20, -25
  // becomes argument 24 (38 18), and the smallest int64_t becomes argument 2^63 - 1, which avoids
  // ever negating it.
  w.int64(-1);
  w.int64(-25);
  w.int64(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(to_hex(out), "20 38 18 3B 7F FF FF FF FF FF FF FF");
  // The writer keeps appending to the same vector, so emptying it here lets the next comparison
  // start from nothing without a new writer.
  out.clear();
  // Writes a one-entry map head and the name (A1 63 72 65 66); the next item written, here the map
  // of two, becomes the payload.
  w.begin_variant("ref");
  w.map(2);
  w.key("kind");
  w.unit_variant("sheet");
  w.key("name");
  w.text("n");
  // The map's two pairs are complete at this point. Counts stand in the heads, so nothing has to
  // be written to close it, and the items from here on simply follow it.
  w.array(0);
  w.boolean(true);
  w.null();
  const uint8_t raw[] = {1, 2};
  w.bytes(raw);
  // An empty optional is written as null (F6) and its lambda has nothing to write; the next line
  // holds 500 = 0x01F4, so its lambda produces 19 01 F4.
  w.optional(std::optional<uint64_t>(), [](CborWriter& ww, uint64_t v) { ww.uint(v); });
  w.optional(std::optional<uint64_t>(500), [](CborWriter& ww, uint64_t v) { ww.uint(v); });
  EXPECT_EQ(to_hex(out),
            "A1 63 72 65 66 A2 64 6B 69 6E 64 65 73 68 65 65 74 64 6E 61 6D 65 61 6E 80 F5 F6 42 "
            "01 02 F6 19 01 F4");
}

// ---- printed forms and texts ----

TEST(CborError, PrintedForms) {
  EXPECT_EQ(CborReadError::io().message(),
            "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })");
  EXPECT_EQ(CborReadError::syntax(7).message(), "Syntax(7)");
  // Errors without a position print None, those with one print Some(offset). Callers compare these
  // strings whole, so the spacing and the quoting of the inner text matter too.
  EXPECT_EQ(CborReadError::semantic("missing field `label`").message(),
            "Semantic(None, \"missing field `label`\")");
  EXPECT_EQ(CborReadError::semantic_at(12, "expected bool").message(),
            "Semantic(Some(12), \"expected bool\")");
  EXPECT_EQ(CborReadError::recursion_limit().message(), "RecursionLimitExceeded");
}

TEST(CborError, DebugQuote) {
  EXPECT_EQ(debug_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The explicit length of 5 is needed because the text contains a NUL, where a plain C string
  // would end. The single quote comes through without a backslash, unlike the double quote above.
  EXPECT_EQ(debug_quote(std::string_view("\t\r\n\0'", 5)), "\"\\t\\r\\n\\0'\"");
  EXPECT_EQ(debug_quote("\x7f\x01"), "\"\\u{7f}\\u{1}\"");
  EXPECT_EQ(debug_quote("caf\xC3\xA9 \xE2\x82\xAC"), "\"caf\xC3\xA9 \xE2\x82\xAC\"");
  EXPECT_EQ(debug_quote("e\xCC\x81"), "\"e\\u{301}\"");  // combining acute accent
  // The literal is split because a hexadecimal escape takes as many digits as follow: "\xFFb" in
  // one piece would be read as a single escape. The invalid byte becomes the replacement character
  // U+FFFD and its neighbours are kept.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(CborDescribe, FloatText) {
  // Whole numbers keep a trailing ".0", and large or small magnitudes are spelled out in full,
  // never with an exponent; the sign of negative zero survives.
  EXPECT_EQ(float_text(1.0), "1.0");
  EXPECT_EQ(float_text(0.5), "0.5");
  EXPECT_EQ(float_text(1.5), "1.5");
  EXPECT_EQ(float_text(0.1), "0.1");
  EXPECT_EQ(float_text(-0.0), "-0.0");
  EXPECT_EQ(float_text(1e21), "1000000000000000000000.0");
  EXPECT_EQ(float_text(1e-7), "0.0000001");
  EXPECT_EQ(float_text(NAN), "NaN");
  EXPECT_EQ(float_text(INFINITY), "inf");
  EXPECT_EQ(float_text(-INFINITY), "-inf");
}

// ---- head descriptions through the text reader ----

TEST(CborReader, HeadDescriptions) {
  // Every input is a well-formed head that read_text cannot use, so the message shows how that
  // head is described. A negative integer is -1 minus its argument: argument 2^63 gives
  // -9223372036854775809 and 2^64 - 1 gives -18446744073709551616, both outside int64_t, so the
  // description must not pass through that type.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"05", "integer `5`"},
      {"3B 80 00 00 00 00 00 00 00", "integer `-9223372036854775809`"},
      {"3B FF FF FF FF FF FF FF FF", "integer `-18446744073709551616`"},
      {"F9 3C 00", "floating point `1.0`"},                      // half
      {"FA 3F 8C CC CD", "floating point `1.100000023841858`"},  // single, as a double
      {"FB 3F F8 00 00 00 00 00 00", "floating point `1.5`"},
      {"F9 7E 00", "floating point `NaN`"},
      {"F9 FC 00", "floating point `-inf`"},
      {"F4", "boolean `false`"},
      {"F5", "boolean `true`"},
      {"F6", "null"},
      {"F7", "undefined"},
      {"F0", "simple"},
      {"F8 20", "simple"},
      {"FF", "break"},
      {"41 00", "bytes"},
      {"80", "sequence"},
      {"A0", "map"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(run(hex(c.in), read_text),
              std::string("Semantic(None, \"invalid type: ") + c.out + ", expected string\")")
        << c.in;
  }
  // A tag is described as such only where it is not skipped: after a bignum tag.
  EXPECT_EQ(run(hex("C2 C1 41 00"), read_u64),
            "Semantic(None, \"invalid type: tag, expected bytes\")");
}

TEST(CborReader, MalformedAndTruncated) {
  const std::string io = CborReadError::io().message();
  // The number in Syntax is the offset of the head where the damaged item starts, not of the bad
  // byte. In C1 62 61 FF the text head is at offset 1, so that is reported although the invalid
  // byte is at 3.
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"", io},
      {"19 01", io},                       // argument cut short
      {"1C", "Syntax(0)"},                 // additional information 28
      {"1F", "Syntax(0)"},                 // indefinite integer
      {"DF 00", "Syntax(0)"},              // indefinite tag
      {"F8 10", "Syntax(0)"},              // two-byte simple value below 32
      {"65 61 62", io},                    // text cut short
      {"C1 62 61 FF", "Syntax(1)"},        // invalid UTF-8 at the text's head (after a tag)
      {"7F 61 61 41 62 FF", "Syntax(3)"},  // a byte-string chunk inside a text
      {"7F 61 61 61 FF FF", "Syntax(3)"},  // invalid chunk reported at the chunk's head
  };
  for (auto& c : cases) EXPECT_EQ(run(hex(c.in), read_text), c.out) << c.in;
}

TEST(CborReader, TextsAndChunks) {
  In r1_in(hex("7F 62 61 62 7F 61 63 FF 60 FF"));
  CborReader& r1 = r1_in.r;
  // The pieces join across levels: "ab", then "c" from the inner chunk, then an empty chunk (60),
  // each FF closing the innermost open level.
  EXPECT_EQ(read_text(r1).value(), "abc");  // nested indefinite chunk, read in a loop
  In r2_in(hex("D8 20 D9 D9 F7 63 78 79 7A"));
  CborReader& r2 = r2_in.r;
  EXPECT_EQ(read_text(r2).value(), "xyz");  // tags skipped
  In r3_in(hex("63 31 2E 35"));
  CborReader& r3 = r3_in.r;
  // The short form takes a definite-length text held in one piece; the next cases show what it
  // refuses.
  EXPECT_EQ(read_short_text(r3).value(), "1.5");
  // Head 79 with length 0x1001 = 4097, followed by that many letters. The refusal calls it
  // "string" where a "str" was expected; record keys in the Errors test below draw the same line,
  // with 4096 accepted.
  std::vector<uint8_t> long_text = {0x79, 0x10, 0x01};
  long_text.resize(long_text.size() + 4097, 'a');
  EXPECT_EQ(run(long_text, read_short_text),
            "Semantic(None, \"invalid type: string, expected str\")");
  // One character would be short enough, yet an indefinite-length text is refused all the same,
  // because the form counts as well as the length.
  EXPECT_EQ(run(hex("7F 61 31 FF"), read_short_text),
            "Semantic(None, \"invalid type: string, expected str\")");
  EXPECT_EQ(run(hex("0C"), read_short_text),
            "Semantic(None, \"invalid type: integer `12`, expected str\")");
  // Many nested indefinite chunks need no stack.
  std::vector<uint8_t> deep(100000, 0x7F);
  // 100000 openings, the one-letter chunk "z", then as many breaks. This is far beyond what the
  // nesting budget allows for tags or arrays, so open chunks are not charged to it either.
  deep.push_back(0x61);
  deep.push_back('z');
  deep.insert(deep.end(), 100000, 0xFF);
  CborReader r4(deep);
  EXPECT_EQ(read_text(r4).value(), "z");
}

TEST(CborReader, Booleans) {
  In r_in(hex("C1 F5"));
  CborReader& r = r_in.r;
  EXPECT_TRUE(read_bool(r).value());
  // A boolean mismatch carries an offset, unlike the type errors of the text reader, which print
  // None. The offset is that of the offending head after any tags: in C1 C2 F6 it is 2.
  EXPECT_EQ(run(hex("01"), read_bool), "Semantic(Some(0), \"expected bool\")");
  EXPECT_EQ(run(hex("C1 C2 F6"), read_bool), "Semantic(Some(2), \"expected bool\")");
}

// ---- integers ----

TEST(CborReader, IntegerWidths) {
  // One input, three expected outcomes. A bignum loses its leading zeros first, so twenty bytes
  // ending in 05 are just 5. Then 2^64, in nine bytes, is "integer too large", while seventeen
  // significant bytes are "bigint too large". For the unsigned readers the sign is reported ahead
  // of the size. Tag C3 means -1 minus the bytes, so 00 04 gives -5.
  struct Case {
    const char* in;
    std::string u64, i64, u32;
  } cases[] = {
      {"20", "Semantic(None, \"unexpected negative integer\")", "-1",
       "Semantic(None, \"unexpected negative integer\")"},
      {"C2 49 01 00 00 00 00 00 00 00 00", "Semantic(None, \"integer too large\")",
       "Semantic(None, \"integer too large\")", "Semantic(None, \"integer too large\")"},
      {"C2 54 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05", "5", "5", "5"},
      {"C2 51 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       "Semantic(None, \"bigint too large\")", "Semantic(None, \"bigint too large\")",
       "Semantic(None, \"bigint too large\")"},
      {"3B 7F FF FF FF FF FF FF FF", "Semantic(None, \"unexpected negative integer\")",
       "-9223372036854775808", "Semantic(None, \"unexpected negative integer\")"},
      {"3B 80 00 00 00 00 00 00 00", "Semantic(None, \"unexpected negative integer\")",
       "Semantic(None, \"integer too large\")", "Semantic(None, \"unexpected negative integer\")"},
      {"1B 00 00 00 01 00 00 00 00", "4294967296", "4294967296",
       "Semantic(None, \"invalid value: integer `4294967296`, expected u32\")"},
      {"1B FF FF FF FF FF FF FF FF", "18446744073709551615",
       "Semantic(None, \"integer too large\")",
       "Semantic(None, \"invalid value: integer `18446744073709551615`, expected u32\")"},
      {"C3 42 00 04", "Semantic(None, \"unexpected negative integer\")", "-5",
       "Semantic(None, \"unexpected negative integer\")"},
      {"C3 5F 41 00 41 04 FF", "Semantic(None, \"unexpected negative integer\")", "-5",
       "Semantic(None, \"unexpected negative integer\")"},  // chunked bignum
      {"D8 64 18 2A", "42", "42", "42"},                    // other tags skipped
      {"FB 3F F8 00 00 00 00 00 00",
       "Semantic(None, \"invalid type: floating point `1.5`, expected integer\")",
       "Semantic(None, \"invalid type: floating point `1.5`, expected integer\")",
       "Semantic(None, \"invalid type: floating point `1.5`, expected integer\")"},
      {"C2 61 61", "Semantic(None, \"invalid type: string, expected bytes\")",
       "Semantic(None, \"invalid type: string, expected bytes\")",
       "Semantic(None, \"invalid type: string, expected bytes\")"},
  };
  auto show = [](auto res) { return res ? std::to_string(*res) : res.error().message(); };
  for (auto& c : cases) {
    // Reading consumes the input, so each width gets its own copy and reader.
    In ai(hex(c.in)), bi(hex(c.in)), di(hex(c.in));
    CborReader &a = ai.r, &b = bi.r, &d = di.r;
    EXPECT_EQ(show(read_u64(a)), c.u64) << c.in;
    // With argument 2^63 - 1 the result is exactly the smallest int64_t; one more in the argument
    // and the value no longer fits.
    EXPECT_EQ(show(read_i64(b)), c.i64) << c.in;
    // The u32 reader reports a 64-bit failure in the same words as read_u64. A value that fits 64
    // bits but not 32, such as 4294967296, gets the "invalid value" text naming u32.
    EXPECT_EQ(show(read_u32(d)), c.u32) << c.in;
  }
  In i8a_in(hex("19 01 2C"));
  CborReader& i8a = i8a_in.r;
  // text() gives the inner wording without the Semantic(None, ...) wrapping that message() adds.
  EXPECT_EQ(read_i8(i8a).error().text(), "invalid value: integer `300`, expected i8");
  In i8b_in(hex("22"));
  CborReader& i8b = i8b_in.r;
  EXPECT_EQ(read_i8(i8b).value(), -3);
  In u8a_in(hex("19 01 00"));
  CborReader& u8a = u8a_in.r;
  EXPECT_EQ(read_u8(u8a).error().text(), "invalid value: integer `256`, expected u8");
}

// ---- records ----

std::vector<uint8_t> sample_map(std::initializer_list<std::vector<uint8_t>> pairs, int count = -1) {
  std::vector<uint8_t> out;
  // Length and map type share one byte, so this holds for counts up to 23; from 24 on, the low
  // bits would announce a longer head instead.
  out.push_back(static_cast<uint8_t>(0xA0 | (count < 0 ? pairs.size() : count)));
  return cat({out, cat(pairs)});
}

TEST(CborRecord, AcceptedShapes) {
  auto id = cat({text_item("id"), hex("07")});
  auto label = cat({text_item("label"), text_item("x")});
  // Declaration order, reversed order, byte-string keys, indefinite map, tags, unknown keys.
  std::vector<std::vector<uint8_t>> inputs = {
      sample_map({id, label}),
      sample_map({label, id}),
      sample_map({hex("42 69 64 07"), hex("45 6C 61 62 65 6C 61 78")}),
      cat({hex("BF"), id, label, hex("FF")}),
      cat({hex("D9 D9 F7 A2 C1"), id, label}),
      sample_map({id, cat({text_item("extra"), hex("A1 61 6B 82 C1 80 C2 41 01")}), label}),
      sample_map({id, label, cat({text_item("note"), hex("F6")})}),
      sample_map({id, label, cat({text_item("note"), hex("F7")})}),
  };
  // All these spellings must give the same Sample, so one set of checks serves them all.
  for (auto& in : inputs) {
    CborReader r(in);
    auto s = read_sample(r);
    ASSERT_TRUE(s) << to_hex(in) << " " << s.error().message();
    EXPECT_EQ(s->id, 7u);
    EXPECT_EQ(s->label, "x");
    EXPECT_FALSE(s->note);
    EXPECT_FALSE(s->flag);
    // The whole input must be used up. This catches an unknown key whose nested value was not
    // skipped completely, or a closing break left behind by the indefinite map.
    EXPECT_EQ(r.offset(), in.size());
  }
  In r_in(sample_map(
      {id, label, cat({text_item("note"), text_item("n")}), cat({text_item("flag"), hex("F5")})}));
  CborReader& r = r_in.r;
  auto s = read_sample(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->note, "n");
  EXPECT_TRUE(s->flag);
}

TEST(CborRecord, Errors) {
  auto id = cat({text_item("id"), hex("07")});
  auto label = cat({text_item("label"), text_item("x")});
  // Two keys around the length limit for keys: 0x1001 = 4097 bytes is refused, 0x1000 = 4096 bytes
  // is accepted and then treated as an unknown field.
  std::vector<uint8_t> key4097 = {0x79, 0x10, 0x01};
  key4097.resize(key4097.size() + 4097, 'k');
  std::vector<uint8_t> key4096 = {0x79, 0x10, 0x00};
  key4096.resize(key4096.size() + 4096, 'k');
  // Offsets count from the map head: A2 is byte 0, the id pair takes 1 to 4, the label key 5 to
  // 10, so a bad label value is Syntax(11). With both id and label absent, id is named because it
  // is declared first. A top-level record refuses the array form that variant payloads accept.
  struct Case {
    std::vector<uint8_t> in;
    std::string out;
  } cases[] = {
      {sample_map({id, label, cat({text_item("x"), hex("F0")})}),
       "Semantic(None, \"invalid type: simple, expected known simple value\")"},
      {sample_map({id, cat({hex("00"), hex("00")})}),
       "Semantic(None, \"invalid type: integer `0`, expected str or bytes\")"},
      {sample_map({id, cat({key4097, hex("00")})}),
       "Semantic(None, \"invalid type: string, expected str or bytes\")"},
      {sample_map({id, label, cat({key4096, hex("00")})}), "ok"},
      {sample_map({id, label, id}), "Semantic(None, \"duplicate field `id`\")"},
      // The duplicate is reported before its (malformed) value is read.
      {sample_map({label, id, cat({text_item("id"), hex("1C")})}),
       "Semantic(None, \"duplicate field `id`\")"},
      {sample_map({cat({text_item("note"), hex("F6")})}), "Semantic(None, \"missing field `id`\")"},
      {sample_map({id}), "Semantic(None, \"missing field `label`\")"},
      {sample_map({id, cat({text_item("note"), hex("C1 F6")}), label}),
       "Semantic(None, \"invalid type: null, expected string\")"},
      {hex("82 07 61 78"), "Semantic(None, \"invalid type: sequence, expected map\")"},
      {sample_map({id}, 2), CborReadError::io().message()},
      {sample_map({id, cat({text_item("label"), hex("62 61 FF")})}), "Syntax(11)"},
      {sample_map({id, cat({hex("62 69 FF"), hex("00")})}), "Syntax(5)"},
      {sample_map({id, cat({text_item("flag"), hex("01")})}),
       "Semantic(Some(10), \"expected bool\")"},
      {hex("BF 62 69 64 07 FF"), "Semantic(None, \"missing field `label`\")"},
      {hex("BF 62 69 64 07"), CborReadError::io().message()},
  };
  for (auto& c : cases) EXPECT_EQ(run(c.in, read_sample), c.out) << to_hex(c.in);
}

// ---- enumerations and variant payloads ----

TEST(CborEnum, ShapesAndMessages) {
  // A name may be a byte string as the key of a map, but not on its own. Payload mismatches have
  // their own wording: null and undefined are "Option value", a text is shown quoted, a tagged
  // item is "enum". Bignums name a 128-bit type: C3 41 00 is -1 as i128, while sixteen bytes
  // starting with 80 mean -1 - 2^127, just below that range, hence "integer too large".
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"63 64 6F 74", "ok"},
      {"A1 63 62 6F 78 A2 61 77 01 61 68 02", "ok"},
      {"A1 43 62 6F 78 82 01 02", "ok"},                 // byte-string name, array payload
      {"C1 A1 63 62 6F 78 9F 01 02 FF", "ok"},           // tags, indefinite array payload
      {"A1 63 62 6F 78 BF 61 68 02 61 77 01 FF", "ok"},  // reordered, indefinite
      {"A2 63 64 6F 74 F6 61 61 F6", "Semantic(None, \"invalid type: map, expected enum\")"},
      {"BF 63 64 6F 74 F6 FF", "Semantic(None, \"invalid type: map, expected enum\")"},
      {"81 63 64 6F 74", "Semantic(None, \"invalid type: sequence, expected enum\")"},
      {"01", "Semantic(None, \"invalid type: integer `1`, expected enum\")"},
      {"44 62 6F 78 FF", "Semantic(None, \"invalid type: bytes, expected enum\")"},
      {"A1 00 F6", "Semantic(None, \"invalid type: integer `0`, expected str or bytes\")"},
      {"63 42 6F 78",
       "Semantic(None, \"unknown variant `Box`, expected one of `dot`, `box`, `label`\")"},
      {"A1 42 FF 78 F6",
       "Semantic(None, \"unknown variant `\xEF\xBF\xBDx`, expected one of `dot`, `box`, "
       "`label`\")"},
      {"A1 63 62 6F 78 80",
       "Semantic(None, \"invalid length 0, expected struct variant Shape::Box with 2 elements\")"},
      {"A1 63 62 6F 78 9F 01 FF",
       "Semantic(None, \"invalid length 1, expected struct variant Shape::Box with 2 elements\")"},
      {"A1 63 62 6F 78 A1 61 77 01", "Semantic(None, \"missing field `h`\")"},
      {"A1 63 62 6F 78 F9 3C 00",
       "Semantic(None, \"invalid type: floating point `1.0`, expected struct variant "
       "Shape::Box\")"},
      {"A1 63 62 6F 78 F6",
       "Semantic(None, \"invalid type: Option value, expected struct variant Shape::Box\")"},
      {"A1 63 62 6F 78 F7",
       "Semantic(None, \"invalid type: Option value, expected struct variant Shape::Box\")"},
      {"A1 63 62 6F 78 62 61 22",
       "Semantic(None, \"invalid type: string \\\"a\\\\\\\"\\\", expected struct variant "
       "Shape::Box\")"},
      {"A1 63 62 6F 78 42 01 02",
       "Semantic(None, \"invalid type: byte array, expected struct variant Shape::Box\")"},
      {"A1 63 62 6F 78 3B 80 00 00 00 00 00 00 00",
       "Semantic(None, \"invalid type: integer `-9223372036854775809` as i128, expected struct "
       "variant Shape::Box\")"},
      {"A1 63 62 6F 78 3B 7F FF FF FF FF FF FF FF",
       "Semantic(None, \"invalid type: integer `-9223372036854775808`, expected struct variant "
       "Shape::Box\")"},
      {"A1 63 62 6F 78 C2 42 01 00",
       "Semantic(None, \"invalid type: integer `256` as u128, expected struct variant "
       "Shape::Box\")"},
      {"A1 63 62 6F 78 C3 41 00",
       "Semantic(None, \"invalid type: integer `-1` as i128, expected struct variant "
       "Shape::Box\")"},
      {"A1 63 62 6F 78 C3 50 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       "Semantic(None, \"integer too large\")"},
      {"A1 63 62 6F 78 C1 A0",
       "Semantic(None, \"invalid type: enum, expected struct variant Shape::Box\")"},
      {"A1 63 62 6F 78 F0",
       "Semantic(None, \"invalid type: simple, expected known simple value\")"},
      {"A1 63 62 6F 78 FF", "Semantic(None, \"invalid type: break, expected non-break\")"},
      {"A1 63 62 6F 78 F5",
       "Semantic(None, \"invalid type: boolean `true`, expected struct variant Shape::Box\")"},
      {"A1 63 62 6F 78 A1 61 77 20", "Semantic(None, \"unexpected negative integer\")"},
      {"63 62 6F 78", CborReadError::io().message()},  // bare payload variant at the end
  };
  // The lambda is needed because a default argument is not part of a function's type: passing
  // read_shape itself would leave run calling it with too few arguments.
  for (auto& c : cases)
    EXPECT_EQ(run(hex(c.in), [](CborReader& r) { return read_shape(r); }), c.out) << c.in;

  // The list of expected names is worded by its length: one name stands alone, two are joined with
  // "or", and three, as above, follow "one of".
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  EXPECT_EQ(run(hex("61 7A"), [&](CborReader& r) { return read_shape(r, one); }),
            "Semantic(None, \"unknown variant `z`, expected `a`\")");
  EXPECT_EQ(run(hex("61 7A"), [&](CborReader& r) { return read_shape(r, two); }),
            "Semantic(None, \"unknown variant `z`, expected `a` or `b`\")");
}

// Shapes the writers never produce: left in the input when lenient, refused when strict.
TEST(CborEnum, LenientAndStrictPolicies) {
  // A unit variant as a one-entry map: its value stays in the input.
  auto in = hex("A1 63 64 6F 74 F6 07");
  CborReader r(in);
  ASSERT_TRUE(read_shape(r));
  // The null that was the map's value is still next in the input, so this read meets F6 and not
  // the 07 behind it. Under the lenient policy a caller has to reckon with such leftovers.
  EXPECT_EQ(printed(read_u64(r)), "Semantic(None, \"invalid type: null, expected integer\")");
  EXPECT_EQ(run(
                in, [](CborReader& rr) { return read_shape(rr); }, ShapePolicy::kStrict),
            "Semantic(None, \"invalid type: newtype variant, expected unit variant\")");

  // A payload variant named by a bare text takes the next item.
  auto bare = hex("65 6C 61 62 65 6C 61 71");
  CborReader r2(bare);
  auto s = read_shape(r2);
  ASSERT_TRUE(s);
  // The bare name "label" has no map around it, so the following item 61 71 is consumed as its
  // text.
  EXPECT_EQ(s->label, "q");
  EXPECT_EQ(run(
                bare, [](CborReader& rr) { return read_shape(rr); }, ShapePolicy::kStrict),
            "Semantic(None, \"invalid type: unit variant, expected newtype variant\")");

  // Surplus elements of an array form.
  auto surplus = hex("A1 63 62 6F 78 83 01 02 03 09");
  CborReader r3(surplus);
  ASSERT_TRUE(read_shape(r3));
  // Two elements fill w and h, and reading stops there; the third is what the next read returns,
  // even though the array head announced it as part of the payload.
  EXPECT_EQ(read_u64(r3).value(), 3u);
  EXPECT_EQ(run(
                surplus, [](CborReader& rr) { return read_shape(rr); }, ShapePolicy::kStrict),
            "Semantic(None, \"invalid length 3, expected struct variant Shape::Box with 2 "
            "elements\")");
  // Without a count in the head, the strict reader must go on to the break to learn the length: it
  // reports 4, not the 3 at which the surplus first shows.
  auto indef = hex("A1 63 62 6F 78 9F 01 02 03 04 FF");
  EXPECT_EQ(run(
                indef, [](CborReader& rr) { return read_shape(rr); }, ShapePolicy::kStrict),
            "Semantic(None, \"invalid length 4, expected struct variant Shape::Box with 2 "
            "elements\")");
  // Strictness concerns the number of elements, not the encoding: an indefinite array with exactly
  // two still passes.
  EXPECT_EQ(run(
                hex("A1 63 62 6F 78 9F 01 02 FF"), [](CborReader& rr) { return read_shape(rr); },
                ShapePolicy::kStrict),
            "ok");
}

// ---- nesting budget ----

std::vector<uint8_t> nested_arrays(size_t n) {
  // Builds n arrays, each holding the next and the innermost empty: n = 3 gives 81 81 80. n must
  // be at least 1, as back() on an empty vector is undefined.
  std::vector<uint8_t> v(n, 0x81);
  v.back() = 0x80;
  return v;
}

TEST(CborDepth, Boundaries) {
  auto id = cat({text_item("id"), hex("07")});
  auto label = cat({text_item("label"), text_item("x")});
  // A top-level record holds one level: 255 nested arrays fit beside it, 256 do not.
  for (size_t n : {255u, 256u}) {
    // "deep" is not a field of Sample, so the arrays are skipped as an unknown value. The budget
    // therefore covers skipped data as well: 1 + 255 = 256 levels pass and 257 do not.
    auto in = sample_map({id, label, cat({text_item("deep"), nested_arrays(n)})});
    EXPECT_EQ(run(in, read_sample), n == 255 ? "ok" : "RecursionLimitExceeded") << n;
  }
  // An enumeration entry and its variant's map hold two: 254 fit, 255 do not.
  for (size_t n : {254u, 255u}) {
    // The bytes spell a box entry with w = 1, h = 2 and a third, unknown key "deep" whose value is
    // appended; 2 + 254 levels reach the same total of 256.
    auto in = cat({hex("A1 63 62 6F 78 A3 61 77 01 61 68 02 64 64 65 65 70"), nested_arrays(n)});
    EXPECT_EQ(run(in, [](CborReader& r) { return read_shape(r); }),
              n == 254 ? "ok" : "RecursionLimitExceeded")
        << n;
  }
  // Tags being skipped take levels too; the budget is given back after each construct.
  std::vector<uint8_t> tags(256, 0xC1);
  // The integer the tags apply to; it takes no level itself, so 256 tags just fit and the one
  // inserted below goes over.
  tags.push_back(0x00);
  EXPECT_EQ(run(tags, skip_value), "ok");
  tags.insert(tags.begin(), 0xC1);
  EXPECT_EQ(run(tags, skip_value), "RecursionLimitExceeded");
  In r_in(hex("82 81 80 81 80"));
  CborReader& r = r_in.r;
  ASSERT_TRUE(skip_value(r));
  // Two sibling arrays, each with an empty one inside, have been entered and left. If a level were
  // not returned on leaving, wide but shallow input would run out of budget.
  EXPECT_EQ(r.depth_left(), kDepthBudget);
}

// ---- lists ----

CborResult<std::vector<uint64_t>> read_u64_list(CborReader& r) {
  // The last argument turns one byte into an element, for lists that arrive as a byte string
  // instead of an array.
  return read_list<uint64_t>(r, read_u64, [](uint8_t b) -> CborResult<uint64_t> { return b; });
}
CborResult<std::vector<std::string>> read_text_list(CborReader& r) {
  // A byte can never be a text, so the conversion refuses it, and the message names the byte as an
  // integer.
  return read_list<std::string>(r, read_text, [](uint8_t b) -> CborResult<std::string> {
    return std::unexpected(refuse_byte(b, "a string"));
  });
}

TEST(CborList, Shapes) {
  In a_in(hex("43 01 02 03"));
  CborReader& a = a_in.r;
  EXPECT_EQ(read_u64_list(a).value(), (std::vector<uint64_t>{1, 2, 3}));
  In b_in(hex("5F 41 01 42 02 03 FF"));
  CborReader& b = b_in.r;
  EXPECT_EQ(read_u64_list(b).value(), (std::vector<uint64_t>{1, 2, 3}));
  In c_in(hex("C1 9F 01 C2 41 02 FF"));
  CborReader& c = c_in.r;
  EXPECT_EQ(read_u64_list(c).value(), (std::vector<uint64_t>{1, 2}));
  In d_in(hex("40"));
  CborReader& d = d_in.r;
  // An empty byte string has no byte to convert, so the refusing conversion is never reached and
  // the result is an empty list.
  EXPECT_TRUE(read_text_list(d).value().empty());
  EXPECT_EQ(run(hex("42 01 02"), read_text_list),
            "Semantic(None, \"invalid type: integer `1`, expected a string\")");
  EXPECT_EQ(run(hex("61 61"), read_text_list),
            "Semantic(None, \"invalid type: string, expected array\")");
  EXPECT_EQ(run(hex("82 01 20"), read_u64_list), "Semantic(None, \"unexpected negative integer\")");
  // A count far beyond the input is not trusted: the read ends at the missing element.
  EXPECT_EQ(run(hex("9B 10 00 00 00 00 00 00 00 01 02"), read_u64_list),
            CborReadError::io().message());
  EXPECT_EQ(run(hex("5B 7F FF FF FF FF FF FF FF 01"), read_u64_list),
            CborReadError::io().message());
  // A byte string is read whole before its bytes become elements: a damaged string is reported
  // as such even when its first byte would be refused.
  EXPECT_EQ(run(hex("5F 41 01 42 02"), read_text_list), CborReadError::io().message());
  EXPECT_EQ(run(hex("5F 41 01 61 61 FF"), read_text_list), "Syntax(3)");
  EXPECT_EQ(run(hex("5F 41 05 41 06 FF"), read_text_list),
            "Semantic(None, \"invalid type: integer `5`, expected a string\")");
}

// The byte-list reader gives what the element-by-element list reader gives, results and errors,
// for the canonical forms its tight loop takes and for every form it leaves to that reader.
TEST(CborList, ByteListAgreesWithElementReader) {
  // The reference: the generic reader with an identity conversion for bytes. Both lambdas pass the
  // same 16, so a difference in outcome can come only from how the items are read.
  auto by_element = [](CborReader& r) {
    return read_list<uint8_t>(r, 16, read_u8, [](uint8_t b) -> CborResult<uint8_t> { return b; });
  };
  auto fast = [](CborReader& r) { return read_byte_list(r, 16); };
  auto shown = [](const CborResult<std::vector<uint8_t>>& res) {
    // The "ok " prefix keeps an empty list apart from an error text, and the hexadecimal form
    // makes a wrong element visible in the failure output.
    return res ? "ok " + to_hex(*res) : res.error().message();
  };
  const char* cases[] = {
      "80",                                // empty
      "83 00 17 18 18",                    // one-byte forms and 0x18 with a byte from 24
      "84 01 18 FF 18 05 02",              // a non-canonical 0x18 05 mid-array
      "83 19 00 07 01 02",                 // a two-byte head for a small value
      "82 01 C1 02",                       // a tagged element
      "82 01 19 01 00",                    // an element above 255
      "82 01 20",                          // a negative element
      "82 01 61 61",                       // a text element
      "83 01 02",                          // input ends before the count
      "82 01 18",                          // input ends inside an element
      "9B 10 00 00 00 00 00 00 00 01 02",  // a count far beyond the input
      "9F 01 18 20 FF",                    // indefinite length
      "C1 82 01 02",                       // a tagged array
      "43 01 02 FF",                       // a byte string
      "5F 41 01 42 02 03 FF",              // a chunked byte string
      "61 61",                             // not a list
  };
  for (const char* c : cases) {
    const std::vector<uint8_t> in = hex(c);
    // Two readers over the same bytes, so that neither run starts where the other stopped.
    CborReader a(in);
    CborReader b(in);
    const auto want = by_element(a);
    const auto got = fast(b);
    EXPECT_EQ(shown(got), shown(want)) << c;
    // Offsets are compared after a success, when the caller would go on reading from there; after
    // an error the position of either reader is left unchecked.
    if (want) {
      EXPECT_EQ(b.offset(), a.offset()) << c;
    }
  }
  // Every byte value there and back.
  std::vector<uint8_t> all(256);
  // Covers the values up to 23 that fit in the head byte and those from 24 that need the extra 18
  // byte, and the list itself is long enough for a two-byte count.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> out;
  CborWriter w(out);
  w.byte_array(all);
  CborReader r(out);
  EXPECT_EQ(fast(r).value(), all);
  EXPECT_EQ(r.offset(), out.size());
}

TEST(CborWriter, ByteArrayIsOneIntegerPerByte) {
  // The sizes need different array heads: 0 fits in the head byte, 30 takes one extra byte and 300
  // two. The elements 23 and 24 stand on either side of the change in element size.
  for (const auto& bytes : std::vector<std::vector<uint8_t>>{
           {}, {0, 23, 24, 255}, std::vector<uint8_t>(30, 0x41), std::vector<uint8_t>(300, 7)}) {
    std::vector<uint8_t> want;
    CborWriter by_item(want);
    by_item.array(bytes.size());
    for (uint8_t b : bytes) by_item.uint(b);
    std::vector<uint8_t> got = {0xAA};  // what the buffer held stays
    CborWriter w(got);
    w.byte_array(bytes);
    // The item-by-item result gets the same leading byte, so the comparison also shows that
    // byte_array appends instead of overwriting.
    want.insert(want.begin(), 0xAA);
    EXPECT_EQ(to_hex(got), to_hex(want)) << bytes.size();
  }
}

TEST(CborSkip, Items) {
  // Skipping still validates: a text with invalid UTF-8, an unassigned simple value or a stray
  // break fails just as it would when read. The sixteen-byte C3 case is refused because -1 - 2^127
  // does not fit 128 bits. A1 01 ends after its key, so the value is reported as unexpected end of
  // input.
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"BF 61 61 9F 01 FA 00 00 00 00 FF C1 F7 F4 FF", "ok"},
      {"C3 50 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       "Semantic(None, \"integer too large\")"},
      {"C3 51 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "ok"},  // 17 bytes: a plain tag
      {"FF", "Semantic(None, \"invalid type: break, expected non-break\")"},
      {"82 01 F0", "Semantic(None, \"invalid type: simple, expected known simple value\")"},
      {"A1 01", CborReadError::io().message()},
      {"62 C3 28", "Syntax(0)"},
  };
  for (auto& c : cases) EXPECT_EQ(run(hex(c.in), skip_value), c.out) << c.in;
}

TEST(CborReader, PutBackStepsOffsetBack) {
  In r_in(hex("19 01 00 05"));
  CborReader& r = r_in.r;
  auto h = r.next_head().value();
  EXPECT_EQ(r.offset(), 3u);
  // The head is handed back so that the reader can step over its full length, three bytes for 19
  // 01 00, and not just one.
  r.put_back(h);
  EXPECT_EQ(r.offset(), 0u);
  // Reading again yields the same head with argument 0x0100 = 256, and the item after it is then
  // read as usual.
  EXPECT_EQ(r.next_head().value().arg, 256u);
  EXPECT_EQ(read_u64(r).value(), 5u);
}

}  // namespace
}  // namespace quorvex::platform::cbor
