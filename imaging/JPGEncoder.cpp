// Baseline JPEG encoder core: colour conversion, subsampling, fast integer
// DCT, quantisation and Huffman coding, MCU row by MCU row into the
// context's entropy-coded segment.
#include "JPGEncoder.h"

#include <string.h>

#include "JPGEncoderVec.h"
#include "JPGMemory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define KZ_JPG_SSE2 1
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define KZ_JPG_X86_VEC 1  // SSSE3 colour conversion, chosen at run time
#endif
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#define KZ_JPG_NEON 1
#endif

namespace pictova {

namespace {

constexpr size_t kFirstSegmentSize = 2097152;  // first data area of a context
constexpr size_t kSegmentGrowth = 1048576;     // growth step of the data area
// Bound of the coded size of one block: 64 codes of at most 16 + 11 bits,
// every byte possibly stuffed.
constexpr size_t kBlockBound = (64 * 27 / 8 + 1) * 2;

// RGB -> YCbCr tables, 12 fraction bits: kRGB[source channel][Y, Cb, Cr][v].
struct ColourTables {
  int32_t t[3][3][256];
  ColourTables() {
    static const int k[3][3] = {{1225, -690, 2048}, {2404, -1356, -1714}, {467, 2048, -332}};
    for (int s = 0; s < 3; ++s)
      for (int d = 0; d < 3; ++d)
        for (int v = 0; v < 256; ++v) t[s][d][v] = v * k[s][d] + (s == 2 && d > 0 ? 128 * 4096 : 0);
  }
};

const ColourTables &colourTables() {
  static const ColourTables tables;  // built once, thread-safe
  return tables;
}

// Bit writer with a 64-bit accumulator; stuffs a 0x00 after every 0xFF byte
// as it goes, so the segment holds the final entropy-coded bytes.
struct BitWriter {
  uint8_t *out;
  size_t pos;
  uint64_t acc;
  int nbits;

