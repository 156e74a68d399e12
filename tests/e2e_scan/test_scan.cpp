// Raw scans end to end: libkzlld.so loaded with dlopen, driven through its
// exported calls, against the simulated scanner behind the real libusb on
// the umockdev bus.
#include <gtest/gtest.h>

#include <memory>

#include "ScanHarness.h"
#include "UmockdevBus.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

constexpr int kBoundMs = 5000;  // every stop and cancel returns within this

uint32_t BE32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

class ScanUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Valid());
    ASSERT_NE(api.StartScan, nullptr);
    ASSERT_NE(api.SetParameter, nullptr);
    WarmUpOnce();
    baseTasks = TaskCount();
  }
  void TearDown() override {
    if (started) {
      EXPECT_EQ(api.TerminateDriver(), 0);
    }
    for (auto &s : scanners) bus.RemoveDevice(*s);
    EXPECT_TRUE(TasksBackTo(baseTasks)) << "tasks " << TaskCount() << " at start " << baseTasks;
  }
  sim::UsbScanner &Add(const sim::Profile &p) {
    scanners.push_back(std::make_unique<sim::UsbScanner>(p));
    EXPECT_FALSE(bus.AddDevice(*scanners.back()).empty());
    return *scanners.back();
  }
  // Starts the driver and opens the device of the given serial.
  uint32_t Open(const char *serial = "SIM0001") {
    if (!started) {
      EXPECT_EQ(api.InitializeDriver(1), 0);
      started = true;
    }
    uint32_t h = 0;
    std::string name = std::string("usb:0x1234:0x00AB:") + serial;
    EXPECT_EQ(api.InitializeDevice(0, name.c_str(), &h), 0) << name;
    return h;
  }
  int SetParameter(uint32_t &h, const ScanRequest &req) {
    SCANPARAMETER_UNION p = Parameter(req);
    return api.SetParameter(0, &h, &p);
  }
  struct PageRun {
    int start = 0;
    int stop = 0;
    Page page;
  };
  // One page as an application runs it: start, wait for its end (or its
  // error), stop.
  PageRun RunPage(uint32_t &h, Recorder &rec, uint32_t blockSize) {
    PageRun r;
    r.start = api.StartScan(rec.Context(), &h, Recorder::Callback, blockSize);
    if (r.start != 0) return r;
    EXPECT_TRUE(rec.WaitPageOrError());
    auto t0 = Clock::now();
    r.stop = api.StopScan(0, &h, 0);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), kBoundMs);
    r.page = rec.Take();
    return r;
  }
  static std::vector<std::pair<uint8_t, uint16_t>> Commands(const sim::UsbScanner &s) {
    std::vector<std::pair<uint8_t, uint16_t>> v;
    for (const sim::Exchange &e : s.Exchanges()) v.emplace_back(e.opcode, e.dataType);
    return v;
  }

  const Api &api = Driver();
  sim::UmockdevBus bus;
  std::vector<std::unique_ptr<sim::UsbScanner>> scanners;
  bool started = false;
  int baseTasks = 0;
};

// ---- raw pages, byte-exact ---------------------------------------------------------

struct RawCase {
  uint16_t method;
  Mode mode;
  uint32_t block;  // 0, one line (0xFFFFFFFF here), 65536, odd
};

