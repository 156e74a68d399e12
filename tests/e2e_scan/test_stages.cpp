// Scans whose model runs software image stages (thread plan 0x01: the
// image-processing thread between the device read thread and the
// application side), end to end through the exported calls on both front
// ends. The reference model scans below 300 dpi at 300 x 200 dpi and
// scales to the application's resolution in software.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>

#include "FrontEnds.h"
#include "StageReference.h"
#include "TestCodes.h"

namespace {

using namespace e2e;
using namespace kzt;
using Clock = std::chrono::steady_clock;

// The page in base units (1/300 inch) and what the device scans of it.
constexpr uint32_t kWidth = 320, kLength = 120;
constexpr uint32_t kDevicePixels = kWidth;             // 300 dpi across
constexpr uint32_t kDeviceLines = kLength * 200 / 300;  // 200 dpi down

struct StageCase {
  const char *name;
  Mode mode;
  uint16_t res;
  uint8_t bits;       // 16: 16-bit grey
  uint32_t block;     // 0, 0xFFFFFFFF one line, or bytes
  bool compare;       // content against a bilinear resize of the smooth page
};

uint32_t Channels(Mode m) { return m == Mode::Color ? 3 : 1; }

SCANPARAMETER_UNION StageParameter(const StageCase &c, uint16_t method, uint32_t jobPages) {
  ScanRequest req;
  req.mode = c.mode;
  req.method = method;
  req.jobPages = jobPages;
  SCANPARAMETER_UNION p = Parameter(req);
  p.XRes = p.YRes = c.res;
  p.Width = int32_t(kWidth);
  p.Length = kLength;
  p.PixelNum = kWidth * c.res / 300;
  p.LineNum = kLength * c.res / 300;
  p.BitsPerPixel = c.bits;
  p.BytesPerLine = (p.PixelNum * c.bits + 7) / 8;
  return p;
}

double Reference(const SCANPARAMETER_UNION &p, uint32_t channels, uint32_t line, uint32_t byte, uint32_t side = 0) {
  return ReferenceResize(p, kDevicePixels, kDeviceLines, channels, line, byte, side);
}

class StagePages : public ScanTable<StageCase> {};

// Two feeder pages: the application's pixels and lines, the image
// information of the converted page, the content near the reference.
TEST_P(StagePages, ApplicationGeometryAndContent) {
  const StageCase c = row();
  sim::Profile prof = ScanProfile(2, kDeviceLines);
  prof.smoothChannels = c.compare ? Channels(c.mode) : 0;
  sim::UsbScanner &s = Add(prof);
  uint32_t h = Open();
  SCANPARAMETER_UNION p = StageParameter(c, 1, 2);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  const uint32_t block = c.block == 0xFFFFFFFFu ? p.BytesPerLine : c.block;
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet) {
    PageRun r = RunPage(h, rec, block);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    EXPECT_TRUE(r.page.ended);
    ASSERT_EQ(r.page.bytes.size(), size_t(p.BytesPerLine) * p.LineNum) << "sheet " << sheet;
    int64_t lines = 0;
    // Each block's lines are the whole lines its bytes hold.
    for (const Block &b : r.page.blocks) {
      if (b.hasData) {
        EXPECT_EQ(b.lines, int64_t(b.size / p.BytesPerLine)) << "block of " << b.size;
      }
      lines += b.lines > 0 ? b.lines : 0;
    }
    // Blocks of whole lines add up to the page; others may hold a line's
    // part on each side of a block boundary (the page's count is in the
    // image information).
    if (block % p.BytesPerLine == 0) {
      EXPECT_EQ(lines, int64_t(p.LineNum));
    } else {
      EXPECT_LE(lines, int64_t(p.LineNum));
    }
    IMAGEINFORMATION *info = nullptr;
    ASSERT_EQ(api.RequestImageInfo(0, &h, &info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Width, p.PixelNum);
    EXPECT_EQ(info->Height, p.LineNum);
    EXPECT_EQ(info->ImageSize, p.BytesPerLine * p.LineNum);
    EXPECT_EQ(info->BytesPerLine, p.BytesPerLine);
    api.MemFree(0, info);
    if (c.compare) {
      double worst = 0;
      for (uint32_t l = 0; l < p.LineNum; ++l)
        for (uint32_t x = 0; x < p.BytesPerLine; ++x)
          worst = std::max(worst, std::fabs(r.page.bytes[size_t(l) * p.BytesPerLine + x] -
                                            Reference(p, Channels(c.mode), l, x)));
      EXPECT_LE(worst, 8.0) << "largest difference from the reference resize";
    }
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
  EXPECT_EQ(s.CurrentSheet(), 2u);
}

const StageCase kStageRows[] = {
    {"color_150_scaled_whole_page", Mode::Color, 150, 24, 0, true},
    {"color_150_scaled_one_line", Mode::Color, 150, 24, 0xFFFFFFFFu, true},
    {"color_150_scaled_64k", Mode::Color, 150, 24, 65536, true},
    {"gray_150_scaled", Mode::Gray, 150, 8, 12345, true},
    {"lineart_150_scaled", Mode::LineArt, 150, 1, 0, false},
    {"color_200_scaled_odd_width", Mode::Color, 200, 24, 0, false},
};
E2E_TABLE(StagePages, StageCase, kStageRows, NameField<StageCase>);

// Duplex by a front read and a rear read per block (transfer mode 0) with
// both sides scaled (plan 0x05): N sheets give 2N pages, front then rear,
// each of the application's geometry and near its own side's reference.
struct DuplexStageCase {
  const char *name;
  Mode mode;
  uint32_t block;
  uint32_t sheets;
};

class DuplexStagePages : public ScanTable<DuplexStageCase> {};

TEST_P(DuplexStagePages, FrontAndRearScaled) {
  const DuplexStageCase c = row();
  const StageCase geometry = {"", c.mode, 150, uint8_t(c.mode == Mode::Color ? 24 : 8), 0, true};
  sim::Profile prof = ScanProfile(c.sheets, kDeviceLines);
  prof.duplex = sim::DuplexTransfer::Alternating;
  prof.duplexMode = 0;
  prof.smoothChannels = Channels(c.mode);
  sim::UsbScanner &s = Add(prof);
  uint32_t h = Open();
  SCANPARAMETER_UNION p = StageParameter(geometry, 4, 0);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  uint32_t pages = 0;
  for (uint32_t sheet = 0; sheet < c.sheets; ++sheet) {
    for (uint32_t side = 0; side < 2; ++side) {
      PageRun r = RunPage(h, rec, c.block);
      ASSERT_EQ(r.start, 0) << "sheet " << sheet << " side " << side;
      EXPECT_EQ(r.stop, 0);
      ASSERT_EQ(r.page.bytes.size(), size_t(p.BytesPerLine) * p.LineNum) << "sheet " << sheet << " side " << side;
      double worst = 0;
      for (uint32_t l = 0; l < p.LineNum; ++l)
        for (uint32_t x = 0; x < p.BytesPerLine; ++x)
          worst = std::max(worst, std::fabs(r.page.bytes[size_t(l) * p.BytesPerLine + x] -
                                            Reference(p, Channels(c.mode), l, x, side)));
      EXPECT_LE(worst, 8.0) << "sheet " << sheet << " side " << side;
      ++pages;
    }
  }
  EXPECT_EQ(pages, 2 * c.sheets);
  // The feeder is empty: the next start says so.
  Recorder more;
  EXPECT_EQ(api.StartScan(more.Context(), &h, Recorder::Callback, 0), kNoPaper);
  EXPECT_EQ(api.StopJob(0, &h), 0);
  EXPECT_EQ(s.CurrentSheet(), c.sheets);
}

const DuplexStageCase kDuplexStageRows[] = {
    {"color_two_sheets_whole_pages", Mode::Color, 0, 2},
    {"gray_three_sheets_64k", Mode::Gray, 65536, 3},
};
E2E_TABLE(DuplexStagePages, DuplexStageCase, kDuplexStageRows, NameField<DuplexStageCase>);

// Cancels of a scaled job (plan 0x01): each returns within the bound, the
// driver's threads go back to their count, and the next job scans a
// whole scaled page.
enum class Cancel { CallbackAtBlock, StopScanMidPage, StopJobMidBatch };

struct StageCancelCase {
  const char *name;
  Cancel how;
};

class StageCancels : public ScanTable<StageCancelCase> {};

TEST_P(StageCancels, BoundedNoThreadLeftNextJobScans) {
  const StageCancelCase c = row();
  const StageCase geometry = {"", Mode::Color, 150, 24, 0, false};
  // More sheets than the device input pipe and the read pipe hold ahead of
  // a slow application (the read pipe alone holds some 35 scaled pages).
  Add(ScanProfile(80, kDeviceLines * 5));
  uint32_t h = Open();
  SCANPARAMETER_UNION p = StageParameter(geometry, 1, 0);
  p.Length = kLength * 5;
  p.LineNum = p.Length * 150 / 300;
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  const int driverTasks = TaskCount();
  Recorder rec;
  const uint32_t block = 16384;
  size_t blocks = 0;
  if (c.how == Cancel::CallbackAtBlock)
    rec.onBlock = [&](Recorder &, const Block &) -> int32_t { return ++blocks == 3 ? kCancel : kGoOn; };
  else if (c.how == Cancel::StopScanMidPage)
    rec.onBlock = [](Recorder &, const Block &) -> int32_t {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return 0;
    };
  if (c.how == Cancel::StopJobMidBatch) {
    PageRun r = RunPage(h, rec, block);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    EXPECT_EQ(r.page.bytes.size(), size_t(p.BytesPerLine) * p.LineNum);
  } else {
    ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, block), 0);
    ASSERT_TRUE(rec.WaitBlocks(c.how == Cancel::CallbackAtBlock ? 3 : 2));
    if (c.how == Cancel::StopScanMidPage) {
      EXPECT_GE(TaskCount(), driverTasks + 3) << "device read, image-processing and application read threads";
    }
    auto t = Clock::now();
    EXPECT_EQ(api.StopScan(0, &h, c.how == Cancel::StopScanMidPage ? 1 : 0), kCancelled);
    EXPECT_LT(MsSince(t), kBoundMs);
  }
  rec.Take();
  auto t = Clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t), kBoundMs);
  EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;

  rec.onBlock = nullptr;
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  EXPECT_EQ(r.page.bytes.size(), size_t(p.BytesPerLine) * p.LineNum);
  const int last = api.StopJob(0, &h);
  EXPECT_TRUE(last == 0 || last == kCancelled) << last;
  EXPECT_TRUE(TasksBackTo(driverTasks));
}

const StageCancelCase kStageCancelRows[] = {
    {"callback_at_block_3", Cancel::CallbackAtBlock},
    {"stopscan_mid_page", Cancel::StopScanMidPage},
    {"stopjob_mid_batch", Cancel::StopJobMidBatch},
};
E2E_TABLE(StageCancels, StageCancelCase, kStageCancelRows, NameField<StageCancelCase>);

}  // namespace