  inline void emitByte(uint8_t b) {
    out[pos++] = b;
    if (b == 0xFF) out[pos++] = 0;
  }
  // Appends the low n bits (n <= 32, at most 59 bits then pending). The
  // 32 bits that may be complete are stored at pos every time and pos only
  // advances when they are: no branch on the fill level, only on a 0xFF
  // byte, which needs stuffing. Up to 4 bytes past pos may receive bits
  // that are written again later.
  __attribute__((always_inline)) inline void put(uint32_t bits, int n) {
    acc = (acc << n) | bits;
    nbits += n;
    const uint32_t v = static_cast<uint32_t>(acc >> ((nbits - 32) & 63));
    const uint32_t x = ~v;
    const uint32_t full = static_cast<uint32_t>(nbits) >> 5;  // 1 when 32 bits are complete
    if (__builtin_expect(full & (((x - 0x01010101u) & ~x & 0x80808080u) != 0), 0)) {
      nbits -= 32;
      emitByte(static_cast<uint8_t>(v >> 24));
      emitByte(static_cast<uint8_t>(v >> 16));
      emitByte(static_cast<uint8_t>(v >> 8));
      emitByte(static_cast<uint8_t>(v));
      return;
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint32_t be = __builtin_bswap32(v);
    memcpy(out + pos, &be, 4);
#else
    out[pos] = static_cast<uint8_t>(v >> 24);
    out[pos + 1] = static_cast<uint8_t>(v >> 16);
    out[pos + 2] = static_cast<uint8_t>(v >> 8);
    out[pos + 3] = static_cast<uint8_t>(v);
#endif
    pos += full * 4;
    nbits -= static_cast<int>(full * 32);
  }
  // Writes out every whole byte; fewer than 8 bits stay in the accumulator.
  inline void flushBytes() {
    while (nbits >= 8) {
      nbits -= 8;
      emitByte(static_cast<uint8_t>(acc >> nbits));
    }
  }
};

inline int bitCount(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

// For an AC value v of -1023..1023 (index v + 1023): its size category
// (bits 11 and up) and its additional bits (bits 0..10: v, or the low bits
// of v - 1 when negative).
struct AcValueBits {
  uint16_t t[2047];
  AcValueBits() {
    for (int v = -1023; v <= 1023; ++v) {
      const int a = v < 0 ? -v : v;
      const int nb = bitCount(static_cast<uint32_t>(a));
      const uint32_t bits = static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << nb) - 1);
      t[v + 1023] = static_cast<uint16_t>(nb << 11 | bits);
    }
  }
};

const AcValueBits &acValueBits() {
  static const AcValueBits table;
  return table;
}

// One pass of the fast integer forward DCT (AAN) over 8 lines of 8
// elements (STEP: element step inside a line, NEXT: step between lines);
// multipliers at 8 fraction bits, products shifted without rounding.
template <int STEP, int NEXT>
inline void fdctPass(int32_t *d) {
  constexpr int32_t k0707 = 181, k0382 = 98, k0541 = 139, k1306 = 334;
  for (int i = 0; i < 8; ++i) {
    int32_t *p = d + i * NEXT;
    const int32_t tmp0 = p[0] + p[7 * STEP], tmp7 = p[0] - p[7 * STEP];
    const int32_t tmp1 = p[1 * STEP] + p[6 * STEP], tmp6 = p[1 * STEP] - p[6 * STEP];
    const int32_t tmp2 = p[2 * STEP] + p[5 * STEP], tmp5 = p[2 * STEP] - p[5 * STEP];
    const int32_t tmp3 = p[3 * STEP] + p[4 * STEP], tmp4 = p[3 * STEP] - p[4 * STEP];
    int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    p[0] = tmp10 + tmp11;
    p[4 * STEP] = tmp10 - tmp11;
    const int32_t z1 = ((tmp12 + tmp13) * k0707) >> 8;
    p[2 * STEP] = tmp13 + z1;
    p[6 * STEP] = tmp13 - z1;
    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    const int32_t z5 = ((tmp10 - tmp12) * k0382) >> 8;
    const int32_t z2 = ((tmp10 * k0541) >> 8) + z5;
    const int32_t z4 = ((tmp12 * k1306) >> 8) + z5;
    const int32_t z3 = (tmp11 * k0707) >> 8;
    const int32_t z11 = tmp7 + z3, z13 = tmp7 - z3;
    p[5 * STEP] = z13 + z2;
    p[3 * STEP] = z13 - z2;
    p[1 * STEP] = z11 + z4;
    p[7 * STEP] = z11 - z4;
  }
}

// Rows first, then columns; in place, natural order.
inline void forwardDCT(int32_t *d) {
  fdctPass<1, 8>(d);
  fdctPass<8, 1>(d);
}

// Zigzag position -> natural position, local so that the reordering loop
// compiles to constant offsets.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quantised coefficients are kept within the 11 bits of the code tables:
// DC -1024..1023, AC -1023..1023.
inline int16_t clampDC(int32_t v) { return static_cast<int16_t>(v > 1023 ? 1023 : v < -1024 ? -1024 : v); }
inline int16_t clampAC(int32_t v) { return static_cast<int16_t>(v > 1023 ? 1023 : v < -1023 ? -1023 : v); }

// Natural-order bit masks to zigzag order, a nibble (four natural
// positions) at a time: t[n][b] has bit k set when natural position
// 4n + j, bit j of b, is zigzag position k.
struct ZigzagBits {
  uint64_t t[16][16];
  ZigzagBits() {
    uint8_t zz[64];
    for (int k = 0; k < 64; ++k) zz[kZigzag[k]] = static_cast<uint8_t>(k);
    for (int n = 0; n < 16; ++n)
      for (int b = 0; b < 16; ++b) {
        uint64_t m = 0;
        for (int j = 0; j < 4; ++j)
          if (b >> j & 1) m |= uint64_t(1) << zz[4 * n + j];
        t[n][b] = m;
      }
  }
};

const ZigzagBits &zigzagBits() {
  static const ZigzagBits bits;
  return bits;
}

}  // namespace

const uint64_t *jpgZigzagNibbleBits() { return &zigzagBits().t[0][0]; }

void jpgTransformBlocks(int n, const int16_t *const in[], const JPGQuantTb *const q[], int16_t (*out)[64],
                        uint64_t mask[]) {
  int i = 0;
#if KZ_JPG_X86_VEC
  static const bool pairs = __builtin_cpu_supports("avx2");
  if (pairs)
    for (; i + 1 < n; i += 2) jpgTransformBlockPairAvx2(in + i, q + i, out + i, mask + i);
#endif
  for (; i < n; ++i) mask[i] = jpgTransformBlock(in[i], q[i], out[i]);
}

// Portable form: 32-bit DCT, quantisation by the 31-bit reciprocal
// (|v| * ceil(2^31 / d) >> 31 is exact for |v| < 2^16 and d < 2^12).
uint64_t jpgTransformBlockPortable(const int16_t in[64], const JPGQuantTb *q, int16_t out[64]) {
  alignas(16) int32_t d[64];
  for (int i = 0; i < 64; ++i) d[i] = in[i];
  forwardDCT(d);
  alignas(16) int32_t qn[64];
  for (int i = 0; i < 64; ++i) {
    const int32_t v = d[i];
    const int32_t s = v >> 31;
    const uint32_t a = static_cast<uint32_t>((v ^ s) - s);
    const int32_t qa = static_cast<int32_t>((static_cast<uint64_t>(a) * q->ulRecip[i]) >> 31);
    qn[i] = (qa ^ s) - s;
  }
  out[0] = clampDC(qn[0]);
  for (int i = 1; i < 64; ++i) out[i] = clampAC(qn[i]);
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= static_cast<uint64_t>(out[kZigzag[k]] != 0) << k;
  return mask;
}

#if KZ_JPG_SSE2 || KZ_JPG_NEON
namespace {

// The same transform on 16-bit lanes, eight rows at a time. Every
// intermediate value of the DCT stays below 13000 in magnitude for samples
// of -128..127, so 16 bits hold it. (x * k) >> 8 for k = 256 + k' is
// x + ((x * k') >> 8), and (x * k') >> 8 is the high half of x * (k' << 8)
// (SSE2) or the doubled high half of x * (k' << 7) (NEON), both rounding
// toward minus infinity like the 32-bit shift.
#if KZ_JPG_SSE2
struct VecOps {
  typedef __m128i V;
  static V add(V a, V b) { return _mm_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
  template <int K>
  static V mulFrac(V x) {  // (x * K) >> 8 for |K - 256| < 128 or K < 128
    if (K < 128) return _mm_mulhi_epi16(x, _mm_set1_epi16(static_cast<int16_t>(K * 256)));
    return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(static_cast<int16_t>((K - 256) * 256))));
  }
  static V lo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  static V hi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  static V lo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
  static V hi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
  static V lo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  static V hi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
  static V srai15(V a) { return _mm_srai_epi16(a, 15); }
  static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
  static V or_(V a, V b) { return _mm_or_si128(a, b); }
  static V and_(V a, V b) { return _mm_and_si128(a, b); }
  static V mulhiU(V a, V b) { return _mm_mulhi_epu16(a, b); }
  static V min(V a, V b) { return _mm_min_epi16(a, b); }
  static V max(V a, V b) { return _mm_max_epi16(a, b); }
};
#else
struct VecOps {
  typedef int16x8_t V;
  static V add(V a, V b) { return vaddq_s16(a, b); }
  static V sub(V a, V b) { return vsubq_s16(a, b); }
  template <int K>
  static V mulFrac(V x) {
    if (K < 128) return vqdmulhq_s16(x, vdupq_n_s16(static_cast<int16_t>(K * 128)));
    return vaddq_s16(x, vqdmulhq_s16(x, vdupq_n_s16(static_cast<int16_t>((K - 256) * 128))));
  }
  static V lo16(V a, V b) { return vzip1q_s16(a, b); }
  static V hi16(V a, V b) { return vzip2q_s16(a, b); }
  static V lo32(V a, V b) {
    return vreinterpretq_s16_s32(vzip1q_s32(vreinterpretq_s32_s16(a), vreinterpretq_s32_s16(b)));
  }
  static V hi32(V a, V b) {
    return vreinterpretq_s16_s32(vzip2q_s32(vreinterpretq_s32_s16(a), vreinterpretq_s32_s16(b)));
  }
  static V lo64(V a, V b) {
    return vreinterpretq_s16_s64(vzip1q_s64(vreinterpretq_s64_s16(a), vreinterpretq_s64_s16(b)));
  }
  static V hi64(V a, V b) {
    return vreinterpretq_s16_s64(vzip2q_s64(vreinterpretq_s64_s16(a), vreinterpretq_s64_s16(b)));
  }
};
#endif
typedef VecOps::V V16;

}  // namespace

