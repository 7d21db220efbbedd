// The record store's error values: `StoreError`, raised by the log, the map, snapshot restore and
// the object backend, and `CodecError`, the error of the stored-value codec.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/envelope.hpp"
#include "platform/io_error.hpp"

namespace quorvex::store {

class StoreError {
 public:
  enum class Kind { NotFound, Corruption, Io, Codec, SnapshotInconsistent, AlreadyOpen, ShutDown };

  static StoreError not_found() { return StoreError(Kind::NotFound); }
  // `kind` names what is corrupt: "wal" or "snapshot".
  static StoreError corruption(std::string kind, std::filesystem::path path, std::string detail);
  // A log whose torn tail was not judged: handled as `Corruption` of `kind`, but displayed as
  // "{kind} at {path}: {detail}", since nothing was found damaged.
  static StoreError not_judged(std::string kind, std::filesystem::path path, std::string detail);
  static StoreError io(std::filesystem::path path, platform::IoError source);
  // `operation` names the failing step: "wal-encode", "manifest-decode", "snapshot-decode".
  static StoreError codec(std::string operation, std::string detail);
  static StoreError snapshot_inconsistent(std::string detail);
  static StoreError already_open(std::filesystem::path lock_path);
  static StoreError shut_down() { return StoreError(Kind::ShutDown); }

  Kind kind() const { return kind_; }
  // Corruption: the corrupt thing; Codec: the operation.
  const std::string& label() const { return label_; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& detail() const { return detail_; }
  // Set only for `Io`.
  const platform::IoError* source() const { return source_ ? &*source_ : nullptr; }

  // The display text, e.g. "corrupt wal at {path}: {detail}".
  std::string message() const;
  // `Io` names its I/O error as its cause; every other variant has none.
  std::vector<std::string> causes() const;
  // The structural form: `Codec { operation: "wal-encode", detail: "..." }`.
  std::string debug() const;

 private:
  explicit StoreError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string label_;
  std::filesystem::path path_;
  std::string detail_;
  bool not_judged_ = false;
  std::optional<platform::IoError> source_;
};

// The stored-value codec's error (envelope reader and writer).
class CodecError {
 public:
  enum class Kind { CborEncode, CborDecode, LegacyDecode, UnknownFormatTag };

  static CodecError cbor_encode(std::string detail) {
    return {Kind::CborEncode, std::move(detail), 0};
  }
  static CodecError cbor_decode(std::string detail) {
    return {Kind::CborDecode, std::move(detail), 0};
  }
  // `form` is a static text naming the legacy form in the message ("{form} decode failed: {}").
  static CodecError legacy_decode(std::string detail, std::string_view form = kCompactBinaryForm) {
    CodecError e{Kind::LegacyDecode, std::move(detail), 0};
    e.legacy_form_ = form;
    return e;
  }
  static CodecError unknown_format_tag(uint8_t tag) { return {Kind::UnknownFormatTag, {}, tag}; }
  // The error of a failed envelope decode, the legacy form named by `legacy_form`.
  static CodecError from_envelope(platform::envelope::Failure failure,
                                  std::string_view legacy_form = kCompactBinaryForm);

  // How the stored values of the record store name their legacy form.
  static constexpr std::string_view kCompactBinaryForm = "legacy compact-binary";

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  uint8_t tag() const { return tag_; }
  std::string message() const;

 private:
  CodecError(Kind kind, std::string detail, uint8_t tag)
      : kind_(kind), detail_(std::move(detail)), tag_(tag) {}

  Kind kind_;
  std::string detail_;
  uint8_t tag_;
  std::string_view legacy_form_ = kCompactBinaryForm;
};

// A path as display text: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace quorvex::store
