// The two front ends that put the simulated scanner before the driver, and
// the scan test fixture over either of them:
//   usb  the real libusb on the umockdev bus ("usb:" device names; the
//        binary runs under umockdev-wrapper),
//   qnl  the virtual-scanner service stand-in on 127.0.0.1, HOME at a
//        private folder holding the service's device file ("virtual:"
//        names; the service serves one device).
// A table of scan cases runs over both: E2E_TABLE instantiates a test for
// every front end and row, named "<FrontEnd>/<Suite>.<Test>/<row>", so
// ctest can run the two front ends (and shares of them) apart.
#ifndef E2E_SCAN_FRONTENDS_H
#define E2E_SCAN_FRONTENDS_H

#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "QnlTestbed.h"
#include "ScanHarness.h"
#include "TestCodes.h"
#include "UsbTestbed.h"

namespace e2e {

enum class FrontEnd { Usb, Qnl };

inline const char *FrontEndName(FrontEnd f) { return f == FrontEnd::Usb ? "usb" : "qnl"; }
inline void PrintTo(FrontEnd f, std::ostream *os) { *os << FrontEndName(f); }

// Where the simulated scanners of one test live.
class Testbed {
 public:
  virtual ~Testbed() = default;
  virtual bool Valid() const = 0;
  // A scanner of profile p, served until the testbed goes.
  virtual sim::UsbScanner &Add(const sim::Profile &p) = 0;
  // The name KZInitializeDevice takes for the scanner of this serial.
  virtual std::string DeviceName(const std::string &serial) const = 0;
};

class UsbFrontEnd : public Testbed {
 public:
  bool Valid() const override { return bed_.Valid(); }
  sim::UsbScanner &Add(const sim::Profile &p) override { return bed_.Add(p); }
  std::string DeviceName(const std::string &serial) const override { return kzt::UsbTestbed::DeviceName(serial); }

 private:
  kzt::UsbTestbed bed_;
};

class QnlFrontEnd : public Testbed {
 public:
  bool Valid() const override { return bed_.Valid(); }
  sim::UsbScanner &Add(const sim::Profile &p) override {
    EXPECT_EQ(bed_.Scanner(), nullptr) << "the service serves one device";
    return bed_.Add(p);
  }
  std::string DeviceName(const std::string &serial) const override { return kzt::QnlTestbed::DeviceName(serial); }

 private:
  kzt::QnlTestbed bed_;
};

inline std::unique_ptr<Testbed> MakeTestbed(FrontEnd f) {
  if (f == FrontEnd::Usb) return std::make_unique<UsbFrontEnd>();
  return std::make_unique<QnlFrontEnd>();
}

constexpr int kBoundMs = 5000;  // every stop and cancel returns within this

inline long long MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// A scan test on one front end: the testbed, the driver started on the
// first Open and stopped at the end, and the check that no thread of the
// test is left behind.
class ScanFixture : public ::testing::Test {
 protected:
  virtual FrontEnd Front() const = 0;

  void SetUp() override {
    bed = MakeTestbed(Front());
    ASSERT_TRUE(bed->Valid());
    ASSERT_NE(api.StartScan, nullptr);
    ASSERT_NE(api.SetParameter, nullptr);
    WarmUpOnce();
    baseTasks = TaskCount();
  }
  void TearDown() override {
    if (started) {
      EXPECT_EQ(api.TerminateDriver(), 0);
    }
    bed.reset();
    EXPECT_TRUE(TasksBackTo(baseTasks)) << "tasks " << TaskCount() << " at start " << baseTasks;
  }
  sim::UsbScanner &Add(const sim::Profile &p) { return bed->Add(p); }
  // Starts the driver and opens the device of the given serial.
  uint32_t Open(const char *serial = "SIM0001") {
    if (!started) {
      EXPECT_EQ(api.InitializeDriver(1), 0);
      started = true;
    }
    uint32_t h = 0;
    std::string name = bed->DeviceName(serial);
    EXPECT_EQ(api.InitializeDevice(0, name.c_str(), &h), 0) << name;
    return h;
  }
  // Starts the driver and opens the USB scanner of the reference vendor
  // and the given product (a row of the test library's device table).
  uint32_t OpenProduct(uint16_t product) {
    if (!started) {
      EXPECT_EQ(api.InitializeDriver(1), 0);
      started = true;
    }
    char name[64];
    snprintf(name, sizeof(name), "usb:0x1234:0x%04X:SIM0001", unsigned(product));
    uint32_t h = 0;
    EXPECT_EQ(api.InitializeDevice(0, name, &h), 0) << name;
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
    auto t0 = std::chrono::steady_clock::now();
    r.stop = api.StopScan(0, &h, 0);
    EXPECT_LT(MsSince(t0), kBoundMs);
    r.page = rec.Take();
    return r;
  }

