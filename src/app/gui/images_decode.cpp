// Image decoding to the drawn size: JPEG through libjpeg-turbo's scaled decoder, PNG
// row by row through libspng; both scaled by area averaging and premultiplied in one pass.
#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/gui/images.hpp"

namespace quillet::gui {
namespace {

// Passed to libspng as the size bound for one ancillary chunk, with four times it as the bound for
// all of them together.
constexpr size_t kMaxPngChunk = 1u << 20;  // ancillary chunks: text, profiles

// A buffer shorter than the eight signature bytes is never taken for a PNG.
bool is_png(std::span<const uint8_t> b) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0;
}

// Only the three leading bytes are checked; a shorter buffer is not a JPEG.
bool is_jpeg(std::span<const uint8_t> b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

struct TjDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};
// One decompressor per thread: it keeps its tables between images.
tjhandle tj_decompressor() {
  // Each thread gets its own handle, freed when the thread ends; if tjInitDecompress fails, the
  // stored null is returned and callers report it as out of memory.
  thread_local std::unique_ptr<void, TjDeleter> handle(tjInitDecompress());
  return handle.get();
}

struct SpngDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Spng = std::unique_ptr<spng_ctx, SpngDeleter>;

// Both probe_image and decode_png open their own context from the same bytes; a bad buffer or
// header reads as "not a PNG or JPEG image", and the context is freed on every return path.
Result<Spng> open_png(std::span<const uint8_t> bytes, spng_ihdr* ihdr) {
  Spng ctx(spng_ctx_new(0));
  if (!ctx) return Error::msg("image decoding failed: out of memory");
  spng_set_chunk_limits(ctx.get(), kMaxPngChunk, 4 * kMaxPngChunk);
  // libspng is told to refuse any side above 65536 pixels.
  spng_set_image_limits(ctx.get(), 1u << 16, 1u << 16);
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0 || spng_get_ihdr(ctx.get(), ihdr) != 0)
    return Error::msg("not a PNG or JPEG image");
  return ctx;
}

// Area averaging from sw x sh down to dw x dh (never up), fed one source row at a
// time; straight alpha is premultiplied on the way in when asked.
class AreaScaler {
 public:
  // Each output column gets a span of source pixels and their coverage weights, which sum to 1.
  // Example: sw=5, dw=2 gives tx=2.5; column 0 takes pixels 0, 1 and 2 with weights 0.4, 0.4 and
  // 0.2, and column 1 takes pixels 2, 3 and 4 with 0.2, 0.4 and 0.4.
  AreaScaler(int sw, int sh, int dw, int dh, uint8_t* out, bool premultiply)
      : dw_(dw), dh_(dh), out_(out), premultiply_(premultiply), ty_(static_cast<double>(sh) / dh) {
    const double tx = static_cast<double>(sw) / dw;
    for (int x = 0; x < dw; ++x) {
      const double a = x * tx, b = std::min<double>(sw, (x + 1) * tx);
      Span s{static_cast<int>(weights_.size()), static_cast<int>(a), 0};
      for (int i = static_cast<int>(a); i < sw && i < b; ++i) {
        double w = std::min<double>(b, i + 1) - std::max<double>(a, i);
        if (w <= 0) continue;
        weights_.push_back(static_cast<float>(w / tx));
        ++s.count;
      }
      spans_.push_back(s);
    }
    hrow_.assign(static_cast<size_t>(dw) * 4, 0.0f);
    acc_.assign(static_cast<size_t>(dw) * 4, 0.0f);
  }

  // Source row y covers [y, y+1) and output row n covers [n*ty, (n+1)*ty). Each output row that
  // overlaps it gets a share of the row, and every row it finishes is emitted. Example: sh=5, dh=2
  // (ty=2.5): row 2 gives 0.2 to output 0, which is emitted, then 0.2 to output 1. Rows after the
  // last output are ignored.
  void push_row(const uint8_t* row) {
    if (y_out_ >= dh_) return;
    horizontal(row);
    const double y0 = y_in_, y1 = y_in_ + 1.0;
    ++y_in_;
    while (y_out_ < dh_) {
      const double o0 = y_out_ * ty_, o1 = (y_out_ + 1) * ty_;
      const double w = std::min(y1, o1) - std::max(y0, o0);
      if (w > 0) {
        const float f = static_cast<float>(w / ty_);
        for (size_t i = 0; i < acc_.size(); ++i) acc_[i] += hrow_[i] * f;
      }
      // The tolerance lets an output row that ends exactly where this source row ends be emitted
      // despite floating-point rounding.
      if (o1 > y1 + 1e-9) break;
      emit();
    }
  }

