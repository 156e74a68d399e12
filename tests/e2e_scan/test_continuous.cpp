// Continuous scans end to end through the exported calls on both front
// ends: the device pages of the feeder run on as one image, which the
// application reads in pages of its own length until the stream ends with
// the last sheet; a cancel ends the job within the bound and the next job
// scans.
#include <gtest/gtest.h>

#include "FrontEnds.h"
#include "TestCodes.h"

namespace {

using namespace e2e;
using namespace kzt;

struct ContinuousCase {
  const char *name;
  uint32_t sheets;
  uint32_t sheetLines;  // lines of each device page
  uint32_t pageLines;   // the application's page length
  bool fixedLength;
  uint32_t block;       // application block size in lines (0: whole page)
  Mode colour;
};

class ContinuousScan : public ScanTable<ContinuousCase> {};

std::vector<uint8_t> AllSheets(uint32_t sheets, uint32_t bpl, uint32_t lines) {
  std::vector<uint8_t> all;
  for (uint32_t s = 0; s < sheets; ++s) {
    const std::vector<uint8_t> page = ExpectedPage(s, bpl, lines);
    all.insert(all.end(), page.begin(), page.end());
  }
  return all;
}

// The application's pages are cut from the one image; the last page ends
// with the stream (end of scan) and the job with it.
TEST_P(ContinuousScan, OneImageInPagesOfTheApplication) {
  const ContinuousCase c = row();
  ScanRequest req;
  req.mode = c.colour;
  req.method = 1;
  req.continuous = true;
  req.lines = c.pageLines;
  req.fixedLength = c.fixedLength;
  sim::UsbScanner &s = Add(ScanProfile(c.sheets, c.sheetLines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  const uint32_t bpl = BytesPerLine(req);
  const std::vector<uint8_t> want = AllSheets(c.sheets, bpl, c.sheetLines);
  Recorder rec;
  std::vector<uint8_t> got;
  bool streamEnded = false;
  for (int page = 0; page < 20 && !streamEnded; ++page) {
    PageRun r = RunPage(h, rec, c.block * bpl);
    ASSERT_EQ(r.start, 0) << "page " << page;
    EXPECT_EQ(r.stop, 0) << "page " << page;
    streamEnded = r.page.Has(kEndOfScan);
    const size_t left = want.size() - got.size();
    const size_t expected = c.fixedLength && !streamEnded ? size_t(c.pageLines) * bpl : std::min(left, size_t(c.pageLines) * bpl);
    EXPECT_EQ(r.page.bytes.size(), expected) << "page " << page;
    for (const Block &b : r.page.blocks) {
      if (b.hasData && b.lines >= 0) {
        EXPECT_LE(uint64_t(b.lines) * bpl, b.size) << "page " << page;
      }
    }
    got.insert(got.end(), r.page.bytes.begin(), r.page.bytes.end());
  }
  EXPECT_TRUE(streamEnded);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the sheets in order, byte-exact";
  api.StopJob(0, &h);
  EXPECT_EQ(s.CurrentSheet(), c.sheets);
}

const ContinuousCase kContinuousRows[] = {
    {"three_sheets_one_page_whole", 3, 40, 120 + 40, false, 0, Mode::Color},
    {"three_sheets_one_page_64k", 3, 40, 1000, false, 218, Mode::Color},
    {"pages_across_sheets_fixed_64k", 3, 40, 50, true, 68, Mode::Color},
    {"pages_across_sheets_fixed_whole", 3, 40, 50, true, 0, Mode::Gray},
    {"pages_across_sheets_one_line", 2, 30, 25, true, 1, Mode::Gray},
    {"one_sheet", 1, 60, 1000, false, 16, Mode::Gray},
};
E2E_TABLE(ContinuousScan, ContinuousCase, kContinuousRows, NameField<ContinuousCase>);

// A cancel from the callback in the middle of a continuous scan: the stop
// reports it within the bound, the feeder stops before the last sheet, no
// thread stays behind, and the next job scans.
TEST_P(ScanBoth, ContinuousCancelThenNextJob) {
  ScanRequest req;
  req.mode = Mode::Gray;
  req.method = 1;
  req.continuous = true;
  req.fixedLength = false;
  req.lines = 3000;
  sim::UsbScanner &s = Add(ScanProfile(12, 200));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  const int driverTasks = TaskCount();
  Recorder rec;
  int blocks = 0;
  rec.onBlock = [&](Recorder &, const Block &) -> int32_t { return ++blocks == 3 ? 2 : 0; };
  const uint32_t bpl = BytesPerLine(req);
  ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 50 * bpl), 0);
  ASSERT_TRUE(rec.WaitBlocks(3));
  auto t0 = std::chrono::steady_clock::now();
  const int stop = api.StopScan(0, &h, 0);
  EXPECT_LT(MsSince(t0), kBoundMs);
  EXPECT_EQ(stop, kCancelled);
  t0 = std::chrono::steady_clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t0), kBoundMs);
  EXPECT_LT(s.CurrentSheet(), 11u) << "the feeder stopped";
  EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;
  // The next job: a plain page of the next sheet.
  ScanRequest next;
  next.mode = Mode::Gray;
  next.method = 1;
  next.lines = 200;
  ASSERT_EQ(SetParameter(h, next), 0);
  const uint32_t sheet = s.CurrentSheet();
  rec.onBlock = nullptr;
  rec.Take();
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.page.bytes, ExpectedPage(sheet, bpl, 200));
  api.StopJob(0, &h);
}

