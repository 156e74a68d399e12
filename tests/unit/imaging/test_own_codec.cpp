// The own baseline codec: exact streams, tables, context life cycle, call
// order and the handling of damaged or hostile streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "own_codec_util.h"

using namespace owntest;
using namespace pictova;

namespace {

// Reads the DHT segments of a stream in order: class/id byte, counts, symbols.
std::vector<Bytes> dhtSegments(const Bytes &jpg) {
  std::vector<Bytes> out;
  size_t p = 0;
  while ((p = findMarker(jpg, 0xC4, p)) != std::string::npos) {
    const size_t len = (jpg[p + 2] << 8) | jpg[p + 3];
    out.emplace_back(jpg.begin() + p + 4, jpg.begin() + p + 2 + len);
    p += 2 + len;
  }
  return out;
}

Bytes grayStream(int w, int h, uint8_t value, long quality = 50) {
  return ownEncode(Bytes(size_t(w) * h, value), w, h, 8, 0, 0, quality);
}

}  // namespace

// A flat gray 8 x 8 image of 128: every coefficient is 0, the block is the
// DC code of size 0 and EOB (bits 00 1010), padded with 1 bits: one data
// byte 0x2B. The COM text is the library's own and not compared.
TEST(OwnCodecGolden, FlatGray8x8Stream) {
  const Bytes jpg = ownEncode(Bytes(64, 128), 8, 8, 8, 0, 0, 50, nullptr, 300, 300);
  ASSERT_EQ(jpg.size(), 392u);
  const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x00,
                          0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x3B};
  EXPECT_EQ(Bytes(jpg.begin(), jpg.begin() + sizeof(head)), Bytes(head, head + sizeof(head)));
  size_t p = 20 + 61;  // DQT after the COM
  const uint8_t dqt[] = {0xFF, 0xDB, 0x00, 0x43, 0x00};
  EXPECT_EQ(Bytes(jpg.begin() + p, jpg.begin() + p + 5), Bytes(dqt, dqt + 5));
  // Quality 50: luminance row 0 is 14 9 9 15 21 33 43 54 (natural positions
  // 0..7 stand at zigzag positions 0 1 5 6 14 15 27 28).
  const int zz[8] = {0, 1, 5, 6, 14, 15, 27, 28};
  const int row0[8] = {14, 9, 9, 15, 21, 33, 43, 54};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(jpg[p + 5 + zz[i]], row0[i]) << i;
  p += 69;
  const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00};
  EXPECT_EQ(Bytes(jpg.begin() + p, jpg.begin() + p + 13), Bytes(sof, sof + 13));
  p += 13;
  EXPECT_EQ(jpg[p + 1], 0xC4);
  EXPECT_EQ(jpg[p + 4], 0x00);  // DC table 0
  p += 33;
  EXPECT_EQ(jpg[p + 1], 0xC4);
  EXPECT_EQ(jpg[p + 4], 0x10);  // AC table 0
  p += 183;
  const uint8_t tail[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x2B, 0xFF, 0xD9};
  EXPECT_EQ(Bytes(jpg.begin() + p, jpg.end()), Bytes(tail, tail + sizeof(tail)));
}

// The Huffman tables written are the standard ones, as libjpeg-turbo
// writes them without optimisation; colour streams carry two of each.
TEST(OwnCodecGolden, StandardHuffmanTablesAndColourLayout) {
  const Bytes src = makeImage(32, 16, 24, 5);
  TurboEncodeOptions o;
  const Bytes ref = turboEncode(toRGB(src, 32, 16, 24, 1), 32, 16, o);
  const Bytes own = ownEncode(src, 32, 16, 24, 1, 0x30, 80);
  // Same four tables (libjpeg-turbo orders them DC0 AC0 DC1 AC1, the own
  // stream DC0 DC1 AC0 AC1).
  std::vector<Bytes> a = dhtSegments(own), b = dhtSegments(ref);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0][0], 0x00);
  EXPECT_EQ(a[1][0], 0x01);
  EXPECT_EQ(a[2][0], 0x10);
  EXPECT_EQ(a[3][0], 0x11);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  // YCbCr with APP0, two DQT (ids 0, 1), SOF0 with factors 0x22 0x11 0x11.
  EXPECT_EQ(own[3], 0xE0);
  const size_t sof = findMarker(own, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  const uint8_t comps[] = {0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  EXPECT_EQ(Bytes(own.begin() + sof + 9, own.begin() + sof + 19), Bytes(comps, comps + 10));
  // 24-bit order 0 is RGB without transform: Adobe APP14 instead of APP0.
  const Bytes rgb = ownEncode(src, 32, 16, 24, 0, 0, 80);
  const uint8_t adobe[] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(rgb.begin() + 2, rgb.begin() + 18), Bytes(adobe, adobe + 16));
}

