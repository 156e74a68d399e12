// Duplex scans by the device's transfer mode, end to end through the
// exported calls on both front ends: front and rear by separate reads
// (mode 0), interleaved in one stream that the driver splits (modes 1 to 3:
// thread plans 0x06, and 0x07 with software stages on both sides), and
// each side as a packet stream of its own (modes 6: front and rear as
// files ended by an end of file, 7: blocks alternating front and rear).
#include <gtest/gtest.h>

#include <cmath>

#include "FrontEnds.h"
#include "StageReference.h"
#include "TestCodes.h"

namespace {

using namespace e2e;
using namespace kzt;
using Clock = std::chrono::steady_clock;


sim::Profile ModeProfile(uint8_t mode, uint16_t deMuxLines, uint32_t sheets, uint32_t lines) {
  return DuplexModeProfile(ScanProfile(sheets, lines), mode, deMuxLines);
}

struct ModeCase {
  const char *name;
  uint8_t mode;
  uint16_t deMuxLines;  // the device's interleave unit in lines
  Mode colour;
  uint32_t lines;       // per side; not a multiple of the unit: a short last pair
  uint32_t block;
};

class DuplexModes : public ScanTable<ModeCase> {};

// Two sheets: front then rear page of each, byte-exact, whole lines per
// callback; then the empty feeder.
TEST_P(DuplexModes, FrontAndRearByteExact) {
  const ModeCase c = row();
  ScanRequest req;
  req.mode = c.colour;
  req.method = 4;
  req.lines = c.lines;
  sim::UsbScanner &s = Add(ModeProfile(c.mode, c.deMuxLines, 2, c.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  ScanBothSidesByteExact(h, rec, req, 2, c.block, true);
  if (HasFatalFailure()) return;
  EXPECT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, c.block), kNoPaper);
  EXPECT_EQ(api.StopJob(0, &h), 0);
  EXPECT_EQ(s.CurrentSheet(), 2u);
}

const ModeCase kModeRows[] = {
    {"mode_0_color_whole_page", 0, 0, Mode::Color, 50, 0},
    {"mode_1_color_whole_page", 1, 10, Mode::Color, 50, 0},
    {"mode_1_gray_64k", 1, 8, Mode::Gray, 61, 65536},
    {"mode_1_color_one_line_blocks", 1, 4, Mode::Color, 30, 960},
    {"mode_2_color_short_last_pair", 2, 8, Mode::Color, 53, 0},
    {"mode_2_gray_4k", 2, 16, Mode::Gray, 70, 4096},
    {"mode_3_color_short_last_pair", 3, 8, Mode::Color, 53, 0},
    {"mode_3_gray_64k", 3, 16, Mode::Gray, 70, 65536},
    {"mode_3_lineart_whole_page", 3, 12, Mode::LineArt, 41, 0},
    {"mode_4_color_whole_page", 4, 0, Mode::Color, 50, 0},
    {"mode_4_gray_64k", 4, 0, Mode::Gray, 300, 65536},
    {"mode_5_color_4k", 5, 0, Mode::Color, 70, 4096},
    {"mode_6_color_whole_page", 6, 0, Mode::Color, 50, 0},
    {"mode_6_gray_4k", 6, 0, Mode::Gray, 70, 4096},
    {"mode_7_color_whole_page", 7, 0, Mode::Color, 50, 0},
    {"mode_7_gray_64k", 7, 0, Mode::Gray, 300, 65536},
    {"mode_7_lineart_one_line_blocks", 7, 0, Mode::LineArt, 41, 40},
};
E2E_TABLE(DuplexModes, ModeCase, kModeRows, NameField<ModeCase>);

// Scaled on both sides (the model scans 300 x 200 dpi for 150 dpi and
// scales in software): the image-processing thread reads the split sides.
constexpr uint32_t kWidth = 320, kLength = 120, kDeviceLines = kLength * 200 / 300;

double Reference(const SCANPARAMETER_UNION &p, uint32_t channels, uint32_t line, uint32_t byte, uint32_t side) {
  return ReferenceResize(p, kWidth, kDeviceLines, channels, line, byte, side);
}

class ScaledDuplexModes : public ScanTable<ModeCase> {};

TEST_P(ScaledDuplexModes, BothSidesNearTheReference) {
  const ModeCase c = row();
  const uint32_t channels = c.colour == Mode::Color ? 3 : 1;
  sim::Profile prof = ModeProfile(c.mode, c.deMuxLines, 2, kDeviceLines);
  prof.smoothChannels = channels;
  sim::UsbScanner &s = Add(prof);
  uint32_t h = Open();
  ScanRequest req;
  req.mode = c.colour;
  req.method = 4;
  SCANPARAMETER_UNION p = Parameter(req);
  p.XRes = p.YRes = 150;
  p.Width = int32_t(kWidth);
  p.Length = kLength;
  p.PixelNum = kWidth / 2;
  p.LineNum = kLength / 2;
  p.BytesPerLine = p.PixelNum * channels;
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet)
    for (uint32_t side = 0; side < 2; ++side) {
      PageRun r = RunPage(h, rec, c.block);
      ASSERT_EQ(r.start, 0) << "sheet " << sheet << " side " << side;
      EXPECT_EQ(r.stop, 0);
      ASSERT_EQ(r.page.bytes.size(), size_t(p.BytesPerLine) * p.LineNum) << "sheet " << sheet << " side " << side;
      double worst = 0;
      for (uint32_t l = 0; l < p.LineNum; ++l)
        for (uint32_t x = 0; x < p.BytesPerLine; ++x)
          worst = std::max(worst, std::fabs(r.page.bytes[size_t(l) * p.BytesPerLine + x] - Reference(p, channels, l, x, side)));
      EXPECT_LE(worst, 8.0) << "sheet " << sheet << " side " << side;
    }
  EXPECT_EQ(api.StopJob(0, &h), 0);
  EXPECT_EQ(s.CurrentSheet(), 2u);
}