// The application stops the job between two of its pages while the
// feeder still has sheets: the job ends within the bound.
TEST_P(ScanBoth, ContinuousStopJobBetweenPages) {
  ScanRequest req;
  req.mode = Mode::Gray;
  req.method = 1;
  req.continuous = true;
  req.lines = 30;
  Add(ScanProfile(20, 200));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  const int driverTasks = TaskCount();
  Recorder rec;
  const uint32_t bpl = BytesPerLine(req);
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.page.bytes, ExpectedPage(0, bpl, 30));
  const auto t0 = std::chrono::steady_clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t0), kBoundMs);
  EXPECT_TRUE(TasksBackTo(driverTasks));
}

}  // namespace

namespace {

using namespace e2e;
using namespace kzt;

// A continuous scan through the software stages (150 dpi: the model scans
// at 300 x 200 dpi and scales in the image-processing thread): each device
// page is scaled on its own and the pages run on as one image.
TEST_P(ScanBoth, ContinuousThroughTheScalingStage) {
  ScanRequest req;
  req.mode = Mode::Color;
  req.method = 1;
  req.continuous = true;
  req.fixedLength = false;
  SCANPARAMETER_UNION p = Parameter(req);
  p.XRes = p.YRes = 150;
  p.Width = 320;
  p.Length = 1200;
  p.PixelNum = 160;
  p.LineNum = 600;
  p.BytesPerLine = 480;
  constexpr uint32_t kSheetLines = 80;  // 120 base units at 200 dpi: 60 lines at 150 dpi
  Add(ScanProfile(3, kSheetLines));
  uint32_t h = Open();
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  PageRun r = RunPage(h, rec, 65536);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  EXPECT_TRUE(r.page.Has(kEndOfScan));
  EXPECT_EQ(r.page.bytes.size(), size_t(3) * 60 * p.BytesPerLine);
  const auto t0 = std::chrono::steady_clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t0), kBoundMs);
}

}  // namespace

