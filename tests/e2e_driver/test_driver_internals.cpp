// The device calls against the simulated scanner in process (a registry
// over a test transport), looking at the device item the calls leave: the
// gamma store and KZSetGamma's widening, the scan parameter kept after a
// refusal, calls during a job, the NVM record of the first open and the
// image information record.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "../device_cmd/SimTransport.h"
#include "DriverApi.h"
#include "kzapi/kzapi_internal.h"
#include "models/CLLDMemoryManager.h"
#include "models/CScanner.h"

namespace {

using namespace kz;

sim::UsbScanner *gScanner = nullptr;
sim::Profile gProfile;

bool ListOne(KzDrvDeviceInformation **list, uint32_t *count, KzIoAcceptDevice) {
  *list = new KzDrvDeviceInformation[1];
  memset(*list, 0, sizeof(KzDrvDeviceInformation));
  (*list)->dwInterfaceKind = KZ_IF_USB;
  (*list)->Address.usb.wVendorId = gProfile.vendorId;
  (*list)->Address.usb.wProductId = gProfile.productId;
  snprintf((*list)->szSerialNumber, sizeof((*list)->szSerialNumber), "%s", gProfile.serial.c_str());
  *count = 1;
  return true;
}
IoObject *CreateSim(KzDrvDeviceInformation *) { return new kztest::SimTransport(*gScanner, 0x0102, gProfile); }
const IoObjectEntry kTable[] = {{&ListOne, &CreateSim}, {nullptr, nullptr}};

class DriverInternals : public ::testing::Test {
 protected:
  // A registry over the simulated scanner of profile p, with the device
  // opened as handle 1 (result of the open in `opened`).
  void Open(const sim::Profile &p) {
    gProfile = p;
    scanner = std::make_unique<sim::UsbScanner>(p);
    gScanner = scanner.get();
    pMemManager = new CLLDMemoryManager();
    pManager = new CScannerManager(kTable);
    opened = KZInitializeDevice(0, "usb:0x1234:0x00AB:SIM0001", &h);
    item = pManager->GetTargetScannerItem(1);
    ASSERT_NE(item, nullptr);
  }
  void TearDown() override {
    delete pManager;
    pManager = nullptr;
    delete pMemManager;
    pMemManager = nullptr;
    scanner.reset();
  }
  std::vector<uint8_t> Table(uint32_t head, uint32_t filter) const {
    const uint32_t n = item->wGammaRearOffset / 4;
    const uint8_t *t = item->pbyGammaTable + (head - 1) * item->wGammaRearOffset + filter * n;
    return std::vector<uint8_t>(t, t + n);
  }

  std::unique_ptr<sim::UsbScanner> scanner;
  uint32_t h = 0;
  int opened = -1;
  CScannerManagerScannerItem *item = nullptr;
};

std::vector<uint8_t> Identity(uint32_t n) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(i);
  return v;
}

TEST_F(DriverInternals, GammaStoreAndWidening) {
  Open(e2e::ProfileWith(e2e::kWithGamma16));
  ASSERT_EQ(opened, 0);
  ASSERT_EQ(item->wGammaRearOffset, 2048);  // 16-bit entries: 512-byte tables
  for (uint32_t head = 1; head <= 2; ++head)
    for (uint32_t f = 0; f < 4; ++f) EXPECT_EQ(Table(head, f), Identity(512));

  std::vector<uint8_t> values(256);
  for (int i = 0; i < 256; ++i) values[i] = uint8_t(255 - i);
  std::vector<uint8_t> widened(512);
  for (int i = 0; i < 256; ++i) widened[2 * i] = 0, widened[2 * i + 1] = values[i];

  // Both heads, filter 0: tables 1 to 3 of each head, never table 0.
  item->blBackgroundCleared = 0;
  ASSERT_EQ(KZSetGamma(0, &h, values.data(), 256, 8, 0, 0), 0);
  for (uint32_t head = 1; head <= 2; ++head) {
    EXPECT_EQ(Table(head, 0), Identity(512));
    for (uint32_t f = 1; f < 4; ++f) EXPECT_EQ(Table(head, f), widened);
  }
  EXPECT_EQ(item->blBackgroundCleared, 1u);
  // One head, filter 0: that head's table 0 only.
  ASSERT_EQ(KZSetGamma(0, &h, values.data(), 256, 8, 0, 1), 0);
  EXPECT_EQ(Table(1, 0), widened);
  EXPECT_EQ(Table(2, 0), Identity(512));

  // During a job a different table is refused and the store stays.
  item->blJobRunning = 1;
  std::vector<uint8_t> other(512, 7);
  EXPECT_EQ(KZSetGamma(0, &h, other.data(), 512, 16, 2, 2), KZ_SCANNER_BUSY);
  EXPECT_EQ(Table(2, 2), widened);
  EXPECT_EQ(KZSetGamma(0, &h, widened.data(), 512, 16, 2, 2), 0);  // the same table
  item->blJobRunning = 0;
}