class RawPages : public ScanUsb, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawPages, ByteExactWithImageInformation) {
  const RawCase c = GetParam();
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
    for (const Block &b : r.page.blocks) lines += b.lines > 0 ? b.lines : 0;
    EXPECT_EQ(lines, int64_t(req.lines));
    EXPECT_TRUE(r.page.blocks.back().codes == std::vector<int64_t>{-2022});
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

INSTANTIATE_TEST_SUITE_P(
    Table, RawPages,
    ::testing::Values(RawCase{0, Mode::Color, 0}, RawCase{0, Mode::Color, 0xFFFFFFFFu}, RawCase{0, Mode::Color, 65536},
                      RawCase{0, Mode::Color, 12345}, RawCase{0, Mode::Gray, 0}, RawCase{0, Mode::LineArt, 777},
                      RawCase{1, Mode::Color, 0}, RawCase{1, Mode::Color, 65536}, RawCase{1, Mode::Gray, 0xFFFFFFFFu},
                      RawCase{1, Mode::Gray, 12345}, RawCase{1, Mode::LineArt, 0}, RawCase{1, Mode::LineArt, 65536}),
    [](const ::testing::TestParamInfo<RawCase> &i) {
      std::string b = i.param.block == 0xFFFFFFFFu ? "line" : std::to_string(i.param.block);
      return std::string(i.param.method ? "feeder_" : "flatbed_") + ModeName(i.param.mode) + "_" + b;
    });

// The command record of a one-page flatbed colour scan, from the job start
// to the job end.
TEST_F(ScanUsb, OnePageFlatbedCommandRecord) {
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
      {0xE6, 0},     // reserve unit (2)
      {0xA8, 0xA0},  // lamp
      {0xE4, 0},     // window
      {0xA8, 0x60},  // calibration information (none needed)
      {0xAA, 0x81}, {0xAA, 0x81}, {0xAA, 0x81},  // gamma: red, green, blue
      {0xE6, 0},     // reserve unit (0)
      {0xA8, 0x00}, {0xA8, 0x00}, {0xA8, 0x00},  // image: 273 lines a read, then the rest
      {0xA8, 0x00},
      {0xE7, 0},     // release unit (0)
      {0xE7, 0},     // release unit (2) at the job end
  };
  std::vector<std::pair<uint8_t, uint16_t>> got;
  std::vector<sim::Exchange> ex = s.Exchanges();
  for (const sim::Exchange &e : ex)
    if (e.opcode != 0xE3) got.emplace_back(e.opcode, e.dataType);  // sense requests follow the check conditions
  EXPECT_EQ(got, want);
  // Reserve and release arguments, the read sizes (whole lines, at most the
  // transfer size) and the window's geometry.
  std::vector<uint32_t> reads;
  std::vector<uint8_t> reserve, release;
  for (const sim::Exchange &e : ex) {
    if (e.opcode == 0xA8 && e.dataType == 0) reads.push_back(e.length);
    if (e.opcode == 0xE6) reserve.push_back(e.qualifier);
    if (e.opcode == 0xE7) release.push_back(e.qualifier);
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

class EndForms : public ScanUsb, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndForms, PageEndsByteExact) {
  const EndCase c = GetParam();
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
    EXPECT_TRUE(r.page.Has(-2022));
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndForms,
    ::testing::Values(EndCase{"eop_padded", sim::EndCode::EndOfPage, sim::EndData::Padded, false},
                      EndCase{"eop_short_packet", sim::EndCode::EndOfPage, sim::EndData::ShortPacket, false},
                      EndCase{"eop_extra_read", sim::EndCode::EndOfPage, sim::EndData::Padded, true},
                      EndCase{"eop_extra_read_short", sim::EndCode::EndOfPage, sim::EndData::ShortPacket, true},
                      EndCase{"eof_padded", sim::EndCode::EndOfFile, sim::EndData::Padded, false}),
    [](const ::testing::TestParamInfo<EndCase> &i) { return std::string(i.param.name); });

struct ShortCase {
  uint16_t method;
  Mode mode;
  bool fixedLength;
  uint32_t block;
};

class ShortPages : public ScanUsb, public ::testing::WithParamInterface<ShortCase> {};

// A sheet shorter than the page: a fixed-length page is filled with the
// padding colour, a page to the end-of-page mark is not.
TEST_P(ShortPages, PaddedOrNot) {
  const ShortCase c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Table, ShortPages,
                         ::testing::Values(ShortCase{1, Mode::Color, true, 0}, ShortCase{1, Mode::Color, true, 4096},
                                           ShortCase{0, Mode::Color, true, 0}, ShortCase{1, Mode::Gray, true, 1000},
                                           ShortCase{1, Mode::LineArt, true, 0}, ShortCase{1, Mode::Color, false, 0},
                                           ShortCase{1, Mode::Gray, false, 4096}));

// ---- feeder batches and page mode ------------------------------------------------------

TEST_F(ScanUsb, BatchEndedByEmptyFeeder) {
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
  EXPECT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 0), -2015);
  for (const sim::Exchange &e : s.Exchanges()) {
    EXPECT_NE(e.opcode, 0xE4);
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

TEST_F(ScanUsb, BatchEndedByJobPages) {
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
  for (const sim::Exchange &e : s.Exchanges()) n += (e.opcode == 0xA8 && e.dataType == 0);
  return n;
}

TEST_F(ScanUsb, PageModeOneStartPerSheet) {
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

class Faults : public ScanUsb, public ::testing::WithParamInterface<FaultCase> {};

sim::Fault ReadCheck(uint8_t key, uint8_t asc, uint8_t ascq, uint32_t occurrence = 1) {
  sim::Fault f;
  f.kind = sim::FaultKind::CheckCondition;
  f.opcode = 0xA8;
  f.dataType = 0;
  f.occurrence = occurrence;
  f.sense.key = key;
  f.sense.asc = asc;
  f.sense.ascq = ascq;
  return f;
}

TEST_P(Faults, Reported) {
  const FaultCase c = GetParam();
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
      f.opcode = 0xA8;
      f.dataType = 0;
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
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 2 * kBoundMs);
  if (c.fault == Fault::NoPaper) {
    EXPECT_EQ(r.start, c.stop);
    for (const sim::Exchange &e : s.Exchanges()) {
      EXPECT_NE(e.opcode, 0xE4) << "a window before the media check";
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
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t1).count(), kBoundMs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    ::testing::Values(FaultCase{"no_paper", Fault::NoPaper, -2015, 0, false},
                      FaultCase{"paper_jam", Fault::Jam, -2013, -2013, false},
                      FaultCase{"multifeed_message", Fault::MultiFeedMessage, -3101, -3101, true},
                      FaultCase{"multifeed_error", Fault::MultiFeedError, -3101, -3101, false},
                      FaultCase{"blank_page", Fault::Blank, 0, -2039, false},
                      FaultCase{"skew_message", Fault::SkewMessage, 0, -2033, true},
                      FaultCase{"skew_error", Fault::SkewError, -2033, -2033, false},
                      FaultCase{"hardware_cancel", Fault::HardwareCancel, -2010, -2010, false},
                      FaultCase{"stalled_device", Fault::Stall, -2023, -2023, false}),
    [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

// ---- cancel, one table ------------------------------------------------------------------

enum class Cancel { CallbackAtBlock, StopScanMidPage, StopJobMidBatch, PageModeWait };

struct CancelCase {
  const char *name;
  Cancel how;
};

class Cancels : public ScanUsb, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(Cancels, BoundedNoThreadLeftNextJobScans) {
  const CancelCase c = GetParam();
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
    rec.onBlock = [&](Recorder &, const Block &) -> int32_t { return ++cancelAt == 3 ? 2 : 0; };
  } else if (c.how == Cancel::StopScanMidPage) {
    rec.onBlock = [](Recorder &, const Block &) -> int32_t {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return 0;
    };
  }
  auto elapsed = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  };
  if (c.how == Cancel::CallbackAtBlock) {
    ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, block), 0);
    ASSERT_TRUE(rec.WaitBlocks(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rec.BlockCount(), 3u) << "no block after the cancel";
    auto t = Clock::now();
    EXPECT_EQ(api.StopScan(0, &h, 0), -2010);
    EXPECT_LT(elapsed(t), kBoundMs);
  } else if (c.how == Cancel::StopScanMidPage) {
    ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, block), 0);
    ASSERT_TRUE(rec.WaitBlocks(2));
    EXPECT_GE(TaskCount(), driverTasks + 2) << "the device and application read threads are counted";
    auto t = Clock::now();
    EXPECT_EQ(api.StopScan(0, &h, 1), -2010);
    EXPECT_LT(elapsed(t), kBoundMs);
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
  EXPECT_LT(elapsed(t), kBoundMs);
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
  EXPECT_TRUE(last == 0 || last == -2010) << last;
  EXPECT_TRUE(TasksBackTo(driverTasks));
}

