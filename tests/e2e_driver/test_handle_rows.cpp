// Every device call of libkzlld.so with a handle that names no device: a
// null handle pointer, a handle no device has, before the driver starts,
// while it runs and after it stopped. Each answers -2019 at once and talks
// to no device (KZTerminateDevice without a registry answers 0).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "DriverApi.h"
#include "UsbTestbed.h"

namespace {

using namespace e2e;

// Expected result of a call whose handle names no device. ExpectAll compares against it for all
// rows, except KZTerminateDevice while the driver is stopped.
constexpr int kNoDevice = -2019;
constexpr uint32_t kCtrlId = 0x0102;
// The tests that open a device pass this name to InitializeDevice, so a scanner answering to it
// must be on the test bus before that call.
const char *kName = "usb:0x1234:0x00AB:SIM0001";

// Stands in as a non-null callback for KZStartScan and KZStartRead, so that a missing callback
// can't be what makes those rows fail.
int32_t NoCallback(uint32_t, uint32_t *, uint8_t *, uint32_t, int64_t, int64_t, STATUSLIST *) { return 0; }

// One driver call with its other arguments already fixed. The name labels failures, and ExpectAll
// also compares it as text, so renaming KZTerminateDevice here changes which result is expected.
struct Row {
  const char *name;
  // The handle goes in by pointer, so one row serves a real handle, an unknown one and a null
  // pointer alike.
  std::function<long(DriverApi &, uint32_t *)> call;
};

// Arguments other than the handle are well formed, so only the handle
// decides the result.
std::vector<Row> Rows() {
  // Static for two reasons: the lambdas capture nothing and may still name it, and it outlives
  // this function, whose returned rows run later. It starts zeroed and is shared, so anything a
  // call wrote into it would be seen by later rows.
  static uint8_t buffer[4096];
  // Filled from GoodParameter once, on the first call of Rows, then reused by each later pass.
  static SCANPARAMETER_UNION parameter = GoodParameter();
  return {
      {"KZGetDeviceAbility", [](DriverApi &a, uint32_t *h) { DEVICEABILITY *p = nullptr; return a.GetDeviceAbility(0, h, &p); }},
      {"KZDeviceStatus", [](DriverApi &a, uint32_t *h) { return a.DeviceStatus(0, h); }},
      {"KZSetParameter", [](DriverApi &a, uint32_t *h) { return a.SetParameter(0, h, &parameter); }},
      {"KZSetHWProcess", [](DriverApi &a, uint32_t *h) {
         // The record is cleared first and Version and Size are set afterwards; the other order
         // would wipe them.
         HWIMAGEPROCPARAMETER_UNION r;
         memset(&r, 0, sizeof r);
         r.Version = 200;
         r.Size = sizeof r;
         return a.SetHWProcess(0, h, &r, 1);
       }},
      {"KZSetGamma", [](DriverApi &a, uint32_t *h) { return a.SetGamma(0, h, buffer, 256, 8, 1, 0); }},
      {"KZRequestImageInfo", [](DriverApi &a, uint32_t *h) { IMAGEINFORMATION *p = nullptr; return a.RequestImageInfo(0, h, &p); }},
      {"KZSensorStatus", [](DriverApi &a, uint32_t *h) {
         int64_t s = 0;
         uint8_t st = 0;
         return a.SensorStatus(0, h, &s, &st, 0);
       }},
      {"KZReleasePaper", [](DriverApi &a, uint32_t *h) { return a.ReleasePaper(0, h, 0, 1, 0); }},
      {"KZStartJob", [](DriverApi &a, uint32_t *h) { return a.StartJob(0, h); }},
      {"KZStartScan", [](DriverApi &a, uint32_t *h) { return a.StartScan(0, h, NoCallback, 0); }},
      {"KZStopScan", [](DriverApi &a, uint32_t *h) { return a.StopScan(0, h, 1); }},
      {"KZStopJob", [](DriverApi &a, uint32_t *h) { return a.StopJob(0, h); }},
      {"KZReadNVMData", [](DriverApi &a, uint32_t *h) { void *p = nullptr; return a.ReadNVMData(0, h, &p, 0); }},
      {"KZWriteNVMData", [](DriverApi &a, uint32_t *h) { return a.WriteNVMData(0, h, 1, 1, buffer, 0); }},
      {"KZTestNVM", [](DriverApi &a, uint32_t *h) { return a.TestNVM(0, h); }},
      {"KZInitializeNVM", [](DriverApi &a, uint32_t *h) {
         // The shared byte buffer stands in for the record here and in the rows below that cast
         // it. Its content doesn't matter, since the handle must be refused first.
         return a.InitializeNVM(0, h, reinterpret_cast<KZ_NVM_FACTORY_RECORD *>(buffer));
       }},
      {"KZGeneralOperation", [](DriverApi &a, uint32_t *h) { return a.GeneralOperation(0, h, 1, 0x4014, 6, 8, buffer); }},
      {"KZReadPushButton", [](DriverApi &a, uint32_t *h) { KZ_BUTTON_STATUS *p = nullptr; return a.ReadPushButton(0, h, &p); }},
      {"KZSendRawDataControl", [](DriverApi &a, uint32_t *h) { return a.SendRawDataControl(0, h, buffer); }},
      {"KZShadingCalibration", [](DriverApi &a, uint32_t *h) { return a.ShadingCalibration(0, h, 0); }},
      {"KZReadFlashRAMInfo", [](DriverApi &a, uint32_t *h) {
         return a.ReadFlashRAMInfo(0, h, reinterpret_cast<KZ_FLASHRAM_INFO *>(buffer));
       }},
      {"KZReadFlashRAMData", [](DriverApi &a, uint32_t *h) { return a.ReadFlashRAMData(0, h, buffer, 64); }},
      {"KZSCSICommand", [](DriverApi &a, uint32_t *h) {
         return a.SCSICommand(0, h, reinterpret_cast<KZ_SCSI_COMMAND *>(buffer));
       }},
      {"KZUSBBypass", [](DriverApi &a, uint32_t *h) {
         // The second pointer starts 64 bytes into the same buffer, so the two arguments are
         // distinct, non-null addresses.
         return a.USBBypass(0, h, reinterpret_cast<KZ_USB_BYPASS *>(buffer), buffer + 64);
       }},
      {"KZResetCalibrationData", [](DriverApi &a, uint32_t *h) { uint32_t s = 0; return a.ResetCalibrationData(0, h, &s); }},
      {"KZDoCalibrationData", [](DriverApi &a, uint32_t *h) { return a.DoCalibrationData(0, h); }},
      {"KZIOLock", [](DriverApi &a, uint32_t *h) { return a.IOLock(0, h); }},
      {"KZIOUnlock", [](DriverApi &a, uint32_t *h) { return a.IOUnlock(0, h); }},
      {"KZSendControlRawData", [](DriverApi &a, uint32_t *h) { return a.SendControlRawData(0, h, buffer, buffer + 64); }},
      {"KZReadRawData", [](DriverApi &a, uint32_t *h) { return a.ReadRawData(0, h, buffer, 64); }},
      {"KZReadUltraSonicRawData", [](DriverApi &a, uint32_t *h) { return a.ReadUltraSonicRawData(0, h, buffer, 64); }},
      {"KZGetImprinterAbility", [](DriverApi &a, uint32_t *h) { uint8_t *p = nullptr; return a.GetImprinterAbility(0, h, &p); }},
      {"KZSetImprinterParameter", [](DriverApi &a, uint32_t *h) {
         // The last four pointers are null, yet the row still expects the result for the handle.
         return a.SetImprinterParameter(0, h, reinterpret_cast<KZ_ImprinterParameter *>(buffer), nullptr, nullptr,
                                        nullptr, nullptr);
       }},
      {"KZSendImageInfo", [](DriverApi &a, uint32_t *h) {
         // Describes a small 8 by 8 image at 8 bits a pixel, with Version and Size filled in after
         // the clearing.
         SENDIMAGEINFORMATION_UNION r;
         memset(&r, 0, sizeof r);
         r.Version = 200;
         r.Size = sizeof r;
         r.ImageWidth = 8;
         r.ImageHeight = 8;
         r.BitsPerPixel = 8;
         return a.SendImageInfo(0, h, &r);
       }},
      {"KZStartSend", [](DriverApi &a, uint32_t *h) { return a.StartSend(0, h); }},
      {"KZSendImageData", [](DriverApi &a, uint32_t *h) { return a.SendImageData(0, h, buffer, 64); }},
      {"KZStopSend", [](DriverApi &a, uint32_t *h) { return a.StopSend(0, h); }},
      {"KZStartRead", [](DriverApi &a, uint32_t *h) { return a.StartRead(0, h, NoCallback, 0); }},
      {"KZStopRead", [](DriverApi &a, uint32_t *h) { return a.StopRead(0, h); }},
      {"KZTerminateDevice", [](DriverApi &a, uint32_t *h) { return a.TerminateDevice(0, h); }},
  };
}

// The loaded library is shared by the whole suite, while the test bus and scanner are new for each
// test. Driver state therefore outlives a test unless TearDown stops the driver. The bus is a
// member, so it is destroyed after TearDown, when the driver no longer runs.
class HandleRows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    api = new DriverApi;
    ASSERT_TRUE(api->Load());
  }
  // A failed assertion here makes gtest skip the test body, so the tests can use scanner without
  // checking it for null.
  void SetUp() override {
    ASSERT_TRUE(bed.Valid());
    scanner = &bed.Add(ProfileWith(kWithNVM));
  }
  // Runs even when an assertion ended the test early, so the next test finds the driver stopped.
  // The result is ignored because some tests never start the driver or have already stopped it.
  void TearDown() override { api->TerminateDriver(); }

  // Runs every row with the handle pointer; `stopped` is true when the
  // driver has no registry.
  void ExpectAll(const char *state, uint32_t *h, bool stopped) {
    // Rows builds a new list on each pass, and the loop keeps it alive until the last row has run.
    for (const Row &row : Rows()) {
      SCOPED_TRACE(std::string(row.name) + " " + state);
      // Emptied before each call, so that the check for an empty log below concerns this row
      // alone.
      scanner->ClearExchanges();
      // The condition groups as (stopped && name matches) ? 0 : kNoDevice. With stopped true,
      // KZTerminateDevice wants 0 and KZStartJob wants -2019; with stopped false, both want -2019.
      const long want = stopped && strcmp(row.name, "KZTerminateDevice") == 0 ? 0 : kNoDevice;
      EXPECT_EQ(row.call(*api, h), want);
      EXPECT_TRUE(scanner->Exchanges().empty());
    }
  }

  static DriverApi *api;
  kzt::UsbTestbed bed;
  // Points to a scanner held by bed and doesn't own it. A test that removes that scanner must set
  // this again before using it.
  sim::UsbScanner *scanner = nullptr;
};
DriverApi *HandleRows::api = nullptr;

