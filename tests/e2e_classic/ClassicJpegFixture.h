// The fixture of the classic device JPEG tables: libkzdrv.so (or the test
// build KZ_CLASSIC_LIBRARY names) on the umockdev bus over a simulated
// scanner whose device compresses, and what a page read hands out.
#ifndef KZ_TESTS_E2E_CLASSIC_CLASSICJPEGFIXTURE_H
#define KZ_TESTS_E2E_CLASSIC_CLASSICJPEGFIXTURE_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClassicApi.h"
#include "ClassicScanApi.h"
#include "ClassicScanner.h"
#include "ScannerModel.h"
#include "UmockdevBus.h"

namespace jpegtable {

using sim::ClassicExchange;
using sim::ClassicJpegFault;
using sim::ClassicProfile;
using sim::ClassicUsbScanner;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kRead = 0x28, kSend = 0x2A, kJpegTables = 0x8B;
constexpr uint8_t kPageEnd = 0x02;  // bit of IOStatus2.bStatus[0]

inline int TaskCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

inline bool TasksBackTo(int n) {
  for (int i = 0; i < 200; ++i) {
    if (TaskCount() <= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// What the application asks for.
struct Request {
  uint8_t mode = 4;  // 4 colour, 2 grey, 7 to 11 device JPEG
  uint8_t bits = 24;
  uint8_t compression = 0;
  uint16_t res = 300;
  uint16_t pixels = 64;
  uint16_t lines = 40;
  uint32_t Bpl() const { return uint32_t(pixels) * bits / 8; }
  uint32_t Channels() const { return bits == 24 ? 3 : 1; }
};

struct PageRead {
  std::vector<uint8_t> bytes;
  uint32_t jpegResultLength = 0;
  uint8_t lastStatus = 0;
  int failures = 0;
  int calls = 0;
};

// Of the simulator's page of one side (0 front, 1 rear).
inline double Psnr(const std::vector<uint8_t> &got, uint32_t bpl, uint32_t lines, uint32_t channels,
                   uint32_t side = 0) {
  double se = 0;
  for (uint32_t l = 0; l < lines; ++l)
    for (uint32_t x = 0; x < bpl; ++x) {
      const double d = double(got[size_t(l) * bpl + x]) - sim::SmoothPageByte(side, l, x, channels);
      se += d * d;
    }
  const double mse = se / (double(bpl) * lines);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

inline std::vector<uint8_t> CalibrationNotNeeded() {
  std::vector<uint8_t> info(32, 0);
  info[4] = 3;
  return info;
}

class ClassicJpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = std::make_unique<sim::UmockdevBus>();
    ASSERT_TRUE(bus->Valid());
    ASSERT_TRUE(api.Load());
    ASSERT_TRUE(scan.Load(api.lib));
  }
  void TearDown() override {
    api.TerminateDriver();
    EXPECT_TRUE(TasksBackTo(baseTasks));
  }
  // A flatbed and feeder model whose device compresses (feature 66 and
  // inquiry byte 129 bit 3).
  static ClassicProfile Profile() {
    ClassicProfile p = ClassicProfile::Reference();
    p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{62, 0x90}, {129, 0x08}});
    p.imageFromWindow = true;
    p.feederSheets = 100;
    p.records[{0x60, 0xFFFF}] = CalibrationNotNeeded();
    return p;
  }
  // The same model with a duplex feeder: a JPEG duplex scan sends the
  // front page, then the rear page after the front's end of page.
  static ClassicProfile DuplexProfile() {
    ClassicProfile p = Profile();
    p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{62, 0x94}, {129, 0x08}});
    return p;
  }
  ClassicUsbScanner &Open(const ClassicProfile &p = Profile()) {
    scanner = std::make_unique<ClassicUsbScanner>(p);
    EXPECT_FALSE(bus->AddDevice(*scanner).empty());
    EXPECT_EQ(api.InitializeDriver(), 1);
    EXPECT_EQ(api.InitializeScanner(), 1);
    baseTasks = TaskCount();
    return *scanner;
  }
  // Flatbed (method 0), or the feeder: 1 simplex, 4 both sides.
  void Set(const Request &r, uint8_t method = 0) {
    tagScanParameter p = {};
    p.PixelNum = r.pixels;
    p.Width = r.pixels * 300 / r.res;
    p.LineNum = r.lines;
    p.Length = r.lines * 300 / r.res;
    p.ScanMode = r.mode;
    p.BitPerPixel = r.bits;
    p.CompressionArgument = r.compression;
    p.ScanMethod = method;
    p.XRes = p.YRes = r.res;
    p.Contrast = p.Brightness = 128;
    ASSERT_EQ(scan.SetScanParameter(&p), 1) << api.Status().second;
  }
  PageRead ReadPage(uint32_t size) {
    PageRead r;
    std::vector<uint8_t> buffer(size);
    for (int i = 0; i < 10000; ++i) {
      std::fill(buffer.begin(), buffer.end(), 0);
      IOStatus2 s = {};
      s.dwSize = sizeof s;
      s.pBuffer = buffer.data();
      s.dwBufferSize = size;
      const int ok = scan.ReadScanEx2(&s);
      ++r.calls;
      r.bytes.insert(r.bytes.end(), buffer.begin(), buffer.begin() + s.dwReturnsize);
      r.lastStatus = s.bStatus[0];
      if (s.bStatus[0] & kPageEnd) r.jpegResultLength = s.dwJPEGResultLength;
      if (!ok) {
        ++r.failures;
        break;
      }
      if (s.bStatus[0] & kPageEnd) break;
    }
    return r;
  }
  // The open page fails: its read reports the failure, StopScan returns 0
  // with 250/2023 within the bound, the job is over and no thread stays.
  void ExpectPageFails() {
    EXPECT_EQ(ReadPage(4096).failures, 1) << "the read reports the failure";
    const auto t = Clock::now();
    EXPECT_EQ(scan.StopScan(), 0);
    EXPECT_LT(Clock::now() - t, std::chrono::seconds(20));
    EXPECT_EQ(api.Status(), std::make_pair(250u, uint64_t(2023)));
    EXPECT_EQ(*scan.blAPJobWorking, 0);
    EXPECT_TRUE(TasksBackTo(baseTasks));
  }
  // The JPEG table records of the last job: SEND (driver tables) or READ.
  std::vector<ClassicExchange> TableExchanges() const {
    std::vector<ClassicExchange> t;
    for (const ClassicExchange &e : scanner->Exchanges())
      if ((e.opcode == kSend || e.opcode == kRead) && e.dataType == kJpegTables) t.push_back(e);
    return t;
  }
  // One page of a job: decoded lines near the pattern, then fill.
  void ExpectDecodedPage(const Request &r, uint32_t deviceLines) {
    ASSERT_EQ(scan.StartScanJob(), 1);
    ExpectDecodedSide(r, 0, deviceLines);
    EXPECT_EQ(api.Status(), std::make_pair(0u, uint64_t(0)));
  }

  uint32_t Scans() const {
    uint32_t n = 0;
    for (const ClassicExchange &e : scanner->Exchanges()) n += e.opcode == sim::kClScan;
    return n;
  }
  // The next page of the job: decoded lines near the pattern of the side
  // (0 front, 1 rear), the height the device reported, then fill.
  void ExpectDecodedSide(const Request &r, uint32_t side, uint32_t deviceLines) {
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    const PageRead page = ReadPage(4096);
    EXPECT_EQ(page.failures, 0) << api.Status().second;
    EXPECT_TRUE(page.lastStatus & kPageEnd);
    const uint32_t bpl = r.Bpl();
    const uint32_t lines = deviceLines < r.lines ? deviceLines : r.lines;
    ASSERT_GE(page.bytes.size(), size_t(bpl) * r.lines);
    EXPECT_GE(Psnr(page.bytes, bpl, lines, r.Channels(), side), 40.0);
    EXPECT_EQ(page.jpegResultLength, deviceLines) << "the page's height as the device reported it";
    EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
  }
  // A cancel from another thread after a little of the page under way
  // was read, then the page's end: bounded, the job closed, every thread
  // gone.
  void CancelMidPage() {
    std::vector<uint8_t> b(3000);
    IOStatus2 s = {};
    s.dwSize = sizeof s;
    s.pBuffer = b.data();
    s.dwBufferSize = uint32_t(b.size());
    ASSERT_EQ(scan.ReadScanEx2(&s), 1);
    std::thread cancel([&] { scan.DoCancel(); });
    cancel.join();
    const auto t = Clock::now();
    scan.StopScan();
    EXPECT_LT(Clock::now() - t, std::chrono::seconds(20));
    EXPECT_EQ(*scan.blAPJobWorking, 0);
    EXPECT_TRUE(TasksBackTo(baseTasks));
  }
  // A driver stop after a little of the page under way was read: bounded,
  // every thread gone.
  void TerminateMidPage() {
    std::vector<uint8_t> b(1000);
    ASSERT_EQ(scan.ReadScan(nullptr, b.data(), uint32_t(b.size())), 1);
    const auto t = Clock::now();
    EXPECT_EQ(api.TerminateDriver(), 1);
    EXPECT_LT(Clock::now() - t, std::chrono::seconds(20));
    EXPECT_TRUE(TasksBackTo(baseTasks));
  }
  // A duplex job of one sheet: the front page, then the rear page.
  void ExpectDecodedSides(const Request &r, uint32_t frontLines, uint32_t rearLines) {
    const uint32_t scans = Scans();
    ASSERT_EQ(scan.StartScanJob(), 1);
    {
      SCOPED_TRACE("front page");
      ExpectDecodedSide(r, 0, frontLines);
    }
    EXPECT_EQ(*scan.blAPJobWorking, 1) << "the rear page comes next";
    {
      SCOPED_TRACE("rear page");
      ExpectDecodedSide(r, 1, rearLines);
    }
    EXPECT_EQ(*scan.blAPJobWorking, 0) << "the job ends after the rear page";
    EXPECT_EQ(Scans() - scans, 1u) << "one SCAN for both sides";
    EXPECT_EQ(api.Status(), std::make_pair(0u, uint64_t(0)));
  }

  std::unique_ptr<ClassicUsbScanner> scanner;
  std::unique_ptr<sim::UmockdevBus> bus;
  e2e::ClassicApi api;
  e2e::ClassicScanApi scan;
  int baseTasks = 0;
};

}  // namespace jpegtable

#endif
