// The compact driver's pure pieces as tables: sense codes, ability records,
// the set-up transform and its check, the grey, line-art and halftone
// conversions, the 3x3 filters, the resampler and the block ring's waits.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "apiprocess.h"
#include "usbio_linux_10.h"

namespace {

using namespace compact;
using Bytes = std::vector<uint8_t>;

// ---- sense -------------------------------------------------------------------------------

TEST(CompactSense, KeysPairsAndResponseCodes) {
  // Each row gives four sense bytes and the code and verdict they must yield. 0xF0 decodes like
  // 0x70, so the top bit of the response byte plays no part. Response 0x71 with the same key and
  // pair fails with 0x71 itself as the code, and response 0 counts as good whatever key follows.
  // Key 1 is good as well, while key 0 under 0x70 is a failure, 2999.
  struct Row {
    uint8_t response, key, asc, ascq;
    uint32_t code;
    bool good;
  } rows[] = {
      {0x70, 0, 0, 0, 2999, false},       {0x70, 1, 0, 0, 0, true},           {0x70, 2, 0, 0, 2009, false},
      {0x70, 2, 0x80, 0x04, 2022, false}, {0x70, 3, 0x44, 0x03, 3004, false}, {0x70, 5, 0x26, 0x00, 2005, false},
      {0x70, 0x0B, 0, 0, 2010, false},    {0x7F, 4, 0, 0, 2004, false},       {0x70, 3, 0x80, 0x01, 2013, false},
      {0x70, 3, 0x15, 0x05, 2999, false}, {0x70, 3, 0x60, 0x03, 2999, false}, {0x70, 3, 0x80, 0x07, 2999, false},
      {0x70, 2, 0x80, 0x0A, 64001, false}, {0x70, 2, 0x90, 0x00, 2001, false}, {0x70, 2, 0xA0, 0x01, 2001, false},
      {0x70, 2, 0x80, 0x23, 2040, false}, {0x71, 2, 0x80, 0x04, 0x71, false}, {0x00, 2, 0x80, 0x04, 0, true},
      {0xF0, 2, 0x80, 0x04, 2022, false},
  };
  for (const Row &r : rows) {
    uint8_t s[kSenseSize] = {};
    s[0] = r.response;
    s[2] = r.key;
    s[12] = r.asc;
    s[13] = r.ascq;
    // The odd start value exposes a call that leaves the code unwritten, above all in the rows
    // that expect 0.
    uint32_t code = 12345;
    EXPECT_EQ(SenseToCode(s, &code), r.good) << std::hex << int(r.response) << "/" << int(r.key) << "/" << int(r.asc)
                                             << "/" << int(r.ascq);
    EXPECT_EQ(code, r.code) << std::hex << int(r.asc) << "/" << int(r.ascq);
  }
}

// ---- ability --------------------------------------------------------------------------------

Bytes Inquiry() {
  // Bytes 39 to 49 and 128 stay zero here, which makes the converters fall back: the resolutions
  // then come from byte 38 (6 gives 600) and the read size is the default. Tests that need other
  // answers change their own copy.
  Bytes q(kInquirySize, 0);
  memcpy(&q[8], "VEL    ", 7);
  memcpy(&q[16], "Tarvolm", 7);
  q[60] = 0x40;
  q[61] = 0x90;
  q[62] = 0xF0;
  q[38] = 6;
  q[81] = 2592 >> 8, q[82] = 2592 & 0xFF;
  q[83] = 0, q[84] = 5;  // below 12: wraps
  return q;
}

TEST(CompactAbility, ResolutionsTextsAndProcessWideValues) {
  Bytes q = Inquiry();
  SCANNERABILITYEX ex;
  // The flag is process-wide and the converter does not clear it, so a value left by an earlier
  // test would make the later checks meaningless.
  OverScanFlag = 0;
  InquiryToScannerAbilityEx(q.data(), &ex);
  EXPECT_EQ(std::string(ex.szVendor), "VEL");  // trailing spaces become zeros
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ex.wResolution[k], 600);
  // The converter takes 12 off the length in 16 bits without a lower bound: 5 - 12 gives 65529.
  EXPECT_EQ(ex.wArea[1], uint16_t(5 - 12));
  // Bytes 48 and 49 are zero, which selects 512 KiB; further down 0x40, 0x00 is read as 0x4000 =
  // 16384.
  EXPECT_EQ(MaxSizeRead, 524288u);
  EXPECT_EQ(scannermaxwidth, 2592u);
  q[39] = 0x20;
  const uint16_t res[4] = {600, 600, 1200, 1200};
  // Four big-endian words from byte 40 on: 1200 is 0x04B0, so byte 44 gets 0x04 and byte 45 gets
  // 0xB0.
  for (int k = 0; k < 4; ++k) q[40 + 2 * k] = uint8_t(res[k] >> 8), q[41 + 2 * k] = uint8_t(res[k]);
  q[48] = 0x40, q[49] = 0;
  q[128] = 0x10;
  InquiryToScannerAbilityEx(q.data(), &ex);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ex.wResolution[k], res[k]);
  EXPECT_EQ(MaxSizeRead, 16384u);
  EXPECT_EQ(OverScanFlag, 1);
  q[128] = 0;
  InquiryToScannerAbilityEx(q.data(), &ex);
  EXPECT_EQ(OverScanFlag, 1);  // never cleared
  tagScannerAbility a;
  memset(&a, 0, sizeof a);
  InquiryToScannerAbility(q.data(), &a);
  // 1200 stands in just the last two of the four resolution words, so this fails if the older
  // record takes the first one.
  EXPECT_EQ(a.wMaxXResolution, 1200);
  EXPECT_EQ(a.wArea[0], 2592);
}

