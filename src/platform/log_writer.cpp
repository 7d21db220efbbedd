#include "platform/log_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/frame.hpp"
#include "platform/fs.hpp"
#include "platform/log_file.hpp"

namespace quorvex::platform {

// Where the bytes of one append landed, write by write. With O_APPEND each write lands at the end
// of the file as it is then, whole, and leaves the descriptor's position right after it: the
// position after a write of n bytes tells where those n bytes are.
struct LogWriter::Placement {
  bool any = false;        // a write has landed
  uint64_t start = 0;      // the first byte's offset: where the append's first frame starts
  uint64_t end = 0;        // just after the last write's bytes
  uint64_t written = 0;    // the bytes written
  uint64_t run = 0;        // the bytes from `start` that lie one after another
  bool contiguous = true;  // every write landed right after the one before
  std::array<uint8_t, frame::kHeaderSize> head{};  // the first bytes written (the frame's head)

  void landed(const uint8_t* bytes, uint64_t n, uint64_t position) {
    const uint64_t at = position - n;
    if (written < head.size()) {
      const auto k = static_cast<size_t>(std::min<uint64_t>(n, head.size() - written));
      std::memcpy(head.data() + written, bytes, k);
    }
    if (!any) {
      any = true;
      start = at;
    } else if (at != end) {
      contiguous = false;
    }
    if (contiguous) run += n;
    end = position;
    written += n;
  }
};

LogWriter::LogWriter(int fd, uint64_t length, std::string_view unit)
    : fd_(fd), unit_(unit), synced_(length), end_(length) {}

LogWriter::~LogWriter() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// A check after a write that could not be made: whether the log still ends where this process's
// bytes end is unknown.
std::unexpected<IoError> unchecked(const IoError& e) {
  return std::unexpected(IoError::custom(
      e.code(), fmt::format("could not check that the log ends where this process's bytes end: {}",
                            e.message())));
}

// The failure a test planted for the writes of `fd`, or 0: `fs::write_all`'s hooks, asked once a
// piece as that function asks them once a call.
int planted_write_fault([[maybe_unused]] int fd) {
#ifdef QX_TEST_HOOKS
  if (fs::write_fault_for_test) {
    if (int code = fs::write_fault_for_test(); code != 0) return code;
  }
  if (fs::write_fault_on_fd_for_test) {
    if (int code = fs::write_fault_on_fd_for_test(fd); code != 0) return code;
  }
#endif
  return 0;
}

}  // namespace

IoError LogWriter::refused() const {
  return IoError::custom(EIO, "log refuses writes after an earlier failure");
}

