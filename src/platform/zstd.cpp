#include "platform/zstd.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <array>

namespace quorvex::platform {
namespace {

constexpr size_t kFirstChunk = 256 << 10;
constexpr size_t kSkipChunk = 64 << 10;
constexpr size_t kFirstStep = 16 << 10;

}  // namespace

struct ZstdStream::Context {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  ~Context() { ZSTD_freeDCtx(dctx); }
};

ZstdStream::ZstdStream(std::span<const uint8_t> input, uint64_t max_output)
    : ctx_(std::make_unique<Context>()), input_(input), max_output_(max_output) {
  if (ctx_->dctx == nullptr) fault_ = "cannot allocate a zstd decompression context";
}

ZstdStream::~ZstdStream() = default;

std::expected<size_t, std::string> ZstdStream::read_into(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (fault_.empty() && done < n) {
    // Every frame complete and flushed, and no input left: the stream has ended.
    if (in_pos_ == input_.size() && last_ == 0) break;
    uint64_t allowance = max_output_ - produced_;
    // At the limit, one probe byte tells whether the stream has more to give.
    uint8_t probe = 0;
    bool probing = allowance == 0;
    ZSTD_outBuffer out{probing ? &probe : dst + done,
                       probing ? 1 : static_cast<size_t>(std::min<uint64_t>(n - done, allowance)),
                       0};
    ZSTD_inBuffer in{input_.data(), input_.size(), in_pos_};
    size_t ret = ZSTD_decompressStream(ctx_->dctx, &out, &in);
    bool moved = in.pos != in_pos_ || out.pos != 0;
    in_pos_ = in.pos;
    if (ZSTD_isError(ret)) {
      fault_ = ZSTD_getErrorName(ret);
      break;
    }
    last_ = ret;
    if (probing && out.pos != 0) {
      fault_ = fmt::format("decompressed size exceeds limit of {} bytes", max_output_);
      break;
    }
    done += out.pos;
    produced_ += out.pos;
    if (!moved && in_pos_ == input_.size()) fault_ = "truncated zstd stream";
  }
  if (!fault_.empty()) return std::unexpected(fault_);
  return done;
}

std::expected<size_t, std::string> ZstdStream::read(std::vector<uint8_t>& out, size_t n) {
  // The buffer grows with what arrives, doubling from a small step: a short stream asked for a
  // large read never pays for zeroing (and faulting in) the whole request.
  size_t total = 0;
  size_t step = std::min(n, kFirstStep);
  while (total < n) {
    size_t old = out.size();
    out.resize(old + step);
    auto got = read_into(out.data() + old, step);
    out.resize(old + (got ? *got : 0));
    if (!got) return got;
    total += *got;
    // `read_into` stops short only at the end of the stream.
    if (*got < step) break;
    step = std::min(n - total, step * 2);
  }
  return total;
}

std::expected<void, std::string> ZstdStream::skip_rest() {
  std::array<uint8_t, kSkipChunk> scratch;
  for (;;) {
    auto got = read_into(scratch.data(), scratch.size());
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
  }
}

std::expected<std::vector<uint8_t>, std::string> zstd_decompress(std::span<const uint8_t> input,
                                                                 size_t max_output) {
  ZstdStream stream(input, max_output);
  std::vector<uint8_t> out;
  for (;;) {
    auto got = stream.read(out, std::max(out.size(), kFirstChunk));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
  }
}

}  // namespace quorvex::platform