  bool complete() const { return y_out_ >= dh_; }

 private:
  struct Span {
    int weight;  // first weight index
    int first;   // first source pixel
    int count;
  };

  // With premultiply set, colour is weighted by w times alpha/255 while alpha keeps weight w.
  // Without it (JPEG, already opaque), every channel is weighted by w alone.
  void horizontal(const uint8_t* row) {
    for (int x = 0; x < dw_; ++x) {
      const Span& s = spans_[x];
      float r = 0, g = 0, b = 0, a = 0;
      for (int k = 0; k < s.count; ++k) {
        const uint8_t* p = row + static_cast<size_t>(s.first + k) * 4;
        const float w = weights_[s.weight + k];
        const float pa = p[3];
        const float m = premultiply_ ? w * pa * (1.0f / 255.0f) : w;
        r += p[0] * m;
        g += p[1] * m;
        b += p[2] * m;
        a += pa * w;
      }
      float* h = &hrow_[static_cast<size_t>(x) * 4];
      h[0] = r, h[1] = g, h[2] = b, h[3] = a;
    }
  }

  // Rounds to nearest, clamps into 0..255 and clears the accumulator for the next output row.
  void emit() {
    uint8_t* dst = out_ + static_cast<size_t>(y_out_) * dw_ * 4;
    for (size_t i = 0; i < acc_.size(); ++i) {
      dst[i] = static_cast<uint8_t>(std::clamp(acc_[i] + 0.5f, 0.0f, 255.0f));
      acc_[i] = 0.0f;
    }
    ++y_out_;
  }

  int dw_, dh_;
  uint8_t* out_;
  bool premultiply_;
  // Source rows per output row.
  double ty_;
  int y_in_ = 0;
  int y_out_ = 0;
  std::vector<Span> spans_;
  std::vector<float> weights_;
  std::vector<float> hrow_, acc_;
};

// Opaque pixels are copied unchanged. Others are rounded to nearest, e.g. colour 255 at alpha 128
// gives (32640+127)/255 = 128, and alpha 0 zeroes the colour.
void premultiply_row(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, in += 4, out += 4) {
    const unsigned a = in[3];
    if (a == 255) {
      std::memcpy(out, in, 4);
      continue;
    }
    for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((in[c] * a + 127) / 255);
    out[3] = static_cast<uint8_t>(a);
  }
}

// The smallest scaled JPEG size that still covers `target` on both axes.
tjscalingfactor jpeg_factor(int w, int h, ImageSize target) {
  // Upscaling factors are skipped and 1/1 is the fallback, so the result is never smaller than a
  // target that decode_size capped at the source. Example: 4000x3000 to 500x375 picks 1/8, which
  // is exactly 500x375.
  int n = 0;
  tjscalingfactor* factors = tjGetScalingFactors(&n);
  tjscalingfactor best{1, 1};
  long long best_area = static_cast<long long>(w) * h;
  for (int i = 0; factors != nullptr && i < n; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num > f.denom) continue;
    const int sw = TJSCALED(w, f), sh = TJSCALED(h, f);
    const long long area = static_cast<long long>(sw) * sh;
    if (sw >= target.width && sh >= target.height && area < best_area) {
      best = f;
      best_area = area;
    }
  }
  return best;
}

