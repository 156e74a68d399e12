// A classic device that stops answering in the middle of a page: a cancel,
// a job end or a driver stop from another thread returns, with the status
// the cancel gives, within a bound (a hang guard, not a timing check),
// whichever phase of which exchange the device went silent in, and the
// next job scans its page. The same rows run against the libusb-0.1
// generation (KZ_CLASSIC_LIBRARY=libkzdrv01.so).
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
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

using sim::ClassicFault;
using sim::ClassicFaultKind;
using sim::ClassicPhase;
using sim::ClassicProfile;
using sim::ClassicUsbScanner;

constexpr int kBoundMs = 10000;  // hang guard
constexpr uint8_t kRead = 0x28, kSetWindow = 0x24, kScan = 0x1B;
constexpr uint8_t kFill = 0xDC;
constexpr uint64_t kCancelled = 2010;

// Runs fn on its own thread; its result, or the end of the process when it
// does not return within the bound (the rest of the run would hang behind it).
template <class F>
int Bounded(const char *what, F fn) {
  std::packaged_task<int()> task(fn);
  std::future<int> result = task.get_future();
  std::thread t(std::move(task));
  if (result.wait_for(std::chrono::milliseconds(kBoundMs)) != std::future_status::ready) {
    fprintf(stderr, "%s did not return within %d ms\n", what, kBoundMs);
    fflush(stderr);
    abort();
  }
  t.join();
  return result.get();
}

int TaskCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// A thread that has handed its result over (the stop's own, the blocked
// call's) may still be on its way out when the caller reads the count; the
// count goes back within a bound or a thread really outlived the driver.
bool TasksBackTo(int want) {
  for (int i = 0; i < 300; ++i) {
    if (TaskCount() <= want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return TaskCount() <= want;
}

enum class Silence {
  Command,   // the second image READ's command block is never taken
  DataIn,    // the second image READ sends no data
  DataOut,   // the window's data is never taken
  PageRead,  // as DataIn, with the application waiting in ReadScanEx2
};
enum class Stop { CancelThenStop, EndScanJob, TerminateDriver };

struct Row {
  const char *name;
  Silence silence;
  Stop stop;
};

ClassicFault Hang(uint8_t opcode, int dataType, uint32_t occurrence, ClassicPhase phase) {
  ClassicFault f;
  f.kind = ClassicFaultKind::Hang;
  f.opcode = opcode;
  f.dataType = dataType;
  f.occurrence = occurrence;
  f.phase = phase;
  return f;
}

struct Geometry {
  uint16_t pixels;
  uint16_t lines;
  uint32_t Bpl() const { return uint32_t(pixels) * 3; }
};

class Silent : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    bus = std::make_unique<sim::UmockdevBus>();
    ASSERT_TRUE(bus->Valid());
    ASSERT_TRUE(api.Load());
    ASSERT_TRUE(scan.Load(api.lib));
  }
  void TearDown() override {
    Bounded("TerminateDriver (tear-down)", [&] { return api.TerminateDriver(); });
    EXPECT_TRUE(TasksBackTo(baseTasks)) << "a driver thread outlived the driver: " << TaskCount() << " tasks, "
                                         << baseTasks << " before";
  }
  // Waits until the device has gone silent (a loaded machine may take a
  // while to get there), then a moment more so the driver is inside its
  // wait: a stop that came earlier would meet the silence in the next job.
  void WaitUntilSilent() {
    for (int i = 0; i < 2000 && scanner->WireFaultsStruck() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(scanner->WireFaultsStruck(), 0u) << "the device never went silent";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  void Start() {
    ASSERT_EQ(api.InitializeDriver(), 1);
    ASSERT_EQ(api.InitializeScanner(), 1);
  }
  void Set(const Geometry &g) {
    tagScanParameter p = {};
    p.PixelNum = p.Width = g.pixels;
    p.LineNum = p.Length = g.lines;
    p.ScanMode = 4;
    p.BitPerPixel = 24;
    p.XRes = p.YRes = 300;
    p.Contrast = p.Brightness = 128;
    ASSERT_EQ(scan.SetScanParameter(&p), 1) << api.Status().second;
  }
  // Reads with calls of `size` bytes until the page ends or a call fails.
  std::vector<uint8_t> ReadPage(uint32_t size, int *failures) {
    std::vector<uint8_t> all, buffer(size);
    *failures = 0;
    for (int i = 0; i < 10000; ++i) {
      std::fill(buffer.begin(), buffer.end(), 0);
      IOStatus2 s = {};
      s.dwSize = sizeof s;
      s.pBuffer = buffer.data();
      s.dwBufferSize = size;
      const int ok = scan.ReadScanEx2(&s);
      all.insert(all.end(), buffer.begin(), buffer.end());
      if (!ok) {
        ++*failures;
        break;
      }
      if (s.bStatus[0] & KZDRV_BSTATUS_PAGE_END) break;
    }
    return all;
  }
  uint32_t Scans() const {
    uint32_t n = 0;
    for (const sim::ClassicExchange &e : scanner->Exchanges()) n += e.opcode == kScan;
    return n;
  }

  std::unique_ptr<ClassicUsbScanner> scanner;
  std::unique_ptr<sim::UmockdevBus> bus;
  e2e::ClassicApi api;
  e2e::ClassicScanApi scan;
  int baseTasks = 0;
};

TEST_P(Silent, StopReturnsAndTheNextJobScans) {
  const Row r = GetParam();
  ClassicProfile p = ClassicProfile::Reference();
  p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{62, 0x90}});
  p.imageFromWindow = true;
  p.records[{0x60, 0xFFFF}] = std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  switch (r.silence) {
    case Silence::Command: p.faults = {Hang(kRead, 0, 2, ClassicPhase::Command)}; break;
    case Silence::DataIn:
    case Silence::PageRead: p.faults = {Hang(kRead, 0, 2, ClassicPhase::Data)}; break;
    case Silence::DataOut: p.faults = {Hang(kSetWindow, -1, 1, ClassicPhase::Data)}; break;
  }
  scanner = std::make_unique<ClassicUsbScanner>(p);
  ASSERT_FALSE(bus->AddDevice(*scanner).empty());
  Start();
  baseTasks = TaskCount();
  const Geometry page{512, 200};  // several blocks
  Set(page);
  ASSERT_EQ(scan.StartScan(), 1);
  std::future<int> reader;  // the application waiting for the page
  if (r.silence == Silence::PageRead) {
    reader = std::async(std::launch::async, [&] {
      int failures = 0;
      ReadPage(65536, &failures);
      return failures;
    });
  }
  WaitUntilSilent();

  switch (r.stop) {
    case Stop::CancelThenStop:
      Bounded("DoCancel", [&] {
        scan.DoCancel();
        return 0;
      });
      EXPECT_EQ(Bounded("StopScan", [&] { return scan.StopScan(); }), 0);
      EXPECT_EQ(api.Status().second, kCancelled);
      break;
    case Stop::EndScanJob:
      EXPECT_EQ(Bounded("EndScanJob", [&] { return scan.EndScanJob(); }), 0);
      EXPECT_EQ(api.Status().second, kCancelled);
      break;
    case Stop::TerminateDriver:
      EXPECT_EQ(Bounded("TerminateDriver", [&] { return api.TerminateDriver(); }), 1);
      break;
  }
  if (reader.valid()) {
    ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready)
        << "the read the silence held did not return";
    reader.get();
  }
  EXPECT_EQ(*scan.blAPJobWorking, 0);

  // The next job (after a new start where the driver stopped) scans its page.
  if (r.stop == Stop::TerminateDriver) Start();
  const Geometry small{64, 20};
  Set(small);
  const uint32_t sheet = Scans();
  ASSERT_EQ(scan.StartScan(), 1);
  int failures = 0;
  const std::vector<uint8_t> got = ReadPage(4096, &failures);
  EXPECT_EQ(failures, 0);
  const uint32_t image = small.Bpl() * small.lines;
  ASSERT_GE(got.size(), image);
  for (uint32_t i = 0; i < image; ++i)
    ASSERT_EQ(got[i], sim::PageByte(sheet, 0, i / small.Bpl(), i % small.Bpl())) << "byte " << i;
  for (size_t i = image; i + 2 < got.size(); ++i) ASSERT_EQ(got[i], kFill) << "fill byte " << i;
  EXPECT_EQ(Bounded("StopScan (next job)", [&] { return scan.StopScan(); }), 1);
}