INSTANTIATE_TEST_SUITE_P(Table, Cancels,
                         ::testing::Values(CancelCase{"callback_at_block_3", Cancel::CallbackAtBlock},
                                           CancelCase{"stopscan_mid_page", Cancel::StopScanMidPage},
                                           CancelCase{"stopjob_mid_batch", Cancel::StopJobMidBatch},
                                           CancelCase{"cancel_in_page_mode_wait", Cancel::PageModeWait}),
                         [](const ::testing::TestParamInfo<CancelCase> &i) { return std::string(i.param.name); });

// The job calls refuse to run inside the callback (they would join the
// thread they run on).
TEST_F(ScanUsb, StopFromInsideCallbackRefused) {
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
  EXPECT_EQ(fromStopScan.load(), -2000);
  EXPECT_EQ(fromStopJob.load(), -2000);
  EXPECT_EQ(r.page.bytes, ExpectedPage(0, BytesPerLine(req), req.lines));
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

// ---- two devices at the same time -----------------------------------------------------

TEST_F(ScanUsb, TwoDevicesAtOnce) {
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
TEST_F(ScanUsb, StatusQueriesDuringBatch) {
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
TEST_F(ScanUsb, TerminateDriverMidPage) {
  ScanRequest req;
  req.method = 1;
  req.pixels = 320;
  req.lines = 600;
  // More sheets than the pipe holds ahead of a slow application.
  sim::UsbScanner &s = Add(ScanProfile(12, req.lines));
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
  EXPECT_EQ(fromCallback.load(), -2000);
  started = false;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), kBoundMs);
  EXPECT_TRUE(TasksBackTo(baseTasks));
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
TEST_F(ScanUsb, VariableLengthPageInHugeBlocks) {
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

// Shading calibration: the device's reference lines give one gain block
// (colour data, gains in one block), with each gain (target << 22) / mean.
// A device reporting no reference row is refused.
TEST_F(ScanUsb, CalibrationGains) {
  ScanRequest req;
  req.method = 1;
  req.lines = 40;
  sim::Profile p = ScanProfile(2, req.lines);
  const uint32_t spl = 4;
  std::vector<uint8_t> info(36, 0);
  info[4] = 0;
  info[5] = spl;
  info[6] = 1;     // one byte per sample
  info[7] = 6;     // six lines: two rows of red, green, blue
  info[8] = 0;     // calibration needed
  info[13] = 0x01;  // red target 0x100
  info[15] = 0x00;
  info[16] = 0x80;  // green target 0x80
  info[17] = 0x00;
  info[18] = 0x40;  // blue target 0x40
  p.records[0x60] = info;
  std::vector<uint8_t> ref(5 + 6 * spl, 0);
  for (uint32_t i = 0; i < 6 * spl; ++i) ref[5 + i] = uint8_t(0x80 + (i % 3) * 0x40);  // R 0x80, G 0xC0, B 0x100 -> 0x00
  p.records[0x62] = ref;
  sim::UsbScanner &s = Add(p);
  // A second device that reports no reference row (colour: two lines make
  // no row of three).
  sim::Profile bad = ScanProfile(1, req.lines, "SIM0002");
  std::vector<uint8_t> badInfo = info;
  badInfo[7] = 2;
  bad.records[0x60] = badInfo;
  Add(bad);
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  EXPECT_EQ(r.page.bytes, ExpectedPage(0, BytesPerLine(req), req.lines));
  auto sent = s.SentRecords();
  ASSERT_TRUE(sent.count(0x82));
  const std::vector<uint8_t> &g = sent[0x82];
  ASSERT_EQ(g.size(), size_t(7 + 2 * spl));
  EXPECT_EQ(g[6], 0);
  // The red plane: mean 0x8000 for a target of 0x100 gives 0x8000.
  for (uint32_t i = 0; i < spl; ++i) EXPECT_EQ(g[7 + 2 * i] | g[8 + 2 * i] << 8, 0x8000) << i;
  api.StopJob(0, &h);

  // No reference row: refused, the job ends with -2005.
  uint32_t h2 = Open("SIM0002");
  ASSERT_EQ(SetParameter(h2, req), 0);
  PageRun r2 = RunPage(h2, rec, 0);
  ASSERT_EQ(r2.start, 0);
  EXPECT_EQ(r2.stop, -2005) << ::testing::PrintToString(r2.page.codes()) << " bytes " << r2.page.bytes.size();
  api.StopJob(0, &h2);
}

// The background is read once: a second job of the same geometry reuses it.
TEST_F(ScanUsb, BackgroundReadOncePerGeometry) {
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
  for (const sim::Exchange &e : s.Exchanges()) backgroundReads += (e.opcode == 0xA8 && e.dataType == 0x9B);
  EXPECT_EQ(backgroundReads, 1u);
  api.StopJob(0, &h);
}

}  // namespace

namespace {

// End of file before the page is full (the end-of-feeder flow): the page
// ends there with -2038 and the next page takes up the lines left.
TEST_F(ScanUsb, EndOfFileContinuesOnTheNextPage) {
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
  EXPECT_TRUE(r1.page.Has(-2038));
  EXPECT_EQ(r1.page.bytes, ExpectedPage(0, bpl, 50));
  PageRun r2 = RunPage(h, rec, 0);
  ASSERT_EQ(r2.start, 0);
  EXPECT_TRUE(r2.page.Has(-2022) || r2.page.Has(-2038));
  EXPECT_EQ(r2.page.bytes.size() % bpl, 0u);
  EXPECT_LE(r2.page.bytes.size(), size_t(40) * bpl);
  auto t0 = Clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), kBoundMs);
}

}  // namespace

