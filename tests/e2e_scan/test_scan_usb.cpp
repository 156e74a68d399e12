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
    baseTasks = TaskCount();
  }
  void TearDown() override {
    if (started) {
      EXPECT_EQ(api.TerminateDriver(), 0);
    }
    for (auto &s : scanners) bus.RemoveDevice(*s);
    EXPECT_TRUE(TasksBackTo(baseTasks + 1)) << "tasks " << TaskCount() << " at start " << baseTasks;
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
  int SetParameter(uint32_t &h, const ScanSpec &spec) {
    SCANPARAMETER_UNION p = Parameter(spec);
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
  ScanSpec spec;
  spec.mode = c.mode;
  spec.method = c.method;
  spec.pixels = 320;
  spec.lines = 80;
  spec.jobPages = c.method == 0 ? 1 : 2;
  const uint32_t bpl = BytesPerLine(spec);
  const uint32_t block = c.block == 0xFFFFFFFFu ? bpl : c.block;
  sim::UsbScanner &s = Add(ScanProfile(3, spec.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, spec), 0);
  ASSERT_EQ(api.StartJob(0, &h), 0);
  Recorder rec;
  const uint32_t pages = c.method == 0 ? 1 : 2;
  for (uint32_t sheet = 0; sheet < pages; ++sheet) {
    PageRun r = RunPage(h, rec, block);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    EXPECT_TRUE(r.page.ended);
    // Block size 0: the joined bytes count, not the number of callbacks.
    EXPECT_EQ(r.page.bytes, ExpectedPage(sheet, bpl, spec.lines)) << "sheet " << sheet;
    if (block != 0) {
      for (size_t i = 0; i + 1 < r.page.blocks.size(); ++i) {
        EXPECT_EQ(r.page.blocks[i].size, block);
      }
    }
    int64_t lines = 0;
    for (const Block &b : r.page.blocks) lines += b.lines > 0 ? b.lines : 0;
    EXPECT_EQ(lines, int64_t(spec.lines));
    EXPECT_TRUE(r.page.blocks.back().codes == std::vector<int64_t>{-2022});
    IMAGEINFORMATION *info = nullptr;
    ASSERT_EQ(api.RequestImageInfo(0, &h, &info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Width, spec.pixels);
    EXPECT_EQ(info->Height, spec.lines);
    EXPECT_EQ(info->ImageSize, bpl * spec.lines);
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
  ScanSpec spec;
  spec.pixels = 320;
  spec.lines = 1000;  // 960 000 bytes: three reads of the job's block size
  spec.jobPages = 1;
  sim::UsbScanner &s = Add(ScanProfile(1, spec.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, spec), 0);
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