uint64_t jpgTransformBlock(const int16_t in[64], const JPGQuantTb *q, int16_t out[64]) {
  V16 v[8];
#if KZ_JPG_SSE2
  for (int r = 0; r < 8; ++r) v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 8 * r));
#else
  for (int r = 0; r < 8; ++r) v[r] = vld1q_s16(in + 8 * r);
#endif
  transpose8<VecOps>(v);
  fdctVec<VecOps>(v);  // rows
  transpose8<VecOps>(v);
  fdctVec<VecOps>(v);  // columns
#if KZ_JPG_SSE2
  const __m128i hi = _mm_set1_epi16(1023);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q->wRecip + 8 * r));
    const __m128i sh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q->wShiftMul + 8 * r));
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q->wKeep + 8 * r));
    const __m128i lo = r == 0 ? _mm_setr_epi16(-1024, -1023, -1023, -1023, -1023, -1023, -1023, -1023)
                              : _mm_set1_epi16(-1023);
    v[r] = quantRowX86<VecOps>(v[r], m, sh, keep, lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * r), v[r]);
  }
#else
  const int16x8_t hi = vdupq_n_s16(1023);
  static const int16_t kLo0[8] = {-1024, -1023, -1023, -1023, -1023, -1023, -1023, -1023};
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const int16x8_t x = v[r];
    const uint16x8_t a = vreinterpretq_u16_s16(vabsq_s16(x));
    const uint16x8_t m = vld1q_u16(q->wRecip + 8 * r);
    const uint32x4_t plo = vmull_u16(vget_low_u16(a), vget_low_u16(m));
    const uint32x4_t phi = vmull_high_u16(a, m);
    uint16x8_t t = vcombine_u16(vshrn_n_u32(plo, 15), vshrn_n_u32(phi, 15));
    t = vshlq_u16(t, vld1q_s16(q->sShift + 8 * r));
    int16x8_t qa = vreinterpretq_s16_u16(t);
    qa = vbslq_s16(vcltzq_s16(x), vnegq_s16(qa), qa);
    const int16x8_t lo = r == 0 ? vld1q_s16(kLo0) : vdupq_n_s16(-1023);
    v[r] = vmaxq_s16(vminq_s16(qa, hi), lo);
    vst1q_s16(out + 8 * r, v[r]);
  }
#endif
  // Non-zero bits in natural order, one byte per row, then moved to their
  // zigzag positions a nibble at a time.
  uint64_t nz;
