// Baseline JPEG decoder core: header parser, Huffman decoding,
// dequantisation, fast integer inverse DCT, upsampling by replication and
// YCbCr -> RGB into the caller's pixel layout, MCU row by MCU row.
//
// Every value taken from the stream is checked before use: segment lengths
// against the data, table ids against the four slots, table presence,
// sampling factors (1 or 2), component counts, code spaces of Huffman
// tables, coefficient sizes and the image size. The bit reader never reads
// outside the scan buffer, which keeps 8 zero bytes after every segment.
#include "JPGDecoder.h"

#include <string.h>

#include <atomic>

#include "JPGIdctVec.h"
#include "JPGMarkers.h"
#include "JPGMemory.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <immintrin.h>
#include <tmmintrin.h>
#define KZ_JPG_X86_VEC 1  // SSSE3 colour output, chosen at run time
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#define KZ_JPG_NEON 1
#endif

namespace pictova {

namespace {

constexpr size_t kSegmentGap = 8;  // zero bytes after each segment's data

const char kOnlyBaseline[] = "Error!! Velmora JPEG only supports baseline Jpeg.";

inline uint32_t be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

inline uint64_t be64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Growable buffer for the un-stuffed scan bytes of all segments.
struct ScanArena {
  uint8_t *p = nullptr;
  size_t cap = 0;
  size_t n = 0;
  bool reserve(size_t more) {
    if (cap - n >= more) return true;
    size_t c = cap + cap / 2;
    if (c < n + more) c = n + more;
    uint8_t *q = static_cast<uint8_t *>(jpgAlloc(c, false));
    if (!q) return false;
    if (n) memcpy(q, p, n);
    jpgFree(p);
    p = q;
    cap = c;
    return true;
  }
};

// Segment records are built with offsets into the arena; pointers are set
// once the arena no longer moves.
JPGECS *newSegment(JPGImage *img, JPGECS **tail, size_t offset) {
  JPGECS *s = static_cast<JPGECS *>(jpgAlloc(sizeof(JPGECS), true));
  if (!s) return nullptr;
  s->bBorrowed = 1;
  s->ulPos = offset;  // start offset until the pointers are fixed
  if (*tail)
    (*tail)->pNext = s;
  else
    img->pECSHead = s;
  *tail = s;
  ++img->lECSCount;
  return s;
}

// Reads the entropy-coded data from pos: bytes are copied un-stuffed into
// the arena; RSTn closes a segment and opens the next; EOI or DNL close the
// scan and are left for the header loop (*pos at the marker). Returns 1, -9.
int32_t readScan(JPGImage *img, const uint8_t *data, size_t length, size_t *pos, ScanArena &arena,
                 JPGECS **tail) {
  size_t p = *pos;
  if (!arena.reserve(length - p + kSegmentGap)) return JPGMsg_NoMemory;
  JPGECS *cur = newSegment(img, tail, arena.n);
  if (!cur) return JPGMsg_NoMemory;
  size_t start = arena.n;
  bool loggedDamage = false;
  auto close = [&](bool openNext) -> bool {
    cur->ulCapacity = arena.n - start;
    memset(arena.p + arena.n, 0, kSegmentGap);
    arena.n += kSegmentGap;
    if (!openNext) return true;
    if (!arena.reserve(length - p + kSegmentGap)) return false;
    cur = newSegment(img, tail, arena.n);
    if (!cur) return false;
    start = arena.n;
    return true;
  };
  while (p < length) {
    const uint8_t *ff = static_cast<const uint8_t *>(memchr(data + p, kMarkerPrefix, length - p));
    const size_t stop = ff ? static_cast<size_t>(ff - data) : length;
    memcpy(arena.p + arena.n, data + p, stop - p);
    arena.n += stop - p;
    p = stop;
    if (p >= length) break;
    // At a 0xFF.
    if (p + 1 >= length) {  // a lone 0xFF at the end
      ++p;
      break;
    }
    const uint8_t m = data[p + 1];
    if (m == kMarkerStuff) {
      arena.p[arena.n++] = kMarkerPrefix;
      p += 2;
    } else if (m == kMarkerPrefix) {
      ++p;  // fill
    } else if (jpgIsRestartMarker(m)) {
      p += 2;
      if (arena.n > start) {  // a restart marker after no data opens no record
        if (!close(true)) return JPGMsg_NoMemory;
      }
    } else if (m == kMarkerEOI || m == kMarkerDNL) {
      break;
    } else {
      if (!loggedDamage) PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!Damaged Jpeg data");
      loggedDamage = true;
      arena.p[arena.n++] = kMarkerPrefix;
      arena.p[arena.n++] = m;
      p += 2;
    }
  }
  if (p >= length) PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!Damaged Jpeg data");
  close(false);
  // An empty last record (data ended right after a restart marker) is
  // dropped unless it is the only one.
  *pos = p;
  return JPGMsg_Ok;
}

void dropEmptyTail(JPGImage *img) {
  if (img->lECSCount < 2) return;
  JPGECS *prev = img->pECSHead;
  while (prev->pNext && prev->pNext->pNext) prev = prev->pNext;
  if (prev->pNext && prev->pNext->ulCapacity == 0) {
    jpgFreeECS(prev->pNext);
    prev->pNext = nullptr;
    --img->lECSCount;
  }
}

int32_t damagedHeader() {
  PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!Damaged Jpeg header data. MSGOut: %d", JPGMsg_DamagedData);
  return JPGMsg_DamagedData;
}
int32_t damagedData() {
  PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!Damaged Jpeg data. MSGOut: %d", JPGMsg_DamagedData);
  return JPGMsg_DamagedData;
}
int32_t unsupported() {
  PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", JPGMsg_Unsupported);
  return JPGMsg_Unsupported;
}

// EXIF APP1: XResolution (282) and YResolution (283) of IFD0 become the
// densities. Anything that does not read as EXIF is skipped.
void readExifDensity(JPGImage *img, const uint8_t *seg, size_t len) {
  if (len < 14 || memcmp(seg, "Exif\0", 5) != 0 || (seg[5] != 0x00 && seg[5] != 0xFF)) return;
  const uint8_t *t = seg + 6;
  const size_t tl = len - 6;
  bool big;
  if (memcmp(t, "\x4D\x4D\x00\x2A", 4) == 0)
    big = true;
  else if (memcmp(t, "\x49\x49\x2A\x00", 4) == 0)
    big = false;
  else
    return;
  auto g16 = [big](const uint8_t *p) -> uint32_t { return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); };
  auto g32 = [big](const uint8_t *p) -> uint32_t {
    return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  };
  const uint64_t ifd = g32(t + 4);
  if (ifd + 2 > tl) return;
  const uint32_t count = g16(t + ifd);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t e = ifd + 2 + uint64_t(12) * i;
    if (e + 12 > tl) return;
    const uint32_t tag = g16(t + e);
    if (tag != 282 && tag != 283) continue;
    const uint64_t off = g32(t + e + 8);
    if (off + 8 > tl) continue;
    const uint32_t num = g32(t + off), den = g32(t + off + 4);
    const uint32_t v = den ? num / den : num;
    const int32_t d = v > 65535 ? 65535 : static_cast<int32_t>(v);
    if (tag == 282)
      img->lXResolution = d;
    else
      img->lYResolution = d;
  }
}

// ---- MCU decoding -----------------------------------------------------------------

enum : int32_t { kUsedUp = -1000 };  // internal: segment data used up at a DC value

constexpr int kWindowNeed = 32;  // bits a symbol can use: a 16-bit code and 11 additional bits

