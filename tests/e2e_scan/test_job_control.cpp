// Job control end to end through libkzlld.so: job calls on one device from
// several threads at once, calls from inside the scan callback, and a
// device that goes silent, over the simulated scanner behind libusb on the
// umockdev bus and behind the virtual-scanner service stand-in. Every call
// must return within a bound; a call that does not ends the process with
// its name on stderr (the rest of the run would hang behind it).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <future>
#include <memory>
#include <set>

#include "QnlTestbed.h"
#include "ScanHarness.h"
#include "TestCodes.h"
#include "UsbTestbed.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

constexpr int kBoundMs = 5000;  // every call returns within this

constexpr int kDriverBusy = kzt::kDriverBusy;
constexpr int kScannerBusy = kzt::kScannerBusy;
constexpr int kReadAbort = kzt::kCancelled;
constexpr int kNoScanner = kzt::kNoScanner;

// Runs fn on its own thread; its result, or the end of the process when it
// does not return within the bound.
template <class F>
int Bounded(const std::string &what, F fn) {
  std::packaged_task<int()> task(fn);
  std::future<int> result = task.get_future();
  std::thread t(std::move(task));
  if (result.wait_for(std::chrono::milliseconds(kBoundMs)) != std::future_status::ready) {
    fprintf(stderr, "%s did not return within %d ms\n", what.c_str(), kBoundMs);
    fflush(stderr);
    abort();
  }
  t.join();
  return result.get();
}

// Threads that start their calls at one moment.
class Barrier {
 public:
  explicit Barrier(size_t n) : left_(n) {}
  void Arrive() {
    std::unique_lock<std::mutex> l(m_);
    if (--left_ == 0) cv_.notify_all();
    cv_.wait(l, [&] { return left_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  size_t left_;
};

enum class Front { Usb, Qnl };
const char *FrontName(Front f) { return f == Front::Usb ? "usb" : "qnl"; }

// One simulated scanner behind one front end and the driver around it.
class JobBench : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(usb.Valid());
    ASSERT_TRUE(qnl.Valid());
    ASSERT_NE(api.StartScan, nullptr);
    WarmUpOnce();
    baseTasks = TaskCount();
  }
  void TearDown() override {
    if (started) {
      EXPECT_EQ(Bounded("KZTerminateDriver (tear-down)", [&] { return api.TerminateDriver(); }), 0);
    }
    qnl.Stop();
    EXPECT_TRUE(TasksBackTo(baseTasks)) << "tasks " << TaskCount() << " at start " << baseTasks;
  }

  void Serve(Front f, const sim::Profile &p) {
    front = f;
    serial = p.serial;
    scanner = f == Front::Usb ? &usb.Add(p) : &qnl.Add(p);
    servedTasks = TaskCount();
  }
  std::string DeviceName() const {
    return front == Front::Usb ? kzt::UsbTestbed::DeviceName(serial) : kzt::QnlTestbed::DeviceName(serial);
  }
  void StartDriver() {
    // The service serves one connection at a time: the last driver's is
    // given back first.
    if (front == Front::Qnl && qnl.Service()) {
      EXPECT_TRUE(qnl.Service()->WaitIdle(kBoundMs));
    }
    ASSERT_EQ(api.InitializeDriver(1), 0);
    started = true;
  }
  int OpenDevice(uint32_t *h) { return api.InitializeDevice(0, DeviceName().c_str(), h); }
  // Driver started (again, after a stop) and the device opened.
  uint32_t Open() {
    if (!started) StartDriver();
    uint32_t h = 0;
    EXPECT_EQ(OpenDevice(&h), 0) << DeviceName();
    return h;
  }
  int SetParameter(uint32_t &h, const ScanRequest &req) {
    SCANPARAMETER_UNION p = Parameter(req);
    return api.SetParameter(0, &h, &p);
  }

  // A page of the next sheet in a new job, byte for byte.
  void NextJobScans(uint32_t &h, const ScanRequest &req) {
    ASSERT_EQ(SetParameter(h, req), 0);
    Recorder rec;
    const uint32_t next = scanner->CurrentSheet();
    ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 65536), 0);
    ASSERT_TRUE(rec.WaitPageOrError());
    EXPECT_EQ(Bounded("KZStopScan (next job)", [&] { return api.StopScan(0, &h, 0); }), 0);
    EXPECT_EQ(rec.Take().bytes, ExpectedPage(next, BytesPerLine(req), req.lines)) << "sheet " << next;
    const int last = Bounded("KZStopJob (next job)", [&] { return api.StopJob(0, &h); });
    EXPECT_TRUE(last == 0 || last == kReadAbort) << last;
  }

  const Api &api = Driver();
  kzt::UsbTestbed usb;
  kzt::QnlTestbed qnl;
  sim::UsbScanner *scanner = nullptr;
  Front front = Front::Usb;
  std::string serial;
  bool started = false;
  int baseTasks = 0;
  int servedTasks = 0;  // with the front end serving, no driver
};

