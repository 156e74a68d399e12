// MICR lines reach the application: the classic engine in this process
// over the simulated scanner's device core, behind a transport with a MICR
// reader that reads each sheet's line (the USB transports of the builds
// have none). A batch of feeder pages with MICR enabled through the
// GeneralOperation tag; after each page's StopScan, GetMicrData hands out
// that sheet's record and text.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CHelvane.h"
#include "ClassicEngine.h"
#include "ClassicScanner.h"
#include "KzDrvState.h"
#include "ScannerModel.h"
#include "tests/support/ClassicDeviceIo.h"

namespace {

constexpr uint16_t kTagEnableMicr = 0x400B;

// The record and text of a sheet's MICR line.
uint32_t RecordOf(uint32_t sheet) { return 100 + sheet; }
std::string TextOf(uint32_t sheet) { return "C0123456789A" + std::to_string(sheet) + "C"; }

class MicrIo : public classictest::ClassicDeviceIo {
 public:
  using ClassicDeviceIo::ClassicDeviceIo;
  uint8_t IsMicrOK() override { return 1; }
  uint8_t IsMicrReady() override { return Scans() ? 1 : 0; }
  bool GetMicrData(classic::T_MICR_DATA *data) override {
    const uint32_t sheet = Scans() - 1;
    const uint32_t record = RecordOf(sheet), font = 3;
    memcpy(data->raw, &record, 4);
    memcpy(data->raw + 8, &font, 4);
    char *text = nullptr;
    memcpy(&text, data->raw + classic::kMicrTextPointerOffset, sizeof text);
    if (text) snprintf(text, classic::kMicrTextSize, "%s", TextOf(sheet).c_str());
    ++reads;
    return true;
  }
  int reads = 0;
  // While set, an image READ waits (at most 5 s) until the test lets it go.
  std::atomic<bool> holdImage{false};

 protected:
  bool ImageRead(const uint8_t *, uint8_t *, uint32_t) override {
    for (int i = 0; i < 5000 && holdImage; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  }
};

class MicrPages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(classic::InitializeDriver(), 1);
    memset(classic::PageMicrData, 0, sizeof classic::PageMicrData);  // no line of an earlier test
    sim::ClassicProfile p = sim::ClassicProfile::Reference();
    p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{62, 0x90}});
    p.imageFromWindow = true;
    p.feederSheets = 3;
    std::vector<uint8_t> calibration(32, 0);
    calibration[4] = 3;  // no calibration needed
    p.records[{0x60, 0xFFFF}] = calibration;
    io = std::make_unique<MicrIo>(p);
    model.reset(classic::CHelvane::Create());
    classic::pIo = io.get();
    classic::pScanner = model.get();
    memcpy(classic::InquiryData, p.inquiry[0].data(), classic::kInquirySize);
  }
  void TearDown() override {
    classic::TerminateDriver();
    classic::pIo = nullptr;
    classic::pScanner = nullptr;
  }
  void Set(uint8_t batch) {
    tagScanParameter s = {};
    s.PixelNum = s.Width = 64;
    s.LineNum = s.Length = 20;
    s.ScanMode = 2;
    s.BitPerPixel = 8;
    s.ScanMethod = 1;
    s.XRes = s.YRes = 300;
    s.EnableBatchScan = batch;
    s.Contrast = s.Brightness = 128;
    ASSERT_EQ(classic::SetScanParameter(&s), 1);
  }
  // Reads the page to its end; false when a read fails.
  bool ReadPage() {
    std::vector<uint8_t> b(4096);
    for (int i = 0; i < 100; ++i) {
      IOStatus2 r = {};
      r.dwSize = sizeof r;
      r.pBuffer = b.data();
      r.dwBufferSize = uint32_t(b.size());
      if (!classic::ReadScanEx2(&r)) return false;
      if (r.bStatus[0] & KZDRV_BSTATUS_PAGE_END) return true;
    }
    return false;
  }
  // GeneralOperation send (2) of one byte element (type 2).
  void EnableMicr(uint8_t on) { ASSERT_EQ(classic::GeneralOperation(2, kTagEnableMicr, 2, 1, &on), 1); }

  std::unique_ptr<MicrIo> io;
  std::unique_ptr<classic::CScanner> model;
};

TEST_F(MicrPages, EachPageHandsOutItsSheetsLine) {
  EnableMicr(1);
  Set(1);
  ASSERT_EQ(classic::StartScanJob(), 1);
  for (uint32_t sheet = 0; sheet < 3; ++sheet) {
    SCOPED_TRACE(sheet);
    ASSERT_EQ(classic::StartScan(), 1);
    ASSERT_TRUE(ReadPage());
    EXPECT_EQ(classic::StopScan(), 1);
    char text[80];
    memset(text, 0xEE, sizeof text);
    ::T_MICR_DATA record = {};
    record.pMicrText = text;
    ASSERT_EQ(classic::GetMicrData(&record), 1);
    EXPECT_EQ(record.RecordNo, RecordOf(sheet));
    EXPECT_EQ(record.FontType, 3u);
    EXPECT_EQ(record.pMicrText, text) << "the caller's text pointer stays";
    EXPECT_STREQ(text, TextOf(sheet).c_str());
  }
  EXPECT_EQ(io->reads, 3);
}

TEST_F(MicrPages, WithoutTheTagOrOnACancelledPageNoLineIsRead) {
  EnableMicr(0);
  Set(0);
  ASSERT_EQ(classic::StartScan(), 1);
  ASSERT_TRUE(ReadPage());
  EXPECT_EQ(classic::StopScan(), 1);
  EXPECT_EQ(io->reads, 0);
  EnableMicr(1);
  Set(0);
  io->holdImage = true;  // the cancel comes before the page is read
  ASSERT_EQ(classic::StartScan(), 1);
  classic::DoCancel();
  io->holdImage = false;
  classic::StopScan();
  EXPECT_EQ(io->reads, 0) << "a cancelled page has no MICR line";
  ::T_MICR_DATA record = {};
  ASSERT_EQ(classic::GetMicrData(&record), 1);
  EXPECT_EQ(record.RecordNo, 0u);
}

}  // namespace