namespace {

// Jobs that need workers this engine does not run yet are refused at the
// job start with -2005, before any image read, and leave no thread behind;
// those the scan parameter alone shows are refused before the window.
struct RefusedCase {
  const char *name;
  uint16_t xres;     // 200 dpi: the model scans 300 dpi and scales in software
  uint16_t method;   // 4: duplex
  uint16_t ctrl;     // 4: continuous
  uint8_t duplexMode;  // the device's duplex transfer mode; 1: interleaved (de-duplex)
  bool beforeWindow;
};

class Refused : public ScanUsb, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, BeforeTheWindow) {
  const RefusedCase c = GetParam();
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
  EXPECT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 0), -2005);
  for (const sim::Exchange &e : s.Exchanges()) {
    if (c.beforeWindow) {
      EXPECT_NE(e.opcode, 0xE4);
    }
    EXPECT_FALSE(e.opcode == 0xA8 && e.dataType == 0);
  }
  EXPECT_EQ(TaskCount(), driverTasks);
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Refused,
                         ::testing::Values(RefusedCase{"software_scaling", 200, 1, KZ_CTRLMODE_FIXED_LENGTH, 0, true},
                                           RefusedCase{"duplex_software_scaling", 200, 4, KZ_CTRLMODE_FIXED_LENGTH, 0,
                                                       true},
                                           RefusedCase{"de_duplex", 300, 4, KZ_CTRLMODE_FIXED_LENGTH, 1, false},
                                           RefusedCase{"continuous", 300, 1, KZ_CTRLMODE_CONTINUOUS, 0, true}),
                         [](const ::testing::TestParamInfo<RefusedCase> &i) { return std::string(i.param.name); });

}  // namespace

