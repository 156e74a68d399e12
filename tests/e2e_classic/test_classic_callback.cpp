// The classic driver's exports called from inside the read call's progress
// callback (status_func, on the thread of ReadScanEx2, which holds the
// driver's state): each returns at once, the queries are served, the calls
// that would start, stop or tear down the job are refused with status
// 150/2000, the device operations are busy as during any job, and the page
// goes on byte for byte.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClassicApi.h"
#include "ClassicScanApi.h"
#include "ClassicScanner.h"
#include "ScannerModel.h"
#include "UmockdevBus.h"

namespace {

constexpr int kBoundMs = 10000;  // hang guard
constexpr uint8_t kFill = 0xDC;
constexpr uint64_t kBusy = 2000;

// fn's result, or the end of the process when it does not return in time.
template <class F>
int Bounded(F fn) {
  // A future taken from a packaged_task does not wait in its destructor, so the timeout branch is
  // reached even while fn hangs. That thread can't be joined, which is why the branch ends the
  // process.
  std::packaged_task<int()> task(fn);
  std::future<int> result = task.get_future();
  std::thread t(std::move(task));
  if (result.wait_for(std::chrono::milliseconds(kBoundMs)) != std::future_status::ready) {
    fprintf(stderr, "a call did not return within %d ms\n", kBoundMs);
    fflush(stderr);
    abort();
  }
  t.join();
  return result.get();
}

e2e::ClassicApi gApi;
e2e::ClassicScanApi gScan;

// One export call made inside the callback, with the return value and status word it must give.
// The two are checked separately because they can differ: LampOn returns 1 and still leaves 2000.
struct Row {
  const char *name;
  std::function<int()> call;
  int result;
  uint64_t status;  // the long status word after the call
};

// The lambdas capture references to the global API objects, so they stay usable after this
// function returns. Building the table calls no export, which matters because the test
// registration builds it before any library is loaded.
std::vector<Row> Rows() {
  auto &a = gApi;
  auto &s = gScan;
  return {
      {"status", [&] { uint8_t v = 0; return a.GetScannerStatus(nullptr, nullptr, nullptr, &v); }, 1, 0},
      {"status_ex", [&] { uint64_t v = 0; return a.GetScannerStatusEx(nullptr, nullptr, nullptr, &v); }, 1, 0},
      {"last_status", [&] { int64_t v = 0; return a.GetLastStatusCode(nullptr, &v); }, 1, 0},
      {"ability", [&] { tagScannerAbility r = {}; return a.GetScannerAbility(&r); }, 1, 0},
      {"ability_ex", [&] { SCANNERABILITYEX r = {}; return a.GetScannerAbilityEx(&r); }, 1, 0},
      {"device_name", [&] { char n[256] = {}; return a.GetOperatingDeviceName(n, sizeof n); }, 1, 0},
      {"end_of_page", [&] { s.GetEOPStatus(); return 1; }, 1, 0},
      {"lamp_on_busy", [&] { return a.LampOn(); }, 1, kBusy},
      {"power_save_busy", [&] { return a.SetPowerSaveTime(5); }, 0, kBusy},
      {"scanner_start_refused", [&] { return a.InitializeScanner(); }, 0, kBusy},
      {"select_refused", [&] { return a.SelectDevice(""); }, 0, kBusy},
      {"job_start_refused", [&] { return s.StartScanJob(); }, 0, kBusy},
      {"page_start_refused", [&] { return s.StartScan(); }, 0, kBusy},
      {"stop_refused", [&] { return s.StopScan(); }, 0, kBusy},
      {"job_end_refused", [&] { return s.EndScanJob(); }, 0, kBusy},
      {"read_refused", [&] { uint8_t b[4]; return s.ReadScan(nullptr, b, 4); }, 0, kBusy},
      {"driver_stop_refused", [&] { return a.TerminateDriver(); }, 1, kBusy},
  };
}

class FromCallback : public ::testing::TestWithParam<size_t> {
 protected:
  // Puts the simulated scanner on the bus before the driver and then the scanner are initialized.
  // The library is loaded once per process, and later tests reuse gApi.lib.
  void SetUp() override {
    bus = std::make_unique<sim::UmockdevBus>();
    ASSERT_TRUE(bus->Valid());
    ASSERT_TRUE(gApi.lib || gApi.Load());
    ASSERT_TRUE(gScan.Load(gApi.lib));
    sim::ClassicProfile p = sim::ClassicProfile::Reference();
    p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{62, 0x90}});
    p.imageFromWindow = true;
    std::vector<uint8_t> calibration(32, 0);
    calibration[4] = 3;  // no calibration needed
    p.records[{0x60, 0xFFFF}] = calibration;
    scanner = std::make_unique<sim::ClassicUsbScanner>(p);
    ASSERT_FALSE(bus->AddDevice(*scanner).empty());
    ASSERT_EQ(gApi.InitializeDriver(), 1);
    ASSERT_EQ(gApi.InitializeScanner(), 1);
  }
  void TearDown() override { gApi.TerminateDriver(); }

  // Members are destroyed in reverse order, so the bus goes first, while the scanner added to it
  // still exists. Keep this order.
  std::unique_ptr<sim::ClassicUsbScanner> scanner;
  std::unique_ptr<sim::UmockdevBus> bus;
};