#if KZ_JPG_SSE2
  nz = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i z = _mm_cmpeq_epi8(_mm_packs_epi16(v[2 * i], v[2 * i + 1]), _mm_setzero_si128());
    nz |= static_cast<uint64_t>(~_mm_movemask_epi8(z) & 0xFFFF) << (16 * i);
  }
#else
  static const uint8_t kBit[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t bits = vld1q_u8(kBit);
  nz = 0;
  for (int i = 0; i < 4; ++i) {
    const uint16x8_t a = vtstq_s16(v[2 * i], v[2 * i]);
    const uint16x8_t b = vtstq_s16(v[2 * i + 1], v[2 * i + 1]);
    const uint8x16_t m = vandq_u8(vcombine_u8(vmovn_u16(a), vmovn_u16(b)), bits);
    nz |= (uint64_t(vaddv_u8(vget_low_u8(m))) | uint64_t(vaddv_u8(vget_high_u8(m))) << 8) << (16 * i);
  }
#endif
  return zigzagMask(&zigzagBits().t[0][0], nz);
}
#else
uint64_t jpgTransformBlock(const int16_t in[64], const JPGQuantTb *q, int16_t out[64]) {
  return jpgTransformBlockPortable(in, q, out);
}
#endif

namespace {

// Codes one block: the DC difference to the predictor, then the AC
// coefficients in zigzag order (coef: natural order; mask: bit k set for a
// non-zero coefficient at zigzag position k).
inline void codeBlock(BitWriter &bw, const int16_t *coef, uint64_t mask, const JPGHuffTb *dc, const JPGHuffTb *ac,
                      int32_t *lastDC) {
  BitWriter w = bw;  // kept in registers while the block is coded
  const int32_t dcv = coef[0];
  int32_t diff = dcv - *lastDC;
  *lastDC = dcv;
  int32_t t = diff < 0 ? -diff : diff;
  int nb = bitCount(static_cast<uint32_t>(t));
  if (diff < 0) diff -= 1;
  // Code and additional bits in one write (at most 16 + 11 bits).
  w.put(static_cast<uint32_t>(dc->wEnCode[nb]) << nb | (static_cast<uint32_t>(diff) & ((1u << nb) - 1)),
        dc->byEnSize[nb] + nb);
  // AC in zigzag order; only the non-zero positions are visited.
  mask &= ~uint64_t(1);
  int last = 0;
  const uint32_t *enc = ac->ulEnPacked;
  const uint16_t *valueBits = acValueBits().t + 1023;
  while (mask) {
    const int k = __builtin_ctzll(mask);
    mask &= mask - 1;
    int run = k - last - 1;
    last = k;
    while (run > 15) {
      w.put(enc[0xF0] & 0x7FFFFFF, static_cast<int>(enc[0xF0] >> 27));
      run -= 16;
    }
    const uint32_t vb = valueBits[coef[kZigzag[k]]];
    const uint32_t e = enc[run << 4 | vb >> 11];
    w.put((e & 0x7FFFFFF) | (vb & 0x7FF), static_cast<int>(e >> 27));
  }
  if (last != 63) w.put(ac->wEnCode[0], ac->byEnSize[0]);
  bw = w;
}

inline void encodeBlock(BitWriter &w, const int16_t *blk, const JPGQuantTb *q, const JPGHuffTb *dc,
                        const JPGHuffTb *ac, int32_t *lastDC) {
  alignas(16) int16_t coef[64];
  const uint64_t mask = jpgTransformBlock(blk, q, coef);
  codeBlock(w, coef, mask, dc, ac, lastDC);
}

// Makes room for at least need more bytes in the segment's data area. The
// area grows by 1 MiB (or more when one row needs more) when less than 1 MiB
// is free; a growth that is not needed yet may fail without harm.
int32_t ensureRoom(JPGECS *seg, size_t used, size_t need) {
  const size_t free = seg->ulCapacity - used;
  if (free >= kSegmentGrowth && free >= need) return JPGMsg_Ok;
  size_t grow = kSegmentGrowth;
  if (need > grow) grow = need;
  if (seg->ulCapacity / 2 > grow) grow = seg->ulCapacity / 2;  // geometric: no quadratic copying
  const size_t cap = seg->ulCapacity + grow;
  uint8_t *area = static_cast<uint8_t *>(jpgAlloc(cap + 4, false));
  if (!area) return free >= need ? JPGMsg_Ok : JPGMsg_NoMemory;
  memcpy(area, seg->pData, used + 1);
  memset(area + used + 1, 0, cap + 4 - used - 1);
  jpgFree(seg->pData);
  seg->pData = area;
  seg->ulCapacity = cap;
  return JPGMsg_Ok;
}

// Fills one MCU's blocks from pixel rows (rows[y] points at the MCU's first
// pixel of line y) and codes them. BPP and the colour positions are fixed
// per instance so that the sampling loops have constant strides.
template <int BPP, int R, int G, int B>
void codeMCU(const JPGImage *img, const ColourTables *ct, int32_t *lastDC, BitWriter &w,
             const uint8_t *const *rows) {
  alignas(16) int16_t blk[64];
  if (img->lComponents == 1) {
    for (int y = 0; y < 8; ++y) {
      const uint8_t *s = rows[y];
      for (int x = 0; x < 8; ++x) blk[y * 8 + x] = static_cast<int16_t>(s[x * BPP] - 128);
    }
    encodeBlock(w, blk, img->pQuant[0], img->pDCTable[0], img->pACTable[0], &lastDC[0]);
    return;
  }
  const bool rgb = img->lNoColorTransform != 0;
  for (int c = 0; c < 3; ++c) {
    const int h = img->byFactor[c], v = img->byFactor[4 + c];
    const int rh = img->byFactor[8 + c], rv = img->byFactor[12 + c];
    const int32_t *tr = ct->t[0][c], *tg = ct->t[1][c], *tb = ct->t[2][c];
    const int chan = c == 0 ? R : c == 1 ? G : B;
    const int qi = img->byQuantIndex[c], di = img->byDCIndex[c], ai = img->byACIndex[c];
    for (int by = 0; by < v; ++by) {
      for (int bx = 0; bx < h; ++bx) {
        for (int y = 0; y < 8; ++y) {
          const uint8_t *s = rows[(by * 8 + y) * rv] + (bx * 8 * rh) * BPP;
          int16_t *o = blk + y * 8;
          if (rgb) {
            for (int x = 0; x < 8; ++x) o[x] = static_cast<int16_t>(s[x * rh * BPP + chan] - 128);
          } else if (rh == 1) {
            for (int x = 0; x < 8; ++x) {
              const uint8_t *p = s + x * BPP;
              o[x] = static_cast<int16_t>(((tr[p[R]] + tg[p[G]] + tb[p[B]]) >> 12) - 128);
            }
          } else {
            for (int x = 0; x < 8; ++x) {
              const uint8_t *p = s + x * 2 * BPP;
              o[x] = static_cast<int16_t>(((tr[p[R]] + tg[p[G]] + tb[p[B]]) >> 12) - 128);
            }
          }
        }
        encodeBlock(w, blk, img->pQuant[qi], img->pDCTable[di], img->pACTable[ai], &lastDC[c]);
      }
    }
  }
}

// Colour MCUs with the conversion on vectors: eight pixels at a time are
// split into red, green and blue 16-bit lanes and converted with the exact
// integer sums the tables hold (12 fraction bits, 128 * 4096 added to the
// chroma sums, arithmetic shift). A chroma sample is the converted top-left
// pixel of its group, taken from the lines and lanes it falls on.
#if KZ_JPG_X86_VEC || KZ_JPG_NEON

#if KZ_JPG_X86_VEC
#define KZ_JPG_VEC_TARGET __attribute__((target("ssse3")))
// pshufb mask taking byte BPP * i + C of the 16 bytes that start at byte
// 16 * CHUNK into 16-bit lane i (high byte zero).
template <int BPP, int C, int CHUNK>
KZ_JPG_VEC_TARGET inline __m128i channelMask() {
  alignas(16) int8_t m[16];
  for (int i = 0; i < 8; ++i) {
    const int j = BPP * i + C - 16 * CHUNK;
    m[2 * i] = static_cast<int8_t>(j >= 0 && j < 16 ? j : -128);
    m[2 * i + 1] = -128;
  }
  return _mm_load_si128(reinterpret_cast<const __m128i *>(m));
}
#else
#define KZ_JPG_VEC_TARGET
#endif

// Y, Cb and Cr (each minus 128) of eight pixels.
struct Yuv8 {
#if KZ_JPG_X86_VEC
  __m128i y, cb, cr;
#else
  int16x8_t y, cb, cr;
#endif
};

template <int BPP, int R, int G, int B, bool CHROMA>
KZ_JPG_VEC_TARGET inline Yuv8 convert8(const uint8_t *p) {
  Yuv8 o;
#if KZ_JPG_X86_VEC
  const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i x1 = BPP == 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16))
                              : _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 16));
  const __m128i r = _mm_or_si128(_mm_shuffle_epi8(x0, channelMask<BPP, R, 0>()),
                                 _mm_shuffle_epi8(x1, channelMask<BPP, R, 1>()));
  const __m128i g = _mm_or_si128(_mm_shuffle_epi8(x0, channelMask<BPP, G, 0>()),
                                 _mm_shuffle_epi8(x1, channelMask<BPP, G, 1>()));
  const __m128i b = _mm_or_si128(_mm_shuffle_epi8(x0, channelMask<BPP, B, 0>()),
                                 _mm_shuffle_epi8(x1, channelMask<BPP, B, 1>()));
  const __m128i c128 = _mm_set1_epi16(128);
  const __m128i rgL = _mm_unpacklo_epi16(r, g), rgH = _mm_unpackhi_epi16(r, g);
  const __m128i bkL = _mm_unpacklo_epi16(b, c128), bkH = _mm_unpackhi_epi16(b, c128);
  auto sum = [&](int16_t kr, int16_t kg, int16_t kb, int16_t k1) {
    const __m128i krg = _mm_setr_epi16(kr, kg, kr, kg, kr, kg, kr, kg);
    const __m128i kbk = _mm_setr_epi16(kb, k1, kb, k1, kb, k1, kb, k1);
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rgL, krg), _mm_madd_epi16(bkL, kbk)), 12);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rgH, krg), _mm_madd_epi16(bkH, kbk)), 12);
    return _mm_sub_epi16(_mm_packs_epi32(lo, hi), c128);
  };
  o.y = sum(1225, 2404, 467, 0);
  if (CHROMA) {
    o.cb = sum(-690, -1356, 2048, 4096);
    o.cr = sum(2048, -1714, -332, 4096);
  }
