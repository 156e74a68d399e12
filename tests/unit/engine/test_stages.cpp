// Golden vectors of every stage kind, block-split invariance of the stateful
// stages and a multi-stage pipeline against the composition of its stages.
#include <gtest/gtest.h>
#include <string.h>

#include <numeric>
#include <vector>

#include "device/KzStatus.h"
#include "engine/CImageProcess.h"

using namespace kz;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs one stage over the input fed in blocks of blockLines lines of
// lineBytes bytes (0: all at once) and returns the concatenated output.
template <class P>
Bytes RunStage(uint32_t kind, const P &param, const Bytes &in, size_t lineBytes = 0, size_t blockLines = 0) {
  CImageProcess ip;
  CImageProcess_InitializeParameter e{kind, const_cast<P *>(&param)};
  EXPECT_TRUE(ip.Initialize(1, &e)) << "kind " << kind << " error " << ip.GetLastError();
  EXPECT_TRUE(ip.Reset());
  Bytes out;
  size_t step = (lineBytes && blockLines) ? lineBytes * blockLines : in.size();
  if (step == 0) step = 1;
  for (size_t pos = 0; pos < in.size() || (pos == 0 && in.empty()); pos += step) {
    size_t n = std::min(step, in.size() - pos);
    const uint8_t *o = nullptr;
    uint32_t len = 0;
    EXPECT_TRUE(ip.Process(in.data() + pos, uint32_t(n), o, len));
    out.insert(out.end(), o, o + len);
    if (in.empty()) break;
  }
  return out;
}

Bytes Ramp(size_t n, unsigned mul = 37, unsigned add = 11) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * mul + add + (i * i) % 7);
  return b;
}

}  // namespace

// ---- widening, packing and copying kinds ------------------------------------

