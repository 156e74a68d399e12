// IR and UV scans end to end through the exported calls of the test library
// (testrows/libkzlld.so), whose table has a CPrundle row: the model marks
// the infrared channels and scans every sheet as a normal page and an
// IR+UV page, which the driver delivers as three pages in turn: the normal
// page, the IR page and the UV page, a byte a pixel each. A cancel in the
// IR page and a stop within it end in time, leave no thread, and the next
// job scans the next sheet.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "FrontEnds.h"
#include "TestCodes.h"

namespace {

using namespace e2e;
using namespace kzt;

constexpr uint16_t kPrundleProduct = 0x00AF;
constexpr uint32_t kIrUvColour = 0x0A000004;
constexpr uint32_t kIrUvGrey = 0x0A000002;  // the normal page's grey comes of a software stage
constexpr uint32_t kIrOnlyGrey = 0x08000002;
constexpr uint32_t kUvOnlyColour = 0x09000004;

sim::Profile IrUvProfile(uint32_t sheets, uint32_t lines) {
  sim::Profile p = ScanProfile(sheets, lines);
  p.productId = kPrundleProduct;
  p.irUvPages = true;
  p.inquiry[56] |= 0x30;  // IR and UV light sources
  return p;
}

SCANPARAMETER_UNION IrUvParameter(uint32_t mode, uint32_t pixels, uint32_t lines, uint32_t jobPages) {
  ScanRequest req;
  req.mode = Mode::Color;
  req.method = 1;
  req.pixels = pixels;
  req.lines = lines;
  req.jobPages = jobPages;
  SCANPARAMETER_UNION p = Parameter(req);
  p.ScanMode = mode;
  if (KZ_SCANMODE_KIND(mode) == KZ_SCANMODE_GRAY) {
    // Grey of the red channel: the normal page's bytes are known exactly.
    p.BitsPerPixel = 8;
    p.BytesPerLine = pixels;
    p.ColorFilter = 1;
  }
  return p;
}

enum class Kind { Normal, Ir, Uv };

// What the application gets of a sheet's page of the kind: the normal
// page as the device scanned it (grey: its red channel), the IR and UV
// pages byte 1 and byte 2 of each pixel of the IR+UV page.
std::vector<uint8_t> ExpectedKind(uint32_t sheet, Kind kind, uint32_t pixels, uint32_t lines, bool grey = false) {
  if (kind == Kind::Normal && !grey) return ExpectedSide(sheet, 0, pixels * 3, lines);
  std::vector<uint8_t> v(size_t(pixels) * lines);
  const uint32_t side = kind == Kind::Normal ? 0 : 2;
  const uint32_t channel = kind == Kind::Normal ? 0 : kind == Kind::Ir ? 1 : 2;
  for (uint32_t l = 0; l < lines; ++l)
    for (uint32_t x = 0; x < pixels; ++x) v[size_t(l) * pixels + x] = sim::PageByte(sheet, side, l, 3 * x + channel);
  return v;
}

const char *KindName(Kind k) { return k == Kind::Normal ? "normal" : k == Kind::Ir ? "IR" : "UV"; }

struct IrUvCase {
  const char *name;
  uint32_t mode;
  uint32_t sheets;
  uint32_t block;  // 0: the whole page
};

class IrUvPages : public ScanTable<IrUvCase> {};

// Every sheet: the normal page (three bytes a pixel), then its IR and UV
// pages (one), byte-exact, each closed by its end of page with the page's
// lines and pixels; the job ends with the last page of the feeder.
TEST_P(IrUvPages, NormalIrAndUvInTurn) {
  const IrUvCase c = row();
  const uint32_t pixels = 160, lines = 40;
  Add(IrUvProfile(c.sheets, lines));
  uint32_t h = OpenProduct(kPrundleProduct);
  SCANPARAMETER_UNION p = IrUvParameter(c.mode, pixels, lines, 0);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  const bool grey = c.mode == kIrUvGrey;
  Recorder rec;
  for (uint32_t sheet = 0; sheet < c.sheets; ++sheet)
    for (Kind kind : {Kind::Normal, Kind::Ir, Kind::Uv}) {
      PageRun r = RunPage(h, rec, c.block);
      ASSERT_EQ(r.start, 0) << "sheet " << sheet << " " << KindName(kind);
      EXPECT_EQ(r.stop, 0) << "sheet " << sheet << " " << KindName(kind);
      ASSERT_TRUE(r.page.ended) << "sheet " << sheet << " " << KindName(kind);
      EXPECT_TRUE(r.page.Has(kEndOfPage)) << "sheet " << sheet << " " << KindName(kind);
      EXPECT_EQ(r.page.bytes, ExpectedKind(sheet, kind, pixels, lines, grey))
          << "sheet " << sheet << " " << KindName(kind);
      const uint32_t bpl = kind == Kind::Normal && !grey ? pixels * 3 : pixels;
      int64_t sum = 0;
      for (const Block &b : r.page.blocks)
        if (b.hasData) {
          EXPECT_EQ(b.lines, int64_t(b.size / bpl)) << "sheet " << sheet << " " << KindName(kind);
          EXPECT_EQ(b.pixels, int64_t(pixels)) << "sheet " << sheet << " " << KindName(kind);
          sum += b.lines;
        }
      EXPECT_EQ(sum, int64_t(lines)) << "sheet " << sheet << " " << KindName(kind);
    }
  // The feeder is empty: no further page.
  Recorder after;
  const int last = api.StartScan(after.Context(), &h, Recorder::Callback, 0);
  EXPECT_NE(last, 0);
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const IrUvCase kIrUvRows[] = {
    {"colour_one_sheet_whole_pages", kIrUvColour, 1, 0},
    {"colour_two_sheets_whole_pages", kIrUvColour, 2, 0},
    {"colour_two_sheets_blocks_of_4800", kIrUvColour, 2, 4800},
    {"colour_one_sheet_blocks_of_one_line", kIrUvColour, 1, 480},
    // Plan 0x11: the normal page through the front pipeline's grey stage,
    // the IR and UV pages past it.
    {"grey_two_sheets_whole_pages", kIrUvGrey, 2, 0},
    {"grey_one_sheet_blocks_of_960", kIrUvGrey, 1, 960},
};
E2E_TABLE(IrUvPages, IrUvCase, kIrUvRows, NameField<IrUvCase>);

class IrUvJob : public ScanBoth {
 protected:
  static constexpr uint32_t kPixels = 160, kLines = 60;
  // A job over four sheets whose first normal page is read; the IR page
  // then starts in blocks of four lines, each answered by `onBlock`, and
  // the first of them has come.
  sim::UsbScanner *StartIrPage(uint32_t &h, Recorder &rec, std::function<int32_t(Recorder &, const Block &)> onBlock) {
    sim::UsbScanner &s = Add(IrUvProfile(4, kLines));
    h = OpenProduct(kPrundleProduct);
    SCANPARAMETER_UNION p = IrUvParameter(kIrUvColour, kPixels, kLines, 0);
    EXPECT_EQ(api.SetParameter(0, &h, &p), 0);
    driverTasks = TaskCount();
    EXPECT_EQ(RunPage(h, rec, 0).start, 0);
    rec.onBlock = std::move(onBlock);
    EXPECT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, kPixels * 4), 0);
    EXPECT_TRUE(rec.WaitBlocks(1));
    return &s;
  }
  // The next job scans the next sheet's pages (`kinds` of them) and ends
  // leaving no thread.
  void NextJobScans(uint32_t &h, Recorder &rec, const sim::UsbScanner &s, unsigned kinds) {
    const uint32_t next = s.CurrentSheet();
    ASSERT_LT(next, 4u);
    rec.onBlock = nullptr;
    rec.Take();
    for (Kind kind : {Kind::Normal, Kind::Ir, Kind::Uv}) {
      if (kinds-- == 0) break;
      PageRun r = RunPage(h, rec, 0);
      ASSERT_EQ(r.start, 0) << KindName(kind);
      EXPECT_EQ(r.stop, 0) << KindName(kind);
      EXPECT_EQ(r.page.bytes, ExpectedKind(next, kind, kPixels, kLines)) << KindName(kind);
    }
    const int last = api.StopJob(0, &h);
    EXPECT_TRUE(last == 0 || last == kCancelled) << last;
    EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;
  }
  int driverTasks = 0;
};

