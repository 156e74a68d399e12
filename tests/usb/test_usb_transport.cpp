// Transport through the real libusb (1.0, or 0.1 in the older generation's
// build of this test) against scripted USB functions on the umockdev bus: listing, opening (serial, interface and endpoint choice),
// the wire form of an exchange, long and short data phases, controller-id
// checks, sense after a check condition, stalls, unplug and the libusb
// context count.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "IoObject.h"
#include "ScriptedFunction.h"
#include "UmockdevBus.h"
#include "UsbTransportUnderTest.h"
#include "log/DbgPrint.h"

using usbtest::Interface;
using usbtest::MakeDescriptors;
using usbtest::ScannerInterface;
using usbtest::ScriptedFunction;

namespace kz {
// The device table of this test: vendor 0x1234 only.
bool MatchDefaultDeviceArray(const KzDrvDeviceInformation *info) { return info->Address.usb.wVendorId == 0x1234; }
}  // namespace kz

namespace {

using namespace kz;
using usbtest::Transport;
using usbtest::TransportHandle;

constexpr uint16_t kCtrlId = 0x0102;
constexpr uint16_t kVid = 0x1234;
constexpr uint16_t kPid = 0x00AB;

std::vector<uint8_t> Status(uint8_t byte, uint16_t id = kCtrlId) { return {uint8_t(id >> 8), uint8_t(id), byte}; }

std::vector<uint8_t> Sense(uint8_t key, uint8_t asc, uint8_t ascq, uint32_t info = 0) {
  std::vector<uint8_t> s(44, 0);
  s[4] = 0x70;
  s[5] = key;
  s[7] = asc;
  s[8] = ascq;
  s[9] = uint8_t(info >> 24), s[10] = uint8_t(info >> 16), s[11] = uint8_t(info >> 8), s[12] = uint8_t(info);
  return s;
}

// A 12-byte read command of a data type and length.
std::vector<uint8_t> ReadCommand(uint16_t type, uint32_t len) {
  std::vector<uint8_t> c(12, 0);
  c[0] = 0xA8;
  c[1] = uint8_t(kCtrlId >> 8), c[2] = uint8_t(kCtrlId);
  c[3] = uint8_t(type >> 8), c[4] = uint8_t(type);
  c[7] = uint8_t(len >> 24), c[8] = uint8_t(len >> 16), c[9] = uint8_t(len >> 8), c[10] = uint8_t(len);
  return c;
}

KzDrvDeviceInformation Record(uint16_t vid, uint16_t pid, const char *serial = "") {
  KzDrvDeviceInformation r;
  memset(&r, 0, sizeof r);
  r.dwInterfaceKind = KZ_IF_USB;
  r.Address.usb.wVendorId = vid;
  r.Address.usb.wProductId = pid;
  snprintf(r.szSerialNumber, sizeof r.szSerialNumber, "%s", serial);
  return r;
}

class UsbTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Valid());
    IoObject::SetDriverCtrlID(kCtrlId);
    ASSERT_CONTEXT_USERS(0);
  }
  void TearDown() override {
    io.reset();
    EXPECT_CONTEXT_USERS(0);  // every reference given back
    gdwDebugLevel = 0;
  }
  ScriptedFunction &Add(sim::UsbDescriptors d, bool configured = true) {
    fns.emplace_back(std::move(d));
    EXPECT_FALSE(bus.AddDevice(fns.back(), configured).empty());
    return fns.back();
  }
  // Opens the device of the record; the transport is kept in io.
  Transport *Open(KzDrvDeviceInformation rec) {
    io.reset(static_cast<Transport *>(Transport::Create(&rec)));
    return io.get();
  }
  // Queues device replies under the bus lock.
  void Queue(ScriptedFunction &f, std::initializer_list<std::vector<uint8_t>> replies) {
    auto lock = bus.Lock();
    for (const auto &r : replies) f.replies.push_back(r);
  }
  std::vector<usbtest::ControlRecord> Controls(ScriptedFunction &f) {
    auto lock = bus.Lock();
    return f.controls;
  }

  std::deque<ScriptedFunction> fns;  // outlive the bus
  sim::UmockdevBus bus;
  std::unique_ptr<Transport> io;
};