ScanRequest FeederPage() {
  ScanRequest req;
  req.method = 1;
  req.pixels = 320;
  req.lines = 300;  // 288 000 bytes: five blocks of 64 KiB
  return req;
}

// ---- job calls from several threads at once -------------------------------------------

enum class Call {
  StartScan,
  StopScan,
  CancelScan,
  StopJob,
  TerminateDevice,
  TerminateDriver,
  SensorStatus,
  ImageInfo,
  SetParameter,
};

const char *CallName(Call c) {
  switch (c) {
    case Call::StartScan: return "KZStartScan";
    case Call::StopScan: return "KZStopScan";
    case Call::CancelScan: return "KZStopScan(cancel)";
    case Call::StopJob: return "KZStopJob";
    case Call::TerminateDevice: return "KZTerminateDevice";
    case Call::TerminateDriver: return "KZTerminateDriver";
    case Call::SensorStatus: return "KZSensorStatus";
    case Call::ImageInfo: return "KZRequestImageInfo";
    case Call::SetParameter: return "KZSetParameter";
  }
  return "?";
}

// The results a call may give when other job calls run at the same time
// (a driver stop among them makes the handle unknown: -2019).
std::set<int> Allowed(Call c) {
  switch (c) {
    case Call::StartScan: return {0, kScannerBusy, kReadAbort, kNoScanner};
    case Call::StopScan:
    case Call::CancelScan:
    case Call::StopJob: return {0, kReadAbort, kNoScanner};
    case Call::TerminateDevice: return {0, kNoScanner};
    case Call::TerminateDriver: return {0};
    case Call::SensorStatus:
    case Call::ImageInfo: return {0, kNoScanner};
    case Call::SetParameter: return {0, kScannerBusy, kNoScanner};
  }
  return {};
}

// Where the job is when the calls start.
enum class Moment {
  Idle,          // device open, no job
  MidPage,       // a page is being delivered
  PageEnded,     // the page has been delivered, not yet stopped
  BetweenPages,  // a batch job between two pages
};

struct RaceCase {
  const char *name;
  Moment moment;
  std::vector<Call> calls;
  // Results as a sorted list, when the row pins them; empty: Allowed().
  std::vector<int> exact;
};

class Races : public JobBench, public ::testing::WithParamInterface<RaceCase> {
 protected:
  int Make(Call c, uint32_t h, Recorder &rec) {
    const ScanRequest req = FeederPage();
    switch (c) {
      case Call::StartScan: return api.StartScan(rec.Context(), &h, Recorder::Callback, 65536);
      case Call::StopScan: return api.StopScan(0, &h, 0);
      case Call::CancelScan: return api.StopScan(0, &h, 1);
      case Call::StopJob: return api.StopJob(0, &h);
      case Call::TerminateDevice: return api.TerminateDevice(0, &h);
      case Call::TerminateDriver: return api.TerminateDriver();
      case Call::SensorStatus: {
        int64_t sensor = 0;
        uint8_t paper = 0;
        return api.SensorStatus(0, &h, &sensor, &paper, 0);
      }
      case Call::ImageInfo: {
        IMAGEINFORMATION *info = nullptr;
        int r = api.RequestImageInfo(0, &h, &info);
        if (info) api.MemFree(0, info);
        return r;
      }
      case Call::SetParameter: {
        SCANPARAMETER_UNION p = Parameter(req);
        return api.SetParameter(0, &h, &p);
      }
    }
    return 0;
  }
};