namespace {

using namespace e2e;
using namespace kzt;

// Continuous duplex: the front sides of the feeder run on as one image and
// the rear sides as another; the application's pages alternate, each rear
// page holding the rear lines of the front page before it (N front pages
// give 2N pages), until both streams end with the last sheet.
struct ContinuousDuplexCase {
  const char *name;
  uint8_t mode;         // the device's duplex transfer mode
  uint16_t deMuxLines;  // interleave unit of modes 1 to 3
  uint32_t sheets, sheetLines, pageLines;
  bool fixedLength;
  uint32_t block;  // in lines (0: whole page)
};

class ContinuousDuplex : public ScanTable<ContinuousDuplexCase> {};

TEST_P(ContinuousDuplex, BothStreamsInAlternatePages) {
  const ContinuousDuplexCase c = row();
  ScanRequest req;
  req.method = 4;
  req.continuous = true;
  req.lines = c.pageLines;
  req.fixedLength = c.fixedLength;
  sim::Profile prof = ScanProfile(c.sheets, c.sheetLines);
  prof.duplex = c.mode == 0 ? sim::DuplexTransfer::Alternating : sim::DuplexTransfer::Interleaved;
  prof.duplexMode = c.mode;
  prof.deMuxLines = c.deMuxLines;
  sim::UsbScanner &s = Add(prof);
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  const uint32_t bpl = BytesPerLine(req);
  std::vector<uint8_t> wantFront, wantRear;
  for (uint32_t sheet = 0; sheet < c.sheets; ++sheet) {
    const std::vector<uint8_t> f = ExpectedSide(sheet, 0, bpl, c.sheetLines), r = ExpectedSide(sheet, 1, bpl, c.sheetLines);
    wantFront.insert(wantFront.end(), f.begin(), f.end());
    wantRear.insert(wantRear.end(), r.begin(), r.end());
  }
  const int driverTasks = TaskCount();
  Recorder rec;
  std::vector<uint8_t> front, rear;
  bool ended = false;
  int pages = 0;
  for (; pages < 40 && !ended; pages += 2) {
    PageRun f = RunPage(h, rec, c.block * bpl);
    ASSERT_EQ(f.start, 0) << "page " << pages;
    EXPECT_EQ(f.stop, 0) << "page " << pages;
    PageRun r = RunPage(h, rec, c.block * bpl);
    ASSERT_EQ(r.start, 0) << "rear page " << pages + 1;
    EXPECT_EQ(r.stop, 0) << "rear page " << pages + 1;
    EXPECT_EQ(r.page.bytes.size(), f.page.bytes.size()) << "rear page " << pages + 1;
    ended = f.page.Has(kEndOfScan);
    EXPECT_EQ(r.page.Has(kEndOfScan), ended) << "rear page " << pages + 1;
    front.insert(front.end(), f.page.bytes.begin(), f.page.bytes.end());
    rear.insert(rear.end(), r.page.bytes.begin(), r.page.bytes.end());
  }
  EXPECT_TRUE(ended);
  ASSERT_EQ(front.size(), wantFront.size());
  EXPECT_TRUE(front == wantFront) << "the front sides in order, byte-exact";
  ASSERT_EQ(rear.size(), wantRear.size());
  EXPECT_TRUE(rear == wantRear) << "the rear sides in order, byte-exact";
  api.StopJob(0, &h);
  EXPECT_EQ(s.CurrentSheet(), c.sheets);
  EXPECT_TRUE(TasksBackTo(driverTasks));
}

// A cancel from the callback on a front page of a continuous duplex scan
// (the rear stream has its own bytes waiting): the stop reports it within
// the bound, no rear page follows, no thread stays behind, and the next
// job scans both sides of the next sheet.
TEST_P(ScanBoth, ContinuousDuplexCancelThenNextJob) {
  ScanRequest req;
  req.mode = Mode::Gray;
  req.method = 4;
  req.continuous = true;
  req.fixedLength = false;
  req.lines = 3000;
  sim::Profile prof = ScanProfile(12, 200);
  prof.duplex = sim::DuplexTransfer::Alternating;
  prof.duplexMode = 0;
  sim::UsbScanner &s = Add(prof);
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  const int driverTasks = TaskCount();
  Recorder rec;
  int blocks = 0;
  rec.onBlock = [&](Recorder &, const Block &) -> int32_t { return ++blocks == 3 ? 2 : 0; };
  const uint32_t bpl = BytesPerLine(req);
  ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 50 * bpl), 0);
  ASSERT_TRUE(rec.WaitBlocks(3));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(api.StopScan(0, &h, 0), kCancelled);
  EXPECT_LT(MsSince(t0), kBoundMs);
  rec.onBlock = nullptr;
  rec.Take();
  t0 = std::chrono::steady_clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t0), kBoundMs);
  EXPECT_LT(s.CurrentSheet(), 11u) << "the feeder stopped";
  EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;
  ScanRequest next;
  next.mode = Mode::Gray;
  next.method = 4;
  next.lines = 200;
  ASSERT_EQ(SetParameter(h, next), 0);
  const uint32_t sheet = s.CurrentSheet();
  for (uint32_t side = 0; side < 2; ++side) {
    PageRun r = RunPage(h, rec, 0);
    ASSERT_EQ(r.start, 0) << "side " << side;
    EXPECT_EQ(r.page.bytes, ExpectedSide(sheet, side, bpl, 200)) << "side " << side;
  }
  api.StopJob(0, &h);
  EXPECT_TRUE(TasksBackTo(driverTasks));
}

const ContinuousDuplexCase kContinuousDuplexRows[] = {
    {"mode_0_pages_across_sheets_fixed_64k", 0, 0, 3, 40, 50, true, 68},
    {"mode_0_pages_across_sheets_fixed_whole", 0, 0, 3, 40, 50, true, 0},
    {"mode_0_one_image_whole", 0, 0, 3, 40, 1000, false, 0},
    {"mode_1_pages_across_sheets_fixed_64k", 1, 8, 3, 40, 50, true, 68},
    // Past the rear pipe's batch maximum (four 14-inch pages): it grows.
    {"mode_0_long_sheets_one_image_1m", 0, 0, 4, 5000, 30000, false, 1092},
};
E2E_TABLE(ContinuousDuplex, ContinuousDuplexCase, kContinuousDuplexRows, NameField<ContinuousDuplexCase>);

}  // namespace
