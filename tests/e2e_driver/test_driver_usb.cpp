// The KZ driver through its exports (libkzlld.so opened with dlopen) against
// simulated scanners behind the real libusb on the umockdev bus: device
// list, open by name, the first initialisation as the scanner records it,
// ability and status records, scan parameters, gamma tables, image
// information, and a stop that leaves no thread behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "DriverApi.h"
#include "UsbTestbed.h"

namespace {

using namespace e2e;

constexpr uint32_t kCtrlId = 0x0102;

class DriverUsb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    api = new DriverApi;
    ASSERT_TRUE(api->Load());
  }
  void SetUp() override { ASSERT_TRUE(bed.Valid()); }
  void TearDown() override { api->TerminateDriver(); }

  sim::UsbScanner &Add(const sim::Profile &p) { return bed.Add(p); }
  // Starts the driver and opens the device of that name.
  uint32_t StartAndOpen(const char *name, int expect = 0) {
    EXPECT_EQ(api->InitializeDriver(kCtrlId), 0);
    uint32_t h = 0;
    EXPECT_EQ(api->InitializeDevice(0, name, &h), expect);
    return h;
  }

  static DriverApi *api;
  kzt::UsbTestbed bed;
};
DriverApi *DriverUsb::api = nullptr;

const char *kName = "usb:0x1234:0x00AB:SIM0001";