const ModeCase kScaledRows[] = {
    {"mode_1_color_whole_page", 1, 10, Mode::Color, 0, 0},
    {"mode_2_gray_64k", 2, 7, Mode::Gray, 0, 65536},
    {"mode_3_color_16k", 3, 7, Mode::Color, 0, 16384},
    {"mode_4_color_whole_page", 4, 0, Mode::Color, 0, 0},
    {"mode_5_gray_16k", 5, 0, Mode::Gray, 0, 16384},
    {"mode_6_color_64k", 6, 0, Mode::Color, 0, 65536},
    {"mode_7_color_whole_page", 7, 0, Mode::Color, 0, 0},
    {"mode_7_gray_16k", 7, 0, Mode::Gray, 0, 16384},
};
E2E_TABLE(ScaledDuplexModes, ModeCase, kScaledRows, NameField<ModeCase>);

// An odd page limit: JobPages 3 reads two sheets and ends the job after
// the third page.
TEST_P(ScanBoth, InterleavedOddJobPages) {
  ScanRequest req;
  req.method = 4;
  req.lines = 40;
  req.jobPages = 3;
  sim::UsbScanner &s = Add(ModeProfile(1, 8, 5, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  for (uint32_t page = 0; page < 3; ++page) {
    PageRun r = RunPage(h, rec, 0);
    ASSERT_EQ(r.start, 0) << "page " << page;
    EXPECT_EQ(r.page.bytes, ExpectedSide(page / 2, page % 2, BytesPerLine(req), req.lines)) << "page " << page;
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
  EXPECT_EQ(s.CurrentSheet(), 2u);
}

// A cancel in the middle of an interleaved or alternating front page.
TEST_P(ScanBoth, CancelMidInterleavedPageNextJobScans) {
  ScanRequest req;
  req.method = 4;
  req.lines = 600;
  CancelMidDuplexFrontPage(req, ModeProfile(1, 8, 8, req.lines));
}

TEST_P(ScanBoth, CancelMidAlternatingPageNextJobScans) {
  ScanRequest req;
  req.method = 4;
  req.lines = 600;
  CancelMidDuplexFrontPage(req, ModeProfile(7, 0, 8, req.lines));
}

// A cancel in the middle of a front page in the other transfer modes: the
// page end drains what the rear side holds (a paired stream, a side
// stream, the rear page of its own), the next job scans the next sheet.
struct CancelModeCase {
  const char *name;
  uint8_t mode;
};

class CancelMidFrontPage : public ScanTable<CancelModeCase> {};

TEST_P(CancelMidFrontPage, RearDrainedNextJobScans) {
  ScanRequest req;
  req.method = 4;
  req.lines = 600;
  CancelMidDuplexFrontPage(req, ModeProfile(row().mode, 8, 8, req.lines));
}

const CancelModeCase kCancelModeRows[] = {
    {"mode_0_paired_rear", 0}, {"mode_3_interleaved", 3}, {"mode_5_rear_page", 5}, {"mode_6_side_files", 6},
};
E2E_TABLE(CancelMidFrontPage, CancelModeCase, kCancelModeRows, NameField<CancelModeCase>);

// Without an interleave unit the stream cannot be split: refused before
// any image read.
TEST_P(ScanBoth, InterleavedWithoutUnitRefused) {
  ScanRequest req;
  req.method = 4;
  req.lines = 40;
  sim::UsbScanner &s = Add(ModeProfile(1, 0, 2, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  s.ClearExchanges();
  Recorder rec;
  EXPECT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 0), kBadParameter);
  for (const sim::Exchange &e : s.Exchanges()) EXPECT_FALSE(e.opcode == kOpRead && e.dataType == kImage);
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

// An end of file that the application side meets in the block after the
// page's last bytes (the block held exactly the lines before it): the next
// page still takes up only the lines left.
TEST_P(ScanBoth, EndOfFileAfterAFullBlockContinuesOnTheNextPage) {
  ScanRequest req;
  req.method = 1;
  req.lines = 90;
  sim::Profile p = ScanProfile(3, 50);
  p.endOfPage.code = sim::EndCode::EndOfFile;
  Add(p);
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  const uint32_t bpl = BytesPerLine(req);
  PageRun r1 = RunPage(h, rec, 50 * bpl);
  ASSERT_EQ(r1.start, 0);
  EXPECT_TRUE(r1.page.Has(kEndOfFile));
  EXPECT_EQ(r1.page.bytes, ExpectedSide(0, 0, bpl, 50));
  PageRun r2 = RunPage(h, rec, 50 * bpl);
  ASSERT_EQ(r2.start, 0);
  EXPECT_EQ(r2.page.bytes.size() % bpl, 0u);
  EXPECT_LE(r2.page.bytes.size(), size_t(40) * bpl);
  api.StopJob(0, &h);
}

// A multi-feed on the front page of a duplex sheet: as an error with the
// "both sides" setting (style 2) the front page reports it, the rear page
// of the sheet is still delivered and reports it as its status, and the job
// ends; as a message (style 0) the front page reports it and the rear page
// comes as usual.
struct MultiFeedCase {
  const char *name;
  uint8_t mode;
  bool asError;
};

class DuplexMultiFeed : public ScanTable<MultiFeedCase> {};

TEST_P(DuplexMultiFeed, FrontThenRearReportIt) {
  const MultiFeedCase c = row();
  ScanRequest req;
  req.method = 4;
  req.lines = 600;  // three device reads a side
  req.extParam0 = c.asError ? 0x10 : 0;  // multi-feed: stop and report on both sides
  sim::Profile prof = ModeProfile(c.mode, 0, 2, req.lines);
  prof.sheets[0].multiFeed = sim::MultiFeed::InPage;
  prof.sheets[0].multiFeedLine = 500;
  sim::UsbScanner &scanner = Add(prof);
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  const uint32_t bpl = BytesPerLine(req);
  Recorder rec;
  PageRun front = RunPage(h, rec, 0);
  ASSERT_EQ(front.start, 0);
  EXPECT_EQ(front.stop, kMultiFeed);
  EXPECT_TRUE(front.page.Has(kMultiFeed));
  if (c.asError) {
    // Stop and eject: the job's unit goes back with the front page's end.
    bool released = false;
    for (const sim::Exchange &e : scanner.Exchanges())
      if (e.opcode == kOpReleaseUnit && e.qualifier == 2) released = true;
    EXPECT_TRUE(released) << "unit 2 released at the front page's end";
  }
  PageRun rear = RunPage(h, rec, 0);
  ASSERT_EQ(rear.start, 0) << "the rear page of the sheet follows";
  ASSERT_EQ(rear.page.bytes.size(), size_t(bpl) * req.lines);
  if (c.asError) {
    EXPECT_EQ(rear.stop, kMultiFeed);
    // The rear bytes the device sent before it stopped.
    const std::vector<uint8_t> want = ExpectedSide(0, 1, bpl, req.lines);
    size_t same = 0;
    while (same < want.size() && rear.page.bytes[same] == want[same]) ++same;
    EXPECT_GE(same, size_t(bpl) * 50) << "rear bytes before the stop";
    EXPECT_EQ(api.StopJob(0, &h), 0);
  } else {
    EXPECT_EQ(rear.stop, 0);
    EXPECT_EQ(rear.page.bytes, ExpectedSide(0, 1, bpl, req.lines));
    EXPECT_EQ(front.page.bytes, ExpectedSide(0, 0, bpl, req.lines));
    PageRun next = RunPage(h, rec, 0);
    ASSERT_EQ(next.start, 0) << "the job goes on after a multi-feed message";
    EXPECT_EQ(next.page.bytes, ExpectedSide(1, 0, bpl, req.lines));
    api.StopJob(0, &h);
  }
}

const MultiFeedCase kMultiFeedRows[] = {
    {"mode_0_as_error_both_sides", 0, true},
    {"mode_7_as_error_both_sides", 7, true},
    {"mode_0_as_message", 0, false},
    {"mode_7_as_message", 7, false},
};
E2E_TABLE(DuplexMultiFeed, MultiFeedCase, kMultiFeedRows, NameField<MultiFeedCase>);

// Device faults on the front page of a duplex job, in every thread plan
// of the duplex modes: the page reports the fault, every call returns
// within the bound and the driver's threads go back to their count.
enum class DuplexFault { Jam, HardwareCancel, Stall };

struct DuplexFaultCase {
  const char *name;
  uint8_t mode;
  bool scaled;  // 150 dpi: the model scales both sides in software
  DuplexFault fault;
  int stop;
};

class DuplexFaults : public ScanTable<DuplexFaultCase> {};

TEST_P(DuplexFaults, ReportedBoundedNoThreadLeft) {
  const DuplexFaultCase c = row();
  ScanRequest req;
  req.method = 4;
  req.lines = 600;  // three device reads a side
  const uint32_t deviceLines = c.scaled ? req.lines * 2 / 3 : req.lines;
  sim::Profile prof = ModeProfile(c.mode, 8, 2, deviceLines);
  switch (c.fault) {
    case DuplexFault::Jam: prof.sheets[0].jamAtLine = deviceLines / 2; break;
    case DuplexFault::HardwareCancel:
    case DuplexFault::Stall: {
      sim::Fault f;
      f.kind = c.fault == DuplexFault::Stall ? sim::FaultKind::Stall : sim::FaultKind::CheckCondition;
      f.opcode = kOpRead;
      f.dataType = kImage;
      // A front read: in mode 7 the reads alternate front, rear, front.
      f.occurrence = c.mode == 7 ? 3 : 2;
      f.phase = sim::Phase::Data;
      f.sense.key = 11;
      prof.faults.push_back(f);
      break;
    }
  }
  Add(prof);
  uint32_t h = Open();
  SCANPARAMETER_UNION p = Parameter(req);
  if (c.scaled) {
    p.XRes = p.YRes = 150;
    p.PixelNum = req.pixels / 2;
    p.LineNum = req.lines / 2;
    p.BytesPerLine = p.PixelNum * 3;
  }
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  const int driverTasks = TaskCount();
  Recorder rec;
  auto t0 = Clock::now();
  PageRun r = RunPage(h, rec, 65536);
  EXPECT_LT(MsSince(t0), 2 * kBoundMs);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, c.stop);
  EXPECT_TRUE(r.page.Has(c.stop)) << "codes of the page";
  auto t1 = Clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t1), kBoundMs);
  EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;
}

const DuplexFaultCase kDuplexFaultRows[] = {
    {"mode_1_jam", 1, false, DuplexFault::Jam, kPaperJam},
    {"mode_1_scaled_jam", 1, true, DuplexFault::Jam, kPaperJam},
    {"mode_1_hardware_cancel", 1, false, DuplexFault::HardwareCancel, kCancelled},
    {"mode_1_scaled_stall", 1, true, DuplexFault::Stall, kSystemError},
    {"mode_7_jam", 7, false, DuplexFault::Jam, kPaperJam},
    {"mode_7_scaled_hardware_cancel", 7, true, DuplexFault::HardwareCancel, kCancelled},
    {"mode_7_stall", 7, false, DuplexFault::Stall, kSystemError},
    {"mode_7_scaled_stall", 7, true, DuplexFault::Stall, kSystemError},
};
E2E_TABLE(DuplexFaults, DuplexFaultCase, kDuplexFaultRows, NameField<DuplexFaultCase>);

// Pages of open length from the feeder: each as long as the sheet, also
// beyond the 4 MiB the job start estimates for one, in whole lines, with
// the page's lines in the image information.
struct OpenLengthCase {
  const char *name;
  uint32_t lines;  // of each sheet
  uint32_t block;
};

class OpenLengthPages : public ScanTable<OpenLengthCase> {};

TEST_P(OpenLengthPages, AsLongAsTheSheet) {
  const OpenLengthCase c = row();
  ScanRequest req;
  req.method = 1;
  req.lines = KZ_LINENUM_OPEN_LENGTH;
  req.fixedLength = false;
  Add(ScanProfile(2, c.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  const uint32_t bpl = BytesPerLine(req);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet) {
    PageRun r = RunPage(h, rec, c.block);
    ASSERT_EQ(r.start, 0) << "sheet " << sheet;
    EXPECT_EQ(r.stop, 0) << "sheet " << sheet;
    EXPECT_TRUE(r.page.Has(kEndOfPage)) << "sheet " << sheet;
    EXPECT_EQ(r.page.bytes, ExpectedSide(sheet, 0, bpl, c.lines)) << "sheet " << sheet;
    for (const Block &b : r.page.blocks)
      if (b.hasData) {
        EXPECT_EQ(b.lines, int64_t(b.size / bpl));
      }
    IMAGEINFORMATION *info = nullptr;
    ASSERT_EQ(api.RequestImageInfo(0, &h, &info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Height, c.lines);
    EXPECT_EQ(info->ImageSize, c.lines * bpl);
    api.MemFree(0, info);
  }
  EXPECT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, c.block), kNoPaper);
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const OpenLengthCase kOpenLengthRows[] = {
    {"short_sheets_whole_page", 700, 0},
    {"short_sheets_64k", 333, 65536},
    {"beyond_the_estimate_whole_page", 5000, 0},
    {"beyond_the_estimate_1m", 5000, 1 << 20},
};
E2E_TABLE(OpenLengthPages, OpenLengthCase, kOpenLengthRows, NameField<OpenLengthCase>);

// Duplex pages of open length in the transfer modes whose rear side waits
// in a pipe while the application reads the front page (the rear pipes are
// sized at the 4 MiB estimate): a rear side beyond it is held (the pipe
// grows) and both sides come byte for byte; where the rear pipe cannot
// grow (a small cache puts it into a file of fixed size) the front page
// fails with -2006, every call returns within the bound, no thread is left
// and the next job scans the next sheet.
struct OpenDuplexCase {
  const char *name;
  uint8_t mode;
  uint16_t deMuxLines;
  uint32_t frontLines, rearLines;  // of the first sheet; the others are short
  uint32_t block;
  uint32_t cacheSize;  // 0: the default cache
  int stop;            // of the first sheet's front page
};

class OpenLengthDuplex : public ScanTable<OpenDuplexCase> {};

TEST_P(OpenLengthDuplex, LargeRearSideHeldOrFailsCleanly) {
  const OpenDuplexCase c = row();
  constexpr uint32_t kShort = 300;
  ScanRequest req;
  req.method = 4;
  req.lines = KZ_LINENUM_OPEN_LENGTH;
  req.fixedLength = false;
  sim::Profile prof = ModeProfile(c.mode, c.deMuxLines, 3, kShort);
  prof.sheets[0].frontLines = c.frontLines;
  prof.sheets[0].rearLines = c.rearLines;
  sim::UsbScanner &s = Add(prof);
  uint32_t h = Open();
  SCANPARAMETER_UNION p = Parameter(req);
  if (c.cacheSize) {
    p.CacheMode = 0;
    p.CacheSize = c.cacheSize;
  }
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  const uint32_t bpl = BytesPerLine(req);
  const int driverTasks = TaskCount();
  Recorder rec;
  PageRun front = RunPage(h, rec, c.block);
  ASSERT_EQ(front.start, 0);
  EXPECT_EQ(front.stop, c.stop);
  if (c.stop == 0) {
    EXPECT_EQ(front.page.bytes, ExpectedSide(0, 0, bpl, c.frontLines));
    PageRun rear = RunPage(h, rec, c.block);
    ASSERT_EQ(rear.start, 0);
    EXPECT_EQ(rear.stop, 0);
    EXPECT_TRUE(rear.page.Has(kEndOfPage));
    EXPECT_EQ(rear.page.bytes, ExpectedSide(0, 1, bpl, c.rearLines));
    for (uint32_t side = 0; side < 2; ++side) {
      PageRun r = RunPage(h, rec, c.block);
      ASSERT_EQ(r.start, 0) << "side " << side;
      EXPECT_EQ(r.page.bytes, ExpectedSide(1, side, bpl, kShort)) << "side " << side;
    }
    // A sheet is still in the feeder: the stop may cancel its scan.
    const int last = api.StopJob(0, &h);
    EXPECT_TRUE(last == 0 || last == kCancelled) << last;
    EXPECT_TRUE(TasksBackTo(driverTasks));
    return;
  }
  // A front page longer than what the rear pipe holds reports the failure
  // in its blocks; a short one is whole, and its page end reports it.
  if (c.frontLines >= c.rearLines) {
    EXPECT_TRUE(front.page.Has(c.stop)) << "codes of the page";
  }
  auto t = Clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t), kBoundMs);
  EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;
  // The next job, with the default cache, scans the next sheet.
  p.CacheMode = 0;
  p.CacheSize = 0;
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  const uint32_t next = s.CurrentSheet();
  ASSERT_GE(next, 1u);
  ASSERT_LT(next, 3u);
  for (uint32_t side = 0; side < 2; ++side) {
    PageRun r = RunPage(h, rec, c.block);
    ASSERT_EQ(r.start, 0) << "side " << side;
    EXPECT_EQ(r.stop, 0) << "side " << side;
    EXPECT_EQ(r.page.bytes, ExpectedSide(next, side, bpl, kShort)) << "side " << side;
  }
  api.StopJob(0, &h);
  EXPECT_TRUE(TasksBackTo(driverTasks));
}

