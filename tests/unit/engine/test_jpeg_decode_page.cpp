// Page rules of the JPEG decode thread.
#include <gtest/gtest.h>

#include "device/KzStatus.h"
#include "engine/JpegDecodePage.h"

using namespace kz;

TEST(JpegDecodePage, StripHeight) {
  struct Row {
    uint32_t buffer, bpl, lines;
  };
  const Row rows[] = {{5100 * 48, 5100, 48}, {5100 * 47, 5100, 32}, {5100 * 15, 5100, 0},
                      {1000, 0, 0},          {0xFFFFFFFFu, 1, 0xFFFFFFF0u}};
  for (const Row &r : rows) EXPECT_EQ(JpegDecodeStripHeight(r.buffer, r.bpl), r.lines) << r.buffer << " " << r.bpl;
}

TEST(JpegDecodePage, LinesAndPadding) {
  struct Row {
    uint32_t page, lineNum;
    bool f64, fixed;
    uint32_t decode, padding;
  };
  const Row rows[] = {
      {3000, 3300, true, true, 3000, 300},      // padded up to LineNum
      {3500, 3300, true, true, 3300, 0},        // cut to LineNum
      {70000, 70016, true, true, 70000, 16},    // 32-bit counts past 65535
      {65536, 65536, false, false, 65536, 0},   // a 65536-line page keeps its lines
      {3500, 3300, false, false, 3300, 0},      // open length: cut, no padding
      {3000, 3300, false, true, 3000, 0},       // fixed length without feature 64: as it came
      {3500, 3300, false, true, 3500, 0},
      {0, 3300, false, false, 0, 0},
  };
  for (const Row &r : rows) {
    const JpegPageLines l = JpegDecodePageLines(r.page, r.lineNum, r.f64, r.fixed);
    EXPECT_EQ(l.decode, r.decode) << r.page << " " << r.lineNum;
    EXPECT_EQ(l.padding, r.padding) << r.page << " " << r.lineNum;
  }
}

TEST(JpegDecodePage, SamplingForScanMode) {
  EXPECT_EQ(JpegSamplingForScanMode(0x03000004u), 3);
  EXPECT_EQ(JpegSamplingForScanMode(0x04000004u), 1);
  EXPECT_EQ(JpegSamplingForScanMode(0x05000004u), 0);
  EXPECT_EQ(JpegSamplingForScanMode(0x06000002u), 0);
  EXPECT_EQ(JpegSamplingForScanMode(0x00000004u), -1);
}

TEST(JpegDecodePage, DecodedGeometryAgainstPageInformation) {
  struct Row {
    uint32_t w, h, comps, pageW, bpl, lines;
    int64_t status;
  };
  const Row rows[] = {
      {1700, 2200, 3, 1700, 5100, 2200, 0},
      {1700, 2200, 1, 1700, 1700, 2000, 0},
      {1600, 2200, 3, 1700, 5100, 2200, KZ_UNKNOWN_ERROR},  // narrower stream than the page says
      {1700, 2200, 1, 1700, 5100, 2200, KZ_UNKNOWN_ERROR},  // grey stream for a colour page
      {1700, 2000, 3, 1700, 5100, 2200, KZ_UNKNOWN_ERROR},  // fewer lines than to decode
      {0, 2200, 3, 0, 0, 2200, KZ_UNKNOWN_ERROR},
  };
  for (const Row &r : rows)
    EXPECT_EQ(JpegCheckDecodedGeometry(r.w, r.h, r.comps, r.pageW, r.bpl, r.lines), r.status) << r.w << "x" << r.h;
}
