// One pass of the decoder's fast integer inverse DCT (AAN, multipliers at
// 8 fraction bits, products shifted without rounding) on 32-bit lanes,
// written once over a vector-operations record O (V: eight lanes, one per
// column or row; add, sub, mulShift<K> = (x * K) >> 8). The AVX2 and NEON
// forms instantiate it; for coefficients within kVectorCoefLimit they give
// the bytes of the 64-bit form.
#ifndef PICTOVA_JPGIDCTVEC_H
#define PICTOVA_JPGIDCTVEC_H

namespace pictova {

template <class O>
inline void idctPassVec(typename O::V x[8]) {
  typedef typename O::V V;
  const V tmp10 = O::add(x[0], x[4]), tmp11 = O::sub(x[0], x[4]);
  const V tmp13 = O::add(x[2], x[6]);
  const V tmp12 = O::sub(O::template mulShift<362>(O::sub(x[2], x[6])), tmp13);
  const V e0 = O::add(tmp10, tmp13), e3 = O::sub(tmp10, tmp13);
  const V e1 = O::add(tmp11, tmp12), e2 = O::sub(tmp11, tmp12);
  const V z13 = O::add(x[5], x[3]), z10 = O::sub(x[5], x[3]);
  const V z11 = O::add(x[1], x[7]), z12 = O::sub(x[1], x[7]);
  const V o7 = O::add(z11, z13);
  const V o11 = O::template mulShift<362>(O::sub(z11, z13));
  const V z5 = O::template mulShift<473>(O::add(z10, z12));
  const V o10 = O::sub(O::template mulShift<277>(z12), z5);
  const V o12 = O::add(O::template mulShift<-669>(z10), z5);
  const V o6 = O::sub(o12, o7);
  const V o5 = O::sub(o11, o6);
  const V o4 = O::add(o10, o5);
  x[0] = O::add(e0, o7);
  x[7] = O::sub(e0, o7);
  x[1] = O::add(e1, o6);
  x[6] = O::sub(e1, o6);
  x[2] = O::add(e2, o5);
  x[5] = O::sub(e2, o5);
  x[4] = O::add(e3, o4);
  x[3] = O::sub(e3, o4);
}

}  // namespace pictova
#endif