// ---- set-up transform -------------------------------------------------------------------

tagScanParameter P(uint8_t mode, uint8_t bits, uint16_t res, uint16_t pixels, uint16_t lines, uint8_t filter = 0) {
  // Builds a request whose Width is in 1/300 inch whatever the resolution: 1728 pixels at 200 dpi
  // give 1728 * 300 / 200 = 2592. The product is formed in 32 bits because 518400 does not fit in
  // 16. Left, Top and Length stay 0, so a test that needs them sets them itself.
  tagScanParameter p;
  memset(&p, 0, sizeof p);
  p.ScanMode = mode;
  p.BitPerPixel = bits;
  p.XRes = p.YRes = res;
  p.PixelNum = pixels;
  p.LineNum = lines;
  p.Width = uint16_t(uint32_t(pixels) * 300 / res);
  p.ColorFilter = filter;
  p.HTPatternNo = 1;
  return p;
}

TEST(CompactSetUp, TransformTable) {
  Bytes q = Inquiry();
  q[54] = q[55] = q[56] = q[57] = q[58] = q[59] = 8;
  // The first columns are the caller's request, the others what the device is told to scan. 200
  // dpi becomes 300 and 400 becomes 600, over the full width: 1600 pixels at 400 dpi still scan
  // 5184. Lines follow the resolution and are then rounded up: 100 at 200 dpi are 150 at 300, sent
  // as 160. Grey is scanned in colour and marked as true grey, or as one channel when a filter is
  // chosen.
  struct Row {
    const char *name;
    tagScanParameter p;
    uint8_t mode, bits, filter;
    uint16_t res, pixels, lines;
    uint8_t trueGray, oneChannel, bw;
  } rows[] = {
      {"200 dpi grey", P(2, 8, 200, 1728, 100), 4, 24, 0, 300, 2592, 160, 1, 0, 0},
      {"200 dpi grey, green", P(2, 8, 200, 1728, 100, 2), 4, 24, 2, 300, 2592, 160, 0, 1, 0},
      {"150 dpi line art", P(0, 1, 150, 1272, 100), 4, 24, 1, 300, 2592, 212, 0, 1, 1},
      {"line art of 8 bits", P(0, 8, 300, 2592, 100), 0, 8, 0, 300, 2592, 112, 0, 0, 0},
      {"400 dpi colour", P(4, 24, 400, 1600, 100), 4, 24, 0, 600, 5184, 160, 0, 0, 0},
      {"3300 lines at 300", P(4, 24, 300, 2592, 3300), 4, 24, 0, 300, 2592, 3312, 0, 0, 0},
      {"3300 lines at 200", P(4, 24, 200, 1728, 3300), 4, 24, 0, 300, 2592, 4960, 0, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // The transform gets nothing but the request, so the device's data must already be in the
    // process-wide inquiry and width.
    memcpy(MyInquiryData, q.data(), kInquirySize);
    scannermaxwidth = 2592;
    // Cleared for each row, so that a conversion flag set by the row before cannot pass for this
    // row's result.
    bitTrueGray = bitOneChanelGray = bitBW = bitHafltone = 0;
    TransformScanParameter(&r.p);
    EXPECT_EQ(NewParam.ScanMode, r.mode);
    EXPECT_EQ(NewParam.BitPerPixel, r.bits);
    EXPECT_EQ(NewParam.ColorFilter, r.filter);
    EXPECT_EQ(NewParam.XRes, r.res);
    EXPECT_EQ(NewParam.PixelNum, r.pixels);
    EXPECT_EQ(NewParam.LineNum, r.lines);
    EXPECT_EQ(NewParam.Left, 0);
    EXPECT_EQ(bitTrueGray, r.trueGray);
    EXPECT_EQ(bitOneChanelGray, r.oneChannel);
    EXPECT_EQ(bitBW, r.bw);
    // The check is given the caller's request and not NewParam, so resolutions the device does not
    // scan itself, such as 200 dpi, must pass it.
    EXPECT_TRUE(CheckScanParameter(&r.p));
  }
}

TEST(CompactSetUp, CheckRefusals) {
  Bytes q = Inquiry();
  q[54] = q[55] = q[56] = q[57] = q[58] = q[59] = 8;
  memcpy(MyInquiryData, q.data(), kInquirySize);
  scannermaxwidth = 2592;
  // The rows vary a colour request of 2592 pixels at 300 dpi, which the table above shows to be
  // accepted. 601 is just over the 600 dpi of the inquiry, and 2590 lies between 323 * 8 = 2584
  // and 324 * 8 = 2592.
  struct Row {
    tagScanParameter p;
    const char *message;
  } rows[] = {
      {P(4, 24, 601, 2400, 10), "Resolution exceed device's resolution"},
      {P(6, 24, 300, 2592, 100), "Not support R2 YCC"},
      {P(9, 24, 300, 2592, 100), "Not support D2 JPEG"},
      {P(12, 24, 300, 2592, 100), "Unknown scan mode"},
      {P(4, 24, 300, 2590, 100), "Pixel boundary is error"},
      {P(4, 30, 300, 2592, 100), "Device does not support this scan mode or bit per pixel"},
  };
  for (const Row &r : rows) {
    // Starts as null, so a refusal that gives no message fails the comparison below.
    const char *m = nullptr;
    EXPECT_FALSE(CheckScanParameter(&r.p, &m)) << r.message;
    EXPECT_STREQ(m, r.message);
  }
  q[128] = 0x40;  // R2 YCC: then every line count fails the line unit
  memcpy(MyInquiryData, q.data(), kInquirySize);
  tagScanParameter ycc = P(6, 24, 300, 2592, 100);
  const char *m = nullptr;
  EXPECT_FALSE(CheckScanParameter(&ycc, &m));
  EXPECT_STREQ(m, "Line boundary is error");
}

TEST(CompactSetUp, WindowOfAColourScan) {
  Bytes q = Inquiry();
  memcpy(MyInquiryData, q.data(), kInquirySize);
  scannermaxwidth = 2592;
  // A filtered 200 dpi grey request, which the transform turns into a 300 dpi colour scan; the
  // window must describe that scan and not the request.
  tagScanParameter p = P(2, 8, 200, 1728, 100, 3);
  p.Top = 30;
  TransformScanParameter(&p);
  // 79 bytes are an 8-byte header and a descriptor of 71, the length that byte 7 carries. Offsets
  // in d count from the descriptor's start.
  uint8_t w[79];
  BuildWindowData(w);
  EXPECT_EQ(w[7], 71);
  const uint8_t *d = w + 8;
  EXPECT_EQ(d[2] << 8 | d[3], 300);
  EXPECT_EQ(d[13], 120);  // Top 30 x 4
  EXPECT_EQ(d[25], 5);
  // The transformed request has 24 bits per pixel, but the window states 8, the depth of one
  // channel.
  EXPECT_EQ(d[26], 8);
  EXPECT_EQ(d[42], 0x60);
  // Bytes per line, high byte first: 2592 * 3 = 7776 = 0x1E60. The line count that follows is 100
  // * 300 / 200 = 150, rounded up to 160.
  EXPECT_EQ(d[45] << 8 | d[46], (2592 * 3) & 0xFFFF);
  EXPECT_EQ(d[47] << 8 | d[48], 160);
}

// ---- conversions -------------------------------------------------------------------------

TEST(CompactConvert, GreyLineArtAndHalftone) {
  // Grey weighs the channels 3, 6 and 1 and divides by 10 without rounding: (300 + 660 + 112) / 10
  // = 107.2, stored as 107.
  const uint8_t px[3] = {100, 110, 112};
  uint8_t g = 0;
  ColortoGray(px, &g, 3, 3, 1, 1);
  EXPECT_EQ(g, 107);
  // Channels 1 to 3 pick that byte of the pixel. 0 and 4 must write 0, which the start value 99
  // makes visible.
  for (int ch = 0; ch <= 4; ++ch) {
    uint8_t o = 99;
    ColortoOneChannelGray(px, &o, 3, 3, 1, 1, uint8_t(ch));
    EXPECT_EQ(o, ch >= 1 && ch <= 3 ? px[ch - 1] : 0) << ch;
  }
  // Values below the threshold 128 set a bit and the first pixel takes the highest one: 127, 128,
  // 0, 255 give 1010, and the whole row 0xAA.
  const uint8_t greys[8] = {127, 128, 0, 255, 127, 128, 127, 128};
  uint8_t bits = 0;
  GrayToLineart(greys, &bits, 1, 128, 8, 1);
  EXPECT_EQ(bits, 0xAA);
  // Pattern 1 on flat 128: 0x70 first; the rows follow the page's lines
  // across two calls.
  Bytes flat(16, 128), out(2, 0), split(2, 0);
  TransferGrayToHalftone(flat.data(), out.data(), 1, 0, 8, 2, 1, 0);
  EXPECT_EQ(out[0], 0x70);
  TransferGrayToHalftone(flat.data(), split.data(), 1, 0, 8, 1, 1, 0);
  // The last argument is the page line at which the call starts. With 0 here the second line would
  // get the pattern's first row again, and the split output could differ from the whole.
  TransferGrayToHalftone(flat.data(), split.data() + 1, 1, 0, 8, 1, 1, 1);
  EXPECT_EQ(split, out);
  Bytes p0(1), p7(1);
  TransferGrayToHalftone(flat.data(), p0.data(), 1, 0, 8, 1, 0, 0);
  TransferGrayToHalftone(flat.data(), p7.data(), 1, 0, 8, 1, 7, 0);
  EXPECT_EQ(p0[0], 0x70);  // outside 1..6: pattern 1
  EXPECT_EQ(p7[0], 0x70);
}

// ---- filters -----------------------------------------------------------------------------

Bytes Pixels(std::initializer_list<uint8_t> v) { return Bytes(v); }

TEST(CompactFilters, WorkedValues) {
  // The weights add up to 5, the divisor of the sum. Worked for the cases below: (7 * 100 - 120 -
  // 80) / 5 = 100, (700 - 60 - 60) / 5 = 116, and (140 - 500) / 5 = -72, which is stored as 0.
  const signed char sharpen[9] = {0, -1, 0, 0, 7, 0, 0, -1, 0};
  // Three lines of one pixel; the middle line comes out of the second call
  // (each filter delays by one line).
  auto run = [&](auto filter, Bytes above, Bytes cur, Bytes below, const signed char *w) {
    Bytes img = above;
    img.insert(img.end(), cur.begin(), cur.end());
    img.insert(img.end(), below.begin(), below.end());
    // A call with a null image makes the filter drop the lines it holds from earlier calls. It is
    // needed before the run for a fresh start and after it so that the next user does not inherit
    // these lines.
    filter(nullptr, 0, 0, 0, 0, nullptr, 3);
    filter(img.data(), 1, 0, 3, 24, w, 3);
    Bytes out(img.begin() + 6, img.begin() + 9);  // output line 2 = input line 1
    filter(nullptr, 0, 0, 0, 0, nullptr, 3);
    return out;
  };
  // Channels that lie 12 apart count as nearly grey and all become the grey value 107. The next
  // case, 20 apart, keeps its colour.
  EXPECT_EQ(run(Denoise_Filter_GraySemiGrayPixels_3x3, Pixels({100, 110, 112}), Pixels({100, 110, 112}),
                Pixels({100, 110, 112}), nullptr),
            Pixels({107, 107, 107}));
  EXPECT_EQ(run(Denoise_Filter_GraySemiGrayPixels_3x3, Pixels({100, 120, 100}), Pixels({100, 120, 100}),
                Pixels({100, 120, 100}), nullptr),
            Pixels({100, 120, 100}));
  EXPECT_EQ(run(Filter_SharpenGrayPixels_3x3, Pixels({120, 120, 120}), Pixels({100, 100, 100}), Pixels({80, 80, 80}),
                sharpen),
            Pixels({100, 100, 100}));
  EXPECT_EQ(run(Filter_SharpenGrayPixels_3x3, Pixels({60, 60, 60}), Pixels({100, 100, 100}), Pixels({60, 60, 60}),
                sharpen),
            Pixels({116, 116, 116}));
  EXPECT_EQ(run(Filter_SharpenGrayPixels_3x3, Pixels({250, 250, 250}), Pixels({20, 20, 20}),
                Pixels({250, 250, 250}), sharpen),
            Pixels({0, 0, 0}));  // below 0 stored as 0
  EXPECT_EQ(run(Filter_ShadowHighlight_3x3, Pixels({0, 0, 0}), Pixels({200, 50, 40}), Pixels({0, 0, 0}), nullptr),
            Pixels({200, 59, 43}));
  EXPECT_EQ(run(Filter_ShadowHighlight_3x3, Pixels({0, 0, 0}), Pixels({150, 100, 150}), Pixels({0, 0, 0}), nullptr),
            Pixels({150, 100, 150}));
}

TEST(CompactFilters, FirstLineAndBlockSplitIndependence) {
  const unsigned pixels = 4, lines = 48, n = pixels * 3;
  Bytes image(size_t(n) * lines);
  // The extra step per line makes neighbouring lines differ, so a line that is lost, doubled or
  // shifted at a block edge changes the result.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + i / n * 13);
  auto whole = image;
  ColorPack_Filter3x3(nullptr, 0, 0, 0, 0, nullptr, 3);
  ColorPack_Filter3x3(whole.data(), pixels, 0, lines, 24, nullptr, 3);
  EXPECT_EQ(0, memcmp(whole.data(), image.data(), n));  // the first output line is the first input line
  // The filter works in place, so each split starts from a fresh copy. Both sizes divide 48
  // evenly. Blocks of one line are the hardest case, since every neighbour line has to come from
  // an earlier call.
  for (unsigned block : {1u, 16u}) {
    auto parts = image;
    ColorPack_Filter3x3(nullptr, 0, 0, 0, 0, nullptr, 3);
    for (unsigned at = 0; at < lines; at += block)
      ColorPack_Filter3x3(parts.data() + size_t(at) * n, pixels, 0, uint16_t(block), 24, nullptr, 3);
    EXPECT_EQ(parts, whole) << block;
  }
  ColorPack_Filter3x3(nullptr, 0, 0, 0, 0, nullptr, 3);
}

// ---- resampler -------------------------------------------------------------------------

TEST(CompactScale, LineCountsFollowTheFactorOverAPage) {
  // perBlock is block * factor, for example 48 * 2/3 = 32 or 16 * 0.75 = 12, and the factors are
  // chosen so that it is a whole number.
  struct Row {
    double factor;
    unsigned block, perBlock;
    unsigned short bits;
  } rows[] = {{2.0 / 3.0, 48, 32, 24}, {0.5, 48, 24, 24}, {1.0 / 3.0, 48, 16, 24}, {0.75, 16, 12, 24}, {0.5, 48, 24, 8}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.factor);
    const unsigned pixels = 30, n = r.bits / 8;
    Bytes src(size_t(pixels) * n * r.block, 90), dst(size_t(pixels) * n * r.block * 2 + 64);
    // The null call resets the position the resampler carries from block to block; without it a
    // row would go on where the previous one stopped.
    ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
    unsigned total = 0;
    for (int b = 0; b < 5; ++b) {
      unsigned t = ScaleProcess(src.data(), pixels, r.block, dst.data(), unsigned(pixels * r.factor), r.factor,
                                r.factor, r.bits);
      // The first block may come out a line short, so its count is left to the total. At factor
      // 0.5 the later four blocks give 96 lines and the total must be 119 or 120, so the first
      // gives 23 or 24.
      if (b > 0) {
        EXPECT_EQ(t, r.perBlock);
      }
      total += t;
      EXPECT_EQ(dst[0], 90);  // a flat image stays flat
    }
    const unsigned lines = 5 * r.block;
    EXPECT_LE(total, unsigned(lines * r.factor));
    // One is added to the total instead of taken from the limit, which keeps the unsigned
    // comparison from wrapping.
    EXPECT_GE(total + 1, unsigned(lines * r.factor));
    ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  }
}

