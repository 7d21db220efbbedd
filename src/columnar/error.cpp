/*
 * Builds the columnar error values and renders them as text. Each factory here sets the kind and
 * fills the fields that kind uses, leaving the others at their defaults; message() and debug()
 * later switch on the kind and read the same fields back. A factory and the two switches therefore
 * have to agree on which field holds what, and a new kind needs all three places changed.
 */
#include "columnar/error.hpp"

#include <fmt/format.h>

#include "store/error.hpp"

namespace quorvex::columnar {

using store::display_path;

// The two names share the general text fields: ("timestamp", "text") is displayed as "type
// mismatch: column expects timestamp, got text".
ColumnError ColumnError::type_mismatch(std::string expected, std::string actual) {
  ColumnError e(Kind::TypeMismatch);
  e.label_ = std::move(expected);
  e.detail_ = std::move(actual);
  return e;
}

ColumnError ColumnError::row_out_of_bounds(uint64_t index, uint64_t len) {
  ColumnError e(Kind::RowOutOfBounds);
  e.index_ = index;
  e.len_ = len;
  return e;
}

ColumnError ColumnError::arrow(std::string detail) {
  ColumnError e(Kind::Arrow);
  e.detail_ = std::move(detail);
  return e;
}

// Setting source_ here is what lets message() and debug() dereference it for this kind without a
// test.
ColumnError ColumnError::wal_io(std::filesystem::path path, platform::IoError source) {
  ColumnError e(Kind::WalIo);
  e.path_ = std::move(path);
  e.source_ = std::move(source);
  return e;
}

ColumnError ColumnError::wal_codec(std::string operation, std::string detail) {
  ColumnError e(Kind::WalCodec);
  e.label_ = std::move(operation);
  e.detail_ = std::move(detail);
  return e;
}

ColumnError ColumnError::wal_corruption(std::filesystem::path path, std::string detail) {
  ColumnError e(Kind::WalCorruption);
  e.path_ = std::move(path);
  e.detail_ = std::move(detail);
  return e;
}

ColumnError ColumnError::wal_not_judged(std::filesystem::path path, std::string detail) {
  // Going through wal_corruption keeps the kind at WalCorruption, so callers that branch on kind()
  // treat both alike; the flag changes nothing but the wording of message().
  ColumnError e = wal_corruption(std::move(path), std::move(detail));
  e.not_judged_ = true;
  return e;
}

ColumnError ColumnError::baseline_io(std::filesystem::path path, platform::IoError source) {
  ColumnError e(Kind::BaselineIo);
  e.path_ = std::move(path);
  e.source_ = std::move(source);
  return e;
}

ColumnError ColumnError::baseline_corruption(std::filesystem::path path, std::string detail) {
  ColumnError e(Kind::BaselineCorruption);
  e.path_ = std::move(path);
  e.detail_ = std::move(detail);
  return e;
}

std::string ColumnError::message() const {
  // There is no default label, so a compiler that checks enum switches can point out a kind added
  // without a text here.
  switch (kind_) {
    case Kind::TypeMismatch:
      return fmt::format("type mismatch: column expects {}, got {}", label_, detail_);
    case Kind::ColumnNotFound:
      return "column not found";
    case Kind::RowOutOfBounds:
      return fmt::format("row index {} out of bounds (len = {})", index_, len_);
    case Kind::Arrow:
      return fmt::format("arrow: {}", detail_);
    case Kind::WalIo:
      // The optional holds a value here because the constructor is private and wal_io is the one
      // factory for this kind.
      return fmt::format("columnar wal io at {}: {}", display_path(path_), source_->message());
    case Kind::WalCodec:
      return fmt::format("columnar wal codec ({}): {}", label_, detail_);
    case Kind::WalCorruption:
      if (not_judged_) {
        return fmt::format("columnar wal at {}: {}", display_path(path_), detail_);
      }
      return fmt::format("columnar wal corruption at {}: {}", display_path(path_), detail_);
    case Kind::BaselineIo:
      return fmt::format("columnar baseline io at {}: {}", display_path(path_), source_->message());
    case Kind::BaselineCorruption:
      return fmt::format("columnar baseline corruption at {}: {}", display_path(path_), detail_);
  }
  // Reached only if kind_ holds a value outside the enumerators; the function still has to return
  // something.
  return {};
}

std::vector<std::string> ColumnError::causes() const {
  // Tests the stored error rather than the kind, so the two I/O kinds yield one entry and the
  // others an empty list.
  if (source_) return {source_->message()};
  return {};
}

std::string ColumnError::debug() const {
  // The "?" format quotes the text and escapes special characters, so a detail of a"b comes out as
  // "a\"b" and stays distinguishable from the surrounding braces.
  auto q = [](const std::string& s) { return fmt::format("{:?}", s); };
  switch (kind_) {
    case Kind::TypeMismatch:
      // Doubled braces are fmt's escape for a literal brace; the single pairs are the arguments.
      return fmt::format("TypeMismatch {{ expected: {}, actual: {} }}", q(label_), q(detail_));
    case Kind::ColumnNotFound:
      return "ColumnNotFound";
    case Kind::RowOutOfBounds:
      return fmt::format("RowOutOfBounds {{ index: {}, len: {} }}", index_, len_);
    case Kind::Arrow:
      return fmt::format("Arrow({})", q(detail_));
    case Kind::WalIo:
      return fmt::format("WalIo {{ path: {}, source: {} }}", q(display_path(path_)),
                         q(source_->message()));
    case Kind::WalCodec:
      return fmt::format("WalCodec {{ operation: {}, detail: {} }}", q(label_), q(detail_));
    case Kind::WalCorruption:
      // not_judged_ is left out, so a log that was not judged has the same debug form as a corrupt
      // one; message() is where they differ.
      return fmt::format("WalCorruption {{ path: {}, detail: {} }}", q(display_path(path_)),
                         q(detail_));
    case Kind::BaselineIo:
      return fmt::format("BaselineIo {{ path: {}, source: {} }}", q(display_path(path_)),
                         q(source_->message()));
    case Kind::BaselineCorruption:
      return fmt::format("BaselineCorruption {{ path: {}, detail: {} }}", q(display_path(path_)),
                         q(detail_));
  }
  return {};
}

}  // namespace quorvex::columnar
