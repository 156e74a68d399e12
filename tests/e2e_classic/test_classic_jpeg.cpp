// Device JPEG through libkzdrv.so end to end: the simulated scanner codes
// its page as baseline JPEG and sends the plain coded data; the driver
// collects it, completes the stream from the end-of-page report and the
// job's tables, decodes it and hands out raw lines. Faults of the device's
// stream end the page with a status, and the next job scans correctly.
#include "ClassicJpegFixture.h"
#include "ClassicWire.h"

namespace {

using namespace jpegtable;

struct PageCase {
  const char *name;
  Request request;
  uint32_t deviceLines;  // 0: the request's
  bool ownHeader;
  bool driverTables;     // SEND 0x8B, else READ 0x8B
};

class ClassicJpegPages : public ClassicJpegTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(ClassicJpegPages, DecodedLinesNearThePage) {
  const PageCase c = GetParam();
  ClassicProfile p = Profile();
  p.jpegOwnHeader = c.ownHeader;
  if (c.deviceLines) p.sheetLines = {c.deviceLines};
  Open(p);
  Set(c.request);
  scanner->ClearExchanges();
  ExpectDecodedPage(c.request, c.deviceLines ? c.deviceLines : c.request.lines);
  const std::vector<ClassicExchange> t = TableExchanges();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].opcode, c.driverTables ? kSend : kRead);
  EXPECT_EQ(t[0].length, 128u);
  if (c.driverTables) {
    EXPECT_EQ(t[0].qualifier, 0x0D0A);
  }
}

const PageCase kPageRows[] = {
    {"colour_request_decoded_from_mode_8", {4, 24, 0, 300, 64, 40}, 0, false, true},
    {"grey_request_decoded_from_mode_11", {2, 8, 0, 300, 64, 40}, 0, false, true},
    {"mode_7_300dpi", {7, 24, 128, 300, 64, 40}, 0, false, true},
    {"mode_7_200dpi", {7, 24, 128, 200, 96, 48}, 0, false, true},
    {"mode_8_device_tables", {8, 24, 90, 300, 64, 40}, 0, false, false},
    {"mode_9_300dpi", {9, 24, 128, 300, 64, 40}, 0, false, true},
    {"mode_10_200dpi_device_tables", {10, 24, 60, 200, 96, 32}, 0, false, false},
    {"mode_11_200dpi", {11, 8, 128, 200, 96, 32}, 0, false, true},
    {"mode_11_300dpi_device_tables", {11, 8, 75, 300, 64, 40}, 0, false, false},
    // (Its stream holds data past the frame's height, which the library's
    // libjpeg-turbo adapter refuses: the own codec decodes it.)
    {"page_longer_than_linenum", {9, 24, 128, 300, 64, 40}, 72, false, true},
    {"page_shorter_than_linenum", {8, 24, 128, 300, 64, 40}, 24, false, true},
    {"first_strip_with_its_own_header", {8, 24, 128, 300, 64, 40}, 0, true, true},
    {"wide_page_of_several_strips", {9, 24, 128, 300, 1200, 600}, 0, false, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, ClassicJpegPages, ::testing::ValuesIn(kPageRows),
                         [](const ::testing::TestParamInfo<PageCase> &i) { return std::string(i.param.name); });

TEST_F(ClassicJpegTest, BatchOfTwoPagesDecodesEach) {
  Open();
  Request r{8, 24, 128, 300, 64, 40};
  tagScanParameter p = {};
  Set(r);
  memcpy(&p, scan.gSaveScanParameter, sizeof p);
  p.ScanMethod = 1;
  p.EnableBatchScan = 1;
  p.byPagesThisJob = 2;
  ASSERT_EQ(scan.SetScanParameter(&p), 1);
  ASSERT_EQ(scan.StartScanJob(), 1);
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    const PageRead got = ReadPage(5000);
    EXPECT_EQ(got.failures, 0);
    EXPECT_GE(Psnr(got.bytes, r.Bpl(), r.lines, 3), 40.0);
    EXPECT_EQ(scan.StopScan(), 1);
    EXPECT_EQ(*scan.blAPJobWorking, page == 0 ? 1 : 0);
  }
}

struct FaultCase {
  const char *name;
  ClassicJpegFault fault;
};

class ClassicJpegFaults : public ClassicJpegTest, public ::testing::WithParamInterface<FaultCase> {};