Result<DecodedImage> decode_jpeg(std::span<const uint8_t> bytes, const ImageInfo& info, ImageSize target) {
  tjhandle tj = tj_decompressor();
  if (tj == nullptr) return Error::msg("image decoding failed: out of memory");
  const tjscalingfactor f = jpeg_factor(info.width, info.height, target);
  const int sw = TJSCALED(info.width, f), sh = TJSCALED(info.height, f);
  DecodedImage out;
  out.width = target.width;
  out.height = target.height;
  out.source_width = info.width;
  out.source_height = info.height;
  out.rgba.resize(static_cast<size_t>(target.width) * target.height * 4);
  // When the scaled decode already matches the target it goes straight into the output. Otherwise
  // it lands in a scratch buffer that the area scaler shrinks.
  const bool exact = sw == target.width && sh == target.height;
  std::vector<uint8_t> scaled;
  if (!exact) scaled.resize(static_cast<size_t>(sw) * sh * 4);
  uint8_t* dst = exact ? out.rgba.data() : scaled.data();
  // JPEG has no alpha: RGBX comes out opaque, already "premultiplied".
  if (tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), dst, sw, sw * 4, sh, TJPF_RGBA,
                    0) != 0 &&
      tjGetErrorCode(tj) != TJERR_WARNING) {
    return Error::msg(std::string("image decoding failed: ") + tjGetErrorStr2(tj));
  }
  if (!exact) {
    AreaScaler scaler(sw, sh, target.width, target.height, out.rgba.data(), false);
    for (int y = 0; y < sh; ++y) scaler.push_row(scaled.data() + static_cast<size_t>(y) * sw * 4);
  }
  return out;
}

// libspng yields straight RGBA8 with tRNS transparency applied. Rows are premultiplied as they are
// copied, or inside the scaler when the size changes.
Result<DecodedImage> decode_png(std::span<const uint8_t> bytes, const ImageInfo& info, ImageSize target) {
  spng_ihdr ihdr{};
  Result<Spng> ctx = open_png(bytes, &ihdr);
  if (!ctx) return ctx.error();
  spng_ctx* c = ctx->get();
  const int sw = info.width, sh = info.height;
  DecodedImage out;
  out.width = target.width;
  out.height = target.height;
  out.source_width = sw;
  out.source_height = sh;
  out.rgba.resize(static_cast<size_t>(target.width) * target.height * 4);
  const bool exact = sw == target.width && sh == target.height;
  std::unique_ptr<AreaScaler> scaler;
  if (!exact) scaler = std::make_unique<AreaScaler>(sw, sh, target.width, target.height, out.rgba.data(), true);
  const size_t row_bytes = static_cast<size_t>(sw) * 4;
  auto take_row = [&](const uint8_t* row, int y) {
    if (exact) premultiply_row(row, out.rgba.data() + static_cast<size_t>(y) * row_bytes, sw);
    else scaler->push_row(row);
  };
  const int fmt = SPNG_FMT_RGBA8;
  const int flags = SPNG_DECODE_TRNS;
  if (info.interlaced) {
    // Passes fill rows out of order: decode whole (bounded by the pixel limit), then scale.
    std::vector<uint8_t> whole(row_bytes * sh);
    // The whole buffer is bounded because callers checked the source against kMaxImagePixels
    // before decoding.
    if (spng_decode_image(c, whole.data(), whole.size(), fmt, flags) != 0)
      return Error::msg("image decoding failed: corrupt PNG");
    for (int y = 0; y < sh; ++y) take_row(whole.data() + row_bytes * y, y);
    return out;
  }
  // Starts progressive decoding; spng_decode_row then hands out one row per call.
  if (spng_decode_image(c, nullptr, 0, fmt, flags | SPNG_DECODE_PROGRESSIVE) != 0)
    return Error::msg("image decoding failed: corrupt PNG");
  std::vector<uint8_t> row(row_bytes);
  int y = 0;
  int rc = 0;
  do {
    rc = spng_decode_row(c, row.data(), row.size());
    // SPNG_EOI marks the last row, and that row is still taken.
    if (rc != 0 && rc != SPNG_EOI) break;
    take_row(row.data(), y++);
  } while (rc == 0 && y < sh);
  // A stream that ends early, or a row error, leaves y short of sh.
  if (y != sh) return Error::msg("image decoding failed: corrupt PNG");
  return out;
}

}  // namespace