#else
  int16x8_t r, g, b;
  if (BPP == 4) {
    const uint8x8x4_t v = vld4_u8(p);
    r = vreinterpretq_s16_u16(vmovl_u8(v.val[R]));
    g = vreinterpretq_s16_u16(vmovl_u8(v.val[G]));
    b = vreinterpretq_s16_u16(vmovl_u8(v.val[B]));
  } else {
    const uint8x8x3_t v = vld3_u8(p);
    r = vreinterpretq_s16_u16(vmovl_u8(v.val[R]));
    g = vreinterpretq_s16_u16(vmovl_u8(v.val[G]));
    b = vreinterpretq_s16_u16(vmovl_u8(v.val[B]));
  }
  auto sum = [&](int16_t kr, int16_t kg, int16_t kb, int32_t k1) {
    int32x4_t lo = vmlal_n_s16(vmlal_n_s16(vmlal_n_s16(vdupq_n_s32(k1), vget_low_s16(r), kr), vget_low_s16(g), kg),
                               vget_low_s16(b), kb);
    int32x4_t hi = vmlal_n_s16(vmlal_n_s16(vmlal_n_s16(vdupq_n_s32(k1), vget_high_s16(r), kr), vget_high_s16(g), kg),
                               vget_high_s16(b), kb);
    return vsubq_s16(vcombine_s16(vshrn_n_s32(lo, 12), vshrn_n_s32(hi, 12)), vdupq_n_s16(128));
  };
  o.y = sum(1225, 2404, 467, 0);
  if (CHROMA) {
    o.cb = sum(-690, -1356, 2048, 128 * 4096);
    o.cr = sum(2048, -1714, -332, 128 * 4096);
  }
