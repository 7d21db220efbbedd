/*
 * Encodes a schema and record batches as an Arrow IPC stream in one growing byte vector. `open`
 * writes the schema message behind an optional run of prefix bytes, `write` appends one message
 * per batch, and `finish` appends the end marker, after which both `write` and `finish` fail. A
 * batch is planned before it is copied: a list of sources and a matching list of offsets are built
 * first, the metadata is made from the offsets, and the bytes follow in the same order.
 * `write_stream` makes these calls in sequence and hands out the bytes.
 */
#include "columnar/arrow/stream_writer.hpp"

#include <fmt/format.h>

#include <cstring>

#include "columnar/arrow/ipc_generated.h"
#include "columnar/arrow/wire.hpp"

namespace quorvex::columnar::arrow {

namespace {

namespace fbs = flatbuffers;

// An empty list gives a null offset, which leaves the field out of its table; the reader takes
// that as empty. All strings and entries are finished before the vector starts, because a
// flatbuffer object cannot be built inside another.
fbs::Offset<fbs::Vector<fbs::Offset<fb::KeyValue>>> write_metadata(
    fbs::FlatBufferBuilder& fbb, const std::vector<KeyValue>& metadata) {
  if (metadata.empty()) return 0;
  std::vector<fbs::Offset<fb::KeyValue>> entries;
  entries.reserve(metadata.size());
  for (const auto& [key, value] : metadata) {
    auto k = fbb.CreateString(key);
    auto v = fbb.CreateString(value);
    entries.push_back(fb::CreateKeyValue(fbb, k, v));
  }
  return fbb.CreateVector(entries);
}

// Returns the union's tag with the offset of its table. The offset has lost its type, so the two
// must be stored together or readers would take the table for another one.
std::expected<std::pair<fb::Type, fbs::Offset<void>>, ArrowError> write_type(
    fbs::FlatBufferBuilder& fbb, const DataType& t) {
  using R = std::pair<fb::Type, fbs::Offset<void>>;
  if (t.layout() == Layout::Unsupported) {
    return arrow_failure(fmt::format("type {} cannot be written", t.to_string()));
  }
  const auto time_unit = static_cast<fb::TimeUnit>(t.unit);
  switch (t.id) {
    case TypeId::Null:
      return R{fb::Type_Null, fb::CreateNull(fbb).Union()};
    case TypeId::Int:
      return R{fb::Type_Int, fb::CreateInt(fbb, t.bit_width, t.is_signed).Union()};
    case TypeId::FloatingPoint: {
      // The inverse of the reader's 16 << precision: 16 bits give HALF, 32 give SINGLE and other
      // widths DOUBLE.
      const auto precision = t.bit_width == 16   ? fb::Precision_HALF
                             : t.bit_width == 32 ? fb::Precision_SINGLE
                                                 : fb::Precision_DOUBLE;
      return R{fb::Type_FloatingPoint, fb::CreateFloatingPoint(fbb, precision).Union()};
    }
    case TypeId::Binary:
      return R{fb::Type_Binary, fb::CreateBinary(fbb).Union()};
    case TypeId::Utf8:
      return R{fb::Type_Utf8, fb::CreateUtf8(fbb).Union()};
    case TypeId::Bool:
      return R{fb::Type_Bool, fb::CreateBool(fbb).Union()};
    case TypeId::Decimal:
      return R{fb::Type_Decimal, fb::CreateDecimal(fbb, t.precision, t.scale, t.bit_width).Union()};
    case TypeId::Date:
      return R{fb::Type_Date, fb::CreateDate(fbb, static_cast<fb::DateUnit>(t.unit)).Union()};
    case TypeId::Time:
      return R{fb::Type_Time, fb::CreateTime(fbb, time_unit, t.bit_width).Union()};
    case TypeId::Timestamp: {
      // An unset timezone stays absent, while an empty one is written as an empty string.
      fbs::Offset<fbs::String> tz = t.timezone ? fbb.CreateString(*t.timezone) : 0;
      return R{fb::Type_Timestamp, fb::CreateTimestamp(fbb, time_unit, tz).Union()};
    }
    case TypeId::Interval:
      return R{fb::Type_Interval,
               fb::CreateInterval(fbb, static_cast<fb::IntervalUnit>(t.unit)).Union()};
    case TypeId::Duration:
      return R{fb::Type_Duration, fb::CreateDuration(fbb, time_unit).Union()};
    case TypeId::FixedSizeBinary:
      return R{fb::Type_FixedSizeBinary, fb::CreateFixedSizeBinary(fbb, t.byte_width).Union()};
    case TypeId::LargeBinary:
      return R{fb::Type_LargeBinary, fb::CreateLargeBinary(fbb).Union()};
    case TypeId::LargeUtf8:
      return R{fb::Type_LargeUtf8, fb::CreateLargeUtf8(fbb).Union()};
    default:
      return arrow_failure(fmt::format("type {} cannot be written", t.to_string()));
  }
}

// Frames a finished flatbuffer: marker, padded metadata size, metadata; the message's body, if
// any, follows.
void append_message(std::vector<uint8_t>& out, const fbs::FlatBufferBuilder& fbb) {
  const size_t size = fbb.GetSize();
  // The 8 bytes of marker and size count towards the alignment, so that the body after them starts
  // on a multiple of it from the message's start. With an alignment of 64, 200 bytes of metadata
  // give 271 / 64 * 64 - 8 = 248, which makes 256 with the marker and size.
  const size_t padded = (size + 8 + kIpcAlignment - 1) / kIpcAlignment * kIpcAlignment - 8;
  append_le<uint32_t>(out, kContinuationMarker);
  // States the padded size, since a reader looks for the body directly after that many bytes.
  append_le<int32_t>(out, static_cast<int32_t>(padded));
  const uint8_t* p = fbb.GetBufferPointer();
  out.insert(out.end(), p, p + size);
  out.resize(out.size() + (padded - size), 0);
}

}  // namespace

std::expected<StreamWriter, ArrowError> StreamWriter::open(std::shared_ptr<const Schema> schema,
                                                           size_t prefix, size_t capacity) {
  fbs::FlatBufferBuilder fbb(1024);
  std::vector<fbs::Offset<fb::Field>> fields;
  fields.reserve(schema->fields.size());
  for (const Field& f : schema->fields) {
    // Name, type, children and metadata all have to be complete before CreateField starts the
    // field's own table.
    auto name = fbb.CreateString(f.name);
    auto type = write_type(fbb, f.type);
    if (!type) return std::unexpected(type.error());
    // Writes an empty child list instead of none; StreamReader counts both as no children.
    auto children = fbb.CreateVector(std::vector<fbs::Offset<fb::Field>>{});
    auto metadata = write_metadata(fbb, f.metadata);
    fields.push_back(
        fb::CreateField(fbb, name, f.nullable, type->first, type->second, 0, children, metadata));
  }
  auto field_vector = fbb.CreateVector(fields);
  auto metadata = write_metadata(fbb, schema->metadata);
  auto header = fb::CreateSchema(fbb, fb::Endianness_Little, field_vector, metadata);
  // The final 0 is the body length. A schema has no buffers, and the reader refuses one that comes
  // with a body.
  fbb.Finish(
      fb::CreateMessage(fbb, fb::MetadataVersion_V5, fb::MessageHeader_Schema, header.Union(), 0));

  StreamWriter w;
  w.schema_ = std::move(schema);
  w.out_.reserve(capacity);
  // Leaves `prefix` zero bytes at the front, and the stream starts behind them. Offsets inside
  // messages count from each message's own body, so the prefix does not affect them.
  w.out_.resize(prefix);
  append_message(w.out_, fbb);
  return w;
}

std::expected<void, ArrowError> StreamWriter::write(const RecordBatch& batch) {
  // Every check comes before the first append to `out_`, so a refused batch leaves the stream as
  // it was and another can still be written.
  if (finished_) return arrow_failure("the stream is already finished");
  const auto& fields = schema_->fields;
  if (batch.num_columns() != fields.size()) {
    return arrow_failure(fmt::format("a batch of {} columns does not fit the stream's {} fields",
                                     batch.num_columns(), fields.size()));
  }
  // The body's buffers are laid out first, so that the message's metadata, which states their
  // places, can go ahead of them and each buffer is copied once, straight into the stream.
  struct Source {
    const uint8_t* bytes = nullptr;  // nullptr: `length` zero bytes
    size_t length = 0;
    uint8_t last_mask = 0xFF;  // applied to the last byte (a bitmap's unused bits cleared)
  };
  std::vector<fb::FieldNode> nodes;
  std::vector<fb::Buffer> buffers;
  std::vector<Source> sources;
  size_t body_size = 0;
  // Records the offset before `body_size` grows, and the length without padding. With an alignment
  // of 64, buffers of 10 and 40 bytes get offsets 0 and 64 and leave `body_size` at 128. The outer
  // modulo keeps an already aligned size from gaining a whole extra block.
  auto add_buffer = [&](Source source) {
    buffers.emplace_back(static_cast<int64_t>(body_size), static_cast<int64_t>(source.length));
    body_size += source.length;
    body_size += (kIpcAlignment - body_size % kIpcAlignment) % kIpcAlignment;
    sources.push_back(source);
  };
  // Ten bits take 2 bytes with a mask of (1 << 2) - 1 = 3, so the last byte keeps its two used
  // bits. A multiple of 8 keeps the last byte whole.
  auto bits = [](std::span<const uint8_t> bitmap, int64_t n) {
    const auto bytes = static_cast<size_t>((n + 7) / 8);
    const uint8_t mask = n % 8 != 0 ? static_cast<uint8_t>((1u << (n % 8)) - 1) : 0xFF;
    return Source{bitmap.data(), bytes, mask};
  };
  for (size_t i = 0; i < fields.size(); ++i) {
    const Array& a = batch.column(i);
    if (!(a.type() == fields[i].type)) {
      return arrow_failure(fmt::format("column {} has type {} where the stream has {}", i,
                                       a.type().to_string(), fields[i].type.to_string()));
    }
    const int64_t n = a.length();
    nodes.emplace_back(n, a.null_count());
    const Layout layout = a.type().layout();
    // A Null column still has its node but no buffers at all, not even an empty validity buffer.
    if (layout == Layout::NoBuffers) continue;
    // Without nulls a zero-length buffer is listed in the bitmap's place. It cannot be left out,
    // because readers assign buffers to columns by counting.
    add_buffer(a.null_count() > 0 ? bits(a.validity(), n) : Source{});
    switch (layout) {
      case Layout::Bits:
        add_buffer(bits(a.values(), n));
        break;
      case Layout::FixedWidth:
        add_buffer(
            Source{a.values().data(), static_cast<size_t>(a.type().value_width() * n), 0xFF});
        break;
      case Layout::Offsets32:
      case Layout::Offsets64: {
        const size_t width = layout == Layout::Offsets32 ? 4 : 8;
        // Offsets are kept as they are; the data is written up to the last offset.
        if (a.values().empty()) {
          add_buffer(Source{nullptr, width, 0xFF});  // one zero offset for no rows
          add_buffer(Source{a.data().data(), 0, 0xFF});
        } else {
          // Points at the last of the n + 1 offsets. For three rows with 32-bit offsets 0, 2, 2, 7
          // it is byte 12, so `last` is 7, and 16 bytes of offsets and 7 of data are written.
          // Offsets that start above zero are not shifted, so the data ahead of the first one is
          // written too.
          const uint8_t* end = a.values().data() + static_cast<size_t>(n) * width;
          const int64_t last = width == 4 ? load_le<int32_t>(end) : load_le<int64_t>(end);
          add_buffer(Source{a.values().data(), static_cast<size_t>(n + 1) * width, 0xFF});
          add_buffer(Source{a.data().data(), static_cast<size_t>(last), 0xFF});
        }
        break;
      }
      // Neither is reached: the first was skipped above, and the second cannot equal a stream
      // type, because `open` refuses those.
      case Layout::NoBuffers:
      case Layout::Unsupported:
        break;
    }
  }

  fbs::FlatBufferBuilder fbb(256 + 32 * (nodes.size() + buffers.size()));
  auto node_vector = fbb.CreateVectorOfStructs(nodes);
  auto buffer_vector = fbb.CreateVectorOfStructs(buffers);
  auto header = fb::CreateRecordBatch(fbb, batch.num_rows(), node_vector, buffer_vector);
  // The body length includes the padding after the last buffer, so the next message starts where a
  // reader expects it.
  fbb.Finish(fb::CreateMessage(fbb, fb::MetadataVersion_V5, fb::MessageHeader_RecordBatch,
                               header.Union(), static_cast<int64_t>(body_size)));
  append_message(out_, fbb);
  // Taken after the metadata is appended, as buffer offsets count from the start of the body.
  const size_t body_start = out_.size();
  for (size_t b = 0; b < sources.size(); ++b) {
    const Source& source = sources[b];
    // `buffers` and `sources` run parallel, and the offsets never fall, so this resize only adds
    // bytes.
    out_.resize(body_start + static_cast<size_t>(buffers[b].offset()), 0);  // the padding
    if (source.bytes == nullptr) {
      out_.resize(out_.size() + source.length, 0);
    } else if (source.length > 0) {
      out_.insert(out_.end(), source.bytes, source.bytes + source.length);
      // Changes the copy in the stream, not the array's own buffer. For anything but a bitmap the
      // mask is 0xFF and has no effect.
      out_.back() &= source.last_mask;
    }
  }
  // Pads after the last buffer, so that the body is as long as the metadata says.
  out_.resize(body_start + body_size, 0);
  return {};
}

std::expected<void, ArrowError> StreamWriter::finish() {
  if (finished_) return arrow_failure("the stream is already finished");
  // A marker with a size of zero, 8 bytes in all, is what `read_message` takes for the end of the
  // stream.
  append_le<uint32_t>(out_, kContinuationMarker);
  append_le<int32_t>(out_, 0);
  finished_ = true;
  return {};
}

std::expected<std::vector<uint8_t>, ArrowError> write_stream(
    std::shared_ptr<const Schema> schema, const std::vector<RecordBatch>& batches) {
  auto writer = StreamWriter::open(std::move(schema));
  if (!writer) return std::unexpected(writer.error());
  for (const RecordBatch& b : batches) {
    if (auto ok = writer->write(b); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = writer->finish(); !ok) return std::unexpected(ok.error());
  // Taken only after `finish`, so the bytes include the end marker. The writer gives up its buffer
  // and is not used again.
  return std::move(*writer).release();
}

}  // namespace quorvex::columnar::arrow