TEST(CompactScale, RampStaysARampAndTheLastPixelIsRead) {
  const unsigned pixels = 64, lines = 48;
  Bytes src(size_t(pixels) * lines);
  for (unsigned l = 0; l < lines; ++l)
    for (unsigned x = 0; x < pixels; ++x) src[size_t(l) * pixels + x] = uint8_t(x * 3);
  Bytes dst(size_t(pixels) * lines, 0);
  ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  unsigned t = ScaleProcess(src.data(), pixels, lines, dst.data(), 42, 2.0 / 3.0, 2.0 / 3.0, 8);
  ASSERT_GT(t, 0u);
  for (unsigned x = 0; x < 42; ++x) {
    // Output pixel x lies at source position 1.5 * x, where the ramp has the value 4.5 * x; the
    // last one, 41, expects 184.5. The cap 189 is source pixel 63, and the tolerance of 3 is one
    // source step.
    const double want = x * 1.5 * 3;
    EXPECT_NEAR(dst[x], std::min(want, 189.0), 3.0) << x;
  }
  ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
}

// ---- the ring's waits ------------------------------------------------------------------

uint64_t g_FakeMs = 0;
// Every look at the clock moves it on by a second, so the 5000 ms limit is reached after a few
// polls and not after five real seconds.
uint64_t FakeClock() { return g_FakeMs += 1000; }

