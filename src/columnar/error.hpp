// `ColumnError`: the one error value of the columnar engine, the column-delta log and the
// baseline store. Nothing in those areas throws; every fallible call returns one of these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/io_error.hpp"

namespace quorvex::columnar {

class ColumnError {
 public:
  // Declaration order is part of the contract (debug forms name the variant).
  enum class Kind : uint8_t {
    TypeMismatch,
    ColumnNotFound,
    RowOutOfBounds,
    Arrow,
    WalIo,
    WalCodec,
    WalCorruption,
    BaselineIo,
    BaselineCorruption,
  };

  // `expected` and `actual` are fixed kind names ("timestamp", "text", ...).
  static ColumnError type_mismatch(std::string expected, std::string actual);
  static ColumnError column_not_found() { return ColumnError(Kind::ColumnNotFound); }
  static ColumnError row_out_of_bounds(uint64_t index, uint64_t len);
  static ColumnError arrow(std::string detail);
  static ColumnError wal_io(std::filesystem::path path, platform::IoError source);
  // `operation` is a fixed text such as "encode".
  static ColumnError wal_codec(std::string operation, std::string detail);
  static ColumnError wal_corruption(std::filesystem::path path, std::string detail);
  // A log whose torn tail was not judged: `WalCorruption` to every caller, but displayed as
  // "columnar wal at {path}: {detail}", since nothing was found damaged.
  static ColumnError wal_not_judged(std::filesystem::path path, std::string detail);
  static ColumnError baseline_io(std::filesystem::path path, platform::IoError source);
  static ColumnError baseline_corruption(std::filesystem::path path, std::string detail);

  Kind kind() const { return kind_; }
  // TypeMismatch: `expected`; WalCodec: `operation`.
  const std::string& label() const { return label_; }
  // TypeMismatch: `actual`; Arrow, WalCodec, *Corruption: the detail text.
  const std::string& detail() const { return detail_; }
  const std::filesystem::path& path() const { return path_; }
  uint64_t index() const { return index_; }
  uint64_t len() const { return len_; }
  // Set only for WalIo and BaselineIo.
  const platform::IoError* source() const { return source_ ? &*source_ : nullptr; }

  // The display text, e.g. "columnar wal corruption at {path}: {detail}".
  std::string message() const;
  // WalIo and BaselineIo name their I/O error as their cause; the rest have none.
  std::vector<std::string> causes() const;
  // Structural form: `RowOutOfBounds { index: 5, len: 3 }`, `Arrow("...")`.
  std::string debug() const;

 private:
  explicit ColumnError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string label_;
  std::string detail_;
  std::filesystem::path path_;
  uint64_t index_ = 0;
  uint64_t len_ = 0;
  bool not_judged_ = false;
  std::optional<platform::IoError> source_;
};

}  // namespace quorvex::columnar
