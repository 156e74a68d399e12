// The JFIF rewriter: strips joined into one stream with restart markers,
// from strips with their own headers and from header-less strips.
#include <gtest/gtest.h>

#include "JPGInfoSettings.h"
#include "own_codec_util.h"

using namespace owntest;
using namespace pictova;

namespace {

struct ForceScalar {
  ForceScalar() { setenv("JSIMD_FORCENONE", "1", 1); }
} forceScalar;

constexpr int kW = 70, kStrip = 16, kStrips = 3;

Bytes stripStream(const Bytes &page, int s, int bpp, long sampling) {
  const int n = bpp / 8;
  const Bytes part(page.begin() + size_t(s) * kStrip * kW * n, page.begin() + size_t(s + 1) * kStrip * kW * n);
  return ownEncode(part, kW, kStrip, bpp, 1, sampling, 70);
}

Bytes entropy(const Bytes &jpg) {
  const size_t sos = findMarker(jpg, 0xDA);
  const size_t start = sos + 2 + ((jpg[sos + 2] << 8) | jpg[sos + 3]);
  return Bytes(jpg.begin() + start, jpg.end());
}

Bytes finished(const PVJFIF &r) { return Bytes(r.pJFIF, r.pJFIF + r.nJFIFSize); }

}  // namespace

TEST(OwnJFIFRewriter, RestartInterval) {
  long n = -1;
  EXPECT_EQ(jpgJFIFGetDRI(16, 24, 100, 16, &n), JPGMsg_Ok);
  EXPECT_EQ(n, 14);
  EXPECT_EQ(jpgJFIFGetDRI(48, 24, 100, 32, &n), JPGMsg_Ok);
  EXPECT_EQ(n, 14);
  EXPECT_EQ(jpgJFIFGetDRI(0, 8, 100, 16, &n), JPGMsg_Ok);
  EXPECT_EQ(n, 26);
  EXPECT_EQ(jpgJFIFGetDRI(0, 1, 100, 16, &n), JPGMsg_Unsupported);
  EXPECT_EQ(jpgJFIFGetDRI(0, 24, 100, 20, &n), JPGMsg_BadArg);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(jpgJFIFGetDRI(8, 24, 100, 16, &n), JPGMsg_BadArg);
  EXPECT_EQ(jpgJFIFGetDRI(0, 8, 65535, 64, &n), JPGMsg_BadArg);  // more MCUs than a DRI holds
  EXPECT_EQ(n, 8192L * 8);
}

// Three strips with their own headers: the inner EOIs become RST0 and RST1,
// a DRI of the MCUs per strip goes in front, the height is patched; the
// stream decodes (libjpeg-turbo, no warning; the own decoder) to the strips
// decoded one by one.
TEST(OwnJFIFRewriter, JoinsStripsWithHeaders) {
  for (int bpp : {24, 8}) {
    SCOPED_TRACE(bpp);
    const Bytes page = makeImage(kW, kStrip * kStrips, bpp, 4);
    PVJFIF r;
    memset(&r, 0, sizeof(r));
    r.nWidth = kW;
    r.nHeight = kStrip * kStrips;
    r.nDRI = -1;
    r.nResolutionX = r.nResolutionY = 200;
    Bytes expect;
    for (int s = 0; s < kStrips; ++s) {
      const Bytes strip = stripStream(page, s, bpp, 0x30);
      ASSERT_EQ(jpgJFIFWrite(&r, strip.data(), long(strip.size()), 0), JPGMsg_Ok);
      const TurboDecoded d = turboDecode(strip);
      expect.insert(expect.end(), d.pixels.begin(), d.pixels.end());
    }
    ASSERT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), JPGMsg_Ok);
    const Bytes jpg = finished(r);
    EXPECT_NE(findMarker(jpg, 0xD0), std::string::npos);
    EXPECT_NE(findMarker(jpg, 0xD1), std::string::npos);
    EXPECT_EQ(findMarker(jpg, 0xD2), std::string::npos);
    const size_t dri = findMarker(jpg, 0xDD);
    ASSERT_NE(dri, std::string::npos);
    const int mcus = bpp == 24 ? ((kW + 15) / 16) : ((kW + 7) / 8) * 2;
    EXPECT_EQ((jpg[dri + 4] << 8) | jpg[dri + 5], mcus);
    const TurboDecoded d = turboDecode(jpg);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.height, kStrip * kStrips);
    EXPECT_EQ(d.xDensity, 200);
    EXPECT_EQ(d.pixels, expect);
    const OwnDecoded own = ownDecode(jpg, bpp, 1, 16);
    ASSERT_EQ(own.rc, JPGMsg_Ok);
    EXPECT_EQ(own.strips, kStrips);
    EXPECT_LE(maxDiff(own.pixels, expect), bpp == 8 ? 1 : 2);
    jpgJFIFFree(&r);
    EXPECT_EQ(r.pJFIFMem, nullptr);
  }
}