TEST_F(DriverInternals, EightBitGammaStore) {
  Open(sim::Profile::Reference());
  ASSERT_EQ(opened, 0);
  EXPECT_EQ(item->wGammaRearOffset, 1024);
  for (uint32_t f = 0; f < 4; ++f) EXPECT_EQ(Table(2, f), Identity(256));
}

TEST_F(DriverInternals, RefusedParameterIsNotKeptAndJobParametersStay) {
  sim::Profile p = sim::Profile::Reference();
  p.inquiry[56] = 0x30;  // IR and UV light sources
  Open(p);
  ASSERT_EQ(opened, 0);
  SCANPARAMETER_UNION a = e2e::GoodParameter();
  ASSERT_EQ(KZSetParameter(0, &h, &a), 0);
  SCANPARAMETER_UNION refused = a;
  refused.XRes = refused.YRes = 2400;
  EXPECT_EQ(KZSetParameter(0, &h, &refused), KZ_PARAMETER_ERROR);
  SCANPARAMETER_UNION kept;
  item->pScanner->GetAPScanParameter(&kept);
  EXPECT_EQ(memcmp(&kept, &a, sizeof a), 0);

  // UV with IR is kept as IR and UV.
  SCANPARAMETER_UNION uvir = a;
  uvir.ScanMode = 0x08000007;
  ASSERT_EQ(KZSetParameter(0, &h, &uvir), 0);
  item->pScanner->GetAPScanParameter(&kept);
  EXPECT_EQ(+kept.ScanMode, 0x09000006u);

  // During a job: the same record passes, another is refused and not taken.
  item->blJobRunning = 1;
  size_t before = scanner->Exchanges().size();
  EXPECT_EQ(KZSetParameter(0, &h, &kept), 0);
  EXPECT_EQ(KZSetParameter(0, &h, &a), KZ_SCANNER_BUSY);
  SCANPARAMETER_UNION now;
  item->pScanner->GetAPScanParameter(&now);
  EXPECT_EQ(+now.ScanMode, 0x09000006u);
  // Status calls answer without the device.
  EXPECT_EQ(KZDeviceStatus(0, &h), KZ_SCANNER_BUSY);
  item->byMediaStatus = 0x03;
  int64_t sensor = 0;
  uint8_t status = 0;
  EXPECT_EQ(KZSensorStatus(0, &h, &sensor, &status, 1), 0);
  EXPECT_EQ(status, 0x03);
  EXPECT_EQ(scanner->Exchanges().size(), before);
  item->blJobRunning = 0;
}

