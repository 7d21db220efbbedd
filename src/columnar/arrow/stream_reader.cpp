/*
 * Turns the bytes of an Arrow IPC stream into a schema and record batches whose arrays point into
 * those bytes. Each step frames one message at the read position, verifies an aligned copy of its
 * metadata, cuts its body out of the input and moves the position past both. `open` takes the
 * first message as the schema and keeps one shared type per field; `next` holds each later message
 * against that schema and hands its buffers to the fields in order. Checks on buffer contents are
 * left to `Array::make`, those on the batch as a whole to `RecordBatch::make`. `read_stream`
 * drives the two until the stream ends and returns all batches or an error.
 */
#include "columnar/arrow/stream_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "columnar/arrow/ipc_generated.h"
#include "columnar/arrow/wire.hpp"

namespace quorvex::columnar::arrow {

namespace {

namespace fbs = flatbuffers;

// One message's verified metadata (in its own 8-aligned copy) and its body (borrowed).
struct Message {
  // 64-bit words make the copy 8-aligned whatever the input's address. Moving a Message keeps the
  // vector's heap block, so `root` stays valid; in a copied Message `root` would still point into
  // the source's storage.
  std::vector<uint64_t> storage;  // keeps `root` alive
  const fb::Message* root = nullptr;
  std::span<const uint8_t> body;
};

// Reads the message at `pos`, or none at the end of the stream (end marker, legacy end marker,
// or no bytes left). Advances `pos` past what was read.
std::expected<std::optional<Message>, ArrowError> read_message(std::span<const uint8_t> in,
                                                               size_t& pos) {
  // Needs `pos` <= in.size(), or the subtraction wraps. Callers start at 0, and `pos` grows only
  // by sizes checked here.
  const size_t left = in.size() - pos;
  if (left == 0) return std::nullopt;
  if (left < 4)
    return arrow_failure(fmt::format("truncated message: {} bytes where 4 are needed", left));
  // -1 is the continuation marker FF FF FF FF. The bytes FF FF FF FF 10 01 00 00 give a metadata
  // size of 272 and a prefix of 8; 10 01 00 00 alone gives the same size with a prefix of 4.
  const int32_t first = load_le<int32_t>(in.data() + pos);
  int64_t meta_size;
  size_t prefix;
  if (first == -1) {
    if (left < 8) {
      return arrow_failure(fmt::format("truncated message: {} bytes where 8 are needed", left));
    }
    meta_size = load_le<int32_t>(in.data() + pos + 4);
    prefix = 8;
  } else {
    meta_size = first;  // the older framing without the continuation marker
    prefix = 4;
  }
  // A size of zero ends the stream in both framings: `pos` moves by 8 after a continuation marker
  // and by 4 without one.
  if (meta_size == 0) {
    pos += prefix;
    return std::nullopt;
  }
  // A first word of -2 is no marker, so it counts as an older-framing size and ends up here. The
  // unsigned casts below rely on this check.
  if (meta_size < 0) return arrow_failure(fmt::format("negative metadata size {}", meta_size));
  if (static_cast<uint64_t>(meta_size) > left - prefix) {
    return arrow_failure(
        fmt::format("metadata size {} exceeds the {} bytes left", meta_size, left - prefix));
  }
  // The flatbuffer verifier refuses buffers of 2^31 - 1 bytes and more by assertion.
  if (static_cast<uint64_t>(meta_size) >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    return arrow_failure(fmt::format("metadata size {} is too large", meta_size));
  }

  Message m;
  const auto size = static_cast<size_t>(meta_size);
  // Rounds up to whole words: 13 bytes take 2 words. The verifier is still given 13, so the 3 zero
  // bytes of fill are not part of the message.
  m.storage.resize((size + 7) / 8);
  std::memcpy(m.storage.data(), in.data() + pos + prefix, size);
  const auto* meta = reinterpret_cast<const uint8_t*>(m.storage.data());
  // The table limit grows with the message, so that large schemas pass while the verifier's work
  // stays bounded: 1000 bytes allow 8000 tables. The cap also keeps the value within the 32-bit
  // uoffset_t, which 8 times a size near 2^31 would overflow. 128 is the nesting depth.
  const uint64_t max_tables = std::min<uint64_t>(8 * static_cast<uint64_t>(size), 1u << 30);
  fbs::Verifier verifier(meta, size, 128, static_cast<fbs::uoffset_t>(max_tables));
  if (!fb::VerifyMessageBuffer(verifier)) {
    return arrow_failure("message metadata is not a valid flatbuffer");
  }
  // GetMessage only casts the pointer and checks nothing, so it has to follow the verification.
  m.root = fb::GetMessage(meta);
  const auto version = m.root->version();
  if (version != fb::MetadataVersion_V4 && version != fb::MetadataVersion_V5) {
    // The enum counts from V1 = 0, hence the + 1: a value of 2 is reported as V3.
    return arrow_failure(
        fmt::format("unsupported metadata version V{}", static_cast<int>(version) + 1));
  }
  const int64_t body_length = m.root->body_length();
  // Cannot wrap, since `size` was checked against `left - prefix` above.
  const size_t after_meta = left - prefix - size;
  if (body_length < 0) return arrow_failure(fmt::format("negative body length {}", body_length));
  if (static_cast<uint64_t>(body_length) > after_meta) {
    return arrow_failure(
        fmt::format("body length {} exceeds the {} bytes left", body_length, after_meta));
  }
  // The body begins right after the stated metadata size. No padding is skipped here, so that size
  // must already include it.
  m.body = in.subspan(pos + prefix + size, static_cast<size_t>(body_length));
  // Only a complete message moves `pos`; the failures above leave it in place. A prefix of 8, 272
  // bytes of metadata and a body of 640 advance it by 920.
  pos += prefix + size + static_cast<size_t>(body_length);
  return m;
}

// A missing list reads as an empty one. Order and repeated keys are kept, and the texts are
// copied, so the result does not depend on the message's storage.
std::expected<std::vector<KeyValue>, ArrowError> read_metadata(
    const fbs::Vector<fbs::Offset<fb::KeyValue>>* entries) {
  std::vector<KeyValue> out;
  if (entries == nullptr) return out;
  out.reserve(entries->size());
  for (const fb::KeyValue* kv : *entries) {
    // The schema of the metadata does not make keys and values required, so a verified buffer can
    // still lack them.
    if (kv == nullptr || kv->key() == nullptr || kv->value() == nullptr) {
      return arrow_failure("a metadata entry lacks its key or value");
    }
    out.emplace_back(kv->key()->str(), kv->value()->str());
  }
  return out;
}

bool is_aligned(const void* p, size_t align) { return reinterpret_cast<uintptr_t>(p) % align == 0; }

// Takes an int because the verifier does not check enum values. The range has to be tested before
// the unit is narrowed to uint8_t, where 256 would turn into 0.
bool is_time_unit(int v) { return v >= 0 && v <= 3; }

// The field's type as far as the metadata describes it. Types outside the flat layouts are
// kept (and refused when a batch is decoded); malformed parameters are refused here.
std::expected<DataType, ArrowError> read_type(const fb::Field& f, size_t index) {
  const auto tag = static_cast<uint8_t>(f.type_type());
  // 0 is the union's NONE. The upper bound keeps the cast to TypeId within the known codes, and
  // the cast relies on TypeId using the same numbers as the union.
  if (tag == 0 || tag > kMaxTypeCode) {
    return arrow_failure(fmt::format("field {} has unknown type code {}", index, tag));
  }
  // The verifier accepts a type code without its table. After this check, the type_as_ calls below
  // return a table, as each case matches the code.
  if (f.type() == nullptr)
    return arrow_failure(fmt::format("field {} lacks its type table", index));
  DataType t = DataType::of(static_cast<TypeId>(tag));
  auto bad = [&](std::string_view what, int64_t value) {
    return arrow_failure(fmt::format("field {} has an invalid {} {}", index, what, value));
  };
  switch (t.id) {
    case TypeId::Int: {
      const auto* p = f.type_as_Int();
      t.bit_width = p->bit_width();
      t.is_signed = p->is_signed();
      if (t.bit_width != 8 && t.bit_width != 16 && t.bit_width != 32 && t.bit_width != 64) {
        return bad("integer bit width", t.bit_width);
      }
      break;
    }
    case TypeId::FloatingPoint: {
      const int precision = f.type_as_FloatingPoint()->precision();
      if (precision < 0 || precision > 2) return bad("floating point precision", precision);
      // Precision 0, 1 and 2 become 16, 32 and 64 bits; `write_type` in the writer maps them back.
      t.bit_width = 16 << precision;
      break;
    }
    case TypeId::Decimal: {
      const auto* p = f.type_as_Decimal();
      t.precision = p->precision();
      t.scale = p->scale();
      t.bit_width = p->bit_width();
      if (t.bit_width != 32 && t.bit_width != 64 && t.bit_width != 128 && t.bit_width != 256) {
        return bad("decimal bit width", t.bit_width);
      }
      break;
    }
    case TypeId::Date: {
      const int unit = f.type_as_Date()->unit();
      if (unit != 0 && unit != 1) return bad("date unit", unit);
      t.unit = static_cast<uint8_t>(unit);
      break;
    }
    case TypeId::Time: {
      const auto* p = f.type_as_Time();
      if (!is_time_unit(p->unit())) return bad("time unit", p->unit());
      t.unit = static_cast<uint8_t>(p->unit());
      t.bit_width = p->bit_width();
      if (t.bit_width != 32 && t.bit_width != 64) return bad("time bit width", t.bit_width);
      break;
    }
    case TypeId::Timestamp: {
      const auto* p = f.type_as_Timestamp();
      if (!is_time_unit(p->unit())) return bad("timestamp unit", p->unit());
      t.unit = static_cast<uint8_t>(p->unit());
      // An absent timezone leaves the member unset, which is distinct from an empty text. The
      // writer keeps the two apart as well.
      if (p->timezone() != nullptr) t.timezone = p->timezone()->str();
      break;
    }
    case TypeId::Interval: {
      const int unit = f.type_as_Interval()->unit();
      if (unit < 0 || unit > 2) return bad("interval unit", unit);
      t.unit = static_cast<uint8_t>(unit);
      break;
    }
    case TypeId::Duration: {
      const int unit = f.type_as_Duration()->unit();
      if (!is_time_unit(unit)) return bad("duration unit", unit);
      t.unit = static_cast<uint8_t>(unit);
      break;
    }
    case TypeId::FixedSizeBinary: {
      t.byte_width = f.type_as_FixedSizeBinary()->byte_width();
      // A width of zero is accepted; a negative one would upset the size arithmetic done with it
      // later.
      if (t.byte_width < 0) return bad("fixed-size binary width", t.byte_width);
      break;
    }
    // Types with no parameters to read, such as Utf8 and Bool, pass through here, and so do those
    // whose batches are refused later.
    default:
      break;
  }
  // For a dictionary-encoded field the type table describes the dictionary's values, while batches
  // carry indices. The flag records that the type alone does not tell the column's layout.
  t.dictionary_encoded = f.dictionary() != nullptr;
  // An empty child list counts as no children; the writer emits one for every field.
  t.has_children = f.children() != nullptr && f.children()->size() > 0;
  return t;
}

// Copies every text out of the message, so the schema outlives it. The first bad field fails the
// whole schema, and the error carries the field's index where its type is at fault.
std::expected<std::shared_ptr<const Schema>, ArrowError> read_schema(const Message& m) {
  const auto* s = m.root->header_as_Schema();
  if (s == nullptr) return arrow_failure("schema message lacks its schema table");
  if (!m.body.empty()) {
    return arrow_failure(fmt::format("schema message carries a body of {} bytes", m.body.size()));
  }
  // Array's accessors copy values out without swapping bytes, so big-endian values would come out
  // wrong.
  if (s->endianness() != fb::Endianness_Little) {
    return arrow_failure("big-endian bodies are not supported");
  }
  // An absent list is refused, but an empty one is a valid schema without columns.
  if (s->fields() == nullptr) return arrow_failure("schema lacks its field list");
  auto schema = std::make_shared<Schema>();
  schema->fields.reserve(s->fields()->size());
  for (size_t i = 0; i < s->fields()->size(); ++i) {
    const fb::Field* f = s->fields()->Get(static_cast<fbs::uoffset_t>(i));
    if (f == nullptr) return arrow_failure(fmt::format("field {} is missing", i));
    auto type = read_type(*f, i);
    if (!type) return std::unexpected(type.error());
    auto metadata = read_metadata(f->custom_metadata());
    if (!metadata) return std::unexpected(metadata.error());
    // A field without a name gets an empty one rather than failing.
    schema->fields.push_back(Field{f->name() ? f->name()->str() : std::string(), std::move(*type),
                                   f->nullable(), std::move(*metadata)});
  }
  auto metadata = read_metadata(s->custom_metadata());
  if (!metadata) return std::unexpected(metadata.error());
  schema->metadata = std::move(*metadata);
  return schema;
}

// Gives each kind of unwanted message its own error. It runs before `header_as_RecordBatch`, which
// returns null for other kinds and could not tell them apart.
std::expected<void, ArrowError> check_header_type(const fb::Message& root) {
  switch (root.header_type()) {
    case fb::MessageHeader_RecordBatch:
      return {};
    case fb::MessageHeader_NONE:
      return arrow_failure("message has no header");
    case fb::MessageHeader_Schema:
      return arrow_failure("a second schema message");
    case fb::MessageHeader_DictionaryBatch:
      return arrow_failure("dictionary batches are not supported");
    case fb::MessageHeader_Tensor:
    case fb::MessageHeader_SparseTensor:
      return arrow_failure("tensor messages are not supported");
    default:
      return arrow_failure(
          fmt::format("unknown message header type {}", static_cast<int>(root.header_type())));
  }
}

// Settles the shape of the batch first, that is, supported types and the number of nodes and
// buffers, so that the column loop can index without further bounds checks. `types` must run
// parallel to the schema's fields.
std::expected<RecordBatch, ArrowError> read_batch(
    const Message& m, const std::shared_ptr<const Schema>& schema,
    const std::vector<std::shared_ptr<const DataType>>& types) {
  if (auto ok = check_header_type(*m.root); !ok) return std::unexpected(ok.error());
  // Compression can also be declared in the message's own metadata while the table's compression
  // field stays absent. Without this scan such buffers would be decoded as plain values.
  if (const auto* md = m.root->custom_metadata()) {
    for (const fb::KeyValue* kv : *md) {
      if (kv != nullptr && kv->key() != nullptr &&
          kv->key()->string_view() == "ARROW:experimental_compression") {
        return arrow_failure("compressed record batches are not supported");
      }
    }
  }
  const auto* rb = m.root->header_as_RecordBatch();
  if (rb == nullptr) return arrow_failure("record batch message lacks its table");
  if (rb->compression() != nullptr)
    return arrow_failure("compressed record batches are not supported");
  if (rb->variadic_buffer_counts() != nullptr && rb->variadic_buffer_counts()->size() > 0) {
    return arrow_failure("view columns are not supported");
  }
  const int64_t rows = rb->length();
  if (rows < 0) return arrow_failure(fmt::format("negative row count {}", rows));
  const auto& fields = schema->fields;
  size_t expected_buffers = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    // Checked per batch rather than in `open`, so a stream with an unsupported column still yields
    // its schema, and reads to its end if it holds no batches.
    if (fields[i].type.layout() == Layout::Unsupported) {
      return arrow_failure(fmt::format("column {} has type {}, which is not supported", i,
                                       fields[i].type.to_string()));
    }
    // An Int64, a Utf8 and a Null column need 2 + 3 + 0 = 5 buffers. The validity buffer is
    // counted even when a column has no nulls.
    expected_buffers += static_cast<size_t>(fields[i].type.buffer_count());
  }
  if (rb->nodes() == nullptr) return arrow_failure("record batch lacks its field nodes");
  if (rb->buffers() == nullptr) return arrow_failure("record batch lacks its buffer list");
  // The verifier only checks these struct vectors to 4 bytes; their 8-byte fields need 8. An
  // empty vector has no element to read, and writers leave it 4-aligned.
  if ((rb->nodes()->size() > 0 && !is_aligned(rb->nodes()->Data(), alignof(fb::FieldNode))) ||
      (rb->buffers()->size() > 0 && !is_aligned(rb->buffers()->Data(), alignof(fb::Buffer)))) {
    return arrow_failure("record batch field nodes or buffers are misaligned");
  }
  // Flat columns have no children, so there is exactly one node per field and node i belongs to
  // field i.
  if (rb->nodes()->size() != fields.size()) {
    return arrow_failure(fmt::format("record batch has {} field nodes for {} fields",
                                     rb->nodes()->size(), fields.size()));
  }
  // Equality means that `next_buffer` below ends exactly at the end of the list, with no buffer
  // missing and none left unclaimed.
  if (rb->buffers()->size() != expected_buffers) {
    return arrow_failure(fmt::format("record batch has {} buffers where its fields need {}",
                                     rb->buffers()->size(), expected_buffers));
  }

