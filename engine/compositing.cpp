#include "engine/compositing.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "engine/render_threads.h"

namespace sondrel {
namespace {

// Per byte: floor((d + s) / 2) without widening, since
// d + s == 2 * (d & s) + (d ^ s).
constexpr uint32_t kLow7Bits = 0x7F7F7F7Fu;

inline uint32_t BlendPixel(uint32_t d, uint32_t s) {
  return (d & s) + (((d ^ s) >> 1) & kLow7Bits);
}

inline uint32_t AddPixel(uint32_t d, uint32_t s) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t sum = ((d >> shift) & 0xFFu) + ((s >> shift) & 0xFFu);
    out |= std::min(sum, 0xFFu) << shift;
  }
  return out;
}

void RunScalar(int32_t mode, uint32_t* dst, const uint32_t* src, int count, uint32_t key) {
  switch (mode) {
    case kOutputReplace:
      if (key == kNoTransparentColor) {
        std::memcpy(dst, src, static_cast<size_t>(count) * sizeof(uint32_t));
        return;
      }
      for (int i = 0; i < count; ++i) {
        if (src[i] != key) dst[i] = src[i];
      }
      return;
    case kOutputBlend:
      for (int i = 0; i < count; ++i) {
        if (src[i] != key) dst[i] = BlendPixel(dst[i], src[i]);
      }
      return;
    case kOutputAdd:
      for (int i = 0; i < count; ++i) {
        if (src[i] != key) dst[i] = AddPixel(dst[i], src[i]);
      }
      return;
    default:
      return;
  }
}

// ---- SSE2: four pixels a step ----------------------------------------------

inline __m128i Blend128(__m128i d, __m128i s) {
  const __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(d, s), 1),
                                     _mm_set1_epi32(static_cast<int>(kLow7Bits)));
  return _mm_add_epi8(_mm_and_si128(d, s), half);
}

// Keeps d where s equals the key, takes r elsewhere.
inline __m128i KeepKeyed128(__m128i d, __m128i s, __m128i r, __m128i key) {
  const __m128i keyed = _mm_cmpeq_epi32(s, key);
  return _mm_or_si128(_mm_and_si128(keyed, d), _mm_andnot_si128(keyed, r));
}

template <int32_t kMode>
void RunSse2(uint32_t* dst, const uint32_t* src, int count, uint32_t key) {
  const __m128i keyv = _mm_set1_epi32(static_cast<int>(key));
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i r;
    if constexpr (kMode == kOutputReplace) {
      r = s;
    } else if constexpr (kMode == kOutputBlend) {
      r = Blend128(d, s);
    } else {
      r = _mm_adds_epu8(d, s);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), KeepKeyed128(d, s, r, keyv));
  }
  RunScalar(kMode, dst + i, src + i, count - i, key);
}

// ---- AVX2: eight pixels a step, chosen at run time -------------------------

__attribute__((target("avx2"))) inline __m256i Blend256(__m256i d, __m256i s) {
  const __m256i half = _mm256_and_si256(_mm256_srli_epi16(_mm256_xor_si256(d, s), 1),
                                        _mm256_set1_epi32(static_cast<int>(kLow7Bits)));
  return _mm256_add_epi8(_mm256_and_si256(d, s), half);
}

template <int32_t kMode>
__attribute__((target("avx2"))) void RunAvx2(uint32_t* dst, const uint32_t* src, int count,
                                             uint32_t key) {
  const __m256i keyv = _mm256_set1_epi32(static_cast<int>(key));
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    __m256i r;
    if constexpr (kMode == kOutputReplace) {
      r = s;
    } else if constexpr (kMode == kOutputBlend) {
      r = Blend256(d, s);
    } else {
      r = _mm256_adds_epu8(d, s);
    }
    r = _mm256_blendv_epi8(r, d, _mm256_cmpeq_epi32(s, keyv));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), r);
  }
  RunScalar(kMode, dst + i, src + i, count - i, key);
}

// ---- AVX-512 (F and BW): sixteen pixels a step, chosen at run time --------

#define SONDREL_AVX512 __attribute__((target("avx512f,avx512bw")))

// Pixels from `dst` to the next multiple of `bytes` (a power of two).
inline int PixelsToAlignment(const uint32_t* dst, uintptr_t bytes) {
  return static_cast<int>(
      ((bytes - (reinterpret_cast<uintptr_t>(dst) & (bytes - 1))) & (bytes - 1)) /
      sizeof(uint32_t));
}