// 320 colour pixels: 960 bytes a line; 9000 lines are 8.6 MB, past the
// rear pipes' 8 MiB. A cache of 12 MiB halves to 6 MiB for duplex: the
// rear pipe of 6 MiB (rounded to 8 MiB) no longer fits and goes to a file.
const OpenDuplexCase kOpenDuplexRows[] = {
    {"mode_7_large_rear_1m", 7, 0, 400, 9000, 1 << 20, 0, 0},
    {"mode_7_large_rear_whole_page", 7, 0, 400, 9000, 0, 0, 0},
    {"mode_6_large_rear_64k", 6, 0, 400, 9000, 65536, 0, 0},
    {"mode_0_large_sides_1m", 0, 0, 9000, 9000, 1 << 20, 0, 0},
    {"mode_1_large_sides_1m", 1, 8, 9000, 9000, 1 << 20, 0, 0},
    {"mode_7_rear_cannot_grow", 7, 0, 400, 9000, 1 << 20, 12u << 20, kNoMemory},
    {"mode_0_rear_cannot_grow", 0, 0, 9000, 9000, 1 << 20, 12u << 20, kNoMemory},
    {"mode_1_rear_cannot_grow", 1, 8, 9000, 9000, 1 << 20, 12u << 20, kNoMemory},
};
E2E_TABLE(OpenLengthDuplex, OpenDuplexCase, kOpenDuplexRows, NameField<OpenDuplexCase>);