TEST_F(DriverInternals, HardwareProcessingSlots) {
  sim::Profile p = sim::Profile::Reference();
  p.inquiry[99] = 0x01;
  Open(p);
  ASSERT_EQ(opened, 0);
  ASSERT_EQ(item->blASICImageProcess, 1);
  HWIMAGEPROCPARAMETER_UNION r;
  memset(&r, 0, sizeof r);
  r.Version = 200;
  r.BlurLevel = 3;
  ASSERT_EQ(KZSetHWProcess(0, &h, &r, 2), 0);
  EXPECT_EQ(+item->pScanner->APHWImageProcParm[0].BlurLevel, 0);  // front untouched
  EXPECT_EQ(+item->pScanner->APHWImageProcParm[1].BlurLevel, 3);
  EXPECT_EQ(item->pScanner->blHWProcessSet, 1);
  EXPECT_EQ(item->pScanner->blHWImageDeform, 0);
  r.CropDeskew = 1;
  ASSERT_EQ(KZSetHWProcess(0, &h, &r, 0), 0);
  EXPECT_EQ(+item->pScanner->APHWImageProcParm[0].CropDeskew, 1);
  EXPECT_EQ(item->pScanner->blHWImageDeform, 1);
}

TEST_F(DriverInternals, NVMRecordOfTheFirstOpen) {
  sim::Profile p = e2e::ProfileWith(e2e::kWithNVM);
  // Form 2, 256 bytes; PadScanCount (offset 5) big-endian 0x01020304.
  p.nvm[5] = 1, p.nvm[6] = 2, p.nvm[7] = 3, p.nvm[8] = 4;
  Open(p);
  ASSERT_EQ(opened, 0);
  EXPECT_EQ(item->pScanner->byNVMType, 2);
  uint32_t pad = 0;
  memcpy(&pad, item->pScanner->NVMData2 + 5, 4);
  EXPECT_EQ(pad, 0x01020304u);
  EXPECT_EQ(item->pScanner->NVMData2[2], 200);
}

TEST_F(DriverInternals, NVMLengthBeyondTheRecordFailsTheOpen) {
  sim::Profile p = e2e::ProfileWith(e2e::kWithNVM);
  p.nvm.assign(600, 0);
  p.nvm[2] = 2;
  p.nvm[3] = 600 >> 8, p.nvm[4] = 600 & 0xFF;  // longer than any record
  Open(p);
  EXPECT_EQ(opened, KZ_UNKNOWN_ERROR);
  EXPECT_EQ(item->blDeviceInitialized, 0);
  // Only the head was read.
  std::vector<e2e::Cmd> got = e2e::Commands(scanner->Exchanges());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE((got[2] == e2e::Cmd{0xA8, 0x69, 5}));
}

TEST_F(DriverInternals, ImageInformationKinds) {
  Open(sim::Profile::Reference());
  ASSERT_EQ(opened, 0);
  struct Row {
    uint32_t kind, mode;
  } rows[] = {{1, 0}, {2, 1}, {4, 5}, {8, 2}, {16, 2}, {32, 2}, {64, 4}, {128, 4},
              {256, 4}, {512, 4}, {1024, 6}, {2048, 7}, {3, 0}, {4096, 0}};
  IMAGEINFORMATION *info = nullptr;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.kind);
    item->ImageInfo[KZ_IMAGEINFO_WIDTH] = 2480;
    item->ImageInfo[KZ_IMAGEINFO_HEIGHT] = 3508;
    item->ImageInfo[KZ_IMAGEINFO_SIZE] = 2480 * 3508;
    item->ImageInfo[KZ_IMAGEINFO_BYTES_PER_LINE] = 2480;
    item->ImageInfo[KZ_IMAGEINFO_KIND] = r.kind;
    item->ImageInfo[KZ_IMAGEINFO_JPEG_DRI] = 16;
    ASSERT_EQ(KZRequestImageInfo(0, &h, &info), 0);
    EXPECT_EQ(+info->ScanMode, r.mode);
    EXPECT_EQ(+info->Width, 2480u);
    EXPECT_EQ(+info->Height, 3508u);
    EXPECT_EQ(+info->ImageSize, 2480u * 3508);
    EXPECT_EQ(+info->BytesPerLine, 2480u);
    EXPECT_EQ(+info->JPEGDRI, 16);
  }
  EXPECT_EQ(pMemManager->UsedCount(), 1u);  // one record, filled again each time
}

}  // namespace