TEST(OwnCodecTables, QuantisationFromQuality) {
  JPGQuantTb luma, chroma;
  JPGQuantTb *t[2] = {&luma, &chroma};
  ASSERT_EQ(jpgInitBaselineDCTQuantTb(t, 0), JPGMsg_Ok);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(luma.byQuant[i], 255);
  // Quality 100: all ones but the three largest base values, where the
  // formula gives 2.
  ASSERT_EQ(jpgInitBaselineDCTQuantTb(t, 100), JPGMsg_Ok);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(luma.byQuant[i], (i == 46 || i == 53 || i == 54) ? 2 : 1) << i;
  // Fast-DCT scale of the divisors: first row of 16384 f(u) f(v) times q >> 11.
  for (int i = 0; i < 64; ++i) luma.byQuant[i] = 8;
  jpgBuildQuantTb(0, &luma, 11);
  const int aanRow[8] = {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(luma.lScaled[i], (8 * aanRow[i] + 1024) >> 11);
  EXPECT_EQ(jpgInitBaselineDCTQuantTb(nullptr, 50), JPGMsg_BadArg);
}

TEST(OwnCodecTables, HuffmanBuilderRefusesOverfullCodeSpace) {
  JPGHuffTb t;
  memset(&t, 0, sizeof(t));
  t.byBits[0] = 3;  // three codes of one bit
  t.lCount = 3;
  EXPECT_EQ(jpgBuildHuffTb(&t), JPGMsg_DamagedData);
  memset(&t, 0, sizeof(t));
  t.byBits[1] = 3;  // 00 01 10
  t.lCount = 3;
  t.byValues[0] = 5;
  t.byValues[1] = 7;
  t.byValues[2] = 9;
  ASSERT_EQ(jpgBuildHuffTb(&t), JPGMsg_Ok);
  EXPECT_EQ(t.wCode[2], 2);
  EXPECT_EQ(t.byFast[0x80], 2);
  EXPECT_EQ(t.byFast[0xC0], 255);
  EXPECT_EQ(t.lShortCount, 3);
}

TEST(OwnCodecContexts, ResetAndIdExhaustion) {
  int ids[kJPGMaxId] = {};
  const Bytes pix(16 * 16, 77);
  for (int i = 0; i < kJPGMaxId; ++i)
    ASSERT_EQ(PVJPGJpegEncoder(&ids[i], 0, 0, 50, 8, 0, 16, 16, 300, 300), JPGMsg_Ok) << i;
  int extra = 0;
  EXPECT_EQ(PVJPGJpegEncoder(&extra, 0, 0, 50, 8, 0, 16, 16, 300, 300), JPGMsg_NoFreeId);
  EXPECT_EQ(extra, 0);
  // The 64 contexts are intact: each still codes its image.
  uint64_t size = 0;
  EXPECT_EQ(PVJPGWriteImage(&ids[10], pix.data(), 16, &size), JPGMsg_Ok);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(PVJPGResetJpeg(nullptr), JPGMsg_Ok);
  int all = -1;
  EXPECT_EQ(PVJPGResetJpeg(&all), JPGMsg_Ok);
  EXPECT_EQ(all, 0);
  EXPECT_EQ(jpgContextsInUse(), 0);
  // Ids outside 1..64 name no context and touch no table entry.
  int bogus = 1000;
  EXPECT_EQ(PVJPGResetJpeg(&bogus), JPGMsg_Ok);
  EXPECT_EQ(bogus, 0);
  bogus = 77;
  EXPECT_EQ(PVJPGWriteStrip(&bogus, pix.data(), 0, 16, 16, &size), JPGMsg_NoContext);
  EXPECT_EQ(bogus, 0);
}

// Many sequential encodes and decodes never run out of ids.
TEST(OwnCodecContexts, LongRunReleasesIds) {
  const Bytes src = makeImage(24, 24, 24, 2);
  for (int i = 0; i < 300; ++i) {
    const Bytes jpg = ownEncode(src, 24, 24, 24, 1, 0x20, 60);
    ASSERT_FALSE(jpg.empty());
    ASSERT_EQ(ownDecode(jpg, 24, 1, 16).rc, JPGMsg_Ok);
    Bytes cut(jpg.begin(), jpg.begin() + jpg.size() / 2);  // failing decodes release too
    ownDecode(cut, 24, 1, 16);
  }
  EXPECT_EQ(jpgContextsInUse(), 0);
}

TEST(OwnCodecContexts, EncoderCallOrder) {
  const Bytes pix = makeImage(40, 100, 8, 4);
  int id = 0;
  uint64_t size = 7;
  // 20 lines at line 0 of 100: not a multiple of 16 before the end.
  ASSERT_EQ(PVJPGJpegEncoder(&id, 0, 0, 50, 8, 0, 40, 100, 300, 300), JPGMsg_Ok);
  EXPECT_EQ(PVJPGWriteStrip(&id, pix.data(), 0, 20, 40, &size), JPGMsg_BadArg);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(size, 0u);
  // 16-line strips to 80, then 20 lines at 80 finish the stream; strips out
  // of order are refused.
  ASSERT_EQ(PVJPGJpegEncoder(&id, 0, 0, 50, 8, 0, 40, 100, 300, 300), JPGMsg_Ok);
  for (int y = 0; y < 80; y += 16) {
    if (y == 32) {
      int other = 0;
      ASSERT_EQ(PVJPGJpegEncoder(&other, 0, 0, 50, 8, 0, 40, 100, 300, 300), JPGMsg_Ok);
      EXPECT_EQ(PVJPGWriteStrip(&other, pix.data(), 16, 16, 40, &size), JPGMsg_BadArg);  // gap
    }
    ASSERT_EQ(PVJPGWriteStrip(&id, pix.data() + y * 40, y, 16, 40, &size), JPGMsg_Ok);
    EXPECT_EQ(size, 0u);
  }
  ASSERT_EQ(PVJPGWriteStrip(&id, pix.data() + 80 * 40, 80, 20, 40, &size), JPGMsg_Ok);
  ASSERT_GT(size, 0u);
  // A strip after the last: no segments left.
  uint64_t again = 0;
  EXPECT_EQ(PVJPGWriteStrip(&id, pix.data(), 80, 20, 40, &again), JPGMsg_NoContext);
  // Read-out one byte short fails and ends the context.
  ASSERT_EQ(PVJPGJpegEncoder(&id, 0, 0, 50, 8, 0, 40, 100, 300, 300), JPGMsg_Ok);
  ASSERT_EQ(PVJPGWriteImage(&id, pix.data(), 40, &size), JPGMsg_Ok);
  Bytes out(size);
  EXPECT_EQ(PVJPGReadJFIF(&id, out.data(), size - 1), JPGMsg_BadArg);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(PVJPGReadJFIF(&id, out.data(), size), JPGMsg_NoContext);
  // The stream equals the one-shot encoder's.
  EXPECT_EQ(ownEncode(pix, 40, 100, 8, 0, 0, 50), [&] {
    int i2 = 0;
    uint64_t s2 = 0;
    PVJPGJpegEncoder(&i2, 0, 0, 50, 8, 0, 40, 100, 300, 300);
    for (int y = 0; y < 100; y += 32) PVJPGWriteStrip(&i2, pix.data() + y * 40, y, y + 32 > 100 ? 4 : 32, 40, &s2);
    Bytes b(s2);
    PVJPGReadJFIF(&i2, b.data(), s2);
    return b;
  }());
  EXPECT_EQ(jpgContextsInUse(), 0);
}

TEST(OwnCodecContexts, EncoderOpenArguments) {
  struct Case {
    long sampling, quality, bpp, order, w, h;
    int32_t rc;
  };
  const Case cases[] = {
      {0x40, 50, 8, 0, 8, 8, JPGMsg_BadArg},      {0, 101, 8, 0, 8, 8, JPGMsg_BadArg},
      {0, -1, 8, 0, 8, 8, JPGMsg_BadArg},         {0, 50, 16, 0, 8, 8, JPGMsg_Unsupported},
      {0, 50, 24, 6, 8, 8, JPGMsg_Unsupported},   {0, 50, 8, 0, 65536, 8, JPGMsg_Unsupported},
      {0, 50, 8, 0, 0, 8, JPGMsg_BadArg},         {0, 50, 8, 0, 8, -1, JPGMsg_BadArg},
      {0, 50, 24, 5, 8, 8, JPGMsg_Unsupported},  // a 4-byte order on 3-byte pixels
      {0x30, 100, 32, 5, 65535, 1, JPGMsg_Ok},
  };
  for (const Case &c : cases) {
    int id = 0;
    EXPECT_EQ(PVJPGJpegEncoder(&id, 0, c.sampling, c.quality, c.bpp, c.order, c.w, c.h, 300, 300), c.rc)
        << c.sampling << " " << c.quality << " " << c.bpp << " " << c.order << " " << c.w << "x" << c.h;
    PVJPGResetJpeg(&id);
  }
  EXPECT_EQ(PVJPGJpegEncoder(nullptr, 0, 0, 50, 8, 0, 8, 8, 300, 300), JPGMsg_BadArg);
  // Height 0 is stored as 65535 lines: the stream is finished only at line 65535.
  int id = 0;
  ASSERT_EQ(PVJPGJpegEncoder(&id, 0, 0, 50, 8, 0, 8, 0, 300, 300), JPGMsg_Ok);
  const Bytes lines(8 * 64, 100);
  uint64_t size = 0;
  ASSERT_EQ(PVJPGWriteStrip(&id, lines.data(), 0, 64, 8, &size), JPGMsg_Ok);
  EXPECT_EQ(size, 0u);
  PVJPGResetJpeg(&id);
}

// A very wide image at quality 100: the segment grows as needed.
TEST(OwnCodecEncoder, WideNoisyImageGrowsSegment) {
  const int w = 16000, h = 48;
  Bytes src(size_t(w) * h * 3);
  uint32_t s = 99;
  for (auto &b : src) {
    s = s * 1103515245u + 12345u;
    b = uint8_t(s >> 24);
  }
  int32_t rc;
  const Bytes jpg = ownEncode(src, w, h, 24, 1, 0, 100, &rc);
  ASSERT_EQ(rc, JPGMsg_Ok);
  EXPECT_GT(jpg.size(), 2u * 1024 * 1024);
  const TurboDecoded d = turboDecode(jpg);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.warnings, 0);
}

