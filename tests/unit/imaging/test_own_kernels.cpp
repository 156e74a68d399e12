// The vector paths of the own codec give exactly the results of their
// portable forms: the encoder's block transform (and the 16-bit division
// it uses), the decoder's colour output.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "JPGDecoder.h"
#include "JPGEncoder.h"

using namespace pictova;

namespace {

// Quantisation tables of one quality, built as the encoder builds them.
struct Tables {
  JPGQuantTb t[2];
  explicit Tables(long quality) {
    memset(t, 0, sizeof(t));
    JPGQuantTb *p[2] = {&t[0], &t[1]};
    jpgInitBaselineDCTQuantTb(p, quality);
    jpgBuildQuantTb(0, &t[0], 11);
    jpgBuildQuantTb(0, &t[1], 11);
  }
};

uint32_t next(uint32_t &s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

}  // namespace

TEST(OwnEncoderKernels, VectorTransformEqualsPortable) {
  // Random samples, and for every frequency the +-extreme pattern that
  // maximises it (the largest intermediate values and the clamping at
  // high quality).
  std::vector<std::vector<int16_t>> blocks;
  uint32_t s = 0x9E3779B9u;
  for (int n = 0; n < 64; ++n) {
    std::vector<int16_t> b(64);
    for (int i = 0; i < 64; ++i) b[i] = int16_t(int(next(s) % 256) - 128);
    blocks.push_back(b);
  }
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v)
      for (int sign : {1, -1}) {
        std::vector<int16_t> b(64);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            const double c = cos((2 * y + 1) * u * M_PI / 16) * cos((2 * x + 1) * v * M_PI / 16) * sign;
            b[y * 8 + x] = int16_t(c >= 0 ? 127 : -128);
          }
        blocks.push_back(b);
      }
  blocks.push_back(std::vector<int16_t>(64, 0));
  blocks.push_back(std::vector<int16_t>(64, -128));
  blocks.push_back(std::vector<int16_t>(64, 127));
  for (long q = 0; q <= 100; ++q) {
    const Tables tb(q);
    for (int t = 0; t < 2; ++t)
      for (const auto &b : blocks) {
        int16_t a[64], p[64];
        const uint64_t ma = jpgTransformBlock(b.data(), &tb.t[t], a);
        const uint64_t mp = jpgTransformBlockPortable(b.data(), &tb.t[t], p);
        ASSERT_EQ(ma, mp) << "quality " << q << " table " << t;
        ASSERT_EQ(0, memcmp(a, p, sizeof(a))) << "quality " << q << " table " << t;
      }
    // The batch form (two blocks per step on AVX2) over runs of 1..6 blocks
    // whose tables alternate as in a colour MCU, the odd block last.
    for (size_t first = 0; first < blocks.size(); first += 6)
      for (int n = 1; n <= 6; ++n) {
        const int16_t *in[6];
        const JPGQuantTb *qt[6];
        for (int i = 0; i < n; ++i) {
          in[i] = blocks[(first + size_t(i) * 7) % blocks.size()].data();
          qt[i] = &tb.t[(i + int(first)) & 1];
        }
        int16_t out[6][64];
        uint64_t mask[6];
        jpgTransformBlocks(n, in, qt, out, mask);
        for (int i = 0; i < n; ++i) {
          int16_t p[64];
          ASSERT_EQ(mask[i], jpgTransformBlockPortable(in[i], qt[i], p)) << "quality " << q << " block " << i;
          ASSERT_EQ(0, memcmp(out[i], p, sizeof(p))) << "quality " << q << " block " << i << " of " << n;
        }
      }
  }
}

// floor(a / d) for every divisor the encoder's tables can hold (quantiser
// values 1..255 at every position) and every magnitude below 2^15, in both
// forms the vector code computes it from the table record: two high-half
// multiplies (x86), or one product and a shift by lane (Arm).
TEST(OwnEncoderKernels, SixteenBitDivisionIsExact) {
  std::vector<bool> seen(1 << 16);
  JPGQuantTb rec;
  for (int qv = 1; qv <= 255; ++qv) {
    memset(&rec, 0, sizeof(rec));
    memset(rec.byQuant, qv, sizeof(rec.byQuant));
    jpgBuildQuantTb(0, &rec, 11);
    for (int i = 0; i < 64; ++i) {
      const int d = rec.lScaled[i];
      ASSERT_GT(d, 0);
      if (seen[d]) continue;
      seen[d] = true;
      const uint32_t m = rec.wRecip[i], mul = rec.wShiftMul[i], keep = rec.wKeep[i];
      const int sh = -rec.sShift[i];
      for (uint32_t a = 0; a < 32768; ++a) {
        const uint32_t t = (2 * a * m) >> 16;
        const uint32_t x86 = ((t * mul) >> 16) | (t & keep);
        const uint32_t arm = ((a * m) >> 15) >> sh;
        if (x86 != a / d || arm != a / d) FAIL() << "divisor " << d << " value " << a;
      }
    }
  }
}

// Every Y, Cb, Cr triple at full chroma resolution (RGB layout; the
// arithmetic is the same for all), and random lines of every width up to
// 100 with both chroma resolutions in every layout.
TEST(OwnDecoderKernels, VectorColourOutputEqualsScalar) {
  const int layouts[][2] = {{3, 1}, {3, 3}, {4, 2}, {4, 4}, {4, 5}};
  std::vector<uint8_t> y(1 << 16), cb(1 << 16), cr(1 << 16);
  std::vector<uint8_t> a((1 << 16) * 4), b((1 << 16) * 4);
  for (const auto &l : layouts) {
    int pos[4];
    ASSERT_EQ(jpgGetRGBChannelSequence(l[0], l[1], pos), JPGMsg_Ok);
    for (int c = 0; c < (l[1] == 1 ? 256 : 0); ++c) {
      for (int i = 0; i < (1 << 16); ++i) {
        y[i] = uint8_t(i);
        cb[i] = uint8_t(i >> 8);
        cr[i] = uint8_t(c);
      }
      jpgConvertColourLine(y.data(), cb.data(), cr.data(), a.data(), 1 << 16, l[0], pos, 0, true);
      jpgConvertColourLine(y.data(), cb.data(), cr.data(), b.data(), 1 << 16, l[0], pos, 0, false);
      ASSERT_EQ(0, memcmp(a.data(), b.data(), size_t(l[0]) << 16)) << "layout " << l[0] << "/" << l[1] << " Cr " << c;
    }
    uint32_t s = 7;
    for (int cs = 0; cs < 2; ++cs)
      for (int w = 1; w <= 100; ++w) {
        for (int i = 0; i < 128; ++i) {
          y[i] = uint8_t(next(s));
          cb[i] = uint8_t(next(s));
          cr[i] = uint8_t(next(s));
        }
        memset(a.data(), 0x55, 512);
        memset(b.data(), 0x55, 512);
        jpgConvertColourLine(y.data(), cb.data(), cr.data(), a.data(), w, l[0], pos, cs, true);
        jpgConvertColourLine(y.data(), cb.data(), cr.data(), b.data(), w, l[0], pos, cs, false);
        ASSERT_EQ(0, memcmp(a.data(), b.data(), 512)) << "layout " << l[0] << "/" << l[1] << " width " << w;
      }
  }
}