TEST_F(UsbTransportTest, ListingGivesOneRecordPerDeviceWithTextsForTableDevices) {
  Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "002", "SER-1", "Maker", "Scanner One"));
  Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "003", "SER-2", "Maker", "Scanner One"));
  Add(MakeDescriptors(0x9999, 0x0001, ScannerInterface(), "004", "OTHER", "Else", "Other"));  // not in the table
  Add(MakeDescriptors(kVid, 0x00AC, {{0xFF, {{0x81, 3}}}}, "005", "NOPIPE", "Maker", "Bad"));  // no bulk pipes

  KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 99;
  ASSERT_TRUE(Transport::GetDeviceList(&list, &count, MatchDefaultDeviceArray));
  ASSERT_EQ(count, 4u);
  ASSERT_NE(list, nullptr);
  std::map<std::string, const KzDrvDeviceInformation *> bySerial;
  int withoutTexts = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const KzDrvDeviceInformation &r = list[i];
    EXPECT_EQ(r.dwInterfaceKind, KZ_IF_USB);
    EXPECT_EQ(r.szDeviceName[0], 0);  // the registry names devices
    if (r.szSerialNumber[0]) {
      bySerial[r.szSerialNumber] = &r;
    } else {
      ++withoutTexts;
      EXPECT_EQ(r.szVendorName[0], 0);
      EXPECT_TRUE(r.Address.usb.wVendorId == 0x9999 || r.Address.usb.wProductId == 0x00AC);
    }
  }
  EXPECT_EQ(withoutTexts, 2);  // the foreign device and the one whose interface cannot be set up
  ASSERT_EQ(bySerial.size(), 2u);
  for (const char *sn : {"SER-1", "SER-2"}) {
    const KzDrvDeviceInformation &r = *bySerial[sn];
    EXPECT_EQ(r.Address.usb.wVendorId, kVid);
    EXPECT_EQ(r.Address.usb.wProductId, kPid);
    EXPECT_STREQ(r.szVendorName, "Maker");
    EXPECT_STREQ(r.szModelName, "Scanner One");
    EXPECT_STREQ(r.szSerialScratch, sn);
  }
  delete[] list;
  EXPECT_CONTEXT_USERS(0);
  EXPECT_EQ(bus.OutstandingUrbs(), 0u);
}

TEST_F(UsbTransportTest, EmptyBusGivesEmptyList) {
  KzDrvDeviceInformation *list = reinterpret_cast<KzDrvDeviceInformation *>(1);
  uint32_t count = 7;
  EXPECT_TRUE(Transport::GetDeviceList(&list, &count, MatchDefaultDeviceArray));
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(Transport::GetDeviceList(nullptr, nullptr, MatchDefaultDeviceArray));
}

