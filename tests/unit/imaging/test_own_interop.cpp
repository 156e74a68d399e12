// Interoperability of the own baseline codec with libjpeg-turbo, both ways.
//
// Reference decoding uses libjpeg-turbo's fast integer IDCT (JDCT_IFAST) and
// no fancy upsampling (chroma replicated), the assumptions of the own
// decoder; libjpeg-turbo then runs its C code (JSIMD_FORCENONE=1) so that
// differences come from the codecs and not from SIMD rounding. The own
// decoder's colour conversion uses 12 fraction bits with truncation, so
// colour may differ by up to 2 levels; gray by at most 1.
#include <gtest/gtest.h>

#include "JPGDecoder.h"
#include "own_codec_util.h"

using namespace owntest;
using namespace pictova;

namespace {

struct ForceScalar {
  ForceScalar() { setenv("JSIMD_FORCENONE", "1", 1); }
} forceScalar;

struct Size {
  int w, h;
};
const Size kSizes[] = {{1, 1}, {7, 9}, {8, 8}, {16, 16}, {17, 17}, {33, 15}, {100, 50}, {161, 97}};

// Entropy-coded bytes between SOS and EOI: every 0xFF is stuffed.
void expectStuffed(const Bytes &jpg) {
  const size_t sos = findMarker(jpg, 0xDA);
  ASSERT_NE(sos, std::string::npos);
  const size_t start = sos + 2 + ((jpg[sos + 2] << 8) | jpg[sos + 3]);
  ASSERT_GE(jpg.size(), start + 2);
  for (size_t i = start; i + 2 < jpg.size(); ++i)
    if (jpg[i] == 0xFF) {
      ASSERT_EQ(jpg[i + 1], 0x00) << "at " << i;
    }
  EXPECT_EQ(jpg[jpg.size() - 2], 0xFF);
  EXPECT_EQ(jpg[jpg.size() - 1], 0xD9);
}

}  // namespace

// Own encoder -> libjpeg-turbo: no warning, right size and density, a PSNR
// against the source of at least 36 dB at quality 98 and 24 dB at quality
// 50 without subsampling (22 and 20 dB with it), and the own decoder reads
// the stream like libjpeg-turbo.
TEST(OwnEncoderInterop, DecodesWithLibjpegTurbo) {
  struct Format {
    int bpp, order;
  };
  const Format formats[] = {{8, 0}, {24, 0}, {24, 1}, {24, 3}, {32, 0}, {32, 2}, {32, 4}, {32, 5}};
  const long samplings[] = {0x00, 0x10, 0x20, 0x30};
  const long qualities[] = {0, 50, 98};
  for (const Format &f : formats) {
    for (long smp : samplings) {
      if (f.bpp == 8 && smp) continue;  // gray is always 1 x 1
      for (const Size &s : kSizes) {
        for (long q : qualities) {
          SCOPED_TRACE(testing::Message() << "bpp " << f.bpp << " order " << f.order << " sampling " << smp << " "
                                          << s.w << "x" << s.h << " q " << q);
          const Bytes rgb = makeImage(s.w, s.h, f.bpp == 8 ? 8 : 24, s.w * 31 + s.h);
          const Bytes src = f.bpp == 8 ? rgb : fromRGB(rgb, s.w, s.h, f.bpp, f.bpp == 32 && f.order == 0 ? 1 : f.order);
          int32_t rc;
          const Bytes jpg = ownEncode(src, s.w, s.h, f.bpp, f.order, smp, q, &rc, 300, 200);
          ASSERT_EQ(rc, JPGMsg_Ok);
          expectStuffed(jpg);
          const TurboDecoded ref = turboDecode(jpg);
          ASSERT_TRUE(ref.ok);
          EXPECT_EQ(ref.warnings, 0);
          ASSERT_EQ(ref.width, s.w);
          ASSERT_EQ(ref.height, s.h);
          if (f.bpp == 24 && f.order == 0) {
            EXPECT_EQ(ref.densityUnit, 0);  // Adobe marker, no JFIF densities
          } else {
            EXPECT_EQ(ref.densityUnit, 1);
            EXPECT_EQ(ref.xDensity, 300);
            EXPECT_EQ(ref.yDensity, 200);
          }
          if (q >= 50 && s.w * s.h >= 5000) {
            // Floors against the source (this image carries +-8 levels of
            // noise and sharp coloured strokes; subsampling takes the
            // top-left sample of each group, without averaging).
            const double floor = smp == 0 ? (q == 98 ? 36.0 : 24.0) : (q == 98 ? 22.0 : 20.0);
            EXPECT_GE(psnr(rgb, ref.pixels), floor);
          }
          // The own decoder reads its own stream like libjpeg-turbo does.
          const OwnDecoded own = ownDecode(jpg, f.bpp == 8 ? 8 : 24, 1);
          ASSERT_EQ(own.rc, JPGMsg_Ok);
          EXPECT_LE(maxDiff(own.pixels, ref.pixels), f.bpp == 8 ? 1 : 2);
        }
      }
    }
  }
}

