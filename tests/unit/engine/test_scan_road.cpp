// Pure pieces of the raw scan road: the calibration arithmetic, the colour
// matrix word, the status list of a delivered block and the end-of-page
// fill.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "engine/APReadThread.h"
#include "engine/ScanCalibration.h"

namespace {

using namespace kz;

TEST(ScanCalibration, TrimmedMean) {
  struct Case {
    std::vector<uint16_t> values;
    uint16_t mean;
  } cases[] = {
      {{5, 1, 9, 7}, 4},              // k = 1: the largest of the first three leaves, mean of 1, 5, 7
      {{10}, 10},                     // one row: its value
      {{3, 3, 3, 3, 3, 3, 3}, 3},     // k = 2
      // m = 6, k = 2: the smallest (1) to the front, the largest of the
      // rest (100) after it; the mean of 2 to 6.
      {{100, 1, 2, 3, 4, 5, 6}, 4},
  };
  for (Case &c : cases) EXPECT_EQ(BubbleSort(c.values.data(), uint8_t(c.values.size())), c.mean);
  uint16_t none = 0;
  EXPECT_EQ(BubbleSort(&none, 0), 0);  // no rows: nothing is read
}

TEST(ScanCalibration, GainLimitsAndWideTargets) {
  struct Case {
    uint16_t target, mean, gain;
  } cases[] = {
      {0x100, 0x8000, 0x8000}, {0x40, 0x8000, 0x4000}, {0x200, 0x8000, 0xFFFF},
      {0x400, 0x8000, 0xFFFF},  // (0x400 << 22) needs more than 32 bits
      {0x100, 0, 0xFFFF},       // a mean of 0 counts as 1
  };
  for (const Case &c : cases) EXPECT_EQ(CalibrationGain(c.target, c.mean), c.gain) << c.target << "/" << c.mean;
}

TEST(ScanCalibration, ColorMatrixWord) {
  struct Case {
    double x;
    uint16_t word;
  } cases[] = {{0.299, 0x012B}, {1.0, 0x0400}, {-0.25, 0x10FA}, {(1 - 0.299) / 1.402, 0x01F4}, {0.0, 0}};
  for (const Case &c : cases) {
    uint16_t w = ConvertDoubleToColorMatrixWord(c.x);
    uint8_t b[2];
    memcpy(b, &w, 2);
    EXPECT_EQ(uint16_t(b[0] << 8 | b[1]), c.word) << c.x;  // device byte order
  }
}

TEST(ScanStatusList, Table) {
  struct Case {
    int64_t status, message;
    uint32_t eop, eof, eos;
    std::vector<int64_t> codes;
  } cases[] = {
      {0, 0, 1, 0, 0, {-2022}},
      {-60000, 0, 1, 0, 0, {-2022, -3101, -2022}},
      {-2005, -60001, 0, 0, 0, {-2005, -2022, -2039}},
      {0, -3101, 1, 1, 1, {-3101, -2045, -2038, -2022}},
      {-2013, 0, 0, 0, 0, {-2013}},
      {-69999, 0, 1, 0, 0, {-2022}},  // a combined code the table lacks adds nothing
  };
  for (const Case &c : cases) {
    STATUSLIST list;
    memset(&list, 0xEE, sizeof(list));
    AnalyzeStatusToList(c.status, c.message, c.eop, c.eof, c.eos, &list);
    EXPECT_EQ(list.Version, 200);
    EXPECT_EQ(list.Size, 88);
    std::vector<int64_t> got;
    for (int64_t v : list.Codes)
      if (v) got.push_back(v);
    EXPECT_EQ(got, c.codes) << c.status << "/" << c.message;
    EXPECT_EQ(list.Reserved4[0] | list.Reserved4[1] | list.Reserved4[2] | list.Reserved4[3], 0);
  }
}

TEST(ScanEndOfPageFill, ByModeAndDepth) {
  const uint8_t colour[3] = {0x11, 0x22, 0x33};
  struct Case {
    uint32_t mode;
    uint8_t bits;
    uint32_t size;
    std::vector<uint8_t> want;
  } cases[] = {
      {2, 8, 3, {0x11, 0x11, 0x11}},
      {2, 16, 5, {0x11, 0x11, 0x11, 0x11, 0xEE}},  // 16 bits: 0x11 x 257; the odd byte stays
      {4, 24, 7, {0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0xEE}},
      {4, 48, 6, {0x11, 0x11, 0x22, 0x22, 0x33, 0x33}},
      {0, 1, 2, {0x11, 0x11}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> buf(c.size, 0xEE);
    EOPPaddingForMode(c.mode, c.bits, buf.data(), c.size, colour);
    EXPECT_EQ(buf, c.want) << c.mode << "/" << int(c.bits);
  }
}

TEST(ScanJFIFWriterCodes, Map) {
  const int64_t want[] = {-2005, -2999, -2006, -2006, -2999, -2005, -2999, -2005};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(AnalyzeKZJFIFWriterErr(-8 + i), want[i]);
  EXPECT_EQ(AnalyzeKZJFIFWriterErr(1), 0);
  EXPECT_EQ(AnalyzeKZJFIFWriterErr(-9), 0);
}

TEST(ScanPaddingLines, InquiryColours) {
  KZ_InquiryData_UNION inq;
  memset(&inq, 0, sizeof(inq));
  const uint8_t colours[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  memcpy(inq.raw + 103, colours, 9);
  std::vector<uint8_t> grey(4, 0), colour(6, 0), other(2, 7);
  PaddingLines(grey.data(), 4, BGPADDING_1, &inq, 2);
  EXPECT_EQ(grey, std::vector<uint8_t>(4, 50));
  PaddingLines(colour.data(), 6, BGPADDING_2, &inq, 4);
  EXPECT_EQ(colour, (std::vector<uint8_t>{70, 80, 90, 70, 80, 90}));
  PaddingLines(other.data(), 2, BGPADDING_0, &inq, 0);
  EXPECT_EQ(other, std::vector<uint8_t>(2, 7));
}

}  // namespace
