// The codec's pieces on AVX2, the one file built for it; the codec calls
// them only where the machine has AVX2.
// - The encoder's block transform for two blocks at once: each 256-bit
//   vector holds a row of the first block in its low 128-bit lane and the
//   same row of the second block in its high lane, and every step of the
//   SSE2 form (JPGEncoder.cpp) runs per lane, so both blocks come out as
//   jpgTransformBlock gives them.
// - The decoder's inverse DCT on eight 32-bit lanes, columns then rows.
#include "JPGDecoder.h"
#include "JPGEncoder.h"
#include "JPGEncoderVec.h"
#include "JPGIdctVec.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace pictova {

namespace {

struct Avx2Ops {
  typedef __m256i V;
  static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  template <int K>
  static V mulFrac(V x) {
    if (K < 128) return _mm256_mulhi_epi16(x, _mm256_set1_epi16(static_cast<int16_t>(K * 256)));
    return _mm256_add_epi16(x, _mm256_mulhi_epi16(x, _mm256_set1_epi16(static_cast<int16_t>((K - 256) * 256))));
  }
  static V lo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  static V hi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  static V lo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
  static V hi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
  static V lo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  static V hi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
  static V srai15(V a) { return _mm256_srai_epi16(a, 15); }
  static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  static V or_(V a, V b) { return _mm256_or_si256(a, b); }
  static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  static V mulhiU(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  static V min(V a, V b) { return _mm256_min_epi16(a, b); }
  static V max(V a, V b) { return _mm256_max_epi16(a, b); }
};

// Eight 16-bit values of a (low lane) and of b (high lane).
inline __m256i load2(const void *a, const void *b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(a))),
                                 _mm_loadu_si128(static_cast<const __m128i *>(b)), 1);
}

struct IdctOps {
  typedef __m256i V;
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  template <int K>
  static V mulShift(V a) {
    return _mm256_srai_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(K)), 8);
  }
};

// 8 x 8 transpose of 32-bit elements.
inline void transpose8Avx2(__m256i r[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace

void jpgInverseDCTAvx2(const int32_t *c, uint8_t *out, size_t stride) {
  __m256i r[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c + 8 * i));
  idctPassVec<IdctOps>(r);  // columns: lane i is column i
  transpose8Avx2(r);
  idctPassVec<IdctOps>(r);  // rows: lane i is row i, vector j column j
  transpose8Avx2(r);
  const __m256i bias = _mm256_set1_epi32(128), zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
  const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  for (int row = 0; row < 8; ++row) {
    __m256i v = _mm256_add_epi32(_mm256_srai_epi32(r[row], 5), bias);
    v = _mm256_min_epi32(_mm256_max_epi32(v, zero), top);
    v = _mm256_shuffle_epi8(v, pick);
    const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + row * stride), _mm_unpacklo_epi32(lo, hi));
  }
}

void jpgTransformBlockPairAvx2(const int16_t *const in[2], const JPGQuantTb *const q[2], int16_t (*out)[64],
                               uint64_t mask[2]) {
  __m256i v[8];
  for (int r = 0; r < 8; ++r) v[r] = load2(in[0] + 8 * r, in[1] + 8 * r);
  transpose8<Avx2Ops>(v);
  fdctVec<Avx2Ops>(v);  // rows
  transpose8<Avx2Ops>(v);
  fdctVec<Avx2Ops>(v);  // columns
  const __m256i hi = _mm256_set1_epi16(1023);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m256i m = load2(q[0]->wRecip + 8 * r, q[1]->wRecip + 8 * r);
    const __m256i sh = load2(q[0]->wShiftMul + 8 * r, q[1]->wShiftMul + 8 * r);
    const __m256i keep = load2(q[0]->wKeep + 8 * r, q[1]->wKeep + 8 * r);
    const __m256i lo = r == 0 ? _mm256_setr_epi16(-1024, -1023, -1023, -1023, -1023, -1023, -1023, -1023, -1024,
                                                  -1023, -1023, -1023, -1023, -1023, -1023, -1023)
                              : _mm256_set1_epi16(-1023);
    v[r] = quantRowX86<Avx2Ops>(v[r], m, sh, keep, lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out[0] + 8 * r), _mm256_castsi256_si128(v[r]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out[1] + 8 * r), _mm256_extracti128_si256(v[r], 1));
  }
  // Non-zero bits in natural order: per pair of rows 16 bits of each block.
  uint64_t nz0 = 0, nz1 = 0;
  for (int i = 0; i < 4; ++i) {
    const __m256i z = _mm256_cmpeq_epi8(_mm256_packs_epi16(v[2 * i], v[2 * i + 1]), _mm256_setzero_si256());
    const uint32_t bits = ~static_cast<uint32_t>(_mm256_movemask_epi8(z));
    nz0 |= static_cast<uint64_t>(bits & 0xFFFF) << (16 * i);
    nz1 |= static_cast<uint64_t>(bits >> 16) << (16 * i);
  }
  const uint64_t *t = jpgZigzagNibbleBits();
  mask[0] = zigzagMask(t, nz0);
  mask[1] = zigzagMask(t, nz1);
}

}  // namespace pictova
#endif