TEST_P(Races, EveryCallReturnsAndTheNextJobScans) {
  const RaceCase c = GetParam();
  const ScanRequest req = FeederPage();
  Serve(Front::Usb, ScanProfile(40, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  const int driverTasks = TaskCount();
  const bool stopsDriver = std::count(c.calls.begin(), c.calls.end(), Call::TerminateDriver) != 0;
  const bool starts = std::count(c.calls.begin(), c.calls.end(), Call::StartScan) != 0;
  constexpr int kRepeats = 2;
  for (int round = 0; round < kRepeats; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Recorder rec;
    rec.onBlock = [](Recorder &, const Block &) -> int32_t {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return 0;
    };
    if (c.moment == Moment::MidPage || c.moment == Moment::PageEnded) {
      ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 65536), 0);
      if (c.moment == Moment::MidPage) {
        ASSERT_TRUE(rec.WaitBlocks(2));
      } else {
        ASSERT_TRUE(rec.WaitPageOrError());
      }
    } else if (c.moment == Moment::BetweenPages) {
      ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 65536), 0);
      ASSERT_TRUE(rec.WaitPageOrError());
      ASSERT_EQ(api.StopScan(0, &h, 0), 0);
      rec.Take();
    }

    Barrier barrier(c.calls.size());
    std::vector<int> results(c.calls.size(), 1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < c.calls.size(); ++i) {
      threads.emplace_back([&, i] {
        barrier.Arrive();
        results[i] = Make(c.calls[i], h, rec);
      });
    }
    // Every call returns within the bound.
    auto finished = std::async(std::launch::async, [&] {
      for (std::thread &t : threads) t.join();
    });
    if (finished.wait_for(std::chrono::milliseconds(kBoundMs)) != std::future_status::ready) {
      fprintf(stderr, "%s: the calls did not return within %d ms\n", c.name, kBoundMs);
      fflush(stderr);
      abort();
    }
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_TRUE(Allowed(c.calls[i]).count(results[i]) != 0) << CallName(c.calls[i]) << " returned " << results[i];
    }
    if (!c.exact.empty()) {
      std::vector<int> sorted = results;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, c.exact);
    }
    // No callback after a stop has returned (unless a racing start began
    // a new page).
    if (!starts && c.moment != Moment::Idle && c.moment != Moment::BetweenPages) {
      const size_t seen = rec.BlockCount();
      bool stopped = false;
      for (Call k : c.calls)
        stopped = stopped || k == Call::StopScan || k == Call::CancelScan || k == Call::StopJob ||
                  k == Call::TerminateDriver;
      if (stopped) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(rec.BlockCount(), seen) << "a callback after the stop returned";
      }
    }

    // Whatever still runs ends; no driver thread is left behind.
    if (stopsDriver) {
      started = false;
      EXPECT_TRUE(TasksBackTo(servedTasks)) << "tasks " << TaskCount() << " without the driver " << servedTasks;
      h = Open();
    } else {
      Bounded("KZStopScan (clean-up)", [&] { return api.StopScan(0, &h, 1); });
      Bounded("KZStopJob (clean-up)", [&] { return api.StopJob(0, &h); });
      EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;
      uint32_t again = 0;
      EXPECT_EQ(OpenDevice(&again), 0);
    }
    rec.onBlock = nullptr;
    NextJobScans(h, req);
    if (HasFatalFailure()) return;
  }
}

