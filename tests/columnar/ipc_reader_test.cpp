// The IPC stream reader on hand-built streams: what it accepts (framings, generic flat types,
// padded lengths) and a refusal with its message for every item of the input checklist.
#include <gtest/gtest.h>

#include <functional>

#include "columnar/arrow/stream_reader.hpp"
#include "columnar/arrow/stream_writer.hpp"
#include "ipc_builder.hpp"

namespace quorvex::columnar {
namespace {

using namespace ipc_test;
using arrow::DataType;

// ["joe", null, "", "mark"] as one Utf8 column.
BatchSpec utf8_batch() {
  // The validity byte 0x0D is 1101 in binary, read from the low bit: slots 0, 2 and 3 are valid
  // and slot 1 is null. Five offsets, 20 bytes at 8, cut the text into 0..3 "joe", 3..3 for both
  // the null and the empty slot, and 3..7 "mark". Four zero bytes then bring the text to 32, a
  // multiple of 8. Its buffer declares 7 bytes, and the eighth in the body is padding.
  BatchSpec s;
  s.length = 4;
  s.nodes = {fb::FieldNode(4, 1)};
  s.buffers = {fb::Buffer(0, 1), fb::Buffer(8, 20), fb::Buffer(32, 7)};
  s.body = concat({Bytes{0x0D, 0, 0, 0, 0, 0, 0, 0}, le<int32_t>({0, 3, 3, 3, 7}),
                   Bytes{0, 0, 0, 0}, Bytes{'j', 'o', 'e', 'm', 'a', 'r', 'k', 0}});
  return s;
}

// [1, 2, 3, 4] as one Int64 column without nulls.
BatchSpec int64_batch() {
  // With a null count of 0 the validity buffer may be empty, but it still takes its place in the
  // list, so the values are buffer 1: 4 rows of 8 bytes.
  BatchSpec s;
  s.length = 4;
  s.nodes = {fb::FieldNode(4, 0)};
  s.buffers = {fb::Buffer(0, 0), fb::Buffer(0, 32)};
  s.body = le<int64_t>({1, 2, 3, 4});
  return s;
}

Bytes stream_of(const std::vector<FieldSpec>& fields, const BatchSpec& b) {
  return concat({schema(fields), batch(b), eos()});
}

// Default-constructs a value and lets the function edit it in place, which lets a table of cases
// state, within one expression, just what differs from the defaults.
template <class T>
T build(std::function<void(T&)> f) {
  T t;
  f(t);
  return t;
}
SchemaKnobs knobs(std::function<void(SchemaKnobs&)> f) { return build<SchemaKnobs>(f); }
BatchSpec spec(std::function<void(BatchSpec&)> f) { return build<BatchSpec>(f); }
FieldSpec fspec(std::function<void(FieldSpec&)> f) { return build<FieldSpec>(f); }

// Gives the refusal's message, or a fixed phrase when the stream reads, so that a stream accepted
// by mistake shows up as an ordinary mismatch against the expected text. The error kind is checked
// here once for all cases.
std::string read_error(const Bytes& bytes) {
  auto r = arrow::read_stream(bytes);
  if (r) return "(read fine)";
  EXPECT_EQ(r.error().kind(), ColumnError::Kind::Arrow);
  return r.error().message();
}

TEST(IpcReader, ReadsHandBuiltStreams) {
  // Arrays borrow the input: it is kept alive while they are read.
  const Bytes input = stream_of({utf8_field()}, utf8_batch());
  auto r = arrow::read_stream(input);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->batches.size(), 1u);
  const auto& a = r->batches[0].column(0);
  EXPECT_EQ(a.type(), DataType::utf8());
  // Every batch's arrays share the schema's type (a long time zone text is held once).
  EXPECT_EQ(&a.type(), &r->schema->fields[0].type);
  EXPECT_EQ(a.null_count(), 1);
  // Slots 1 and 2 cover the same empty range 3..3, so the validity bit is all that tells the null
  // from the empty text checked below.
  EXPECT_FALSE(a.is_valid(1));
  auto text = [&](int i) { return std::string(a.bytes_at(i).begin(), a.bytes_at(i).end()); };
  EXPECT_EQ(text(0), "joe");
  EXPECT_EQ(text(2), "");
  EXPECT_EQ(text(3), "mark");