std::vector<Row> Rows() {
  const struct {
    const char *name;
    Silence silence;
  } phases[] = {{"command", Silence::Command},
                {"data_in", Silence::DataIn},
                {"data_out", Silence::DataOut},
                {"page_read", Silence::PageRead}};
  const struct {
    const char *name;
    Stop stop;
  } stops[] = {{"cancel", Stop::CancelThenStop}, {"end_job", Stop::EndScanJob}, {"driver_stop", Stop::TerminateDriver}};
  static std::vector<std::string> names;
  std::vector<Row> rows;
  names.reserve(16);
  for (const auto &ph : phases)
    for (const auto &st : stops) {
      names.push_back(std::string(ph.name) + "_" + st.name);
      rows.push_back(Row{names.back().c_str(), ph.silence, st.stop});
    }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, Silent, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Outside a job: a call that waits on a device gone silent (the lamp status
// read) returns, failed, once another thread stops the driver, and the
// driver starts again on the answering device.
TEST_F(Silent, DriverStopEndsACallWaitingOutsideAJob) {
  ClassicProfile p = ClassicProfile::Reference();
  p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{62, 0x90}});
  p.faults = {Hang(kRead, 0xA0, 1, ClassicPhase::Status)};
  scanner = std::make_unique<ClassicUsbScanner>(p);
  ASSERT_FALSE(bus->AddDevice(*scanner).empty());
  Start();
  baseTasks = TaskCount();
  auto lamp = std::async(std::launch::async, [&] {
    uint8_t status = 0;
    api.GetLightStatus(&status);
    return int(*api.dwStatusLong);
  });
  WaitUntilSilent();
  EXPECT_EQ(Bounded("TerminateDriver", [&] { return api.TerminateDriver(); }), 1);
  ASSERT_EQ(lamp.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready)
      << "the lamp read did not return";
  EXPECT_NE(lamp.get(), 0) << "the cut read reports a failure";
  Start();
  uint8_t status = 0;
  EXPECT_EQ(api.GetLightStatus(&status), 1);
  EXPECT_EQ(*api.dwStatusLong, 0u);
}

}  // namespace