// The mode's result, with d kept where s is the key colour: the key mask
// merges d in through the mode's last instruction.
template <int32_t kMode>
SONDREL_AVX512 inline __m512i Composite512(__m512i d, __m512i s, __m512i keyv) {
  const __mmask16 keyed = _mm512_cmpeq_epi32_mask(s, keyv);
  const auto take = static_cast<__mmask16>(~keyed);
  if constexpr (kMode == kOutputReplace) {
    return _mm512_mask_blend_epi32(keyed, s, d);
  } else if constexpr (kMode == kOutputBlend) {
    // floor((d + s) / 2) is the rounded-up average less the low bit of d ^ s
    // (0x28 is the truth table of (d ^ s) & 1). Where that bit is set the
    // average is at least 1, so no byte borrows and 32-bit lanes will do.
    const __m512i odd = _mm512_ternarylogic_epi32(d, s, _mm512_set1_epi8(1), 0x28);
    return _mm512_mask_sub_epi32(d, take, _mm512_avg_epu8(d, s), odd);
  } else {
    // Adding zero keeps d: keyed source pixels are zeroed first.
    return _mm512_adds_epu8(d, _mm512_maskz_mov_epi32(take, s));
  }
}

// Loads a vector into a register and keeps it there. Without the empty asm
// GCC folds the load into each instruction that uses the value, and on Zen 4
// the extra 512-bit loads cost Blend and Add up to a quarter of their speed.
SONDREL_AVX512 inline __m512i LoadOnce(const uint32_t* p) {
  __m512i v = _mm512_loadu_si512(p);
  __asm__("" : "+v"(v));
  return v;
}

// The stores start on a 64-byte boundary: a 512-bit store across two cache
// lines halved the speed on Zen 4. The head up to that boundary (fewer than
// sixteen pixels) and the tail go through masked loads and stores, whose
// masked-off lanes neither fault nor write.
template <int32_t kMode>
SONDREL_AVX512 inline void Partial512(uint32_t* dst, const uint32_t* src, int n, __m512i keyv) {
  const auto lanes = static_cast<__mmask16>((1u << n) - 1u);
  const __m512i s = _mm512_maskz_loadu_epi32(lanes, src);
  const __m512i d = _mm512_maskz_loadu_epi32(lanes, dst);
  _mm512_mask_storeu_epi32(dst, lanes, Composite512<kMode>(d, s, keyv));
}

template <int32_t kMode>
SONDREL_AVX512 void RunAvx512(uint32_t* dst, const uint32_t* src, int count, uint32_t key) {
  const __m512i keyv = _mm512_set1_epi32(static_cast<int>(key));
  int i = std::min(PixelsToAlignment(dst, 64), count);
  if (i > 0) Partial512<kMode>(dst, src, i, keyv);
  for (; i + 16 <= count; i += 16) {
    const __m512i s = LoadOnce(src + i);
    const __m512i d = LoadOnce(dst + i);
    _mm512_storeu_si512(dst + i, Composite512<kMode>(d, s, keyv));
  }
  if (i < count) Partial512<kMode>(dst + i, src + i, count - i, keyv);
}

#undef SONDREL_AVX512

using RunFunction = void (*)(uint32_t* dst, const uint32_t* src, int count, uint32_t key);

// One vector path: Replace without a key is a block copy, the rest go to the
// path's loop for the mode.
template <RunFunction kReplace, RunFunction kBlend, RunFunction kAdd>
void RunVector(int32_t mode, uint32_t* dst, const uint32_t* src, int count, uint32_t key) {
  switch (mode) {
    case kOutputReplace:
      if (key == kNoTransparentColor) {
        std::memcpy(dst, src, static_cast<size_t>(count) * sizeof(uint32_t));
        return;
      }
      kReplace(dst, src, count, key);
      return;
    case kOutputBlend:
      kBlend(dst, src, count, key);
      return;
    case kOutputAdd:
      kAdd(dst, src, count, key);
      return;
    default:
      return;
  }
}

const CompositePath kDefaultPath = std::min(ChosenSimd(), CompositePath::kAvx2);

}  // namespace

bool CompositePathSupported(CompositePath path) { return path <= WidestSimd(); }

CompositePath DefaultCompositePath() { return kDefaultPath; }

void CompositeRun(int32_t mode, uint32_t* dst, const uint32_t* src, int count, uint32_t transparent,
                  CompositePath path) {
  if (count <= 0) return;
  switch (path) {
    case CompositePath::kScalar:
      RunScalar(mode, dst, src, count, transparent);
      return;
    case CompositePath::kSse2:
      RunVector<RunSse2<kOutputReplace>, RunSse2<kOutputBlend>, RunSse2<kOutputAdd>>(
          mode, dst, src, count, transparent);
      return;
    case CompositePath::kAvx2:
      RunVector<RunAvx2<kOutputReplace>, RunAvx2<kOutputBlend>, RunAvx2<kOutputAdd>>(
          mode, dst, src, count, transparent);
      return;
    case CompositePath::kAvx512:
      RunVector<RunAvx512<kOutputReplace>, RunAvx512<kOutputBlend>, RunAvx512<kOutputAdd>>(
          mode, dst, src, count, transparent);
      return;
  }
}

void CompositeRun(int32_t mode, uint32_t* dst, const uint32_t* src, int count,
                  uint32_t transparent) {
  CompositeRun(mode, dst, src, count, transparent, kDefaultPath);
}