TEST(Stages, CopyAndPackingKinds) {
  CImageProcess_Parameter_Pixel px{2};
  EXPECT_EQ(RunStage(IMAGEPROCESS_C24ToC48, px, {1, 2, 3}), (Bytes{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(RunStage(IMAGEPROCESS_G8ToG16, px, {9, 200}), (Bytes{9, 9, 200, 200}));
  // planes R R G G B B -> pixels; a trailing partial line is dropped
  EXPECT_EQ(RunStage(IMAGEPROCESS_VexmoorColorPack, px, {1, 2, 3, 4, 5, 6, 99}), (Bytes{1, 3, 5, 2, 4, 6}));
  EXPECT_EQ(RunStage(IMAGEPROCESS_BackgroundColorUnpack, px, {1, 3, 5, 2, 4, 6}), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(RunStage(IMAGEPROCESS_NoProcessing, px, {7, 8, 9}), (Bytes{7, 8, 9}));

  CImageProcess_Parameter_HorizontalMirror mirror{3, 2};
  EXPECT_EQ(RunStage(IMAGEPROCESS_HorizontalMirror, mirror, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
            (Bytes{5, 6, 3, 4, 1, 2, 11, 12, 9, 10, 7, 8}));

  CImageProcess_Parameter_LeftRightPadding pad{2, 1, 2, 0xEE, {}};
  EXPECT_EQ(RunStage(IMAGEPROCESS_LeftRightPadding, pad, {1, 2, 3, 4, 5}),
            (Bytes{0xEE, 1, 2, 0xEE, 0xEE, 0xEE, 3, 4, 0xEE, 0xEE}));

  CImageProcess_Parameter_ModifyWidth wider{2, 3, 0x55, {}}, narrower{3, 2, 0, {}};
  EXPECT_EQ(RunStage(IMAGEPROCESS_ModifyWidth, wider, {1, 2, 3, 4}), (Bytes{1, 2, 0x55, 3, 4, 0x55}));
  EXPECT_EQ(RunStage(IMAGEPROCESS_ModifyWidth, narrower, {1, 2, 3, 4, 5, 6, 7}), (Bytes{1, 2, 4, 5}));
}

TEST(Stages, SoftwareGammaPerChannelKeepsTrailingBytes) {
  CImageProcess_Parameter_SWGamma g{};
  g.dwBytesPerPixel = 3;
  g.dwPixels = 1;
  for (int i = 0; i < 256; ++i) {
    g.bGammaTable[0][i] = uint8_t(255 - i);
    g.bGammaTable[1][i] = uint8_t(i / 2);
    g.bGammaTable[2][i] = uint8_t(i ^ 0x0F);
  }
  // Full input length reported; the partial line is not converted.
  EXPECT_EQ(RunStage(IMAGEPROCESS_SWGamma, g, {0, 100, 0x10, 255, 8, 0x1F, 42}),
            (Bytes{255, 50, 0x1F, 0, 4, 0x10, 42}));
  g.dwBytesPerPixel = 4;  // no fourth table
  CImageProcess ip;
  CImageProcess_InitializeParameter e{IMAGEPROCESS_SWGamma, &g};
  EXPECT_FALSE(ip.Initialize(1, &e));
  EXPECT_EQ(ip.GetLastError(), KZ_PARAMETER_ERROR);
}

TEST(Stages, ColorToGray) {
  CImageProcess_Parameter_ColorToGray p{};
  p.Pixel = 2;
  p.CofficientR = 0.212671;
  p.CofficientG = 0.71516;
  p.CofficientB = 0.072169;
  // weights 2126, 7151, 721: (2126*200 + 7151*100 + 721*50) / 10000 = 117
  EXPECT_EQ(RunStage(IMAGEPROCESS_C24ToG8, p, {200, 100, 50, 255, 255, 255}), (Bytes{117, 254}));
  EXPECT_EQ(RunStage(IMAGEPROCESS_C24ToG16, p, {200, 100, 50}), (Bytes{117, 117}));
  for (uint8_t f = 1; f <= 3; ++f) {
    p.ColorFilter = f;
    EXPECT_EQ(RunStage(IMAGEPROCESS_C24ToG8, p, {10, 20, 30}), (Bytes{uint8_t(10 * f)}));
  }
}

// ---- 1-bit kinds ----------------------------------------------------------------

TEST(Stages, LineartThreshold) {
  CImageProcess_Parameter_G8ToLineart p{8, 128, {}};
  // value > threshold is white (bit cleared); equal stays black
  EXPECT_EQ(RunStage(IMAGEPROCESS_G8ToLineart, p, {0, 128, 129, 255, 127, 200, 128, 130}), (Bytes{0xCA}));
  p.bThreshold = 255;
  EXPECT_EQ(RunStage(IMAGEPROCESS_G8ToLineart, p, Bytes(16, 255)), (Bytes{0xFF, 0xFF}));
}

TEST(Stages, HalftonePatterns) {
  CImageProcess_Parameter_G8ToHalftone p{};
  p.Pixel = 8;
  // Value 128 against pattern 0 row 0 (127 201 174 147 120 46 73 100): white
  // where 128 > threshold.
  Bytes line(8, 128);
  EXPECT_EQ(RunStage(IMAGEPROCESS_G8ToHalftone, p, line), (Bytes{0x70}));
  p.bTableIndex = 16;  // out of range: pattern 0
  EXPECT_EQ(RunStage(IMAGEPROCESS_G8ToHalftone, p, line), (Bytes{0x70}));
  p.bTableIndex = 2;  // row 0: 127 154 181 208 19 46 73 100
  EXPECT_EQ(RunStage(IMAGEPROCESS_G8ToHalftone, p, line), (Bytes{0x70}));
  p.bTableIndex = 15;  // row 0: 6 238 62 222 10 226 50 210
  EXPECT_EQ(RunStage(IMAGEPROCESS_G8ToHalftone, p, line), (Bytes{0x55}));
  // custom matrix: row r threshold r*30 everywhere; line j uses row j mod 8
  p.blCustomHalftoneTable = 1;
  for (int r = 0; r < 8; ++r) memset(p.bCustomHalftoneTable + 8 * r, r * 30, 8);
  Bytes img(8 * 9, 100);  // 100 > r*30 for r <= 3
  Bytes expect = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  EXPECT_EQ(RunStage(IMAGEPROCESS_G8ToHalftone, p, img), expect);
  EXPECT_EQ(RunStage(IMAGEPROCESS_G8ToHalftone, p, img, 8, 2), expect);  // line counter across blocks
}

TEST(Stages, ErrorDiffusionGoldenVectors) {
  CImageProcess_Parameter_Pixel p{8};
  // First block of a page starts from error rows of -1 in every slot.
  EXPECT_EQ(RunStage(IMAGEPROCESS_G8ToErrorDiffusion, p, Bytes(8, 128)), (Bytes{0x55}));
  EXPECT_EQ(RunStage(IMAGEPROCESS_G8ToErrorDiffusion, p, Bytes(8, 255)), (Bytes{0x00}));
  EXPECT_EQ(RunStage(IMAGEPROCESS_G8ToErrorDiffusion, p, Bytes(8, 0)), (Bytes{0xFF}));
  Bytes img(8, 128);
  for (int i = 0; i < 8; ++i) img.push_back(uint8_t(i * 32));
  for (uint8_t v : {200, 10, 200, 10, 250, 5, 128, 64}) img.push_back(v);
  EXPECT_EQ(RunStage(IMAGEPROCESS_G8ToErrorDiffusion, p, img), (Bytes{16, 240, 85}));
  // The carried rows continue into the next block of the page.
  Bytes two = img;
  two.insert(two.end(), 8, 128);
  CImageProcess ip;
  CImageProcess_InitializeParameter e{IMAGEPROCESS_G8ToErrorDiffusion, &p};
  ASSERT_TRUE(ip.Initialize(1, &e));
  const uint8_t *o;
  uint32_t n;
  ASSERT_TRUE(ip.Process(img.data(), 24, o, n));
  ASSERT_TRUE(ip.Process(two.data() + 24, 8, o, n));
  EXPECT_EQ(Bytes(o, o + n), (Bytes{171}));
  // Reset starts a new page.
  ASSERT_TRUE(ip.Reset());
  ASSERT_TRUE(ip.Process(two.data() + 24, 8, o, n));
  EXPECT_EQ(Bytes(o, o + n), (Bytes{0x55}));
}

// ---- YCC kinds ------------------------------------------------------------------

namespace {
CImageProcess_Parameter_YCCToC24 YccParam(uint32_t pixel, bool gamma) {
  CImageProcess_Parameter_YCCToC24 p{};
  p.Pixel = pixel;
  p.fYCCRPart = 0.299;
  p.fYCCGPart = 0.587;
  p.fYCCBPart = 0.114;
  p.blApplyGamma = gamma;
  for (int i = 0; i < 256; ++i) {
    p.bGammaR[i] = uint8_t(i / 2);
    p.bGammaG[i] = uint8_t(255 - i);
    p.bGammaB[i] = uint8_t(i);
  }
  return p;
}
}  // namespace

TEST(Stages, R2YCCDecode) {
  auto p = YccParam(2, false);
  EXPECT_EQ(RunStage(IMAGEPROCESS_R2YCCToC24, p, {255, 255, 255, 255, 128, 128}), Bytes(12, 255));
  // Y A0 B0 A1 B1, Cr, Cb -> line A (2 pixels) then line B
  EXPECT_EQ(RunStage(IMAGEPROCESS_R2YCCToC24, p, {100, 150, 200, 50, 200, 60}),
            (Bytes{200, 71, 0, 255, 171, 79, 250, 121, 29, 150, 21, 0}));
  // An odd last pixel has no 2 x 2 block: it is left 0, not undefined.
  p = YccParam(3, false);
  EXPECT_EQ(RunStage(IMAGEPROCESS_R2YCCToC24, p, {255, 255, 255, 255, 128, 128, 7, 7, 7}),
            (Bytes{255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0}));
  p = YccParam(2, true);  // tables indexed by the clamped value
  EXPECT_EQ(RunStage(IMAGEPROCESS_R2YCCToC24, p, {255, 255, 255, 255, 128, 128}),
            (Bytes{127, 0, 255, 127, 0, 255, 127, 0, 255, 127, 0, 255}));
}

TEST(Stages, R2YCCEncode) {
  CImageProcess_Parameter_C24ToR2YCC p{2, {}, 0.299, 0.587, 0.114};
  // lines A and B of two pixels: A = red, blue; B = (10,200,30), grey 120;
  // the saturated red and blue hold Cr / Cb at the top instead of wrapping to 0.
  Bytes in = {255, 0, 0, 0, 0, 255, 10, 200, 30, 120, 120, 120};
  EXPECT_EQ(RunStage(IMAGEPROCESS_C24ToR2YCC, p, in), (Bytes{76, 123, 29, 120, 134, 136}));
  // a trailing odd line is not converted
  in.insert(in.end(), 6, 0);
  EXPECT_EQ(RunStage(IMAGEPROCESS_C24ToR2YCC, p, in).size(), 6u);
}

TEST(Stages, PevrelYCC422) {
  auto p = YccParam(2, false);
  // planes: Y A, Y B, Cb, Cr
  EXPECT_EQ(RunStage(IMAGEPROCESS_PevrelYCC422ToC24, p, {100, 200, 50, 255, 60, 200, 200, 30}),
            (Bytes{200, 71, 0, 62, 245, 255, 150, 21, 0, 117, 255, 255}));
  CImageProcess_Parameter_PevrelYCC422ToTrueGray g{};
  g.Pixel = 2;
  EXPECT_EQ(RunStage(IMAGEPROCESS_PevrelYCC422ToTrueGray, g, {1, 2, 3, 4, 9, 9, 9, 9}), (Bytes{1, 2, 3, 4}));
  g.blApplyGamma = 1;
  for (int i = 0; i < 256; ++i) g.bGammaTable[i] = uint8_t(i + 10);
  EXPECT_EQ(RunStage(IMAGEPROCESS_PevrelYCC422ToTrueGray, g, {1, 2, 3, 4, 9, 9, 9, 9}), (Bytes{11, 12, 13, 14}));
}

// ---- geometry kinds ---------------------------------------------------------------

TEST(Stages, CutImage) {
  // colour: widths x 3; 4 pixels, cut 1 left, 1 right, 2 top lines
  CImageProcess_Parameter_CutImage c{1, 0, {}, 4, 1, 1, 2};
  Bytes img = Ramp(12 * 5);
  Bytes expect;
  for (int l = 2; l < 5; ++l) expect.insert(expect.end(), img.begin() + l * 12 + 3, img.begin() + l * 12 + 9);
  EXPECT_EQ(RunStage(IMAGEPROCESS_CutImage, c, img), expect);
  EXPECT_EQ(RunStage(IMAGEPROCESS_CutImage, c, img, 12, 1), expect);
  // Delayed top cut of 10 on a 100-line page: the page's first 90 lines.
  CImageProcess_Parameter_CutImage d{0, 1, {}, 3, 0, 0, 10};
  Bytes page = Ramp(300);
  Bytes first90(page.begin(), page.begin() + 270);
  EXPECT_EQ(RunStage(IMAGEPROCESS_CutImage, d, page), first90);
  EXPECT_EQ(RunStage(IMAGEPROCESS_CutImage, d, page, 3, 7), first90);
}

TEST(Stages, LineDifferenceAlignsChannels) {
  CImageProcess_Parameter_LineDifference p{2, {0, 2, 4}};
  const int lines = 10;
  Bytes img(6 * lines);
  for (int l = 0; l < lines; ++l)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 3; ++c) img[l * 6 + x * 3 + c] = uint8_t(l * 10 + c * 100 + x);
  Bytes out = RunStage(IMAGEPROCESS_LineDifference, p, img);
  ASSERT_EQ(out.size(), 6u * (lines - 4));  // the first four lines give no output
  for (int o = 0; o < lines - 4; ++o)
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(out[o * 6 + x * 3 + 0], uint8_t(o * 10 + x));              // red: 4 lines back
      EXPECT_EQ(out[o * 6 + x * 3 + 1], uint8_t((o + 2) * 10 + 100 + x));  // green: 2 back
      EXPECT_EQ(out[o * 6 + x * 3 + 2], uint8_t((o + 4) * 10 + 200 + x));  // blue straight
    }
  EXPECT_EQ(RunStage(IMAGEPROCESS_LineDifference, p, img, 6, 3), out);
  // No skips: every line passes (none is lost to priming).
  CImageProcess_Parameter_LineDifference none{2, {0, 0, 0}};
  EXPECT_EQ(RunStage(IMAGEPROCESS_LineDifference, none, img), img);
}

TEST(Stages, PevrelCisPackGathersSegments) {
  CImageProcess_Parameter_PevrelCisPack p{};
  p.dwResolution = 300;  // 2580 pixels, segments of 860
  p.dwPixelSize = 1;
  p.dwLeft = 858;
  p.dwPixels = 4;
  Bytes raw(2580);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i % 251);
  // entries 858, 859 = segment 0 positions 858, 859 (raw 2574, 2577);
  // 860, 861 = segment 1 positions 0, 1 (raw 1, 4)
  EXPECT_EQ(RunStage(IMAGEPROCESS_PevrelCisPack, p, raw),
            (Bytes{uint8_t(2574 % 251), uint8_t(2577 % 251), 1, 4}));
  p.blReverse = 1;
  p.dwLeft = 0;
  p.dwPixels = 2;  // reversed: last entries first (segment 2 positions 859, 858)
  EXPECT_EQ(RunStage(IMAGEPROCESS_PevrelCisPack, p, raw), (Bytes{uint8_t(2579 % 251), uint8_t(2576 % 251)}));
  p.dwLeft = 2580;  // window past the sensor line
  CImageProcess ip;
  CImageProcess_InitializeParameter e{IMAGEPROCESS_PevrelCisPack, &p};
  EXPECT_FALSE(ip.Initialize(1, &e));
  EXPECT_EQ(ip.GetLastError(), KZ_PARAMETER_ERROR);
}

TEST(Stages, WendrakeCisPack) {
  CImageProcess_Parameter_WendrakeRgbCisPack p{};
  p.dwPixelsPerSection = 2;  // planes of 8 bytes, position p of section s at 4p + s
  p.dwBytesPerPixel = 2;
  p.dwLeft = 0;
  p.dwPixels = 8;
  p.blNotReorderSection = 1;
  p.blNotCutUnUsedPixels = 1;
  Bytes raw(16);
  std::iota(raw.begin(), raw.end(), 0);
  // sections 0..3, positions 0..1, each pixel = (plane 0, plane 1)
  EXPECT_EQ(RunStage(IMAGEPROCESS_WendrakeRgbCisPack, p, raw),
            (Bytes{0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15}));
  // order 3,2,1,0 with one pixel cut on the left of every section; the
  // window runs past the used entries and is padded with 0xFF
  p.blNotReorderSection = 0;
  p.blNotCutUnUsedPixels = 0;
  p.bCutSection0Left = p.bCutSection1Left = p.bCutSection2Left = p.bCutSection3Left = 1;
  const uint8_t order[4] = {3, 2, 1, 0};
  memcpy(p.bSectionOrder, order, 4);
  p.dwPixels = 6;
  EXPECT_EQ(RunStage(IMAGEPROCESS_WendrakeRgbCisPack, p, raw),
            (Bytes{7, 15, 6, 14, 5, 13, 4, 12, 0xFF, 0xFF, 0xFF, 0xFF}));
  p.blReverse = 1;
  EXPECT_EQ(RunStage(IMAGEPROCESS_WendrakeRgbCisPack, p, raw),
            (Bytes{4, 12, 5, 13, 6, 14, 7, 15, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// ---- scalers -----------------------------------------------------------------------

namespace {
CImageProcess_Parameter_Scale Scale(uint32_t sw, uint32_t sl, uint32_t dw, uint32_t dl, uint32_t bpp) {
  CImageProcess_Parameter_Scale p{};
  p.dwSrcWidth = sw;
  p.dwSrcLength = sl;
  p.dwDestWidth = dw;
  p.dwDestLength = dl;
  p.dwBitsPerPixel = bpp;
  return p;
}
}  // namespace

TEST(Stages, NearestScale) {
  // Length mode 100 -> 50 lines in blocks of 3: 1, 2, 1, 2, ... lines a block.
  auto p = Scale(4, 100, 2, 50, 8);
  CImageProcess ip;
  CImageProcess_InitializeParameter e{IMAGEPROCESS_NearestScale, &p};
  ASSERT_TRUE(ip.Initialize(1, &e));
  Bytes block(12, 1);
  for (int b = 0; b < 6; ++b) {
    const uint8_t *o;
    uint32_t n;
    ASSERT_TRUE(ip.Process(block.data(), 12, o, n));
    EXPECT_EQ(n, (b % 2 == 0 ? 1u : 2u) * 2) << "block " << b;
  }
  // horizontal: r = 0.4, positions 0, 0.4, 0.8, 1.2, 1.6 rounded; the last
  // is held inside the line
  EXPECT_EQ(RunStage(IMAGEPROCESS_NearestScale, Scale(2, 1, 5, 1, 8), {10, 20}), (Bytes{10, 10, 20, 20, 20}));
  EXPECT_EQ(RunStage(IMAGEPROCESS_NearestScale, Scale(3, 2, 2, 2, 24),
                {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19}),
            (Bytes{1, 2, 3, 7, 8, 9, 11, 12, 13, 17, 18, 19}));
  // 1 bit per pixel: 16 -> 8 pixels takes every other bit
  EXPECT_EQ(RunStage(IMAGEPROCESS_NearestScale, Scale(16, 1, 8, 1, 1), {0xAA, 0x0F}), (Bytes{0xF3}));
  // enlarging 2 -> 4 lines repeats lines
  EXPECT_EQ(RunStage(IMAGEPROCESS_NearestScale, Scale(1, 2, 1, 4, 8), {5, 9}), (Bytes{5, 5, 9, 9}));
}

TEST(Stages, NearestScaleFractionModeKeepsTheRate) {
  // 2/3 of the lines whatever the block size (no fraction lost per block).
  auto p = Scale(1, 0, 1, 0, 8);
  p.blYRateFraction = 1;
  p.dwYRateFraction[0] = 2;
  p.dwYRateFraction[1] = 3;
  Bytes img = Ramp(300);
  EXPECT_EQ(RunStage(IMAGEPROCESS_NearestScale, p, img).size(), 200u);
  EXPECT_EQ(RunStage(IMAGEPROCESS_NearestScale, p, img, 1, 7).size(), 200u);
}

TEST(Stages, BilinearScale) {
  Bytes img = {10, 50, 90, 130, 20, 60, 100, 140, 200, 150, 100, 50, 0, 255, 0, 255};
  Bytes expect = {10, 63, 116, 110, 103, 96, 0, 169, 169};
  auto p = Scale(4, 4, 3, 3, 8);
  EXPECT_EQ(RunStage(IMAGEPROCESS_BiLinearScale, p, img), expect);
  EXPECT_EQ(RunStage(IMAGEPROCESS_BiLinearScale, p, img, 4, 2), expect);  // history across blocks
  EXPECT_EQ(RunStage(IMAGEPROCESS_BiLinearScale, p, img, 4, 1), expect);
  EXPECT_EQ(RunStage(IMAGEPROCESS_BiLinearScale, Scale(2, 2, 3, 3, 8), {0, 100, 200, 50}),
            (Bytes{0, 66, 100, 100, 82, 75, 200, 99, 50}));
}

TEST(Stages, HighQualityScaleUp) {
  // per block: 2 -> 3 pixels, 1 -> 2 lines
  EXPECT_EQ(RunStage(IMAGEPROCESS_HighQualityScaleUp, Scale(2, 1, 3, 2, 8), {1, 2, 3, 4}),
            (Bytes{1, 1, 2, 1, 1, 2, 3, 3, 4, 3, 3, 4}));
  EXPECT_EQ(RunStage(IMAGEPROCESS_HighQualityScaleUp, Scale(1, 1, 2, 1, 24), {1, 2, 3}), (Bytes{1, 2, 3, 1, 2, 3}));
}

TEST(Stages, ImpossibleGeometryIsRefused) {
  struct Case {
    uint32_t kind;
    CImageProcess_Parameter_Scale p;
  } cases[] = {
      {IMAGEPROCESS_NearestScale, Scale(0, 1, 1, 1, 8)},
      {IMAGEPROCESS_NearestScale, Scale(1, 0, 1, 1, 8)},
      {IMAGEPROCESS_NearestScale, Scale(1, 1, 1, 1, 16)},
      {IMAGEPROCESS_BiLinearScale, Scale(1, 1, 1, 1, 1)},
      {IMAGEPROCESS_HighQualityScaleUp, Scale(1, 1, 1, 1, 1)},
  };
  for (auto &c : cases) {
    CImageProcess ip;
    CImageProcess_InitializeParameter e{c.kind, &c.p};
    EXPECT_FALSE(ip.Initialize(1, &e)) << c.kind;
    EXPECT_EQ(ip.GetLastError(), KZ_PARAMETER_ERROR);
  }
  // An output that cannot be held in 32 bits fails the block, not a small buffer.
  CImageProcess_Parameter_LeftRightPadding pad{1, 0xFFFFFFF0u, 0, 0, {}};
  CImageProcess ip;
  CImageProcess_InitializeParameter e{IMAGEPROCESS_LeftRightPadding, &pad};
  ASSERT_TRUE(ip.Initialize(1, &e));
  uint8_t in[2] = {1, 2};
  const uint8_t *o;
  uint32_t n;
  EXPECT_FALSE(ip.Process(in, 2, o, n));
  EXPECT_EQ(ip.GetLastError(), KZ_PARAMETER_ERROR);
  EXPECT_EQ(o, nullptr);
}

// ---- block-split invariance of the stateful stages ---------------------------------

TEST(Stages, StatefulStagesIgnoreTheBlockSplit) {
  const uint32_t px = 16;
  CImageProcess_Parameter_G8ToHalftone ht{};
  ht.Pixel = px;
  ht.bTableIndex = 7;
  CImageProcess_Parameter_CutImage cut{0, 1, {}, px, 3, 5, 4};
  CImageProcess_Parameter_CutImage cutTop{0, 0, {}, px, 2, 2, 5};
  CImageProcess_Parameter_LineDifference ld{px / 3, {3, 0, 1}};
  auto nnDown = Scale(px, 40, 8, 20, 8);
  auto nnUp = Scale(px, 40, 8, 70, 8);
  auto nnFrac = Scale(px, 0, 8, 0, 8);
  nnFrac.blYRateFraction = 1;
  nnFrac.dwYRateFraction[0] = 3;
  nnFrac.dwYRateFraction[1] = 7;
  auto blDown = Scale(px, 40, 11, 25, 8);
  auto blFrac = Scale(px, 0, 8, 0, 8);
  blFrac.blYRateFraction = 1;
  blFrac.dwYRateFraction[0] = 2;
  blFrac.dwYRateFraction[1] = 3;
  CImageProcess_Parameter_Pixel gp{px};
  struct Case {
    const char *name;
    uint32_t kind;
    void *p;
    size_t lineBytes;
  } cases[] = {
      {"halftone", IMAGEPROCESS_G8ToHalftone, &ht, px},
      {"cut delayed", IMAGEPROCESS_CutImage, &cut, px},
      {"cut top", IMAGEPROCESS_CutImage, &cutTop, px},
      {"line difference", IMAGEPROCESS_LineDifference, &ld, 3 * (px / 3)},
      {"nearest length", IMAGEPROCESS_NearestScale, &nnDown, px},
      {"nearest enlarging", IMAGEPROCESS_NearestScale, &nnUp, px},
      {"nearest fraction", IMAGEPROCESS_NearestScale, &nnFrac, px},
      {"bilinear length", IMAGEPROCESS_BiLinearScale, &blDown, px},
      {"bilinear fraction", IMAGEPROCESS_BiLinearScale, &blFrac, px},
      {"gray 16", IMAGEPROCESS_G8ToG16, &gp, px},
  };
  for (auto &c : cases) {
    Bytes img = Ramp(c.lineBytes * 40, 29, 3);
    Bytes whole = RunStage(c.kind, *static_cast<CImageProcess_Parameter_Scale *>(c.p), img);
    ASSERT_FALSE(whole.empty()) << c.name;
    for (size_t block : {1, 2, 3, 7, 13}) {
      CImageProcess ip;
      CImageProcess_InitializeParameter e{c.kind, c.p};
      ASSERT_TRUE(ip.Initialize(1, &e)) << c.name;
      Bytes out;
      for (size_t pos = 0; pos < img.size(); pos += block * c.lineBytes) {
        size_t n = std::min(block * c.lineBytes, img.size() - pos);
        const uint8_t *o;
        uint32_t len;
        ASSERT_TRUE(ip.Process(img.data() + pos, uint32_t(n), o, len));
        out.insert(out.end(), o, o + len);
      }
      EXPECT_EQ(out, whole) << c.name << " in blocks of " << block << " lines";
    }
  }
}

// ---- a pipeline equals the composition of its stages -------------------------------

TEST(Stages, PipelineIsTheCompositionOfItsStages) {
  const uint32_t px = 24;
  CImageProcess_Parameter_CutImage cut{1, 0, {}, px, 4, 4, 2};  // colour, 16 pixels kept
  auto scale = Scale(16, 30, 8, 21, 24);
  CImageProcess_Parameter_ColorToGray gray{};
  gray.Pixel = 8;
  gray.CofficientR = 0.299;
  gray.CofficientG = 0.587;
  gray.CofficientB = 0.114;
  CImageProcess_Parameter_G8ToHalftone ht{};
  ht.Pixel = 8;
  ht.bTableIndex = 3;
  CImageProcess_InitializeParameter list[] = {
      {IMAGEPROCESS_CutImage, &cut},
      {IMAGEPROCESS_BiLinearScale, &scale},
      {IMAGEPROCESS_C24ToG8, &gray},
      {IMAGEPROCESS_G8ToHalftone, &ht},
  };
  Bytes img = Ramp(3 * px * 32, 13, 5);
  Bytes step = RunStage(IMAGEPROCESS_CutImage, cut, img);
  step = RunStage(IMAGEPROCESS_BiLinearScale, scale, step);
  step = RunStage(IMAGEPROCESS_C24ToG8, gray, step);
  step = RunStage(IMAGEPROCESS_G8ToHalftone, ht, step);
  ASSERT_FALSE(step.empty());

  CImageProcess ip;
  ASSERT_TRUE(ip.Initialize(4, list));
  ASSERT_EQ(ip.GetStageCount(), 4u);
  Bytes out;
  for (int page = 0; page < 2; ++page) {  // Reset makes the second page equal the first
    ASSERT_TRUE(ip.Reset());
    out.clear();
    for (size_t pos = 0; pos < img.size(); pos += 3 * px * 4) {
      const uint8_t *o;
      uint32_t len;
      ASSERT_TRUE(ip.Process(img.data() + pos, 3 * px * 4, o, len));
      out.insert(out.end(), o, o + len);
      uint32_t sl;
      const uint8_t *sd;
      EXPECT_TRUE(ip.GetStageResult(3, sl, sd));
      EXPECT_EQ(sl, len);
    }
    EXPECT_EQ(out, step) << "page " << page;
  }
}
