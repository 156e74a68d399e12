// The JPEG encode thread's descriptor for each application JPEG mode, and
// the read thread's rule for when the head of a page's JPEG bytes can go to
// the stream writer.
#include <gtest/gtest.h>

#include <vector>

#include "engine/APReadJfif.h"
#include "engine/JpegEncodeThread.h"

namespace {

using namespace kz;

// scanMode and bits go into JpegEncodeSetup; the last four fields are compared with what it
// writes.
struct SetupRow {
  const char *name;
  uint32_t scanMode, bits;
  uint8_t inMode;
  uint16_t outMode;
  uint8_t quality;
  uint8_t samplesPerPixel;
};

// The last row has a zero top byte, unlike the others, yet its descriptor must still be filled:
// input mode 0, output 0x2000 and the quality of colour_444.
const SetupRow kSetupRows[] = {
    {"colour_411", 0x03000004, 24, 4, 0x2004, 0x3A, 3},
    {"colour_4v2v2", 0x04000004, 24, 4, 0x2004, 0x1A, 3},
    {"colour_444", 0x05000004, 24, 4, 0x2004, 0x0A, 3},
    {"grey", 0x06000002, 8, 2, 0x2002, 0x0A, 1},
    {"other_mode", 0x00000004, 24, 0, 0x2000, 0x0A, 3},
};

class EncodeSetup : public ::testing::TestWithParam<SetupRow> {};

TEST_P(EncodeSetup, ModeQualityAndGeometry) {
  const SetupRow &r = GetParam();
  NIDATA ni;
  // The non-zero fill exposes fields that the setup leaves untouched: PVJPGImageId, for one, must
  // really be written as 0.
  memset(&ni, 0xAB, sizeof(ni));
  // A line is 1920 bytes at 24 bits and 640 at 8. Unequal resolutions, 300 and 200, would show X
  // and Y swapped.
  JpegEncodeSetup(r.scanMode, r.bits, 640, 640 * r.bits / 8, 300, 200, &ni);
  EXPECT_EQ(ni.InImage.ScanType, 1);
  EXPECT_EQ(ni.InImage.ScanMode, r.inMode);
  EXPECT_EQ(ni.OutImage.OutMode, r.outMode);
  EXPECT_EQ(ni.OutImage.Gray.JPEGQuality, r.quality);
  EXPECT_EQ(ni.OutImage.Color.JPEGQuality, r.quality);
  EXPECT_EQ(ni.OutImage.Gray.Compression, PVCOMPRESSION_JPEG);
  EXPECT_EQ(ni.OutImage.Color.Compression, PVCOMPRESSION_JPEG);
  EXPECT_EQ(ni.InImage.SamplePerPixel, r.samplesPerPixel);
  EXPECT_EQ(ni.InImage.BitsPerPixel, r.bits);
  EXPECT_EQ(ni.InImage.Pixel, 640u);
  EXPECT_EQ(ni.InImage.BytesPerLine, 640u * r.bits / 8);
  EXPECT_EQ(ni.InImage.XRes, 300);
  EXPECT_EQ(ni.InImage.YRes, 200);
  EXPECT_EQ(ni.PVJPGImageId, 0) << "a fresh crop slot";
}

INSTANTIATE_TEST_SUITE_P(Table, EncodeSetup, ::testing::ValuesIn(kSetupRows),
                         [](const ::testing::TestParamInfo<SetupRow> &i) { return std::string(i.param.name); });

struct HeadRow {
  const char *name;
  std::vector<uint8_t> head;
  bool complete;
};

// A segment length counts its own two bytes: in whole_scan_header, 0x0008 means six more bytes
// after it, and all six are there, while cut_scan_header has one. Bytes that cannot be parsed,
// such as a length of 1, count as complete, so a malformed head is not held back for more data.
const HeadRow kHeadRows[] = {
    {"empty", {}, false},
    {"soi_only", {0xFF, 0xD8}, false},
    {"plain_entropy_data", {0x12, 0x34, 0x56}, true},
    {"cut_in_a_segment_length", {0xFF, 0xD8, 0xFF, 0xDB, 0x00}, false},
    {"cut_in_a_segment", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 1, 2, 3}, false},
    {"whole_segment_no_scan_yet", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x03, 'x'}, false},
    {"cut_scan_header", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x03, 'x', 0xFF, 0xDA, 0x00, 0x08, 1}, false},
    {"whole_scan_header",
     {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x03, 'x', 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0},
     true},
    {"fill_bytes_before_a_marker", {0xFF, 0xD8, 0xFF, 0xFF, 0xDA, 0x00, 0x02}, true},
    {"not_a_marker_after_soi", {0xFF, 0xD8, 0xFF, 0x00, 0x00, 0x00}, true},
    {"length_below_two", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x01}, true},
};

class JfifHead : public ::testing::TestWithParam<HeadRow> {};

TEST_P(JfifHead, GoesToTheWriterOnceTheScanHeaderIsWhole) {
  EXPECT_EQ(JfifHeadComplete(GetParam().head), GetParam().complete);
}

INSTANTIATE_TEST_SUITE_P(Table, JfifHead, ::testing::ValuesIn(kHeadRows),
                         [](const ::testing::TestParamInfo<HeadRow> &i) { return std::string(i.param.name); });

TEST(JfifHead, AVeryLongHeadGoesAsItIs) {
  std::vector<uint8_t> head = {0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xF0};
  // Length 0xFFF0 ends the segment at offset 4 + 65520 = 65524, so twelve zero bytes follow it in
  // place of a scan header, and the head still counts as complete.
  head.resize(64 * 1024, 0);
  EXPECT_TRUE(JfifHeadComplete(head));
}

}  // namespace
