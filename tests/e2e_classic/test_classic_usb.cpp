// The classic driver end to end: libkzdrv.so opened with dlopen and driven
// through its exports only, against the simulated scanner speaking the
// classic protocol behind the real libusb-1.0 on the umockdev bus.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "ClassicApi.h"
#include "ClassicScanner.h"
#include "ClassicWire.h"
#include "UmockdevBus.h"

namespace {

using sim::ClassicExchange;
using sim::ClassicFault;
using sim::ClassicFaultKind;
using sim::ClassicProfile;
using sim::ClassicUsbScanner;

using e2e::Cmd;
using e2e::Commands;

// A Cmd holds opcode, data type and transfer length, so comparing a list of them checks which
// commands went out, in what order and how much each asked for. Opening a scanner sends these
// three in sequence: a 5-byte INQUIRY, the 166-byte INQUIRY, then a 128-byte READ of data type
// 0x69.
const Cmd kInquiryHead{0x12, 0, 5};
const Cmd kInquiry166{0x12, 0, 166};
const Cmd kReadNvm{0x28, 0x69, 128};

// Each test gets its own bus and its own loaded driver, plugs in simulated scanners with Add,
// calls the exports and then compares return values, the two status words and the scanner's
// exchange log. TearDown stops the driver while bus and scanners still exist. Members are
// destroyed in reverse order of declaration, so moving scanners below bus would leave the bus
// serving destroyed objects.
class ClassicUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Valid());
    ASSERT_TRUE(api.Load());
  }
  void TearDown() override {
    api.TerminateDriver();
  }
  // The vector holds pointers, so a reference returned here stays valid when a later Add makes the
  // vector grow; tests with two scanners rely on that. The check is an EXPECT because the ASSERT
  // macros need a function returning void.
  ClassicUsbScanner &Add(const ClassicProfile &p = ClassicProfile::Reference(), bool configured = true) {
    scanners.push_back(std::make_unique<ClassicUsbScanner>(p));
    EXPECT_FALSE(bus.AddDevice(*scanners.back(), configured).empty());
    return *scanners.back();
  }
  // Only the serial and the device number differ from the reference. Vendor and product ids stay
  // equal, so the two device names differ in their last field alone: CL0001 against CL0002.
  static ClassicProfile Second() {
    ClassicProfile p = ClassicProfile::Reference();
    p.serial = "CL0002";
    p.devnum = "011";
    return p;
  }
  // Driver started and the first scanner opened.
  void Open() {
    // The driver has to be started before a scanner can be initialised. A failing ASSERT here
    // leaves only this helper, and the calling test carries on.
    ASSERT_EQ(api.InitializeDriver(), 1);
    ASSERT_EQ(api.InitializeScanner(), 1);
  }

  // The scanners outlive the bus that serves them.
  std::vector<std::unique_ptr<ClassicUsbScanner>> scanners;
  sim::UmockdevBus bus;
  e2e::ClassicApi api;
};

TEST_F(ClassicUsbTest, DeviceListBeforeStartListsTheSimulatedScanner) {
  ClassicUsbScanner &s = Add();
  DeviceInformation *list = nullptr;
  unsigned count = 0;
  // The listing is asked for without InitializeDriver, so it must work on a driver that has not
  // been started.
  ASSERT_EQ(api.GetDeviceList(&list, &count, 0), 1);
  ASSERT_EQ(count, 1u);
  ASSERT_NE(list, nullptr);
  // The name is built from the bus kind, the vendor id, the product id and the serial, joined by
  // colons. SelectDevice takes the same form.
  EXPECT_STREQ(list[0].szDeviceName, "usb:0x1234:0x00B1:CL0001");
  EXPECT_STREQ(list[0].szVendorName, "Velmora");
  EXPECT_STREQ(list[0].szModelName, "Helvane");
  EXPECT_STREQ(list[0].szSerialNumber, "CL0001");
  // The ids are stored low byte first: 0x34 and 0x12 give 0x34 | 0x12 << 8 = 0x1234. The shift
  // binds tighter than the or, so no brackets are needed.
  EXPECT_EQ(list[0].Identification[0] | list[0].Identification[1] << 8, 0x1234);
  EXPECT_EQ(list[0].Identification[2] | list[0].Identification[3] << 8, 0x00B1);
  // The unary plus passes a temporary value to the macro instead of a reference to the structure's
  // field, and makes a byte-sized field print as a number.
  EXPECT_EQ(+list[0].dwInterfaceKind, KZDRV_IF_USB);
  EXPECT_EQ(api.DestroyDeviceList(list), 1);
  // A listing talks to no device beyond its descriptors.
  EXPECT_TRUE(s.Exchanges().empty());
}

