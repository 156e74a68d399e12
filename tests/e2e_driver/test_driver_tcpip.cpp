// KZInitializeDevice with "tcpip:" device ids, in process over the driver's
// real start (the transport table's listings, with the virtual-scanner
// service stand-in on 127.0.0.1 offering one device): the id goes to the
// network target list unless an entry already begins with it, no device
// answers to it, the service's device still opens by its name, and the list
// is gone with the driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "QnlService.h"
#include "ScannerModel.h"
#include "kzlld.h"
#include "models/CScannerManager.h"

namespace {

std::vector<std::string> TargetList() {
  std::vector<std::string> ids;
  for (kz::KzIPAddressEntry *e = kz::pIPAddressListHead; e; e = e->pNext) ids.push_back(e->szTargetID);
  return ids;
}

class DriverTcpip : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kzhomeXXXXXX";
    const char *dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    setenv("HOME", dir, 1);
    scanner = std::make_unique<sim::UsbScanner>(sim::Profile::Reference());
    service = std::make_unique<sim::QnlService>(*scanner);
    ASSERT_TRUE(service->Start());
    ASSERT_TRUE(sim::WriteQnlDeviceFile(dir, sim::DeviceFileFor(*scanner, service->Port())));
  }
  void TearDown() override {
    KZTerminateDriver();
    service->Stop();
  }
  std::unique_ptr<sim::UsbScanner> scanner;
  std::unique_ptr<sim::QnlService> service;
};

TEST_F(DriverTcpip, TcpipIdsGoToTheTargetListAndFindNoDevice) {
  const std::string base = "tcpip:127.0.0.1:" + std::to_string(service->Port()) + ":Velmora:Lustrane";
  uint32_t h = 77;
  // Before the driver starts nothing is kept.
  EXPECT_EQ(KZInitializeDevice(0, base.c_str(), &h), -2019);
  EXPECT_TRUE(TargetList().empty());
  ASSERT_EQ(KZInitializeDriver(0x0A0B), 0);

  struct Row {
    std::string id;
    bool handleGiven;
    int result;
    std::vector<std::string> list;  // after the call
  } rows[] = {
      {base, true, -2019, {base}},
      {"TCPIP" + base.substr(5), true, -2019, {base}},  // the same id in other case
      {"tcpip:127.0.0.1", true, -2019, {base}},          // the beginning of a listed id
      {base + ":SIM0001", true, -2019, {base, base + ":SIM0001"}},
      {"tcpip:10.0.0.9:1", false, -2005, {base, base + ":SIM0001"}},  // no handle: refused first
      {"virtual:0x1234:0x00AB:SIM0001", true, 0, {base, base + ":SIM0001"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.id);
    h = 77;
    EXPECT_EQ(KZInitializeDevice(0, row.id.c_str(), row.handleGiven ? &h : nullptr), row.result);
    EXPECT_EQ(h, row.result == 0 ? 1u : 77u);
    EXPECT_EQ(TargetList(), row.list);
  }
  // The service's device was opened once and is still usable.
  EXPECT_EQ(KZDeviceStatus(0, &h), 0);
  EXPECT_EQ(KZTerminateDriver(), 0);
  EXPECT_TRUE(TargetList().empty());
  // A new start begins with an empty list.
  ASSERT_EQ(KZInitializeDriver(0x0A0B), 0);
  EXPECT_EQ(KZInitializeDevice(0, base.c_str(), &h), -2019);
  EXPECT_EQ(TargetList(), std::vector<std::string>{base});
}

}  // namespace