// JobPages 3: one sheet's three pages end the job, and the device feeds no
// second sheet.
TEST_P(IrUvJob, JobPagesCountTheThreePagesOfASheet) {
  sim::UsbScanner &s = Add(IrUvProfile(3, 30));
  uint32_t h = OpenProduct(kPrundleProduct);
  SCANPARAMETER_UNION p = IrUvParameter(kIrUvColour, 96, 30, 3);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  for (Kind kind : {Kind::Normal, Kind::Ir, Kind::Uv}) {
    PageRun r = RunPage(h, rec, 0);
    ASSERT_EQ(r.start, 0) << KindName(kind);
    EXPECT_EQ(r.page.bytes, ExpectedKind(0, kind, 96, 30)) << KindName(kind);
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
  EXPECT_EQ(s.CurrentSheet(), 1u);
}

// The channels the device scans are in the windows: the job's first window
// marks IR and UV (byte 39 = 3), the window before the IR+UV page asks for
// the IR kind (0x02000400).
TEST_P(IrUvJob, WindowsMarkTheChannels) {
  sim::UsbScanner &s = Add(IrUvProfile(1, 20));
  uint32_t h = OpenProduct(kPrundleProduct);
  SCANPARAMETER_UNION p = IrUvParameter(kIrUvColour, 96, 20, 0);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  // The IR page comes once the device's IR+UV page has been read.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(RunPage(h, rec, 0).start, 0);
  const std::vector<uint8_t> w = s.LastWindow();
  ASSERT_GE(w.size(), 43u);
  EXPECT_EQ(w[39], 0x02);
  EXPECT_EQ(w[40], 0x00);
  EXPECT_EQ(w[41], 0x04);
  EXPECT_EQ(w[42], 0x00);
  RunPage(h, rec, 0);
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

// A cancel in the middle of the IR page: the stop returns within the
// bound with the cancel, the job ends, no thread is left, and the next
// job scans the next sheet's three pages.
TEST_P(IrUvJob, CancelInTheIrPage) {
  uint32_t h = 0;
  Recorder rec;
  const sim::UsbScanner *s = StartIrPage(h, rec, [](Recorder &, const Block &) -> int32_t {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
  });
  ASSERT_TRUE(rec.WaitBlocks(2));
  CancelPageAndJob(h, rec, driverTasks);
  NextJobScans(h, rec, *s, 3);
}

// The application stops the IR page halfway (the callback's stop) and the
// job: both return within the bound and leave no thread; the next job
// scans.
TEST_P(IrUvJob, StopInTheIrPage) {
  uint32_t h = 0;
  Recorder rec;
  const sim::UsbScanner *s = StartIrPage(h, rec, [](Recorder &, const Block &) -> int32_t { return 1; });
  auto t = std::chrono::steady_clock::now();
  api.StopScan(0, &h, 0);
  EXPECT_LT(MsSince(t), kBoundMs);
  t = std::chrono::steady_clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t), kBoundMs);
  EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;
  NextJobScans(h, rec, *s, 1);
}

E2E_BOTH(IrUvJob);

// Requests the split cannot serve are refused at the start of the scan.
struct RefusedCase {
  const char *name;
  uint32_t mode;
  uint16_t method;
};

class IrUvRefused : public ScanTable<RefusedCase> {};

TEST_P(IrUvRefused, StartRefuses) {
  const RefusedCase c = row();
  Add(IrUvProfile(2, 20));
  uint32_t h = OpenProduct(kPrundleProduct);
  SCANPARAMETER_UNION p = IrUvParameter(c.mode, 96, 20, 0);
  p.ScanMethod = c.method;
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  EXPECT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 0), kBadParameter);
  api.StopJob(0, &h);
}

const RefusedCase kRefusedRows[] = {
    {"ir_alone", kIrOnlyGrey, 1},
    {"uv_alone", kUvOnlyColour, 1},
    {"ir_and_uv_of_both_sides", kIrUvColour, 4},
};
E2E_TABLE(IrUvRefused, RefusedCase, kRefusedRows, NameField<RefusedCase>);

}  // namespace
