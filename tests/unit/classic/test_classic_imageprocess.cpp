// The classic pipeline runner: its status pairs, its table and the scaling
// stages on the 28-byte record.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "ClassicImageProcess.h"
#include "KzDrvStatus.h"

namespace {

using namespace classic;

// Runs one block through the pipeline and copies the result out, so the caller's bytes do not
// depend on the pipeline's output pointer after a later call. The null pointer and zero count give
// an empty vector if Process fails without setting them.
std::vector<uint8_t> Pass(CImageProcess &p, const std::vector<uint8_t> &in) {
  const uint8_t *out = nullptr;
  uint32_t n = 0;
  EXPECT_TRUE(p.Process(in.data(), uint32_t(in.size()), out, n));
  return std::vector<uint8_t>(out, out + n);
}

// Clears the whole record first, which leaves scaling by rate switched off unless a test turns it
// on.
CImageProcess_Parameter_Scale Scale(uint32_t sw, uint32_t sl, uint32_t dw, uint32_t dl, bool colour) {
  CImageProcess_Parameter_Scale s;
  memset(&s, 0, sizeof s);
  s.dwSrcWidth = sw, s.dwSrcLength = sl, s.dwDestWidth = dw, s.dwDestLength = dl, s.blColor = colour;
  return s;
}

// Source byte (line, byte) of a test image.
uint8_t Pixel(uint32_t line, uint32_t b) { return uint8_t(line * 7 + b * 3); }

// Neighbouring lines differ by 7 and neighbouring bytes by 3, modulo 256, so a result shifted by
// one line or byte shows up. The pattern repeats after 256 lines.
std::vector<uint8_t> Image(uint32_t lines, uint32_t bytes) {
  std::vector<uint8_t> v(size_t(lines) * bytes);
  for (uint32_t l = 0; l < lines; ++l)
    for (uint32_t b = 0; b < bytes; ++b) v[size_t(l) * bytes + b] = Pixel(l, b);
  return v;
}

TEST(ClassicImageProcess, Kind0x23IsNotInTheClassicTable) {
  kz::CImageProcess_Parameter_ModifyWidth w = {10, 12, 0, {}};
  CImageProcess_InitializeParameter list[] = {{kz::IMAGEPROCESS_ModifyWidth, &w}};
  CImageProcess p;
  EXPECT_FALSE(p.Initialize(1, list));
  // A refused list must set both status values, as callers can read either one.
  EXPECT_EQ(p.GetLastShortStatus(), int32_t(KZ_S_PARAMETER));
  EXPECT_EQ(p.GetLastLongStatus(), int32_t(KZ_L_PARAMETER));
  EXPECT_FALSE(CImageProcess::HasStageKind(0x23));
  EXPECT_TRUE(CImageProcess::HasStageKind(0x22));
}

TEST(ClassicImageProcess, ImpossibleScaleRecordIs151) {
  // A source width of 0 leaves no usable ratio, so the record has to be refused in Initialize,
  // before any data arrives.
  CImageProcess_Parameter_Scale s = Scale(0, 10, 10, 10, false);
  CImageProcess_InitializeParameter list[] = {{kz::IMAGEPROCESS_NearestScale, &s}};
  CImageProcess p;
  EXPECT_FALSE(p.Initialize(1, list));
  EXPECT_EQ(p.GetLastShortStatus(), int32_t(KZ_S_PARAMETER));
}

TEST(ClassicImageProcess, NearestHalvesAColourLine) {
  CImageProcess_Parameter_Scale s = Scale(1000, 1, 500, 1, true);
  CImageProcess_InitializeParameter list[] = {{kz::IMAGEPROCESS_NearestScale, &s}};
  CImageProcess p;
  ASSERT_TRUE(p.Initialize(1, list));
  const std::vector<uint8_t> in = Image(1, 3000);
  const std::vector<uint8_t> out = Pass(p, in);
  ASSERT_EQ(out.size(), 1500u);
  // Output pixel x must be source pixel 2x with its three channels kept together; pixel 10, for
  // example, takes bytes 60 to 62.
  for (uint32_t x = 0; x < 500; ++x)
    for (uint32_t k = 0; k < 3; ++k) ASSERT_EQ(out[x * 3 + k], in[2 * x * 3 + k]) << "pixel " << x << " channel " << k;
}

TEST(ClassicImageProcess, NearestDoublesLinesInOneCall) {
  CImageProcess_Parameter_Scale s = Scale(4, 300, 4, 600, false);
  CImageProcess_InitializeParameter list[] = {{kz::IMAGEPROCESS_NearestScale, &s}};
  CImageProcess p;
  ASSERT_TRUE(p.Initialize(1, list));
  const std::vector<uint8_t> in = Image(300, 4);
  const std::vector<uint8_t> out = Pass(p, in);
  ASSERT_EQ(out.size(), 600u * 4);
  for (uint32_t l = 0; l < 600; ++l) ASSERT_EQ(memcmp(&out[l * 4], &in[(l / 2) * 4], 4), 0) << "line " << l;
}

TEST(ClassicImageProcess, ByRateHalfGivesHalfTheLines) {
  CImageProcess_Parameter_Scale s = Scale(8, 0, 8, 0, false);
  // Both lengths are 0 here, so the line count can come only from the fraction 1 / 2: 100 lines
  // in, 50 out.
  s.blYByRate = 1, s.dwYRateFraction[0] = 1, s.dwYRateFraction[1] = 2;
  CImageProcess_InitializeParameter list[] = {{kz::IMAGEPROCESS_NearestScale, &s}};
  CImageProcess p;
  ASSERT_TRUE(p.Initialize(1, list));
  EXPECT_EQ(Pass(p, Image(100, 8)).size(), 50u * 8);
}

TEST(ClassicImageProcess, BilinearClampsPastTheLastPixel) {
  CImageProcess_Parameter_Scale s = Scale(2, 1, 4, 1, true);
  CImageProcess_InitializeParameter list[] = {{kz::IMAGEPROCESS_BiLinearScale, &s}};
  CImageProcess p;
  ASSERT_TRUE(p.Initialize(1, list));
  const std::vector<uint8_t> in = {10, 20, 30, 110, 120, 130};
  const std::vector<uint8_t> out = Pass(p, in);
  // Four pixels of three bytes. Only the first and last are compared below, which leaves the
  // rounding of the blended pixels between them open.
  ASSERT_EQ(out.size(), 12u);
  // Positions 0, 0.5, 1, 1.5: the last lies past pixel 1 and takes it.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), (std::vector<uint8_t>{10, 20, 30}));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 9, out.end()), (std::vector<uint8_t>{110, 120, 130}));
}

TEST(ClassicImageProcess, SameImageWhateverTheBlockSplit) {
  struct Row {
    const char *name;
    uint32_t kind;
    CImageProcess_Parameter_Scale scale;
  } rows[] = {
      {"nearest 300 to 200 colour", kz::IMAGEPROCESS_NearestScale, Scale(30, 90, 20, 60, true)},
      {"nearest 300 to 600 grey", kz::IMAGEPROCESS_NearestScale, Scale(30, 90, 60, 180, false)},
      {"bilinear 300 to 200 colour", kz::IMAGEPROCESS_BiLinearScale, Scale(30, 90, 20, 60, true)},
      // Enlarging bilinear lines at the end of a block lie past its last
      // line and take that line alone, so its output follows the split.
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Bytes per source line, 30 * 3 = 90 for the colour rows; pieces are cut at multiples of this
    // so that a line is never split.
    const uint32_t bpl = r.scale.dwSrcWidth * (r.scale.blColor ? 3 : 1);
    const std::vector<uint8_t> in = Image(r.scale.dwSrcLength, bpl);
    CImageProcess_InitializeParameter list[] = {{r.kind, const_cast<CImageProcess_Parameter_Scale *>(&r.scale)}};
    CImageProcess whole;
    ASSERT_TRUE(whole.Initialize(1, list));
    // The reference result comes from one call with the whole image; its size is checked first,
    // since an empty result on both sides would otherwise compare equal.
    const std::vector<uint8_t> expected = Pass(whole, in);
    EXPECT_EQ(expected.size(), size_t(r.scale.dwDestLength) * r.scale.dwDestWidth * (r.scale.blColor ? 3 : 1));
    // 90 lines do not divide evenly by 7 or 64, so the last pieces are short: 6 lines after twelve
    // of 7, and 26 after one of 64.
    for (uint32_t piece : {1u, 7u, 64u}) {
      SCOPED_TRACE(testing::Message() << piece << "-line pieces");
      // A new runner for each split, so that no position or line carried over from the previous
      // image can affect this one.
      CImageProcess p;
      ASSERT_TRUE(p.Initialize(1, list));
      std::vector<uint8_t> got;
      for (uint32_t l = 0; l < r.scale.dwSrcLength; l += piece) {
        // Limits the last piece to the lines that remain, which keeps the iterators below inside
        // the image.
        const uint32_t n = std::min(piece, r.scale.dwSrcLength - l);
        std::vector<uint8_t> part(in.begin() + size_t(l) * bpl, in.begin() + size_t(l + n) * bpl);
        const std::vector<uint8_t> out = Pass(p, part);
        got.insert(got.end(), out.begin(), out.end());
      }
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(ClassicImageProcess, SharedStagesRunInTheClassicRunner) {
  kz::CImageProcess_Parameter_ColorToGray g;
  memset(&g, 0, sizeof g);
  // Two pixels with filter 2, which takes the middle byte of each: 2 from {1, 2, 3} and 5 from {4,
  // 5, 6}.
  g.Pixel = 2, g.ColorFilter = 2;
  CImageProcess_InitializeParameter list[] = {{kz::IMAGEPROCESS_C24ToG8, &g}};
  CImageProcess p;
  ASSERT_TRUE(p.Initialize(1, list));
  EXPECT_EQ(Pass(p, {1, 2, 3, 4, 5, 6}), (std::vector<uint8_t>{2, 5}));
  EXPECT_TRUE(p.Reset());
}

}  // namespace