// Two threads code at once on their own contexts.
TEST(OwnCodecContexts, ConcurrentContexts) {
  const Bytes src = makeImage(64, 64, 24, 8);
  const Bytes expect = ownEncode(src, 64, 64, 24, 1, 0x30, 70);
  auto work = [&](bool *ok) {
    *ok = true;
    for (int i = 0; i < 50; ++i) *ok = *ok && ownEncode(src, 64, 64, 24, 1, 0x30, 70) == expect;
  };
  bool a = false, b = false;
  std::thread t1(work, &a), t2(work, &b);
  t1.join();
  t2.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
}

TEST(OwnCodecDecoder, HeaderValuesAndDensities) {
  Bytes jpg = grayStream(17, 17, 90);
  int64_t bpp, w, h, xr, yr, mcus, strips, stripMCUs, mw, mh;
  ASSERT_EQ(PVJPGWriteJFIF(nullptr, jpg.data(), jpg.size(), 1, &bpp, &w, &h, &xr, &yr, &mcus, &strips, &stripMCUs,
                           &mw, &mh),
            JPGMsg_Ok);
  EXPECT_EQ(bpp, 8);
  EXPECT_EQ(w, 17);
  EXPECT_EQ(h, 17);
  EXPECT_EQ(xr, 300);
  EXPECT_EQ(mcus, 9);
  EXPECT_EQ(strips, 1);
  EXPECT_EQ(stripMCUs, 0);
  EXPECT_EQ(jpgContextsInUse(), 0);
  // APP0 in dots per centimetre: 118 -> 300 dpi.
  jpg[13] = 2;
  jpg[14] = 0;
  jpg[15] = 118;
  jpg[16] = 0;
  jpg[17] = 118;
  ASSERT_EQ(PVJPGWriteJFIF(nullptr, jpg.data(), jpg.size(), 1, &bpp, &w, &h, &xr, &yr, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            JPGMsg_Ok);
  EXPECT_EQ(xr, 300);
  EXPECT_EQ(yr, 300);
  // An EXIF APP1 after APP0 with XResolution 600/2 overrides the density.
  const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x2A, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8,
                          0,    1,    0x01, 0x1A, 0,   5,   0,   0,   0, 1, 0,   0,   0, 26,   0, 0, 0, 0,
                          0,    0,    0x02, 0x58, 0,   0,   0,   2};
  jpg.insert(jpg.begin() + 20, app1, app1 + sizeof(app1));
  ASSERT_EQ(PVJPGWriteJFIF(nullptr, jpg.data(), jpg.size(), 1, &bpp, &w, &h, &xr, &yr, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            JPGMsg_Ok);
  EXPECT_EQ(xr, 300);
  const OwnDecoded d = ownDecode(jpg, 8, 0);
  EXPECT_EQ(d.rc, JPGMsg_Ok);
  EXPECT_EQ(d.xRes, 300);
}

// DRI 4 with four RST markers: five segment records; the first 16 lines of
// a 64-pixel-wide 4:2:0 image need exactly the first.
TEST(OwnCodecDecoder, RestartSegments) {
  TurboEncodeOptions o;
  o.restartInterval = 4;
  const Bytes src = makeImage(64, 80, 24, 6);
  const Bytes jpg = turboEncode(src, 64, 80, o);
  int id = 0;
  int64_t bpp, w, h, strips = 0, stripMCUs = 0;
  ASSERT_EQ(PVJPGWriteJFIF(nullptr, jpg.data(), jpg.size(), 1, &bpp, &w, &h, nullptr, nullptr, nullptr, &strips,
                           &stripMCUs, nullptr, nullptr),
            JPGMsg_Ok);
  EXPECT_EQ(strips, 5);
  EXPECT_EQ(stripMCUs, 4);
  Bytes out(64 * 3 * 16);
  // Damage every segment but the first: the first strip still decodes.
  Bytes broken = jpg;
  const size_t rst0 = findMarker(broken, 0xD0);
  ASSERT_NE(rst0, std::string::npos);
  for (size_t i = rst0 + 2; i + 2 < broken.size(); ++i)
    if (broken[i] != 0xFF && broken[i - 1] != 0xFF) broken[i] = 0xFF ^ 0x5A;
  ASSERT_EQ(PVJPGWriteJFIF(&id, broken.data(), broken.size(), 0, &bpp, &w, &h, nullptr, nullptr, nullptr, &strips,
                           &stripMCUs, nullptr, nullptr),
            JPGMsg_Ok);
  EXPECT_EQ(PVJPGJpegDecoderStrip(&id, out.data(), 24, 1, 0, 16, 64 * 3), JPGMsg_Ok);
  PVJPGResetJpeg(&id);
  const OwnDecoded whole = ownDecode(jpg, 24, 1);
  ASSERT_EQ(whole.rc, JPGMsg_Ok);
  EXPECT_EQ(Bytes(whole.pixels.begin(), whole.pixels.begin() + out.size()), out);
}

// Entropy data that ends early: -301, lines not decoded are 0, the context ends.
TEST(OwnCodecDecoder, TruncatedDataGivesDamagedECS) {
  const Bytes src = makeImage(64, 64, 8, 12);
  Bytes jpg = ownEncode(src, 64, 64, 8, 0, 0, 90);
  const size_t sos = findMarker(jpg, 0xDA);
  Bytes cut(jpg.begin(), jpg.begin() + sos + 10 + (jpg.size() - sos) / 3);
  cut.push_back(0xFF);
  cut.push_back(0xD9);
  int id = 0;
  int64_t bpp, w, h;
  ASSERT_EQ(PVJPGWriteJFIF(&id, cut.data(), cut.size(), 0, &bpp, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            JPGMsg_Ok);
  Bytes out(64 * 64, 0xAB);
  EXPECT_EQ(PVJPGJpegDecoderStrip(&id, out.data(), 8, 0, 0, 64, 64), JPGMsg_DamagedECS);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(out[64 * 64 - 1], 0);
  EXPECT_EQ(PVJPGJpegDecoderStrip(&id, out.data(), 8, 0, 0, 64, 64), JPGMsg_NoContext);
}

TEST(OwnCodecDecoder, DecoderCallOrder) {
  const Bytes jpg = ownEncode(makeImage(40, 100, 24, 3), 40, 100, 24, 1, 0x30, 70);
  int id = 0;
  int64_t bpp, w, h;
  Bytes out(40 * 4 * 100);
  ASSERT_EQ(PVJPGWriteJFIF(&id, jpg.data(), jpg.size(), 0, &bpp, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            JPGMsg_Ok);
  int64_t gw = 0, gh = 0, gb = 0;
  EXPECT_EQ(PVJPGGetJFIFInfo(&id, &gb, &gw, &gh, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            JPGMsg_Ok);
  EXPECT_EQ(gw, 40);
  EXPECT_EQ(gb, 24);
  EXPECT_EQ(PVJPGJpegDecoderStrip(&id, out.data(), 32, 4, 0, 32, 160), JPGMsg_Ok);
  // A gap (line 64 instead of 32) is refused and ends the context.
  EXPECT_EQ(PVJPGJpegDecoderStrip(&id, out.data(), 32, 4, 64, 32, 160), JPGMsg_BadArg);
  EXPECT_EQ(id, 0);
  struct Case {
    long bpp, order, y, lines, stride;
  };
  const Case bad[] = {{16, 1, 0, 16, 160}, {24, 6, 0, 16, 160}, {24, 5, 0, 16, 160},
                      {32, 1, 0, 16, 159}, {32, 1, 0, 20, 160}, {32, 1, 100, 16, 160}};
  for (const Case &c : bad) {
    ASSERT_EQ(PVJPGWriteJFIF(&id, jpg.data(), jpg.size(), 0, &bpp, &w, &h, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              JPGMsg_Ok);
    EXPECT_EQ(PVJPGJpegDecoderStrip(&id, out.data(), c.bpp, c.order, c.y, c.lines, c.stride), JPGMsg_BadArg)
        << c.bpp << " " << c.order << " " << c.y << " " << c.lines << " " << c.stride;
    EXPECT_EQ(id, 0);
  }
  // 1-byte output of a colour stream is unsupported.
  ASSERT_EQ(PVJPGWriteJFIF(&id, jpg.data(), jpg.size(), 0, &bpp, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            JPGMsg_Ok);
  EXPECT_EQ(PVJPGJpegDecoder(&id, out.data(), 8, 0, 40), JPGMsg_Unsupported);
  // The last strip (20 lines at 80) ends the context; an encoder context
  // does not decode.
  ASSERT_EQ(PVJPGWriteJFIF(&id, jpg.data(), jpg.size(), 0, &bpp, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            JPGMsg_Ok);
  for (int y = 0; y < 80; y += 16) ASSERT_EQ(PVJPGJpegDecoderStrip(&id, out.data(), 24, 3, y, 16, 120), JPGMsg_Ok);
  EXPECT_EQ(PVJPGJpegDecoderStrip(&id, out.data(), 24, 3, 80, 20, 120), JPGMsg_Ok);
  EXPECT_EQ(id, 0);
  ASSERT_EQ(PVJPGJpegEncoder(&id, 0, 0, 50, 24, 1, 40, 100, 300, 300), JPGMsg_Ok);
  EXPECT_EQ(PVJPGJpegDecoder(&id, out.data(), 24, 1, 120), JPGMsg_NoContext);
  EXPECT_EQ(jpgContextsInUse(), 0);
}

// Hostile headers are refused before anything is sized or indexed by them.
TEST(OwnCodecDecoder, DamagedHeadersRefused) {
  const Bytes good = ownEncode(makeImage(24, 24, 24, 1), 24, 24, 24, 1, 0x30, 70);
  const size_t sof = findMarker(good, 0xC0), dht = findMarker(good, 0xC4), dqt = findMarker(good, 0xDB);
  const size_t sos = findMarker(good, 0xDA);
  struct Edit {
    const char *what;
    size_t at;
    uint8_t value;
    int32_t rc;
  };
  const Edit edits[] = {
      {"zero factor", sof + 11, 0x02, JPGMsg_Unsupported},
      {"factor 3", sof + 11, 0x31, JPGMsg_Unsupported},
      {"4 components", sof + 9, 4, JPGMsg_Unsupported},
      {"precision 12", sof + 4, 12, JPGMsg_Unsupported},
      {"quant index 7", sof + 12, 7, JPGMsg_DamagedData},
      {"missing quant table 2", sof + 12, 2, JPGMsg_DamagedData},
      {"DHT id 5", dht + 4, 0x05, JPGMsg_DamagedData},
      {"DHT class 2", dht + 4, 0x20, JPGMsg_DamagedData},
      {"DHT overfull", dht + 6, 0xFF, JPGMsg_DamagedData},
      {"DQT 16-bit", dqt + 4, 0x10, JPGMsg_Unsupported},
      {"DQT id 9", dqt + 4, 0x09, JPGMsg_DamagedData},
      {"DQT length", dqt + 3, 0x44, JPGMsg_DamagedData},
      {"SOS table 4", sos + 6, 0x44, JPGMsg_DamagedData},
      {"SOS count", sos + 4, 2, JPGMsg_Unsupported},
      {"spectral start", sos + 11, 1, JPGMsg_Unsupported},
      {"spectral end", sos + 12, 62, JPGMsg_Unsupported},
      {"approximation", sos + 13, 0x10, JPGMsg_Unsupported},
      {"SOF length past end", sof + 2, 0xFF, JPGMsg_DamagedData},
      {"width 0", sof + 7, 0, JPGMsg_DamagedData},
  };
  for (const Edit &e : edits) {
    Bytes bad = good;
    bad[e.at] = e.value;
    if (std::string(e.what) == "width 0") bad[e.at + 1] = 0;
    const OwnDecoded d = ownDecode(bad, 24, 1);
    EXPECT_EQ(d.rc, e.rc) << e.what;
  }
  // A restart marker before any scan, a marker length below 2, no SOF at
  // all, a stream of one byte, and a 65535 x 65535 frame.
  Bytes rst = good;
  rst.insert(rst.begin() + 2, {0xFF, 0xD3});
  EXPECT_EQ(ownDecode(rst, 24, 1).rc, JPGMsg_DamagedData);
  Bytes shortLen = good;
  shortLen[dqt + 2] = 0;
  shortLen[dqt + 3] = 1;
  EXPECT_EQ(ownDecode(shortLen, 24, 1).rc, JPGMsg_DamagedData);
  const Bytes noFrame = {0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_EQ(ownDecode(noFrame, 24, 1).rc, JPGMsg_DamagedData);
  EXPECT_EQ(ownDecode(Bytes{0xFF}, 24, 1).rc, JPGMsg_DamagedData);
  Bytes huge = good;
  huge[sof + 5] = huge[sof + 6] = huge[sof + 7] = huge[sof + 8] = 0xFF;
  EXPECT_EQ(ownDecode(huge, 24, 1).rc, JPGMsg_Unsupported);
  EXPECT_EQ(PVJPGWriteJFIF(nullptr, good.data(), good.size(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr),
            JPGMsg_BadArg);
  int id = 0;
  EXPECT_EQ(PVJPGWriteJFIF(&id, nullptr, 10, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            JPGMsg_BadArg);
  EXPECT_EQ(jpgContextsInUse(), 0);
}