  // Front then rear page of each of the sheets, each byte-exact and ended by
  // its end of page; with wholeLines, every callback block holds whole
  // lines.
  void ScanBothSidesByteExact(uint32_t &h, Recorder &rec, const ScanRequest &req, uint32_t sheets, uint32_t block,
                              bool wholeLines) {
    const uint32_t bpl = BytesPerLine(req);
    for (uint32_t sheet = 0; sheet < sheets; ++sheet)
      for (uint32_t side = 0; side < 2; ++side) {
        PageRun r = RunPage(h, rec, block);
        ASSERT_EQ(r.start, 0) << "sheet " << sheet << " side " << side;
        EXPECT_EQ(r.stop, 0) << "sheet " << sheet << " side " << side;
        EXPECT_TRUE(r.page.Has(kzt::kEndOfPage)) << "sheet " << sheet << " side " << side;
        EXPECT_EQ(r.page.bytes, ExpectedSide(sheet, side, bpl, req.lines)) << "sheet " << sheet << " side " << side;
        if (wholeLines)
          for (const Block &b : r.page.blocks)
            if (b.hasData) {
              EXPECT_EQ(b.lines, int64_t(b.size / bpl));
            }
      }
  }

  // A cancel of the page being delivered and the job's end: each returns
  // within the bound, the page does not end, and the threads of the job
  // are gone.
  void CancelPageAndJob(uint32_t &h, Recorder &rec, int driverTasks) {
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(api.StopScan(0, &h, 1), kzt::kCancelled);
    EXPECT_LT(MsSince(t), kBoundMs);
    EXPECT_FALSE(rec.Current().ended);
    rec.Take();
    t = std::chrono::steady_clock::now();
    api.StopJob(0, &h);
    EXPECT_LT(MsSince(t), kBoundMs);
    EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;
  }

  // A cancel in the middle of a duplex front page (profile: at least 8
  // sheets of req.lines lines) returns within the bound, leaves no thread,
  // and the next job scans both sides of the next sheet.
  void CancelMidDuplexFrontPage(const ScanRequest &req, const sim::Profile &profile) {
    sim::UsbScanner &s = Add(profile);
    uint32_t h = Open();
    ASSERT_EQ(SetParameter(h, req), 0);
    const int driverTasks = TaskCount();
    Recorder rec;
    rec.onBlock = [](Recorder &, const Block &) -> int32_t {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return 0;
    };
    ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 65536), 0);
    ASSERT_TRUE(rec.WaitBlocks(2));
    CancelPageAndJob(h, rec, driverTasks);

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
    EXPECT_TRUE(last == 0 || last == kzt::kCancelled) << last;
    EXPECT_TRUE(TasksBackTo(driverTasks));
  }

  const Api &api = Driver();
  std::unique_ptr<Testbed> bed;
  bool started = false;
  int baseTasks = 0;
};

// A test of its own on each front end.
class ScanBoth : public ScanFixture, public ::testing::WithParamInterface<FrontEnd> {
 protected:
  FrontEnd Front() const override { return GetParam(); }
};

// A test that needs more than one scanner at a time: USB only.
class ScanUsbOnly : public ScanBoth {};

// A table of rows on each front end.
template <class Row>
class ScanTable : public ScanFixture, public ::testing::WithParamInterface<std::tuple<FrontEnd, Row>> {
 protected:
  FrontEnd Front() const override { return std::get<0>(this->GetParam()); }
  const Row &row() const { return std::get<1>(this->GetParam()); }
};

// Test names from the row alone (the front end is the instantiation's
// prefix).
template <class Row>
struct RowName {
  std::string (*name)(const Row &);
  std::string operator()(const ::testing::TestParamInfo<std::tuple<FrontEnd, Row>> &i) const {
    return name(std::get<1>(i.param));
  }
};
template <class Row>
std::string NameField(const Row &r) {
  return r.name;
}
inline std::string FrontEndParamName(const ::testing::TestParamInfo<FrontEnd> &i) { return FrontEndName(i.param); }

}  // namespace e2e

// Every row of `rows` (an array of Row) on both front ends.
#define E2E_TABLE(Suite, Row, rows, nameOf)                                                                 \
  INSTANTIATE_TEST_SUITE_P(Usb, Suite,                                                                      \
                           ::testing::Combine(::testing::Values(::e2e::FrontEnd::Usb), ::testing::ValuesIn(rows)), \
                           ::e2e::RowName<Row>{nameOf});                                                    \
  INSTANTIATE_TEST_SUITE_P(Qnl, Suite,                                                                      \
                           ::testing::Combine(::testing::Values(::e2e::FrontEnd::Qnl), ::testing::ValuesIn(rows)), \
                           ::e2e::RowName<Row>{nameOf})

#define E2E_BOTH(Suite)                                                                              \
  INSTANTIATE_TEST_SUITE_P(Usb, Suite, ::testing::Values(::e2e::FrontEnd::Usb), ::e2e::FrontEndParamName); \
  INSTANTIATE_TEST_SUITE_P(Qnl, Suite, ::testing::Values(::e2e::FrontEnd::Qnl), ::e2e::FrontEndParamName)

#define E2E_USB_ONLY(Suite) \
  INSTANTIATE_TEST_SUITE_P(Usb, Suite, ::testing::Values(::e2e::FrontEnd::Usb), ::e2e::FrontEndParamName)

#endif