using C = Call;
INSTANTIATE_TEST_SUITE_P(
    Table, Races,
    ::testing::Values(
        RaceCase{"idle_start_start", Moment::Idle, {C::StartScan, C::StartScan}, {kScannerBusy, 0}},
        RaceCase{"idle_start_stopjob", Moment::Idle, {C::StartScan, C::StopJob}, {}},
        RaceCase{"idle_start_driver_stop", Moment::Idle, {C::StartScan, C::TerminateDriver}, {}},
        RaceCase{"idle_start_sensor_parameter", Moment::Idle, {C::StartScan, C::SensorStatus, C::SetParameter}, {}},
        RaceCase{"mid_page_stop_stop", Moment::MidPage, {C::StopScan, C::StopScan}, {0, 0}},
        RaceCase{"mid_page_cancel_cancel", Moment::MidPage, {C::CancelScan, C::CancelScan}, {kReadAbort, kReadAbort}},
        RaceCase{"mid_page_stop_stopjob", Moment::MidPage, {C::StopScan, C::StopJob}, {}},
        RaceCase{"mid_page_cancel_stopjob", Moment::MidPage, {C::CancelScan, C::StopJob}, {}},
        RaceCase{"mid_page_stopjob_stopjob", Moment::MidPage, {C::StopJob, C::StopJob}, {}},
        RaceCase{"mid_page_start_start", Moment::MidPage, {C::StartScan, C::StartScan}, {kScannerBusy, kScannerBusy}},
        RaceCase{"mid_page_start_stop", Moment::MidPage, {C::StartScan, C::StopScan}, {}},
        RaceCase{"mid_page_cancel_driver_stop", Moment::MidPage, {C::CancelScan, C::TerminateDriver}, {}},
        RaceCase{"mid_page_stopjob_close", Moment::MidPage, {C::StopJob, C::TerminateDevice}, {}},
        RaceCase{"mid_page_stop_sensor_info", Moment::MidPage, {C::StopScan, C::SensorStatus, C::ImageInfo}, {}},
        RaceCase{"mid_page_cancel_parameter_sensor", Moment::MidPage,
                 {C::CancelScan, C::SetParameter, C::SensorStatus}, {}},
        RaceCase{"mid_page_stop_cancel_stopjob", Moment::MidPage, {C::StopScan, C::CancelScan, C::StopJob}, {}},
        RaceCase{"mid_page_start_cancel_driver_stop", Moment::MidPage,
                 {C::StartScan, C::CancelScan, C::TerminateDriver}, {}},
        RaceCase{"page_ended_stop_stop", Moment::PageEnded, {C::StopScan, C::StopScan}, {0, 0}},
        RaceCase{"page_ended_stop_stopjob_start", Moment::PageEnded, {C::StopScan, C::StopJob, C::StartScan}, {}},
        RaceCase{"page_ended_stop_close_info", Moment::PageEnded, {C::StopScan, C::TerminateDevice, C::ImageInfo}, {}},
        RaceCase{"between_pages_start_stopjob", Moment::BetweenPages, {C::StartScan, C::StopJob}, {}},
        RaceCase{"between_pages_stopjob_stopjob_driver_stop", Moment::BetweenPages,
                 {C::StopJob, C::StopJob, C::TerminateDriver}, {}}),
    [](const ::testing::TestParamInfo<RaceCase> &i) { return std::string(i.param.name); });

// ---- calls from inside the scan callback ------------------------------------------------

enum class Inside {
  StartJob,
  StartScan,
  StopScan,
  CancelScan,
  StopJob,
  TerminateDevice,
  TerminateDriver,
  InitializeDriver,
  SensorStatus,
  ImageInfo,
  SetParameter,
  DeviceList,
  DeviceStatus,
  DeviceAbility,
  ReadNVM,
  TestNVM,
  IOLock,
  IOUnlock,
  FlashInfo,
  DoCalibration,
  Shading,
  ImprinterAbility,
  ReleasePaper,
  PushButton,
};

// A query that hands back a block of the driver's: its result, the block
// given back.
template <typename T>
int QueryAndFree(const Api &api, int (*query)(uint32_t, uint32_t *, T **), uint32_t *h) {
  T *block = nullptr;
  const int result = query(0, h, &block);
  if (block) api.MemFree(0, block);
  return result;
}

struct InsideCase {
  const char *name;
  Inside call;
  int expected;  // as include/kzlld.h gives it
};

class FromCallback : public JobBench, public ::testing::WithParamInterface<InsideCase> {};