#endif
  return o;
}

#if KZ_JPG_X86_VEC
KZ_JPG_VEC_TARGET inline void store8(int16_t *d, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i *>(d), v); }
// Lanes 0, 2, 4 and 6 to d[0..3].
KZ_JPG_VEC_TARGET inline void storeEven4(int16_t *d, __m128i v) {
  const __m128i e = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packs_epi32(e, e));
}
#else
inline void store8(int16_t *d, int16x8_t v) { vst1q_s16(d, v); }
inline void storeEven4(int16_t *d, int16x8_t v) { vst1_s16(d, vmovn_s32(vreinterpretq_s32_s16(v))); }
#endif

template <int BPP, int R, int G, int B>
KZ_JPG_VEC_TARGET void codeMCUVec(const JPGImage *img, const ColourTables *, int32_t *lastDC, BitWriter &w,
                                  const uint8_t *const *rows) {
  alignas(16) int16_t yb[4][64];
  alignas(16) int16_t cb[64], cr[64];
  const int h = img->byFactor[0], v = img->byFactor[4];
  const int rh = img->byFactor[9], rv = img->byFactor[13];  // chroma replication
  for (int y = 0; y < 8 * v; ++y) {
    const uint8_t *line = rows[y];
    int16_t *yo = yb[(y >> 3) * h] + (y & 7) * 8;
    if (y % rv) {
      for (int g = 0; g < h; ++g) store8(yo + g * 64, convert8<BPP, R, G, B, false>(line + g * 8 * BPP).y);
      continue;
    }
    const int cy = (y / rv) * 8;
    for (int g = 0; g < h; ++g) {
      const Yuv8 c = convert8<BPP, R, G, B, true>(line + g * 8 * BPP);
      store8(yo + g * 64, c.y);
      if (rh == 1) {
        store8(cb + cy, c.cb);
        store8(cr + cy, c.cr);
      } else {
        storeEven4(cb + cy + 4 * g, c.cb);
        storeEven4(cr + cy + 4 * g, c.cr);
      }
    }
  }
  // All blocks are transformed first (two at a time where the machine can),
  // then coded in their order.
  const int n = h * v + 2;
  const int16_t *in[6];
  const JPGQuantTb *q[6];
  for (int b = 0; b < h * v; ++b) {
    in[b] = yb[b];
    q[b] = img->pQuant[img->byQuantIndex[0]];
  }
  in[n - 2] = cb;
  in[n - 1] = cr;
  q[n - 2] = img->pQuant[img->byQuantIndex[1]];
  q[n - 1] = img->pQuant[img->byQuantIndex[2]];
  alignas(16) int16_t coef[6][64];
  uint64_t mask[6];
  jpgTransformBlocks(n, in, q, coef, mask);
  for (int b = 0; b < n; ++b) {
    const int c = b < n - 2 ? 0 : b - (n - 3);
    codeBlock(w, coef[b], mask[b], img->pDCTable[img->byDCIndex[c]], img->pACTable[img->byACIndex[c]], &lastDC[c]);
  }
}
#endif

