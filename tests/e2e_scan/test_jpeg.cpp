// Scans whose device sends JPEG for a raw request (the reference model's
// device JPEG): the driver merges the device's stream, decodes it and
// delivers raw lines, on its own (plans 0x80 and 0xC0) or before the
// software stages (plan 0xA1), end to end through the exported calls on
// both front ends; and the faults of a device JPEG page.
#include <gtest/gtest.h>

#include <cmath>

#include "FrontEnds.h"
#include "TestCodes.h"

namespace {

using namespace e2e;
using namespace kzt;
using Clock = std::chrono::steady_clock;

uint32_t Channels(Mode m) { return m == Mode::Color ? 3 : 1; }

// The reference profile with device JPEG for colour and grey requests.
sim::Profile JpegProfile(uint32_t sheets, uint32_t lines, Mode mode) {
  sim::Profile p = ScanProfile(sheets, lines);
  p.inquiry[52] |= 0x10;  // device JPEG colour
  p.inquiry[51] |= 0x01;  // device JPEG grey
  p.smoothChannels = Channels(mode);
  return p;
}

double Psnr(const std::vector<uint8_t> &got, uint32_t bpl, uint32_t lines, uint32_t channels, uint32_t side = 0) {
  double se = 0;
  for (uint32_t l = 0; l < lines; ++l)
    for (uint32_t x = 0; x < bpl; ++x) {
      const double d = double(got[size_t(l) * bpl + x]) - sim::SmoothPageByte(side, l, x, channels);
      se += d * d;
    }
  const double mse = se / (double(bpl) * lines);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct JpegCase {
  const char *name;
  Mode mode;
  uint32_t pageLines;  // the device's page
  uint32_t lineNum;    // the application's
  bool fixedLength;
  uint32_t block;
};

class DeviceJpegPages : public ScanTable<JpegCase> {};

// Two feeder pages: the exact line count (padded to LineNum with a fixed
// length), the decoded lines within 40 dB of the device's page.
TEST_P(DeviceJpegPages, DecodedLinesNearThePage) {
  const JpegCase c = row();
  sim::UsbScanner &s = Add(JpegProfile(2, c.pageLines, c.mode));
  uint32_t h = Open();
  ScanRequest req;
  req.mode = c.mode;
  req.method = 1;
  req.pixels = 320;
  req.lines = c.lineNum;
  req.fixedLength = c.fixedLength;
  req.jobPages = 2;
  ASSERT_EQ(SetParameter(h, req), 0);
  const uint32_t bpl = BytesPerLine(req);
  const uint32_t want = c.fixedLength ? c.lineNum : std::min(c.pageLines, c.lineNum);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet) {
    PageRun r = RunPage(h, rec, c.block);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    EXPECT_TRUE(r.page.ended);
    ASSERT_EQ(r.page.bytes.size(), size_t(bpl) * want) << "sheet " << sheet;
    const uint32_t image = std::min(c.pageLines, want);
    EXPECT_GE(Psnr(r.page.bytes, bpl, image, Channels(c.mode)), 40.0) << "sheet " << sheet;
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
  EXPECT_EQ(s.SentRecords().count(0x8B), 1u) << "the driver's quantisation tables";
}

const JpegCase kJpegRows[] = {
    {"color_fixed_whole_page", Mode::Color, 200, 200, true, 0},
    {"color_fixed_short_page_padded", Mode::Color, 150, 200, true, 0},
    {"color_variable_length", Mode::Color, 150, 200, false, 0},
    {"color_fixed_blocks_of_7000", Mode::Color, 200, 200, true, 7000},
    {"gray_fixed", Mode::Gray, 120, 120, true, 0},
    {"color_tall_page_many_strips", Mode::Color, 1200, 1200, true, 65536},
};
E2E_TABLE(DeviceJpegPages, JpegCase, kJpegRows, NameField<JpegCase>);

// Device JPEG before the software stages: the reference model scales a
// 150 dpi request from its 300 x 200 dpi scan.
class DeviceJpegStages : public ScanBoth {};

TEST_P(DeviceJpegStages, ScaledPageHasTheApplicationGeometry) {
  Add(JpegProfile(1, 80, Mode::Color));
  uint32_t h = Open();
  SCANPARAMETER_UNION p = Parameter(ScanRequest{});
  p.ScanMethod = 1;
  p.XRes = p.YRes = 150;
  p.Width = 320;
  p.Length = 120;
  p.PixelNum = 160;
  p.LineNum = 60;
  p.BytesPerLine = 480;
  p.JobPages = 1;
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  EXPECT_TRUE(r.page.ended);
  EXPECT_EQ(r.page.bytes.size(), size_t(p.BytesPerLine) * p.LineNum);
  EXPECT_EQ(api.StopJob(0, &h), 0);
}
E2E_BOTH(DeviceJpegStages);

// Duplex device JPEG: the sides come as packet streams of their own (modes
// 6 and 7, plan 0x84; with the software stages of a 150 dpi request, plan
// 0xA5) or as device pages in turn (modes 4 and 5, plan 0x80); each side is
// decoded to the application's lines. Interleaved streams (modes 1 to 3)
// pair the rear bytes with the front packets and cannot carry JPEG sides:
// the job start refuses them.
struct DuplexJpegCase {
  const char *name;
  uint8_t mode;
  bool scaled;  // a 150 dpi request the model scales from its scan
  int32_t start;
};

class DeviceJpegDuplex : public ScanTable<DuplexJpegCase> {};

TEST_P(DeviceJpegDuplex, BothSidesDecoded) {
  const DuplexJpegCase c = row();
  const uint32_t lines = 120;
  sim::Profile prof = JpegProfile(2, c.scaled ? lines * 200 / 300 : lines, Mode::Color);
  prof.duplex = c.mode == 0 || c.mode == 7 ? sim::DuplexTransfer::Alternating
                : c.mode <= 3              ? sim::DuplexTransfer::Interleaved
                                           : sim::DuplexTransfer::Consecutive;
  if (c.mode == 6) prof.endOfPage.code = sim::EndCode::EndOfFile;
  prof.duplexMode = c.mode;
  prof.deMuxLines = c.mode >= 1 && c.mode <= 3 ? 8 : 0;
  Add(prof);
  uint32_t h = Open();
  ScanRequest req;
  req.method = 4;
  req.lines = lines;
  SCANPARAMETER_UNION p = Parameter(req);
  if (c.scaled) {
    p.XRes = p.YRes = 150;
    p.PixelNum = 160;
    p.LineNum = lines / 2;
    p.Width = 320;
    p.Length = lines;
    p.BytesPerLine = 480;
  }
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  if (c.start != 0) {
    EXPECT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 0), c.start);
    EXPECT_EQ(api.StopJob(0, &h), 0);
    return;
  }
  for (uint32_t sheet = 0; sheet < 2; ++sheet)
    for (uint32_t side = 0; side < 2; ++side) {
      PageRun r = RunPage(h, rec, 0);
      ASSERT_EQ(r.start, 0) << "sheet " << sheet << " side " << side;
      EXPECT_EQ(r.stop, 0) << "sheet " << sheet << " side " << side;
      EXPECT_TRUE(r.page.ended) << "sheet " << sheet << " side " << side;
      ASSERT_EQ(r.page.bytes.size(), size_t(p.BytesPerLine) * p.LineNum) << "sheet " << sheet << " side " << side;
      if (!c.scaled) {
        EXPECT_GE(Psnr(r.page.bytes, p.BytesPerLine, p.LineNum, 3, side), 40.0) << "sheet " << sheet;
      }
    }
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const DuplexJpegCase kDuplexJpegRows[] = {
    {"mode_7_separate_streams", 7, false, 0},
    {"mode_6_files_of_their_own", 6, false, 0},
    {"mode_4_pages_in_turn", 4, false, 0},
    {"mode_7_scaled_on_both_sides", 7, true, 0},
    // A side of its own length cannot travel in a stream paired with the
    // other side's bytes.
    {"mode_0_paired_rear_refused", 0, false, kBadParameter},
    {"mode_1_interleaved_refused", 1, false, kBadParameter},
    {"mode_2_interleaved_refused", 2, false, kBadParameter},
    {"mode_3_interleaved_refused", 3, false, kBadParameter},
};
E2E_TABLE(DeviceJpegDuplex, DuplexJpegCase, kDuplexJpegRows, NameField<DuplexJpegCase>);

// A faulty first page: the scan ends within the bound with a status, no
// thread stays, and the next job scans the next sheet whole.
enum class JpegTrouble { BadSegment, Truncated, WrongGeometry, StopScanMidPage, TerminateDriverMidPage };

struct JpegFaultCase {
  const char *name;
  JpegTrouble trouble;
  int32_t status;  // what the page reports (0: not checked)
};

class DeviceJpegFaults : public ScanTable<JpegFaultCase> {};

TEST_P(DeviceJpegFaults, BoundedNoThreadLeftNextJobScans) {
  const JpegFaultCase c = row();
  // More sheets than the pipes hold ahead of a slow application.
  sim::Profile prof = JpegProfile(40, 400, Mode::Color);
  if (c.trouble == JpegTrouble::BadSegment) prof.jpegFault = sim::JpegFault::BadSegment;
  if (c.trouble == JpegTrouble::Truncated) prof.jpegFault = sim::JpegFault::Truncated;
  if (c.trouble == JpegTrouble::WrongGeometry) prof.jpegFault = sim::JpegFault::WrongGeometry;
  prof.jpegFaultSheets = {0};
  Add(prof);
  uint32_t h = Open();
  ScanRequest req;
  req.method = 1;
  req.lines = 400;
  ASSERT_EQ(SetParameter(h, req), 0);
  const uint32_t bpl = BytesPerLine(req);
  const int driverTasks = TaskCount();
  Recorder rec;
  if (c.trouble == JpegTrouble::StopScanMidPage || c.trouble == JpegTrouble::TerminateDriverMidPage) {
    rec.onBlock = [](Recorder &, const Block &) -> int32_t {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return 0;
    };
    ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, bpl * 16), 0);
    ASSERT_TRUE(rec.WaitBlocks(2));
    auto t = Clock::now();
    if (c.trouble == JpegTrouble::TerminateDriverMidPage) {
      EXPECT_EQ(api.TerminateDriver(), 0);
      EXPECT_LT(MsSince(t), kBoundMs);
      // The driver is stopped: the tear-down counts the threads.
      started = false;
      rec.onBlock = nullptr;
      return;
    }
    EXPECT_EQ(api.StopScan(0, &h, 1), kCancelled);
    EXPECT_LT(MsSince(t), kBoundMs);
  } else {
    PageRun r = RunPage(h, rec, 0);
    ASSERT_EQ(r.start, 0);
    if (c.status) {
      EXPECT_TRUE(r.page.Has(c.status) || r.stop == c.status) << "stop " << r.stop;
      EXPECT_NE(r.stop, 0);
    }
  }
  rec.onBlock = nullptr;
  rec.Take();
  auto t = Clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t), kBoundMs);
  EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;

  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  ASSERT_EQ(r.page.bytes.size(), size_t(bpl) * req.lines);
  EXPECT_GE(Psnr(r.page.bytes, bpl, req.lines, 3), 40.0);
  const int last = api.StopJob(0, &h);
  EXPECT_TRUE(last == 0 || last == kCancelled) << last;
  EXPECT_TRUE(TasksBackTo(driverTasks));
}

const JpegFaultCase kJpegFaultRows[] = {
    {"bad_segment_length", JpegTrouble::BadSegment, kBadParameter},
    {"truncated_stream", JpegTrouble::Truncated, 0},
    {"page_info_disagrees_with_stream", JpegTrouble::WrongGeometry, kUnknownError},
    {"stopscan_mid_page", JpegTrouble::StopScanMidPage, 0},
    {"terminate_driver_mid_page", JpegTrouble::TerminateDriverMidPage, 0},
};
E2E_TABLE(DeviceJpegFaults, JpegFaultCase, kJpegFaultRows, NameField<JpegFaultCase>);

}  // namespace