TEST_P(FromCallback, RefusedOrServed) {
  const InsideCase c = GetParam();
  ScanRequest req = FeederPage();
  req.lines = 120;
  Serve(Front::Usb, ScanProfile(12, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  std::atomic<int> result{1};
  std::atomic<int> calls{0};
  rec.onBlock = [&](Recorder &, const Block &) -> int32_t {
    if (calls++ != 0) return 0;
    uint32_t hc = h;
    switch (c.call) {
      case Inside::StartJob: result = api.StartJob(0, &hc); break;
      case Inside::StartScan: result = api.StartScan(rec.Context(), &hc, Recorder::Callback, 0); break;
      case Inside::StopScan: result = api.StopScan(0, &hc, 0); break;
      case Inside::CancelScan: result = api.StopScan(0, &hc, 1); break;
      case Inside::StopJob: result = api.StopJob(0, &hc); break;
      case Inside::TerminateDevice: result = api.TerminateDevice(0, &hc); break;
      case Inside::TerminateDriver: result = api.TerminateDriver(); break;
      case Inside::InitializeDriver: result = api.InitializeDriver(1); break;
      case Inside::SensorStatus: {
        int64_t sensor = 0;
        uint8_t paper = 0xFF;
        result = api.SensorStatus(0, &hc, &sensor, &paper, 0);
        if (result == 0 && paper != 1) result = 1;
        break;
      }
      case Inside::ImageInfo: result = QueryAndFree(api, api.RequestImageInfo, &hc); break;
      case Inside::SetParameter: {
        SCANPARAMETER_UNION p = Parameter(req);  // the job's own record
        result = api.SetParameter(0, &hc, &p);
        break;
      }
      case Inside::DeviceList: {
        DEVLIST *list = nullptr;
        uint64_t count = 0;
        result = api.GetDeviceList(0, &list, &count);
        if (result == 0 && count == 0) result = 1;
        if (list) api.MemFree(0, list);
        break;
      }
      case Inside::DeviceStatus: result = api.DeviceStatus(0, &hc); break;
      case Inside::DeviceAbility: result = QueryAndFree(api, api.GetDeviceAbility, &hc); break;
      case Inside::ReadNVM: {
        void *data = nullptr;
        result = api.ReadNVMData(0, &hc, &data, 0);
        if (data) api.MemFree(0, data);
        break;
      }
      case Inside::TestNVM: result = api.TestNVM(0, &hc); break;
      case Inside::IOLock: result = api.IOLock(0, &hc); break;
      case Inside::IOUnlock: result = api.IOUnlock(0, &hc); break;
      case Inside::FlashInfo: {
        KZ_FLASHRAM_INFO info = {};
        result = api.ReadFlashRAMInfo(0, &hc, &info);
        break;
      }
      case Inside::DoCalibration: result = api.DoCalibrationData(0, &hc); break;
      case Inside::Shading: result = api.ShadingCalibration(0, &hc, 0); break;
      case Inside::ReleasePaper: result = api.ReleasePaper(0, &hc, 0, 1, 0); break;
      case Inside::PushButton: result = QueryAndFree(api, api.ReadPushButton, &hc); break;
      case Inside::ImprinterAbility: result = QueryAndFree(api, api.GetImprinterAbility, &hc); break;
    }
    return 0;
  };
  ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 8192), 0);
  ASSERT_TRUE(rec.WaitPageOrError());
  EXPECT_EQ(Bounded("KZStopScan", [&] { return api.StopScan(0, &h, 0); }), 0);
  EXPECT_EQ(result.load(), c.expected);
  // The page went on as if nothing had been asked; no block after the stop.
  const size_t seen = rec.BlockCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rec.BlockCount(), seen);
  EXPECT_EQ(rec.Take().bytes, ExpectedPage(0, BytesPerLine(req), req.lines));
  // The batch with paper left is cancelled.
  const int stopJob = Bounded("KZStopJob", [&] { return api.StopJob(0, &h); });
  EXPECT_TRUE(stopJob == 0 || stopJob == kReadAbort) << stopJob;
  NextJobScans(h, req);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FromCallback,
    ::testing::Values(InsideCase{"start_job_refused", Inside::StartJob, kDriverBusy},
                      InsideCase{"start_scan_refused", Inside::StartScan, kDriverBusy},
                      InsideCase{"stop_scan_refused", Inside::StopScan, kDriverBusy},
                      InsideCase{"cancel_refused", Inside::CancelScan, kDriverBusy},
                      InsideCase{"stop_job_refused", Inside::StopJob, kDriverBusy},
                      InsideCase{"close_device_refused", Inside::TerminateDevice, kDriverBusy},
                      InsideCase{"driver_stop_refused", Inside::TerminateDriver, kDriverBusy},
                      InsideCase{"driver_start_refused", Inside::InitializeDriver, kDriverBusy},
                      InsideCase{"paper_sensor_served", Inside::SensorStatus, 0},
                      InsideCase{"image_information_served", Inside::ImageInfo, 0},
                      InsideCase{"same_parameters_served", Inside::SetParameter, 0},
                      InsideCase{"device_list_served", Inside::DeviceList, 0},
                      InsideCase{"device_status_busy_in_a_job", Inside::DeviceStatus, kScannerBusy},
                      InsideCase{"device_ability_served", Inside::DeviceAbility, 0},
                      // The device operations outside a scan wait for the job's lock:
                      // from inside its callback they are busy at once.
                      InsideCase{"nvm_read_busy", Inside::ReadNVM, kScannerBusy},
                      InsideCase{"nvm_test_busy", Inside::TestNVM, kScannerBusy},
                      InsideCase{"io_lock_busy", Inside::IOLock, kScannerBusy},
                      InsideCase{"io_unlock_busy", Inside::IOUnlock, kScannerBusy},
                      InsideCase{"flash_information_busy", Inside::FlashInfo, kScannerBusy},
                      InsideCase{"calibration_busy", Inside::DoCalibration, kScannerBusy},
                      InsideCase{"shading_busy", Inside::Shading, kScannerBusy},
                      InsideCase{"imprinter_ability_busy", Inside::ImprinterAbility, kScannerBusy},
                      InsideCase{"release_paper_busy", Inside::ReleasePaper, kScannerBusy},
                      InsideCase{"push_button_served", Inside::PushButton, 0}),
    [](const ::testing::TestParamInfo<InsideCase> &i) { return std::string(i.param.name); });

