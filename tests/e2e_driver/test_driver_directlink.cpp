// The KZ driver through its exports (libkzlld.so opened with dlopen)
// against the simulated scanner behind the virtual-scanner service
// stand-in on 127.0.0.1: the service's device in the device list, open by
// name, the first initialisation as the scanner records it, ability and
// parameters, and a stop that leaves no thread behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "DriverApi.h"
#include "QnlTestbed.h"

namespace {

using namespace e2e;

constexpr uint32_t kCtrlId = 0x0A0B;
const char *kName = "virtual:0x1234:0x00AB:SIM0001";

// The driver library is loaded once and shared through api by the tests, while bed is new for each
// test. A test calls StartService with a profile before it can expect a device.
class DriverDirectLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    api = new DriverApi;
    ASSERT_TRUE(api->Load());
  }
  void SetUp() override { ASSERT_TRUE(bed.Valid()); }
  // The driver stops before the service, so it lets go of the device while the other end is still
  // there. Some tests have already stopped both themselves, so this also runs as a second stop.
  void TearDown() override {
    api->TerminateDriver();
    StopService();
  }
  void StartService(const sim::Profile &profile) { bed.Add(profile); }
  void StopService() { bed.Stop(); }
  sim::QnlService *service() { return bed.Service(); }
  sim::UsbScanner *scanner() { return bed.Scanner(); }

  static DriverApi *api;
  kzt::QnlTestbed bed;
};
DriverApi *DriverDirectLink::api = nullptr;

TEST_F(DriverDirectLink, ServiceDeviceIsListedAndOpensByName) {
  StartService(sim::Profile::Reference());
  DEVLIST *list = nullptr;
  uint64_t count = 0;
  ASSERT_EQ(api->GetDeviceList(0, &list, &count), 0);  // before the driver starts
  ASSERT_EQ(count, 1u);
  DEVLISTDEVICE *d = list->pDevice;
  // The unary plus passes a value: gtest takes its arguments by reference, which a packed field
  // cannot be bound to.
  EXPECT_EQ(+list->Version, 200);
  {
    SCOPED_TRACE("the listed device");
    ExpectReferenceDevice(d, kName, "virtual");
  }
  api->FreeList(list);
  ASSERT_TRUE(service()->WaitIdle(5000));  // the listing's registry let the device go

  ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
  uint32_t h = 0;
  // The case differs from kName on purpose, as names match in any case. The one listed device gets
  // handle 1.
  ASSERT_EQ(api->InitializeDevice(0, "VIRTUAL:0x1234:0x00ab:sim0001", &h), 0);
  EXPECT_EQ(h, 1u);
  uint32_t hx = 0;
  EXPECT_EQ(api->InitializeDevice(0, "virtual:0x1234:0x00AB:OTHER", &hx), -2019);
  size_t n = scanner()->Exchanges().size();
  EXPECT_EQ(api->InitializeDevice(0, kName, &hx), 0);
  EXPECT_EQ(hx, 1u);
  EXPECT_EQ(scanner()->Exchanges().size(), n);  // no second initialisation

  DEVICEABILITY *a = nullptr;
  ASSERT_EQ(api->GetDeviceAbility(0, &h, &a), 0);
  EXPECT_STREQ(a->ProductName, "Lustrane");
  EXPECT_EQ(+a->ExtTableResolution, 600);
  api->FreeAbility(a);

  SCANPARAMETER_UNION p = GoodParameter();
  EXPECT_EQ(api->SetParameter(0, &h, &p), 0);
  // Only XRes changes: 1200 is above the device's 600 dpi and no longer equals YRes, and either is
  // refused with -2005.
  p.XRes = 1200;
  EXPECT_EQ(api->SetParameter(0, &h, &p), -2005);
  EXPECT_EQ(api->DeviceStatus(0, &h), 0);
}

TEST_F(DriverDirectLink, FirstInitialisationSequenceFollowsTheInquiry) {
  const Cmd inq5{0xE2, 0, 5}, inqAll{0xE2, 0, 1157};
  const Cmd date{0xAA, 0xA8, 32};
  // The 5-byte head carries the record's length, which sizes the second read, here 256.
  const Cmd nvmHead{0xA8, 0x69, 5}, nvmAll{0xA8, 0x69, 256};
  // The status is read once to see whether an imprinter is fitted, and again, before the
  // information, only if it is.
  const Cmd impStatus{0xA8, 0x200, 71}, impInfo{0xA8, 0x201, 71};
  struct Row {
    const char *name;
    unsigned bits;
    std::vector<Cmd> expected;
  } rows[] = {
      {"inquiry only", 0, {inq5, inqAll}},
      {"all", kWithNVM | kWithDateTime | kWithGamma16 | kWithImprinter,
       {inq5, inqAll, date, nvmHead, nvmAll, impStatus, impStatus, impInfo}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    sim::Profile p = ProfileWith(r.bits);
    // Both records are there in each row, so "inquiry only" shows that a clear inquiry bit alone
    // keeps the driver from asking for them.
    p.records[0x200] = ImprinterStatus(0x03);
    p.records[0x201] = std::vector<uint8_t>(71, 0);
    StartService(p);
    ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
    uint32_t h = 0;
    ASSERT_EQ(api->InitializeDevice(0, kName, &h), 0);
    // Taken before the stop, so the list holds just what the open sent.
    std::vector<Cmd> got = Commands(scanner()->Exchanges());
    EXPECT_EQ(got, r.expected) << Describe(got);
    EXPECT_EQ(api->TerminateDriver(), 0);
    ASSERT_TRUE(service()->WaitIdle(5000));
    StopService();
  }
}

TEST_F(DriverDirectLink, StopLeavesNoThread) {
  ASSERT_TRUE(WriteDebugConf(2));
  StartService(sim::Profile::Reference());
  // Counted after the service has started, so that its threads belong to the base.
  const int base = ThreadCount();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
    uint32_t h = 0;
    ASSERT_EQ(api->InitializeDevice(0, kName, &h), 0);
    EXPECT_EQ(api->TerminateDriver(), 0);
    // The base is not measured again, so a thread left by either round would show.
    EXPECT_EQ(WaitThreadCount(base), base);
    ASSERT_TRUE(service()->WaitIdle(5000));
  }
}

}  // namespace
