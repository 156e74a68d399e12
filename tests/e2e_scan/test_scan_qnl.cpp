// Raw scans end to end through libkzlld.so against the simulated scanner
// behind the virtual-scanner service stand-in on 127.0.0.1 (the driver's
// direct-link transport), HOME pointing at a private folder with the
// service's device file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "QnlService.h"
#include "ScanHarness.h"

namespace {

using namespace e2e;

class ScanQnl : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/e2e-scan-qnl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    setenv("HOME", home.c_str(), 1);
    ASSERT_NE(api.StartScan, nullptr);
    WarmUpOnce();
    baseTasks = TaskCount();
  }
  void TearDown() override {
    if (started) {
      EXPECT_EQ(api.TerminateDriver(), 0);
    }
    if (service) service->Stop();
    service.reset();
    scanner.reset();
    EXPECT_TRUE(TasksBackTo(baseTasks));
  }
  uint32_t Serve(const sim::Profile &p) {
    scanner = std::make_unique<sim::UsbScanner>(p);
    service = std::make_unique<sim::QnlService>(*scanner);
    EXPECT_TRUE(service->Start(0));
    EXPECT_TRUE(sim::WriteQnlDeviceFile(home, sim::DeviceFileFor(*scanner, service->Port())));
    EXPECT_EQ(api.InitializeDriver(1), 0);
    started = true;
    uint32_t h = 0;
    std::string name = "virtual:0x1234:0x00AB:" + p.serial;
    EXPECT_EQ(api.InitializeDevice(0, name.c_str(), &h), 0) << name;
    return h;
  }
  const Api &api = Driver();
  std::string home;
  std::unique_ptr<sim::UsbScanner> scanner;
  std::unique_ptr<sim::QnlService> service;
  bool started = false;
  int baseTasks = 0;
};

struct QnlCase {
  Mode mode;
  uint32_t block;
};

class QnlPages : public ScanQnl, public ::testing::WithParamInterface<QnlCase> {};

// A feeder batch ended by the empty feeder, byte-exact, then a cancel at
// the second block of a new batch that returns within its bound.
TEST_P(QnlPages, FeederBatchAndCancel) {
  const QnlCase c = GetParam();
  ScanRequest req;
  req.mode = c.mode;
  req.method = 1;
  req.pixels = 320;
  req.lines = 300;
  uint32_t h = Serve(ScanProfile(4, req.lines));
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
  // Cancel by the callback at its second block.
  int n = 0;
  rec.onBlock = [&](Recorder &, const Block &) -> int32_t { return ++n == 2 ? 2 : 0; };
  ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 4096), 0);
  ASSERT_TRUE(rec.WaitBlocks(2));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(api.StopScan(0, &h, 0), -2010);
  api.StopJob(0, &h);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Table, QnlPages,
                         ::testing::Values(QnlCase{Mode::Color, 0}, QnlCase{Mode::Gray, 65536},
                                           QnlCase{Mode::LineArt, 4095}));

}  // namespace