// Calls from inside the callback while another thread stops the driver:
// each returns at once (served, or refused while the stop runs), the stop
// returns within the bound, and a new driver start scans.
TEST_F(JobBench, CallbackCallsWhileTheDriverStops) {
  const ScanRequest req = FeederPage();
  Serve(Front::Usb, ScanProfile(12, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  Recorder rec;
  std::atomic<int> odd{0};
  rec.onBlock = [&](Recorder &, const Block &) -> int32_t {
    uint32_t hc = h;
    int64_t sensor = 0;
    uint8_t paper = 0;
    int r = api.SensorStatus(0, &hc, &sensor, &paper, 0);
    if (r != 0 && r != kDriverBusy) ++odd;
    IMAGEINFORMATION *info = nullptr;
    r = api.RequestImageInfo(0, &hc, &info);
    if (r != 0 && r != kDriverBusy) ++odd;
    if (info) api.MemFree(0, info);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
  };
  ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 65536), 0);
  ASSERT_TRUE(rec.WaitBlocks(2));
  EXPECT_EQ(Bounded("KZTerminateDriver", [&] { return api.TerminateDriver(); }), 0);
  started = false;
  EXPECT_EQ(odd.load(), 0);
  rec.onBlock = nullptr;
  h = Open();
  NextJobScans(h, req);
}

// Two threads ask the status and query calls over and over while a page
// runs: each answers as during any job, and the page arrives byte for byte
// (run under ThreadSanitizer too).
TEST_F(JobBench, QueriesFromTwoThreadsWhileAPageRuns) {
  const ScanRequest req = FeederPage();
  Serve(Front::Usb, ScanProfile(4, req.lines));
  uint32_t h = Open();
  ASSERT_EQ(SetParameter(h, req), 0);
  std::atomic<bool> running{true};
  std::atomic<int> odd{0};
  std::atomic<int> asked{0};
  auto ask = [&](int which) {
    while (running.load()) {
      uint32_t hc = h;
      int r;
      if (which == 0) {
        int64_t sensor = 0;
        uint8_t paper = 0;
        r = api.SensorStatus(0, &hc, &sensor, &paper, 0);
        if (r != 0) ++odd;
        r = api.DeviceStatus(0, &hc);
        if (r != 0 && r != kScannerBusy) ++odd;
      } else {
        IMAGEINFORMATION *info = nullptr;
        r = api.RequestImageInfo(0, &hc, &info);
        if (info) api.MemFree(0, info);
        if (r != 0) ++odd;
        DEVICEABILITY *ability = nullptr;
        r = api.GetDeviceAbility(0, &hc, &ability);
        if (ability) api.MemFree(0, ability);
        if (r != 0) ++odd;
      }
      ++asked;
    }
  };
  std::thread t0(ask, 0), t1(ask, 1);
  Recorder rec;
  const uint32_t sheet = scanner->CurrentSheet();
  ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 65536), 0);
  EXPECT_TRUE(rec.WaitPageOrError());
  EXPECT_EQ(Bounded("KZStopScan", [&] { return api.StopScan(0, &h, 0); }), 0);
  running = false;
  t0.join();
  t1.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_GT(asked.load(), 0);
  EXPECT_EQ(rec.Take().bytes, ExpectedPage(sheet, BytesPerLine(req), req.lines));
  const int last = Bounded("KZStopJob", [&] { return api.StopJob(0, &h); });
  EXPECT_TRUE(last == 0 || last == kReadAbort) << last;
}

// ---- a device that goes silent ----------------------------------------------------------

enum class Silence {
  MidPage,      // no answer in the data phase of the page's second read
  StatusPhase,  // no status for the page's first read
  AtStart,      // no status for the window, inside KZStartScan
  AtOpen,       // no answer to the inquiry, inside KZInitializeDevice
  CommandPhase,  // the page's second read command is never taken
  DataOut,       // the window's data is never taken, inside KZStartScan
  // The service stand-in itself goes silent on the link:
  WireCommand,   // the page's second read command is read and never answered
  WireMidData,   // the page's second read's reply stops half way through its data
};
// Who ends the wait: another thread's cancel, job end or driver stop, or
// the scan callback's cancel (its first block, while the device is silent).
enum class Action { Cancel, StopJob, DriverStop, CallbackCancel };