std::string LogWriter::mark_damaged(const Placement& at) {
  auto fail = [&](std::string_view why) {
    return fmt::format(
        "the {0}'s head at offset {1} could not be marked as damaged ({2}), so a later open may "
        "take the other program's bytes for part of a torn tail and cut them: stop the other "
        "program and copy the log aside before it is opened again",
        unit_, at.start, why);
  };
  if (at.run < at.head.size()) {
    return fail("the head itself was split by the other program's bytes");
  }
  // Only this writer's own head is rewritten: the bytes there must still be the ones it wrote.
  std::array<uint8_t, frame::kHeaderSize> there{};
  size_t got = 0;
  while (got < there.size()) {
    ssize_t n =
        ::pread(fd_, there.data() + got, there.size() - got, static_cast<off_t>(at.start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(IoError::last().message());
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != there.size() || there != at.head) {
    return fail("the bytes there are no longer the ones this process wrote");
  }
  // A payload of no bytes, whose checksum is 0: any other stored checksum fails it.
  std::array<uint8_t, frame::kHeaderSize> mark{};
  frame::write_head(mark.data(), 0, 0xFFFFFFFFu);
  // With O_APPEND a positioned write still lands at the end on this system: the flag is cleared
  // for the rewrite, and put back after it.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_APPEND) != 0) {
    return fail(IoError::last().message());
  }
  size_t put = 0;
  std::string error;
  while (put < mark.size()) {
    ssize_t n =
        ::pwrite(fd_, mark.data() + put, mark.size() - put, static_cast<off_t>(at.start + put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? IoError::last().message() : "failed to write whole buffer";
      break;
    }
    put += static_cast<size_t>(n);
  }
  ::fcntl(fd_, F_SETFL, flags);
  if (!error.empty()) return fail(error);
  if (auto s = fs::full_sync(fd_); !s) return fail(s.error().message());
  return fmt::format(
      "the {0}'s head at offset {1} now states an empty {0} that fails its checksum, so that every "
      "later open refuses the log as damaged at offset {1} rather than cut the other program's "
      "bytes as part of a torn tail; the log opens again once it is repaired from there",
      unit_, at.start);
}

IoError LogWriter::stopped_by_another(const Placement& at, uint64_t base, uint64_t position,
                                      uint64_t length, bool mark) {
  failed_ = true;
  in_doubt_ = true;
  std::string message = fmt::format(
      "another program wrote to this log while this process was writing the {} at offset {}: "
      "this process's bytes so far would end at offset {}, but its last write ended at offset {} "
      "and the log is {} bytes long",
      unit_, at.start, base + at.written, position, length);
  if (!mark) {
    message += fmt::format(
        ". This process's bytes are whole frames (offsets {} to {}), so nothing was cut; nothing "
        "more is written to the log: stop the other program",
        at.start, at.end);
  } else {
    message += fmt::format(
        ". The other program's bytes may lie inside this process's unfinished {}, so nothing was "
        "cut and nothing more is written to the log; {}",
        unit_, mark_damaged(at));
  }
  return IoError::custom(EIO, std::move(message));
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
  Placement at;
  [[maybe_unused]] size_t writes = 0;
  // A write that failed after earlier bytes of the append reached the file: only those are taken
  // back, and only while the log ends where they do (a frame another process appended meanwhile
  // must stay). Otherwise the file holds bytes nobody accounts for, and nothing more is built on
  // it; when another program's bytes follow the unfinished frame, its head is marked.
  auto failed_write = [&](const IoError& error) -> std::unexpected<IoError> {
    if (!at.any) return std::unexpected(error);
    auto cut = fs::cut_back_own(fd_, at.start, at.end);
    bool in_doubt = false;
    IoError err = fs::with_cut_back(error, cut, at.start, at.end,
                                    fmt::format("the partial {}'s bytes", unit_), in_doubt);
    if (in_doubt) {
      failed_ = true;
      in_doubt_ = true;
    }
    if (cut && *cut == fs::CutBack::kNotOurs) {
      err = IoError::custom(err.code(), fmt::format("{}; {}", err.message(), mark_damaged(at)));
    }
    return std::unexpected(std::move(err));
  };
  std::span<const uint8_t> piece = next();
  while (!piece.empty()) {
    if (int code = planted_write_fault(fd_); code != 0) {
      return failed_write(IoError::from_errno(code));
    }
    size_t done = 0;
    for (;;) {
      size_t want = piece.size() - done;
#ifdef QX_TEST_HOOKS
      if (log_write_cap_for_test != 0) want = std::min(want, log_write_cap_for_test);
#endif
      const ssize_t n = ::write(fd_, piece.data() + done, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed_write(IoError::last());
      if (n == 0) return failed_write(IoError::custom(EIO, "failed to write whole buffer"));
      const off_t position = ::lseek(fd_, 0, SEEK_CUR);
      if (position < 0) {
        failed_ = true;
        in_doubt_ = true;
        return unchecked(IoError::last());
      }
      at.landed(piece.data() + done, static_cast<uint64_t>(n), static_cast<uint64_t>(position));
      done += static_cast<size_t>(n);
      // Whether the append is finished decides what a stop leaves: whole frames, or one that
      // states a length running past this writer's bytes.
      std::span<const uint8_t> upcoming = piece;
      if (done == piece.size()) upcoming = next();
      const bool finished = done == piece.size() && upcoming.empty();
      // Both where the write landed and the file's length: on a shared disk whose client caches
      // the length, the position still shows an append that came first.
      auto length = file_length(fd_);
      if (!length) {
        failed_ = true;
        in_doubt_ = true;
        return unchecked(length.error());
      }
      if (!at.contiguous || at.start != base || *length != at.end) {
        return std::unexpected(stopped_by_another(at, base, static_cast<uint64_t>(position),
                                                  *length, !finished || !at.contiguous));
      }
#ifdef QX_TEST_HOOKS
      if (after_log_write_for_test) after_log_write_for_test(fd_, writes);
#endif
      ++writes;
      if (done == piece.size()) {
        piece = upcoming;
        break;
      }
    }
  }
  end_.store(base + at.written, std::memory_order_release);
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