TEST_F(DriverUsb, DeviceListBeforeAndAfterStartAndItsRefill) {
  // No device: an empty list of version 200.
  DEVLIST *list = nullptr;
  uint64_t count = 99;
  ASSERT_EQ(api->GetDeviceList(0, &list, &count), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(+list->Version, 200);
  EXPECT_EQ(+list->pDevice, nullptr);
  api->FreeList(list);

  sim::Profile a = sim::Profile::Reference();
  sim::UsbScanner &sa = Add(a);
  list = nullptr;
  ASSERT_EQ(api->GetDeviceList(0, &list, &count), 0);  // before the driver starts
  ASSERT_EQ(count, 1u);
  DEVLISTDEVICE *d = list->pDevice;
  ASSERT_NE(d, nullptr);
  {
    SCOPED_TRACE("the listed device");
    ExpectReferenceDevice(d, kName, "usb");
  }
  EXPECT_TRUE(sa.Exchanges().empty());  // listing sends no command

  // A second device appears: the one-record list is refused for a refill
  // and stays as it was.
  sim::Profile b = a;
  b.serial = "SIM0002";
  b.devnum = "003";
  Add(b);
  list->Version = 7;
  EXPECT_EQ(api->GetDeviceList(0, &list, &count), -2005);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(+list->Version, 7);
  EXPECT_STREQ(d->DeviceName, kName);
  EXPECT_EQ(+d->pNext, nullptr);
  api->FreeList(list);

  // After the start: both, in listing order, and a refill of that list.
  ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
  list = nullptr;
  ASSERT_EQ(api->GetDeviceList(0, &list, &count), 0);
  ASSERT_EQ(count, 2u);
  ASSERT_NE(+list->pDevice->pNext, nullptr);
  EXPECT_EQ(+list->pDevice->pNext->pNext, nullptr);
  std::set<std::string> names = {list->pDevice->DeviceName, list->pDevice->pNext->DeviceName};
  EXPECT_EQ(names, (std::set<std::string>{kName, "usb:0x1234:0x00AB:SIM0002"}));
  std::string second = list->pDevice->pNext->SerialNumber;
  memset(list->pDevice->pNext->SerialNumber, 'x', 8);
  ASSERT_EQ(api->GetDeviceList(0, &list, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(+list->pDevice->pNext->SerialNumber, second);
  api->FreeList(list);

  EXPECT_EQ(api->GetDeviceList(0, nullptr, &count), -2005);
  EXPECT_EQ(api->GetDeviceList(0, &list, nullptr), -2005);
}

// The host's settings record: its save folder takes the log; a record the
// driver cannot take fails the start.
TEST_F(DriverUsb, SettingsRecordGivesTheLogItsFolder) {
  const char *priv = getenv("KZ_IN_PRIVATE_TMP");
  if (!priv || strcmp(priv, "1") != 0) GTEST_SKIP() << "needs the private /tmp of ctest";
  (void)!system("rm -rf /tmp/DrvLog /tmp/hostlogs");
  ASSERT_EQ(mkdir("/tmp/DrvLog", 0755), 0);
  ASSERT_EQ(mkdir("/tmp/hostlogs", 0700), 0);
  FILE *f = fopen("/tmp/DrvLog/Debug.conf", "w");
  ASSERT_NE(f, nullptr);
  fputs("DebugLevel 1\n", f);
  fclose(f);
  chmod("/tmp/DrvLog/Debug.conf", 0644);
  char save[] = "/tmp/hostlogs", cache[] = "/tmp/cache";
  DRIVERSETTING_VER200 good;
  memset(&good, 0, sizeof good);
  good.Version = 200;
  good.Size = sizeof good;
  good.SavePath = save;
  good.CachePath = cache;
  struct Row {
    const char *name;
    uint16_t version, size;
    int expect;
  } rows[] = {
      {"other version", 100, uint16_t(sizeof good), -2005},
      {"too small", 200, uint16_t(sizeof good - 1), -2005},
      {"good record", 200, uint16_t(sizeof good), 0},
  };
  struct stat st;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    DRIVERSETTING_VER200 r = good;
    r.Version = row.version;
    r.Size = row.size;
    EXPECT_EQ(api->InitializeDriverEx(kCtrlId, &r), row.expect);
    api->TerminateDriver();  // the log's writer has written everything out
    EXPECT_EQ(stat("/tmp/hostlogs/KZDrv.txt", &st) == 0, row.expect == 0);
    EXPECT_NE(stat("/tmp/DrvLog/KZDrv.txt", &st), 0);
  }
  // Without a record the configured folder is used again.
  ASSERT_EQ(api->InitializeDriverEx(kCtrlId, nullptr), 0);
  api->TerminateDriver();
  EXPECT_EQ(stat("/tmp/DrvLog/KZDrv.txt", &st), 0);
  (void)!system("rm -rf /tmp/DrvLog /tmp/hostlogs");
}

TEST_F(DriverUsb, OpenByNameInAnyCaseGivesHandlesInListingOrder) {
  uint32_t h = 5;
  EXPECT_EQ(api->TerminateDevice(0, &h), 0);  // no driver: nothing to close
  sim::Profile a = sim::Profile::Reference();
  a.serial = "A1";
  sim::Profile b = a;
  b.serial = "B2";
  b.devnum = "003";
  sim::UsbScanner &sa = Add(a);
  Add(b);

  ASSERT_EQ(api->InitializeDriverEx(0x00070000, nullptr), 0);  // controller id 7 (high half)
  // Handles follow the order of the device list.
  DEVLIST *list = nullptr;
  uint64_t count = 0;
  ASSERT_EQ(api->GetDeviceList(0, &list, &count), 0);
  ASSERT_EQ(count, 2u);
  const uint32_t wantA1 = strcmp(list->pDevice->SerialNumber, "A1") == 0 ? 1 : 2;
  api->FreeList(list);
  uint32_t h1 = 0, h2 = 0, hx = 0;
  ASSERT_EQ(api->InitializeDevice(0, "USB:0X1234:0X00ab:a1", &h1), 0);
  EXPECT_EQ(h1, wantA1);
  ASSERT_EQ(api->InitializeDevice(0, "usb:0x1234:0x00AB:B2", &h2), 0);
  EXPECT_EQ(h2, 3 - wantA1);
  EXPECT_EQ(api->InitializeDevice(0, "usb:0x1234:0x00AB:C3", &hx), -2019);
  EXPECT_EQ(api->InitializeDevice(0, "usb:0x1234:0x00AB:A1", nullptr), -2005);

  std::vector<sim::Exchange> first = sa.Exchanges();
  ASSERT_FALSE(first.empty());
  // Every command block carries the controller id of the start.
  for (const sim::Exchange &e : first) EXPECT_EQ((e.command[1] << 8) | e.command[2], 7);

  // Opening it again: the same handle, no new conversation with the device.
  uint32_t again = 0;
  EXPECT_EQ(api->InitializeDevice(0, "usb:0x1234:0x00ab:A1", &again), 0);
  EXPECT_EQ(again, h1);
  EXPECT_EQ(sa.Exchanges().size(), first.size());

  EXPECT_EQ(api->TerminateDevice(0, &h1), 0);
  uint32_t none = 99;
  EXPECT_EQ(api->TerminateDevice(0, &none), -2019);
  // Closed and opened again: still no new initialisation.
  EXPECT_EQ(api->InitializeDevice(0, "usb:0x1234:0x00AB:A1", &again), 0);
  EXPECT_EQ(sa.Exchanges().size(), first.size());
}

// The first initialisation, command by command, for the inquiry bits that
// decide its steps.
TEST_F(DriverUsb, FirstInitialisationSequenceFollowsTheInquiry) {
  const Cmd inq5{0xE2, 0, 5}, inqAll{0xE2, 0, 1157};
  const Cmd date{0xAA, 0xA8, 32};
  const Cmd nvmHead{0xA8, 0x69, 5}, nvmAll{0xA8, 0x69, 256};
  const Cmd impStatus{0xA8, 0x200, 71}, impInfo{0xA8, 0x201, 71};
  const Cmd sense{0xE3, 0, 44};  // fetched after a refused read
  struct Row {
    const char *name;
    unsigned bits;
    int imprinter;  // -1 no status record; else status byte 7
    bool infoRecord;
    int result;
    std::vector<Cmd> expected;
  } rows[] = {
      {"inquiry only", 0, -1, false, 0, {inq5, inqAll}},
      {"16-bit gamma", kWithGamma16, -1, false, 0, {inq5, inqAll}},
      {"date and time", kWithDateTime, -1, false, 0, {inq5, inqAll, date}},
      {"NVM", kWithNVM, -1, false, 0, {inq5, inqAll, nvmHead, nvmAll}},
      {"imprinter bit, none fitted", kWithImprinter, 0x00, false, 0, {inq5, inqAll, impStatus}},
      {"imprinter bit, status unreadable", kWithImprinter, -1, false, 0, {inq5, inqAll, impStatus, sense}},
      {"imprinter present", kWithImprinter, 0x03, true, 0, {inq5, inqAll, impStatus, impStatus, impInfo}},
      {"all", kWithNVM | kWithDateTime | kWithGamma16 | kWithImprinter, 0x01, true, 0,
       {inq5, inqAll, date, nvmHead, nvmAll, impStatus, impStatus, impInfo}},
      // A present imprinter whose information cannot be read fails the open.
      {"imprinter info unreadable", kWithImprinter, 0x01, false, -1,
       {inq5, inqAll, impStatus, impStatus, impInfo, sense}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    sim::Profile p = ProfileWith(r.bits);
    if (r.imprinter >= 0) p.records[0x200] = ImprinterStatus(uint8_t(r.imprinter));
    if (r.infoRecord) p.records[0x201] = std::vector<uint8_t>(71, 0);
    sim::UsbScanner &s = Add(p);
    ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
    time_t before = time(nullptr);
    uint32_t h = 0;
    int rc = api->InitializeDevice(0, kName, &h);
    time_t after = time(nullptr);
    if (r.result == 0)
      EXPECT_EQ(rc, 0);
    else
      EXPECT_LT(rc, 0);
    std::vector<Cmd> got = Commands(s.Exchanges());
    EXPECT_EQ(got, r.expected) << Describe(got);

    if (r.bits & kWithDateTime) {
      // Raw broken-down local time fields: years since 1900, month 0 to 11.
      auto sent = s.SentRecords();
      ASSERT_EQ(sent.count(0xA8), 1u);
      const std::vector<uint8_t> &blk = sent[0xA8];
      ASSERT_EQ(blk.size(), 32u);
      EXPECT_EQ(blk[0], 0);
      EXPECT_EQ(blk[2], 1);
      EXPECT_EQ(blk[3], 32);
      struct tm t0, t1;
      localtime_r(&before, &t0);
      localtime_r(&after, &t1);
      int year = (blk[4] << 8) | blk[5], mon = (blk[6] << 8) | blk[7], day = (blk[8] << 8) | blk[9];
      EXPECT_TRUE(year == t0.tm_year || year == t1.tm_year);
      EXPECT_TRUE(mon == t0.tm_mon || mon == t1.tm_mon);
      EXPECT_TRUE(day == t0.tm_mday || day == t1.tm_mday);
      for (size_t i = 16; i < 32; ++i) EXPECT_EQ(blk[i], 0);
    }
    if (r.result != 0) {
      // Not marked open: the next open initialises again.
      size_t n = s.Exchanges().size();
      EXPECT_LT(api->InitializeDevice(0, kName, &h), 0);
      EXPECT_GT(s.Exchanges().size(), n);
    }
    EXPECT_EQ(api->TerminateDriver(), 0);
    bed.Remove(s);
  }
}

// The ability record from the inquiry, field by field, for a table of
// inquiry changes over the reference record.
TEST_F(DriverUsb, AbilityRecordFollowsTheInquiry) {
  struct Row {
    const char *name;
    void (*change)(std::vector<uint8_t> &q);
    void (*check)(const DEVICEABILITY &a);
  } rows[] = {
      {"reference",
       [](std::vector<uint8_t> &) {},
       [](const DEVICEABILITY &a) {
         EXPECT_EQ(+a.Version, 200);
         EXPECT_EQ(+a.Size, 242);
         EXPECT_STREQ(a.ProductName, "Lustrane");
         EXPECT_STREQ(a.AbilityText1, "");  // offset 0 points at a zero byte
         EXPECT_EQ(+a.AreaResolution, 300);
         EXPECT_EQ(+a.MaxAreaValue[0], 2550u);
         EXPECT_EQ(+a.MaxAreaValue[1], 4200u);
         EXPECT_EQ(+a.ScanMethodBits, 0x74u);
         EXPECT_EQ(+a.MaxXResolution, 600);
         EXPECT_EQ(+a.MaxYResolutionMethod0, 600);
         EXPECT_EQ(+a.ImageCompositionBits, 0x0003B9u);
         EXPECT_EQ(+a.MinResolution, 75);  // the model's feature 67
         const uint8_t fixed[6] = {8, 1, 1, 8, 8, 2};  // the model's feature 28
         EXPECT_EQ(memcmp(a.PixelUnits, fixed, 6), 0);
         EXPECT_EQ(+a.GrayUnitAlt, 1);
         EXPECT_EQ(+a.ColorUnitAlt, 1);
         EXPECT_EQ(+a.ExtTableResolution, 600);
         EXPECT_EQ(+a.ASICFunctionFlags, 0u);
         EXPECT_EQ(+a.FeatureFlags, 0u);
         EXPECT_STREQ(a.InterfaceName1, "USB");
         EXPECT_STREQ(a.InterfaceName2, "USB");
       }},
      {"no extended table",
       [](std::vector<uint8_t> &q) { q[125] &= 0x7F; },
       [](const DEVICEABILITY &a) {
         EXPECT_EQ(+a.ExtTableResolution, 0);
         EXPECT_EQ(+a.TableFlags, 0u);
       }},
      {"table flags",
       [](std::vector<uint8_t> &q) {
         q[125] |= 0x03;        // bits 1/0: the second flag
         q[1024 + 6] = 0xF9;    // table byte 6: bits 0, 3 to 7
       },
       [](const DEVICEABILITY &a) { EXPECT_EQ(+a.TableFlags, 0x2u | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80); }},
      {"hardware JPEG bits cleared by the model",
       [](std::vector<uint8_t> &q) { q[51] |= 0x01, q[52] |= 0x10; },
       [](const DEVICEABILITY &a) { EXPECT_EQ(+a.ImageCompositionBits, 0x0003B9u); }},
      {"ASIC flag pairs",
       [](std::vector<uint8_t> &q) {
         q[98] = 0xC0 | 0x08;  // 6 with 7 set: 0x8; 3 with 2 clear: 0x40
         q[101] = 0x40 | 0x08 | 0x04;  // 7 clear: nothing; 3 with 2 set: 0x80000000
         q[89] |= 0x01;
       },
       [](const DEVICEABILITY &a) { EXPECT_EQ(+a.ASICFunctionFlags, 0x1u | 0x8 | 0x40 | 0x80000000u); }},
      {"feature and extended flags",
       [](std::vector<uint8_t> &q) {
         q[88] = 0x84;          // 0x1, 0x8
         q[91] = 0x60 | 0x01;   // bit 6 wins over bit 5: 0x10000; bit 0: 0x100000; ext bits 4..6 from 2..4: none
         q[92] = 0x03;          // bits 23, 24
         q[97] = 0x88;          // 0x20000000 ; ext 0x1000
         q[101] |= 0x02;        // with byte 100 bit 0 clear: ext 0x80000
         q[120] = 0x04;         // ext 0x20000
         q[125] |= 0x40;        // with 97 bit 3 and 120 bit 2: ext 0x4000000
       },
       [](const DEVICEABILITY &a) {
         EXPECT_EQ(+a.FeatureFlags, 0x1u | 0x8 | 0x10000 | 0x100000 | (1u << 23) | (1u << 24) | 0x20000000u);
         EXPECT_EQ(+a.ExtendedFlags, 0x1000u | 0x80000 | 0x20000 | 0x4000000);
       }},
      {"lists: count cut to 8, offsets outside the record",
       [](std::vector<uint8_t> &q) {
         q[66] = 0x02, q[67] = 0x00;  // list 1 at 512: count 12
         q[512] = 12;
         for (int i = 0; i < 12; ++i) q[513 + i] = uint8_t(i + 1);
         q[68] = 0x30, q[69] = 0x00;  // list 2 at 0x3000: past the record
         q[12] = 0x20, q[13] = 0x00;  // third text at 0x2000: past the record
         q[48] = 0x02, q[49] = 0x00;  // list byte 0 at 512
       },
       [](const DEVICEABILITY &a) {
         EXPECT_EQ(+a.List1Count, 8);
         EXPECT_EQ(+a.List1[7], 8);
         EXPECT_EQ(+a.List2Count, 0);
         EXPECT_STREQ(a.AbilityText3, "");
         EXPECT_EQ(+a.ListByte0, 12);
       }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    sim::Profile p = sim::Profile::Reference();
    r.change(p.inquiry);
    sim::UsbScanner &s = Add(p);
    uint32_t h = StartAndOpen(kName);
    DEVICEABILITY *a = nullptr;
    ASSERT_EQ(api->GetDeviceAbility(0, &h, &a), 0);
    ASSERT_NE(a, nullptr);
    r.check(*a);
    // Filled again in place, with its texts made anew.
    DEVICEABILITY *same = a;
    ASSERT_EQ(api->GetDeviceAbility(0, &h, &a), 0);
    EXPECT_EQ(a, same);
    r.check(*a);
    api->FreeAbility(a);
    EXPECT_EQ(api->TerminateDriver(), 0);
    bed.Remove(s);
  }
  uint32_t none = 3;
  DEVICEABILITY *a = nullptr;
  EXPECT_EQ(api->GetDeviceAbility(0, &none, &a), -2019);
}

TEST_F(DriverUsb, StatusSensorsAndPaperRelease) {
  sim::Profile p = sim::Profile::Reference();
  sim::UsbScanner &s = Add(p);
  uint32_t h = StartAndOpen(kName);
  s.ClearExchanges();

  EXPECT_EQ(api->DeviceStatus(0, &h), 0);
  int64_t sensor = 0;
  uint8_t status = 0xEE;
  EXPECT_EQ(api->SensorStatus(0, &h, &sensor, &status, 0), 0);
  EXPECT_EQ(status, 1);  // paper in the feeder
  sensor = 2;
  EXPECT_EQ(api->SensorStatus(0, &h, &sensor, &status, 0), 0);
  sensor = 1;
  EXPECT_EQ(api->SensorStatus(0, &h, &sensor, &status, 0), 0);
  // Refused before any command.
  sensor = 0;
  EXPECT_EQ(api->SensorStatus(0, &h, &sensor, &status, 2), -2005);
  sensor = 2;
  EXPECT_EQ(api->SensorStatus(0, &h, &sensor, &status, 1), -2005);
  sensor = 9;
  EXPECT_EQ(api->SensorStatus(0, &h, &sensor, &status, 0), -2005);
  EXPECT_EQ(api->ReleasePaper(0, &h, 2, 5, 1), -2005);  // no catch-after-eject bit
  EXPECT_EQ(api->ReleasePaper(0, &h, 2, 5, 0), 0);

  std::vector<sim::Exchange> log = s.Exchanges();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].opcode, 0xE3);
  EXPECT_EQ(log[0].qualifier, 1);
  EXPECT_EQ(log[1].opcode, 0xE8);
  EXPECT_EQ(log[1].qualifier, 0);
  EXPECT_EQ(log[2].opcode, 0xE8);
  EXPECT_EQ(log[2].qualifier, 3);
  EXPECT_EQ(log[3].opcode, 0xE3);
  EXPECT_EQ(log[3].qualifier, 0);
  EXPECT_EQ(log[4].opcode, 0xAA);
  EXPECT_EQ(log[4].dataType, 0x99);
  EXPECT_EQ(s.SentRecords()[0x99], (std::vector<uint8_t>{0, 0, 1, 2, 0, 0, 0}));
  EXPECT_EQ(api->TerminateDriver(), 0);
  bed.Remove(s);

  // A flatbed-only device has paper without asking it.
  sim::Profile fb = sim::Profile::Reference();
  fb.inquiry[54] = 0x00, fb.inquiry[55] = 0x80;
  sim::UsbScanner &f = Add(fb);
  h = StartAndOpen(kName);
  f.ClearExchanges();
  sensor = 0;
  status = 0;
  EXPECT_EQ(api->SensorStatus(0, &h, &sensor, &status, 1), 0);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(f.Exchanges().empty());
}

// KZSetParameter's accept and refuse from the parameter check's rules. A
// refused record leaves the last accepted one in force.
TEST_F(DriverUsb, ScanParameterAcceptAndRefuse) {
  sim::Profile p = sim::Profile::Reference();
  sim::UsbScanner &s = Add(p);
  uint32_t h = StartAndOpen(kName);
  struct Row {
    const char *name;
    void (*change)(SCANPARAMETER_UNION &p);
    int result;
  } rows[] = {
      {"colour at 300 dpi", [](SCANPARAMETER_UNION &) {}, 0},
      {"grey", [](SCANPARAMETER_UNION &p) { p.ScanMode = KZ_SCANMODE_GRAY, p.BitsPerPixel = 8; }, 0},
      {"line art", [](SCANPARAMETER_UNION &p) { p.ScanMode = KZ_SCANMODE_LINEART, p.BitsPerPixel = 1, p.PixelNum = 2480; }, 0},
      {"version 100", [](SCANPARAMETER_UNION &p) { p.Version = 100; }, -2005},
      {"unknown scan mode", [](SCANPARAMETER_UNION &p) { p.ScanMode = 0x99; }, -2005},
      {"halftone not offered", [](SCANPARAMETER_UNION &p) { p.ScanMode = KZ_SCANMODE_HALFTONE; }, -2005},
      {"IR not offered", [](SCANPARAMETER_UNION &p) { p.ScanMode = KZ_SCANMODE_IR; }, -2005},
      {"JPEG refused by the model", [](SCANPARAMETER_UNION &p) { p.ScanMode = 0x03000004; }, -2005},
      {"scan method 6", [](SCANPARAMETER_UNION &p) { p.ScanMethod = 6; }, -2005},
      {"above the maximum resolution", [](SCANPARAMETER_UNION &p) { p.XRes = p.YRes = 1200; }, -2005},
      {"below the model's minimum 75", [](SCANPARAMETER_UNION &p) { p.XRes = p.YRes = 50; }, -2005},
      {"at the model's minimum 75", [](SCANPARAMETER_UNION &p) { p.XRes = p.YRes = 75; }, 0},
      {"X and Y differ", [](SCANPARAMETER_UNION &p) { p.YRes = 600; }, -2005},
      {"4-bit grey off its unit of 2", [](SCANPARAMETER_UNION &p) { p.ScanMode = KZ_SCANMODE_GRAY, p.BitsPerPixel = 4, p.PixelNum = 1001; }, -2005},
      {"4-bit grey on its unit", [](SCANPARAMETER_UNION &p) { p.ScanMode = KZ_SCANMODE_GRAY, p.BitsPerPixel = 4, p.PixelNum = 1000; }, 0},
      {"eject direction without support", [](SCANPARAMETER_UNION &p) { p.ExtParam0 = 1; }, -2005},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    SCANPARAMETER_UNION rec = GoodParameter();
    r.change(rec);
    EXPECT_EQ(api->SetParameter(0, &h, &rec), r.result);
  }
  EXPECT_EQ(api->SetParameter(0, &h, nullptr), -2005);
  uint32_t none = 9;
  SCANPARAMETER_UNION rec = GoodParameter();
  EXPECT_EQ(api->SetParameter(0, &none, &rec), -2019);
  // Storing and checking sends nothing to the device.
  size_t before = s.Exchanges().size();
  EXPECT_EQ(api->SetParameter(0, &h, &rec), 0);
  EXPECT_EQ(s.Exchanges().size(), before);

  // On-device processing needs a device that has it.
  HWIMAGEPROCPARAMETER_UNION hw;
  memset(&hw, 0, sizeof hw);
  hw.Version = 200;
  EXPECT_EQ(api->SetHWProcess(0, &h, &hw, 0), -2005);
}

TEST_F(DriverUsb, HardwareProcessingOnADeviceWithIt) {
  sim::Profile p = sim::Profile::Reference();
  p.inquiry[98] = 0x10;  // an ASIC function: the device processes images itself
  Add(p);
  uint32_t h = StartAndOpen(kName);
  HWIMAGEPROCPARAMETER_UNION hw;
  memset(&hw, 0, sizeof hw);
  hw.Version = 200;
  hw.Rotate = 1;
  EXPECT_EQ(api->SetHWProcess(0, &h, &hw, 0), 0);
  EXPECT_EQ(api->SetHWProcess(0, &h, &hw, 2), 0);
  EXPECT_EQ(api->SetHWProcess(0, &h, &hw, 3), -2005);
  hw.Version = 100;
  EXPECT_EQ(api->SetHWProcess(0, &h, &hw, 1), -2005);
}

// Gamma tables: a table of the device's length is taken as it is, 256
// one-byte values widen into a 512-byte table, anything else is refused, as
// are heads and filters outside the store.
TEST_F(DriverUsb, GammaWideningAndRefusal) {
  struct Row {
    const char *name;
    unsigned bits;
    uint32_t size, filter, head;
    int result;
  } rows[] = {
      {"8-bit device, 256 bytes", 0, 256, 0, 0, 0},
      {"8-bit device, 512 bytes", 0, 512, 1, 1, -2005},
      {"8-bit device, 100 bytes", 0, 100, 1, 1, -2005},
      {"16-bit device, 256 values widened", kWithGamma16, 256, 2, 2, 0},
      {"16-bit device, 512 bytes", kWithGamma16, 512, 3, 1, 0},
      {"16-bit device, 300 bytes", kWithGamma16, 300, 3, 1, -2005},
      {"head 3", 0, 256, 0, 3, -2005},
      {"filter 4 on one head", 0, 256, 4, 1, -2005},
      {"filter 4 on both heads", 0, 256, 4, 0, -2005},
  };
  std::vector<uint8_t> table(512);
  for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(255 - i);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    sim::UsbScanner &s = Add(ProfileWith(r.bits));
    uint32_t h = StartAndOpen(kName);
    EXPECT_EQ(api->SetGamma(0, &h, table.data(), r.size, 8, r.filter, r.head), r.result);
    EXPECT_EQ(api->TerminateDriver(), 0);
    bed.Remove(s);
  }
}

TEST_F(DriverUsb, ImageInformationBeforeAnyPage) {
  Add(sim::Profile::Reference());
  uint32_t h = StartAndOpen(kName);
  IMAGEINFORMATION *info = nullptr;
  ASSERT_EQ(api->RequestImageInfo(0, &h, &info), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(+info->Version, 200);
  EXPECT_EQ(+info->Size, 64);
  EXPECT_EQ(+info->Width, 0u);
  EXPECT_EQ(+info->ScanMode, 0u);
  // Filled again in the same record.
  IMAGEINFORMATION *same = info;
  info->Width = 77;
  ASSERT_EQ(api->RequestImageInfo(0, &h, &info), 0);
  EXPECT_EQ(info, same);
  EXPECT_EQ(+info->Width, 0u);
  EXPECT_EQ(api->MemFree(0, info), 0);
  EXPECT_EQ(api->RequestImageInfo(0, &h, nullptr), -2005);
}

// A device opened in one run of the driver opens again in the next.
TEST_F(DriverUsb, RestartedDriverOpensTheDeviceAgain) {
  sim::UsbScanner &s = Add(sim::Profile::Reference());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    s.ClearExchanges();
    // Controller id: the low half of the argument when it is not 0.
    ASSERT_EQ(api->InitializeDriverEx(0x00070000u | uint32_t(i + 1), nullptr), 0);
    uint32_t h = 0;
    ASSERT_EQ(api->InitializeDevice(0, kName, &h), 0);
    EXPECT_EQ(h, 1u);
    for (const sim::Exchange &e : s.Exchanges()) EXPECT_EQ((e.command[1] << 8) | e.command[2], i + 1);
    EXPECT_EQ(api->DeviceStatus(0, &h), 0);
    EXPECT_EQ(s.Exchanges().size(), 3u);  // inquiry twice, then the sense
    EXPECT_EQ(api->TerminateDriver(), 0);
  }
}

// Two threads talking to one device at once: the device lock keeps their
// exchanges apart, so every call gets its own answer.
TEST_F(DriverUsb, TwoThreadsTalkToOneDevice) {
  sim::UsbScanner &s = Add(sim::Profile::Reference());
  uint32_t h = StartAndOpen(kName);
  s.ClearExchanges();
  std::atomic<int> failures{0};
  auto caller = [&] {
    for (int i = 0; i < 40; ++i) {
      uint32_t hh = h;
      if (api->DeviceStatus(0, &hh) != 0) ++failures;
      int64_t sensor = 0;
      uint8_t status = 0;
      if (api->SensorStatus(0, &hh, &sensor, &status, 0) != 0 || status != 1) ++failures;
    }
  };
  std::thread t1(caller), t2(caller);
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<sim::Exchange> log = s.Exchanges();
  EXPECT_EQ(log.size(), 160u);
  for (const sim::Exchange &e : log) EXPECT_EQ(e.status, 0);
}

// Start and stop while other threads keep calling: every call returns, and
// a stop leaves no thread of the driver behind (the log writer included).
TEST_F(DriverUsb, StopLeavesNoThreadAndCallsDuringStartAndStopAreSafe) {
  ASSERT_TRUE(WriteDebugConf(1));
  sim::UsbScanner &s = Add(sim::Profile::Reference());
  // One run first, so that threads of the test's own bus are already there.
  ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
  EXPECT_EQ(api->TerminateDriver(), 0);
  const int base = ThreadCount();
  ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
  EXPECT_GT(ThreadCount(), base);  // the log writer runs
  EXPECT_EQ(api->TerminateDriver(), 0);
  EXPECT_EQ(WaitThreadCount(base), base) << ThreadNames();

  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  // A stop frees every record (device list, ability) the application still
  // holds, so a record is only read and given back while no stop runs: the
  // test, like an application, keeps its own stop away from records it
  // holds. A start frees nothing and still overlaps those calls. KZMemFree
  // of pointers the driver never handed out still races start and stop.
  std::mutex recordsHeld;
  auto caller = [&] {
    while (!stop.load()) {
      int foreign = 0;
      api->MemFree(0, &foreign);
      api->MemFree(0, nullptr);
      uint32_t h = 1;
      {
        std::lock_guard<std::mutex> held(recordsHeld);
        DEVICEABILITY *a = nullptr;
        int rc = api->GetDeviceAbility(0, &h, &a);
        if (rc == 0) api->FreeAbility(a);
      }
      uint8_t t[256] = {};
      api->SetGamma(0, &h, t, 256, 8, 0, 1);
      api->DeviceStatus(0, &h);
      uint32_t h2 = 0;
      api->InitializeDevice(0, kName, &h2);
      {
        std::lock_guard<std::mutex> held(recordsHeld);
        DEVLIST *list = nullptr;
        uint64_t count = 0;
        if (api->GetDeviceList(0, &list, &count) == 0) api->FreeList(list);
      }
      ++calls;
    }
  };
  std::thread t1(caller), t2(caller);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
    // A round of the callers runs wholly within the started driver (two
    // rounds may have begun before the start).
    const int before = calls.load();
    for (int w = 0; w < 5000 && calls.load() < before + 3; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> held(recordsHeld);
    EXPECT_EQ(api->TerminateDriver(), 0);
  }
  stop = true;
  t1.join();
  t2.join();
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(WaitThreadCount(base), base) << ThreadNames();
  EXPECT_EQ(api->TerminateDriver(), 0);  // a stop without a start
  bed.Remove(s);
}

}  // namespace