struct StallCase {
  const char *name;
  Front front;
  Silence silence;
  Action action;
};

class Stalls : public JobBench, public ::testing::WithParamInterface<StallCase> {};

sim::Fault Hang(uint8_t opcode, int32_t dataType, sim::Phase phase, uint32_t occurrence) {
  sim::Fault f;
  f.kind = sim::FaultKind::Hang;
  f.opcode = opcode;
  f.dataType = dataType;
  f.phase = phase;
  f.occurrence = occurrence;
  return f;
}

TEST_P(Stalls, CancelAndDriverStopReturnAndTheNextJobWorks) {
  const StallCase c = GetParam();
  ScanRequest req = FeederPage();
  req.lines = 600;  // three reads
  Serve(c.front, ScanProfile(6, req.lines));
  StartDriver();
  uint32_t h = 0;
  int openTasks = 0;  // with the device open, before the job
  std::future<int> blocked;  // a call that the silence holds
  Recorder rec;
  if (c.silence == Silence::AtOpen) {
    scanner->AddFault(Hang(0xE2, -1, sim::Phase::Data, 1));
    blocked = std::async(std::launch::async, [&] { return OpenDevice(&h); });
  } else {
    ASSERT_EQ(OpenDevice(&h), 0);
    ASSERT_EQ(SetParameter(h, req), 0);
    openTasks = TaskCount();
    if (c.silence == Silence::AtStart || c.silence == Silence::DataOut) {
      scanner->AddFault(Hang(0xE4, -1, c.silence == Silence::AtStart ? sim::Phase::Status : sim::Phase::Data, 1));
      blocked = std::async(std::launch::async, [&] { return api.StartScan(rec.Context(), &h, Recorder::Callback, 65536); });
    } else {
      if (c.silence == Silence::MidPage) {
        scanner->AddFault(Hang(0xA8, 0, sim::Phase::Data, 2));
      } else if (c.silence == Silence::CommandPhase) {
        scanner->AddFault(Hang(0xA8, 0, sim::Phase::Command, 2));
      } else if (c.silence == Silence::WireCommand) {
        qnl.Service()->InjectSilence(sim::QnlSilence::Command, 0xA8, 0, 1);
      } else if (c.silence == Silence::WireMidData) {
        qnl.Service()->InjectSilence(sim::QnlSilence::MidData, 0xA8, 0, 1);
      } else {
        scanner->AddFault(Hang(0xA8, 0, sim::Phase::Status, 1));
      }
      if (c.action == Action::CallbackCancel) {
        // The first block's callback returns once the device is silent.
        rec.onBlock = [](Recorder &, const Block &) -> int32_t {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return 2;
        };
      }
      ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 65536), 0);
      if (c.silence != Silence::StatusPhase) {
        ASSERT_TRUE(rec.WaitBlocks(1));
      }
    }
  }
  // The device is silent (a loaded machine may take a while to get there),
  // and a moment later the driver waits on it: a stop that came earlier
  // would leave the silence to the next job.
  const bool wire = c.silence == Silence::WireCommand || c.silence == Silence::WireMidData;
  auto silent = [&] {
    if (!wire) return scanner->WireFaultsStruck() > 0;
    const std::vector<sim::QnlTransfer> t = qnl.Service()->Transfers();
    return std::any_of(t.begin(), t.end(), [](const sim::QnlTransfer &x) { return x.unanswered; });
  };
  for (int i = 0; i < 2000 && !silent(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(silent()) << "the device never went silent";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const auto t0 = Clock::now();
  int acted = 1;
  switch (c.action) {
    case Action::Cancel: acted = Bounded("KZStopScan(cancel)", [&] { return api.StopScan(0, &h, 1); }); break;
    case Action::StopJob: acted = Bounded("KZStopJob", [&] { return api.StopJob(0, &h); }); break;
    case Action::DriverStop: acted = Bounded("KZTerminateDriver", [&] { return api.TerminateDriver(); }); break;
    case Action::CallbackCancel:
      // The callback's cancel ends the page; the stop reports it.
      acted = Bounded("KZStopScan (after the callback's cancel)", [&] { return api.StopScan(0, &h, 0); });
      break;
  }
  if (c.action == Action::DriverStop) {
    EXPECT_EQ(acted, 0);
    started = false;
  } else if (c.action == Action::CallbackCancel) {
    EXPECT_EQ(acted, kReadAbort);
  } else {
    EXPECT_TRUE(acted == 0 || acted == kReadAbort) << acted;
  }
  if (blocked.valid()) {
    ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready)
        << "the call the silence held did not return";
    EXPECT_NE(blocked.get(), 0) << "the call the silence held";
  }
  if (c.silence != Silence::AtOpen && c.action != Action::DriverStop) {
    // The page ended with the cancel status when one had begun.
    const Page page = rec.Take();
    if (!page.blocks.empty() && c.action != Action::CallbackCancel) {
      EXPECT_TRUE(page.Has(kReadAbort));
    }
    EXPECT_EQ(Bounded("KZStopJob", [&] { return api.StopJob(0, &h); }), 0);
    EXPECT_TRUE(TasksBackTo(openTasks)) << "tasks " << TaskCount() << " before the job " << openTasks;
  }
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 2 * kBoundMs);
  rec.onBlock = nullptr;

  // The next job on the same device (after a new driver start where the
  // driver was stopped) scans its page.
  if (!started) {
    EXPECT_TRUE(TasksBackTo(servedTasks)) << "tasks " << TaskCount() << " without the driver " << servedTasks;
    StartDriver();
  }
  ASSERT_EQ(OpenDevice(&h), 0);
  NextJobScans(h, req);
}

