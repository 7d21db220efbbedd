// Writes an Arrow IPC stream into memory: the schema message, one message per record batch and
// the end-of-stream marker, in the current framing with metadata version V5, no compression and
// 64-byte alignment of metadata and body buffers. Arrays of every flat type are written; nested
// and dictionary-encoded types are refused.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "columnar/arrow/array.hpp"
#include "columnar/arrow/types.hpp"

namespace quorvex::columnar::arrow {

class StreamWriter {
 public:
  // Writes the schema message at once. The stream starts after `prefix` zero bytes, room for
  // the caller's own header in the same buffer; `bytes()` and `release()` include them. The
  // buffer is given a capacity of at least `capacity` bytes before anything is written.
  static std::expected<StreamWriter, ArrowError> open(std::shared_ptr<const Schema> schema,
                                                      size_t prefix = 0, size_t capacity = 0);

  // Appends one record-batch message. The batch's columns must have the stream's field types.
  std::expected<void, ArrowError> write(const RecordBatch& batch);
  // Appends the end-of-stream marker; nothing may be written after it.
  std::expected<void, ArrowError> finish();

  // The stream written so far (complete after finish()).
  const std::vector<uint8_t>& bytes() const { return out_; }
  std::vector<uint8_t> release() && { return std::move(out_); }

 private:
  StreamWriter() = default;

  std::shared_ptr<const Schema> schema_;
  std::vector<uint8_t> out_;
  bool finished_ = false;
};

// The whole stream of `batches` (which must share the schema's field types) in one call.
std::expected<std::vector<uint8_t>, ArrowError> write_stream(
    std::shared_ptr<const Schema> schema, const std::vector<RecordBatch>& batches);

}  // namespace quorvex::columnar::arrow