// The bit reader over one segment: the window w holds the bits from pos
// on, left-aligned, avail of them valid; it stays in a register across
// symbols and blocks and is refilled from the data (eight bytes at once)
// only when fewer bits are left than the longest code with its additional
// bits. A refill at pos < lenBits reads within the segment's zero gap.
struct BitReader {
  const uint8_t *d;
  size_t lenBits;
  size_t pos;
  uint64_t w;
  int avail;
  void refill() {
    w = be64(d + (pos >> 3)) << (pos & 7);
    avail = 64 - static_cast<int>(pos & 7);
  }
  void consume(int n) {
    pos += static_cast<size_t>(n);
    w <<= n;
    avail -= n;
  }
};

// Most bits one block can take: a DC code with 11 additional bits, then at
// most 63 AC symbols of 16 code and 10 additional bits each (every symbol
// moves the position in the block on by at least one). A block that starts
// this far before the segment's end cannot reach it: its symbols need no
// end check.
constexpr size_t kMaxBlockBits = 16 + 11 + 63 * (16 + 10);

// Decodes one Huffman symbol from the window w; 0 on no match.
inline bool huffDecode(const JPGHuffTb *t, uint64_t w, int *len, int *sym) {
  const uint32_t look = t->wLook[w >> 55];
  if (look) {
    *len = static_cast<int>(look >> 8);
    *sym = static_cast<int>(look & 0xFF);
    return true;
  }
  for (int l = 10; l <= 16; ++l) {
    const int32_t code = static_cast<int32_t>(w >> (64 - l));
    if (code <= t->lMaxCode[l]) {
      const int32_t idx = t->lValOffset[l] + code;
      if (idx < 0 || idx >= t->lCount) return false;
      *len = l;
      *sym = t->byValues[idx];
      return true;
    }
  }
  return false;
}

inline int32_t extend(uint32_t v, int s) {
  return v < (1u << (s - 1)) ? static_cast<int32_t>(v) - (1 << s) + 1 : static_cast<int32_t>(v);
}