TEST_F(UsbTransportTest, OpenChoosesDeviceBySerialAndHoldsOneContextReference) {
  ScriptedFunction &first = Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "002", "SER-1"));
  ScriptedFunction &second = Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "003", "SER-2"));
  auto probe = [&](Transport *t) {  // which function receives the command
    Queue(first, {Status(0)});
    Queue(second, {Status(0)});
    uint8_t cmd[12] = {0xE6, uint8_t(kCtrlId >> 8), uint8_t(kCtrlId)};
    EXPECT_TRUE(t->DoIo(cmd, nullptr, 0, 0));
    auto lock = bus.Lock();
    int who = first.controls.empty() ? (second.controls.empty() ? 0 : 2) : 1;
    first.controls.clear(), second.controls.clear(), first.replies.clear(), second.replies.clear();
    return who;
  };

  ASSERT_NE(Open(Record(kVid, kPid, "SER-2")), nullptr);
  EXPECT_CONTEXT_USERS(1);
  EXPECT_STREQ(io->szConnectionType, "USB");
  EXPECT_STREQ(io->szBusType, "USB");
  EXPECT_STREQ(io->DeviceInformation().szSerialNumber, "SER-2");
  EXPECT_EQ(probe(io.get()), 2);
  io.reset();
  EXPECT_CONTEXT_USERS(0);

  // A second transport shares the context. While it holds the first
  // device, a record without serial takes the device that can be claimed.
  KzDrvDeviceInformation firstRecord = Record(kVid, kPid, "SER-1");
  std::unique_ptr<Transport> other(static_cast<Transport *>(Transport::Create(&firstRecord)));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(probe(other.get()), 1);
  ASSERT_NE(Open(Record(kVid, kPid)), nullptr);
  EXPECT_CONTEXT_USERS(2);
  EXPECT_EQ(probe(io.get()), 2);
  EXPECT_EQ(io->DeviceInformation().szSerialNumber[0], 0);
  other.reset();
  EXPECT_CONTEXT_USERS(1);
  io.reset();
  EXPECT_CONTEXT_USERS(0);

  // No such serial, no such device: -2019 through a failed Create, and
  // the context count stays where it was.
  EXPECT_EQ(Open(Record(kVid, kPid, "SER-3")), nullptr);
  EXPECT_EQ(Open(Record(kVid, 0x0BAD)), nullptr);
  EXPECT_CONTEXT_USERS(0);
  Transport bare;
  KzDrvDeviceInformation missing = Record(kVid, 0x0BAD);
  EXPECT_FALSE(bare.InitializeDevice(&missing));
  EXPECT_EQ(bare.lLastStatus, KZ_NO_SCANNER);
  EXPECT_CONTEXT_USERS(0);
}

struct InterfaceCase {
  const char *name;
  std::vector<Interface> interfaces;
  int iface, bulkIn, bulkOut, interruptIn;
};

TEST_F(UsbTransportTest, InterfaceAndEndpointChoice) {
  const InterfaceCase cases[] = {
      {"scanner", ScannerInterface(), 0, 0x81, 0x02, 0x83},
      {"printer first (MFP)", {{7, {{0x81, 2}, {0x01, 2}}}, {0xFF, {{0x82, 2}, {0x03, 2}, {0x84, 3}}}}, 1, 0x82, 0x03,
       0x84},
      {"no interrupt pipe", {{0xFF, {{0x86, 2}, {0x05, 2}}}}, 0, 0x86, 0x05, 0},
      {"later pipes replace earlier", {{0xFF, {{0x81, 2}, {0x02, 2}, {0x83, 2}, {0x04, 2}, {0x85, 3}}}}, 0, 0x83,
       0x04, 0x85},
  };
  std::string log = "/tmp/usb-interface.log";
  snprintf(szLogFile, sizeof szLogFile, "%s", log.c_str());
  gdwDebugLevel = 2;
  uint16_t pid = 0x0100;
  for (const InterfaceCase &c : cases) {
    SCOPED_TRACE(c.name);
    remove(log.c_str());
    ++pid;
    Add(MakeDescriptors(kVid, pid, c.interfaces, "0" + std::to_string(pid - 0x100 + 10)));
    ASSERT_NE(Open(Record(kVid, pid)), nullptr);
    const TransportHandle *h = io->Handle();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->iInterface, c.iface);
    EXPECT_EQ(h->iBulkInPipe, c.bulkIn);
    EXPECT_EQ(h->iBulkOutPipe, c.bulkOut);
    EXPECT_EQ(h->iInterruptInPipe, c.interruptIn);
    EXPECT_EQ(h->blClaimed, 1);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("Warning: Interrupt End Point is missing...") != std::string::npos, c.interruptIn == 0);
    if (c.interruptIn == 0) {
      uint8_t buttons[7];
      EXPECT_FALSE(io->GetButtonStatus(buttons));
    }
    io.reset();
  }
  gdwDebugLevel = 0;
  szLogFile[0] = 0;
}

TEST_F(UsbTransportTest, UnconfiguredDeviceIsSetToConfigurationOne) {
  ScriptedFunction &f = Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "002"), false);
  ASSERT_NE(Open(Record(kVid, kPid)), nullptr);
  EXPECT_EQ(usbtest::ActiveConfiguration(io->Handle()), 1);
  EXPECT_EQ(io->Handle()->blClaimed, 1);
  Queue(f, {Status(0)});
  uint8_t cmd[12] = {0xE6, uint8_t(kCtrlId >> 8), uint8_t(kCtrlId)};
  EXPECT_TRUE(io->DoIo(cmd, nullptr, 0, 0));
}

