#include "store/codec/codec.h"

#include <fmt/format.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vorna::store::codec {
namespace {

// Flight JSON is numbers in a fixed layout, which the fastest level already compresses best: on
// recorded trails level 1 shrinks them 13x where levels 3 to 5 reach 12x at two to six times the
// time. A long flight's trail (several megabytes) then compresses in a few milliseconds.
constexpr int kLevel = 1;

// Zstandard contexts are not thread-safe, so the shared encoder and decoder are pools of contexts:
// a caller borrows one for one call. At most one idle context per processor is kept.
template <typename Ctx, Ctx* (*Create)(), std::size_t (*Free)(Ctx*)>
class ContextPool {
 public:
  explicit ContextPool(const char* initError) : initError_(initError) {
    const unsigned n = std::thread::hardware_concurrency();
    maxIdle_ = n == 0 ? 2 : n;
    idle_.push_back(create());
  }
  ~ContextPool() {
    for (Ctx* c : idle_) Free(c);
  }
  ContextPool(const ContextPool&) = delete;
  ContextPool& operator=(const ContextPool&) = delete;

  class Lease {
   public:
    Lease(ContextPool& pool, Ctx* ctx) : pool_(pool), ctx_(ctx) {}
    ~Lease() { pool_.give(ctx_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Ctx* Get() const { return ctx_; }

   private:
    ContextPool& pool_;
    Ctx* ctx_;
  };

  Lease Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        Ctx* c = idle_.back();
        idle_.pop_back();
        return Lease(*this, c);
      }
    }
    return Lease(*this, create());
  }

 private:
  // A context that cannot be made means the process is out of memory: nothing can be stored
  // correctly any more, so stop rather than lose data quietly.
  Ctx* create() {
    Ctx* c = Create();
    if (c == nullptr) {
      std::fprintf(stderr, "%s: out of memory\n", initError_);
      std::abort();
    }
    return c;
  }
  void give(Ctx* c) {
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < maxIdle_) {
        idle_.push_back(c);
        return;
      }
    }
    Free(c);
  }

  const char* initError_;
  std::size_t maxIdle_ = 2;
  std::mutex mu_;
  std::vector<Ctx*> idle_;
};

using EncoderPool = ContextPool<ZSTD_CCtx, ZSTD_createCCtx, ZSTD_freeCCtx>;
using DecoderPool = ContextPool<ZSTD_DCtx, ZSTD_createDCtx, ZSTD_freeDCtx>;

// Created together before main runs, so a failure stops the program at start-up.
EncoderPool& encoders() {
  static EncoderPool pool("codec: zstd encoder init");
  return pool;
}
DecoderPool& decoders() {
  static DecoderPool pool("codec: zstd decoder init");
  return pool;
}
[[maybe_unused]] const bool kPoolsReady = (encoders(), decoders(), true);

bool isPlainStart(unsigned char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '"':
    case '-':
    case '[':
    case 'f':
    case 'n':
    case 't':
    case '{':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

Error unknownPrefix(unsigned char c) {
  return Error(fmt::format("codec: unknown payload prefix 0x{:02x}", c), ErrorKind::Invalid);
}

Error decodeError(std::string_view why) {
  return Error(fmt::format("codec: zstd decode: {}", why), ErrorKind::Invalid);
}

// Streams the frame instead of trusting its declared content size, so a damaged header cannot
// make us allocate gigabytes.
Result<void> decompressFrame(std::string_view frame, std::string& out) {
  auto lease = decoders().Take();
  ZSTD_DCtx* dctx = lease.Get();
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  out.clear();
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  std::size_t chunk = ZSTD_DStreamOutSize();
  // A frame that states its size (ours all do) is read into a buffer of that size plus one byte
  // in one step; a size it understated still streams on. Growing by the library's chunk of
  // 128 KiB instead cleared that much memory for every phase list of a few hundred bytes. The
  // reserve also holds the JSON reader's padding, so adding it copies nothing.
  std::size_t next = chunk;
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR && declared <= kMaxDecodedSize) {
    out.reserve(static_cast<std::size_t>(declared) + 1 + json::kPadding);
    next = static_cast<std::size_t>(declared) + 1;
  }

  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  while (true) {
    const std::size_t used = out.size();
    const std::size_t step = std::exchange(next, chunk);
    out.resize(used + step);
    ZSTD_outBuffer o{out.data() + used, step, 0};
    const std::size_t remaining = ZSTD_decompressStream(dctx, &o, &in);
    out.resize(used + o.pos);
    if (ZSTD_isError(remaining)) return fail(decodeError(ZSTD_getErrorName(remaining)));
    if (out.size() > kMaxDecodedSize) return fail(decodeError("content too large"));
    if (remaining == 0) break;
    // Input used up and no output space asked for: the frame was cut short.
    if (in.pos == in.size && o.pos < o.size) return fail(decodeError("truncated frame"));
  }
  if (in.pos != in.size) return fail(decodeError("data after the frame"));
  return {};
}

}  // namespace

std::string compressJSON(std::string json) {
  if (json.size() < kCompressThreshold) return json;
  auto lease = encoders().Take();
  ZSTD_CCtx* cctx = lease.Get();
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_only);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kLevel);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);

  // Only a result shorter than the JSON is kept, so the buffer never needs to be larger.
  std::string out(json.size(), '\0');
  out[0] = static_cast<char>(kCompressedMarker);
  const std::size_t n = ZSTD_compress2(cctx, out.data() + 1, out.size() - 1, json.data(), json.size());
  if (ZSTD_isError(n) || n + 1 >= json.size()) return json;  // too small a buffer means no gain
  out.resize(n + 1);
  return out;
}

Result<std::string_view> payloadJSON(std::string_view payload, std::string& buffer) {
  const auto first = static_cast<unsigned char>(payload.front());
  if (first == kCompressedMarker) {
    if (auto r = decompressFrame(payload.substr(1), buffer); !r) return fail(r.error());
    const std::size_t size = buffer.size();
    buffer.append(json::kPadding, ' ');
    return std::string_view(buffer.data(), size);
  }
  if (isPlainStart(first)) return payload;
  return fail(unknownPrefix(first));
}

Result<Reencoded> reencode(std::string_view payload) {
  if (payload.empty()) return Reencoded{};
  const auto first = static_cast<unsigned char>(payload.front());
  if (first == kCompressedMarker) return Reencoded{std::string(payload), false};
  if (!isPlainStart(first)) return fail(unknownPrefix(first));
  std::string packed = compressJSON(std::string(payload));
  const bool changed = packed.size() < payload.size();
  return Reencoded{std::move(packed), changed};
}

}  // namespace vorna::store::codec
