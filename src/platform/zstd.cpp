#include "platform/zstd.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <memory>

namespace quorvex::platform {
namespace {

constexpr size_t kFirstChunk = 256 << 10;
constexpr size_t kMaxGrowthStep = 64 << 20;

struct DctxDeleter {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

}  // namespace

std::expected<std::vector<uint8_t>, std::string> zstd_decompress(std::span<const uint8_t> input,
                                                                 size_t max_output) {
  std::unique_ptr<ZSTD_DCtx, DctxDeleter> dctx(ZSTD_createDCtx());
  if (!dctx) return std::unexpected(std::string("cannot allocate a zstd decompression context"));
  std::vector<uint8_t> out;
  size_t produced = 0;
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  size_t last = 0;  // 0 once a frame is complete
  while (in.pos < in.size || produced == out.size()) {
    if (produced == out.size()) {
      if (in.pos == in.size && last == 0) break;
      if (out.size() >= max_output) {
        return std::unexpected(
            fmt::format("decompressed size exceeds limit of {} bytes", max_output));
      }
      size_t step = std::clamp(out.size(), kFirstChunk, kMaxGrowthStep);
      out.resize(std::min(out.size() + step, max_output));
    }
    ZSTD_outBuffer o{out.data(), out.size(), produced};
    last = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(last)) return std::unexpected(std::string(ZSTD_getErrorName(last)));
    bool progressed = o.pos > produced;
    produced = o.pos;
    if (!progressed && in.pos == in.size && produced < out.size()) break;
  }
  if (last != 0) return std::unexpected(std::string("truncated zstd stream"));
  out.resize(produced);
  return out;
}

}  // namespace quorvex::platform