// The on-device processing blocks the job start sends (data type 0x98,
// byte 4 the side): the rear side alone sends the rear record as side 1; a
// duplex scan sends the front record, and the rear one as side 1 when the
// two differ.
struct HardwareBlockCase {
  const char *name;
  uint16_t method;
  uint8_t frontRotate, rearRotate;
  std::vector<uint8_t> sides;
};

class HardwareBlocks : public ScanTable<HardwareBlockCase> {};

TEST_P(HardwareBlocks, OnePerSideThatDiffers) {
  const HardwareBlockCase c = row();
  sim::Profile prof = ModeProfile(0, 0, 2, 40);
  prof.inquiry[98] = 0x10;  // the device processes images itself
  sim::UsbScanner &s = Add(prof);
  uint32_t h = Open();
  ScanRequest req;
  req.method = c.method;
  req.lines = 40;
  ASSERT_EQ(SetParameter(h, req), 0);
  HWIMAGEPROCPARAMETER_UNION hw;
  memset(&hw, 0, sizeof hw);
  hw.Version = 200;
  hw.Size = sizeof hw;
  hw.Rotate = c.frontRotate;
  ASSERT_EQ(api.SetHWProcess(0, &h, &hw, 1), 0);
  hw.Rotate = c.rearRotate;
  ASSERT_EQ(api.SetHWProcess(0, &h, &hw, 2), 0);
  s.ClearExchanges();
  Recorder rec;
  ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 0), 0);
  std::vector<uint8_t> sides;
  for (const sim::Exchange &e : s.Exchanges())
    if (e.opcode == kOpSend && e.dataType == 0x98) sides.push_back(0xFF);
  ASSERT_EQ(sides.size(), c.sides.size());
  // The last block's side byte.
  const std::map<uint16_t, std::vector<uint8_t>> sent = s.SentRecords();
  ASSERT_TRUE(sent.count(0x98));
  const std::vector<uint8_t> &last = sent.at(0x98);
  ASSERT_GE(last.size(), 26u);
  EXPECT_EQ(last[4], c.sides.back());
  EXPECT_EQ(last[25], c.sides.back() ? c.rearRotate : c.frontRotate);
  auto t = Clock::now();
  api.StopScan(0, &h, 1);
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t), 2 * kBoundMs);
}

