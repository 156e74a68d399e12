// The encoder's 16-bit forward DCT pass and 8 x 8 transpose, written once
// over a vector-operations record O (V: the vector type; add, sub,
// mulFrac<K>; lo16/hi16, lo32/hi32, lo64/hi64: the interleaves of the
// low and high halves of two vectors, per 128-bit lane). The SSE2, NEON
// and AVX2 forms of the block transform instantiate it; on AVX2 each
// vector holds a row of two blocks, one per 128-bit lane.
#ifndef PICTOVA_JPGENCODERVEC_H
#define PICTOVA_JPGENCODERVEC_H

namespace pictova {

// One DCT pass across the eight vectors (element j of each line in p[j]).
template <class O>
inline void fdctVec(typename O::V *p) {
  typedef typename O::V V;
  const V tmp0 = O::add(p[0], p[7]), tmp7 = O::sub(p[0], p[7]);
  const V tmp1 = O::add(p[1], p[6]), tmp6 = O::sub(p[1], p[6]);
  const V tmp2 = O::add(p[2], p[5]), tmp5 = O::sub(p[2], p[5]);
  const V tmp3 = O::add(p[3], p[4]), tmp4 = O::sub(p[3], p[4]);
  V tmp10 = O::add(tmp0, tmp3), tmp13 = O::sub(tmp0, tmp3);
  V tmp11 = O::add(tmp1, tmp2), tmp12 = O::sub(tmp1, tmp2);
  p[0] = O::add(tmp10, tmp11);
  p[4] = O::sub(tmp10, tmp11);
  const V z1 = O::template mulFrac<181>(O::add(tmp12, tmp13));
  p[2] = O::add(tmp13, z1);
  p[6] = O::sub(tmp13, z1);
  tmp10 = O::add(tmp4, tmp5);
  tmp11 = O::add(tmp5, tmp6);
  tmp12 = O::add(tmp6, tmp7);
  const V z5 = O::template mulFrac<98>(O::sub(tmp10, tmp12));
  const V z2 = O::add(O::template mulFrac<139>(tmp10), z5);
  const V z4 = O::add(O::template mulFrac<334>(tmp12), z5);
  const V z3 = O::template mulFrac<181>(tmp11);
  const V z11 = O::add(tmp7, z3), z13 = O::sub(tmp7, z3);
  p[5] = O::add(z13, z2);
  p[3] = O::sub(z13, z2);
  p[1] = O::add(z11, z4);
  p[7] = O::sub(z11, z4);
}

// 8 x 8 transpose of 16-bit elements (per 128-bit lane).
template <class O>
inline void transpose8(typename O::V *v) {
  typedef typename O::V V;
  const V a0 = O::lo16(v[0], v[1]), a1 = O::hi16(v[0], v[1]);
  const V a2 = O::lo16(v[2], v[3]), a3 = O::hi16(v[2], v[3]);
  const V a4 = O::lo16(v[4], v[5]), a5 = O::hi16(v[4], v[5]);
  const V a6 = O::lo16(v[6], v[7]), a7 = O::hi16(v[6], v[7]);
  const V b0 = O::lo32(a0, a2), b1 = O::hi32(a0, a2);
  const V b2 = O::lo32(a1, a3), b3 = O::hi32(a1, a3);
  const V b4 = O::lo32(a4, a6), b5 = O::hi32(a4, a6);
  const V b6 = O::lo32(a5, a7), b7 = O::hi32(a5, a7);
  v[0] = O::lo64(b0, b4);
  v[1] = O::hi64(b0, b4);
  v[2] = O::lo64(b1, b5);
  v[3] = O::hi64(b1, b5);
  v[4] = O::lo64(b2, b6);
  v[5] = O::hi64(b2, b6);
  v[6] = O::lo64(b3, b7);
  v[7] = O::hi64(b3, b7);
}

// x86 quantisation of one row: floor(|x| / d) by two high-half multiplies
// (m: wRecip, sh: wShiftMul, keep: wKeep), the sign put back, limited to
// lo..hi. O adds srai15, xor_, or_, and_, mulhiU, min, max.
template <class O>
inline typename O::V quantRowX86(typename O::V x, typename O::V m, typename O::V sh, typename O::V keep,
                                 typename O::V lo, typename O::V hi) {
  typedef typename O::V V;
  const V s = O::srai15(x);
  const V a = O::sub(O::xor_(x, s), s);
  const V t = O::mulhiU(O::add(a, a), m);
  V qa = O::or_(O::mulhiU(t, sh), O::and_(t, keep));
  qa = O::sub(O::xor_(qa, s), s);
  return O::max(O::min(qa, hi), lo);
}

// Natural-order non-zero bits (bit i for natural position i) to zigzag
// order by the encoder's nibble table t (jpgZigzagNibbleBits). Static:
// the AVX2 file's copy stays its own.
static inline uint64_t zigzagMask(const uint64_t *t, uint64_t nz) {
  uint64_t mask = 0;
#pragma GCC unroll 16
  for (int n = 0; n < 16; ++n) mask |= t[16 * n + ((nz >> (4 * n)) & 15)];
  return mask;
}

}  // namespace pictova
#endif