// A dark flat patch at quality 0: negative quotients are not stepped down,
// so libjpeg-turbo decodes the truncated quotient (-3 * 255 / 8 from 128).
TEST(OwnEncoderInterop, NegativeQuotientsAreNotBiased) {
  const Bytes src(64 * 64, 10);
  const Bytes jpg = ownEncode(src, 64, 64, 8, 0, 0, 0);
  const TurboDecoded ref = turboDecode(jpg, false);
  ASSERT_TRUE(ref.ok);
  for (uint8_t v : ref.pixels) EXPECT_NEAR(v, 32, 1);
}

// libjpeg-turbo (baseline) -> own decoder, against libjpeg-turbo's own decode.
TEST(OwnDecoderInterop, ReadsLibjpegTurboStreams) {
  struct Case {
    int comps, h0, v0;
  };
  const Case cases[] = {{1, 1, 1}, {1, 2, 1}, {1, 1, 2}, {1, 2, 2}, {3, 1, 1}, {3, 2, 1}, {3, 1, 2}, {3, 2, 2}};
  struct Restart {
    int interval, rows;
  };
  const Restart restarts[] = {{0, 0}, {1, 0}, {4, 0}, {0, 1}, {3, 0}};
  for (const Case &c : cases) {
    for (const Size &s : kSizes) {
      for (const Restart &r : restarts) {
        for (bool optimize : {false, true}) {
          SCOPED_TRACE(testing::Message() << "comps " << c.comps << " factors " << c.h0 << "x" << c.v0 << " " << s.w
                                          << "x" << s.h << " restart " << r.interval << "/" << r.rows << " optimize "
                                          << optimize);
          const Bytes src = makeImage(s.w, s.h, c.comps * 8, s.w + 7 * s.h);
          TurboEncodeOptions o;
          o.components = c.comps;
          o.h0 = c.h0;
          o.v0 = c.v0;
          o.quality = 75;
          o.restartInterval = r.interval;
          o.restartRows = r.rows;
          o.optimize = optimize;
          const Bytes jpg = turboEncode(src, s.w, s.h, o);
          ASSERT_FALSE(jpg.empty());
          const TurboDecoded ref = turboDecode(jpg);
          ASSERT_TRUE(ref.ok);
          const OwnDecoded own = ownDecode(jpg, c.comps == 1 ? 8 : 24, 1);
          ASSERT_EQ(own.rc, JPGMsg_Ok);
          ASSERT_EQ(own.width, s.w);
          ASSERT_EQ(own.height, s.h);
          EXPECT_EQ(own.bpp, c.comps * 8);
          if (c.comps == 1) {  // one component: 8 x 8 MCUs whatever the factors byte says
            EXPECT_EQ(own.mcuW, 8);
            EXPECT_EQ(own.mcuH, 8);
          }
          EXPECT_LE(maxDiff(own.pixels, ref.pixels), c.comps == 1 ? 1 : 2);
        }
      }
    }
  }
}

// The vector inverse DCT and the portable form give the same bytes over
// the interop table, at qualities up to 100 (large coefficients take the
// portable form block by block) and on noise.
TEST(OwnDecoderInterop, VectorAndPortableInverseDCTAgree) {
  if (!jpgDecoderVectorIDCT(-1)) GTEST_SKIP() << "no vector inverse DCT on this machine";
  struct Case {
    int comps, h0, v0;
  };
  const Case cases[] = {{1, 1, 1}, {1, 2, 2}, {3, 1, 1}, {3, 2, 1}, {3, 1, 2}, {3, 2, 2}};
  for (const Case &c : cases)
    for (const Size &s : kSizes)
      for (int quality : {30, 75, 95, 100}) {
        SCOPED_TRACE(testing::Message() << "comps " << c.comps << " factors " << c.h0 << "x" << c.v0 << " " << s.w
                                        << "x" << s.h << " quality " << quality);
        Bytes src = makeImage(s.w, s.h, c.comps * 8, s.w * 3 + s.h);
        if (quality == 100)
          for (size_t i = 0; i < src.size(); i += 2) src[i] = uint8_t(src[i] ^ (i * 37));  // noise: large coefficients
        TurboEncodeOptions o;
        o.components = c.comps;
        o.h0 = c.h0;
        o.v0 = c.v0;
        o.quality = quality;
        const Bytes jpg = turboEncode(src, s.w, s.h, o);
        ASSERT_FALSE(jpg.empty());
        jpgDecoderVectorIDCT(0);
        const OwnDecoded portable = ownDecode(jpg, c.comps == 1 ? 8 : 24, 1);
        jpgDecoderVectorIDCT(1);
        const OwnDecoded vector = ownDecode(jpg, c.comps == 1 ? 8 : 24, 1);
        ASSERT_EQ(portable.rc, JPGMsg_Ok);
        ASSERT_EQ(vector.rc, JPGMsg_Ok);
        EXPECT_TRUE(portable.pixels == vector.pixels);
      }
}