// The callback lambda captures nothing, so it takes its row and leaves its results through these
// globals. The test reads the results after joining the reader thread.
const Row *gRow;
int gResult;
uint64_t gStatus;
int gCalls;

TEST_P(FromCallback, ReturnsAtOnceWithTheDocumentedResult) {
  const std::vector<Row> rows = Rows();
  const Row &row = rows[GetParam()];
  gRow = &row;
  // No row expects -1, so a callback that never ran fails the result check.
  gResult = -1;
  gStatus = 0;
  gCalls = 0;
  tagScanParameter p = {};
  p.PixelNum = p.Width = 64;
  p.LineNum = p.Length = 40;
  p.ScanMode = 4;
  p.BitPerPixel = 24;
  p.XRes = p.YRes = 300;
  p.Contrast = p.Brightness = 128;
  ASSERT_EQ(gScan.SetScanParameter(&p), 1);
  ASSERT_EQ(gScan.StartScan(), 1);
  // 64 pixels of 3 bytes give 192 bytes a line, and 40 lines give 7680. With 4096-byte buffers
  // that takes at least two reads, 8192 bytes, leaving 512 bytes after the image.
  const uint32_t bpl = 64 * 3, image = bpl * 40;
  std::vector<uint8_t> page;
  // The page read with the callback, bounded: a call that deadlocks inside
  // it ends the process with the row's name.
  std::packaged_task<int()> task([&] {
    std::vector<uint8_t> buffer(4096);
    for (int i = 0; i < 1000; ++i) {
      // Clears the previous read's bytes, since the whole buffer is appended to page and stale
      // data could pass for new.
      std::fill(buffer.begin(), buffer.end(), 0);
      IOStatus2 s = {};
      s.dwSize = sizeof s;
      s.pBuffer = buffer.data();
      s.dwBufferSize = uint32_t(buffer.size());
      s.dwFlags = KZDRV_IOSTATUS2_CALLBACK;
      s.status_func = [](uint32_t) {
        // Only the first callback of the page makes the row's call; later ones return at once.
        if (gCalls++ != 0) return;
        *gApi.dwStatus = *gApi.dwStatusLong = 0;
        // The status words are zeroed before this call so that gStatus holds its outcome alone,
        // and again afterwards so that a refusal's 2000 is not left behind for the read in
        // progress.
        gResult = gRow->call();
        gStatus = *gApi.dwStatusLong;
        *gApi.dwStatus = *gApi.dwStatusLong = 0;
      };
      if (!gScan.ReadScanEx2(&s)) return 0;
      page.insert(page.end(), buffer.begin(), buffer.end());
      if (s.bStatus[0] & KZDRV_BSTATUS_PAGE_END) return 1;
    }
    return 0;
  });
  std::future<int> done = task.get_future();
  std::thread reader(std::move(task));
  if (done.wait_for(std::chrono::milliseconds(kBoundMs)) != std::future_status::ready) {
    fprintf(stderr, "%s from inside the callback did not return within %d ms\n", row.name, kBoundMs);
    fflush(stderr);
    abort();
  }
  reader.join();
  EXPECT_EQ(done.get(), 1) << "the page read ended early";
  EXPECT_EQ(gResult, row.result);
  EXPECT_EQ(gStatus, row.status);
  ASSERT_GE(page.size(), image);
  for (uint32_t i = 0; i < image; ++i)
    ASSERT_EQ(page[i], sim::PageByte(0, 0, i / bpl, i % bpl)) << "byte " << i;
  // The bound skips the last two bytes, which may belong to an incomplete pixel: 512 bytes after
  // the image are 170 whole pixels and 2 bytes over.
  for (size_t i = image; i + 2 < page.size(); ++i) ASSERT_EQ(page[i], kFill) << "fill byte " << i;
  // The job must have survived the call made in the callback: the same StopScan that is refused
  // there succeeds here and ends the job.
  EXPECT_EQ(gScan.StopScan(), 1);
  EXPECT_EQ(*gScan.blAPJobWorking, 0);
}

