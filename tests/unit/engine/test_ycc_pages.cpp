// The YCC stages against the simulated device's YCC pages: the device's
// 4:2:2 planes and 4:2:0 blocks of its smooth colour page, converted back
// to colour by the stages, are that page within the chroma sampling's
// loss, in any block split of whole line pairs; the colour-to-4:2:0 stage
// of the page codes what the device codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "ScannerModel.h"
#include "engine/CImageProcess.h"

using namespace kz;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kPixels = 64, kLines = 40;

Bytes DevicePage(uint32_t form, uint32_t side) {
  const uint32_t bpl = form == 1 ? 2 * kPixels : kPixels * 3 / 2;
  Bytes b(size_t(bpl) * kLines);
  for (uint32_t l = 0; l < kLines; ++l)
    for (uint32_t x = 0; x < bpl; ++x) b[size_t(l) * bpl + x] = sim::YccPageByte(form, side, l, x, kPixels);
  return b;
}

Bytes ColourPage(uint32_t side) {
  Bytes b(size_t(kPixels) * 3 * kLines);
  for (uint32_t l = 0; l < kLines; ++l)
    for (uint32_t x = 0; x < kPixels * 3; ++x) b[size_t(l) * kPixels * 3 + x] = sim::SmoothPageByte(side, l, x, 3);
  return b;
}

template <class P>
Bytes RunStage(uint32_t kind, P param, const Bytes &in, size_t step) {
  CImageProcess ip;
  CImageProcess_InitializeParameter e{kind, &param};
  EXPECT_TRUE(ip.Initialize(1, &e)) << ip.GetLastError();
  EXPECT_TRUE(ip.Reset());
  Bytes out;
  for (size_t at = 0; at < in.size(); at += step) {
    const uint8_t *o = nullptr;
    uint32_t n = 0;
    EXPECT_TRUE(ip.Process(in.data() + at, uint32_t(std::min(step, in.size() - at)), o, n));
    out.insert(out.end(), o, o + n);
  }
  return out;
}

double Psnr(const Bytes &a, const Bytes &b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

struct Row {
  const char *name;
  uint32_t form;
  uint32_t side;
  uint32_t pairsPerBlock;  // 0: the whole page at once
};

class YccPages : public ::testing::TestWithParam<Row> {};

TEST_P(YccPages, StageGivesTheScannedPage) {
  const Row &r = GetParam();
  CImageProcess_Parameter_YCCToC24 p{};
  p.Pixel = kPixels;
  p.fYCCRPart = 0.299;
  p.fYCCGPart = 0.587;
  p.fYCCBPart = 0.114;
  const Bytes in = DevicePage(r.form, r.side);
  const size_t pair = r.form == 1 ? 4 * kPixels : 3 * kPixels;
  const size_t step = r.pairsPerBlock ? r.pairsPerBlock * pair : in.size();
  const uint32_t kind = r.form == 1 ? IMAGEPROCESS_PevrelYCC422ToC24 : IMAGEPROCESS_R2YCCToC24;
  const Bytes out = RunStage(kind, p, in, step);
  const Bytes want = ColourPage(r.side);
  ASSERT_EQ(out.size(), want.size());
  EXPECT_GE(Psnr(out, want), 35.0);
  // The same for every split into whole line pairs.
  EXPECT_EQ(out, RunStage(kind, p, in, in.size()));
}

const Row kRows[] = {
    {"pevrel_422_whole_page", 1, 0, 0},
    {"pevrel_422_pair_by_pair_rear", 1, 1, 1},
    {"r2_420_whole_page", 2, 0, 0},
    {"r2_420_three_pairs_a_block_rear", 2, 1, 3},
};
INSTANTIATE_TEST_SUITE_P(Table, YccPages, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

// The colour-to-4:2:0 stage of the smooth page codes the device's bytes:
// the stage truncates where the device rounds, one step at most.
TEST(YccEncode, StageCodesTheDeviceForm) {
  CImageProcess_Parameter_C24ToR2YCC p{};
  p.Pixel = kPixels;
  p.fYCCRPart = 0.299;
  p.fYCCGPart = 0.587;
  p.fYCCBPart = 0.114;
  const Bytes out = RunStage(IMAGEPROCESS_C24ToR2YCC, p, ColourPage(0), ColourPage(0).size());
  const Bytes device = DevicePage(2, 0);
  ASSERT_EQ(out.size(), device.size());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::abs(int(out[i]) - int(device[i])), 1) << "byte " << i;
}

}  // namespace