inline uint8_t clampSample(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline uint8_t clampSample64(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Fast integer inverse DCT (AAN), multipliers at 8 fraction bits, products
// shifted without rounding; columns first, then rows; output >> 5 + 128.
// 64-bit arithmetic: coefficients of damaged data cannot overflow it.
void inverseDCT(const int32_t *c, uint8_t *out, size_t stride) {
  constexpr int64_t k1082 = 277, k1414 = 362, k1847 = 473, km2613 = -669;
  int64_t ws[64];
  for (int i = 0; i < 8; ++i) {
    const int32_t *in = c + i;
    int64_t *w = ws + i;
    if ((in[8] | in[16] | in[24] | in[32] | in[40] | in[48] | in[56]) == 0) {
      const int64_t dc = in[0];
      for (int r = 0; r < 8; ++r) w[r * 8] = dc;
      continue;
    }
    int64_t tmp0 = in[0], tmp1 = in[16], tmp2 = in[32], tmp3 = in[48];
    int64_t tmp10 = tmp0 + tmp2, tmp11 = tmp0 - tmp2;
    int64_t tmp13 = tmp1 + tmp3;
    int64_t tmp12 = (((tmp1 - tmp3) * k1414) >> 8) - tmp13;
    tmp0 = tmp10 + tmp13;
    tmp3 = tmp10 - tmp13;
    tmp1 = tmp11 + tmp12;
    tmp2 = tmp11 - tmp12;
    int64_t tmp4 = in[8], tmp5 = in[24], tmp6 = in[40], tmp7 = in[56];
    const int64_t z13 = tmp6 + tmp5, z10 = tmp6 - tmp5, z11 = tmp4 + tmp7, z12 = tmp4 - tmp7;
    tmp7 = z11 + z13;
    tmp11 = ((z11 - z13) * k1414) >> 8;
    const int64_t z5 = ((z10 + z12) * k1847) >> 8;
    tmp10 = ((z12 * k1082) >> 8) - z5;
    tmp12 = ((z10 * km2613) >> 8) + z5;
    tmp6 = tmp12 - tmp7;
    tmp5 = tmp11 - tmp6;
    tmp4 = tmp10 + tmp5;
    w[0] = tmp0 + tmp7;
    w[56] = tmp0 - tmp7;
    w[8] = tmp1 + tmp6;
    w[48] = tmp1 - tmp6;
    w[16] = tmp2 + tmp5;
    w[40] = tmp2 - tmp5;
    w[32] = tmp3 + tmp4;
    w[24] = tmp3 - tmp4;
  }
  for (int r = 0; r < 8; ++r) {
    const int64_t *w = ws + r * 8;
    uint8_t *o = out + r * stride;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      const uint8_t v = clampSample64((w[0] >> 5) + 128);
      memset(o, v, 8);
      continue;
    }
    int64_t tmp10 = w[0] + w[4], tmp11 = w[0] - w[4];
    int64_t tmp13 = w[2] + w[6];
    int64_t tmp12 = (((w[2] - w[6]) * k1414) >> 8) - tmp13;
    int64_t tmp0 = tmp10 + tmp13, tmp3 = tmp10 - tmp13, tmp1 = tmp11 + tmp12, tmp2 = tmp11 - tmp12;
    const int64_t z13 = w[5] + w[3], z10 = w[5] - w[3], z11 = w[1] + w[7], z12 = w[1] - w[7];
    int64_t tmp7 = z11 + z13;
    tmp11 = ((z11 - z13) * k1414) >> 8;
    const int64_t z5 = ((z10 + z12) * k1847) >> 8;
    tmp10 = ((z12 * k1082) >> 8) - z5;
    tmp12 = ((z10 * km2613) >> 8) + z5;
    const int64_t tmp6 = tmp12 - tmp7, tmp5 = tmp11 - tmp6, tmp4 = tmp10 + tmp5;
    o[0] = clampSample64(((tmp0 + tmp7) >> 5) + 128);
    o[7] = clampSample64(((tmp0 - tmp7) >> 5) + 128);
    o[1] = clampSample64(((tmp1 + tmp6) >> 5) + 128);
    o[6] = clampSample64(((tmp1 - tmp6) >> 5) + 128);
    o[2] = clampSample64(((tmp2 + tmp5) >> 5) + 128);
    o[5] = clampSample64(((tmp2 - tmp5) >> 5) + 128);
    o[4] = clampSample64(((tmp3 + tmp4) >> 5) + 128);
    o[3] = clampSample64(((tmp3 - tmp4) >> 5) + 128);
  }
}

// The same inverse DCT on 32-bit lanes, eight columns (then rows) at once,
// for blocks whose coefficients are at most kVectorCoefLimit in magnitude:
// every product and sum then stays below 2^30, so the results are those of
// the 64-bit form bit for bit. AVX2 (chosen at run time) or NEON.
constexpr int32_t kVectorCoefLimit = 16384;

#if KZ_JPG_X86_VEC
void inverseDCTVec(const int32_t *c, uint8_t *out, size_t stride) { jpgInverseDCTAvx2(c, out, stride); }

bool idctVectorsAvailable() {
  static const bool ok = __builtin_cpu_supports("avx2");
  return ok;
}
#elif KZ_JPG_NEON
// Eight columns (then rows) as two int32x4 halves, lanes 0-3 and 4-7.
struct Neon8 {
  int32x4_t lo, hi;
};

struct NeonOps {
  typedef Neon8 V;
  static V add(V a, V b) { return {vaddq_s32(a.lo, b.lo), vaddq_s32(a.hi, b.hi)}; }
  static V sub(V a, V b) { return {vsubq_s32(a.lo, b.lo), vsubq_s32(a.hi, b.hi)}; }
  template <int K>
  static V mulShift(V a) {
    return {vshrq_n_s32(vmulq_n_s32(a.lo, K), 8), vshrq_n_s32(vmulq_n_s32(a.hi, K), 8)};
  }
};

// Transposes the 4 x 4 block a..d in place.
inline void transpose4Neon(int32x4_t &a, int32x4_t &b, int32x4_t &c, int32x4_t &d) {
  const int32x4_t t0 = vtrn1q_s32(a, b), t1 = vtrn2q_s32(a, b);
  const int32x4_t t2 = vtrn1q_s32(c, d), t3 = vtrn2q_s32(c, d);
  a = vreinterpretq_s32_s64(vtrn1q_s64(vreinterpretq_s64_s32(t0), vreinterpretq_s64_s32(t2)));
  b = vreinterpretq_s32_s64(vtrn1q_s64(vreinterpretq_s64_s32(t1), vreinterpretq_s64_s32(t3)));
  c = vreinterpretq_s32_s64(vtrn2q_s64(vreinterpretq_s64_s32(t0), vreinterpretq_s64_s32(t2)));
  d = vreinterpretq_s32_s64(vtrn2q_s64(vreinterpretq_s64_s32(t1), vreinterpretq_s64_s32(t3)));
}

// 8 x 8 transpose: the four 4 x 4 blocks are transposed and the two off
// the diagonal change places.
inline void transpose8Neon(Neon8 r[8]) {
  transpose4Neon(r[0].lo, r[1].lo, r[2].lo, r[3].lo);
  transpose4Neon(r[4].hi, r[5].hi, r[6].hi, r[7].hi);
  transpose4Neon(r[0].hi, r[1].hi, r[2].hi, r[3].hi);
  transpose4Neon(r[4].lo, r[5].lo, r[6].lo, r[7].lo);
  for (int i = 0; i < 4; ++i) {
    const int32x4_t t = r[i].hi;
    r[i].hi = r[i + 4].lo;
    r[i + 4].lo = t;
  }
}

void inverseDCTVec(const int32_t *c, uint8_t *out, size_t stride) {
  Neon8 r[8];
  for (int i = 0; i < 8; ++i) r[i] = {vld1q_s32(c + 8 * i), vld1q_s32(c + 8 * i + 4)};
  idctPassVec<NeonOps>(r);  // columns: lane i is column i
  transpose8Neon(r);
  idctPassVec<NeonOps>(r);  // rows: lane i is row i, vector j column j
  transpose8Neon(r);
  const int32x4_t bias = vdupq_n_s32(128);
  for (int row = 0; row < 8; ++row) {
    // (v >> 5) + 128, limited to 0..255 by the two saturating narrowings.
    const int32x4_t lo = vaddq_s32(vshrq_n_s32(r[row].lo, 5), bias);
    const int32x4_t hi = vaddq_s32(vshrq_n_s32(r[row].hi, 5), bias);
    vst1_u8(out + row * stride, vqmovn_u16(vcombine_u16(vqmovun_s32(lo), vqmovun_s32(hi))));
  }
}

bool idctVectorsAvailable() { return true; }  // NEON is part of every 64-bit Arm core
#else
bool idctVectorsAvailable() { return false; }
void inverseDCTVec(const int32_t *, uint8_t *, size_t) {}
#endif

std::atomic<bool> g_idctVectors{true};
std::atomic<bool> g_fastPaths{true};

// The block's coefficients (position 0 and the nnz positions listed) are
// small enough for the vector form.
inline bool vectorSafe(const int32_t *coef, const uint8_t *nz, int nnz) {
  uint32_t m = static_cast<uint32_t>(coef[0] < 0 ? -int64_t(coef[0]) : coef[0]);
  for (int i = 0; i < nnz; ++i) {
    const int32_t v = coef[nz[i]];
    m |= static_cast<uint32_t>(v < 0 ? -int64_t(v) : v);
  }
  return m < uint32_t(kVectorCoefLimit);
}

struct Planes {
  uint8_t *p[3];
  size_t stride[3];
};

#if defined(__GNUC__)
#define KZ_JPG_INLINE inline __attribute__((always_inline))
#else
#define KZ_JPG_INLINE inline
#endif

// Decodes one block of a component (its DC prediction in lastDC) and writes
// its 8 x 8 samples at dst: 1, -301 (damaged code) or kUsedUp (the segment
// ended before the block; nothing read). Checked: every AC symbol first
// tests for the segment's end (else the caller knows the block cannot reach
// it). coef is the caller's block buffer whose positions 1..63 are zero;
// they are zero again on return with 1 or kUsedUp (only the written
// positions are cleared after each block, and position 0 is always written
// first), so one buffer serves a whole strip.
template <bool Checked>
KZ_JPG_INLINE int32_t decodeBlock(BitReader &br, const JPGHuffTb *dc, const JPGHuffTb *ac, const int32_t *mult,
                                  int32_t &lastDC, int32_t *coef, uint8_t *dst, size_t stride, bool vectorIDCT) {
  uint8_t nz[64];
  if (br.pos >= br.lenBits) return kUsedUp;
  if (br.avail < kWindowNeed) br.refill();
  int len, s;
  if (!huffDecode(dc, br.w, &len, &s) || s > 11) return JPGMsg_DamagedECS;
  int32_t diff = 0;
  if (s) diff = extend(static_cast<uint32_t>((br.w << len) >> (64 - s)), s);
  br.consume(len + s);
  const int32_t val = lastDC + diff;
  if (val > 2047 || val < -2048) return JPGMsg_DamagedECS;
  lastDC = val;
  coef[0] = val * mult[0];
  int nnz = 0;
  for (int k = 1; k < 64;) {
    if (Checked && br.pos >= br.lenBits) break;
    if (br.avail < kWindowNeed) br.refill();
    const int32_t fast = ac->lFastAC[br.w >> (64 - kJPGFastACBits)];
    if (fast) {  // code and additional bits within the look-up's prefix
      k += (fast >> 8) & 0xFF;
      if (k > 63) return JPGMsg_DamagedECS;
      br.consume(fast & 0xFF);
      const int nat = pZz2Org[k];
      coef[nat] = (fast >> 16) * mult[nat];
      nz[nnz++] = static_cast<uint8_t>(nat);
      ++k;
      continue;
    }
    int rs;
    if (!huffDecode(ac, br.w, &len, &rs)) return JPGMsg_DamagedECS;
    const int r = rs >> 4, sz = rs & 15;
    if (sz == 0) {
      br.consume(len);
      if (r != 15) break;  // EOB
      k += 16;             // ZRL
      continue;
    }
    if (sz > 10) return JPGMsg_DamagedECS;
    k += r;
    if (k > 63) return JPGMsg_DamagedECS;
    const int32_t a = extend(static_cast<uint32_t>((br.w << len) >> (64 - sz)), sz);
    br.consume(len + sz);
    const int nat = pZz2Org[k];
    coef[nat] = a * mult[nat];
    nz[nnz++] = static_cast<uint8_t>(nat);
    ++k;
  }
  if (nnz == 0) {  // DC only: the block is one value
    const uint8_t v = clampSample64((int64_t(coef[0]) >> 5) + 128);
    for (int r = 0; r < 8; ++r) memset(dst + r * stride, v, 8);
    return JPGMsg_Ok;
  }
  if (vectorIDCT && vectorSafe(coef, nz, nnz))
    inverseDCTVec(coef, dst, stride);
  else
    inverseDCT(coef, dst, stride);
  for (int i = 0; i < nnz; ++i) coef[nz[i]] = 0;
  return JPGMsg_Ok;
}

// One block, with the end checks only where the block might reach the end.
KZ_JPG_INLINE int32_t decodeBlockAt(BitReader &br, const JPGHuffTb *dc, const JPGHuffTb *ac, const int32_t *mult,
                                    int32_t &lastDC, int32_t *coef, uint8_t *dst, size_t stride, bool vectorIDCT,
                                    bool fast) {
  if (fast && br.pos + kMaxBlockBits <= br.lenBits)
    return decodeBlock<false>(br, dc, ac, mult, lastDC, coef, dst, stride, vectorIDCT);
  return decodeBlock<true>(br, dc, ac, mult, lastDC, coef, dst, stride, vectorIDCT);
}

inline BitReader segmentReader(const JPGECS *seg) {
  return BitReader{seg->pData, seg->ulCapacity * 8, seg->ulPos * 8 + static_cast<size_t>(seg->lBitPos), 0, 0};
}

inline void saveReader(JPGECS *seg, size_t pos) {
  seg->ulPos = pos >> 3;
  seg->lBitPos = static_cast<int32_t>(pos & 7);
}

inline bool useVectorIDCT() { return g_idctVectors.load(std::memory_order_relaxed) && idctVectorsAvailable(); }

// Decodes one MCU (index m in its row) into the component planes: 1,
// -301 (damaged code) or kUsedUp; the segment's position moves on with 1
// and kUsedUp. coef as for decodeBlock.
int32_t decodeMCU(const JPGImage *img, JPGECS *seg, const Planes &pl, long m, int32_t *coef) {
  BitReader br = segmentReader(seg);
  const bool vectorIDCT = useVectorIDCT(), fast = g_fastPaths.load(std::memory_order_relaxed);
  const int comps = img->lComponents;
  for (int c = 0; c < comps; ++c) {
    const int h = img->byFactor[c], v = img->byFactor[4 + c];
    const JPGHuffTb *dc = img->pDCTable[img->byDCIndex[c]];
    const JPGHuffTb *ac = img->pACTable[img->byACIndex[c]];
    const int32_t *mult = img->pQuant[img->byQuantIndex[c]]->lScaled;
    for (int by = 0; by < v; ++by) {
      for (int bx = 0; bx < h; ++bx) {
        const long bxAbs = m * h + bx;
        uint8_t *dst = pl.p[c] + by * 8 * pl.stride[c] + bxAbs * 8;
        const int32_t r =
            decodeBlockAt(br, dc, ac, mult, seg->lLastDC[c], coef, dst, pl.stride[c], vectorIDCT, fast);
        if (r == kUsedUp) saveReader(seg, br.pos);
        if (r != JPGMsg_Ok) return r;
      }
    }
  }
  saveReader(seg, br.pos);
  return JPGMsg_Ok;
}

// A grey image's MCUs are single blocks: up to n of them from the block at
// row (8 samples apart) in one go, with the reader in registers throughout.
// *done: the blocks decoded and counted in the segment's lMCUDone; the
// result is decodeMCU's for the block after them (1 when all n were).
int32_t decodeGreyRun(const JPGImage *img, JPGECS *seg, uint8_t *row, size_t stride, long n, int32_t *coef,
                      long *done) {
  BitReader br = segmentReader(seg);
  const bool vectorIDCT = useVectorIDCT();
  const JPGHuffTb *dc = img->pDCTable[img->byDCIndex[0]];
  const JPGHuffTb *ac = img->pACTable[img->byACIndex[0]];
  const int32_t *mult = img->pQuant[img->byQuantIndex[0]]->lScaled;
  int32_t lastDC = seg->lLastDC[0];
  int32_t r = JPGMsg_Ok;
  long i = 0;
  size_t at = br.pos;
  for (; i < n; ++i) {
    at = br.pos;
    r = decodeBlockAt(br, dc, ac, mult, lastDC, coef, row + i * 8, stride, vectorIDCT, true);
    if (r != JPGMsg_Ok) break;
  }
  // A failed block leaves the segment where it began, as decodeMCU does.
  saveReader(seg, r == JPGMsg_Ok ? br.pos : at);
  seg->lLastDC[0] = lastDC;
  seg->lMCUDone += static_cast<int32_t>(i);
  *done = i;
  return r;
}

// YCbCr -> RGB tables, 12 fraction bits, and a clamp table.
struct ConvTables {
  int32_t crR[256], cbG[256], crG[256], cbB[256];
  uint8_t clamp[1024];  // clamp[v + 384] = v limited to 0..255
  ConvTables() {
    for (int v = 0; v < 256; ++v) {
      crR[v] = (5743 * (v - 128)) >> 12;
      cbG[v] = -1409 * (v - 128);
      crG[v] = -2924 * (v - 128);
      cbB[v] = (7258 * (v - 128)) >> 12;
    }
    for (int i = 0; i < 1024; ++i) clamp[i] = clampSample(i - 384);
  }
};
const ConvTables &convTables() {
  static const ConvTables t;  // built once, thread-safe
  return t;
}

// One pixel of Y, Cb, Cr into the layout R, G, B, PAD (PAD < 0: none).
template <int BPP, int R, int G, int B, int PAD>
inline void putPixel(const ConvTables &t, uint8_t *o, int Y, int rr, int gg, int bb) {
  const uint8_t *c = t.clamp + 384;
  o[R] = c[Y + rr];
  o[G] = c[Y + gg];
  o[B] = c[Y + bb];
  if (PAD >= 0) o[PAD] = 0;
}

// A colour line whose luma is at full resolution and whose chroma has
// replication shift CS (0 or 1) in both planes.
template <int BPP, int R, int G, int B, int PAD, int CS>
void convertLine(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out, long width) {
  const ConvTables &t = convTables();
  long x = 0;
  if (CS == 1) {
    for (; x + 1 < width; x += 2, out += 2 * BPP) {
      const int Cb = cb[x >> 1], Cr = cr[x >> 1];
      const int rr = t.crR[Cr], gg = (t.cbG[Cb] + t.crG[Cr]) >> 12, bb = t.cbB[Cb];
      putPixel<BPP, R, G, B, PAD>(t, out, y[x], rr, gg, bb);
      putPixel<BPP, R, G, B, PAD>(t, out + BPP, y[x + 1], rr, gg, bb);
    }
  }
  for (; x < width; ++x, out += BPP) {
    const int Cb = cb[x >> CS], Cr = cr[x >> CS];
    putPixel<BPP, R, G, B, PAD>(t, out, y[x], t.crR[Cr], (t.cbG[Cb] + t.crG[Cr]) >> 12, t.cbB[Cb]);
  }
}

typedef void (*LineFn)(const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, long);

#if KZ_JPG_X86_VEC || KZ_JPG_NEON
// The same line, 16 pixels at a time on vectors: the chroma terms with the
// same products and arithmetic shifts as the tables (a 12-bit shift of the
// product is the high half of the product with the chroma value times 16),
// the sums saturated to 0..255 like the clamp; the rest of the line goes
// through the scalar form.
#if KZ_JPG_X86_VEC
#define KZ_JPG_VEC_TARGET __attribute__((target("ssse3")))
// pshufb mask that puts byte i of a channel vector at byte BPP * i + C of
// the 16 output bytes starting at byte 16 * CHUNK.
template <int BPP, int C, int CHUNK>
KZ_JPG_VEC_TARGET inline __m128i spreadMask() {
  alignas(16) int8_t m[16];
  for (int j = 0; j < 16; ++j) {
    const int o = 16 * CHUNK + j - C;
    m[j] = static_cast<int8_t>(o >= 0 && o % BPP == 0 && o / BPP < 16 ? o / BPP : -128);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i *>(m));
}
template <int BPP, int R, int G, int B, int CHUNK>
KZ_JPG_VEC_TARGET inline void storeChunk(uint8_t *out, __m128i r, __m128i g, __m128i b) {
  const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, spreadMask<BPP, R, CHUNK>()),
                                              _mm_shuffle_epi8(g, spreadMask<BPP, G, CHUNK>())),
                                 _mm_shuffle_epi8(b, spreadMask<BPP, B, CHUNK>()));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * CHUNK), v);
}
#else
#define KZ_JPG_VEC_TARGET
#endif