// The entropy decoder's fast paths (no end test in blocks far from the
// segment's end, grey rows as runs of blocks) give the bytes and results of
// the paths that test every symbol and decode MCU by MCU: over the interop
// table with restart intervals, whole and in strips, and over streams cut
// short or with a damaged byte (the data then ends inside blocks, codes go
// wrong, and the decoder stops or moves to the next segment where it did).
TEST(OwnDecoderInterop, FastEntropyPathsGiveTheBytesOfTheCheckedPaths) {
  ASSERT_TRUE(jpgDecoderFastPaths(-1));
  struct Case {
    int comps, h0, v0;
  };
  const Case cases[] = {{1, 1, 1}, {1, 2, 2}, {3, 1, 1}, {3, 2, 1}, {3, 2, 2}};
  const Size sizes[] = {{8, 8}, {17, 17}, {161, 97}};
  struct Restart {
    int interval, rows;
  };
  const Restart restarts[] = {{0, 0}, {2, 0}, {0, 1}};
  // Damage: none, the stream cut at a share of its length, or one byte of
  // the entropy-coded data changed at a share of it.
  struct Damage {
    const char *name;
    double at;
    bool cut;
  };
  const Damage damages[] = {{"none", 0, false}, {"cut 50%", 0.5, true},   {"cut 80%", 0.8, true},
                            {"cut 97%", 0.97, true}, {"byte 30%", 0.3, false}, {"byte 65%", 0.65, false}};
  for (const Case &c : cases)
    for (const Size &s : sizes)
      for (const Restart &r : restarts)
        for (int quality : {75, 100}) {
          Bytes src = makeImage(s.w, s.h, c.comps * 8, s.w * 5 + s.h);
          if (quality == 100)
            for (size_t i = 0; i < src.size(); i += 3) src[i] = uint8_t(src[i] ^ (i * 29));  // long codes
          TurboEncodeOptions o;
          o.components = c.comps;
          o.h0 = c.h0;
          o.v0 = c.v0;
          o.quality = quality;
          o.restartInterval = r.interval;
          o.restartRows = r.rows;
          const Bytes jpg = turboEncode(src, s.w, s.h, o);
          ASSERT_FALSE(jpg.empty());
          const size_t sos = findMarker(jpg, 0xDA);
          ASSERT_NE(sos, std::string::npos);
          const size_t data = sos + 2 + ((jpg[sos + 2] << 8) | jpg[sos + 3]);
          for (const Damage &d : damages) {
            Bytes bad = jpg;
            const size_t at = data + size_t(double(jpg.size() - 2 - data) * d.at);
            if (d.cut && d.at > 0)
              bad.resize(at);
            else if (d.at > 0)
              bad[at] ^= 0x5A;
            for (int strip : {0, 16}) {
              SCOPED_TRACE(testing::Message() << "comps " << c.comps << " factors " << c.h0 << "x" << c.v0 << " "
                                              << s.w << "x" << s.h << " restart " << r.interval << "/" << r.rows
                                              << " quality " << quality << " damage " << d.name << " strip " << strip);
              jpgDecoderFastPaths(0);
              const OwnDecoded checked = ownDecode(bad, c.comps == 1 ? 8 : 24, 1, strip);
              jpgDecoderFastPaths(1);
              const OwnDecoded fast = ownDecode(bad, c.comps == 1 ? 8 : 24, 1, strip);
              ASSERT_EQ(fast.rc, checked.rc);
              ASSERT_TRUE(fast.pixels == checked.pixels);
            }
          }
        }
}

