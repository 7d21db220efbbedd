#include "platform/log_writer.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "platform/fs.hpp"
#include "platform/log_file.hpp"

namespace quorvex::platform {

LogWriter::LogWriter(int fd, uint64_t length, std::string_view unit)
    : fd_(fd), unit_(unit), synced_(length), end_(length) {}

LogWriter::~LogWriter() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// A check after a piece that could not be made: whether the log still ends where this process's
// bytes end is unknown.
std::unexpected<IoError> unchecked(const IoError& e) {
  return std::unexpected(IoError::custom(
      e.code(), fmt::format("could not check that the log ends where this process's bytes end: {}",
                            e.message())));
}

}  // namespace

IoError LogWriter::refused() const {
  return IoError::custom(EIO, "log refuses writes after an earlier failure");
}

std::expected<void, IoError> LogWriter::check_own_end(uint64_t base, uint64_t expected) {
  // Both the descriptor's position (where the last write landed: with O_APPEND, just after the
  // end it found) and the file's length: on a shared disk whose client caches the length, the
  // position still shows an append that came first.
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) return unchecked(IoError::last());
  auto length = file_length(fd_);
  if (!length) return unchecked(length.error());
  if (static_cast<uint64_t>(position) == expected && *length == expected) return {};
  return std::unexpected(IoError::custom(
      EIO, fmt::format("another program wrote to this log while this process was writing the {} "
                       "at offset {}: this process's bytes so far end at offset {}, but its last "
                       "write ended at offset {} and the log is {} bytes long. The other "
                       "program's bytes may lie inside the {}, so nothing was cut and nothing "
                       "more is written to the log; stop the other program, and if the log then "
                       "refuses to open, its damage starts at offset {}",
                       unit_, base, expected, position, *length, unit_, base)));
}

std::expected<uint64_t, IoError> LogWriter::append(std::span<const uint8_t> bytes) {
  bool given = false;
  return append([&]() -> std::span<const uint8_t> {
    if (given) return {};
    given = true;
    return bytes;
  });
}

std::expected<uint64_t, IoError> LogWriter::append(const PieceFn& next) {
  if (failed_) return std::unexpected(refused());
  const uint64_t base = end();
  uint64_t written = 0;
#ifdef QX_TEST_HOOKS
  size_t pieces = 0;
#endif
  for (std::span<const uint8_t> piece = next(); !piece.empty(); piece = next()) {
    uint64_t reached = 0;
    if (auto w = fs::write_all(fd_, piece, &reached); !w) {
      written += reached;
      if (written == 0) return std::unexpected(w.error());
      // Only this append's own bytes are taken back, and only while the log ends where they do:
      // a frame another process appended meanwhile must stay. Otherwise the file holds bytes
      // nobody accounts for, and nothing more is built on it.
      auto cut = fs::cut_back_own(fd_, base, base + written);
      bool in_doubt = false;
      IoError err = fs::with_cut_back(w.error(), cut, base, base + written,
                                      fmt::format("the partial {}'s bytes", unit_), in_doubt);
      if (in_doubt) {
        failed_ = true;
        in_doubt_ = true;
      }
      return std::unexpected(std::move(err));
    }
    written += piece.size();
#ifdef QX_TEST_HOOKS
    if (after_log_piece_for_test) after_log_piece_for_test(fd_, pieces);
    ++pieces;
#endif
    if (auto own = check_own_end(base, base + written); !own) {
      // The frame may hold another program's bytes: cutting would remove them, and writing on
      // would build on a frame that no longer reads. Nothing more goes to this log.
      failed_ = true;
      in_doubt_ = true;
      return std::unexpected(own.error());
    }
  }
  end_.store(base + written, std::memory_order_release);
  return base;
}

std::expected<void, IoError> LogWriter::sync() {
  if (failed_) return std::unexpected(refused());
  const uint64_t at = end();
  if (auto s = fs::full_sync(fd_); !s) {
    // What reached the disk is unknown: what was appended since the last sync is taken back (and
    // the cut synced), so that the log holds exactly what it held then; when that fails, it may or
    // may not be there. Either way nothing more is built on this log.
    failed_ = true;
    auto cut = fs::cut_back_own(fd_, synced_, at);
    IoError err =
        fs::with_cut_back(s.error(), cut, synced_, at,
                          fmt::format("the {}s written since the last sync", unit_), in_doubt_);
    if (cut && *cut == fs::CutBack::kCut) end_.store(synced_, std::memory_order_release);
    return std::unexpected(std::move(err));
  }
  synced_ = at;
  return {};
}

}  // namespace quorvex::platform