Result<ImageInfo> probe_image(std::span<const uint8_t> bytes) {
  ImageInfo info;
  if (is_png(bytes)) {
    spng_ihdr ihdr{};
    Result<Spng> ctx = open_png(bytes, &ihdr);
    if (!ctx) return ctx.error();
    info.format = ImageFormat::Png;
    // libspng can report up to 2^31-1 per side; clamping keeps the value from turning negative as
    // an int.
    info.width = static_cast<int>(std::min<uint32_t>(ihdr.width, INT32_MAX));
    info.height = static_cast<int>(std::min<uint32_t>(ihdr.height, INT32_MAX));
    info.interlaced = ihdr.interlace_method != 0;
  } else if (is_jpeg(bytes)) {
    tjhandle tj = tj_decompressor();
    int w = 0, h = 0, sub = 0, space = 0;
    // The size check guards the narrowing to unsigned long that libjpeg-turbo takes.
    if (tj == nullptr || bytes.size() > ULONG_MAX ||
        tjDecompressHeader3(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &sub, &space) != 0)
      return Error::msg("not a PNG or JPEG image");
    info.format = ImageFormat::Jpeg;
    info.width = w;
    info.height = h;
  } else {
    return Error::msg("not a PNG or JPEG image");
  }
  if (info.width <= 0 || info.height <= 0) return Error::msg("not a PNG or JPEG image");
  return info;
}

// Each axis is capped on its own, so the aspect ratio is only kept when max_side applies. Example:
// a 10000x5000 source with want 0 and max_side 8192 gives k=0.8192 and 8192x4096.
ImageSize decode_size(const ImageInfo& info, ImageSize want, int max_side) {
  ImageSize s{want.width > 0 ? std::min(want.width, info.width) : info.width,
              want.height > 0 ? std::min(want.height, info.height) : info.height};
  max_side = std::max(1, max_side);
  if (s.width > max_side || s.height > max_side) {
    const double k = static_cast<double>(max_side) / std::max(s.width, s.height);
    s.width = std::clamp(static_cast<int>(s.width * k), 1, max_side);
    s.height = std::clamp(static_cast<int>(s.height * k), 1, max_side);
  }
  return s;
}

bool within_pixel_bound(const ImageInfo& info) {
  // Multiplied in long long so that two large int sides cannot overflow.
  return static_cast<long long>(info.width) * info.height <= kMaxImagePixels;
}

// Mirrors the buffers the decoders allocate. Example: a non-interlaced 1000x800 PNG to 250x200
// costs 200000 for the output, 8000 for two source rows and 8000 for the scaler's two float rows,
// 216000 in all.
size_t decode_cost(const ImageInfo& info, ImageSize target) {
  const size_t out = static_cast<size_t>(target.width) * target.height * 4;
  if (info.format == ImageFormat::Jpeg) {
    const tjscalingfactor f = jpeg_factor(info.width, info.height, target);
    const size_t scaled = static_cast<size_t>(TJSCALED(info.width, f)) * TJSCALED(info.height, f) * 4;
    return out + (scaled == out ? 0 : scaled);
  }
  const size_t row = static_cast<size_t>(info.width) * 4;
  const size_t whole = info.interlaced ? row * info.height : 0;
  return out + whole + 2 * row + static_cast<size_t>(target.width) * 4 * 2 * sizeof(float);
}

// Probes, refuses oversized headers, then decodes at the size decode_size picks.
Result<DecodedImage> decode_image(std::span<const uint8_t> bytes, ImageSize want, int max_side) {
  Result<ImageInfo> info = probe_image(bytes);
  if (!info) return info.error();
  if (!within_pixel_bound(*info)) return Error::msg("image too large");
  return decode_image(bytes, *info, decode_size(*info, want, max_side));
}

Result<DecodedImage> decode_image(std::span<const uint8_t> bytes, const ImageInfo& info, ImageSize target) {
  // Any format other than Jpeg goes to the PNG decoder.
  return info.format == ImageFormat::Jpeg ? decode_jpeg(bytes, info, target) : decode_png(bytes, info, target);
}

}  // namespace quillet::gui