// A grey image of whole blocks across is decoded straight into the
// caller's lines; its bytes are those of the same blocks decoded through
// the planes, in an image one column wider (the first 88 columns of both
// are coded alike), whole and in strips, and the caller's padding bytes
// stay as they were.
TEST(OwnDecoderInterop, GreyOfWholeBlocksEqualsThePlanePath) {
  const int h = 131;
  const Bytes wide = makeImage(89, h, 8, 11);
  Bytes narrow(size_t(88) * h);
  for (int y = 0; y < h; ++y) memcpy(&narrow[size_t(y) * 88], &wide[size_t(y) * 89], 88);
  TurboEncodeOptions o;
  o.components = 1;
  for (int interval : {0, 3}) {
    o.restartInterval = interval;
    const Bytes jWide = turboEncode(wide, 89, h, o), jNarrow = turboEncode(narrow, 88, h, o);
    for (int strip : {0, 16, 48})
      for (long pad : {0L, 5L}) {
        SCOPED_TRACE(testing::Message() << "dri " << interval << " strip " << strip << " pad " << pad);
        const OwnDecoded a = ownDecode(jNarrow, 8, 1, strip, pad), b = ownDecode(jWide, 8, 1, strip);
        ASSERT_EQ(a.rc, JPGMsg_Ok);
        ASSERT_EQ(b.rc, JPGMsg_Ok);
        for (int y = 0; y < h; ++y) {
          const uint8_t *la = &a.pixels[size_t(y) * size_t(a.stride)], *lb = &b.pixels[size_t(y) * size_t(b.stride)];
          ASSERT_EQ(0, memcmp(la, lb, 88)) << "line " << y;
          for (long x = 88; x < a.stride; ++x) ASSERT_EQ(la[x], 0xAB) << "line " << y << " padding " << x;
        }
      }
  }
}

// Strips of 16, 32 and 48 lines give the bytes of the whole-image decode,
// with and without restart intervals, for every output layout.
TEST(OwnDecoderInterop, StripDecodeEqualsWholeDecode) {
  const int w = 83, h = 131;
  for (int comps : {1, 3}) {
    for (int interval : {0, 5}) {
      TurboEncodeOptions o;
      o.components = comps;
      o.restartInterval = interval;
      const Bytes jpg = turboEncode(makeImage(w, h, comps * 8, 3), w, h, o);
      const int bpps[] = {8, 24, 32};
      for (int bpp : bpps) {
        if ((comps == 1) != (bpp == 8)) continue;
        for (int order = 0; order <= 5; ++order) {
          if (bpp == 24 && (order == 2 || order == 4 || order == 5)) continue;
          SCOPED_TRACE(testing::Message() << "comps " << comps << " dri " << interval << " bpp " << bpp
                                          << " order " << order);
          const OwnDecoded whole = ownDecode(jpg, bpp, order, 0, 5);
          ASSERT_EQ(whole.rc, JPGMsg_Ok);
          for (int strip : {16, 32, 48}) {
            const OwnDecoded parts = ownDecode(jpg, bpp, order, strip, 5);
            ASSERT_EQ(parts.rc, JPGMsg_Ok);
            EXPECT_EQ(parts.pixels, whole.pixels) << "strip " << strip;
          }
          if (bpp == 32) {  // the pad byte is 0
            int pos[4];
            jpgGetRGBChannelSequence(4, order == 0 ? 1 : order, pos);
            const int pad = 6 - pos[0] - pos[1] - pos[2];
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) ASSERT_EQ(whole.pixels[size_t(y) * whole.stride + x * 4 + pad], 0);
          }
          const Bytes ref = turboDecode(jpg).pixels;
          EXPECT_LE(maxDiff(toRGB(whole.pixels, w, h, bpp, order == 0 && bpp != 8 ? 1 : order, whole.stride), ref),
                    comps == 1 ? 1 : 2);
        }
      }
    }
  }
}

// Progressive and arithmetic-coded streams are refused as unsupported; an
// info-only parse (libjpeg-turbo on) still gives a progressive stream's size.
TEST(OwnDecoderInterop, ProgressiveAndArithmeticRefused) {
  const Bytes src = makeImage(40, 24, 24, 9);
  for (int kind = 0; kind < 2; ++kind) {
    TurboEncodeOptions o;
    o.progressive = kind == 0;
    o.arithmetic = kind == 1;
    const Bytes jpg = turboEncode(src, 40, 24, o);
    ASSERT_FALSE(jpg.empty());
    const OwnDecoded d = ownDecode(jpg, 24, 1);
    EXPECT_EQ(d.rc, JPGMsg_Unsupported) << kind;
    if (kind == 0) {
      int64_t bpp = 0, w = 0, hh = 0;
      EXPECT_EQ(PVJPGWriteJFIF(nullptr, jpg.data(), jpg.size(), 1, &bpp, &w, &hh, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
                JPGMsg_Ok);
      EXPECT_EQ(w, 40);
      EXPECT_EQ(hh, 24);
      EXPECT_EQ(bpp, 24);
    }
  }
  EXPECT_EQ(jpgContextsInUse(), 0);
}