TEST_F(UsbTransportTest, ExchangeOnTheWire) {
  ScriptedFunction &f = Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "002"));
  ASSERT_NE(Open(Record(kVid, kPid)), nullptr);

  // Command, data out, status: the command block goes as a vendor control
  // transfer 0x40/4/0/0 of 12 bytes, the data on bulk-out.
  std::vector<uint8_t> window(96);
  for (size_t i = 0; i < window.size(); ++i) window[i] = uint8_t(i);
  Queue(f, {Status(0)});
  std::vector<uint8_t> cmd = {0xE4, uint8_t(kCtrlId >> 8), uint8_t(kCtrlId), 0, 0, 0, 0, 0, 0, 0, 96, 0};
  ASSERT_TRUE(io->DoIo(cmd.data(), window.data(), 0, 96));
  std::vector<usbtest::ControlRecord> controls = Controls(f);
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].requestType, 0x40);
  EXPECT_EQ(controls[0].request, 4);
  EXPECT_EQ(controls[0].value, 0);
  EXPECT_EQ(controls[0].index, 0);
  EXPECT_EQ(controls[0].data, cmd);
  {
    auto lock = bus.Lock();
    EXPECT_EQ(f.out, window);
    EXPECT_EQ(f.outEndpoint, 0x02);
  }

  // A multi-megabyte data phase arrives whole.
  const uint32_t big = 6u << 20;
  std::vector<uint8_t> image(big);
  for (uint32_t i = 0; i < big; ++i) image[i] = uint8_t((i * 31) ^ (i >> 11));
  Queue(f, {image, Status(0)});
  std::vector<uint8_t> got(big, 0xCC);
  cmd = ReadCommand(0, big);
  ASSERT_TRUE(io->DoIo(cmd.data(), got.data(), big, 0));
  EXPECT_TRUE(got == image);
  EXPECT_EQ(io->LastDataInLength(), big);

  // A prefixed record read whose first two bytes carry the controller id.
  Queue(f, {{uint8_t(kCtrlId >> 8), uint8_t(kCtrlId), 9, 8, 7}, Status(0)});
  uint8_t rec[5] = {};
  cmd = ReadCommand(0x69, 5);
  ASSERT_TRUE(io->DoIo(cmd.data(), rec, 5, 0));
  EXPECT_EQ(rec[4], 7);
  EXPECT_EQ(bus.OutstandingUrbs(), 0u);
}

TEST_F(UsbTransportTest, ControllerIdMismatchFailsAndKeepsTheStreamInStep) {
  ScriptedFunction &f = Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "002"));
  ASSERT_NE(Open(Record(kVid, kPid)), nullptr);
  uint8_t buf[5];
  std::vector<uint8_t> cmd = ReadCommand(0x69, 5);

  // Data prefix of another controller, good status.
  Queue(f, {{0x0F, 0x0F, 1, 2, 3}, Status(0)});
  EXPECT_FALSE(io->DoIo(cmd.data(), buf, 5, 0));
  EXPECT_EQ(io->lLastStatus, KZ_SYSTEM_ERROR);
  // Status of another controller.
  Queue(f, {{uint8_t(kCtrlId >> 8), uint8_t(kCtrlId), 1, 2, 3}, Status(0, 0x0F0F)});
  EXPECT_FALSE(io->DoIo(cmd.data(), buf, 5, 0));
  EXPECT_EQ(io->lLastStatus, KZ_SYSTEM_ERROR);
  {
    auto lock = bus.Lock();
    EXPECT_TRUE(f.replies.empty());  // both statuses were taken off the pipe
  }
  // The next exchange reads its own reply.
  Queue(f, {{uint8_t(kCtrlId >> 8), uint8_t(kCtrlId), 4, 5, 6}, Status(0)});
  EXPECT_TRUE(io->DoIo(cmd.data(), buf, 5, 0));
  EXPECT_EQ(buf[4], 6);
}