// The faulty page fails with 250/2023 at its StopScan within the bound, no
// thread stays, and the next job (a sound sheet) decodes.
TEST_P(ClassicJpegFaults, PageFailsAndTheNextJobScans) {
  const FaultCase c = GetParam();
  ClassicProfile p = Profile();
  p.jpegFault = c.fault;
  p.jpegFaultSheets = {0};
  Open(p);
  Request r{8, 24, 128, 300, 64, 40};
  Set(r);
  ASSERT_EQ(scan.StartScan(), 1);
  ExpectPageFails();
  ExpectDecodedPage(r, r.lines);
}

const FaultCase kFaultRows[] = {
    {"corrupt_strip", ClassicJpegFault::Corrupt},
    {"truncated_page", ClassicJpegFault::Truncated},
    {"information_disagrees_with_the_stream", ClassicJpegFault::WrongGeometry},
};
INSTANTIATE_TEST_SUITE_P(Rows, ClassicJpegFaults, ::testing::ValuesIn(kFaultRows),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

TEST_F(ClassicJpegTest, CancelMidPageThenTheNextJobScans) {
  Open();
  Request r{9, 24, 128, 300, 1200, 600};
  Set(r);
  ASSERT_EQ(scan.StartScan(), 1);
  CancelMidPage();
  Request small{8, 24, 128, 300, 64, 40};
  Set(small);
  ExpectDecodedPage(small, small.lines);
}

TEST_F(ClassicJpegTest, TerminateDriverMidPageIsBounded) {
  Open();
  Set(Request{9, 24, 128, 300, 1200, 600});
  ASSERT_EQ(scan.StartScan(), 1);
  TerminateMidPage();
}

// Both sides of a sheet in a device JPEG mode: the reference model sends
// the front page, then the rear page after the front's end of page (one
// SCAN); each page is decoded on its own and read as a page of the job.
struct DuplexCase {
  const char *name;
  Request request;
  uint32_t frontLines;  // 0: the request's
  uint32_t rearLines;   // 0: the request's
};

class ClassicJpegDuplexPages : public ClassicJpegTest, public ::testing::WithParamInterface<DuplexCase> {};

TEST_P(ClassicJpegDuplexPages, FrontThenRearPageDecoded) {
  const DuplexCase c = GetParam();
  ClassicProfile p = DuplexProfile();
  if (c.frontLines) p.sheetLines = {c.frontLines};
  if (c.rearLines) p.rearSheetLines = {c.rearLines};
  Open(p);
  Set(c.request, 4);
  ExpectDecodedSides(c.request, c.frontLines ? c.frontLines : c.request.lines,
                     c.rearLines ? c.rearLines : c.request.lines);
}

const DuplexCase kDuplexRows[] = {
    {"mode_7_300dpi", {7, 24, 128, 300, 64, 40}, 0, 0},
    {"mode_7_200dpi", {7, 24, 128, 200, 96, 48}, 0, 0},
    {"mode_8_300dpi", {8, 24, 128, 300, 64, 40}, 0, 0},
    {"mode_9_300dpi", {9, 24, 128, 300, 64, 40}, 0, 0},
    {"mode_10_200dpi_device_tables", {10, 24, 60, 200, 96, 32}, 0, 0},
    {"mode_11_300dpi_device_tables", {11, 8, 75, 300, 64, 40}, 0, 0},
    {"rear_shorter_than_the_front", {9, 24, 128, 300, 64, 40}, 0, 24},
    {"rear_longer_than_linenum", {9, 24, 128, 300, 64, 40}, 0, 56},
    {"wide_sides_of_several_strips", {9, 24, 128, 300, 1200, 600}, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Rows, ClassicJpegDuplexPages, ::testing::ValuesIn(kDuplexRows),
                         [](const ::testing::TestParamInfo<DuplexCase> &i) { return std::string(i.param.name); });

// A fault of the rear page's stream: the front page decodes, the rear page
// fails with 250/2023 at its StopScan within the bound, no thread stays,
// and the next job decodes both sides.
class ClassicJpegRearFaults : public ClassicJpegTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ClassicJpegRearFaults, RearPageFailsAndTheNextJobScans) {
  const FaultCase c = GetParam();
  ClassicProfile p = DuplexProfile();
  p.jpegFault = c.fault;
  p.jpegFaultSheets = {0};
  p.jpegFaultOnRear = true;
  Open(p);
  Request r{8, 24, 128, 300, 64, 40};
  Set(r, 4);
  ASSERT_EQ(scan.StartScanJob(), 1);
  ExpectDecodedSide(r, 0, r.lines);
  ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
  ExpectPageFails();
  ExpectDecodedSides(r, r.lines, r.lines);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClassicJpegRearFaults, ::testing::ValuesIn(kFaultRows),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

// A cancel or a driver stop while the rear page is read: bounded, every
// thread gone; after the cancel the next job decodes both sides.
class ClassicJpegRearPageTest : public ClassicJpegTest {
 protected:
  // A duplex job of a wide sheet whose front page was read whole, with
  // its rear page started.
  void StartWideRearPage() {
    Open(DuplexProfile());
    const Request big{9, 24, 128, 300, 1200, 600};
    Set(big, 4);
    ASSERT_EQ(scan.StartScanJob(), 1);
    ExpectDecodedSide(big, 0, big.lines);
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
  }
};

TEST_F(ClassicJpegRearPageTest, CancelMidRearPageThenTheNextJobScans) {
  StartWideRearPage();
  CancelMidPage();
  const Request small{8, 24, 128, 300, 64, 40};
  Set(small, 4);
  ExpectDecodedSides(small, small.lines, small.lines);
}

TEST_F(ClassicJpegRearPageTest, TerminateDriverMidRearPageIsBounded) {
  StartWideRearPage();
  TerminateMidPage();
}

// Both sides into two buffers at once does not go with a model whose
// device sends the sides of a JPEG sheet as pages one after the other: the
// parameter check refuses it, nothing reaches the device, and the same
// sheet scanned page by page decodes.
TEST_F(ClassicJpegTest, BothSidesTogetherInJpegIsRefused) {
  Open(DuplexProfile());
  const Request r{9, 24, 128, 300, 64, 40};
  Set(r, 4);
  tagScanParameter p;
  memcpy(&p, scan.gSaveScanParameter, sizeof p);
  p.ExtScanParam |= 0x0800;
  EXPECT_EQ(scan.SetScanParameter(&p), 0);
  EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
  EXPECT_EQ(scan.StartScan(), 0);
  EXPECT_EQ(*scan.blAPJobWorking, 0);
  EXPECT_EQ(Scans(), 0u);
  EXPECT_TRUE(TasksBackTo(baseTasks));
  Set(r, 4);
  ExpectDecodedSides(r, r.lines, r.lines);
}

// Duplex mode 5 on the wire: the rear page of each sheet is read without
// RESERVE UNIT and SCAN, the unit is released only after it, and a batch
// checks the media between its sheets.
TEST_F(ClassicJpegTest, ModeFiveReleasesTheUnitOnlyAfterTheRearPage) {
  struct Row {
    const char *name;
    Request request;
    uint32_t sheets;
    const char *wire;  // after the job start's media check
  } rows[] = {
      {"colour request, decoded from mode 8", {4, 24, 0, 300, 64, 40}, 1, "VSRL"},
      {"mode 9, a batch of two sheets", {9, 24, 128, 300, 64, 40}, 2, "VSRLMVSRL"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ClassicProfile p = DuplexProfile();
    p.feederSheets = int(row.sheets);
    api.TerminateDriver();
    bus.reset();  // before the scanner it serves
    scanner.reset();
    bus = std::make_unique<sim::UmockdevBus>();
    Open(p);
    const Request &r = row.request;
    Set(r, 4);
    tagScanParameter s = {};
    memcpy(&s, scan.gSaveScanParameter, sizeof s);
    s.EnableBatchScan = row.sheets > 1;
    s.byPagesThisJob = uint8_t(row.sheets > 1 ? 2 * row.sheets : 0);
    ASSERT_EQ(scan.SetScanParameter(&s), 1) << api.Status().second;
    ASSERT_EQ(scan.StartScanJob(), 1);
    for (uint32_t page = 0; page < 2 * row.sheets; ++page) {
      SCOPED_TRACE(page);
      ExpectDecodedSide(r, page % 2, r.lines);
      EXPECT_EQ(*scan.blAPJobWorking, page + 1 < 2 * row.sheets ? 1 : 0);
    }
    EXPECT_EQ(api.Status(), std::make_pair(0u, uint64_t(0)));
    EXPECT_EQ(e2e::PageCommands(scanner->Exchanges()), row.wire);
  }
}

// A corrupt front side of a duplex sheet fails the front page with
// 250/2023 within the bound while the device read thread goes on to the
// rear page; the job ends, no thread stays, and the next job decodes both
// sides.
TEST_F(ClassicJpegTest, CorruptFrontSideEndsTheDuplexJob) {
  ClassicProfile p = DuplexProfile();
  p.jpegFault = ClassicJpegFault::Corrupt;
  p.jpegFaultSheets = {0};
  Open(p);
  const Request r{8, 24, 128, 300, 64, 40};
  Set(r, 4);
  ASSERT_EQ(scan.StartScanJob(), 1);
  ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
  ExpectPageFails();
  ExpectDecodedSides(r, r.lines, r.lines);
}

}  // namespace