template <int BPP, int R, int G, int B, int PAD, int CS>
KZ_JPG_VEC_TARGET void convertLineVec(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out,
                                      long width) {
  long x = 0;
  for (; x + 16 <= width; x += 16, out += 16 * BPP) {
#if KZ_JPG_X86_VEC
    const __m128i z = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
    __m128i rrL, rrH, ggL, ggH, bbL, bbH;
    auto terms = [&](__m128i cbw, __m128i crw, __m128i &rr, __m128i &gg, __m128i &bb) {
      rr = _mm_mulhi_epi16(_mm_slli_epi16(crw, 4), _mm_set1_epi16(5743));
      bb = _mm_mulhi_epi16(_mm_slli_epi16(cbw, 4), _mm_set1_epi16(7258));
      const __m128i k = _mm_setr_epi16(-1409, -2924, -1409, -2924, -1409, -2924, -1409, -2924);
      const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cbw, crw), k), 12);
      const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cbw, crw), k), 12);
      gg = _mm_packs_epi32(lo, hi);
    };
    if (CS == 1) {
      const __m128i cbw = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb + x / 2)), z), c128);
      const __m128i crw = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr + x / 2)), z), c128);
      __m128i rr, gg, bb;
      terms(cbw, crw, rr, gg, bb);
      rrL = _mm_unpacklo_epi16(rr, rr);
      rrH = _mm_unpackhi_epi16(rr, rr);
      ggL = _mm_unpacklo_epi16(gg, gg);
      ggH = _mm_unpackhi_epi16(gg, gg);
      bbL = _mm_unpacklo_epi16(bb, bb);
      bbH = _mm_unpackhi_epi16(bb, bb);
    } else {
      const __m128i cb8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cb + x));
      const __m128i cr8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cr + x));
      terms(_mm_sub_epi16(_mm_unpacklo_epi8(cb8, z), c128), _mm_sub_epi16(_mm_unpacklo_epi8(cr8, z), c128), rrL, ggL,
            bbL);
      terms(_mm_sub_epi16(_mm_unpackhi_epi8(cb8, z), c128), _mm_sub_epi16(_mm_unpackhi_epi8(cr8, z), c128), rrH, ggH,
            bbH);
    }
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x));
    const __m128i yL = _mm_unpacklo_epi8(y8, z), yH = _mm_unpackhi_epi8(y8, z);
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(yL, rrL), _mm_add_epi16(yH, rrH));
    const __m128i g = _mm_packus_epi16(_mm_add_epi16(yL, ggL), _mm_add_epi16(yH, ggH));
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(yL, bbL), _mm_add_epi16(yH, bbH));
    storeChunk<BPP, R, G, B, 0>(out, r, g, b);
    storeChunk<BPP, R, G, B, 1>(out, r, g, b);
    storeChunk<BPP, R, G, B, 2>(out, r, g, b);
    if (BPP == 4) storeChunk<BPP, R, G, B, 3>(out, r, g, b);
