// The classic USB transport through the real libusb-1.0 against the
// simulated classic scanner on the umockdev bus: listing, opening (serial,
// interface and endpoint choice, configuration), the wire form of an
// exchange, check conditions, undefined status bytes, stalls, silent
// devices, unplugging, one exchange at a time, and the libusb context count.
#include <gtest/gtest.h>
#include <libusb.h>
#include <string.h>

#include <chrono>
#include <string>
#include <memory>
#include <thread>

#include "ClassicTransportFixture.h"
#include "UsbIOLibUsb_10.h"

namespace {

using namespace classic;
using sim::ClassicFault;
using sim::ClassicFaultKind;
using sim::ClassicPhase;
using sim::ClassicProfile;
using sim::ClassicUsbScanner;
using classictransport::Record;
using Clock = std::chrono::steady_clock;

// Tests put a simulated scanner on the bus, open a CUsbIO on it, run exchanges and compare the
// results with the log the scanner kept. Tests that go through rows of faults or descriptors build
// a scanner, bus and transport of their own for each row, so no device carries over to the next.
// The libusb attach count is state of the whole process: it has to be 0 before and after each
// test, so an object left open shows up in the test that leaked it.
class ClassicTransportTest : public classictransport::Fixture<CUsbIO> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Valid());
    ASSERT_EQ(CUsbIO::LibusbAttachCount(), 0);
  }
  void TearDown() override {
    // Both transports go here and not in the destructors: members are destroyed only after
    // TearDown, so the count below would still include them.
    io.reset();
    io2.reset();
    EXPECT_EQ(CUsbIO::LibusbAttachCount(), 0);
  }
  static ClassicProfile WithSerial(const char *serial, const char *devnum) {
    return classictransport::WithSerial(serial, devnum);
  }

  // A second open device beside the fixture's io, for the test of the shared count.
  std::unique_ptr<CUsbIO> io2;
};

TEST_F(ClassicTransportTest, ListingFillsTextsOfMatchedDevicesOnly) {
  Add();
  ClassicProfile other = ClassicProfile::Reference();
  other.productId = 0x00AB;
  other.devnum = "012";
  Add(other);
  KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(CUsbIO::GetDeviceList(&list, &count));
  ASSERT_EQ(count, 2u);
  int matched = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The unary plus makes a temporary, so EXPECT_EQ binds its reference to that and not to the
    // field inside the record.
    EXPECT_EQ(+list[i].dwInterfaceKind, KIND_USB);
    if (list[i].Id.usb.wProductId == 0x00B1) {
      ++matched;
      EXPECT_STREQ(list[i].szVendorName, "Velmora");
      EXPECT_STREQ(list[i].szModelName, "Helvane");
      EXPECT_STREQ(list[i].szSerialNumber, "CL0001");
    } else {
      EXPECT_EQ(list[i].szModelName[0], 0);
      EXPECT_EQ(list[i].szSerialNumber[0], 0);
    }
  }
  EXPECT_EQ(matched, 1);
  delete[] list;
  // The listing gives back the attachment it took, even with no device open.
  EXPECT_EQ(CUsbIO::LibusbAttachCount(), 0);
}

// The match is on the whole serial: "BB" is a prefix of "BBB" and opens nothing. An empty serial
// opens either device, so that row has no serial to compare.
TEST_F(ClassicTransportTest, OpenByIdsAndSerial) {
  Add(WithSerial("AAA", "010"));
  Add(WithSerial("BBB", "011"));
  struct Row {
    const char *serial;
    bool opens;
  } rows[] = {{"", true}, {"BBB", true}, {"AAA", true}, {"BB", false}, {"CCC", false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.serial);
    io = Open(r.serial);
    EXPECT_EQ(io != nullptr, r.opens);
    if (io) {
      EXPECT_STREQ(io->LinkText(), "USB");
      EXPECT_STREQ(io->InterfaceText(), "USB");
      EXPECT_EQ(CUsbIO::LibusbAttachCount(), 1);
      if (r.serial[0]) {
        EXPECT_STREQ(io->DeviceRecord().szSerialNumber, r.serial);
      }
    }
    // Released before the next row, because the assignment above runs Open first and deletes the
    // old object afterwards; the old claim would still be held during that open.
    io.reset();
  }
}