typedef void (*MCUFn)(const JPGImage *, const ColourTables *, int32_t *, BitWriter &, const uint8_t *const *);

MCUFn mcuFn(int bpp, const int pos[4], bool vec) {
  if (bpp == 1) return codeMCU<1, 0, 0, 0>;
  const int r = pos[0], b = pos[2];
#if KZ_JPG_X86_VEC || KZ_JPG_NEON
  if (vec) {
    if (bpp == 3) return r == 0 ? codeMCUVec<3, 0, 1, 2> : codeMCUVec<3, 2, 1, 0>;
    if (r == 0 && b == 2) return codeMCUVec<4, 0, 1, 2>;
    if (r == 2 && b == 0) return codeMCUVec<4, 2, 1, 0>;
    return codeMCUVec<4, 1, 2, 3>;
  }
#else
  (void)vec;
#endif
  if (bpp == 3) return r == 0 ? codeMCU<3, 0, 1, 2> : codeMCU<3, 2, 1, 0>;
  if (r == 0 && b == 2) return codeMCU<4, 0, 1, 2>;
  if (r == 2 && b == 0) return codeMCU<4, 2, 1, 0>;
  return codeMCU<4, 1, 2, 3>;
}

// Whether the vector colour conversion can run here.
bool colourVectors() {
#if KZ_JPG_X86_VEC
  static const bool ok = __builtin_cpu_supports("ssse3");
  return ok;
#elif KZ_JPG_NEON
  return true;
#else
  return false;
#endif
}

}  // namespace

int32_t jpgEncoderSetup(JPGImage *img, long lJpgSampling, long lQuality) {
  const int comps = img->lComponents;
  if (comps == 1) {
    img->byFactor[0] = img->byFactor[4] = 1;
    img->byQuantIndex[0] = img->byDCIndex[0] = img->byACIndex[0] = 0;
  } else {
    img->byFactor[0] = (lJpgSampling & kJPGSamplingH2) ? 2 : 1;
    img->byFactor[4] = (lJpgSampling & kJPGSamplingV2) ? 2 : 1;
    for (int c = 1; c < 3; ++c) img->byFactor[c] = img->byFactor[4 + c] = 1;
    const uint8_t idx[3] = {0, 1, 1};
    for (int c = 0; c < 3; ++c) img->byQuantIndex[c] = img->byDCIndex[c] = img->byACIndex[c] = idx[c];
  }
  int maxH = 1, maxV = 1;
  for (int c = 0; c < comps; ++c) {
    if (img->byFactor[c] > maxH) maxH = img->byFactor[c];
    if (img->byFactor[4 + c] > maxV) maxV = img->byFactor[4 + c];
  }
  img->lMCUWidth = 8 * maxH;
  img->lMCUHeight = 8 * maxV;
  for (int c = 0; c < comps; ++c) {
    img->byFactor[8 + c] = static_cast<uint8_t>(maxH / img->byFactor[c]);
    img->byFactor[12 + c] = static_cast<uint8_t>(maxV / img->byFactor[4 + c]);
  }
  const int tables = comps == 1 ? 1 : 2;
  for (int t = 0; t < tables; ++t) {
    img->pQuant[t] = static_cast<JPGQuantTb *>(jpgAlloc(sizeof(JPGQuantTb), true));
    img->pDCTable[t] = static_cast<JPGHuffTb *>(jpgAlloc(sizeof(JPGHuffTb), true));
    img->pACTable[t] = static_cast<JPGHuffTb *>(jpgAlloc(sizeof(JPGHuffTb), true));
    if (!img->pQuant[t] || !img->pDCTable[t] || !img->pACTable[t]) {
      PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!ID=%d, MSGOut: %d, Allocate size: %d", 0, JPGMsg_NoMemory,
              static_cast<int>(sizeof(JPGHuffTb)));
      return JPGMsg_NoMemory;
    }
  }
  int32_t rc = jpgInitBaselineDCTQuantTb(img->pQuant, lQuality);
  if (rc != JPGMsg_Ok) return rc;
  rc = jpgInitBaselineDCTHuffmanTb(img->pDCTable, img->pACTable);
  if (rc != JPGMsg_Ok) return rc;
  for (int t = 0; t < tables; ++t) {
    if ((rc = jpgBuildQuantTb(0, img->pQuant[t], 11)) != JPGMsg_Ok) return rc;
    if ((rc = jpgBuildHuffTb(img->pDCTable[t])) != JPGMsg_Ok) return rc;
    if ((rc = jpgBuildHuffTb(img->pACTable[t])) != JPGMsg_Ok) return rc;
  }
  if (comps == 3) (void)colourTables();
  // One segment holds the whole scan; the stream header goes in front of it
  // so that the finished stream needs no further copy.
  JPGECS *seg = static_cast<JPGECS *>(jpgAlloc(sizeof(JPGECS), true));
  if (seg) seg->pData = static_cast<uint8_t *>(jpgAlloc(kFirstSegmentSize + 4, true));
  if (!seg || !seg->pData) {
    jpgFree(seg);
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!ID=%d, MSGOut: %d, Allocate ECS", 0, JPGMsg_NoMemory);
    return JPGMsg_NoMemory;
  }
  seg->ulCapacity = kFirstSegmentSize;
  const size_t header = jpgWriteJFIFHeader(img, seg->pData, seg->ulCapacity);
  if (header == 0) {
    jpgFreeECS(seg);
    return JPGMsg_BadArg;
  }
  seg->ulPos = header;
  seg->lBitPos = 0;
  for (int c = 0; c < comps; ++c) seg->lBlockCount[c] = img->byFactor[c] * img->byFactor[4 + c];
  img->pECSHead = img->pECSCurrent = seg;
  img->lECSCount = 1;
  img->lStripMCUCount = 0;
  img->lNextLine = 0;
  return JPGMsg_Ok;
}