#else
    auto terms = [](int16x4_t cbw, int16x4_t crw, int16x4_t &rr, int16x4_t &gg, int16x4_t &bb) {
      rr = vshrn_n_s32(vmull_n_s16(crw, 5743), 12);
      bb = vshrn_n_s32(vmull_n_s16(cbw, 7258), 12);
      gg = vshrn_n_s32(vmlal_n_s16(vmull_n_s16(cbw, -1409), crw, -2924), 12);
    };
    int16x8_t rrL, rrH, ggL, ggH, bbL, bbH;
    const int16x8_t c128 = vdupq_n_s16(128);
    if (CS == 1) {
      const int16x8_t cbw = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(vld1_u8(cb + x / 2))), c128);
      const int16x8_t crw = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(vld1_u8(cr + x / 2))), c128);
      int16x4_t r0, g0, b0, r1, g1, b1;
      terms(vget_low_s16(cbw), vget_low_s16(crw), r0, g0, b0);
      terms(vget_high_s16(cbw), vget_high_s16(crw), r1, g1, b1);
      const int16x8_t rr = vcombine_s16(r0, r1), gg = vcombine_s16(g0, g1), bb = vcombine_s16(b0, b1);
      rrL = vzip1q_s16(rr, rr);
      rrH = vzip2q_s16(rr, rr);
      ggL = vzip1q_s16(gg, gg);
      ggH = vzip2q_s16(gg, gg);
      bbL = vzip1q_s16(bb, bb);
      bbH = vzip2q_s16(bb, bb);
    } else {
      const uint8x16_t cb8 = vld1q_u8(cb + x), cr8 = vld1q_u8(cr + x);
      const int16x8_t cbL = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(cb8))), c128);
      const int16x8_t cbH = vsubq_s16(vreinterpretq_s16_u16(vmovl_high_u8(cb8)), c128);
      const int16x8_t crL = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(cr8))), c128);
      const int16x8_t crH = vsubq_s16(vreinterpretq_s16_u16(vmovl_high_u8(cr8)), c128);
      int16x4_t r[4], g[4], b[4];
      terms(vget_low_s16(cbL), vget_low_s16(crL), r[0], g[0], b[0]);
      terms(vget_high_s16(cbL), vget_high_s16(crL), r[1], g[1], b[1]);
      terms(vget_low_s16(cbH), vget_low_s16(crH), r[2], g[2], b[2]);
      terms(vget_high_s16(cbH), vget_high_s16(crH), r[3], g[3], b[3]);
      rrL = vcombine_s16(r[0], r[1]);
      rrH = vcombine_s16(r[2], r[3]);
      ggL = vcombine_s16(g[0], g[1]);
      ggH = vcombine_s16(g[2], g[3]);
      bbL = vcombine_s16(b[0], b[1]);
      bbH = vcombine_s16(b[2], b[3]);
    }
    const uint8x16_t y8 = vld1q_u8(y + x);
    const int16x8_t yL = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(y8)));
    const int16x8_t yH = vreinterpretq_s16_u16(vmovl_high_u8(y8));
    const uint8x16_t r = vcombine_u8(vqmovun_s16(vaddq_s16(yL, rrL)), vqmovun_s16(vaddq_s16(yH, rrH)));
    const uint8x16_t g = vcombine_u8(vqmovun_s16(vaddq_s16(yL, ggL)), vqmovun_s16(vaddq_s16(yH, ggH)));
    const uint8x16_t b = vcombine_u8(vqmovun_s16(vaddq_s16(yL, bbL)), vqmovun_s16(vaddq_s16(yH, bbH)));
    if (BPP == 4) {
      uint8x16x4_t o;
      o.val[R] = r;
      o.val[G] = g;
      o.val[B] = b;
      o.val[PAD < 0 ? 0 : PAD] = vdupq_n_u8(0);
      vst4q_u8(out, o);
    } else {
      uint8x16x3_t o;
      o.val[R] = r;
      o.val[G] = g;
      o.val[B] = b;
      vst3q_u8(out, o);
    }
#endif
  }
  if (x < width) convertLine<BPP, R, G, B, PAD, CS>(y + x, cb + (x >> CS), cr + (x >> CS), out, width - x);
}

bool colourVectors() {
#if KZ_JPG_X86_VEC
  static const bool ok = __builtin_cpu_supports("ssse3");
  return ok;
#else
  return true;
#endif
}
#endif

template <int CS>
LineFn lineFn(int bpp, const int pos[4], bool vectors = true) {
  const int r = pos[0], b = pos[2];
#if KZ_JPG_X86_VEC || KZ_JPG_NEON
  if (vectors && colourVectors()) {
    if (bpp == 3) return r == 0 ? convertLineVec<3, 0, 1, 2, -1, CS> : convertLineVec<3, 2, 1, 0, -1, CS>;
    if (r == 0 && b == 2) return convertLineVec<4, 0, 1, 2, 3, CS>;
    if (r == 2 && b == 0) return convertLineVec<4, 2, 1, 0, 3, CS>;
    return convertLineVec<4, 1, 2, 3, 0, CS>;
  }
#endif
  if (bpp == 3) return r == 0 ? convertLine<3, 0, 1, 2, -1, CS> : convertLine<3, 2, 1, 0, -1, CS>;
  if (r == 0 && b == 2) return convertLine<4, 0, 1, 2, 3, CS>;
  if (r == 2 && b == 0) return convertLine<4, 2, 1, 0, 3, CS>;
#if !(KZ_JPG_X86_VEC || KZ_JPG_NEON)
  (void)vectors;
#endif
  return convertLine<4, 1, 2, 3, 0, CS>;
}