TEST_F(HandleRows, BeforeTheDriverStarts) {
  // InitializeDriver has not been called in this test, so the number 1 can't belong to an opened
  // device.
  uint32_t h = 1;
  ExpectAll("handle 1", &h, true);
  ExpectAll("null handle pointer", nullptr, true);
}

TEST_F(HandleRows, WhileTheDriverRuns) {
  ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
  uint32_t opened = 0;
  ASSERT_EQ(api->InitializeDevice(0, kName, &opened), 0);
  // Covers the smallest and largest 32-bit values, both sides of 128 and one value in between.
  for (uint32_t v : {0u, 99u, 127u, 128u, 0xFFFFFFFFu}) {
    // The driver picks the number of the opened device, which may be in this list. If it is 0,
    // that value is skipped and the other four still run.
    if (v == opened) continue;
    uint32_t h = v;
    // The temporary string lives until the whole call has returned, so the pointer from c_str
    // stays valid inside ExpectAll.
    ExpectAll(("handle " + std::to_string(v)).c_str(), &h, false);
  }
  ExpectAll("null handle pointer", nullptr, false);
  // The opened device still answers.
  EXPECT_EQ(api->DeviceStatus(0, &opened), 0);
}

TEST_F(HandleRows, AfterTheDriverStopped) {
  ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
  // Keeps its number after the driver stops, which gives the rows a handle that was once good.
  uint32_t h = 0;
  ASSERT_EQ(api->InitializeDevice(0, kName, &h), 0);
  // Asserted, because the rows below expect the results of a stopped driver and would mislead if
  // it still ran.
  ASSERT_EQ(api->TerminateDriver(), 0);
  ExpectAll("opened handle", &h, true);
  ExpectAll("null handle pointer", nullptr, true);
}