  // Each buffer as a view of the body, after checking it lies inside.
  auto buffer = [&](fbs::uoffset_t k) -> std::expected<std::span<const uint8_t>, ArrowError> {
    const fb::Buffer* b = rb->buffers()->Get(k);
    const int64_t offset = b->offset();
    const int64_t length = b->length();
    if (offset < 0 || length < 0) {
      return arrow_failure(fmt::format("buffer {} has offset {} and length {}", k, offset, length));
    }
    // Subtracts instead of adding, so a huge offset and length cannot overflow. In a 64-byte body,
    // 16 bytes at offset 56 fail because 16 > 64 - 56.
    if (static_cast<uint64_t>(offset) > m.body.size() ||
        static_cast<uint64_t>(length) > m.body.size() - static_cast<uint64_t>(offset)) {
      return arrow_failure(fmt::format("buffer {} ({} bytes at {}) lies outside the {}-byte body",
                                       k, length, offset, m.body.size()));
    }
    // This is the format's rule on offsets within the body and promises nothing about addresses,
    // as the input may start anywhere. An empty buffer may have any offset inside the body.
    if (length > 0 && offset % 8 != 0) {
      return arrow_failure(fmt::format("buffer {} starts at {}, not a multiple of 8", k, offset));
    }
    return m.body.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
  };