// Writes one decoded line (component plane lines in[c], replication shifts
// sh[c]) as width pixels at out.
void emitLine(const JPGImage *img, const uint8_t *const in[3], const int sh[3], uint8_t *out, long width, int bpp,
              const int pos[4]) {
  if (img->lComponents == 1) {
    memcpy(out, in[0], static_cast<size_t>(width));
    return;
  }
  const int r = pos[0], g = pos[1], b = pos[2];
  // The fourth byte of a 4-byte pixel is the one no colour uses.
  const int pad = bpp == 4 ? 6 - r - g - b : -1;
  const uint8_t *y = in[0], *cb = in[1], *cr = in[2];
  const int s0 = sh[0], s1 = sh[1], s2 = sh[2];
  if (img->lNoColorTransform) {
    for (long x = 0; x < width; ++x, out += bpp) {
      out[r] = y[x >> s0];
      out[g] = cb[x >> s1];
      out[b] = cr[x >> s2];
      if (pad >= 0) out[pad] = 0;
    }
    return;
  }
  if (s0 == 0 && s1 == s2 && s1 <= 1) {
    (s1 ? lineFn<1>(bpp, pos) : lineFn<0>(bpp, pos))(y, cb, cr, out, width);
    return;
  }
  const ConvTables &t = convTables();
  for (long x = 0; x < width; ++x, out += bpp) {
    const int Y = y[x >> s0], Cb = cb[x >> s1], Cr = cr[x >> s2];
    out[r] = clampSample(Y + t.crR[Cr]);
    out[g] = clampSample(Y + ((t.cbG[Cb] + t.crG[Cr]) >> 12));
    out[b] = clampSample(Y + t.cbB[Cb]);
    if (pad >= 0) out[pad] = 0;
  }
}

}  // namespace

bool jpgDecoderFastPaths(int use) {
  if (use >= 0) g_fastPaths = use != 0;
  return g_fastPaths;
}

bool jpgDecoderVectorIDCT(int use) {
  if (use >= 0) g_idctVectors = use != 0;
  return g_idctVectors && idctVectorsAvailable();
}

void jpgConvertColourLine(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out, long width, int bpp,
                          const int pos[4], int cs, bool vectors) {
  (cs ? lineFn<1>(bpp, pos, vectors) : lineFn<0>(bpp, pos, vectors))(y, cb, cr, out, width);
}

// ---- header segments ----------------------------------------------------------------
namespace {

// The header reader's state over one stream.
struct HeaderReader {
  JPGImage *img;
  const uint8_t *data;
  size_t length;
  bool headerOnly;  // only the header values are wanted (frames libjpeg-turbo decodes)
  ScanArena arena;
  JPGECS *tail = nullptr;
  size_t pos = 0;
  bool done = false;
  bool scanRead = false;
};

// One segment: its body s of n bytes (after the length field).
struct Segment {
  int code;
  const uint8_t *s;
  size_t n;
  size_t end;  // offset just past the segment
};

int32_t readComponentFactors(JPGImage *img, const uint8_t *s, int comps) {
  for (int c = 0; c < comps; ++c) {
    const uint8_t f = s[6 + 3 * c + 1];
    const int hf = f >> 4, vf = f & 15;
    if (f > 0x2F || vf > 2 || hf == 0 || vf == 0) return unsupported();
    img->byFactor[c] = static_cast<uint8_t>(hf);
    img->byFactor[4 + c] = static_cast<uint8_t>(vf);
    const uint8_t q = s[6 + 3 * c + 2];
    if (q > 3) return damagedHeader();
    img->byQuantIndex[c] = q;
  }
  return JPGMsg_Ok;
}

int32_t readSOF(HeaderReader &r, const Segment &g) {
  JPGImage *img = r.img;
  if (img->lSeenSOF) return damagedHeader();
  img->lSeenSOF = 1;
  if (g.n < 6) return damagedData();
  if (g.s[0] != 8) return unsupported();
  img->lPrecision = 8;
  img->lHeight = static_cast<int32_t>(be16(g.s + 1));
  img->lWidth = static_cast<int32_t>(be16(g.s + 3));
  const int comps = g.s[5];
  if (comps != 1 && comps != 3) return unsupported();
  if (g.n < 6 + 3 * static_cast<size_t>(comps)) return damagedData();
  const int32_t rc = readComponentFactors(img, g.s, comps);
  if (rc != JPGMsg_Ok) return rc;
  img->lComponents = comps;
  img->lFrameMarker = static_cast<uint32_t>(g.code);
  if (g.code != kMarkerSOF0 && !r.headerOnly) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "%s", kOnlyBaseline);
    return JPGMsg_Unsupported;
  }
  return JPGMsg_Ok;
}

int32_t readDHT(HeaderReader &r, const Segment &g) {
  if (r.headerOnly) return JPGMsg_Ok;
  JPGImage *img = r.img;
  const uint8_t *s = g.s;
  const size_t n = g.n;
  size_t p = 0;
  while (p < n) {
    const uint8_t tc = s[p];
    const int cls = tc >> 4, id = tc & 15;
    if (cls > 1 || id > 3 || n - p < 17) return damagedHeader();
    int count = 0;
    for (int l = 0; l < 16; ++l) count += s[p + 1 + l];
    if (count > 256 || static_cast<size_t>(count) > n - p - 17) return damagedHeader();
    JPGHuffTb **slot = cls == 0 ? &img->pDCTable[id] : &img->pACTable[id];
    if (!*slot) *slot = static_cast<JPGHuffTb *>(jpgAlloc(sizeof(JPGHuffTb), true));
    if (!*slot) return JPGMsg_NoMemory;
    JPGHuffTb *t = *slot;
    memset(t, 0, sizeof(*t));
    memcpy(t->byBits, s + p + 1, 16);
    memcpy(t->byValues, s + p + 17, static_cast<size_t>(count));
    t->lCount = count;
    p += 17 + static_cast<size_t>(count);
  }
  return JPGMsg_Ok;
}

int32_t readDQT(HeaderReader &r, const Segment &g) {
  if (r.headerOnly) return JPGMsg_Ok;
  if (g.n % 65 != 0) return damagedHeader();
  for (size_t p = 0; p < g.n; p += 65) {
    const uint8_t pq = g.s[p];
    if (pq > 15) return unsupported();
    if (pq > 3) return damagedHeader();
    JPGQuantTb **slot = &r.img->pQuant[pq];
    if (!*slot) *slot = static_cast<JPGQuantTb *>(jpgAlloc(sizeof(JPGQuantTb), true));
    if (!*slot) return JPGMsg_NoMemory;
    for (int k = 0; k < 64; ++k) (*slot)->byQuant[pZz2Org[k]] = g.s[p + 1 + k];
  }
  return JPGMsg_Ok;
}