  // Without an end marker, with the legacy framing and the legacy end marker.
  EXPECT_TRUE(arrow::read_stream(concat({schema({int64_field()}), batch(int64_batch())})));
  // schema() has no way to ask for the legacy framing, so this message is built by hand: metadata
  // V4, an empty field list, and a 4-byte size with no marker before it. The stream ends with a
  // lone zero word, which is the end marker in that framing.
  FBB b;
  auto no_fields = b.CreateVector(std::vector<flatbuffers::Offset<fb::Field>>{});
  auto legacy_schema = fb::CreateSchema(b, fb::Endianness_Little, no_fields);
  b.Finish(fb::CreateMessage(b, fb::MetadataVersion_V4, fb::MessageHeader_Schema,
                             legacy_schema.Union()));
  auto legacy = arrow::read_stream(concat({frame(b, {}, true), le<int32_t>({0})}));
  ASSERT_TRUE(legacy) << legacy.error().message();
  EXPECT_TRUE(legacy->schema->fields.empty());

  // A schema-only stream, and bytes after the end marker (not read).
  auto only = arrow::read_stream(concat({schema({bool_field()}), eos()}));
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->batches.empty());
  EXPECT_TRUE(arrow::read_stream(concat({schema({utf8_field()}), eos(), Bytes{1, 2, 3}})));

  // Buffer lengths rounded up past what the rows need (as some writers send them).
  BatchSpec padded = utf8_batch();
  // The rows need 1 byte of validity, (4 + 1) * 4 = 20 bytes of offsets and 7 bytes of text. The
  // declared 8, 24 and 8 take in the padding that the body already holds, so the body itself need
  // not change.
  padded.buffers = {fb::Buffer(0, 8), fb::Buffer(8, 24), fb::Buffer(32, 8)};
  EXPECT_TRUE(arrow::read_stream(stream_of({utf8_field()}, padded)));

  // A null slot may cover bytes that are not UTF-8.
  BatchSpec null_bytes = utf8_batch();
  // Offsets 0, 3, 4, 4, 8 give the null slot 1 the range 3..4, which holds 0xFF, a byte that
  // occurs nowhere in UTF-8. Slot 3 moves to 4..8, so the text now fills 8 bytes and its buffer is
  // declared anew to match.
  null_bytes.body = concat({Bytes{0x0D, 0, 0, 0, 0, 0, 0, 0}, le<int32_t>({0, 3, 4, 4, 8}),
                            Bytes{0, 0, 0, 0}, Bytes{'j', 'o', 'e', 0xFF, 'm', 'a', 'r', 'k'}});
  null_bytes.buffers = {fb::Buffer(0, 1), fb::Buffer(8, 20), fb::Buffer(32, 8)};
  const Bytes nb_input = stream_of({utf8_field()}, null_bytes);
  auto nb = arrow::read_stream(nb_input);
  ASSERT_TRUE(nb) << nb.error().message();
  EXPECT_EQ(nb->batches[0].column(0).bytes_at(3).size(), 4u);
}

