// The classic USB transport over libusb-0.1 (the older generation) against
// the simulated classic scanner on the umockdev bus: the listing's texts
// from the NVM record, a rescan at every listing, the exact serial match at
// open, the configuration and interface choice, the button read, a silent
// device, and the reset pass. libusb-0.1 keeps one bus list per process, so
// ctest runs each test in a process of its own.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "ClassicTransportFixture.h"
#include "UsbIOLibUsb.h"

namespace {

using namespace classic;
using classic::usb01::CUsbIO;
using sim::ClassicFault;
using sim::ClassicFaultKind;
using sim::ClassicPhase;
using sim::ClassicProfile;
using sim::ClassicUsbScanner;
using classictransport::WithSerial;
using Clock = std::chrono::steady_clock;

KzDrvDeviceInformation Record(const char *serial) { return classictransport::Record(0x1234, 0x00B1, serial); }

class Classic01TransportTest : public classictransport::Fixture<CUsbIO> {
 protected:
  void SetUp() override { ASSERT_TRUE(bus.Valid()); }
  std::set<std::string> ListedSerials() {
    KzDrvDeviceInformation *list = nullptr;
    uint32_t count = 0;
    std::set<std::string> out;
    EXPECT_TRUE(CUsbIO::GetDeviceList(&list, &count));
    for (uint32_t i = 0; i < count; ++i) out.insert(list[i].szSerialNumber);
    delete[] list;
    return out;
  }
};

TEST_F(Classic01TransportTest, ListingTakesItsTextsFromTheNvmRecord) {
  ClassicProfile p = WithSerial("CL0001", "010");
  memcpy(p.nvm.data() + 102, "Helvane X       ", 16);  // formal name, blank padded
  ClassicUsbScanner &s = Add(p);
  ClassicProfile full = WithSerial("", "011");
  memset(full.nvm.data() + 46, 'S', 24);  // a serial field without terminator
  Add(full);
  ClassicProfile other = ClassicProfile::Reference();
  other.productId = 0x00AB;  // not in the device table
  other.devnum = "012";
  ClassicUsbScanner &foreign = Add(other);

  KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(CUsbIO::GetDeviceList(&list, &count));
  ASSERT_EQ(count, 3u);
  const KzDrvDeviceInformation *named = nullptr;
  int empty = 0;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(list[i].dwInterfaceKind, KIND_USB);
    EXPECT_EQ(list[i].bReserved644[0], 0);  // byte 644 stays 0
    EXPECT_EQ(list[i].szVendorName[0], 0);
    if (list[i].szSerialNumber[0])
      named = &list[i];
    else
      ++empty;
  }
  ASSERT_NE(named, nullptr);
  EXPECT_STREQ(named->szSerialNumber, "CL0001");
  EXPECT_STREQ(named->szModelName, "Helvane X");
  EXPECT_EQ(empty, 2);  // the unterminated serial field and the foreign device
  delete[] list;
  // The listing read the NVM block of the table device, nothing of the other.
  std::vector<sim::ClassicExchange> log = s.Exchanges();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].opcode, 0x28);
  EXPECT_EQ(log[0].dataType, 0x69);
  EXPECT_EQ(log[0].qualifier, 0x0A0D);
  EXPECT_EQ(log[0].length, 128u);
  EXPECT_TRUE(foreign.Exchanges().empty());
}

TEST_F(Classic01TransportTest, EveryListingScansTheBusAgain) {
  ClassicUsbScanner &a = Add(WithSerial("AAA", "010"));
  EXPECT_EQ(ListedSerials(), (std::set<std::string>{"AAA"}));
  Add(WithSerial("BBB", "011"));  // attached after the first listing
  EXPECT_EQ(ListedSerials(), (std::set<std::string>{"AAA", "BBB"}));
  bus.RemoveDevice(a);
  EXPECT_EQ(ListedSerials(), (std::set<std::string>{"BBB"}));
  EXPECT_EQ(Open("AAA"), nullptr);
  EXPECT_NE(Open("BBB"), nullptr);
}

TEST_F(Classic01TransportTest, OpenMatchesTheNvmSerialExactly) {
  ClassicUsbScanner &longer = Add(WithSerial("A1234", "010"));
  ClassicUsbScanner &exact = Add(WithSerial("123", "011"));
  io = Open("123");
  ASSERT_NE(io, nullptr);
  longer.ClearExchanges();
  exact.ClearExchanges();
  uint8_t lamp = 0;
  EXPECT_TRUE(io->Read(&lamp, 1, DT_LAMP, 0));
  EXPECT_TRUE(longer.Exchanges().empty());
  EXPECT_EQ(exact.Exchanges().size(), 1u);
  io.reset();
  // A part of a serial number names no device.
  CUsbIO bare;
  KzDrvDeviceInformation part = Record("23");
  EXPECT_FALSE(bare.InitializeDevice(&part));
  EXPECT_EQ(bare.GetLongStatus(), uint32_t(KZ_L_NO_SCANNER));
  // No serial: the first device that opens.
  EXPECT_NE(Open(""), nullptr);
}

TEST_F(Classic01TransportTest, ConfigurationIsSetOnlyOnAnUnconfiguredDevice) {
  ClassicUsbScanner &configured = Add(WithSerial("AAA", "010"), true);
  io = Open("AAA");
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(bus.ConfigurationSets(configured), 0u);
  io.reset();
  ClassicUsbScanner &unconfigured = Add(WithSerial("BBB", "011"), false);
  io = Open("BBB");
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(bus.ConfigurationSets(unconfigured), 1u);
  uint8_t lamp = 0;
  EXPECT_TRUE(io->Read(&lamp, 1, DT_LAMP, 0));
}

TEST_F(Classic01TransportTest, PrinterInterfaceIsPassedOver) {
  ClassicProfile p = ClassicProfile::Reference();
  p.printerInterfaceFirst = true;
  Add(p);
  io = Open();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->Handle()->dwInterface, 1u);
  EXPECT_TRUE(io->Handle()->blClaimed);
  uint8_t lamp = 0;
  EXPECT_TRUE(io->Read(&lamp, 1, DT_LAMP, 0));
}

TEST_F(Classic01TransportTest, ButtonReadWithoutReportGivesZerosAfterTheWait) {
  Add();
  io = Open();
  ASSERT_NE(io, nullptr);
  uint8_t out[7];
  memset(out, 0xEE, sizeof out);
  auto start = Clock::now();
  EXPECT_TRUE(io->GetButtonStatus(out));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(65));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), std::vector<uint8_t>(7, 0));
}

TEST_F(Classic01TransportTest, SilentDeviceFailsWithinTheTimeOut) {
  ClassicProfile p = ClassicProfile::Reference();
  ClassicFault f;
  f.kind = ClassicFaultKind::Hang;
  f.opcode = 0x28;
  f.dataType = DT_NVM;
  f.phase = ClassicPhase::Data;
  f.occurrence = 1;  // the first NVM read: an open without a serial reads none
  p.faults.push_back(f);
  Add(p);
  io = Open();
  ASSERT_NE(io, nullptr);
  io->SetTimeout(500, 500);
  uint8_t b[128];
  auto start = Clock::now();
  EXPECT_FALSE(io->Read(b, sizeof b, DT_NVM, 0));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(450));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(io->GetLongStatus(), 2023u);
}

TEST_F(Classic01TransportTest, ResetPassBeforeEveryListingAndOpen) {
  uint32_t count = 0;
  ResetPassBeforeEveryListingAndOpen("/tmp/resetlog01.txt", &count);
  EXPECT_EQ(count, 3u);
}

}  // namespace