  std::vector<Array> columns;
  columns.reserve(fields.size());
  // Runs on across columns, because the buffer list is flat: an Int64 column takes buffers 0 and
  // 1, a Utf8 column after it takes 2 to 4.
  fbs::uoffset_t next_buffer = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const fb::FieldNode* node = rb->nodes()->Get(static_cast<fbs::uoffset_t>(i));
    if (node->length() != rows) {
      return arrow_failure(
          fmt::format("column {} has {} rows where the batch has {}", i, node->length(), rows));
    }
    // Filled in the order validity, values, data. Buffers that a layout lacks stay empty spans, so
    // a Null column passes three of them.
    std::span<const uint8_t> views[3];
    for (int k = 0; k < fields[i].type.buffer_count(); ++k) {
      auto view = buffer(next_buffer++);
      if (!view) return std::unexpected(view.error());
      views[k] = *view;
    }
    // The null count, buffer sizes, offsets and text are checked here; until this point only the
    // places of the buffers are known to be right.
    auto array =
        Array::make(types[i], node->length(), node->null_count(), views[0], views[1], views[2]);
    if (!array) {
      return arrow_failure(fmt::format("column {}: {}", i, array.error().message));
    }
    columns.push_back(std::move(*array));
  }
  // Passes the row count along, since a batch without columns has no other source for it.
  return RecordBatch::make(schema, std::move(columns), rows);
}

}  // namespace

