// The page rules of an IR and UV scan: the split of IR+UV pixels into the
// IR and UV lines (also across payloads that cut a pixel), the window
// marks of the channels, the device pages of the application's pages and
// each page's own parameter.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "engine/DeIRUVThread.h"
#include "models/CScanner.h"

namespace {

using namespace kz;

std::vector<uint8_t> Pixels(uint32_t count) {
  std::vector<uint8_t> v(size_t(count) * 3);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 7 + 1);
  return v;
}

// Three lines of four pixels (36 bytes): IR and UV pages of 12 bytes.
TEST(IrUvSplit, ThreeLinesOfFourPixels) {
  const std::vector<uint8_t> in = Pixels(12);
  uint8_t ir[12], uv[12], carry[2];
  uint32_t carried = 0;
  ASSERT_EQ(SplitIrUvPixels(in.data(), 36, ir, uv, carry, &carried), 12u);
  EXPECT_EQ(carried, 0u);
  for (int p = 0; p < 12; ++p) {
    EXPECT_EQ(ir[p], in[3 * p + 1]) << p;
    EXPECT_EQ(uv[p], in[3 * p + 2]) << p;
  }
}

// Payloads cut anywhere give the same IR and UV bytes as one payload.
TEST(IrUvSplit, PayloadsThatCutPixels) {
  const std::vector<uint8_t> in = Pixels(40);
  for (uint32_t cut : {1u, 2u, 4u, 5u, 7u, 13u, 64u}) {
    std::vector<uint8_t> ir(40), uv(40);
    uint8_t carry[2];
    uint32_t carried = 0, out = 0;
    for (uint32_t at = 0; at < in.size(); at += cut) {
      const uint32_t n = std::min<uint32_t>(cut, uint32_t(in.size()) - at);
      out += SplitIrUvPixels(in.data() + at, n, ir.data() + out, uv.data() + out, carry, &carried);
    }
    ASSERT_EQ(out, 40u) << "cut " << cut;
    EXPECT_EQ(carried, 0u) << "cut " << cut;
    for (int p = 0; p < 40; ++p) {
      EXPECT_EQ(ir[p], in[3 * p + 1]) << "cut " << cut << " pixel " << p;
      EXPECT_EQ(uv[p], in[3 * p + 2]) << "cut " << cut << " pixel " << p;
    }
  }
}

struct PageRow {
  uint32_t appPage;
  uint32_t devicePage;
};

// Normal pages are the odd device pages, IR and UV pages the even ones.
TEST(IrUvPages, DevicePageOfAnApplicationPage) {
  const PageRow rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 4}, {6, 4}, {7, 5}, {300, 200}};
  for (const PageRow &r : rows) EXPECT_EQ(IrUvDevicePage(r.appPage), r.devicePage) << r.appPage;
}

TEST(IrUvPages, DevicePagesOfAJob) {
  const PageRow rows[] = {{0, 0}, {1, 2}, {2, 2}, {3, 2}, {4, 4}, {6, 4}, {7, 6}, {0xFFFFFFFFu, 0xAAAAAAAAu}};
  for (const PageRow &r : rows) EXPECT_EQ(IrUvDevicePages(r.appPage), r.devicePage) << r.appPage;
}

TEST(IrUvPages, ParameterOfEachPage) {
  SCANPARAMETER_UNION a;
  memset(&a, 0, sizeof(a));
  a.ScanMode = 0x0A000004;
  a.BitsPerPixel = 24;
  a.PixelNum = 100;
  a.BytesPerLine = 300;
  a.LineNum = 50;
  struct Row {
    uint32_t page, mode, bits, bpl;
  } rows[] = {{1, 4, 24, 300}, {2, 6, 8, 100}, {3, 7, 8, 100}, {4, 4, 24, 300}, {6, 7, 8, 100}};
  for (const Row &r : rows) {
    const SCANPARAMETER_UNION p = IrUvPageParameter(a, r.page);
    EXPECT_EQ(p.ScanMode, r.mode) << r.page;
    EXPECT_EQ(p.BitsPerPixel, r.bits) << r.page;
    EXPECT_EQ(p.BytesPerLine, r.bpl) << r.page;
    EXPECT_EQ(p.LineNum, 50u) << r.page;
    EXPECT_EQ(p.PixelNum, 100u) << r.page;
  }
  a.ScanMode = 4;
  EXPECT_EQ(IrUvPageParameter(a, 2).ScanMode, 4u);
}

TEST(IrUvWindow, ChannelMarksAndPageKinds) {
  KZ_WindowDataSet_VER2 w;
  memset(&w, 0, sizeof(w));
  uint8_t *b = reinterpret_cast<uint8_t *>(&w);
  b[42] = 0x80;  // colour 24 bits
  MarkInfraredChannels(&w, 10);
  EXPECT_EQ(b[39], 3);
  memset(&w, 0, sizeof(w));
  MarkInfraredChannels(&w, 8);
  EXPECT_EQ(b[39], 1);
  MarkInfraredChannels(&w, 4);
  EXPECT_EQ(b[39], 1);
  memset(&w, 0, sizeof(w));
  b[42] = 0x80;
  MarkInfraredPage(&w, 2);
  EXPECT_EQ(b[39], 0x02);
  EXPECT_EQ(b[40], 0x00);
  EXPECT_EQ(b[41], 0x04);
  EXPECT_EQ(b[42], 0x00);
  b[39] = b[40] = b[41] = 0;
  b[42] = 0x80;
  MarkInfraredPage(&w, 3);
  EXPECT_EQ(b[39], 0x03);
  EXPECT_EQ(b[42], 0x80);
}

}  // namespace