TEST_F(UsbTransportTest, CheckConditionFetchesSenseAndShortPacketEndsTheData) {
  ScriptedFunction &f = Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "002"));
  ASSERT_NE(Open(Record(kVid, kPid)), nullptr);

  // Status 2, then the request sense exchange: invalid field (key 5).
  Queue(f, {Status(2), Sense(5, 0x26, 0x00), Status(0)});
  uint8_t cmd[12] = {0xE6, uint8_t(kCtrlId >> 8), uint8_t(kCtrlId)};
  EXPECT_FALSE(io->DoIo(cmd, nullptr, 0, 0));
  EXPECT_EQ(io->lLastStatus, KZ_PARAMETER_ERROR);
  std::vector<usbtest::ControlRecord> controls = Controls(f);
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[1].data[0], 0xE3);  // request sense
  EXPECT_EQ(controls[1].data[10], 44);

  // An image block cut short by the end of the page: the short packet ends
  // the data phase, the status and the sense follow in step.
  std::vector<uint8_t> part(1000, 0x5A);
  Queue(f, {part, Status(2), Sense(0, 0x80, 0x04, 1000), Status(0)});
  std::vector<uint8_t> block(64 * 1024, 0xCC);
  std::vector<uint8_t> read = ReadCommand(0, uint32_t(block.size()));
  EXPECT_FALSE(io->DoIo(read.data(), block.data(), uint32_t(block.size()), 0));
  EXPECT_EQ(io->lLastStatus, KZ_END_OF_PAGE);
  EXPECT_EQ(io->dwSenseInfo, 1000u);
  EXPECT_EQ(io->LastDataInLength(), 1000u);
  EXPECT_EQ(block[999], 0x5A);
  {
    auto lock = bus.Lock();
    EXPECT_TRUE(f.replies.empty());
  }
  // A zero-length packet ends a data phase the same way.
  Queue(f, {{}, Status(2), Sense(0, 0x80, 0x04, 0), Status(0)});
  EXPECT_FALSE(io->DoIo(read.data(), block.data(), uint32_t(block.size()), 0));
  EXPECT_EQ(io->lLastStatus, KZ_END_OF_PAGE);
  EXPECT_EQ(io->LastDataInLength(), 0u);
}

TEST_F(UsbTransportTest, StalledDeviceEndsInTransferFailureWithinTheTimeOut) {
  ScriptedFunction &f = Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "002"));
  ASSERT_NE(Open(Record(kVid, kPid)), nullptr);
  io->SetIOTimeout(1);
  uint8_t buf[16];
  std::vector<uint8_t> cmd = ReadCommand(0, sizeof buf);
  for (int phase = 0; phase < 2; ++phase) {  // silent in the data phase, then in the status phase
    SCOPED_TRACE(phase);
    if (phase == 1) Queue(f, {std::vector<uint8_t>(sizeof buf, 1)});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(io->DoIo(cmd.data(), buf, sizeof buf, 0));
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(io->lLastStatus, KZ_SYSTEM_ERROR);
    EXPECT_GE(waited, std::chrono::milliseconds(900));  // it did wait for the device
    EXPECT_LT(waited, std::chrono::seconds(30));        // and gave up
    EXPECT_EQ(bus.OutstandingUrbs(), 0u);               // the pending transfer was withdrawn
  }
  // A stalled pipe fails at once.
  Queue(f, {{ScriptedFunction::kStallMark}});
  EXPECT_FALSE(io->DoIo(cmd.data(), buf, sizeof buf, 0));
  EXPECT_EQ(io->lLastStatus, KZ_SYSTEM_ERROR);
}