namespace {

// A run longer than an int can count, in pieces.
void CompositeRunLong(int32_t mode, uint32_t* dst, const uint32_t* src, int64_t count,
                      uint32_t transparent, CompositePath path) {
  constexpr int64_t kLongestRun = int64_t{1} << 30;
  while (count > 0) {
    const auto piece = static_cast<int>(std::min(count, kLongestRun));
    CompositeRun(mode, dst, src, piece, transparent, path);
    dst += piece;
    src += piece;
    count -= piece;
  }
}

}  // namespace

void CompositeGroup(uint32_t* target, int32_t tw, int32_t th, const uint32_t* source, int32_t sw,
                    int32_t sh, const PixelRect& rect, int32_t mode, uint32_t transparent,
                    CompositePath path, RenderThreads* threads) {
  if (!target || !source || tw <= 0 || th <= 0 || sw <= 0 || sh <= 0) return;
  if (mode != kOutputReplace && mode != kOutputBlend && mode != kOutputAdd) return;
  const int32_t dstColumn = std::clamp(rect.left, 0, tw - 1);
  // The run is right - left pixels from source column 0, clipped to what
  // remains of both rows.
  const int64_t wanted = static_cast<int64_t>(rect.right) - rect.left;
  const int32_t run = static_cast<int32_t>(
      std::min<int64_t>({wanted, static_cast<int64_t>(tw) - dstColumn, static_cast<int64_t>(sw)}));
  if (run <= 0 || rect.bottom <= rect.top) return;
  const auto compositeRow = [&](int32_t y) {
    const int32_t dstRow = std::clamp(y, 0, th - 1);
    const int32_t srcRow = std::clamp(y - rect.top, 0, sh - 1);
    uint32_t* dst =
        target + static_cast<size_t>(th - 1 - dstRow) * static_cast<size_t>(tw) + dstColumn;
    const uint32_t* src = source + static_cast<size_t>(sh - 1 - srcRow) * static_cast<size_t>(sw);
    CompositeRun(mode, dst, src, run, transparent, path);
  };
  // Rows are laid bottom-up, so the picture's last row has the lowest
  // address; walking up the picture streams both bitmaps forward, which the
  // hardware prefetcher follows. Distinct picture rows inside the parent
  // touch distinct destination rows, so their order changes nothing. Rows
  // clamped onto the parent's first or last row must still land on it in
  // picture order (Blend and Add are not idempotent): those above the parent
  // go before its first row is drawn, those below it after its last.
  const int32_t inTop = std::max(rect.top, 0);
  const int32_t inBottom = std::min(rect.bottom, th);  // rows [inTop, inBottom) hit distinct rows
  for (int32_t y = rect.top; y < std::min(rect.bottom, inTop); ++y) compositeRow(y);
  if (inBottom > inTop) {
    // Rows past the group's last one reuse its last row; the rest follow
    // one another in both bitmaps. Each band of these rows writes only its
    // own destination rows, so bands may go at once on the render threads.
    const int64_t lastUnclamped = static_cast<int64_t>(rect.top) + sh - 1;
    const auto inside = [&](int32_t first, int32_t end) {
      const int32_t bandTop = inTop + first;
      const int32_t bandEnd = inTop + end;
      const auto bandBottom = static_cast<int32_t>(std::min<int64_t>(bandEnd, lastUnclamped + 1));
      int32_t y = bandEnd - 1;
      for (; y >= bandBottom && y >= bandTop; --y) compositeRow(y);
      if (y < bandTop) return;
      if (run == tw && run == sw) {
        // Whole rows on both sides: one run over the band.
        const int32_t rows = y - bandTop + 1;
        const int32_t srcRow = y - rect.top;
        uint32_t* dst = target + static_cast<size_t>(th - 1 - y) * static_cast<size_t>(tw);
        const uint32_t* src =
            source + static_cast<size_t>(sh - 1 - srcRow) * static_cast<size_t>(sw);
        CompositeRunLong(mode, dst, src, static_cast<int64_t>(rows) * run, transparent, path);
      } else {
        for (; y >= bandTop; --y) compositeRow(y);
      }
    };
    if (threads != nullptr) {
      threads->ForEachBand(inBottom - inTop, MinRowsPerBand(run), inside);
    } else {
      inside(0, inBottom - inTop);
    }
  }
  for (int32_t y = std::max(rect.top, std::max(inBottom, 0)); y < rect.bottom; ++y) {
    compositeRow(y);
  }
}

void CompositeGroup(uint32_t* target, int32_t tw, int32_t th, const uint32_t* source, int32_t sw,
                    int32_t sh, const PixelRect& rect, int32_t mode, uint32_t transparent,
                    CompositePath path) {
  CompositeGroup(target, tw, th, source, sw, sh, rect, mode, transparent, path, nullptr);
}

void CompositeGroup(uint32_t* target, int32_t tw, int32_t th, const uint32_t* source, int32_t sw,
                    int32_t sh, const PixelRect& rect, int32_t mode, uint32_t transparent,
                    RenderThreads* threads) {
  CompositeGroup(target, tw, th, source, sw, sh, rect, mode, transparent, kDefaultPath, threads);
}

}  // namespace sondrel
