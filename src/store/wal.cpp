#include "store/wal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/frame.hpp"
#include "platform/log.hpp"

namespace quorvex::store {

using platform::IoError;

namespace {

constexpr std::string_view kTarget = "quorvex_store::wal";

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::expected<uint64_t, IoError> file_length(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last());
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

std::expected<void, IoError> full_sync(int fd) {
  for (;;) {
#ifdef F_FULLFSYNC
    int rc = ::fcntl(fd, F_FULLFSYNC);
#else
    int rc = ::fsync(fd);
#endif
    if (rc == 0) return {};
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
}

std::expected<void, IoError> sync_directory(const std::filesystem::path& dir) {
  Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd < 0) return std::unexpected(IoError::last());
  return full_sync(d.fd);
}

std::expected<void, IoError> create_directories_durably(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::filesystem::path at = dir;
  while (!at.empty()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) break;
    if (errno != ENOENT) return std::unexpected(IoError::last());
    missing.push_back(at);
    std::filesystem::path parent = at.parent_path();
    if (parent == at) break;
    at = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(IoError::last());
    if (auto s = sync_directory(it->parent_path()); !s) return s;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(IoError::last());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(ENOTDIR));
  return {};
}

StoreResult<std::shared_ptr<WalWriter>> WalWriter::open(const std::filesystem::path& path) {
  bool existed = ::access(path.c_str(), F_OK) == 0;
  Fd f{::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666)};
  if (f.fd < 0) return std::unexpected(StoreError::io(path, IoError::last()));
  auto len = file_length(f.fd);
  if (!len) return std::unexpected(StoreError::io(path, len.error()));
  if (!existed) {
    if (auto s = sync_directory(path.parent_path()); !s) {
      return std::unexpected(StoreError::io(path.parent_path(), s.error()));
    }
  }
  return std::shared_ptr<WalWriter>(new WalWriter(path, f.release(), *len));
}

WalWriter::~WalWriter() {
  if (fd_ >= 0) ::close(fd_);
}

StoreError WalWriter::refused() const {
  return StoreError::io(path_, IoError::custom(EIO, "log refuses writes after an earlier failure"));
}

StoreResult<void> WalWriter::append(const WalRecord& record) {
  std::vector<uint8_t> payload;
  encode_record(record, payload);
  if (payload.size() > platform::frame::kMaxPayload) {
    return std::unexpected(StoreError::codec("wal-encode", "record exceeds 4GiB"));
  }
  std::vector<uint8_t> frame;
  frame.reserve(payload.size() + platform::frame::kHeaderSize);
  platform::frame::append_frame(frame, payload);

  std::lock_guard file_lock(file_mu_);
  if (failed_) return std::unexpected(refused());
  uint64_t start = size_bytes();
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = ::write(fd_, frame.data() + done, frame.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      IoError err = n == 0 ? IoError::custom(EIO, "failed to write whole buffer") : IoError::last();
      // Cut the partial frame off so the next append follows the last good frame.
      if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(start)) != 0) failed_ = true;
      return std::unexpected(StoreError::io(path_, std::move(err)));
    }
    done += static_cast<size_t>(n);
  }
  std::lock_guard counter_lock(counter_mu_);
  size_ += frame.size();
  return {};
}

StoreResult<void> WalWriter::sync() {
  std::lock_guard file_lock(file_mu_);
  if (failed_) return std::unexpected(refused());
  if (auto s = full_sync(fd_); !s) {
    failed_ = true;
    return std::unexpected(StoreError::io(path_, s.error()));
  }
  return {};
}

uint64_t WalWriter::size_bytes() const {
  std::lock_guard counter_lock(counter_mu_);
  return size_;
}

namespace wal {

StoreResult<void> replay_each(const std::filesystem::path& path,
                              const std::function<void(WalRecord&&)>& apply) {
  Fd f{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(StoreError::io(path, IoError::last()));
  }
  auto len = file_length(f.fd);
  if (!len) return std::unexpected(StoreError::io(path, len.error()));

  platform::frame::FileReader reader(f.fd, *len);
  for (bool more = true; more;) {
    auto step = reader.next();
    if (!step) return std::unexpected(StoreError::io(path, step.error()));
    using platform::frame::Status;
    switch (step->status) {
      case Status::Frame: {
        auto record = decode_record(step->payload);
        if (!record) {
          return std::unexpected(
              StoreError::corruption("wal", path,
                                     fmt::format("decode failed at offset {}: {}", step->offset,
                                                 record.error().message())));
        }
        apply(std::move(*record));
        break;
      }
      case Status::CrcMismatch:
        return std::unexpected(StoreError::corruption(
            "wal", path,
            fmt::format("crc mismatch at offset {}: expected {:08x}, got {:08x}", step->offset,
                        step->stored_crc, step->computed_crc)));
      case Status::TornPayload:
        platform::log::warn(
            kTarget, "WAL has torn tail; truncating",
            {{"path", display_path(path)}, {"good_offset", std::to_string(step->offset)}});
        more = false;
        break;
      case Status::TornHeader:
      case Status::End:
        more = false;
        break;
    }
  }

  uint64_t good = reader.good_offset();
  auto now = file_length(f.fd);
  if (!now) return std::unexpected(StoreError::io(path, now.error()));
  if (*now > good) {
    if (::ftruncate(f.fd, static_cast<off_t>(good)) != 0 ||
        ::lseek(f.fd, static_cast<off_t>(good), SEEK_SET) < 0) {
      return std::unexpected(StoreError::io(path, IoError::last()));
    }
    if (auto s = full_sync(f.fd); !s) return std::unexpected(StoreError::io(path, s.error()));
  }
  return {};
}

StoreResult<std::vector<WalRecord>> replay(const std::filesystem::path& path) {
  std::vector<WalRecord> records;
  auto r = replay_each(path, [&](WalRecord&& rec) { records.push_back(std::move(rec)); });
  if (!r) return std::unexpected(std::move(r).error());
  return records;
}

}  // namespace wal
}  // namespace quorvex::store