// SOS: the scan header, then the entropy-coded data up to the next marker
// (r.pos is left there).
int32_t readSOS(HeaderReader &r, const Segment &g) {
  JPGImage *img = r.img;
  r.pos = g.end;
  if (!img->lSeenSOF) return damagedHeader();
  if (img->lFrameMarker != kMarkerSOF0) {
    if (r.headerOnly) {  // only the header values are wanted
      r.done = true;
      return JPGMsg_Ok;
    }
    PV_MDBG(kJPGLogUnit, 0x80000001, "%s", kOnlyBaseline);
    return JPGMsg_Unsupported;
  }
  if (img->lSeenSOS) return unsupported();  // scans after the first: not baseline of one scan
  img->lSeenSOS = 1;
  const uint8_t *s = g.s;
  if (g.n < 1 || s[0] != img->lComponents || g.n != 4 + 2 * static_cast<size_t>(s[0]))
    return g.n >= 1 && s[0] != img->lComponents ? unsupported() : damagedHeader();
  for (int c = 0; c < img->lComponents; ++c) {
    const uint8_t tb = s[1 + 2 * c + 1];
    if ((tb >> 4) > 3 || (tb & 15) > 3) return damagedHeader();
    img->byDCIndex[c] = tb >> 4;
    img->byACIndex[c] = tb & 15;
  }
  const uint8_t *t = s + 1 + 2 * img->lComponents;
  if (t[0] != 0 || t[1] != 63 || t[2] != 0) return unsupported();
  img->lECSCount = 0;
  img->lECSIndex = 0;
  if (r.pos < r.length) {
    r.scanRead = true;
    return readScan(img, r.data, r.length, &r.pos, r.arena, &r.tail);
  }
  return JPGMsg_Ok;
}

int32_t readDNL(HeaderReader &r, const Segment &g) {
  if (g.n < 2) return damagedData();
  r.img->lHeight = static_cast<int32_t>(be16(g.s));
  return JPGMsg_Ok;
}

int32_t readDRI(HeaderReader &r, const Segment &g) {
  if (g.n < 2) return damagedData();
  r.img->lStripMCUCount = static_cast<int32_t>(be16(g.s));
  return JPGMsg_Ok;
}

// APP0 (JFIF): densities in dots per inch (units 0 and 1) or per cm.
int32_t readAPP0(HeaderReader &r, const Segment &g) {
  JPGImage *img = r.img;
  if (g.n >= 12) {
    const int units = g.s[7];
    const uint32_t xd = be16(g.s + 8), yd = be16(g.s + 10);
    if (units == 0 || units == 1) {
      img->lXResolution = static_cast<int32_t>(xd);
      img->lYResolution = static_cast<int32_t>(yd);
    } else if (units == 2) {
      img->lXResolution = static_cast<int32_t>(xd * 2.54 + 0.5);
      img->lYResolution = static_cast<int32_t>(yd * 2.54 + 0.5);
    }
  }
  img->lNoColorTransform = 0;
  img->lHasJFIF = 1;
  return JPGMsg_Ok;
}

int32_t readAPP1(HeaderReader &r, const Segment &g) {
  readExifDensity(r.img, g.s, g.n);
  return JPGMsg_Ok;
}

// APP14 (Adobe): transform 0 means the samples are R, G, B.
int32_t readAPP14(HeaderReader &r, const Segment &g) {
  if (g.n >= 12) r.img->lNoColorTransform = be16(g.s + 10) == 0 ? 1 : 0;
  return JPGMsg_Ok;
}

int32_t readSegment(HeaderReader &r, const Segment &g) {
  switch (g.code) {
    case kMarkerSOF0:
    case kMarkerSOF1:
    case kMarkerSOF2:
    case kMarkerSOF3: return readSOF(r, g);
    case kMarkerSOF5: case kMarkerSOF6: case kMarkerSOF7: case kMarkerSOF9: case kMarkerSOF10:
    case kMarkerSOF11: case kMarkerSOF13: case kMarkerSOF14: case kMarkerSOF15: return unsupported();
    case kMarkerDHT: return readDHT(r, g);
    case kMarkerDQT: return readDQT(r, g);
    case kMarkerSOS: return readSOS(r, g);
    case kMarkerDNL: return readDNL(r, g);
    case kMarkerDRI: return readDRI(r, g);
    case kMarkerAPP0: return readAPP0(r, g);
    case kMarkerAPP1: return readAPP1(r, g);
    case kMarkerAPP14: return readAPP14(r, g);
    default: return JPGMsg_Ok;  // other APPn, COM and the rest: skipped by their length
  }
}

// The next marker and its segment. Returns 1 with a segment, 0 at the end
// of the header (EOI, or data that ends after the scan), or a failure.
int32_t nextHeaderSegment(HeaderReader &r, Segment *g) {
  const uint8_t *data = r.data;
  const size_t length = r.length;
  for (;;) {
    while (r.pos + 1 < length && !(data[r.pos] == kMarkerPrefix && data[r.pos + 1] != kMarkerPrefix)) ++r.pos;
    if (r.pos + 1 >= length) return r.scanRead ? 0 : damagedData();  // after the scan: what was read is kept
    const int code = data[r.pos + 1];
    r.pos += 2;
    if (code == kMarkerSOI || code == kMarkerTEM || code == kMarkerStuff) continue;  // no segment
    if (code == kMarkerEOI) return 0;
    if (jpgIsRestartMarker(code)) return damagedData();  // outside a scan
    if (r.pos + 2 > length) return damagedData();
    const size_t segLen = be16(data + r.pos);
    if (segLen < 2 || r.pos + segLen > length)
      return code == kMarkerDHT || code == kMarkerDQT ? damagedHeader() : damagedData();
    g->code = code;
    g->s = data + r.pos + 2;
    g->n = segLen - 2;
    g->end = r.pos + segLen;
    return 1;
  }
}

// MCU size and replication factors from the frame's sampling factors.
void setMCUGeometry(JPGImage *img) {
  if (img->lComponents == 1) {
    // One component: no interleaving, every MCU is one 8 x 8 block
    // whatever factors the frame header names.
    img->byFactor[0] = img->byFactor[4] = 1;
  }
  int maxH = 1, maxV = 1;
  for (int c = 0; c < img->lComponents; ++c) {
    if (img->byFactor[c] > maxH) maxH = img->byFactor[c];
    if (img->byFactor[4 + c] > maxV) maxV = img->byFactor[4 + c];
  }
  img->lMCUWidth = 8 * maxH;
  img->lMCUHeight = 8 * maxV;
  for (int c = 0; c < img->lComponents; ++c) {
    img->byFactor[8 + c] = static_cast<uint8_t>(maxH / img->byFactor[c]);
    img->byFactor[12 + c] = static_cast<uint8_t>(maxV / img->byFactor[4 + c]);
  }
}

}  // namespace

int32_t jpgReadJFIFInfo(JPGImage *img, const uint8_t *data, size_t length, int infoOnly) {
  if (!img || !data || length == 0) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", JPGMsg_BadArg);
    return JPGMsg_BadArg;
  }
  HeaderReader r{img, data, length, infoOnly && jpgDoRunLibJPEG(0), ScanArena{}};
  int32_t rc = JPGMsg_Ok;
  while (!r.done && rc == JPGMsg_Ok) {
    Segment g{};
    const int32_t next = nextHeaderSegment(r, &g);
    if (next != 1) {
      if (next < 0) rc = next;
      break;
    }
    rc = readSegment(r, g);
    if (g.code != kMarkerSOS) r.pos = g.end;  // the scan reader leaves pos at its closing marker
  }
  if (rc == JPGMsg_Ok && (img->lComponents < 1 || img->lPrecision < 8 || img->lWidth < 1 || img->lHeight < 1))
    rc = damagedHeader();
  if (rc == JPGMsg_Ok) setMCUGeometry(img);
  // Segment pointers into the scan buffer, now that it no longer moves.
  img->pScanData = r.arena.p;
  img->ulScanSize = r.arena.n;
  for (JPGECS *e = img->pECSHead; e; e = e->pNext) {
    e->pData = r.arena.p + e->ulPos;
    e->ulPos = 0;
  }
  if (rc == JPGMsg_Ok) dropEmptyTail(img);
  if (rc == JPGMsg_Ok && !r.headerOnly) {
    if (!img->pECSHead || img->lECSCount < 1 || (img->lECSCount == 1 && img->pECSHead->ulCapacity == 0)) {
      PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!Damaged Jpeg header data. No ECS data. MSGOut: %d",
              JPGMsg_DamagedData);
      rc = JPGMsg_DamagedData;
    }
  }
  img->pECSCurrent = img->pECSHead;
  return rc;
}