int32_t jpgEncodeStrip(JPGImage *img, const uint8_t *pBuffer, long lPosY, long lLinesNum, long lBytesPerLine) {
  JPGECS *seg = img->pECSCurrent;
  const long height = img->lHeight, width = img->lWidth;
  const long end = lPosY + lLinesNum < height ? lPosY + lLinesNum : height;
  const int mcuW = img->lMCUWidth, mcuH = img->lMCUHeight;
  const long mcusPerRow = (width + mcuW - 1) / mcuW;
  const long fullMCUs = width / mcuW;
  int blocks = 0;
  for (int c = 0; c < img->lComponents; ++c) blocks += img->byFactor[c] * img->byFactor[4 + c];
  const size_t rowBound = static_cast<size_t>(mcusPerRow) * blocks * kBlockBound + 16;

  int pos[4];
  int32_t rc = jpgGetRGBChannelSequence(img->lBytesPerPixel, img->lChannelSeq, pos);
  if (rc != JPGMsg_Ok) return rc;
  const int bpp = img->lBytesPerPixel;
  const MCUFn code = mcuFn(bpp, pos, img->lComponents == 3 && !img->lNoColorTransform && colourVectors());
  const ColourTables *ct = img->lComponents == 3 ? &colourTables() : nullptr;
  int32_t *lastDC = seg->lLastDC;

  BitWriter w;
  w.out = seg->pData;
  w.pos = seg->ulPos;
  w.nbits = seg->lBitPos;
  w.acc = w.nbits ? (seg->pData[seg->ulPos] >> (8 - w.nbits)) : 0;

  const uint8_t *rows[16];
  const uint8_t *edgeRows[16];
  uint8_t edge[16 * 16 * 4];
  for (long row = lPosY; row < end; row += mcuH) {
    if (seg->ulCapacity - w.pos < rowBound || seg->ulCapacity - w.pos < kSegmentGrowth) {
      rc = ensureRoom(seg, w.pos, rowBound);
      if (rc != JPGMsg_Ok) return rc;
      w.out = seg->pData;
    }
    // Lines below the image (or the strip) repeat its last line.
    for (int y = 0; y < mcuH; ++y) {
      const long line = row + y < end ? row + y : end - 1;
      rows[y] = pBuffer + static_cast<size_t>(line - lPosY) * static_cast<size_t>(lBytesPerLine);
    }
    for (long m = 0; m < fullMCUs; ++m) {
      const uint8_t *mr[16];
      const size_t off = static_cast<size_t>(m) * mcuW * bpp;
      for (int y = 0; y < mcuH; ++y) mr[y] = rows[y] + off;
      if (bpp > 1) {
        // The MCU's lines are separate streams through memory: fetch the
        // MCU after next ahead of use.
        const size_t ahead = m + 2 < fullMCUs ? off + 2 * static_cast<size_t>(mcuW) * bpp : off;
        for (int y = 0; y < mcuH; ++y) {
          __builtin_prefetch(rows[y] + ahead);
          __builtin_prefetch(rows[y] + ahead + static_cast<size_t>(mcuW) * bpp - 1);
        }
      }
      code(img, ct, lastDC, w, mr);
    }
    if (fullMCUs < mcusPerRow) {
      // Right edge: the MCU's columns past the image repeat its last pixel.
      const long x0 = fullMCUs * mcuW;
      for (int y = 0; y < mcuH; ++y) {
        uint8_t *e = edge + y * 16 * 4;
        for (int x = 0; x < mcuW; ++x) {
          const long sx = x0 + x < width ? x0 + x : width - 1;
          memcpy(e + x * bpp, rows[y] + sx * bpp, bpp);
        }
        edgeRows[y] = e;
      }
      code(img, ct, lastDC, w, edgeRows);
    }
  }
  w.flushBytes();
  if (end >= height) {
    // Pad the last byte with 1 bits.
    if (w.nbits > 0) {
      const int pad = 8 - w.nbits;
      w.put((1u << pad) - 1, pad);
      w.flushBytes();
    }
  }
  // Keep the partial byte (left-aligned) for the next strip.
  seg->ulPos = w.pos;
  seg->lBitPos = w.nbits;
  seg->pData[w.pos] = w.nbits ? static_cast<uint8_t>(w.acc << (8 - w.nbits)) : 0;
  img->lNextLine = static_cast<int32_t>(end);
  return JPGMsg_Ok;
}

}  // namespace pictova