std::expected<StreamReader, ArrowError> StreamReader::open(std::span<const uint8_t> input) {
  static constexpr std::string_view kFileMagic = "ARROW1";
  // Read as a stream, the letters "ARRO" would count as a metadata size of 1330795073 and give a
  // misleading error.
  if (input.size() >= kFileMagic.size() &&
      std::memcmp(input.data(), kFileMagic.data(), kFileMagic.size()) == 0) {
    return arrow_failure("the input is an Arrow file, not a stream");
  }
  StreamReader r;
  r.input_ = input;
  auto m = read_message(input, r.pos_);
  if (!m) return std::unexpected(m.error());
  // Covers both an empty input and one that starts with an end marker.
  if (!*m) return arrow_failure("the stream ends before its schema");
  if ((*m)->root->header_type() != fb::MessageHeader_Schema) {
    return arrow_failure("the stream does not begin with a schema message");
  }
  auto schema = read_schema(**m);
  if (!schema) return std::unexpected(schema.error());
  r.schema_ = std::move(*schema);
  // Each field's type, shared with the schema itself (aliasing: no copy of its texts).
  r.types_.reserve(r.schema_->fields.size());
  // Each pointer refers into the schema's field vector, which must not change from here on. It
  // shares ownership of the whole schema, so arrays keep their types after the reader is gone.
  for (const Field& f : r.schema_->fields) r.types_.emplace_back(r.schema_, &f.type);
  return r;
}