// A null record, buffer or result pointer on an opened device: -2005 before
// any device command.
TEST_F(HandleRows, NullRecordsOnAnOpenedDevice) {
  ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
  uint32_t h = 0;
  ASSERT_EQ(api->InitializeDevice(0, kName, &h), 0);
  // These three are the non-null partners in the calls that take two pointers. They are static so
  // that the lambdas can use them without a capture.
  static uint8_t b[64];
  static int64_t sensor;
  static uint8_t status;
  // The handle is valid here, so the null argument decides the result. KZSensorStatus and
  // KZSendControlRawData have two rows each, with one pointer null at a time, so each pointer is
  // checked separately.
  const Row rows[] = {
      {"KZGetDeviceAbility", [](DriverApi &a, uint32_t *p) { return a.GetDeviceAbility(0, p, nullptr); }},
      {"KZSetParameter", [](DriverApi &a, uint32_t *p) { return a.SetParameter(0, p, nullptr); }},
      {"KZSetHWProcess", [](DriverApi &a, uint32_t *p) { return a.SetHWProcess(0, p, nullptr, 1); }},
      {"KZSetGamma", [](DriverApi &a, uint32_t *p) { return a.SetGamma(0, p, nullptr, 256, 8, 1, 1); }},
      {"KZRequestImageInfo", [](DriverApi &a, uint32_t *p) { return a.RequestImageInfo(0, p, nullptr); }},
      {"KZSensorStatus sensor", [](DriverApi &a, uint32_t *p) { return a.SensorStatus(0, p, nullptr, &status, 0); }},
      {"KZSensorStatus status", [](DriverApi &a, uint32_t *p) { return a.SensorStatus(0, p, &sensor, nullptr, 0); }},
      {"KZReadNVMData", [](DriverApi &a, uint32_t *p) { return a.ReadNVMData(0, p, nullptr, 0); }},
      {"KZWriteNVMData", [](DriverApi &a, uint32_t *p) { return a.WriteNVMData(0, p, 1, 1, nullptr, 0); }},
      {"KZGeneralOperation", [](DriverApi &a, uint32_t *p) { return a.GeneralOperation(0, p, 1, 0x4014, 6, 8, nullptr); }},
      {"KZReadPushButton", [](DriverApi &a, uint32_t *p) { return a.ReadPushButton(0, p, nullptr); }},
      {"KZSendRawDataControl", [](DriverApi &a, uint32_t *p) { return a.SendRawDataControl(0, p, nullptr); }},
      {"KZReadFlashRAMInfo", [](DriverApi &a, uint32_t *p) { return a.ReadFlashRAMInfo(0, p, nullptr); }},
      {"KZReadFlashRAMData", [](DriverApi &a, uint32_t *p) { return a.ReadFlashRAMData(0, p, nullptr, 64); }},
      {"KZSCSICommand", [](DriverApi &a, uint32_t *p) { return a.SCSICommand(0, p, nullptr); }},
      {"KZUSBBypass", [](DriverApi &a, uint32_t *p) { return a.USBBypass(0, p, nullptr, nullptr); }},
      {"KZResetCalibrationData", [](DriverApi &a, uint32_t *p) { return a.ResetCalibrationData(0, p, nullptr); }},
      {"KZSendControlRawData in", [](DriverApi &a, uint32_t *p) { return a.SendControlRawData(0, p, nullptr, b); }},
      {"KZSendControlRawData out", [](DriverApi &a, uint32_t *p) { return a.SendControlRawData(0, p, b, nullptr); }},
      {"KZReadRawData", [](DriverApi &a, uint32_t *p) { return a.ReadRawData(0, p, nullptr, 64); }},
      {"KZReadUltraSonicRawData", [](DriverApi &a, uint32_t *p) { return a.ReadUltraSonicRawData(0, p, nullptr, 64); }},
      {"KZSendImageInfo", [](DriverApi &a, uint32_t *p) { return a.SendImageInfo(0, p, nullptr); }},
      {"KZSendImageData", [](DriverApi &a, uint32_t *p) { return a.SendImageData(0, p, nullptr, 64); }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    scanner->ClearExchanges();
    EXPECT_EQ(row.call(*api, &h), -2005);
    EXPECT_TRUE(scanner->Exchanges().empty());
  }
  // The refused calls must leave the device open and usable.
  EXPECT_EQ(api->DeviceStatus(0, &h), 0);
}

// ---- calls while a job runs -------------------------------------------------------------

std::atomic<int> g_PageEnds{0};
// Counts the -2022 codes in the status list; the test waits on this count. Other codes are
// ignored. The counter is atomic because the driver may call this from another thread while the
// test polls.
int32_t PageEndCallback(uint32_t, uint32_t *, uint8_t *, uint32_t, int64_t, int64_t, STATUSLIST *list) {
  for (int64_t c : list->Codes)
    if (c == -2022) ++g_PageEnds;
  return 0;
}

// Between two pages of a job the status, start and setter calls answer
// without a device command: the status with busy, a second job start with
// busy, the setters only compare (the record in force 0, another one busy:
// it is not taken), the paper sensor with the last media status and the
// push button with zeros.
TEST_F(HandleRows, BetweenThePagesOfAJob) {
  // The profile must be complete before the scanner is added, so the one plugged in by SetUp is
  // replaced instead of changed.
  sim::Profile p = ProfileWith(kWithNVM);
  p.inquiry[54] = 0x00;
  p.inquiry[55] = 0xF4;  // flatbed and feeder
  // Two sheets: one for the page scanned before the rows and one for the page after them.
  p.sheets.assign(2, sim::Sheet{8, 8});
  api->TerminateDriver();
  // The earlier scanner leaves the bus first, so that kName finds the one with this profile. The
  // old pointer is replaced on the next line.
  bed.Remove(*scanner);
  scanner = &bed.Add(p);
  ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
  uint32_t h = 0;
  ASSERT_EQ(api->InitializeDevice(0, kName, &h), 0);
  SCANPARAMETER_UNION prm = GoodParameter();
  prm.Width = prm.PixelNum = 64;
  prm.Length = prm.LineNum = 8;
  // 64 pixels at 8 bits each make 64 bytes a line, so these fields have to change together.
  prm.BytesPerLine = 64;
  prm.ScanMode = KZ_SCANMODE_GRAY;
  prm.BitsPerPixel = 8;
  ASSERT_EQ(api->SetParameter(0, &h, &prm), 0);
  ASSERT_EQ(api->StartJob(0, &h), 0);
  // Reset before the scan starts; a reset afterwards could lose a page end that had already
  // arrived.
  g_PageEnds = 0;
  ASSERT_EQ(api->StartScan(0, &h, PageEndCallback, 0), 0);
  // Waits at most 500 times 10 ms, about 5 seconds, and leaves as soon as a page end is counted.
  // The assertion after it tells a timeout from success.
  for (int i = 0; i < 500 && g_PageEnds == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(g_PageEnds.load(), 0);
  // Ends the page but leaves the job open, which is the state the rows below need.
  ASSERT_EQ(api->StopScan(0, &h, 0), 0);

  // The identity table maps each value to itself and is expected to match the gamma in force,
  // though this test never set one. The zero table differs from it and must be answered with busy.
  static uint8_t identity[256], zeros[256];
  for (int i = 0; i < 256; ++i) identity[i] = uint8_t(i);
  static SCANPARAMETER_UNION same, other;
  same = other = prm;
  // Only the resolution differs from the record in force. It must stay unlike the one
  // GoodParameter gives, or this row would compare as equal and answer 0.
  other.XRes = other.YRes = 150;
  // Like Row, with its own expected result, because the calls answer differently while a job is
  // open.
  struct JobRow {
    const char *name;
    std::function<long(DriverApi &, uint32_t *)> call;
    long want;
  };
  const JobRow rows[] = {
      {"KZDeviceStatus", [](DriverApi &a, uint32_t *q) { return a.DeviceStatus(0, q); }, -2001},
      {"KZStartJob", [](DriverApi &a, uint32_t *q) { return a.StartJob(0, q); }, -2001},
      {"KZSetParameter same", [](DriverApi &a, uint32_t *q) { return a.SetParameter(0, q, &same); }, 0},
      {"KZSetParameter other", [](DriverApi &a, uint32_t *q) { return a.SetParameter(0, q, &other); }, -2001},
      {"KZSetGamma same", [](DriverApi &a, uint32_t *q) { return a.SetGamma(0, q, identity, 256, 8, 1, 1); }, 0},
      {"KZSetGamma other", [](DriverApi &a, uint32_t *q) { return a.SetGamma(0, q, zeros, 256, 8, 1, 1); }, -2001},
      {"KZSensorStatus", [](DriverApi &a, uint32_t *q) {
         int64_t sensor = 0;
         // A marker value: if the call returns 0 but leaves 0xEE in place, the row returns -1 and
         // fails against the wanted 0.
         uint8_t status = 0xEE;
         long r = a.SensorStatus(0, q, &sensor, &status, 1);
         return r == 0 && status == 0xEE ? -1 : r;  // the status byte is written
       }, 0},
      {"KZReadPushButton", [](DriverApi &a, uint32_t *q) {
         KZ_BUTTON_STATUS *b = nullptr;
         long r = a.ReadPushButton(0, q, &b);
         if (r == 0 && b) {
           const uint8_t *bytes = reinterpret_cast<const uint8_t *>(b);
           for (int i = 0; i < 20; ++i)
             if (bytes[i]) r = -1;  // all zero while the job runs
         }
         // The record is released after its bytes have been checked, since r alone carries the
         // outcome out of the lambda.
         a.MemFree(0, b);
         return r;
       }, 0},
  };
  // The job may still send its own commands after the page stop; the rows
  // look for the ones these calls would send: request sense, media check,
  // the button read and the processing reset block.
  auto rowCommands = [](const std::vector<sim::Exchange> &log) {
    // Opcodes 0xA8 and 0xAA count only with the listed data type. A 0xA8 with another type is left
    // out, so the job's own traffic doesn't fail a row.
    std::vector<sim::Exchange> out;
    for (const sim::Exchange &e : log)
      if (e.opcode == 0xE3 || e.opcode == 0xE8 || (e.opcode == 0xA8 && e.dataType == 0xA1) ||
          (e.opcode == 0xAA && e.dataType == 0x98))
        out.push_back(e);
    return out;
  };
  for (const JobRow &row : rows) {
    SCOPED_TRACE(row.name);
    scanner->ClearExchanges();
    EXPECT_EQ(row.call(*api, &h), row.want);
    EXPECT_TRUE(rowCommands(scanner->Exchanges()).empty()) << Describe(Commands(scanner->Exchanges()));
  }
  // The job's parameters stayed: the second page comes as the first.
  g_PageEnds = 0;
  // No new StartJob or SetParameter comes before this, so the page depends on the job and record
  // still in force after the refused setters.
  ASSERT_EQ(api->StartScan(0, &h, PageEndCallback, 0), 0);
  for (int i = 0; i < 500 && g_PageEnds == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Not an assertion that ends the test, so the page and the job are still stopped below if no
  // page end came.
  EXPECT_GT(g_PageEnds.load(), 0);
  EXPECT_EQ(api->StopScan(0, &h, 0), 0);
  EXPECT_EQ(api->StopJob(0, &h), 0);
  // After the job the status talks to the device again.
  scanner->ClearExchanges();
  EXPECT_EQ(api->DeviceStatus(0, &h), 0);
  // The counterpart of the KZDeviceStatus row above: that one answered -2001 without a command,
  // while this one must reach the device.
  EXPECT_FALSE(scanner->Exchanges().empty());
}

// The stops on an opened device without a job or page: 0 and no command
// (no imprinter to reset), and the device answers as before.
TEST_F(HandleRows, StopsWithoutAJob) {
  ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
  uint32_t h = 0;
  ASSERT_EQ(api->InitializeDevice(0, kName, &h), 0);
  // The rows run in order on one device, so each later stop also follows the earlier ones and must
  // still answer 0.
  const Row rows[] = {
      {"KZStopScan", [](DriverApi &a, uint32_t *p) { return a.StopScan(0, p, 0); }},
      {"KZStopScan cancel", [](DriverApi &a, uint32_t *p) { return a.StopScan(0, p, 1); }},
      {"KZStopJob", [](DriverApi &a, uint32_t *p) { return a.StopJob(0, p); }},
      {"KZStopRead", [](DriverApi &a, uint32_t *p) { return a.StopRead(0, p); }},
      {"KZStopSend", [](DriverApi &a, uint32_t *p) { return a.StopSend(0, p); }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    scanner->ClearExchanges();
    EXPECT_EQ(row.call(*api, &h), 0);
    EXPECT_TRUE(scanner->Exchanges().empty()) << Describe(Commands(scanner->Exchanges()));
  }
  EXPECT_EQ(api->DeviceStatus(0, &h), 0);
}

}  // namespace