// Mode 0 names a device that is plugged in, serial included; mode 1 names a model, so its entry
// has no serial. An unknown mode is not an error: the call succeeds with an empty list.
TEST_F(ClassicUsbTest, DeviceListModes) {
  Add();
  struct Row {
    const char *name;
    int mode;
    unsigned count;
    const char *first;
  } rows[] = {
      {"devices present", 0, 1, "usb:0x1234:0x00B1:CL0001"},
      {"models served", 1, 1, "usb:0x1234:0x00B1"},
      {"unknown mode", 7, 0, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Both outputs start with values no correct call leaves behind, so the row for mode 7 passes
    // only if the driver itself writes null and 0.
    DeviceInformation *list = reinterpret_cast<DeviceInformation *>(1);
    unsigned count = 99;
    ASSERT_EQ(api.GetDeviceList(&list, &count, r.mode), 1);
    EXPECT_EQ(count, r.count);
    if (r.first) {
      ASSERT_NE(list, nullptr);
      EXPECT_STREQ(list[0].szDeviceName, r.first);
      EXPECT_EQ(+list[0].dwInterfaceKind, KZDRV_IF_USB);
    } else {
      EXPECT_EQ(list, nullptr);
    }
    // In the empty row this hands null to DestroyDeviceList, which accepts it, so a caller can
    // free the result of a listing without testing it first.
    EXPECT_EQ(api.DestroyDeviceList(list), 1);
  }
}

// Three kinds of pointer are told apart: null is accepted as nothing to do, a list the driver
// handed out is accepted once, and anything else is refused with 151 and 2005.
TEST_F(ClassicUsbTest, DestroyDeviceListFreesOnlyItsOwnListsOnce) {
  Add();
  DeviceInformation *list = nullptr;
  unsigned count = 0;
  ASSERT_EQ(api.GetDeviceList(&list, &count, 0), 1);
  EXPECT_EQ(api.DestroyDeviceList(nullptr), 1);
  EXPECT_EQ(api.DestroyDeviceList(list), 1);
  EXPECT_EQ(api.DestroyDeviceList(list), 0);  // freed already
  EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
  // An address on the stack never came from GetDeviceList, so it must be refused instead of being
  // passed to a deallocator.
  DeviceInformation foreign;
  EXPECT_EQ(api.DestroyDeviceList(&foreign), 0);
}

TEST_F(ClassicUsbTest, NullPointersAreRefusedWithParameterError) {
  Add();
  Open();
  unsigned count = 0;
  DeviceInformation *list = nullptr;
  // Wrapping each export in a callable without arguments lets calls with different signatures
  // share one loop. The status words are zeroed before each row, so a code left by the row before
  // cannot make the next one pass.
  struct Row {
    const char *name;
    std::function<int()> call;
  } rows[] = {
      {"GetDeviceList list", [&] { return api.GetDeviceList(nullptr, &count, 0); }},
      {"GetDeviceList count", [&] { return api.GetDeviceList(&list, nullptr, 0); }},
      {"GetScannerAbility", [&] { return api.GetScannerAbility(nullptr); }},
      {"GetScannerAbilityEx", [&] { return api.GetScannerAbilityEx(nullptr); }},
      {"GetLogicalScannerAbility", [&] { return api.GetLogicalScannerAbility(nullptr, 1); }},
      {"GetLogicalScannerAbilityEx", [&] { return api.GetLogicalScannerAbilityEx(nullptr, 1); }},
      {"GetLightStatus", [&] { return api.GetLightStatus(nullptr); }},
      {"GetOperatingDeviceName null", [&] { return api.GetOperatingDeviceName(nullptr, 10); }},
      {"GetOperatingDeviceName size 0",
       [&] {
         // The buffer is filled beforehand to show that a size of 0 writes nothing, not even a
         // terminator.
         char b[4] = {'x', 'x', 'x', 'x'};
         int r = api.GetOperatingDeviceName(b, 0);
         EXPECT_EQ(b[0], 'x');
         return r;
       }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    *api.dwStatus = 0;
    *api.dwStatusLong = 0;
    EXPECT_EQ(r.call(), 0);
    EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
  }
  uint8_t s = 0;
  // With nowhere to put an answer, the status calls themselves return 0.
  EXPECT_EQ(api.GetScannerStatus(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(api.GetScannerStatusEx(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(api.GetLastStatusCode(nullptr, nullptr), 0);
  // A single non-null output is enough to get a value. The last row left 151 in the status, which
  // fits the byte read here.
  api.GetScannerStatus(nullptr, nullptr, nullptr, &s);
  EXPECT_EQ(s, 151);
}

TEST_F(ClassicUsbTest, InitializeScannerReadsInquiryAndNvm) {
  ClassicUsbScanner &s = Add();
  Open();
  // Comparing the whole list also rules out extra commands, such as a repeated INQUIRY or a sense
  // request after a failure.
  EXPECT_EQ(Commands(s.Exchanges()), (std::vector<Cmd>{kInquiryHead, kInquiry166, kReadNvm}));
  for (const ClassicExchange &e : s.Exchanges()) EXPECT_EQ(e.status, 0);
  EXPECT_EQ(api.Status(), std::make_pair(0u, uint64_t(0)));
  char name[256];
  ASSERT_EQ(api.GetOperatingDeviceName(name, sizeof name), 1);
  EXPECT_STREQ(name, "usb:0x1234:0x00B1:CL0001");
  // A short buffer truncates and still counts as success: size 10 gives nine characters and the
  // terminator, "usb:0x123".
  ASSERT_EQ(api.GetOperatingDeviceName(name, 10), 1);
  EXPECT_STREQ(name, "usb:0x123");
}

TEST_F(ClassicUsbTest, InitializeScannerWithoutDeviceFailsNoScanner) {
  // Starting the driver succeeds with nothing plugged in; the absence of a device shows only when
  // a scanner is to be opened.
  ASSERT_EQ(api.InitializeDriver(), 1);
  EXPECT_EQ(api.InitializeScanner(), 0);
  EXPECT_EQ(api.Status(), std::make_pair(129u, uint64_t(2019)));
}

// Device calls with no scanner selected: before the driver starts, after
// a start without InitializeScanner, and after TerminateDriver closed an
// open scanner. Each leaves "no scanner" in the status words and sends
// nothing; the lamp calls still return 1, the others fail.
TEST_F(ClassicUsbTest, DeviceCallsWithoutASelectedScannerFailNoScanner) {
  ClassicUsbScanner &s = Add();
  uint8_t byte = 0;
  tagScannerAbility ability;
  SCANNERABILITYEX abilityEx;
  struct Row {
    const char *name;
    int expected;
    std::function<int()> call;
  } rows[] = {
      {"LampOn", 1, [&] { return api.LampOn(); }},
      {"LampOff", 1, [&] { return api.LampOff(); }},
      {"LampDim", 1, [&] { return api.LampDim(); }},
      {"GetLightStatus", 1, [&] { return api.GetLightStatus(&byte); }},
      {"SetPowerSaveTime", 0, [&] { return api.SetPowerSaveTime(15); }},
      {"SendPowerOffTime", 0, [&] { return api.SendPowerOffTime(240); }},
      {"SendDateTime", 0, [&] { return api.SendDateTime(); }},
      {"GetScannerAbility", 0, [&] { return api.GetScannerAbility(&ability); }},
      {"GetScannerAbilityEx", 0, [&] { return api.GetScannerAbilityEx(&abilityEx); }},
      {"GetLogicalScannerAbility", 0, [&] { return api.GetLogicalScannerAbility(&ability, 1); }},
      {"GetLogicalScannerAbilityEx", 0, [&] { return api.GetLogicalScannerAbilityEx(&abilityEx, 1); }},
  };
  // The states run in order on one driver. The TerminateDriver at the end of each round brings it
  // back to stopped, so the next state starts from a known point.
  struct State {
    const char *name;
    std::function<void()> enter;
  } states[] = {
      {"driver not started", [&] {}},
      {"driver started, no InitializeScanner", [&] { ASSERT_EQ(api.InitializeDriver(), 1); }},
      {"after TerminateDriver", [&] {
         Open();
         ASSERT_EQ(api.TerminateDriver(), 1);
       }},
  };
  for (const State &st : states) {
    SCOPED_TRACE(st.name);
    st.enter();
    // Clearing comes after entering the state because the last state opens the scanner, and its
    // start-up commands would otherwise fail the check for an empty log.
    s.ClearExchanges();
    for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      *api.dwStatus = 0;
      *api.dwStatusLong = 0;
      // The return value alone does not tell a lamp caller that no scanner was there, so the
      // status is compared for the rows expecting 1 as well.
      EXPECT_EQ(r.call(), r.expected);
      EXPECT_EQ(api.Status(), std::make_pair(129u, uint64_t(2019)));
    }
    EXPECT_TRUE(s.Exchanges().empty());
    api.TerminateDriver();
  }
}

TEST_F(ClassicUsbTest, FailingInquiryFailsTheStartWithTheDeviceStatus) {
  ClassicProfile p = ClassicProfile::Reference();
  ClassicFault f;
  f.opcode = 0x12;
  // Counting occurrences lets the 5-byte INQUIRY succeed and strikes the second one.
  f.occurrence = 2;  // the 166-byte step
  f.sense.key = 2;
  f.sense.asc = 0x60;  // lamp error
  p.faults.push_back(f);
  ClassicUsbScanner &s = Add(p);
  ASSERT_EQ(api.InitializeDriver(), 1);
  EXPECT_EQ(api.InitializeScanner(), 0);
  // The code comes from the sense data: key 2 with additional code 0x60 becomes 178 and 2007.
  EXPECT_EQ(api.Status(), std::make_pair(178u, uint64_t(2007)));
  // CHelvane lacks feature 42: no 165-byte retry, no NVM read.
  std::vector<Cmd> cmds = Commands(s.Exchanges());
  // The three are the two INQUIRY commands and the 22-byte REQUEST SENSE that fetches the reason
  // for the failure.
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[2], (Cmd{0x03, 0, 22}));
}

TEST_F(ClassicUsbTest, SelectDeviceBySecondSerialName) {
  ClassicUsbScanner &first = Add();
  ClassicUsbScanner &second = Add(Second());
  ASSERT_EQ(api.InitializeDriver(), 1);
  DeviceInformation *list = nullptr;
  unsigned count = 0;
  ASSERT_EQ(api.GetDeviceList(&list, &count, 0), 1);
  ASSERT_EQ(count, 2u);
  // The names are copied into strings because the list is freed on the next line. The checks below
  // accept either order, since the bus may enumerate the two scanners either way round.
  std::string names[2] = {list[0].szDeviceName, list[1].szDeviceName};
  api.DestroyDeviceList(list);
  EXPECT_NE(names[0], names[1]);
  const std::string wanted = "usb:0x1234:0x00B1:CL0002";
  EXPECT_TRUE(names[0] == wanted || names[1] == wanted);
  ASSERT_EQ(api.SelectDevice(wanted.c_str()), 1);  // before InitializeScanner: kept for it
  ASSERT_EQ(api.InitializeScanner(), 1);
  char name[256];
  api.GetOperatingDeviceName(name, sizeof name);
  EXPECT_EQ(std::string(name), wanted);
  // The scanner that was not chosen must see no command at all, so the start may not probe devices
  // on its way to the selected one.
  EXPECT_TRUE(first.Exchanges().empty());
  EXPECT_EQ(Commands(second.Exchanges()), (std::vector<Cmd>{kInquiryHead, kInquiry166, kReadNvm}));

  // The selected name again: no device traffic.
  second.ClearExchanges();
  EXPECT_EQ(api.SelectDevice(wanted.c_str()), 1);
  EXPECT_TRUE(second.Exchanges().empty());
  // The other one by name: its data is read.
  EXPECT_EQ(api.SelectDevice("usb:0x1234:0x00B1:CL0001"), 1);
  EXPECT_EQ(Commands(first.Exchanges()), (std::vector<Cmd>{kInquiryHead, kInquiry166, kReadNvm}));
  api.GetOperatingDeviceName(name, sizeof name);
  EXPECT_STREQ(name, "usb:0x1234:0x00B1:CL0001");
  // No such device.
  EXPECT_EQ(api.SelectDevice("usb:0x1234:0x00B1:CL0009"), 0);
  // The refused name leaves 129 and 2019, the same codes as a start with no device on the bus; a
  // malformed name gives 151 and 2005 instead.
  EXPECT_EQ(api.Status(), std::make_pair(129u, uint64_t(2019)));
}

// Each name breaks a different limit: a 128-character serial, 17 fields separated by colons, and
// 256 characters of text, which with a terminator need 257 bytes.
TEST_F(ClassicUsbTest, SelectDeviceRefusesOverLongNamesAndChangesNothing) {
  Add();
  Open();
  char before[256];
  api.GetOperatingDeviceName(before, sizeof before);
  const std::string longSerial = "usb:0x1234:0x00B1:" + std::string(128, 'A');
  const std::string manyFields = "usb:1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16";
  const std::string longText = std::string(256, 'u');
  for (const std::string &name : {longSerial, manyFields, longText}) {
    SCOPED_TRACE(name);
    *api.dwStatus = 0;
    *api.dwStatusLong = 0;
    EXPECT_EQ(api.SelectDevice(name.c_str()), 0);
    EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
    char after[256];
    api.GetOperatingDeviceName(after, sizeof after);
    // The scanner opened before the refused call must still be the selected one; a refusal may not
    // close it or clear its name.
    EXPECT_STREQ(after, before);
  }
}

TEST_F(ClassicUsbTest, SelectDeviceWithEmptyNameAfterStartTakesTheFirst) {
  Add();
  Add(Second());
  Open();
  EXPECT_EQ(api.SelectDevice(""), 1);
  char name[256];
  api.GetOperatingDeviceName(name, sizeof name);
  // Only the first 23 characters are compared, which ends at "CL000". The last digit is left open
  // because either scanner may come first.
  EXPECT_EQ(strncmp(name, "usb:0x1234:0x00B1:CL000", 23), 0);
}

TEST_F(ClassicUsbTest, AbilityRecordsOfTheReferenceScanner) {
  ClassicUsbScanner &s = Add();
  Open();
  // The start-up commands are dropped from the log so that the final check covers the ability
  // calls alone; they have to answer from data read when the scanner was opened.
  s.ClearExchanges();
  tagScannerAbility a;
  ASSERT_EQ(api.GetScannerAbility(&a), 1);
  EXPECT_STREQ(a.szModel, "Helvane");
  EXPECT_STREQ(a.szRevision, "1.0");
  EXPECT_EQ(+a.wMaxXResolution, 600);
  EXPECT_EQ(+a.wMaxYResolution, 600);
  // 0x89 has bits 7, 3 and 0 set.
  EXPECT_EQ(+a.bDepthFlags, 0x89);
  EXPECT_EQ(+a.bAccessory, 0x10);
  SCANNERABILITYEX x;
  ASSERT_EQ(api.GetScannerAbilityEx(&x), 1);
  EXPECT_STREQ(x.szVendor, "VELMORA");
  EXPECT_STREQ(x.szProduct, "Helvane");
  // Just the first three characters are compared, so the test does not depend on what follows them
  // in the field.
  EXPECT_EQ(std::string(x.szLink, 3), "USB");
  EXPECT_EQ(std::string(x.szInterface, 3), "USB");
  // Unit 0 never touches the device.
  EXPECT_TRUE(s.Exchanges().empty());
}

TEST_F(ClassicUsbTest, LogicalUnitAbilityAsksAFreshInquiry) {
  ClassicProfile p = ClassicProfile::Reference();
  // Unit 2 gets an inquiry page of its own whose resolution comes out as 300, where the reference
  // unit reports 600. An answer taken from the stored data of unit 0 would therefore be noticed.
  p.inquiry[2] = sim::MakeClassicInquiry("Unit2", {{38, 3}});
  ClassicUsbScanner &s = Add(p);
  Open();
  s.ClearExchanges();
  tagScannerAbility a;
  ASSERT_EQ(api.GetLogicalScannerAbility(&a, 2), 1);
  EXPECT_EQ(+a.wMaxXResolution, 300);
  std::vector<ClassicExchange> log = s.Exchanges();
  ASSERT_EQ(log.size(), 2u);
  // The unit number travels in the top three bits of the second command byte: 2 << 5 is 0x40.
  EXPECT_EQ(log[0].command[1], 2 << 5);
  // The second step asks for 165 bytes here, not the 166 used when the scanner is opened.
  EXPECT_EQ(log[1].length, 165u);
  // A unit the device does not have fails with the device's status.
  EXPECT_EQ(api.GetLogicalScannerAbility(&a, 3), 0);
  EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
}

TEST_F(ClassicUsbTest, TerminateDriverReleasesTheDeviceAndDriverRestarts) {
  Add();
  Open();
  EXPECT_EQ(api.TerminateDriver(), 1);
  EXPECT_EQ(api.TerminateDriver(), 1);  // any state
  // Opening again on the same bus and the same device fails if the stop kept hold of either.
  Open();
}

TEST_F(ClassicUsbTest, LastStatusCodeFollowsTheLampWarmUp) {
  // The sign of the result carries meaning: -2000 while the lamp is in state 2, a positive error
  // code when it is off or cannot be read, 0 once it is ready.
  struct Row {
    const char *name;
    std::vector<uint8_t> lamp;
    bool readFails;
    int64_t result;
    uint64_t longAfter;
  } rows[] = {
      {"lamp ready", {1}, false, 0, 0},
      {"lamp state 2", {2}, false, -2000, 2009},
      {"lamp off", {0}, false, 2009, 2009},
      {"lamp read fails", {1}, true, 2005, 2005},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ClassicProfile p = ClassicProfile::Reference();
    p.lampStates = r.lamp;
    if (r.readFails) {
      ClassicFault f;
      f.opcode = 0x28;
      f.dataType = 0xA0;
      f.sense.key = 5;
      f.sense.asc = 0x26;
      p.faults.push_back(f);
    }
    // Scanner and bus are local to the row, so each row's driver meets a fresh lamp sequence and
    // its own fault. The driver is stopped at the end of the row, before both are destroyed.
    ClassicUsbScanner s(p);
    sim::UmockdevBus rowBus;  // goes before the scanner it serves
    ASSERT_FALSE(rowBus.AddDevice(s).empty());
    Open();
    *api.dwStatus = 164;
    *api.dwStatusLong = 2009;
    s.ClearExchanges();
    int64_t status = 12345;
    // The status was set to 164 and 2009 beforehand, and the call answers by reading the lamp.
    // State 1 clears the code to 0, states 2 and 0 leave 2009, and the failing read replaces it
    // with 2005 from its own sense data.
    ASSERT_EQ(api.GetLastStatusCode(nullptr, &status), 1);
    EXPECT_EQ(status, r.result);
    EXPECT_EQ(api.Status().second, r.longAfter);
    std::vector<Cmd> cmds = Commands(s.Exchanges());
    // Only the first command is fixed, because the failing read may be followed by further
    // commands such as a sense request.
    ASSERT_GE(cmds.size(), 1u);
    EXPECT_EQ(cmds[0], (Cmd{0x28, 0xA0, 1}));
    api.TerminateDriver();
  }
}

TEST_F(ClassicUsbTest, LastStatusCodeFollowsTheCalibration) {
  ClassicProfile p = ClassicProfile::Reference();
  // One entry is used up per progress read: 1 means still busy, 0 means finished, so the
  // calibration ends on the second poll.
  p.calibrationProgress = {1, 0};
  ClassicUsbScanner &s = Add(p);
  Open();
  // The call reports whether a calibration has been completed and does not wait for one. The 3011
  // it leaves behind is what the next GetLastStatusCode acts on, by sending the calibration
  // command.
  EXPECT_EQ(api.DoCalibrationData(), 0);  // before any step
  EXPECT_EQ(api.Status(), std::make_pair(254u, uint64_t(3011)));
  s.ClearExchanges();
  int64_t status = 0;
  ASSERT_EQ(api.GetLastStatusCode(nullptr, &status), 1);
  EXPECT_EQ(status, -2002);  // still calibrating
  EXPECT_EQ(Commands(s.Exchanges()), (std::vector<Cmd>{{0x2A, 0x60, 4}, {0x28, 0x6D, 4}}));
  EXPECT_EQ(s.Sent().at(0x60), std::vector<uint8_t>(4, 0));
  s.ClearExchanges();
  ASSERT_EQ(api.GetLastStatusCode(nullptr, &status), 1);
  EXPECT_EQ(status, 0);
  // The command went once; the second poll only reads the progress.
  EXPECT_EQ(Commands(s.Exchanges()), (std::vector<Cmd>{{0x28, 0x6D, 4}}));
  EXPECT_EQ(api.Status(), std::make_pair(0u, uint64_t(0)));
  // After the finished poll the same call succeeds, until ResetCalibrationData takes the completed
  // state away again.
  EXPECT_EQ(api.DoCalibrationData(), 1);
  uint16_t r = 0;
  EXPECT_EQ(api.ResetCalibrationData(&r), 1);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(api.DoCalibrationData(), 0);
}

TEST_F(ClassicUsbTest, LampPowerAndLearningCalls) {
  ClassicProfile p = ClassicProfile::Reference();
  // Successive lamp reads return successive entries, so the two GetLightStatus calls below must
  // each reach the device to see 0 and then 1.
  p.lampStates = {0, 1};
  std::vector<uint8_t> calibrationFile(64, 0);
  // Byte 25 of this record is the one set, and the existence check below comes out as 1 with it.
  calibrationFile[25] = 1;
  p.records[{0xAD, 0x0A0D}] = calibrationFile;
  p.records[{0xAA, 0}] = {9, 8, 7};
  ClassicUsbScanner &s = Add(p);
  Open();
  s.ClearExchanges();
  uint8_t lamp = 9;
  EXPECT_EQ(api.GetLightStatus(&lamp), 1);
  EXPECT_EQ(lamp, 0);
  EXPECT_EQ(api.GetLightStatus(&lamp), 1);
  EXPECT_EQ(lamp, 1);
  EXPECT_EQ(api.LampOn(), 1);
  EXPECT_EQ(api.LampOff(), 1);
  EXPECT_EQ(api.LampDim(), 1);
  // The three calls differ only in the byte they send: 1 for on, 0 for off, 5 for dim.
  EXPECT_EQ(s.LampSent(), (std::vector<uint8_t>{1, 0, 5}));
  EXPECT_EQ(api.SetPowerSaveTime(15), 1);
  // Times go out high byte first: 15 becomes 00 0F, and 240 below becomes 00 F0.
  EXPECT_EQ(s.Sent().at(0xA2), (std::vector<uint8_t>{0x00, 0x0F}));
  EXPECT_EQ(api.SendPowerOffTime(240), 1);  // no imprinter: the scanner's own SEND
  EXPECT_EQ(s.Sent().at(0xA9), (std::vector<uint8_t>{0x00, 0xF0}));
  uint8_t exists = 0;
  EXPECT_EQ(api.IsCalibrationDataFileExist(&exists), 1);
  EXPECT_EQ(exists, 1);
  uint8_t learning[3] = {};
  EXPECT_EQ(api.ReadLearningStatus(3, learning), 1);
  EXPECT_EQ(learning[0], 9);
  uint8_t back[2] = {4, 5};
  EXPECT_EQ(api.SendLearningStatus(2, back), 1);
  EXPECT_EQ(s.Sent().at(0xAA), (std::vector<uint8_t>{4, 5}));
  // CHelvane has neither the clock (59) nor the scan-to test (60): nothing is sent.
  s.ClearExchanges();
  // A feature the model lacks counts as success with a clear status, so callers cannot learn from
  // the result whether anything was sent.
  EXPECT_EQ(api.SendDateTime(), 1);
  uint8_t test[36];
  EXPECT_EQ(api.ScanToTestCommand(test), 1);
  EXPECT_TRUE(s.Exchanges().empty());
  EXPECT_EQ(api.Status(), std::make_pair(0u, uint64_t(0)));
}

TEST_F(ClassicUsbTest, LampCallsOnAFailingDeviceReportSuccessWithTheFailureInTheStatus) {
  ClassicProfile p = ClassicProfile::Reference();
  ClassicFault f;
  f.opcode = 0x2A;
  f.dataType = 0xA0;
  // The fault is repeated so that another attempt at the lamp command would fail too.
  f.repeat = 10;
  f.sense.key = 4;
  f.sense.asc = 0x60;
  p.faults.push_back(f);
  Add(p);
  Open();
  EXPECT_EQ(api.LampOn(), 1);
  // A lamp caller has to read the status, since the return value is 1 either way. Sense key 4 with
  // code 0x60 ends in the same pair as key 2 did for the failing INQUIRY.
  EXPECT_EQ(api.Status(), std::make_pair(178u, uint64_t(2007)));
  // A failing power call reports it.
  ClassicFault g;
  g.opcode = 0x2A;
  g.dataType = 0xA2;
  g.kind = ClassicFaultKind::BadStatusByte;
  // The fault is added while the scanner is already open, so the start itself runs undisturbed.
  scanners.back()->AddFault(g);
  EXPECT_EQ(api.SetPowerSaveTime(15), 0);
  EXPECT_EQ(api.Status(), std::make_pair(250u, uint64_t(2023)));
}

TEST_F(ClassicUsbTest, CallsWithoutASelectedDeviceFailNoScanner) {
  ASSERT_EQ(api.InitializeDriver(), 1);
  EXPECT_EQ(api.SetPowerSaveTime(1), 0);
  EXPECT_EQ(api.Status(), std::make_pair(129u, uint64_t(2019)));
  tagScannerAbility a;
  EXPECT_EQ(api.GetScannerAbility(&a), 0);
  EXPECT_EQ(api.LampOn(), 1);
  // The buffer starts non-empty to prove that the call writes an empty name when no scanner is
  // selected, and still succeeds.
  char name[16] = "x";
  EXPECT_EQ(api.GetOperatingDeviceName(name, sizeof name), 1);
  EXPECT_STREQ(name, "");
}

TEST_F(ClassicUsbTest, ResetScannerStartsAgain) {
  ClassicUsbScanner &s = Add();
  Open();
  s.ClearExchanges();
  EXPECT_EQ(api.ResetScanner(), 1);
  // A reset reads the device data afresh with the same three commands as the first start, instead
  // of keeping what it had.
  EXPECT_EQ(Commands(s.Exchanges()), (std::vector<Cmd>{kInquiryHead, kInquiry166, kReadNvm}));
  // A failing device start makes it 0.
  ClassicFault f;
  f.opcode = 0x12;
  f.kind = ClassicFaultKind::BadStatusByte;
  s.AddFault(f);
  EXPECT_EQ(api.ResetScanner(), 0);
  EXPECT_EQ(api.Status(), std::make_pair(250u, uint64_t(2023)));
}

TEST_F(ClassicUsbTest, ExportsFromSeveralThreads) {
  ClassicUsbScanner &s = Add();
  Open();
  s.ClearExchanges();
  // Kinds 0 and 2 talk to the device, while kind 1 answers from stored data. Running them together
  // checks that exchanges are not interleaved and that stored data stays readable during traffic.
  auto worker = [&](int kind) {
    for (int i = 0; i < 25; ++i) {
      if (kind == 0) {
        uint8_t lamp = 0;
        EXPECT_EQ(api.GetLightStatus(&lamp), 1);
        EXPECT_EQ(lamp, 1);
      } else if (kind == 1) {
        SCANNERABILITYEX x;
        EXPECT_EQ(api.GetScannerAbilityEx(&x), 1);
        EXPECT_STREQ(x.szProduct, "Helvane");
      } else {
        EXPECT_EQ(api.SetPowerSaveTime(uint16_t(i)), 1);
        char name[64];
        EXPECT_EQ(api.GetOperatingDeviceName(name, sizeof name), 1);
      }
    }
  };
  std::thread a(worker, 0), b(worker, 1), c(worker, 2);
  a.join();
  b.join();
  c.join();
  for (const ClassicExchange &e : s.Exchanges()) {
    EXPECT_EQ(e.status, 0);
    // A command cut short or mixed with one from another thread would show up as a short transfer
    // or a bad status.
    EXPECT_EQ(e.transferred, e.length);
  }
  // 25 lamp reads and 25 power-save sends make 50; the ability and name calls add none, and a
  // retry would raise the count.
  EXPECT_EQ(s.Exchanges().size(), 50u);
  // A stop while another thread keeps calling: every call returns.
  std::thread d([&] {
    // The results are not checked because the stop may fall before, between or after these calls,
    // so both success and failure are right.
    for (int i = 0; i < 25; ++i) {
      uint8_t lamp;
      api.GetLightStatus(&lamp);
    }
  });
  EXPECT_EQ(api.TerminateDriver(), 1);
  // The join is the actual check: a call left waiting by the stop would hang the test here. It
  // also keeps the thread from using api after the fixture is gone.
  d.join();
}

}  // namespace