TEST(CompactRing, TakesFilledSlotsInOrderAndGivesUpAtTheLimit) {
  const uint32_t size = 16;
  Buffersize = size;
  Bufferline = 2;
  std::vector<Bytes> blocks(kRingSlots, Bytes(size));
  for (unsigned i = 0; i < kRingSlots; ++i) {
    pBlock[i] = blocks[i].data();
    blocks[i][0] = uint8_t(i);
    // A slot counts as filled when it has lines left. The first three hold a full block of
    // Bufferline = 2 lines and the others are empty; byte 0 of each block names its slot, which
    // shows the order they are taken in.
    bLineLeftOfBlock[i].store(i < 3 ? 2 : 0);
  }
  bBlockReadFlag = 0;
  lScanFlag.store(1);
  RingClockMs = FakeClock;
  RingWaitLimitMs = 5000;
  Bytes out(size);
  for (uint8_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(GetOriginalData(out.data()));
    EXPECT_EQ(out[0], i);
  }
  EXPECT_FALSE(GetOriginalData(out.data()));  // the scan runs, nothing comes: the limit ends the wait
  lScanFlag.store(0);
  EXPECT_FALSE(GetOriginalData(out.data()));  // ended and empty: at once
  // The blocks belong to this test and go away with it, so the ring must not keep pointers to
  // them.
  for (auto &p : pBlock) p = nullptr;
  RingWaitLimitMs = kWaitLimitMs;
}

}  // namespace
