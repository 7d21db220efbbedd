// Reads an Arrow IPC stream from untrusted bytes: the schema message first, then record batches
// until the end-of-stream marker or the end of the input. Every metadata flatbuffer is verified
// before it is used, and every batch is checked against the schema and its body (buffers inside
// the body, bitmaps and values long enough, offsets in order, UTF-8 text) before an array is
// handed out. Flat types are decoded; a batch with a nested, view or dictionary-encoded column,
// a dictionary batch or a compressed body is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "columnar/arrow/array.hpp"
#include "columnar/arrow/types.hpp"
#include "columnar/error.hpp"

namespace quorvex::columnar::arrow {

class StreamReader {
 public:
  // Reads the schema message. The input may start at any address. It must stay alive and
  // unchanged while the reader and any batch it returned are in use: arrays borrow their buffers
  // from it.
  static std::expected<StreamReader, ArrowError> open(std::span<const uint8_t> input);

  const std::shared_ptr<const Schema>& schema() const { return schema_; }

  // The next record batch; none once the stream has ended. After a failure every later call
  // fails the same way.
  std::expected<std::optional<RecordBatch>, ArrowError> next();

 private:
  StreamReader() = default;

  std::span<const uint8_t> input_;
  size_t pos_ = 0;
  bool ended_ = false;
  std::optional<ArrowError> failed_;
  std::shared_ptr<const Schema> schema_;
  std::vector<std::shared_ptr<const DataType>> types_;  // one per field, shared by every batch
};

struct StreamContents {
  std::shared_ptr<const Schema> schema;
  std::vector<RecordBatch> batches;  // borrow from the input, as above
};

// The whole stream, failing as `ColumnError::Arrow` with "ipc reader: {}" when the schema
// message cannot be read and "ipc decode: {}" when a later message cannot.
std::expected<StreamContents, ColumnError> read_stream(std::span<const uint8_t> input);

}  // namespace quorvex::columnar::arrow
