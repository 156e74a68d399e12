// The own encoder's entropy-coded bytes equal those of a plain, unoptimised
// implementation of its algorithm: edge replication into a padded image,
// table colour conversion with 12 fraction bits, top-left subsampling, the
// fast integer DCT with 8-bit multipliers, division truncating toward zero
// (no extra step for negative quotients), canonical Huffman codes written
// bit by bit, 1-bit padding, then 0xFF stuffing.
#include <gtest/gtest.h>

#include "own_codec_util.h"

using namespace owntest;
using namespace pictova;

namespace {

// A slow second implementation of the encoder, used only for comparison. The constructor prepares
// divisors and code tables, encode() pads, converts and walks the picture, and block() turns each
// 8 x 8 block into bits through put(). Since bits only grows and encode() never clears it, an
// object serves for one picture.
struct PlainEncoder {
  int w, h, bpp, order, comps;
  // Sampling factors per component. Only entry 0 ever becomes 2; the chroma entries stay 1, so
  // hf[0] / hf[c] is the subsampling ratio.
  int hf[3] = {1, 1, 1}, vf[3] = {1, 1, 1};
  int quant[2][64];
  // Quantiser values with the scale of the fast DCT folded in, in natural (row by row) order like
  // quant.
  int divisor[2][64];
  struct Code {
    int code, len;
  };
  Code dc[2][256], ac[2][256];
  std::vector<int> bits;

  PlainEncoder(int w_, int h_, int bpp_, int order_, long sampling, long quality)
      : w(w_), h(h_), bpp(bpp_), order(order_), comps(bpp_ == 8 ? 1 : 3) {
    if (comps == 3) {
      hf[0] = (sampling & 0x20) ? 2 : 1;
      vf[0] = (sampling & 0x10) ? 2 : 1;
    }
    JPGQuantTb q0, q1;
    JPGQuantTb *qt[2] = {&q0, &q1};
    jpgInitBaselineDCTQuantTb(qt, quality);
    for (int t = 0; t < 2; ++t)
      for (int i = 0; i < 64; ++i) {
        quant[t][i] = qt[t]->byQuant[i];
        const int u = i / 8, v = i % 8;
        auto f = [](int k) { return k == 0 ? 1.0 : sqrt(2.0) * cos(k * M_PI / 16); };
        // Row and column scale factors of the fast DCT with 14 fraction bits; 16384 at position 0.
        const int a = int(lround(16384.0 * f(u) * f(v)));
        // Shifting by 11 instead of 14 leaves a factor of 8, the gain of the unnormalised 2-D
        // transform. With quantiser 16 at position 0 the divisor is (16 * 16384 + 1024) >> 11 =
        // 128; a flat block of 64 sums to 4096 there and gives 32.
        divisor[t][i] = (quant[t][i] * a + 1024) >> 11;
      }
    JPGHuffTb d0, d1, a0, a1;
    JPGHuffTb *dt[2] = {&d0, &d1}, *at[2] = {&a0, &a1};
    jpgInitBaselineDCTHuffmanTb(dt, at);
    for (int t = 0; t < 2; ++t) {
      canonical(*dt[t], dc[t]);
      canonical(*at[t], ac[t]);
    }
  }

  // Assigns codes in the order of byValues: consecutive numbers within one length, then a shift
  // when the length grows. If the first code is a single one of 2 bits, it is 00; code becomes 1
  // and the shift makes 010 the first code of 3 bits. Symbols absent from the table keep length 0,
  // for which put() writes nothing.
  static void canonical(const JPGHuffTb &t, Code out[256]) {
    for (int i = 0; i < 256; ++i) out[i] = {0, 0};
    int code = 0, pos = 0;
    for (int len = 1; len <= 16; ++len) {
      for (int n = 0; n < t.byBits[len - 1]; ++n) out[t.byValues[pos++]] = {code++, len};
      code <<= 1;
    }
  }

