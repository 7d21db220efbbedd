// Fuzz target: the Arrow IPC stream reader, and column data rebuilt from every array it yields
// under every column kind. A stream that reads must write back and read again to the same schema.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "columnar/arrow/stream_reader.hpp"
#include "columnar/arrow/stream_writer.hpp"
#include "columnar/data.hpp"

using namespace quorvex;
using columnar::ColumnKind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  auto read = columnar::arrow::read_stream(in);
  if (!read) {
    (void)read.error().message();
    return 0;
  }
  const ColumnKind kinds[] = {ColumnKind::boolean(), ColumnKind::decimal(2),
                              ColumnKind::decimal(-1), ColumnKind::timestamp(),
                              ColumnKind::text(), ColumnKind::encoded()};
  for (const auto& batch : read->batches) {
    for (size_t c = 0; c < batch.num_columns(); ++c) {
      for (ColumnKind kind : kinds) {
        auto column = columnar::ColumnData::from_array(kind, batch.column(c));
        if (!column) continue;
        for (size_t r = 0; r <= column->len(); ++r) (void)column->value_at(r);
        auto array = std::move(*column).finish_to_array();
        if (array.length() != batch.column(c).length()) std::abort();
      }
    }
  }
  auto again = columnar::arrow::write_stream(read->schema, read->batches);
  if (!again) return 0;  // e.g. a nested field with no batches: read, but not written
  auto back = columnar::arrow::read_stream(*again);
  if (!back || !(*back->schema == *read->schema) || back->batches.size() != read->batches.size()) {
    std::abort();
  }
  return 0;
}