std::expected<std::optional<RecordBatch>, ArrowError> StreamReader::next() {
  if (failed_) return std::unexpected(*failed_);
  if (ended_) return std::nullopt;
  auto m = read_message(input_, pos_);
  // Three outcomes meet here: an error, an empty optional for the end, or a message. Once the end
  // is seen, bytes after the marker are not looked at.
  if (m && !*m) {
    ended_ = true;
    return std::nullopt;
  }
  std::expected<RecordBatch, ArrowError> batch =
      m ? read_batch(**m, schema_, types_) : std::unexpected(m.error());
  if (!batch) {
    // `read_message` has already moved past a batch that fails to decode. Without the stored error
    // the next call would go on with the following batch and silently drop this one.
    failed_ = batch.error();
    return std::unexpected(batch.error());
  }
  return std::move(*batch);
}

// All or nothing: a failure in a later batch discards those already read.
std::expected<StreamContents, ColumnError> read_stream(std::span<const uint8_t> input) {
  auto reader = StreamReader::open(input);
  if (!reader) return std::unexpected(ColumnError::arrow("ipc reader: " + reader.error().message));
  StreamContents out;
  out.schema = reader->schema();
  for (;;) {
    auto batch = reader->next();
    if (!batch) return std::unexpected(ColumnError::arrow("ipc decode: " + batch.error().message));
    if (!*batch) break;
    out.batches.push_back(std::move(**batch));
  }
  return out;
}

}  // namespace quorvex::columnar::arrow