// Flat types outside the column kinds are decoded generically (and refused later by the column
// data with its "expected ...Array" message).
TEST(IpcReader, DecodesOtherFlatTypes) {
  auto schema_ptr = std::make_shared<arrow::Schema>();
  const std::vector<DataType> types = {
      DataType::int_type(32, true),
      DataType::int_type(8, false),
      DataType::floating_point(64),
      DataType::date(arrow::DateUnit::Day),
      DataType::time(arrow::TimeUnit::Nanosecond, 64),
      DataType::timestamp(arrow::TimeUnit::Millisecond, "Europe/Paris"),
      DataType::duration(arrow::TimeUnit::Second),
      DataType::interval(arrow::IntervalUnit::MonthDayNano),
      DataType::fixed_size_binary(3),
      DataType::decimal(9, 2, 32),
      DataType::decimal(76, 10, 256),
      DataType::large_utf8(),
      DataType::large_binary(),
      DataType::null(),
  };
  std::vector<arrow::Array> columns;
  // Each type becomes one two-row column whose buffers follow its layout. Apart from the null
  // type, slot 0 is valid and slot 1 is null, as the validity byte 0x01 says.
  for (const DataType& t : types) {
    schema_ptr->fields.push_back(arrow::Field{t.to_string(), t, true, {}});
    const size_t w = static_cast<size_t>(t.value_width());
    if (t.layout() == arrow::Layout::Offsets64) {
      // Offsets 0, 2, 2 give "hi" to slot 0 and an empty range to the null slot. They are 64 bits
      // wide, as the large types require.
      columns.push_back(arrow::Array::owning(t, 2, 1, {0x01}, le<int64_t>({0, 2, 2}), {'h', 'i'}));
    } else if (t.layout() == arrow::Layout::NoBuffers) {
      // A null-typed column has no validity bitmap to count from, so its null count is simply its
      // length.
      columns.push_back(arrow::Array::owning(t, 2, 2, {}, {}));
    } else {
      Bytes values(2 * w);
      // The widest type here takes 32 bytes a value, so the pattern runs to 64 at most and no byte
      // repeats within a column. A value read at the wrong width or position would therefore
      // differ in the comparison below.
      for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i + 1);
      columns.push_back(arrow::Array::owning(t, 2, 1, {0x01}, values));
    }
  }
  auto bytes = arrow::write_stream(schema_ptr, {*arrow::RecordBatch::make(schema_ptr, columns)});
  ASSERT_TRUE(bytes) << bytes.error().message;
  auto r = arrow::read_stream(*bytes);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r->schema, *schema_ptr);
  for (size_t i = 0; i < types.size(); ++i) {
    const auto& a = r->batches[0].column(i);
    SCOPED_TRACE(types[i].to_string());
    EXPECT_EQ(a.type(), types[i]);
    EXPECT_EQ(a.length(), 2);
    if (types[i].layout() == arrow::Layout::FixedWidth) {
      EXPECT_TRUE(
          std::equal(columns[i].values().begin(), columns[i].values().end(), a.values().begin()));
    }
  }
  // Column 11 is large_utf8, counting from 0 in the list of types, and its slot 0 holds "hi".
  // Inserting a type ahead of it shifts this index.
  EXPECT_EQ(r->batches[0].column(11).bytes_at(0).size(), 2u);
}

// A batch of null-typed columns has no buffers at all; writers leave such an empty buffer list
// only 4-aligned, and it must still read (and our own output must read back).
TEST(IpcReader, ReadsBatchesWithoutBuffers) {
  auto schema_ptr = std::make_shared<arrow::Schema>();
  std::vector<arrow::Array> columns;
  for (int i = 0; i < 3; ++i) {
    schema_ptr->fields.push_back(arrow::Field{"n" + std::to_string(i), DataType::null(), true, {}});
    columns.push_back(arrow::Array::owning(DataType::null(), 4, 4, {}, {}));
  }
  auto bytes = arrow::write_stream(schema_ptr, {*arrow::RecordBatch::make(schema_ptr, columns)});
  ASSERT_TRUE(bytes) << bytes.error().message;
  auto r = arrow::read_stream(*bytes);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->batches.size(), 1u);
  EXPECT_EQ(r->batches[0].num_columns(), 3u);
  EXPECT_EQ(r->batches[0].column(2).length(), 4);
}