int32_t jpgDecoderSetup(JPGImage *img) {
  const int comps = img->lComponents;
  if (static_cast<uint64_t>(img->lWidth) * static_cast<uint64_t>(img->lHeight) > kJPGMaxPixels) return unsupported();
  for (int c = 0; c < comps; ++c) {
    if (img->byQuantIndex[c] > 3 || !img->pQuant[img->byQuantIndex[c]] || img->byDCIndex[c] > 3 ||
        !img->pDCTable[img->byDCIndex[c]] || img->byACIndex[c] > 3 || !img->pACTable[img->byACIndex[c]])
      return damagedHeader();
  }
  for (int t = 0; t < 4; ++t) {
    if (img->pQuant[t]) jpgBuildQuantTb(0, img->pQuant[t], 12);
    if (img->pDCTable[t] && jpgBuildHuffTb(img->pDCTable[t]) != JPGMsg_Ok) return damagedHeader();
    if (img->pACTable[t] && jpgBuildHuffTb(img->pACTable[t]) != JPGMsg_Ok) return damagedHeader();
  }
  // One MCU row of component planes.
  const long mpr = (img->lWidth + img->lMCUWidth - 1) / img->lMCUWidth;
  size_t total = 0;
  for (int c = 0; c < comps; ++c)
    total += static_cast<size_t>(mpr) * img->byFactor[c] * 8 * img->byFactor[4 + c] * 8;
  img->pRowBuf = static_cast<uint8_t *>(jpgAlloc(total, true));
  if (!img->pRowBuf) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d, Allocate size: %d", JPGMsg_NoMemory,
            static_cast<int>(total));
    return JPGMsg_NoMemory;
  }
  img->ulRowBufSize = total;
  (void)convTables();
  img->pECSCurrent = img->pECSHead;
  img->lECSIndex = 0;
  img->lNextLine = 0;
  return JPGMsg_Ok;
}

int32_t jpgDecodeStrip(JPGImage *img, uint8_t *pBuffer, long lPosY, long lLinesNum, long lBytesPerLine) {
  const long height = img->lHeight, width = img->lWidth;
  const long end = lPosY + lLinesNum < height ? lPosY + lLinesNum : height;
  const int mcuW = img->lMCUWidth, mcuH = img->lMCUHeight;
  const long mpr = (width + mcuW - 1) / mcuW;
  const int comps = img->lComponents;
  const int bpp = img->lBytesPerPixel;
  if (comps == 1 && bpp != 1) return unsupported();
  if (comps == 3 && bpp != 3 && bpp != 4) return unsupported();
  int pos[4];
  int32_t rc = jpgGetRGBChannelSequence(bpp, img->lChannelSeq, pos);
  if (rc != JPGMsg_Ok) return rc;
  Planes pl;
  uint8_t *q = img->pRowBuf;
  int sh[3] = {0, 0, 0};
  for (int c = 0; c < comps; ++c) {
    pl.stride[c] = static_cast<size_t>(mpr) * img->byFactor[c] * 8;
    pl.p[c] = q;
    q += pl.stride[c] * img->byFactor[4 + c] * 8;
    sh[c] = img->byFactor[8 + c] - 1;
  }
  const long F = img->lStripMCUCount > 0 ? img->lStripMCUCount : 0;
  long row = lPosY;
  alignas(32) int32_t coef[64] = {};
  // A grey image whose width is whole blocks decodes its full MCU rows
  // straight into the caller's lines; other rows go through the planes.
  const bool greyDirect = comps == 1 && width == mpr * 8 && lBytesPerLine >= width;
  const Planes planes = pl;
  for (; row < end; row += mcuH) {
    const bool direct = greyDirect && row + mcuH <= end;
    if (direct) {
      pl.p[0] = pBuffer + static_cast<size_t>(row - lPosY) * static_cast<size_t>(lBytesPerLine);
      pl.stride[0] = static_cast<size_t>(lBytesPerLine);
    } else {
      pl = planes;
    }
    long m = 0;
    const bool greyRuns = comps == 1 && g_fastPaths.load(std::memory_order_relaxed);
    while (greyRuns && m < mpr) {  // grey: runs of blocks, to the row's or the interval's end
      JPGECS *seg = img->pECSCurrent;
      if (F > 0 && seg && seg->lMCUDone >= F) {
        seg = seg->pNext;
        img->pECSCurrent = seg;
        ++img->lECSIndex;
      }
      if (!seg) {
        rc = JPGMsg_DamagedECS;
        break;
      }
      long n = mpr - m, done = 0;
      if (F > 0 && F - seg->lMCUDone < n) n = F - seg->lMCUDone > 0 ? F - seg->lMCUDone : 1;
      int32_t r = decodeGreyRun(img, seg, pl.p[0] + m * 8, pl.stride[0], n, coef, &done);
      m += done;
      while (r == kUsedUp && F == 0 && seg->pNext) {
        seg = seg->pNext;
        img->pECSCurrent = seg;
        ++img->lECSIndex;
        r = decodeGreyRun(img, seg, pl.p[0] + m * 8, pl.stride[0], 1, coef, &done);
        m += done;
      }
      if (r != JPGMsg_Ok) {
        if (r == kUsedUp) PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!Damaged Jpeg data. MSGOut: %d", JPGMsg_DamagedECS);
        rc = JPGMsg_DamagedECS;
        break;
      }
    }
    for (; !greyRuns && m < mpr; ++m) {
      JPGECS *seg = img->pECSCurrent;
      if (F > 0 && seg && seg->lMCUDone >= F) {  // the interval is complete: next segment
        seg = seg->pNext;
        img->pECSCurrent = seg;
        ++img->lECSIndex;
      }
      if (!seg) {
        rc = JPGMsg_DamagedECS;
        break;
      }
      int32_t r = decodeMCU(img, seg, pl, m, coef);
      while (r == kUsedUp && F == 0 && seg->pNext) {
        // Without a restart interval the scan goes on in the next segment.
        seg = seg->pNext;
        img->pECSCurrent = seg;
        ++img->lECSIndex;
        r = decodeMCU(img, seg, pl, m, coef);
      }
      if (r != JPGMsg_Ok) {
        if (r == kUsedUp) PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!Damaged Jpeg data. MSGOut: %d", JPGMsg_DamagedECS);
        rc = JPGMsg_DamagedECS;
        break;
      }
      ++seg->lMCUDone;
    }
    if (rc != JPGMsg_Ok) {
      // MCUs not decoded in this row come out as 0 samples.
      for (int c = 0; c < comps; ++c) {
        const size_t x0 = static_cast<size_t>(m) * img->byFactor[c] * 8;
        const size_t rowBytes = direct ? static_cast<size_t>(width) : pl.stride[c];
        for (int y = 0; y < img->byFactor[4 + c] * 8; ++y) memset(pl.p[c] + y * pl.stride[c] + x0, 0, rowBytes - x0);
      }
    }
    for (int yy = 0; yy < mcuH && row + yy < end && !direct; ++yy) {
      const uint8_t *in[3] = {nullptr, nullptr, nullptr};
      for (int c = 0; c < comps; ++c) in[c] = pl.p[c] + static_cast<size_t>(yy >> (img->byFactor[12 + c] - 1)) * pl.stride[c];
      emitLine(img, in, sh, pBuffer + static_cast<size_t>(row + yy - lPosY) * static_cast<size_t>(lBytesPerLine), width,
               bpp, pos);
    }
    if (rc != JPGMsg_Ok) {
      row += mcuH;
      break;
    }
  }
  // Lines of the strip below a failure are cleared.
  for (long line = row; line < end; ++line)
    memset(pBuffer + static_cast<size_t>(line - lPosY) * static_cast<size_t>(lBytesPerLine), 0,
           static_cast<size_t>(width) * bpp);
  img->lNextLine = static_cast<int32_t>(end);
  return rc;
}

}  // namespace pictova