  // Appends the low len bits of value, highest first.
  void put(int value, int len) {
    for (int i = len - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
  }

  // Number of bits in the magnitude: 0 for 0, 3 for both 5 and -5.
  static int sizeOf(int v) {
    int n = 0;
    for (v = abs(v); v; v >>= 1) ++n;
    return n;
  }

  // Transforms, quantises and codes one block of level-shifted samples. t selects both the
  // quantiser and the Huffman tables; pred carries the DC of the component's previous block in and
  // this block's DC out.
  void block(const int in[64], int t, int *pred) {
    int d[64];
    for (int i = 0; i < 64; ++i) d[i] = in[i];
    // The constants have 8 fraction bits (181 / 256 is about 0.707). The right shift rounds down,
    // not toward zero: m(-1, 181) is -1. Rewriting a product in another form can therefore change
    // the output bytes.
    auto m = [](int x, int c) { return (x * c) >> 8; };
    // Rows first, then columns. The products round in between, so swapping the passes could give
    // other coefficients.
    for (int pass = 0; pass < 2; ++pass) {
      int o[64];
      for (int line = 0; line < 8; ++line) {
        int x[8];
        for (int k = 0; k < 8; ++k) x[k] = pass == 0 ? d[line * 8 + k] : d[k * 8 + line];
        const int t0 = x[0] + x[7], t7 = x[0] - x[7], t1 = x[1] + x[6], t6 = x[1] - x[6];
        const int t2 = x[2] + x[5], t5 = x[2] - x[5], t3 = x[3] + x[4], t4 = x[3] - x[4];
        int y[8];
        const int t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
        y[0] = t10 + t11;
        y[4] = t10 - t11;
        const int z1 = m(t12 + t13, 181);
        y[2] = t13 + z1;
        y[6] = t13 - z1;
        // Odd outputs. z5 is a shared term of the rotation that yields z2 and z4, which saves one
        // multiplication.
        const int s10 = t4 + t5, s11 = t5 + t6, s12 = t6 + t7;
        const int z5 = m(s10 - s12, 98), z2 = m(s10, 139) + z5, z4 = m(s12, 334) + z5, z3 = m(s11, 181);
        const int z11 = t7 + z3, z13 = t7 - z3;
        y[5] = z13 + z2;
        y[3] = z13 - z2;
        y[1] = z11 + z4;
        y[7] = z11 - z4;
        for (int k = 0; k < 8; ++k) (pass == 0 ? o[line * 8 + k] : o[k * 8 + line]) = y[k];
      }
      for (int i = 0; i < 64; ++i) d[i] = o[i];
    }
    int zz[64];
    // d and divisor are in natural order and zz in coding order, so the same mapped index must be
    // used for both.
    for (int k = 0; k < 64; ++k) zz[k] = d[pZz2Org[k]] / divisor[t][pZz2Org[k]];
    const int diff = zz[0] - *pred;
    *pred = zz[0];
    int s = sizeOf(diff);
    put(dc[t][s].code, dc[t][s].len);
    // A negative value is sent as the low s bits of value - 1. For -5, s is 3 and -6 & 7 gives
    // 010, while +5 gives 101; the leading bit tells the sign. A difference of 0 has no extra
    // bits.
    if (s) put(diff < 0 ? (diff - 1) & ((1 << s) - 1) : diff, s);
    int run = 0, last = 0;
    for (int k = 1; k < 64; ++k)
      if (zz[k]) last = k;
    for (int k = 1; k <= last; ++k) {
      if (!zz[k]) {
        ++run;
        continue;
      }
      // A symbol has four bits for the run, so each full 16 zeros before a coefficient become one
      // 0xF0. A run of 35 writes two of them and leaves 3; with a value of size 2 the symbol is
      // then 0x32.
      while (run >= 16) {
        put(ac[t][0xF0].code, ac[t][0xF0].len);
        run -= 16;
      }
      s = sizeOf(zz[k]);
      put(ac[t][run << 4 | s].code, ac[t][run << 4 | s].len);
      put(zz[k] < 0 ? (zz[k] - 1) & ((1 << s) - 1) : zz[k], s);
      run = 0;
    }
    // Symbol 0 ends the block. It is also written when all AC coefficients are zero (last is 0),
    // but not after a nonzero one at position 63, where the block is already full.
    if (last != 63) put(ac[t][0].code, ac[t][0].len);
  }

  Bytes encode(const Bytes &pix) {
    const int n = bpp / 8;
    const int mw = 8 * hf[0], mh = 8 * vf[0];
    // Round up to whole MCUs: width 33 with hf[0] = 2 becomes 48.
    const int W = (w + mw - 1) / mw * mw, H = (h + mh - 1) / mh * mh;
    // Padded image with edge replication, as components 0..2 (already
    // converted) at full resolution.
    std::vector<int> plane[3];
    int pos[4];
    jpgGetRGBChannelSequence(n, order, pos);
    // 24 bits in order 0 are coded as R, G and B without conversion; the other colour formats go
    // through the matrix below.
    const bool rgb = n == 3 && order == 0;
    // The Y weights sum to 4096, so white stays 255. With the offset of 128 * 4096 the chroma
    // results stay within 0..255 (255 * 2048 + 524288 shifts to 255), hence no clamping.
    const int kY[3] = {1225, 2404, 467}, kCb[3] = {-690, -1356, 2048}, kCr[3] = {2048, -1714, -332};
    for (int c = 0; c < comps; ++c) plane[c].resize(size_t(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Coordinates past the picture are clamped to its last row and column, which is the edge
        // replication.
        const uint8_t *p = &pix[(size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)) * n];
        if (comps == 1) {
          plane[0][size_t(y) * W + x] = p[0] - 128;
          continue;
        }
        const int r = p[pos[0]], g = p[pos[1]], b = p[pos[2]];
        int v[3];
        if (rgb) {
          v[0] = r;
          v[1] = g;
          v[2] = b;
        } else {
          v[0] = (r * kY[0] + g * kY[1] + b * kY[2]) >> 12;
          v[1] = (r * kCb[0] + g * kCb[1] + b * kCb[2] + 128 * 4096) >> 12;
          v[2] = (r * kCr[0] + g * kCr[1] + b * kCr[2] + 128 * 4096) >> 12;
        }
        for (int c = 0; c < 3; ++c) plane[c][size_t(y) * W + x] = v[c] - 128;
      }
    int pred[3] = {0, 0, 0};
    for (int my = 0; my < H; my += mh)
      for (int mx = 0; mx < W; mx += mw)
        for (int c = 0; c < comps; ++c) {
          // Ratio 1 for component 0, up to 2 for chroma. With 2 in both directions chroma sample
          // (3, 1) of an MCU reads the padded plane at offset (6, 2), with no averaging.
          const int rh = hf[0] / hf[c], rv = vf[0] / vf[c];
          for (int by = 0; by < vf[c]; ++by)
            for (int bx = 0; bx < hf[c]; ++bx) {
              int blk[64];
              for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                  blk[y * 8 + x] =
                      plane[c][size_t(my + (by * 8 + y) * rv) * W + mx + (bx * 8 + x) * rh];
              block(blk, c == 0 ? 0 : 1, &pred[c]);
            }
        }
    while (bits.size() % 8) bits.push_back(1);
    Bytes out;
    for (size_t i = 0; i < bits.size(); i += 8) {
      int v = 0;
      for (int k = 0; k < 8; ++k) v = v << 1 | bits[i + k];
      out.push_back(uint8_t(v));
      // Stuffing works on finished bytes, so the padding bits above must already be in place.
      if (v == 0xFF) out.push_back(0);
    }
    return out;
  }
};

// The length field after the SOS marker counts its own two bytes, so the data starts at sos + 2 +
// length. The last two bytes, the EOI marker, are cut off; the stream must contain an SOS and end
// in EOI.
Bytes entropyBytes(const Bytes &jpg) {
  const size_t sos = findMarker(jpg, 0xDA);
  const size_t start = sos + 2 + ((jpg[sos + 2] << 8) | jpg[sos + 3]);
  return Bytes(jpg.begin() + start, jpg.end() - 2);
}

}  // namespace

TEST(OwnEncoderReference, EqualsPlainImplementation) {
  struct Format {
    int bpp, order;
  };
  const Format formats[] = {{8, 0}, {24, 0}, {24, 1}, {32, 4}, {32, 5}};
  // 16 x 16 needs no padding at any sampling, while 33 x 17 goes one sample past a block boundary
  // both ways and 1 x 1 is nearly all padding.
  const int sizes[][2] = {{1, 1}, {13, 7}, {16, 16}, {33, 17}, {64, 40}};
  for (const Format &f : formats)
    for (long smp : {0L, 0x10L, 0x20L, 0x30L}) {
      if (f.bpp == 8 && smp) continue;
      for (const auto &s : sizes)
        for (long q : {0L, 50L, 100L}) {
          SCOPED_TRACE(testing::Message() << f.bpp << "/" << f.order << " smp " << smp << " " << s[0] << "x" << s[1]
                                          << " q " << q);
          const Bytes src = makeImage(s[0], s[1], f.bpp, s[0] * 3 + s[1]);
          const Bytes own = ownEncode(src, s[0], s[1], f.bpp, f.order, smp, q);
          ASSERT_FALSE(own.empty());
          PlainEncoder plain(s[0], s[1], f.bpp, f.order, smp, q);
          EXPECT_EQ(entropyBytes(own), plain.encode(src));
        }
    }
}

namespace {

// Quantised coefficients (natural order) of the single block of an 8 x 8
// gray stream, read with libjpeg-turbo.
std::vector<int> blockCoefficients(const Bytes &jpg, int *warnings) {
  jpeg_decompress_struct cinfo;
  TurboErr err;
  cinfo.err = turboErrorSetup(err);
  std::vector<int> out;
  // Errors jump back to this point. The return leaves *warnings unwritten, so the caller's -1
  // stays.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return out;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpg.data(), jpg.size());
  jpeg_read_header(&cinfo, TRUE);
  // Gives the quantised values as stored in the stream, before dequantisation and inverse DCT.
  jvirt_barray_ptr *coefs = jpeg_read_coefficients(&cinfo);
  JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), coefs[0], 0, 1, FALSE);
  for (int i = 0; i < 64; ++i) out.push_back(rows[0][0][i]);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  *warnings = err.warnings;
  return out;
}

}  // namespace