std::vector<StallCase> StallTable() {
  struct Row {
    const char *name;
    Silence silence;
    Action action;
  };
  const Row rows[] = {
      {"mid_page_cancel", Silence::MidPage, Action::Cancel},
      {"mid_page_stop_job", Silence::MidPage, Action::StopJob},
      {"mid_page_driver_stop", Silence::MidPage, Action::DriverStop},
      {"mid_page_callback_cancel", Silence::MidPage, Action::CallbackCancel},
      {"status_phase_cancel", Silence::StatusPhase, Action::Cancel},
      {"status_phase_driver_stop", Silence::StatusPhase, Action::DriverStop},
      {"at_start_cancel", Silence::AtStart, Action::Cancel},
      {"at_start_driver_stop", Silence::AtStart, Action::DriverStop},
      {"at_open_driver_stop", Silence::AtOpen, Action::DriverStop},
  };
  std::vector<StallCase> v;
  for (Front f : {Front::Usb, Front::Qnl})
    for (const Row &r : rows) v.push_back(StallCase{r.name, f, r.silence, r.action});
  // The command and data-out phases of the USB transfers.
  const Row usbRows[] = {
      {"command_phase_cancel", Silence::CommandPhase, Action::Cancel},
      {"command_phase_stop_job", Silence::CommandPhase, Action::StopJob},
      {"command_phase_driver_stop", Silence::CommandPhase, Action::DriverStop},
      {"data_out_cancel", Silence::DataOut, Action::Cancel},
      {"data_out_driver_stop", Silence::DataOut, Action::DriverStop},
  };
  for (const Row &r : usbRows) v.push_back(StallCase{r.name, Front::Usb, r.silence, r.action});
  // The service stand-in silent on the link: a command never answered, a
  // reply cut off in its data.
  const Row qnlRows[] = {
      {"wire_command_cancel", Silence::WireCommand, Action::Cancel},
      {"wire_command_stop_job", Silence::WireCommand, Action::StopJob},
      {"wire_command_driver_stop", Silence::WireCommand, Action::DriverStop},
      {"wire_command_callback_cancel", Silence::WireCommand, Action::CallbackCancel},
      {"wire_mid_data_cancel", Silence::WireMidData, Action::Cancel},
      {"wire_mid_data_stop_job", Silence::WireMidData, Action::StopJob},
      {"wire_mid_data_driver_stop", Silence::WireMidData, Action::DriverStop},
      {"wire_mid_data_callback_cancel", Silence::WireMidData, Action::CallbackCancel},
  };
  for (const Row &r : qnlRows) v.push_back(StallCase{r.name, Front::Qnl, r.silence, r.action});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Table, Stalls, ::testing::ValuesIn(StallTable()),
                         [](const ::testing::TestParamInfo<StallCase> &i) {
                           return std::string(FrontName(i.param.front)) + "_" + i.param.name;
                         });

}  // namespace