const HardwareBlockCase kHardwareBlockRows[] = {
    {"duplex_sides_differ", 4, 1, 3, {0, 1}},
    {"duplex_sides_same", 4, 1, 1, {0}},
    {"rear_only_sends_rear_record", 5, 1, 3, {1}},
    {"feeder_sends_front_record", 1, 1, 3, {0}},
};
E2E_TABLE(HardwareBlocks, HardwareBlockCase, kHardwareBlockRows, NameField<HardwareBlockCase>);

// A page the device's own processing may resize (here: turned): its blocks
// come with lines and pixels -1, the last with the page's counts, width and
// height swapped for a quarter turn without resize.
struct TurnCase {
  const char *name;
  uint16_t method;
  uint8_t rotate;
  bool swapped;
};

class TurnedPages : public ScanTable<TurnCase> {};

TEST_P(TurnedPages, CountsAtThePageEnd) {
  const TurnCase c = row();
  sim::Profile prof = c.method == 4 ? ModeProfile(0, 0, 2, 300) : ScanProfile(2, 300);
  prof.inquiry[98] = 0x10;  // the device processes images itself
  Add(prof);
  uint32_t h = Open();
  ScanRequest req;
  req.method = c.method;
  req.lines = 300;
  ASSERT_EQ(SetParameter(h, req), 0);
  HWIMAGEPROCPARAMETER_UNION hw;
  memset(&hw, 0, sizeof hw);
  hw.Version = 200;
  hw.Size = sizeof hw;
  hw.Rotate = c.rotate;
  ASSERT_EQ(api.SetHWProcess(0, &h, &hw, 0), 0);
  const uint32_t bpl = BytesPerLine(req);
  Recorder rec;
  for (uint32_t side = 0; side < (c.method == 4 ? 2u : 1u); ++side) {
    PageRun r = RunPage(h, rec, 65536);
    ASSERT_EQ(r.start, 0) << "side " << side;
    EXPECT_EQ(r.stop, 0) << "side " << side;
    EXPECT_EQ(r.page.bytes.size(), size_t(bpl) * req.lines) << "side " << side;
    EXPECT_TRUE(r.page.bytes == ExpectedSide(0, side, bpl, req.lines)) << "side " << side;
    ASSERT_FALSE(r.page.blocks.empty());
    for (size_t i = 0; i + 1 < r.page.blocks.size(); ++i) {
      EXPECT_EQ(r.page.blocks[i].lines, -1) << "block " << i;
      EXPECT_EQ(r.page.blocks[i].pixels, -1) << "block " << i;
    }
    const Block &last = r.page.blocks.back();
    EXPECT_TRUE(r.page.Has(kEndOfPage));
    EXPECT_EQ(last.lines, c.swapped ? int64_t(req.pixels) : int64_t(req.lines)) << "side " << side;
    EXPECT_EQ(last.pixels, c.swapped ? int64_t(req.lines) : int64_t(req.pixels)) << "side " << side;
  }
  api.StopJob(0, &h);
}

const TurnCase kTurnRows[] = {
    {"feeder_quarter_turn", 1, 1, true},
    {"feeder_three_quarter_turn", 1, 3, true},
    {"feeder_half_turn", 1, 2, false},
    {"duplex_quarter_turn_both_sides", 4, 1, true},
};
E2E_TABLE(TurnedPages, TurnCase, kTurnRows, NameField<TurnCase>);

}  // namespace