// A missing interrupt endpoint is tolerated and leaves its pipe at 0, while a missing bulk-in
// endpoint makes the open fail. With the printer interface in front, the claimed interface number
// moves from 0 to 1.
TEST_F(ClassicTransportTest, InterfaceAndEndpointChoice) {
  struct Row {
    const char *name;
    bool printerFirst, interrupt, bulkIn;
    bool configured;
    bool opens;
    uint32_t interface;
  } rows[] = {
      {"reference", false, true, true, true, true, 0},
      {"no interrupt endpoint: accepted", false, false, true, true, true, 0},
      {"no bulk-in endpoint: rejected", false, true, false, true, false, 0},
      {"printer interface first: the scanner's", true, true, true, true, true, 1},
      {"unconfigured: configuration 1 set", false, true, true, false, true, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ClassicProfile p = ClassicProfile::Reference();
    p.printerInterfaceFirst = r.printerFirst;
    p.interruptEndpoint = r.interrupt;
    p.bulkInEndpoint = r.bulkIn;
    ClassicUsbScanner s(p);
    sim::UmockdevBus rowBus;  // goes before the scanner it serves
    ASSERT_FALSE(rowBus.AddDevice(s, r.configured).empty());
    // Declared last, so it is destroyed first: the handle closes while the bus and the scanner
    // still exist.
    std::unique_ptr<CUsbIO> t = Open();
    ASSERT_EQ(t != nullptr, r.opens);
    if (!t) continue;
    EXPECT_EQ(t->Handle()->dwInterface, r.interface);
    EXPECT_TRUE(t->Handle()->blClaimed);
    // 0x83 is an endpoint address: bit 7 marks the IN direction and the low bits give endpoint 3.
    EXPECT_EQ(t->Handle()->dwInterruptInPipe, r.interrupt ? 0x83u : 0u);
    int configuration = -1;
    ASSERT_EQ(libusb_get_configuration(t->Handle()->pHandle, &configuration), 0);
    EXPECT_EQ(configuration, 1);
    // Filled with ones so that a zero afterwards proves the call wrote to the buffer.
    uint8_t buttons[7] = {1, 1, 1, 1, 1, 1, 1};
    EXPECT_TRUE(t->GetButtonStatus(buttons));  // no report: cleared bytes
    EXPECT_EQ(buttons[0], 0);
  }
}

// A separate libusb context in the same process plays the other client. Its claim on interface 0
// makes the open fail, yet the listing still succeeds and counts the device.
TEST_F(ClassicTransportTest, InterfaceClaimedByAnotherClientIsSkipped) {
  Add();
  libusb_context *other = nullptr;
  ASSERT_EQ(libusb_init(&other), 0);
  libusb_device_handle *h = libusb_open_device_with_vid_pid(other, 0x1234, 0x00B1);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(libusb_claim_interface(h, 0), 0);
  EXPECT_EQ(Open(), nullptr);
  KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(CUsbIO::GetDeviceList(&list, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].szSerialNumber[0], 0);  // "initialize fail.": no texts
  delete[] list;
  // The handle must be closed before its context is destroyed, and the claim must be gone before
  // the open below can succeed.
  libusb_release_interface(h, 0);
  libusb_close(h);
  libusb_exit(other);
  io = Open();
  EXPECT_NE(io, nullptr);
}

TEST_F(ClassicTransportTest, ExchangeOnTheWire) {
  ClassicUsbScanner &s = Add();
  io = Open();
  ASSERT_NE(io, nullptr);
  uint8_t nvm[128];
  ASSERT_TRUE(io->Read(nvm, sizeof nvm, DT_NVM, 0));
  uint8_t lamp = 1;
  ASSERT_TRUE(io->Send(&lamp, 1, DT_LAMP, 0));
  std::vector<sim::ClassicExchange> log = s.Exchanges();
  // Two entries for one Read and one Send: opening without a serial leaves no exchange in the log.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].opcode, 0x28);
  EXPECT_EQ(log[0].dataType, 0x69);
  EXPECT_EQ(log[0].qualifier, 0x0A0D);
  EXPECT_EQ(log[0].length, 128u);
  EXPECT_EQ(log[0].direction, sim::ClassicDirection::In);
  EXPECT_EQ(log[0].transferred, 128u);
  EXPECT_EQ(log[0].status, 0);
  EXPECT_EQ(log[1].direction, sim::ClassicDirection::Out);
  EXPECT_EQ(log[1].payload, std::vector<uint8_t>{1});
  EXPECT_EQ(s.LampSent(), std::vector<uint8_t>{1});
}

// Each row plants one fault in the NVM read and checks both the return value and the long status.
// A check condition is not a failure by itself: the sense data decides, so key 1 gives true and
// code 0, while the end-of-page sense gives false and 2022.
TEST_F(ClassicTransportTest, CheckConditionsAndStatusBytes) {
  struct Row {
    const char *name;
    ClassicFault fault;
    bool ok;
    uint32_t code;
  };
  ClassicFault eop;
  // The info value 77 travels from the sense data to EndOfPageSize, which is checked below.
  eop.sense.asc = 0x80, eop.sense.ascq = 0x04, eop.sense.info = 77;
  ClassicFault noError;
  noError.sense.key = 1;
  ClassicFault bad;
  bad.kind = ClassicFaultKind::BadStatusByte;
  bad.statusByte = 8;
  ClassicFault stall;
  stall.kind = ClassicFaultKind::Stall;
  stall.phase = ClassicPhase::Data;
  ClassicFault stallStatus = stall;
  stallStatus.phase = ClassicPhase::Status;
  const Row rows[] = {
      {"end of page", eop, false, 2022},
      {"sense without an error: success", noError, true, 0},
      {"undefined status byte", bad, false, 2023},
      {"stall in the data phase", stall, false, 2023},
      {"stall in the status phase", stallStatus, false, 2023},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ClassicProfile p = ClassicProfile::Reference();
    ClassicFault f = r.fault;
    // Set on the copy because the rows are const; it ties every fault to the read command.
    f.opcode = 0x28;
    p.faults.push_back(f);
    ClassicUsbScanner s(p);
    sim::UmockdevBus rowBus;  // goes before the scanner it serves
    ASSERT_FALSE(rowBus.AddDevice(s).empty());
    std::unique_ptr<CUsbIO> t = Open();
    ASSERT_NE(t, nullptr);
    uint8_t b[128];
    EXPECT_EQ(t->Read(b, sizeof b, DT_NVM, 0), r.ok);
    EXPECT_EQ(t->GetLongStatus(), r.code);
    if (r.code == 2022) {
      EXPECT_EQ(t->EndOfPageSize(), 77u);
      // The last exchange is the request for sense data, 22 bytes long, which follows the failed
      // read.
      EXPECT_EQ(s.Exchanges().back().opcode, 0x03);
      EXPECT_EQ(s.Exchanges().back().length, 22u);
    }
  }
}

TEST_F(ClassicTransportTest, SilentDeviceFailsWithinTheTimeOut) {
  for (ClassicPhase phase : {ClassicPhase::Command, ClassicPhase::Data, ClassicPhase::Status}) {
    SCOPED_TRACE(int(phase));
    ClassicProfile p = ClassicProfile::Reference();
    ClassicFault f;
    f.kind = ClassicFaultKind::Hang;
    f.opcode = 0x28;
    f.phase = phase;
    p.faults.push_back(f);
    ClassicUsbScanner s(p);
    sim::UmockdevBus rowBus;  // goes before the scanner it serves
    ASSERT_FALSE(rowBus.AddDevice(s).empty());
    std::unique_ptr<CUsbIO> t = Open();
    ASSERT_NE(t, nullptr);
    // Set after the open, so the short limits apply to the read below and not to opening.
    t->SetTimeout(300, 300);
    uint8_t b[128];
    auto start = Clock::now();
    EXPECT_FALSE(t->Read(b, sizeof b, DT_NVM, 0));
    // A loose bound: it catches a read that never returns, not a recovery that takes longer than
    // 300 ms.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(t->GetLongStatus(), 2023u);
    // The device answers again: the next exchange is sound.
    uint8_t lamp = 0;
    EXPECT_TRUE(t->Read(&lamp, 1, DT_LAMP, 0));
    // The variable started at 0, so 1 can only have come from the device, over the same transport
    // without a new open.
    EXPECT_EQ(lamp, 1);
  }
}

TEST_F(ClassicTransportTest, UnplugMidExchange) {
  ClassicProfile p = ClassicProfile::Reference();
  ClassicFault f;
  f.kind = ClassicFaultKind::Disconnect;
  f.opcode = 0x28;
  f.phase = ClassicPhase::Data;
  p.faults.push_back(f);
  Add(p);
  io = Open();
  ASSERT_NE(io, nullptr);
  uint8_t b[128];
  EXPECT_FALSE(io->Read(b, sizeof b, DT_NVM, 0));
  EXPECT_EQ(io->GetLongStatus(), 2023u);
  // A read on a device already gone has to fail as well, and TearDown then still expects the count
  // to reach 0 when this handle is closed.
  EXPECT_FALSE(io->Read(b, sizeof b, DT_NVM, 0));
}

// Each open object holds one attachment, so the count runs 2, 2 after the listing, 1, then 0.
// Deleting the first object must not take away what the second still needs, which the read on io2
// shows.
TEST_F(ClassicTransportTest, ContextCountWithTwoOpenDevicesAndTheFirstDeletedFirst) {
  Add(WithSerial("AAA", "010"));
  Add(WithSerial("BBB", "011"));
  io = Open("AAA");
  io2 = Open("BBB");
  ASSERT_NE(io, nullptr);
  ASSERT_NE(io2, nullptr);
  EXPECT_EQ(CUsbIO::LibusbAttachCount(), 2);
  // A listing while both are open leaves their context alive.
  KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(CUsbIO::GetDeviceList(&list, &count));
  delete[] list;
  EXPECT_EQ(CUsbIO::LibusbAttachCount(), 2);
  io.reset();
  EXPECT_EQ(CUsbIO::LibusbAttachCount(), 1);
  uint8_t b[128];
  EXPECT_TRUE(io2->Read(b, sizeof b, DT_NVM, 0));
  io2.reset();
  EXPECT_EQ(CUsbIO::LibusbAttachCount(), 0);
}

// Both threads share one transport, with reads of 128 bytes and of 1 byte. If their phases mixed,
// an exchange would end with a wrong status or a transferred size different from its length. The
// order of the two kinds in the log is free and not checked.
TEST_F(ClassicTransportTest, TwoThreadsNeverInterleaveExchangePhases) {
  ClassicUsbScanner &s = Add();
  io = Open();
  ASSERT_NE(io, nullptr);
  auto worker = [&](uint8_t type, uint32_t len) {
    std::vector<uint8_t> b(len);
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(io->Read(b.data(), len, type, 0));
  };
  std::thread a(worker, DT_NVM, 128);
  std::thread b(worker, DT_LAMP, 1);
  // Both joins come before the log is read, so all 2 x 40 = 80 exchanges are complete.
  a.join();
  b.join();
  std::vector<sim::ClassicExchange> log = s.Exchanges();
  ASSERT_EQ(log.size(), 80u);
  for (size_t i = 0; i < log.size(); ++i) {
    const auto &e = log[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.transferred, e.length);
  }
}

}  // namespace

namespace {

TEST_F(ClassicTransportTest, ResetPassBeforeEveryListingAndOpen) {
  uint32_t count = 0;
  // The log path differs from the one the libusb-0.1 test uses, so the two programs can run at
  // once without counting each other's reset lines.
  ResetPassBeforeEveryListingAndOpen("/tmp/resetlog.txt", &count);
}

}  // namespace