// Each checklist item: a stream, and the message of its refusal.
TEST(IpcReader, RefusalsWithTheirMessages) {
  using Mutate = std::function<void(BatchSpec&)>;
  // Starts from a batch that reads and applies one change, so the refusal comes from that change.
  // In the body, validity is at 0, offsets start at 8 and text at 32. So body[0] = 0x09 (1001)
  // leaves slots 1 and 2 null, against a declared count of 1; body[8 + 8] = 1 turns the third
  // offset from 3 into 1, and slot 1 then runs from 3 back to 1; body[32 + 4] = 0xC3 replaces the
  // "a" of "mark" with a lead byte that "r" cannot continue.
  auto utf8 = [](Mutate m) {
    BatchSpec s = utf8_batch();
    m(s);
    return stream_of({utf8_field()}, s);
  };
  // The same for the integer column, whose body is 32 bytes. The 8-byte end marker comes after it,
  // which is why a declared body length of 64 is reported against 40 bytes left.
  auto int64 = [](Mutate m) {
    BatchSpec s = int64_batch();
    m(s);
    return stream_of({int64_field()}, s);
  };
  // No batch follows, so these refusals have to come from reading the schema itself.
  auto field = [](FieldSpec f) { return concat({schema({f}), eos()}); };
  // One field node, no rows and no buffers are enough here, since the refusal expected is about
  // the column's type and not about its contents.
  auto nested = [](FieldSpec f) {
    BatchSpec s;
    s.nodes = {fb::FieldNode(0, 0)};
    return stream_of({f}, s);
  };
  // The marker and the size of 8 are well formed and all 8 bytes are present, so the framing
  // passes and the failure is left to the flatbuffer check.
  const Bytes garbage_meta = concat({le<uint32_t>({0xFFFFFFFFu, 8}), Bytes(8, 0xFF)});
  struct Case {
    const char* name;
    Bytes stream;
    const char* message;
  };
  // The prefix is part of what is checked: "ipc reader" for failures up to and including the
  // schema message, "ipc decode" for those in the messages after it. Garbage metadata is therefore
  // listed twice, once in each position. Column, field, buffer and slot numbers in the messages
  // count from 0.
  const Case cases[] = {
      // Framing.
      {"empty input", {}, "arrow: ipc reader: the stream ends before its schema"},
      {"end marker first", eos(), "arrow: ipc reader: the stream ends before its schema"},
      {"partial word",
       {0xFF, 0xFF, 0xFF},
       "arrow: ipc reader: truncated message: 3 bytes where 4 are needed"},
      {"partial size",
       {0xFF, 0xFF, 0xFF, 0xFF, 0x10},
       "arrow: ipc reader: truncated message: 5 bytes where 8 are needed"},
      {"negative metadata size", le<int32_t>({-1, -8}),
       "arrow: ipc reader: negative metadata size -8"},
      {"negative legacy word", le<int32_t>({-5}), "arrow: ipc reader: negative metadata size -5"},
      {"metadata past the input", concat({le<int32_t>({-1, 1000}), Bytes(8, 0)}),
       "arrow: ipc reader: metadata size 1000 exceeds the 8 bytes left"},
      {"metadata not a flatbuffer", garbage_meta,
       "arrow: ipc reader: message metadata is not a valid flatbuffer"},
      {"file instead of stream",
       {'A', 'R', 'R', 'O', 'W', '1', 0, 0},
       "arrow: ipc reader: the input is an Arrow file, not a stream"},
      {"old metadata version",
       schema({utf8_field()}, knobs([](SchemaKnobs& k) { k.version = fb::MetadataVersion_V3; })),
       "arrow: ipc reader: unsupported metadata version V3"},
      {"batch before schema", batch(int64_batch()),
       "arrow: ipc reader: the stream does not begin with a schema message"},
      {"truncated batch prefix", concat({schema({int64_field()}), Bytes{0xFF, 0xFF}}),
       "arrow: ipc decode: truncated message: 2 bytes where 4 are needed"},
      {"body past the input", int64([](BatchSpec& s) { s.body_length = 64; }),
       "arrow: ipc decode: body length 64 exceeds the 40 bytes left"},
      {"negative body length", int64([](BatchSpec& s) { s.body_length = -8; }),
       "arrow: ipc decode: negative body length -8"},
      {"garbage batch metadata", concat({schema({int64_field()}), garbage_meta}),
       "arrow: ipc decode: message metadata is not a valid flatbuffer"},
      // Message kinds.
      {"second schema", concat({schema({int64_field()}), schema({int64_field()})}),
       "arrow: ipc decode: a second schema message"},
      {"dictionary batch",
       int64([](BatchSpec& s) { s.header_type = fb::MessageHeader_DictionaryBatch; }),
       "arrow: ipc decode: dictionary batches are not supported"},
      {"tensor", int64([](BatchSpec& s) { s.header_type = fb::MessageHeader_Tensor; }),
       "arrow: ipc decode: tensor messages are not supported"},
      {"no header", int64([](BatchSpec& s) { s.header_type = fb::MessageHeader_NONE; }),
       "arrow: ipc decode: message has no header"},
      {"unknown header", int64([](BatchSpec& s) { s.header_type = 9; }),
       "arrow: ipc decode: unknown message header type 9"},
      // Schema.
      {"schema with a body",
       schema({utf8_field()}, knobs([](SchemaKnobs& k) { k.body = Bytes(8, 0); })),
       "arrow: ipc reader: schema message carries a body of 8 bytes"},
      {"big endian",
       schema({utf8_field()}, knobs([](SchemaKnobs& k) { k.endianness = fb::Endianness_Big; })),
       "arrow: ipc reader: big-endian bodies are not supported"},
      {"no field list", schema({}, knobs([](SchemaKnobs& k) { k.omit_fields = true; })),
       "arrow: ipc reader: schema lacks its field list"},
      {"type code none", field(fspec([](FieldSpec& f) { f.tag = 0; })),
       "arrow: ipc reader: field 0 has unknown type code 0"},
      {"type code from the future", field(fspec([](FieldSpec& f) { f.tag = 27; })),
       "arrow: ipc reader: field 0 has unknown type code 27"},
      {"type table absent", field(fspec([](FieldSpec& f) { f.table = nullptr; })),
       "arrow: ipc reader: field 0 lacks its type table"},
      {"int width", field({fb::Type_Int, [](FBB& b) { return fb::CreateInt(b, 7).Union(); }}),
       "arrow: ipc reader: field 0 has an invalid integer bit width 7"},
      {"decimal width",
       field({fb::Type_Decimal, [](FBB& b) { return fb::CreateDecimal(b, 10, 2, 100).Union(); }}),
       "arrow: ipc reader: field 0 has an invalid decimal bit width 100"},
      {"timestamp unit",
       field({fb::Type_Timestamp,
              [](FBB& b) { return fb::CreateTimestamp(b, static_cast<fb::TimeUnit>(9)).Union(); }}),
       "arrow: ipc reader: field 0 has an invalid timestamp unit 9"},
      {"metadata without key", field(fspec([](FieldSpec& f) { f.keyless_meta = true; })),
       "arrow: ipc reader: a metadata entry lacks its key or value"},
      // Types outside the subset: the schema reads, a batch is refused.
      {"nested",
       nested({fb::Type_List, [](FBB& b) { return fb::CreateList(b).Union(); }, false, true}),
       "arrow: ipc decode: column 0 has type List, which is not supported"},
      {"dictionary encoded", nested(fspec([](FieldSpec& f) { f.dictionary = true; })),
       "arrow: ipc decode: column 0 has type Dictionary(Utf8), which is not supported"},
      {"view", nested({fb::Type_Utf8View, [](FBB& b) { return fb::CreateUtf8View(b).Union(); }}),
       "arrow: ipc decode: column 0 has type Utf8View, which is not supported"},
      {"compressed", int64([](BatchSpec& s) { s.compressed = true; }),
       "arrow: ipc decode: compressed record batches are not supported"},
      {"old compression marker", int64([](BatchSpec& s) {
         // The batch has no compression table and its body is plain, so this metadata entry alone
         // must bring about the refusal.
         s.message_metadata = {{"ARROW:experimental_compression", "ZSTD"}};
       }),
       "arrow: ipc decode: compressed record batches are not supported"},
      {"variadic buffers", int64([](BatchSpec& s) { s.variadic = true; }),
       "arrow: ipc decode: view columns are not supported"},
      // Record batch structure.
      {"negative rows", int64([](BatchSpec& s) { s.length = -1; }),
       "arrow: ipc decode: negative row count -1"},
      {"nodes absent", int64([](BatchSpec& s) { s.omit_nodes = true; }),
       "arrow: ipc decode: record batch lacks its field nodes"},
      {"buffers absent", int64([](BatchSpec& s) { s.omit_buffers = true; }),
       "arrow: ipc decode: record batch lacks its buffer list"},
      {"node count", int64([](BatchSpec& s) { s.nodes.push_back(fb::FieldNode(4, 0)); }),
       "arrow: ipc decode: record batch has 2 field nodes for 1 fields"},
      {"buffer count", utf8([](BatchSpec& s) { s.buffers.pop_back(); }),
       "arrow: ipc decode: record batch has 2 buffers where its fields need 3"},
      {"node length", int64([](BatchSpec& s) { s.nodes = {fb::FieldNode(3, 0)}; }),
       "arrow: ipc decode: column 0 has 3 rows where the batch has 4"},
      {"null count above length", int64([](BatchSpec& s) { s.nodes = {fb::FieldNode(4, 5)}; }),
       "arrow: ipc decode: column 0: null count 5 outside 0..4"},
      {"negative null count", int64([](BatchSpec& s) { s.nodes = {fb::FieldNode(4, -1)}; }),
       "arrow: ipc decode: column 0: null count -1 outside 0..4"},
      // Buffers inside the body.
      {"negative offset", int64([](BatchSpec& s) { s.buffers[1] = fb::Buffer(-8, 8); }),
       "arrow: ipc decode: buffer 1 has offset -8 and length 8"},
      {"buffer past the body", int64([](BatchSpec& s) { s.buffers[1] = fb::Buffer(8, 32); }),
       "arrow: ipc decode: buffer 1 (32 bytes at 8) lies outside the 32-byte body"},
      {"buffer offset overflow",
       int64([](BatchSpec& s) { s.buffers[1] = fb::Buffer(8, INT64_MAX); }),
       "arrow: ipc decode: buffer 1 (9223372036854775807 bytes at 8) lies outside the 32-byte "
       "body"},
      {"unaligned buffer", utf8([](BatchSpec& s) { s.buffers[1] = fb::Buffer(4, 20); }),
       "arrow: ipc decode: buffer 1 starts at 4, not a multiple of 8"},
      // Contents.
      {"validity missing", utf8([](BatchSpec& s) { s.buffers[0] = fb::Buffer(0, 0); }),
       "arrow: ipc decode: column 0: validity bitmap of 0 bytes is too short for 4 rows"},
      {"null count disagrees", utf8([](BatchSpec& s) { s.body[0] = 0x09; }),
       "arrow: ipc decode: column 0: null count 1 disagrees with the validity bitmap (2 nulls)"},
      {"values short", int64([](BatchSpec& s) { s.buffers[1] = fb::Buffer(0, 24); }),
       "arrow: ipc decode: column 0: values buffer of 24 bytes is too short for 4 rows of 8 bytes"},
      {"bool values short", concat({schema({bool_field()}), batch(spec([](BatchSpec& s) {
                                      // Nine one-bit values need (9 + 7) / 8 = 2 bytes, while the
                                      // values buffer below declares 1. The body has 8 bytes, so
                                      // the declared length is what falls short, not the data.
                                      s.length = 9;
                                      s.nodes = {fb::FieldNode(9, 0)};
                                      s.buffers = {fb::Buffer(0, 0), fb::Buffer(0, 1)};
                                      s.body = Bytes(8, 0);
                                    }))}),
       "arrow: ipc decode: column 0: value bitmap of 1 bytes is too short for 9 rows"},
      {"offsets short", utf8([](BatchSpec& s) { s.buffers[1] = fb::Buffer(8, 16); }),
       "arrow: ipc decode: column 0: offsets buffer of 16 bytes is too short for 4 rows"},
      {"offsets decrease", utf8([](BatchSpec& s) { s.body[8 + 8] = 1; }),
       "arrow: ipc decode: column 0: offsets decrease at slot 1: 1 after 3"},
      {"offset past data", utf8([](BatchSpec& s) { s.buffers[2] = fb::Buffer(32, 6); }),
       "arrow: ipc decode: column 0: offset 7 at slot 3 is past the 6 bytes of data"},
      {"negative first offset", utf8([](BatchSpec& s) {
         // Sets all four bytes of the first 32-bit offset, which reads as -1 in two's complement.
         s.body[8] = 0xFF, s.body[9] = 0xFF, s.body[10] = 0xFF, s.body[11] = 0xFF;
       }),
       "arrow: ipc decode: column 0: negative first offset -1"},
      {"text not UTF-8", utf8([](BatchSpec& s) { s.body[32 + 4] = 0xC3; }),
       "arrow: ipc decode: column 0: slot 3 of a text column is not valid UTF-8"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong message,
  // labelled with the name of its case.
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.stream), c.message) << c.name;
  }
}

