// Raw scans end to end: libkzlld.so loaded with dlopen, driven through its
// exported calls, against the simulated scanner on both front ends (behind
// the real libusb on the umockdev bus, behind the virtual-scanner service
// stand-in on 127.0.0.1): every table and test below runs on each, except
// the one that needs two scanners at once (the service serves one).
#include <gtest/gtest.h>

#include <memory>

#include "FrontEnds.h"
#include "TestCodes.h"

namespace {

using namespace e2e;
using namespace kzt;
using Clock = std::chrono::steady_clock;

uint32_t BE32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// ---- raw pages, byte-exact ---------------------------------------------------------

struct RawCase {
  uint16_t method;
  Mode mode;
  uint32_t block;  // 0, one line (0xFFFFFFFF here), 65536, odd
};

class RawPages : public ScanTable<RawCase> {};

TEST_P(RawPages, ByteExactWithImageInformation) {
  const RawCase c = row();
  ScanRequest req;
  req.mode = c.mode;
  req.method = c.method;
  req.pixels = 320;
  req.lines = 80;
  req.jobPages = c.method == 0 ? 1 : 2;
  const uint32_t bpl = BytesPerLine(req);
  const uint32_t block = c.block == 0xFFFFFFFFu ? bpl : c.block;
  sim::UsbScanner &s = Add(ScanProfile(3, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  ASSERT_EQ(api.StartJob(0, &h), 0);
  Recorder rec;
  const uint32_t pages = c.method == 0 ? 1 : 2;
  for (uint32_t sheet = 0; sheet < pages; ++sheet) {
    PageRun r = RunPage(h, rec, block);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    EXPECT_TRUE(r.page.ended);
    // Block size 0: the joined bytes count, not the number of callbacks.
    EXPECT_EQ(r.page.bytes, ExpectedPage(sheet, bpl, req.lines)) << "sheet " << sheet;
    if (block != 0) {
      for (size_t i = 0; i + 1 < r.page.blocks.size(); ++i) {
        EXPECT_EQ(r.page.blocks[i].size, block);
      }
    }
    int64_t lines = 0;
    // Each block's lines are the whole lines its bytes hold.
    for (const Block &b : r.page.blocks) {
      if (b.hasData) {
        EXPECT_EQ(b.lines, int64_t(b.size / bpl)) << "block of " << b.size;
      }
      lines += b.lines > 0 ? b.lines : 0;
    }
    // Blocks of whole lines add up to the page; others may hold a line's
    // part on each side of a block boundary (the page's count is in the
    // image information).
    if (block % bpl == 0) {
      EXPECT_EQ(lines, int64_t(req.lines));
    } else {
      EXPECT_LE(lines, int64_t(req.lines));
    }
    EXPECT_TRUE(r.page.blocks.back().codes == std::vector<int64_t>{kEndOfPage});
    IMAGEINFORMATION *info = nullptr;
    ASSERT_EQ(api.RequestImageInfo(0, &h, &info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Width, req.pixels);
    EXPECT_EQ(info->Height, req.lines);
    EXPECT_EQ(info->ImageSize, bpl * req.lines);
    EXPECT_EQ(info->BytesPerLine, bpl);
    EXPECT_EQ(info->ScanMode, c.mode == Mode::Color ? 4u : c.mode == Mode::Gray ? 2u : 0u);
    api.MemFree(0, info);
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
  EXPECT_EQ(s.CurrentSheet(), pages);
}

const RawCase kRawRows[] = {
    {0, Mode::Color, 0},     {0, Mode::Color, 0xFFFFFFFFu}, {0, Mode::Color, 65536},   {0, Mode::Color, 12345},
    {0, Mode::Gray, 0},      {0, Mode::LineArt, 777},       {1, Mode::Color, 0},       {1, Mode::Color, 65536},
    {1, Mode::Gray, 0xFFFFFFFFu}, {1, Mode::Gray, 12345},   {1, Mode::LineArt, 0},     {1, Mode::LineArt, 65536},
};
std::string RawName(const RawCase &c) {
  std::string b = c.block == 0xFFFFFFFFu ? "line" : std::to_string(c.block);
  return std::string(c.method ? "feeder_" : "flatbed_") + ModeName(c.mode) + "_" + b;
}
E2E_TABLE(RawPages, RawCase, kRawRows, RawName);

// The command record of a one-page flatbed colour scan, from the job start
// to the job end.
TEST_P(ScanBoth, OnePageFlatbedCommandRecord) {
  ScanRequest req;
  req.pixels = 320;
  req.lines = 1000;  // 960 000 bytes: three reads of the job's block size
  req.jobPages = 1;
  sim::UsbScanner &s = Add(ScanProfile(1, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  ASSERT_EQ(api.StartJob(0, &h), 0);
  s.ClearExchanges();
  Recorder rec;
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  EXPECT_EQ(r.page.bytes.size(), size_t(960000));
  const std::vector<std::pair<uint8_t, uint16_t>> want = {
      {kOpReserveUnit, 0},     // reserve unit (2)
      {kOpRead, kLampState},  // lamp
      {kOpSetWindow, 0},     // window
      {kOpRead, kCalibrationInfo},  // calibration information (none needed)
      {kOpSend, kGamma}, {kOpSend, kGamma}, {kOpSend, kGamma},  // gamma: red, green, blue
      {kOpReserveUnit, 0},     // reserve unit (0)
      {kOpRead, kImage}, {kOpRead, kImage}, {kOpRead, kImage},  // image: 273 lines a read, then the rest
      {kOpRead, kImage},
      {kOpReleaseUnit, 0},     // release unit (0)
      {kOpReleaseUnit, 0},     // release unit (2) at the job end
  };
  std::vector<std::pair<uint8_t, uint16_t>> got;
  std::vector<sim::Exchange> ex = s.Exchanges();
  for (const sim::Exchange &e : ex)
    if (e.opcode != kOpRequestSense) got.emplace_back(e.opcode, e.dataType);  // sense requests follow the check conditions
  EXPECT_EQ(got, want);
  // Reserve and release arguments, the read sizes (whole lines, at most the
  // transfer size) and the window's geometry.
  std::vector<uint32_t> reads;
  std::vector<uint8_t> reserve, release;
  for (const sim::Exchange &e : ex) {
    if (e.opcode == kOpRead && e.dataType == kImage) reads.push_back(e.length);
    if (e.opcode == kOpReserveUnit) reserve.push_back(e.qualifier);
    if (e.opcode == kOpReleaseUnit) release.push_back(e.qualifier);
  }
  EXPECT_EQ(reserve, (std::vector<uint8_t>{2, 0}));
  EXPECT_EQ(release, (std::vector<uint8_t>{0, 2}));
  ASSERT_EQ(reads.size(), 4u);
  uint32_t total = 0;
  for (uint32_t n : reads) {
    EXPECT_EQ(n % 960, 0u);
    EXPECT_LE(n, 0x40000u);
    total += n;
  }
  EXPECT_EQ(total, 960000u);
  std::vector<uint8_t> w = s.LastWindow();
  ASSERT_EQ(w.size(), 96u);
  EXPECT_EQ(BE32(w.data() + 27), 320u);
  EXPECT_EQ(BE32(w.data() + 31), 1000u);
  EXPECT_EQ(BE32(w.data() + 35), 960u);
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

}  // namespace

namespace {

// ---- end-of-page forms, short and variable-length pages -----------------------------

struct EndCase {
  const char *name;
  sim::EndCode code;
  sim::EndData data;
  bool extraRead;
};

class EndForms : public ScanTable<EndCase> {};

TEST_P(EndForms, PageEndsByteExact) {
  const EndCase c = row();
  ScanRequest req;
  req.method = 1;
  req.pixels = 256;  // 768 bytes a line; 341 lines end exactly on the read size
  req.lines = 341;
  sim::Profile p = ScanProfile(2, req.lines);
  p.endOfPage.code = c.code;
  p.endOfPage.data = c.data;
  p.endOfPage.endOnExtraRead = c.extraRead;
  p.endOfPage.padByte = 0x5A;
  Add(p);
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet) {
    PageRun r = RunPage(h, rec, 65536);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    EXPECT_EQ(r.page.bytes, ExpectedPage(sheet, BytesPerLine(req), req.lines));
    EXPECT_TRUE(r.page.Has(kEndOfPage));
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const EndCase kEndRows[] = {
    {"eop_padded", sim::EndCode::EndOfPage, sim::EndData::Padded, false},
    {"eop_short_packet", sim::EndCode::EndOfPage, sim::EndData::ShortPacket, false},
    {"eop_extra_read", sim::EndCode::EndOfPage, sim::EndData::Padded, true},
    {"eop_extra_read_short", sim::EndCode::EndOfPage, sim::EndData::ShortPacket, true},
    {"eof_padded", sim::EndCode::EndOfFile, sim::EndData::Padded, false},
};
E2E_TABLE(EndForms, EndCase, kEndRows, NameField<EndCase>);

struct ShortCase {
  uint16_t method;
  Mode mode;
  bool fixedLength;
  uint32_t block;
};

class ShortPages : public ScanTable<ShortCase> {};

// A sheet shorter than the page: a fixed-length page is filled with the
// padding colour, a page to the end-of-page mark is not.
TEST_P(ShortPages, PaddedOrNot) {
  const ShortCase c = row();
  ScanRequest req;
  req.method = c.method;
  req.mode = c.mode;
  req.fixedLength = c.fixedLength;
  req.pixels = 320;
  req.lines = 90;
  req.jobPages = 1;
  const uint32_t sheetLines = 50, bpl = BytesPerLine(req);
  Add(ScanProfile(1, sheetLines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  PageRun r = RunPage(h, rec, c.block);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  std::vector<uint8_t> want = ExpectedPage(0, bpl, sheetLines);
  // The padding colour: from the feeder the mean of the background's
  // centre half (the simulator's background is 180 throughout), line art
  // white (0) from the gamma tables; the flatbed keeps the device's
  // initial colour (220).
  const uint8_t pad = c.method == 0 ? 220 : c.mode == Mode::LineArt ? 0x00 : 180;
  if (c.fixedLength) want.resize(size_t(bpl) * req.lines, pad);
  ASSERT_EQ(r.page.bytes.size(), want.size());
  auto diff = std::mismatch(want.begin(), want.end(), r.page.bytes.begin());
  EXPECT_TRUE(diff.first == want.end()) << "first difference at byte " << (diff.first - want.begin()) << ": "
                                        << int(*diff.second) << " for " << int(*diff.first);
  IMAGEINFORMATION *info = nullptr;
  ASSERT_EQ(api.RequestImageInfo(0, &h, &info), 0);
  EXPECT_EQ(info->Height, c.fixedLength ? req.lines : sheetLines);
  api.MemFree(0, info);
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const ShortCase kShortRows[] = {
    {1, Mode::Color, true, 0},   {1, Mode::Color, true, 4096},   {0, Mode::Color, true, 0},
    {1, Mode::Gray, true, 1000}, {1, Mode::LineArt, true, 0},    {1, Mode::Color, false, 0},
    {1, Mode::Gray, false, 4096},
};
std::string ShortName(const ShortCase &c) {
  return std::string(c.method ? "feeder_" : "flatbed_") + ModeName(c.mode) + (c.fixedLength ? "_fixed_" : "_to_mark_") +
         std::to_string(c.block);
}
E2E_TABLE(ShortPages, ShortCase, kShortRows, ShortName);

// ---- feeder batches and page mode ------------------------------------------------------

TEST_P(ScanBoth, BatchEndedByEmptyFeeder) {
  ScanRequest req;
  req.method = 1;
  req.lines = 40;
  sim::UsbScanner &s = Add(ScanProfile(3, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  ASSERT_EQ(api.StartJob(0, &h), 0);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 3; ++sheet) {
    PageRun r = RunPage(h, rec, 0);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    EXPECT_EQ(r.page.bytes, ExpectedPage(sheet, BytesPerLine(req), req.lines));
  }
  // The feeder is empty: a further page is refused before any window.
  s.ClearExchanges();
  EXPECT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 0), kNoPaper);
  for (const sim::Exchange &e : s.Exchanges()) {
    EXPECT_NE(e.opcode, kOpSetWindow);
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

TEST_P(ScanBoth, BatchEndedByJobPages) {
  ScanRequest req;
  req.method = 1;
  req.lines = 40;
  req.jobPages = 2;
  sim::UsbScanner &s = Add(ScanProfile(4, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet) {
    PageRun r = RunPage(h, rec, 4096);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    EXPECT_EQ(r.page.bytes, ExpectedPage(sheet, BytesPerLine(req), req.lines));
  }
  EXPECT_EQ(s.CurrentSheet(), 2u);  // the job ended with paper left
  EXPECT_EQ(api.StopJob(0, &h), 0);
  EXPECT_EQ(s.CurrentSheet(), 2u);
}

size_t ImageReads(const sim::UsbScanner &s) {
  size_t n = 0;
  for (const sim::Exchange &e : s.Exchanges()) n += (e.opcode == kOpRead && e.dataType == kImage);
  return n;
}

TEST_P(ScanBoth, PageModeOneStartPerSheet) {
  ScanRequest req;
  req.method = 1;
  req.lines = 40;
  req.pageMode = true;
  sim::UsbScanner &s = Add(ScanProfile(3, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 3; ++sheet) {
    PageRun r = RunPage(h, rec, 0);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    EXPECT_EQ(r.page.bytes, ExpectedPage(sheet, BytesPerLine(req), req.lines));
    // Between two starts the scanner feeds nothing.
    size_t reads = ImageReads(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(ImageReads(s), reads);
    EXPECT_EQ(s.CurrentSheet(), sheet + 1);
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

}  // namespace

namespace {

// ---- device faults, one table ----------------------------------------------------------

enum class Fault { NoPaper, Jam, MultiFeedMessage, MultiFeedError, Blank, SkewMessage, SkewError, HardwareCancel, Stall };

struct FaultCase {
  const char *name;
  Fault fault;
  int stop;            // KZStopScan's result (or KZStartScan's for NoPaper)
  int64_t code;        // a code the page's status lists carry, 0: none
  bool imageComplete;  // the whole page came byte-exact
};

class Faults : public ScanTable<FaultCase> {};

sim::Fault ReadCheck(uint8_t key, uint8_t asc, uint8_t ascq, uint32_t occurrence = 1) {
  sim::Fault f;
  f.kind = sim::FaultKind::CheckCondition;
  f.opcode = kOpRead;
  f.dataType = kImage;
  f.occurrence = occurrence;
  f.sense.key = key;
  f.sense.asc = asc;
  f.sense.ascq = ascq;
  return f;
}

TEST_P(Faults, Reported) {
  const FaultCase c = row();
  ScanRequest req;
  req.method = 1;
  req.pixels = 320;
  req.lines = 600;  // 576 000 bytes: three reads
  sim::Profile p = ScanProfile(c.fault == Fault::NoPaper ? 0 : 2, req.lines);
  switch (c.fault) {
    case Fault::NoPaper: break;
    case Fault::Jam: p.sheets[0].jamAtLine = 300; break;
    case Fault::MultiFeedMessage:
    case Fault::MultiFeedError:
      p.sheets[0].multiFeed = sim::MultiFeed::InPage;
      p.sheets[0].multiFeedLine = 100;
      if (c.fault == Fault::MultiFeedError) req.extParam0 = 0x10;
      break;
    case Fault::Blank: p.faults.push_back(ReadCheck(0, 0x80, 0x21)); break;
    case Fault::SkewMessage:
    case Fault::SkewError:
      p.faults.push_back(ReadCheck(0, 0x80, 0x1C));
      if (c.fault == Fault::SkewMessage) req.extParam0 = 0x40;
      break;
    case Fault::HardwareCancel: p.faults.push_back(ReadCheck(11, 0, 0, 2)); break;
    case Fault::Stall: {
      sim::Fault f;
      f.kind = sim::FaultKind::Stall;
      f.opcode = kOpRead;
      f.dataType = kImage;
      f.occurrence = 2;
      f.phase = sim::Phase::Data;
      p.faults.push_back(f);
      break;
    }
  }
  sim::UsbScanner &s = Add(p);
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  auto t0 = Clock::now();
  PageRun r = RunPage(h, rec, 65536);
  EXPECT_LT(MsSince(t0), 2 * kBoundMs);
  if (c.fault == Fault::NoPaper) {
    EXPECT_EQ(r.start, c.stop);
    for (const sim::Exchange &e : s.Exchanges()) {
      EXPECT_NE(e.opcode, kOpSetWindow) << "a window before the media check";
    }
  } else {
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, c.stop);
    if (c.code) {
      EXPECT_TRUE(r.page.Has(c.code)) << "codes of the page";
    }
    const std::vector<uint8_t> full = ExpectedPage(0, BytesPerLine(req), req.lines);
    if (c.imageComplete) {
      EXPECT_EQ(r.page.bytes, full);
    } else {
      EXPECT_LT(r.page.bytes.size() > 0 ? std::mismatch(full.begin(), full.end(), r.page.bytes.begin()).first - full.begin() : 0,
                ptrdiff_t(full.size()));
    }
  }
  auto t1 = Clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t1), kBoundMs);
}

const FaultCase kFaultRows[] = {
    {"no_paper", Fault::NoPaper, kNoPaper, 0, false},
    {"paper_jam", Fault::Jam, kPaperJam, kPaperJam, false},
    {"multifeed_message", Fault::MultiFeedMessage, kMultiFeed, kMultiFeed, true},
    {"multifeed_error", Fault::MultiFeedError, kMultiFeed, kMultiFeed, false},
    {"blank_page", Fault::Blank, 0, kBlankPage, false},
    {"skew_message", Fault::SkewMessage, 0, kSkew, true},
    {"skew_error", Fault::SkewError, kSkew, kSkew, false},
    {"hardware_cancel", Fault::HardwareCancel, kCancelled, kCancelled, false},
    {"stalled_device", Fault::Stall, kSystemError, kSystemError, false},
};
E2E_TABLE(Faults, FaultCase, kFaultRows, NameField<FaultCase>);

// ---- cancel, one table ------------------------------------------------------------------

enum class Cancel { CallbackAtBlock, StopScanMidPage, StopJobMidBatch, PageModeWait };

struct CancelCase {
  const char *name;
  Cancel how;
};

class Cancels : public ScanTable<CancelCase> {};

TEST_P(Cancels, BoundedNoThreadLeftNextJobScans) {
  const CancelCase c = row();
  ScanRequest req;
  req.method = 1;
  req.pixels = 320;
  req.lines = 600;
  req.pageMode = c.how == Cancel::PageModeWait;
  sim::UsbScanner &s = Add(ScanProfile(12, req.lines));  // more than the pipe reads ahead
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  const int driverTasks = TaskCount();
  Recorder rec;
  const uint32_t block = 65536;
  size_t cancelAt = 0;
  if (c.how == Cancel::CallbackAtBlock) {
    rec.onBlock = [&](Recorder &, const Block &) -> int32_t { return ++cancelAt == 3 ? kCancel : kGoOn; };
  } else if (c.how == Cancel::StopScanMidPage) {
    rec.onBlock = [](Recorder &, const Block &) -> int32_t {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return 0;
    };
  }
  if (c.how == Cancel::CallbackAtBlock) {
    ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, block), 0);
    ASSERT_TRUE(rec.WaitBlocks(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rec.BlockCount(), 3u) << "no block after the cancel";
    auto t = Clock::now();
    EXPECT_EQ(api.StopScan(0, &h, 0), kCancelled);
    EXPECT_LT(MsSince(t), kBoundMs);
  } else if (c.how == Cancel::StopScanMidPage) {
    ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, block), 0);
    ASSERT_TRUE(rec.WaitBlocks(2));
    EXPECT_GE(TaskCount(), driverTasks + 2) << "the device and application read threads are counted";
    auto t = Clock::now();
    EXPECT_EQ(api.StopScan(0, &h, 1), kCancelled);
    EXPECT_LT(MsSince(t), kBoundMs);
    EXPECT_FALSE(rec.Current().ended);
  } else {
    PageRun r = RunPage(h, rec, block);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    EXPECT_EQ(r.page.bytes, ExpectedPage(0, BytesPerLine(req), req.lines));
  }
  rec.Take();
  const size_t reads = ImageReads(s);
  auto t = Clock::now();
  int stopJob = api.StopJob(0, &h);
  EXPECT_LT(MsSince(t), kBoundMs);
  if (c.how == Cancel::PageModeWait) {
    EXPECT_EQ(stopJob, 0);
    EXPECT_EQ(ImageReads(s), reads) << "no device read after a cancel in the page-mode wait";
  }
  EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;

  // A second job scans the next sheet correctly.
  const uint32_t next = s.CurrentSheet();
  ASSERT_LT(next, 12u);
  rec.onBlock = nullptr;
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  EXPECT_EQ(r.page.bytes, ExpectedPage(next, BytesPerLine(req), req.lines));
  // A job that still runs is cancelled: -2010 in a batch with paper left.
  const int last = api.StopJob(0, &h);
  EXPECT_TRUE(last == 0 || last == kCancelled) << last;
  EXPECT_TRUE(TasksBackTo(driverTasks));
}

const CancelCase kCancelRows[] = {
    {"callback_at_block_3", Cancel::CallbackAtBlock},
    {"stopscan_mid_page", Cancel::StopScanMidPage},
    {"stopjob_mid_batch", Cancel::StopJobMidBatch},
    {"cancel_in_page_mode_wait", Cancel::PageModeWait},
};
E2E_TABLE(Cancels, CancelCase, kCancelRows, NameField<CancelCase>);

// The job calls refuse to run inside the callback (they would join the
// thread they run on).
TEST_P(ScanBoth, StopFromInsideCallbackRefused) {
  ScanRequest req;
  req.method = 1;
  req.lines = 40;
  Add(ScanProfile(1, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  std::atomic<int> fromStopScan{1}, fromStopJob{1};
  rec.onBlock = [&](Recorder &, const Block &) -> int32_t {
    fromStopScan = api.StopScan(0, &h, 1);
    fromStopJob = api.StopJob(0, &h);
    return 0;
  };
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(fromStopScan.load(), kDriverBusy);
  EXPECT_EQ(fromStopJob.load(), kDriverBusy);
  EXPECT_EQ(r.page.bytes, ExpectedPage(0, BytesPerLine(req), req.lines));
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

// ---- two devices at the same time -----------------------------------------------------

TEST_P(ScanUsbOnly, TwoDevicesAtOnce) {
  ScanRequest req;
  req.method = 1;
  req.pixels = 320;
  req.lines = 400;
  Add(ScanProfile(3, req.lines, "SIM0001"));
  Add(ScanProfile(3, req.lines, "SIM0002"));
  uint32_t h1 = Open("SIM0001");
  uint32_t h2 = Open("SIM0002");
  ASSERT_NE(h1, h2);
  ASSERT_EQ(SetParameter(h1, req), 0);
  req.mode = Mode::Gray;
  ASSERT_EQ(SetParameter(h2, req), 0);
  auto scan = [&](uint32_t &h, uint32_t bpl, int *failures) {
    Recorder rec;
    for (uint32_t sheet = 0; sheet < 3; ++sheet) {
      PageRun r = RunPage(h, rec, 65536);
      if (r.start != 0 || r.stop != 0 || r.page.bytes != ExpectedPage(sheet, bpl, req.lines)) ++*failures;
    }
    if (api.StopJob(0, &h) != 0) ++*failures;
  };
  int f1 = 0, f2 = 0;
  std::thread t1(scan, std::ref(h1), 960u, &f1);
  std::thread t2(scan, std::ref(h2), 320u, &f2);
  t1.join();
  t2.join();
  EXPECT_EQ(f1, 0);
  EXPECT_EQ(f2, 0);
}

// Another application thread asks for the image information and the paper
// sensor all through a feeder batch: every image answer comes from a whole
// page (under ThreadSanitizer: no race with the job's threads and calls).
TEST_P(ScanBoth, StatusQueriesDuringBatch) {
  ScanRequest req;
  req.method = 1;
  req.pixels = 320;
  req.lines = 200;
  Add(ScanProfile(3, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  const uint32_t bpl = BytesPerLine(req);
  std::atomic<bool> done{false};
  std::atomic<int> badInfo{0}, badSensor{0}, queries{0};
  std::thread poll([&] {
    uint32_t hp = h;
    IMAGEINFORMATION *info = nullptr;
    while (!done) {
      if (api.RequestImageInfo(0, &hp, &info) != 0 || !info) {
        ++badInfo;
      } else if (info->Height != 0 && (info->Height != req.lines || info->ImageSize != bpl * req.lines)) {
        ++badInfo;
      }
      int64_t sensor = 0;
      uint8_t paper = 0xFF;
      if (api.SensorStatus(0, &hp, &sensor, &paper, 0) != 0 || paper > 1) ++badSensor;
      ++queries;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (info) api.MemFree(0, info);
  });
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 3; ++sheet) {
    PageRun r = RunPage(h, rec, 4096);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    EXPECT_EQ(r.page.bytes, ExpectedPage(sheet, bpl, req.lines)) << "sheet " << sheet;
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
  done = true;
  poll.join();
  EXPECT_GT(queries.load(), 0);
  EXPECT_EQ(badInfo.load(), 0);
  EXPECT_EQ(badSensor.load(), 0);
}

}  // namespace

namespace {

// The driver stop in the middle of a page ends the job and joins its
// threads first; a new driver start scans again.
TEST_P(ScanBoth, TerminateDriverMidPage) {
  ScanRequest req;
  req.method = 1;
  req.pixels = 320;
  req.lines = 600;
  // More sheets than the pipe holds ahead of a slow application.
  sim::UsbScanner &s = Add(ScanProfile(12, req.lines));
  const int withoutDriver = TaskCount();  // the service stand-in's own threads run on
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  // The callback also calls into the driver while the driver stops: it is
  // refused at once instead of waiting for the stop that waits for it.
  std::atomic<int> fromCallback{0};
  rec.onBlock = [&](Recorder &, const Block &) -> int32_t {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fromCallback = api.StopScan(0, &h, 0);
    return 0;
  };
  ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 65536), 0);
  ASSERT_TRUE(rec.WaitBlocks(2));
  auto t0 = Clock::now();
  EXPECT_EQ(api.TerminateDriver(), 0);
  EXPECT_EQ(fromCallback.load(), kDriverBusy);
  started = false;
  EXPECT_LT(MsSince(t0), kBoundMs);
  EXPECT_TRUE(TasksBackTo(withoutDriver)) << "tasks " << TaskCount() << ", without the driver " << withoutDriver;
  rec.onBlock = nullptr;
  rec.Take();
  const uint32_t next = s.CurrentSheet();
  h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  EXPECT_EQ(r.page.bytes, ExpectedPage(next, BytesPerLine(req), req.lines));
}

}  // namespace

namespace {

// A page to the end-of-page mark as long as the window, asked for in blocks
// far larger than the page: the whole page, its end, and no more.
TEST_P(ScanBoth, VariableLengthPageInHugeBlocks) {
  ScanRequest req;
  req.method = 1;
  req.fixedLength = false;
  req.lines = 70;
  Add(ScanProfile(2, 120));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  PageRun r = RunPage(h, rec, 0x7FFFFFFFu);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  EXPECT_TRUE(r.page.ended);
  EXPECT_EQ(r.page.bytes, ExpectedPage(0, BytesPerLine(req), req.lines));
  api.StopJob(0, &h);
}

// Shading calibration information of a colour device: four samples a line,
// one byte each, `lines` reference lines, targets red 0x100, green 0x80,
// blue 0x40.
std::vector<uint8_t> CalibrationInfo(uint8_t lines) {
  const uint32_t spl = 4;
  std::vector<uint8_t> info(36, 0);
  info[4] = 0;
  info[5] = spl;
  info[6] = 1;      // one byte per sample
  info[7] = lines;  // six lines: two rows of red, green, blue
  info[8] = 0;      // calibration needed
  info[13] = 0x01;  // red target 0x100
  info[15] = 0x00;
  info[16] = 0x80;  // green target 0x80
  info[17] = 0x00;
  info[18] = 0x40;  // blue target 0x40
  return info;
}

// Shading calibration: the device's reference lines give one gain block
// (colour data, gains in one block), with each gain (target << 22) / mean.
TEST_P(ScanBoth, CalibrationGains) {
  ScanRequest req;
  req.method = 1;
  req.lines = 40;
  sim::Profile p = ScanProfile(2, req.lines);
  const uint32_t spl = 4;
  p.records[kCalibrationInfo] = CalibrationInfo(6);
  std::vector<uint8_t> ref(5 + 6 * spl, 0);
  for (uint32_t i = 0; i < 6 * spl; ++i) ref[5 + i] = uint8_t(0x80 + (i % 3) * 0x40);  // R 0x80, G 0xC0, B 0x100 -> 0x00
  p.records[kReferenceLines] = ref;
  sim::UsbScanner &s = Add(p);
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  EXPECT_EQ(r.page.bytes, ExpectedPage(0, BytesPerLine(req), req.lines));
  auto sent = s.SentRecords();
  ASSERT_TRUE(sent.count(kGains));
  const std::vector<uint8_t> &g = sent[kGains];
  ASSERT_EQ(g.size(), size_t(7 + 2 * spl));
  EXPECT_EQ(g[6], 0);
  // The red plane: mean 0x8000 for a target of 0x100 gives 0x8000.
  for (uint32_t i = 0; i < spl; ++i) EXPECT_EQ(g[7 + 2 * i] | g[8 + 2 * i] << 8, 0x8000) << i;
  api.StopJob(0, &h);
}

// A device reporting no reference row (colour: two lines make no row of
// three) is refused: the job ends with -2005.
TEST_P(ScanBoth, CalibrationWithoutReferenceRowRefused) {
  ScanRequest req;
  req.method = 1;
  req.lines = 40;
  sim::Profile bad = ScanProfile(1, req.lines, "SIM0002");
  bad.records[kCalibrationInfo] = CalibrationInfo(2);
  Add(bad);
  uint32_t h2 = Open("SIM0002");
  ASSERT_EQ(SetParameter(h2, req), 0);
  Recorder rec;
  PageRun r2 = RunPage(h2, rec, 0);
  ASSERT_EQ(r2.start, 0);
  EXPECT_EQ(r2.stop, kBadParameter) << ::testing::PrintToString(r2.page.codes()) << " bytes " << r2.page.bytes.size();
  api.StopJob(0, &h2);
}

// The background is read once: a second job of the same geometry reuses it.
TEST_P(ScanBoth, BackgroundReadOncePerGeometry) {
  ScanRequest req;
  req.method = 1;
  req.lines = 40;
  req.jobPages = 1;
  sim::UsbScanner &s = Add(ScanProfile(3, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  for (int job = 0; job < 2; ++job) {
    PageRun r = RunPage(h, rec, 0);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
  }
  size_t backgroundReads = 0;
  for (const sim::Exchange &e : s.Exchanges()) backgroundReads += (e.opcode == kOpRead && e.dataType == kBackground);
  EXPECT_EQ(backgroundReads, 1u);
  api.StopJob(0, &h);
}

}  // namespace

namespace {

// End of file before the page is full (the end-of-feeder flow): the page
// ends there with -2038 and the next page takes up the lines left.
TEST_P(ScanBoth, EndOfFileContinuesOnTheNextPage) {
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
  PageRun r1 = RunPage(h, rec, 0);
  ASSERT_EQ(r1.start, 0);
  EXPECT_EQ(r1.stop, 0);
  EXPECT_TRUE(r1.page.Has(kEndOfFile));
  EXPECT_EQ(r1.page.bytes, ExpectedPage(0, bpl, 50));
  PageRun r2 = RunPage(h, rec, 0);
  ASSERT_EQ(r2.start, 0);
  EXPECT_TRUE(r2.page.Has(kEndOfPage) || r2.page.Has(kEndOfFile));
  EXPECT_EQ(r2.page.bytes.size() % bpl, 0u);
  EXPECT_LE(r2.page.bytes.size(), size_t(40) * bpl);
  auto t0 = Clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t0), kBoundMs);
}

}  // namespace

namespace {

// Jobs that need workers this engine does not run yet (a single-sided
// scan with software stages runs: test_stages.cpp) are refused at the
// job start with -2005, before any image read, and leave no thread behind;
// those the scan parameter alone shows are refused before the window.
struct RefusedCase {
  const char *name;
  uint16_t xres;     // 200 dpi: the model scans 300 x 200 dpi and scales in software
  uint16_t method;   // 4: duplex
  uint16_t ctrl;     // 4: continuous
  uint8_t duplexMode;  // the device's duplex transfer mode
  bool beforeWindow;
};

class Refused : public ScanTable<RefusedCase> {};

TEST_P(Refused, BeforeTheWindow) {
  const RefusedCase c = row();
  ScanRequest req;
  req.method = 1;
  req.lines = 40;
  sim::Profile profile = ScanProfile(2, req.lines);
  profile.duplex = sim::DuplexTransfer::Alternating;
  profile.duplexMode = c.duplexMode;
  sim::UsbScanner &s = Add(profile);
  uint32_t h = Open();
  SCANPARAMETER_UNION p = Parameter(req);
  p.XRes = p.YRes = c.xres;
  p.ScanMethod = c.method;
  p.CtrlMode = c.ctrl;
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  const int driverTasks = TaskCount();
  s.ClearExchanges();
  Recorder rec;
  EXPECT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 0), kBadParameter);
  for (const sim::Exchange &e : s.Exchanges()) {
    if (c.beforeWindow) {
      EXPECT_NE(e.opcode, kOpSetWindow);
    }
    EXPECT_FALSE(e.opcode == kOpRead && e.dataType == kImage);
  }
  // No thread of the job is left (one of the driver start may still be leaving).
  EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const RefusedCase kRefusedRows[] = {
    {"unknown_duplex_mode", 300, 4, KZ_CTRLMODE_FIXED_LENGTH, 8, false},
    // Continuous duplex pairs the rear stream with the front one: not in the
    // side-stream modes (known once the device told its mode).
    {"continuous_duplex_side_streams", 300, 4, KZ_CTRLMODE_CONTINUOUS, 7, false},
};
E2E_TABLE(Refused, RefusedCase, kRefusedRows, NameField<RefusedCase>);

}  // namespace

// ---- duplex: a front read and a rear read per block ------------------------------------

namespace {

sim::Profile DuplexProfile(uint32_t sheets, uint32_t lines) {
  sim::Profile p = ScanProfile(sheets, lines);
  p.duplex = sim::DuplexTransfer::Alternating;
  p.duplexMode = 0;
  return p;
}

struct DuplexCase {
  const char *name;
  Mode mode;
  uint32_t block;
};

class DuplexPages : public ScanTable<DuplexCase> {};

// A feeder batch of two sheets: front then rear page of each sheet, each
// byte-exact, then the empty feeder ends the job.
TEST_P(DuplexPages, FrontAndRearByteExact) {
  const DuplexCase c = row();
  ScanRequest req;
  req.mode = c.mode;
  req.method = 4;
  req.lines = 50;
  Add(DuplexProfile(2, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  ScanBothSidesByteExact(h, rec, req, 2, c.block, false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, c.block), kNoPaper);
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const DuplexCase kDuplexRows[] = {
    {"color_whole_page", Mode::Color, 0},
    {"color_65536", Mode::Color, 65536},
    {"gray_whole_page", Mode::Gray, 0},
    {"gray_65536", Mode::Gray, 65536},
};
E2E_TABLE(DuplexPages, DuplexCase, kDuplexRows, NameField<DuplexCase>);

// The rear side alone: every page is a sheet's rear.
TEST_P(ScanBoth, RearSideOnly) {
  ScanRequest req;
  req.method = 5;
  req.lines = 40;
  Add(ScanProfile(2, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet) {
    PageRun r = RunPage(h, rec, 4096);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    EXPECT_EQ(r.page.bytes, ExpectedSide(sheet, 1, BytesPerLine(req), req.lines)) << "sheet " << sheet;
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

// A cancel in the middle of a duplex front page returns within the bound,
// leaves no thread, and the next job scans both sides of the next sheet.
TEST_P(ScanBoth, CancelMidDuplexPageNextJobScans) {
  ScanRequest req;
  req.method = 4;
  req.lines = 600;
  CancelMidDuplexFrontPage(req, DuplexProfile(8, req.lines));
}

// ---- the feeder batch and cancel first written for the service ---------------------

struct BatchCase {
  Mode mode;
  uint32_t block;
};

class FeederBatches : public ScanTable<BatchCase> {};

// A feeder batch ended by the job's page count, byte-exact, then a cancel at
// the second block of a new batch that returns within its bound.
TEST_P(FeederBatches, FeederBatchAndCancel) {
  const BatchCase c = row();
  ScanRequest req;
  req.mode = c.mode;
  req.method = 1;
  req.pixels = 320;
  req.lines = 300;
  Add(ScanProfile(4, req.lines));
  uint32_t h = Open();
  SCANPARAMETER_UNION p = Parameter(req);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  p.JobPages = 2;
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet) {
    ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, c.block), 0);
    ASSERT_TRUE(rec.WaitPageOrError());
    EXPECT_EQ(api.StopScan(0, &h, 0), 0);
    EXPECT_EQ(rec.Take().bytes, ExpectedPage(sheet, BytesPerLine(req), req.lines)) << "sheet " << sheet;
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
  // Cancel by the callback at its second block; the pause at the first
  // lets the device send the rest of the job ahead, which must not turn
  // the cancelled page into a whole one.
  int n = 0;
  rec.onBlock = [&](Recorder &, const Block &) -> int32_t {
    if (++n == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return n == 2 ? kCancel : kGoOn;
  };
  ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 4096), 0);
  ASSERT_TRUE(rec.WaitBlocks(2));
  auto t0 = Clock::now();
  EXPECT_EQ(api.StopScan(0, &h, 0), kCancelled);
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t0), kBoundMs);
}

const BatchCase kBatchRows[] = {{Mode::Color, 0}, {Mode::Gray, 65536}, {Mode::LineArt, 4095}};
std::string BatchName(const BatchCase &c) { return std::string(ModeName(c.mode)) + "_" + std::to_string(c.block); }
E2E_TABLE(FeederBatches, BatchCase, kBatchRows, BatchName);

E2E_BOTH(ScanBoth);
E2E_USB_ONLY(ScanUsbOnly);

}  // namespace
