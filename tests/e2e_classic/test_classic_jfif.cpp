// A model that delivers JPEG files (the test build jfif/libkzdrv.so): each
// device JPEG page reaches the application as one JFIF stream that
// libjpeg decodes without a warning, near the scanned page.
#include "ClassicJpegFixture.h"
#include "LibjpegDecode.h"

namespace {

using namespace jpegtable;
using kzt::LibjpegDecode;
using kzt::LibjpegDecoded;

struct JfifCase {
  const char *name;
  Request request;
  bool ownHeader;
};

class ClassicJfifPages : public ClassicJpegTest, public ::testing::WithParamInterface<JfifCase> {};

TEST_P(ClassicJfifPages, PageIsOneStreamNearThePage) {
  const JfifCase c = GetParam();
  ClassicProfile p = Profile();
  p.jpegOwnHeader = c.ownHeader;
  Open(p);
  Set(c.request);
  ASSERT_EQ(scan.StartScanJob(), 1);
  ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
  const PageRead page = ReadPage(1000);
  EXPECT_EQ(page.failures, 0) << api.Status().second;
  EXPECT_TRUE(page.lastStatus & kPageEnd);
  EXPECT_EQ(page.jpegResultLength, c.request.lines);
  ASSERT_GE(page.bytes.size(), 4u);
  EXPECT_EQ(page.bytes[0], 0xFF);
  EXPECT_EQ(page.bytes[1], 0xD8);
  const LibjpegDecoded d = LibjpegDecode(page.bytes);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.warnings, 0);
  EXPECT_EQ(d.width, c.request.pixels);
  EXPECT_EQ(d.height, c.request.lines);
  EXPECT_EQ(d.components, c.request.Channels());
  EXPECT_GE(Psnr(d.pixels, c.request.Bpl(), c.request.lines, c.request.Channels()), 40.0);
  EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
  EXPECT_EQ(api.Status(), std::make_pair(0u, uint64_t(0)));
}

const JfifCase kJfifRows[] = {
    {"mode_7", {7, 24, 128, 300, 64, 40}, false},
    {"mode_8_device_tables", {8, 24, 80, 300, 64, 40}, false},
    {"mode_9", {9, 24, 128, 300, 64, 40}, false},
    {"mode_10", {10, 24, 128, 300, 64, 40}, false},
    {"mode_11", {11, 8, 128, 300, 64, 40}, false},
    {"first_strip_with_its_own_header", {9, 24, 128, 300, 64, 40}, true},
    {"wide_page", {9, 24, 128, 300, 1200, 600}, false},
};
INSTANTIATE_TEST_SUITE_P(Rows, ClassicJfifPages, ::testing::ValuesIn(kJfifRows),
                         [](const ::testing::TestParamInfo<JfifCase> &i) { return std::string(i.param.name); });

// A strip the writer refuses fails the page with 157/2010; the next job
// delivers its stream.
TEST_F(ClassicJpegTest, CorruptStripFailsTheWrappedPage) {
  ClassicProfile p = Profile();
  p.jpegFault = ClassicJpegFault::Corrupt;
  p.jpegFaultSheets = {0};
  Open(p);
  Request r{9, 24, 128, 300, 64, 40};
  Set(r);
  ASSERT_EQ(scan.StartScan(), 1);
  const PageRead page = ReadPage(4096);
  EXPECT_EQ(page.failures, 1);
  EXPECT_EQ(scan.StopScan(), 0);
  EXPECT_EQ(api.Status(), std::make_pair(157u, uint64_t(2010)));
  EXPECT_TRUE(TasksBackTo(baseTasks));
  ASSERT_EQ(scan.StartScan(), 1);
  const PageRead next = ReadPage(4096);
  EXPECT_EQ(next.failures, 0);
  const LibjpegDecoded d = LibjpegDecode(next.bytes);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.warnings, 0);
  EXPECT_EQ(scan.StopScan(), 1);
}

// Both sides of a sheet: the front page and then the rear page each reach
// the application as a stream of their own, near that side's page.
TEST_F(ClassicJpegTest, DuplexSheetIsOneStreamPerSide) {
  Open(DuplexProfile());
  const Request r{9, 24, 128, 300, 64, 40};
  Set(r, 4);
  ASSERT_EQ(scan.StartScanJob(), 1);
  for (uint32_t side = 0; side < 2; ++side) {
    SCOPED_TRACE(side ? "rear page" : "front page");
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    const PageRead page = ReadPage(1000);
    EXPECT_EQ(page.failures, 0) << api.Status().second;
    EXPECT_TRUE(page.lastStatus & kPageEnd);
    EXPECT_EQ(page.jpegResultLength, r.lines);
    const LibjpegDecoded d = LibjpegDecode(page.bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.width, r.pixels);
    EXPECT_EQ(d.height, r.lines);
    EXPECT_GE(Psnr(d.pixels, r.Bpl(), r.lines, r.Channels(), side), 40.0);
    EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
  }
  EXPECT_EQ(*scan.blAPJobWorking, 0);
  EXPECT_EQ(Scans(), 1u) << "one SCAN for both sides";
}

// A rear strip the writer refuses fails the rear page with 157/2010 after
// the front page's stream came whole.
TEST_F(ClassicJpegTest, CorruptRearStripFailsTheWrappedRearPage) {
  ClassicProfile p = DuplexProfile();
  p.jpegFault = ClassicJpegFault::Corrupt;
  p.jpegFaultSheets = {0};
  p.jpegFaultOnRear = true;
  Open(p);
  Set(Request{9, 24, 128, 300, 64, 40}, 4);
  ASSERT_EQ(scan.StartScanJob(), 1);
  ASSERT_EQ(scan.StartScan(), 1);
  const PageRead front = ReadPage(4096);
  EXPECT_EQ(front.failures, 0);
  const LibjpegDecoded d = LibjpegDecode(front.bytes);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.warnings, 0);
  EXPECT_EQ(scan.StopScan(), 1);
  ASSERT_EQ(scan.StartScan(), 1);
  const PageRead rear = ReadPage(4096);
  EXPECT_EQ(rear.failures, 1);
  EXPECT_EQ(scan.StopScan(), 0);
  EXPECT_EQ(api.Status(), std::make_pair(157u, uint64_t(2010)));
  EXPECT_EQ(*scan.blAPJobWorking, 0);
  EXPECT_TRUE(TasksBackTo(baseTasks));
}

}  // namespace