// Header-less strips (entropy-coded data only) get a standard header from
// the record: tables, frame, restart interval.
TEST(OwnJFIFRewriter, BuildsHeaderForHeaderlessStrips) {
  const Bytes page = makeImage(kW, kStrip * kStrips, 24, 6);
  JPGQuantTb luma, chroma;
  JPGQuantTb *t[2] = {&luma, &chroma};
  jpgInitBaselineDCTQuantTb(t, 70);
  PVJFIF r;
  memset(&r, 0, sizeof(r));
  r.nWidth = kW;
  r.nHeight = kStrip * kStrips;
  r.nHeightStrip = kStrip;
  r.nBitPerPixel = 24;
  r.nSampling = 16;  // two across
  r.nDRI = -1;
  r.pLumaTable = luma.byQuant;
  r.pChromaTable = chroma.byQuant;
  Bytes expect;
  for (int s = 0; s < kStrips; ++s) {
    const Bytes strip = stripStream(page, s, 24, 0x20);
    const Bytes data = entropy(strip);
    ASSERT_EQ(jpgJFIFWrite(&r, data.data(), long(data.size()), 0), JPGMsg_Ok);
    const TurboDecoded d = turboDecode(strip);
    expect.insert(expect.end(), d.pixels.begin(), d.pixels.end());
  }
  ASSERT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), JPGMsg_Ok);
  const TurboDecoded d = turboDecode(finished(r));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.warnings, 0);
  EXPECT_EQ(d.pixels, expect);
  jpgJFIFFree(&r);
  // Without a luminance table, or with a sampling code of another kind.
  memset(&r, 0, sizeof(r));
  r.nWidth = kW;
  r.nBitPerPixel = 24;
  const Bytes data = entropy(stripStream(page, 0, 24, 0));
  ASSERT_EQ(jpgJFIFWrite(&r, data.data(), long(data.size()), 0), JPGMsg_Ok);
  EXPECT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), JPGMsg_BadArg);
  r.pLumaTable = luma.byQuant;
  r.nSampling = 20;
  EXPECT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), JPGMsg_BadArg);
  jpgJFIFFree(&r);
}

TEST(OwnJFIFRewriter, RefusesBadInput) {
  PVJFIF r;
  memset(&r, 0, sizeof(r));
  const Bytes strip = stripStream(makeImage(kW, kStrip, 24, 1), 0, 24, 0x30);
  EXPECT_EQ(jpgJFIFWrite(&r, strip.data(), long(strip.size()), 0), JPGMsg_BadArg);  // no width
  r.nWidth = kW;
  EXPECT_EQ(jpgJFIFWrite(nullptr, strip.data(), 10, 0), JPGMsg_BadArg);
  EXPECT_EQ(jpgJFIFWrite(&r, strip.data(), long(strip.size()), -1), JPGMsg_BadArg);
  EXPECT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), JPGMsg_NoContext);  // finish before any strip
  Bytes bad = strip;
  bad[4] = 0xFF;  // APP0 length past the strip
  EXPECT_EQ(jpgJFIFWrite(&r, bad.data(), long(bad.size()), 0), JPGMsg_DamagedData);
  jpgJFIFFree(&r);
  memset(&r, 0, sizeof(r));
  r.nWidth = kW;
  r.nDRI = 70000;
  EXPECT_EQ(jpgJFIFWrite(&r, strip.data(), long(strip.size()), 0), JPGMsg_BadArg);
  jpgJFIFFree(&r);
}