TEST_F(UsbTransportTest, UnplugMidTransferFails) {
  ScriptedFunction &f = Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "002"));
  ASSERT_NE(Open(Record(kVid, kPid)), nullptr);
  io->SetIOTimeout(60);
  bool ok = true;
  std::vector<uint8_t> cmd = ReadCommand(0, 4096);
  std::vector<uint8_t> buf(4096);
  auto t0 = std::chrono::steady_clock::now();
  std::thread reader([&] { ok = io->DoIo(cmd.data(), buf.data(), 4096, 0); });
  while (Controls(f).empty() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The data phase is waiting: its URB is on the bus.
  while (bus.OutstandingUrbs() == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  {
    auto lock = bus.Lock();
    f.unplugged = true;
  }
  reader.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(io->lLastStatus, KZ_SYSTEM_ERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));  // not the time-out
  // Later exchanges fail at once; closing works.
  EXPECT_FALSE(io->DoIo(cmd.data(), buf.data(), 4096, 0));
  io.reset();
}

TEST_F(UsbTransportTest, ButtonReport) {
  ScriptedFunction &f = Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "002"));
  ASSERT_NE(Open(Record(kVid, kPid)), nullptr);
  uint8_t out[7];
  memset(out, 0xEE, sizeof out);
  EXPECT_TRUE(io->GetButtonStatus(out));  // no report pending: zeros
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), std::vector<uint8_t>(7, 0));
  {
    auto lock = bus.Lock();
    f.interrupt = {1, 2, 3, 4, 5, 6, 7, 8};
  }
  io->lLastStatus = -1;
  EXPECT_TRUE(io->GetButtonStatus(out));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(io->lLastStatus, -1);  // a button read leaves the status alone
}

TEST_F(UsbTransportTest, EveryListingSeesTheBusAsItIsNow) {
  KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 0;
  auto serials = [&] {
    std::set<std::string> out;
    EXPECT_TRUE(Transport::GetDeviceList(&list, &count, MatchDefaultDeviceArray));
    for (uint32_t i = 0; i < count; ++i) out.insert(list[i].szSerialNumber);
    delete[] list;
    list = nullptr;
    return out;
  };
  ScriptedFunction &a = Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "021", "SER-A"));
  EXPECT_EQ(serials(), (std::set<std::string>{"SER-A"}));
  Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "022", "SER-B"));  // attached after the first listing
  EXPECT_EQ(serials(), (std::set<std::string>{"SER-A", "SER-B"}));
  bus.RemoveDevice(a);  // and one removed
  EXPECT_EQ(serials(), (std::set<std::string>{"SER-B"}));
  EXPECT_EQ(Open(Record(kVid, kPid, "SER-A")), nullptr);
  ASSERT_NE(Open(Record(kVid, kPid, "SER-B")), nullptr);
}

struct UnprefixedCase {
  const char *name;
  uint16_t dataType;
};

TEST_F(UsbTransportTest, RepliesWithoutControllerIdAndSenseOnRequestSense) {
  ScriptedFunction &f = Add(MakeDescriptors(kVid, kPid, ScannerInterface(), "002"));
  ASSERT_NE(Open(Record(kVid, kPid)), nullptr);
  // Image, raw image and background reads carry no controller id.
  const UnprefixedCase cases[] = {{"image", 0x00}, {"raw image", 0x9A}, {"background", 0x9B}};
  for (const UnprefixedCase &c : cases) {
    SCOPED_TRACE(c.name);
    Queue(f, {{0x0F, 0x0F, 1, 2}, Status(0)});
    uint8_t buf[4] = {};
    std::vector<uint8_t> cmd = ReadCommand(c.dataType, 4);
    EXPECT_TRUE(io->DoIo(cmd.data(), buf, 4, 0));
    EXPECT_EQ(buf[3], 2);
  }
  // A check condition on REQUEST SENSE itself asks for no further sense.
  Queue(f, {Sense(0, 0, 0), Status(2)});
  uint8_t sense[44];
  uint8_t cmd[12] = {0xE3, uint8_t(kCtrlId >> 8), uint8_t(kCtrlId), 0, 0, 0, 0, 0, 0, 0, 44, 0};
  EXPECT_TRUE(io->DoIo(cmd, sense, 44, 0));
  EXPECT_EQ(Controls(f).size(), 4u);
  auto lock = bus.Lock();
  EXPECT_TRUE(f.replies.empty());
}

}  // namespace