// ---- duplex: a front read and a rear read per block ------------------------------------

namespace {

std::vector<uint8_t> ExpectedSide(uint32_t sheet, uint32_t side, uint32_t bpl, uint32_t lines) {
  std::vector<uint8_t> v(size_t(bpl) * lines);
  for (uint32_t l = 0; l < lines; ++l)
    for (uint32_t x = 0; x < bpl; ++x) v[size_t(l) * bpl + x] = sim::PageByte(sheet, side, l, x);
  return v;
}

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

class DuplexPages : public ScanUsb, public ::testing::WithParamInterface<DuplexCase> {};

// A feeder batch of two sheets: front then rear page of each sheet, each
// byte-exact, then the empty feeder ends the job.
TEST_P(DuplexPages, FrontAndRearByteExact) {
  const DuplexCase c = GetParam();
  ScanRequest req;
  req.mode = c.mode;
  req.method = 4;
  req.lines = 50;
  Add(DuplexProfile(2, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet) {
    for (uint32_t side = 0; side < 2; ++side) {
      PageRun r = RunPage(h, rec, c.block);
      ASSERT_EQ(r.start, 0) << "sheet " << sheet << " side " << side;
      EXPECT_EQ(r.stop, 0) << "sheet " << sheet << " side " << side;
      EXPECT_TRUE(r.page.Has(-2022)) << "sheet " << sheet << " side " << side;
      EXPECT_EQ(r.page.bytes, ExpectedSide(sheet, side, BytesPerLine(req), req.lines))
          << "sheet " << sheet << " side " << side;
    }
  }
  EXPECT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, c.block), -2015);
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, DuplexPages,
                         ::testing::Values(DuplexCase{"color_whole_page", Mode::Color, 0},
                                           DuplexCase{"color_65536", Mode::Color, 65536},
                                           DuplexCase{"gray_whole_page", Mode::Gray, 0},
                                           DuplexCase{"gray_65536", Mode::Gray, 65536}),
                         [](const ::testing::TestParamInfo<DuplexCase> &i) { return std::string(i.param.name); });

