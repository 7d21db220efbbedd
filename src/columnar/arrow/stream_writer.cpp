#include "columnar/arrow/stream_writer.hpp"

#include <fmt/format.h>

#include <cstring>

#include "columnar/arrow/ipc_generated.h"
#include "columnar/arrow/wire.hpp"

namespace quorvex::columnar::arrow {

namespace {

namespace fbs = flatbuffers;

void pad_to(std::vector<uint8_t>& out, size_t base, size_t alignment) {
  const size_t used = out.size() - base;
  out.resize(out.size() + (alignment - used % alignment) % alignment, 0);
}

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

// Frames a finished flatbuffer and its body: marker, padded metadata size, metadata, body.
void append_message(std::vector<uint8_t>& out, const fbs::FlatBufferBuilder& fbb,
                    const std::vector<uint8_t>& body) {
  const size_t size = fbb.GetSize();
  const size_t padded = (size + 8 + kIpcAlignment - 1) / kIpcAlignment * kIpcAlignment - 8;
  append_le<uint32_t>(out, kContinuationMarker);
  append_le<int32_t>(out, static_cast<int32_t>(padded));
  const uint8_t* p = fbb.GetBufferPointer();
  out.insert(out.end(), p, p + size);
  out.resize(out.size() + (padded - size), 0);
  out.insert(out.end(), body.begin(), body.end());
}

// The bitmap's first `n` bits, with the unused bits of the last byte cleared.
void append_bits(std::vector<uint8_t>& body, std::span<const uint8_t> bits, int64_t n) {
  const size_t bytes = static_cast<size_t>((n + 7) / 8);
  body.insert(body.end(), bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(bytes));
  if (n % 8 != 0) body.back() &= static_cast<uint8_t>((1u << (n % 8)) - 1);
}

}  // namespace

std::expected<StreamWriter, ArrowError> StreamWriter::open(std::shared_ptr<const Schema> schema,
                                                           size_t prefix, size_t capacity) {
  fbs::FlatBufferBuilder fbb(1024);
  std::vector<fbs::Offset<fb::Field>> fields;
  fields.reserve(schema->fields.size());
  for (const Field& f : schema->fields) {
    auto name = fbb.CreateString(f.name);
    auto type = write_type(fbb, f.type);
    if (!type) return std::unexpected(type.error());
    auto children = fbb.CreateVector(std::vector<fbs::Offset<fb::Field>>{});
    auto metadata = write_metadata(fbb, f.metadata);
    fields.push_back(
        fb::CreateField(fbb, name, f.nullable, type->first, type->second, 0, children, metadata));
  }
  auto field_vector = fbb.CreateVector(fields);
  auto metadata = write_metadata(fbb, schema->metadata);
  auto header = fb::CreateSchema(fbb, fb::Endianness_Little, field_vector, metadata);
  fbb.Finish(
      fb::CreateMessage(fbb, fb::MetadataVersion_V5, fb::MessageHeader_Schema, header.Union(), 0));

  StreamWriter w;
  w.schema_ = std::move(schema);
  w.out_.reserve(capacity);
  w.out_.resize(prefix);
  append_message(w.out_, fbb, {});
  return w;
}

std::expected<void, ArrowError> StreamWriter::write(const RecordBatch& batch) {
  if (finished_) return arrow_failure("the stream is already finished");
  const auto& fields = schema_->fields;
  if (batch.num_columns() != fields.size()) {
    return arrow_failure(fmt::format("a batch of {} columns does not fit the stream's {} fields",
                                     batch.num_columns(), fields.size()));
  }
  std::vector<fb::FieldNode> nodes;
  std::vector<fb::Buffer> buffers;
  std::vector<uint8_t> body;
  auto add_buffer = [&](auto&& fill) {
    const size_t start = body.size();
    fill();
    buffers.emplace_back(static_cast<int64_t>(start), static_cast<int64_t>(body.size() - start));
    pad_to(body, 0, kIpcAlignment);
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
    if (layout == Layout::NoBuffers) continue;
    add_buffer([&] {
      if (a.null_count() > 0) append_bits(body, a.validity(), n);
    });
    switch (layout) {
      case Layout::Bits:
        add_buffer([&] { append_bits(body, a.values(), n); });
        break;
      case Layout::FixedWidth:
        add_buffer([&] {
          const auto bytes = static_cast<size_t>(a.type().value_width() * n);
          body.insert(body.end(), a.values().begin(), a.values().begin() + bytes);
        });
        break;
      case Layout::Offsets32:
      case Layout::Offsets64: {
        const size_t width = layout == Layout::Offsets32 ? 4 : 8;
        // Offsets are kept as they are; the data is written up to the last offset.
        size_t data_end = 0;
        if (!a.values().empty()) {
          const uint8_t* end = a.values().data() + static_cast<size_t>(n) * width;
          const int64_t last = width == 4 ? load_le<int32_t>(end) : load_le<int64_t>(end);
          data_end = static_cast<size_t>(last);
        }
        add_buffer([&] {
          if (a.values().empty()) {
            body.resize(body.size() + width, 0);  // one zero offset for no rows
          } else {
            body.insert(body.end(), a.values().begin(),
                        a.values().begin() + static_cast<std::ptrdiff_t>((n + 1) * width));
          }
        });
        add_buffer([&] {
          body.insert(body.end(), a.data().begin(),
                      a.data().begin() + static_cast<std::ptrdiff_t>(data_end));
        });
        break;
      }
      case Layout::NoBuffers:
      case Layout::Unsupported:
        break;
    }
  }

  fbs::FlatBufferBuilder fbb(256 + 32 * (nodes.size() + buffers.size()));
  auto node_vector = fbb.CreateVectorOfStructs(nodes);
  auto buffer_vector = fbb.CreateVectorOfStructs(buffers);
  auto header = fb::CreateRecordBatch(fbb, batch.num_rows(), node_vector, buffer_vector);
  fbb.Finish(fb::CreateMessage(fbb, fb::MetadataVersion_V5, fb::MessageHeader_RecordBatch,
                               header.Union(), static_cast<int64_t>(body.size())));
  append_message(out_, fbb, body);
  return {};
}

std::expected<void, ArrowError> StreamWriter::finish() {
  if (finished_) return arrow_failure("the stream is already finished");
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
  return std::move(*writer).release();
}

}  // namespace quorvex::columnar::arrow