// A good batch follows the bad one on purpose: a reader that skipped the failed message and went
// on would return it from the second next(), and the test would stop there.
TEST(IpcReader, FailsTheSameWayAfterAFailure) {
  BatchSpec bad = int64_batch();
  // The node claims 3 rows while the batch still says 4. The framing stays intact, so the next
  // message could be found.
  bad.nodes = {fb::FieldNode(3, 0)};
  Bytes bytes = concat({schema({int64_field()}), batch(bad), batch(int64_batch()), eos()});
  auto reader = arrow::StreamReader::open(bytes);
  ASSERT_TRUE(reader);
  auto first = reader->next();
  ASSERT_FALSE(first);
  auto second = reader->next();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, first.error().message);
}

// Covers refusals at three points: when the stream is opened, when a batch is written, and when a
// record batch is first put together.
TEST(IpcWriter, RefusesWhatItCannotWrite) {
  auto schema_ptr = std::make_shared<arrow::Schema>();
  schema_ptr->fields.push_back({"s", DataType::utf8(), false, {}});
  auto w = arrow::StreamWriter::open(schema_ptr);
  ASSERT_TRUE(w);
  auto wrong = arrow::Array::owning(DataType::binary(), 0, 0, {}, {});
  // A record batch is checked against its own schema when made, so the Binary column needs a
  // schema that agrees with it. The batch is then valid by itself, and the mismatch is left for
  // the writer to find.
  auto other = std::make_shared<arrow::Schema>();
  other->fields.push_back({"s", DataType::binary(), true, {}});
  auto b = arrow::RecordBatch::make(other, {wrong});
  ASSERT_TRUE(b);
  auto ok = w->write(*b);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message, "column 0 has type Binary where the stream has Utf8");
  // A refused write does not spoil the stream: it can still be finished, but only once.
  ASSERT_TRUE(w->finish());
  EXPECT_EQ(w->finish().error().message, "the stream is already finished");

  // Record batches check their columns against the schema.
  auto none = arrow::RecordBatch::make(std::make_shared<arrow::Schema>(), {});
  // With neither a column nor a row count there is nothing to take the batch's length from.
  EXPECT_EQ(none.error().message, "a record batch needs a row count or at least one column");
  EXPECT_EQ(arrow::RecordBatch::make(schema_ptr, {wrong}).error().message,
            "column 0 has type Binary where the schema has Utf8");
  // One row whose validity bit is 0, with offsets 0, 0. Its type matches the schema, so the check
  // gets past the types and fails on the null in a field declared not nullable.
  auto nulls = arrow::Array::owning(DataType::utf8(), 1, 1, {0}, le<int32_t>({0, 0}));
  EXPECT_EQ(arrow::RecordBatch::make(schema_ptr, {nulls}).error().message,
            "column 0 (\"s\") is not nullable but holds 1 nulls");
  auto nested = std::make_shared<arrow::Schema>();
  DataType list = DataType::of(arrow::TypeId::List);
  nested->fields.push_back({"l", list, true, {}});
  // The type is refused at open, before any batch is handed over.
  EXPECT_EQ(arrow::StreamWriter::open(nested).error().message, "type List cannot be written");
}

}  // namespace
}  // namespace quorvex::columnar
