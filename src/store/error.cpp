/*
 * Builds the store's error values and renders them as text. Each named constructor fills only the
 * fields its kind needs, and the switches in `message`, `causes` and `debug` read fields according
 * to that kind, so a new kind must be added to both sides. `message` gives readable text and
 * `debug` a structural form with quoted fields; both pass paths through `display_path` first.
 * Envelope failures are translated into `CodecError` here too.
 */
#include "store/error.hpp"

#include <fmt/format.h>

#include <span>

#include "platform/compact.hpp"

namespace quorvex::store {

std::string display_path(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  // Each round copies the valid run and then puts one replacement character for the bad bytes
  // after it. With 1 good byte and an error length of 1, "a", 0xFF, "b" advances by 2 and goes on
  // at "b".
  while (!rest.empty()) {
    auto ok = platform::compact::check_utf8(rest);
    if (ok) {
      out.append(reinterpret_cast<const char*>(rest.data()), rest.size());
      break;
    }
    size_t good = ok.error().count();
    out.append(reinterpret_cast<const char*>(rest.data()), good);
    out.append("\xEF\xBF\xBD");
    size_t bad = ok.error().error_len();
    // An error length of 0 drops all that remains: with 2 good bytes out of 4 the step is 2 + 2,
    // which empties `rest` and ends the loop.
    rest = rest.subspan(good + (bad == 0 ? rest.size() - good : bad));
  }
  return out;
}

StoreError StoreError::corruption(std::string kind, std::filesystem::path path,
                                  std::string detail) {
  StoreError e(Kind::Corruption);
  e.label_ = std::move(kind);
  e.path_ = std::move(path);
  e.detail_ = std::move(detail);
  return e;
}

StoreError StoreError::not_judged(std::string kind, std::filesystem::path path,
                                  std::string detail) {
  StoreError e = corruption(std::move(kind), std::move(path), std::move(detail));
  // `kind()` stays `Corruption`, so code that branches on the kind treats both alike. The flag
  // changes only `message`; `debug` prints the same form for either.
  e.not_judged_ = true;
  return e;
}

StoreError StoreError::io(std::filesystem::path path, platform::IoError source) {
  StoreError e(Kind::Io);
  e.path_ = std::move(path);
  e.source_ = std::move(source);
  return e;
}

StoreError StoreError::codec(std::string operation, std::string detail) {
  StoreError e(Kind::Codec);
  e.label_ = std::move(operation);
  e.detail_ = std::move(detail);
  return e;
}

StoreError StoreError::snapshot_inconsistent(std::string detail) {
  StoreError e(Kind::SnapshotInconsistent);
  e.detail_ = std::move(detail);
  return e;
}

StoreError StoreError::already_open(std::filesystem::path lock_path) {
  StoreError e(Kind::AlreadyOpen);
  e.path_ = std::move(lock_path);
  return e;
}

std::string StoreError::message() const {
  switch (kind_) {
    case Kind::NotFound:
      return "key not found";
    case Kind::Corruption:
      if (not_judged_) return fmt::format("{} at {}: {}", label_, display_path(path_), detail_);
      return fmt::format("corrupt {} at {}: {}", label_, display_path(path_), detail_);
    case Kind::Io:
      // The dereference relies on `io` being the only constructor that sets this kind, and it
      // always fills `source_`.
      return fmt::format("io error at {}: {}", display_path(path_), source_->message());
    case Kind::Codec:
      return fmt::format("codec error during {}: {}", label_, detail_);
    case Kind::SnapshotInconsistent:
      return fmt::format("snapshot inconsistent: {}", detail_);
    case Kind::AlreadyOpen:
      return fmt::format("store already opened by another process (lockfile present at {})",
                         display_path(path_));
    case Kind::ShutDown:
      return "store has been shut down";
  }
  return {};
}

std::vector<std::string> StoreError::causes() const {
  // The same text is already part of `message`, so printing both shows it twice.
  if (kind_ == Kind::Io) return {source_->message()};
  return {};
}

std::string StoreError::debug() const {
  // The `?` format quotes the text and escapes special characters, so a quote or line break inside
  // a field cannot blur where it ends.
  auto q = [](const std::string& s) { return fmt::format("{:?}", s); };
  switch (kind_) {
    case Kind::NotFound:
      return "NotFound";
    case Kind::Corruption:
      return fmt::format("Corruption {{ kind: {}, path: {}, detail: {} }}", q(label_),
                         q(display_path(path_)), q(detail_));
    case Kind::Io:
      return fmt::format("Io {{ path: {}, source: {} }}", q(display_path(path_)),
                         q(source_->message()));
    case Kind::Codec:
      return fmt::format("Codec {{ operation: {}, detail: {} }}", q(label_), q(detail_));
    case Kind::SnapshotInconsistent:
      return fmt::format("SnapshotInconsistent {{ detail: {} }}", q(detail_));
    case Kind::AlreadyOpen:
      return fmt::format("AlreadyOpen({})", q(display_path(path_)));
    case Kind::ShutDown:
      return "ShutDown";
  }
  return {};
}

CodecError CodecError::from_envelope(platform::envelope::Failure failure,
                                     std::string_view legacy_form) {
  using K = platform::envelope::Failure::Kind;
  switch (failure.kind) {
    case K::kCborDecode:
      return cbor_decode(std::move(failure.detail));
    case K::kLegacyDecode:
      // `legacy_form` is kept as a view, not copied, so its text must outlive the error.
      return legacy_decode(std::move(failure.detail), legacy_form);
    case K::kUnknownFormatTag:
      break;
  }
  return unknown_format_tag(failure.tag);
}

std::string CodecError::message() const {
  switch (kind_) {
    case Kind::CborEncode:
      return fmt::format("CBOR encode failed: {}", detail_);
    case Kind::CborDecode:
      return fmt::format("CBOR decode failed: {}", detail_);
    case Kind::LegacyDecode:
      return fmt::format("{} decode failed: {}", legacy_form_, detail_);
    case Kind::UnknownFormatTag:
      // The width of 4 counts the "0x" prefix, so tag 7 prints as 0x07.
      return fmt::format("unknown persisted format tag: {:#04x}", tag_);
  }
  return {};
}

}  // namespace quorvex::store