// A block whose only AC coefficient stands at zigzag position 63 (coded
// without EOB), and one whose only AC coefficient follows 17 zeros (ZRL,
// then run 1): libjpeg-turbo reads back exactly those coefficients.
TEST(OwnEncoderReference, LastPositionAndZeroRun) {
  struct Case {
    int u, v, zigzag;
  };
  // Row frequency, column frequency and zigzag position: (3, 2) is natural index 26.
  const Case cases[] = {{7, 7, 63}, {3, 2, 18}};
  for (const Case &c : cases) {
    Bytes px(64);
    // A single cosine product around mid-gray, 28 to 228 at most, so nothing is clipped and the
    // energy falls on one coefficient.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        px[y * 8 + x] = uint8_t(lround(128 + 100 * cos((2 * y + 1) * c.u * M_PI / 16) *
                                                 cos((2 * x + 1) * c.v * M_PI / 16)));
    const Bytes jpg = ownEncode(px, 8, 8, 8, 0, 0, 20);
    int warnings = -1;
    const std::vector<int> k = blockCoefficients(jpg, &warnings);
    ASSERT_EQ(k.size(), 64u);
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(pZz2Org[c.zigzag], c.u * 8 + c.v);
    // Starts at 1 because only the AC coefficients are under test.
    for (int i = 1; i < 64; ++i) {
      if (i == c.u * 8 + c.v)
        EXPECT_NE(k[i], 0);
      else
        EXPECT_EQ(k[i], 0) << "natural " << i;
    }
    PlainEncoder plain(8, 8, 8, 0, 0, 20);
    EXPECT_EQ(entropyBytes(jpg), plain.encode(px));
  }
}