// Parameters are indexes into Rows(), which is rebuilt for the count, the names and each test, so
// its order must not vary between calls. Row names become part of the test names and need to be
// unique, with letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, FromCallback, ::testing::Range(size_t(0), Rows().size()),
                         [](const ::testing::TestParamInfo<size_t> &i) { return std::string(Rows()[i.param].name); });

}  // namespace

namespace {

// Two threads ask the status and query exports over and over while the
// application reads a page: every call returns, the page arrives byte for
// byte (run under ThreadSanitizer too).
TEST_F(FromCallback, QueriesFromTwoThreadsWhileAPageRuns) {
  tagScanParameter p = {};
  p.PixelNum = p.Width = 256;
  p.LineNum = p.Length = 200;
  p.ScanMode = 4;
  p.BitPerPixel = 24;
  p.XRes = p.YRes = 300;
  p.Contrast = p.Brightness = 128;
  ASSERT_EQ(gScan.SetScanParameter(&p), 1);
  ASSERT_EQ(gScan.StartScan(), 1);
  // The query threads run until reading turns false. odd counts calls that did not return 1, and
  // asked shows that the threads really ran.
  std::atomic<bool> reading{true};
  std::atomic<int> odd{0};
  std::atomic<int> asked{0};
  auto ask = [&](int which) {
    while (reading.load()) {
      uint8_t s = 0;
      uint64_t l = 0;
      int64_t last = 0;
      tagScannerAbility a = {};
      if (which == 0) {
        if (gApi.GetScannerStatus(nullptr, nullptr, nullptr, &s) != 1) ++odd;
        if (gApi.GetScannerStatusEx(nullptr, nullptr, nullptr, &l) != 1) ++odd;
      } else {
        if (gApi.GetLastStatusCode(nullptr, &last) != 1) ++odd;
        if (gApi.GetScannerAbility(&a) != 1) ++odd;
        gScan.GetEOPStatus();
      }
      ++asked;
    }
  };
  std::thread t0(ask, 0), t1(ask, 1);
  // 768 bytes a line and 200 lines make 153600 bytes, so at least 19 reads of 8192 give the
  // queries time to overlap the page.
  const uint32_t bpl = 256 * 3, image = bpl * 200;
  std::vector<uint8_t> page;
  std::packaged_task<int()> task([&] {
    std::vector<uint8_t> buffer(8192);
    for (int i = 0; i < 10000; ++i) {
      IOStatus2 s = {};
      s.dwSize = sizeof s;
      s.pBuffer = buffer.data();
      s.dwBufferSize = uint32_t(buffer.size());
      if (!gScan.ReadScanEx2(&s)) return 0;
      page.insert(page.end(), buffer.begin(), buffer.end());
      if (s.bStatus[0] & KZDRV_BSTATUS_PAGE_END) return 1;
    }
    return 0;
  });
  std::future<int> done = task.get_future();
  std::thread reader(std::move(task));
  if (done.wait_for(std::chrono::milliseconds(kBoundMs)) != std::future_status::ready) {
    fprintf(stderr, "the page read beside the queries did not return within %d ms\n", kBoundMs);
    fflush(stderr);
    abort();
  }
  reader.join();
  EXPECT_EQ(done.get(), 1);
  // StopScan runs while both threads are still asking, so it gets its own time limit; reading is
  // cleared only afterwards.
  EXPECT_EQ(Bounded([&] { return gScan.StopScan(); }), 1);
  reading = false;
  t0.join();
  t1.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_GT(asked.load(), 0);
  ASSERT_GE(page.size(), image);
  for (uint32_t i = 0; i < image; ++i)
    ASSERT_EQ(page[i], sim::PageByte(0, 0, i / bpl, i % bpl)) << "byte " << i;
}

}  // namespace