// The rear side alone: every page is a sheet's rear.
TEST_F(ScanUsb, RearSideOnly) {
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
TEST_F(ScanUsb, CancelMidDuplexPageNextJobScans) {
  ScanRequest req;
  req.method = 4;
  req.lines = 600;
  sim::UsbScanner &s = Add(DuplexProfile(8, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  const int driverTasks = TaskCount();
  Recorder rec;
  rec.onBlock = [](Recorder &, const Block &) -> int32_t {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return 0;
  };
  auto elapsed = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  };
  ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 65536), 0);
  ASSERT_TRUE(rec.WaitBlocks(2));
  auto t = Clock::now();
  EXPECT_EQ(api.StopScan(0, &h, 1), -2010);
  EXPECT_LT(elapsed(t), kBoundMs);
  EXPECT_FALSE(rec.Current().ended);
  rec.Take();
  t = Clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(elapsed(t), kBoundMs);
  EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;

  const uint32_t next = s.CurrentSheet();
  ASSERT_LT(next, 8u);
  rec.onBlock = nullptr;
  for (uint32_t side = 0; side < 2; ++side) {
    PageRun r = RunPage(h, rec, 0);
    ASSERT_EQ(r.start, 0) << "side " << side;
    EXPECT_EQ(r.stop, 0) << "side " << side;
    EXPECT_EQ(r.page.bytes, ExpectedSide(next, side, BytesPerLine(req), req.lines)) << "side " << side;
  }
  const int last = api.StopJob(0, &h);
  EXPECT_TRUE(last == 0 || last == -2010) << last;
  EXPECT_TRUE(TasksBackTo(driverTasks));
}

}  // namespace
