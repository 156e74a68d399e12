// The fixture of the classic scan tables: libkzdrv.so through its
// exports only, against the simulated scanner behind the real libusb on
// the umockdev bus; pages checked against the simulator's page function.
#ifndef TESTS_E2E_CLASSIC_CLASSICSCANFIXTURE_H
#define TESTS_E2E_CLASSIC_CLASSICSCANFIXTURE_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClassicApi.h"
#include "ClassicScanApi.h"
#include "ClassicScanner.h"
#include "ClassicWire.h"
#include "ScannerModel.h"
#include "UmockdevBus.h"

namespace {

using sim::ClassicExchange;
using sim::ClassicFault;
using sim::ClassicFaultKind;
using sim::ClassicProfile;
using sim::ClassicUsbScanner;

constexpr uint8_t kRead = 0x28, kReserve = 0x16, kRelease = 0x17, kScan = 0x1B, kMediaCheck = 0x08;
constexpr uint8_t kFill = 0xDC;

int TaskCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

[[maybe_unused]] ClassicFault Check(uint8_t opcode, int dataType, uint32_t occurrence, uint8_t key, uint8_t asc, uint8_t ascq,
                   uint32_t info = 0) {
  ClassicFault f;
  f.kind = ClassicFaultKind::CheckCondition;
  f.opcode = opcode;
  f.dataType = dataType;
  f.occurrence = occurrence;
  f.sense.key = key;
  f.sense.asc = asc;
  f.sense.ascq = ascq;
  f.sense.info = info;
  return f;
}

// A fault on the wire (stall, silence, unplug) in a phase of the
// `occurrence`-th command matching opcode and data type.
[[maybe_unused]] ClassicFault WireFault(ClassicFaultKind kind, uint8_t opcode, int dataType, uint32_t occurrence,
                                        sim::ClassicPhase phase) {
  ClassicFault f;
  f.kind = kind;
  f.opcode = opcode;
  f.dataType = dataType;
  f.occurrence = occurrence;
  f.phase = phase;
  return f;
}

// The calibration information of a device that needs no calibration.
std::vector<uint8_t> CalibrationNotNeeded() {
  std::vector<uint8_t> info(32, 0);
  info[4] = 3;
  return info;
}

struct Geometry {
  uint16_t pixels = 64;
  uint16_t lines = 20;
  uint8_t mode = 4;  // colour
  uint8_t bits = 24;
  uint8_t method = 0;  // flatbed
  uint32_t Bpl() const { return uint32_t(pixels) * bits / 8; }
  uint32_t Size() const { return Bpl() * lines; }
};

struct PageRead {
  std::vector<uint8_t> bytes;   // every byte handed out, fill included
  uint32_t returned = 0;        // sum of dwReturnsize
  uint8_t lastStatus = 0;
  uint8_t allStatus = 0;
  int calls = 0;
  int failures = 0;
};

class ClassicScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = std::make_unique<sim::UmockdevBus>();
    ASSERT_TRUE(bus->Valid());
    ASSERT_TRUE(api.Load());
    ASSERT_TRUE(scan.Load(api.lib));
  }
  void TearDown() override {
    api.TerminateDriver();
    // No worker thread outlives the job or the driver.
    EXPECT_LE(TaskCount(), baseTasks);
  }
  ClassicUsbScanner &Open(ClassicProfile p = Profile()) {
    scanner = std::make_unique<ClassicUsbScanner>(p);
    EXPECT_FALSE(bus->AddDevice(*scanner).empty());
    EXPECT_EQ(api.InitializeDriver(), 1);
    EXPECT_EQ(api.InitializeScanner(), 1);
    baseTasks = TaskCount();
    return *scanner;
  }
  // A fresh driver over a fresh bus with another scanner.
  void Reopen(const ClassicProfile &p) {
    api.TerminateDriver();
    bus.reset();
    scanner.reset();
    bus = std::make_unique<sim::UmockdevBus>();
    Open(p);
  }
  static ClassicProfile Profile() {
    ClassicProfile p = ClassicProfile::Reference();
    p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{62, 0x90}});  // flatbed and feeder
    p.imageFromWindow = true;
    p.records[{0x60, 0xFFFF}] = CalibrationNotNeeded();
    return p;
  }
  void Set(const Geometry &g, uint8_t batch = 0, uint8_t pages = 0, uint16_t ext = 0, uint8_t background = 0,
           uint32_t ext2 = 0) {
    tagScanParameter p = {};
    p.PixelNum = g.pixels;
    p.Width = uint16_t(g.pixels * 300 / 300);
    p.LineNum = g.lines;
    p.Length = g.lines;
    p.ScanMode = g.mode;
    p.BitPerPixel = g.bits;
    p.ScanMethod = g.method;
    p.XRes = p.YRes = 300;
    p.EnableBatchScan = batch;
    p.byPagesThisJob = pages;
    p.ExtScanParam = ext;
    p.ExtScanParam2 = ext2;
    p.byBackgroundLines = background;
    p.Contrast = p.Brightness = 128;
    EXPECT_EQ(scan.SetScanParameter(&p), 1) << api.Status().second;
  }
  // Reads the page with calls of `size` bytes until it ends (or a call fails).
  PageRead ReadPage(uint32_t size, int maxCalls = 10000) {
    PageRead r;
    std::vector<uint8_t> buffer(size);
    for (int i = 0; i < maxCalls; ++i) {
      std::fill(buffer.begin(), buffer.end(), 0);
      IOStatus2 s = {};
      s.dwSize = sizeof s;
      s.pBuffer = buffer.data();
      s.dwBufferSize = size;
      const int ok = scan.ReadScanEx2(&s);
      ++r.calls;
      r.bytes.insert(r.bytes.end(), buffer.begin(), buffer.end());
      r.returned += s.dwReturnsize;
      r.lastStatus = s.bStatus[0];
      r.allStatus |= s.bStatus[0];
      if (!ok) {
        ++r.failures;
        break;
      }
      if (s.bStatus[0] & KZDRV_BSTATUS_PAGE_END) break;
    }
    return r;
  }
  uint32_t Scans() const {
    uint32_t n = 0;
    for (const ClassicExchange &e : scanner->Exchanges()) n += e.opcode == kScan;
    return n;
  }
  std::vector<uint8_t> ReleaseControls() const {
    std::vector<uint8_t> c;
    for (const ClassicExchange &e : scanner->Exchanges())
      if (e.opcode == kRelease) c.push_back(e.command[5]);
    return c;
  }
  // Bytes of the page of `sheet` as the simulator scans them.
  static void ExpectPage(const std::vector<uint8_t> &got, const Geometry &g, uint32_t sheet, uint32_t lines,
                         uint8_t fill) {
    const uint32_t bpl = g.Bpl();
    const uint32_t image = bpl * lines;
    ASSERT_GE(got.size(), image);
    for (uint32_t i = 0; i < image; ++i)
      ASSERT_EQ(got[i], sim::PageByte(sheet, 0, i / bpl, i % bpl)) << "byte " << i;
    // Fill comes in whole pixels; a shorter tail of the buffer is not written.
    const uint32_t pixel = g.bits == 24 ? 3 : 1;
    const size_t tail = (got.size() - image) % pixel;
    for (size_t i = image; i < got.size() - tail; ++i) ASSERT_EQ(got[i], fill) << "fill byte " << i;
    for (size_t i = got.size() - tail; i < got.size(); ++i) ASSERT_EQ(got[i], 0) << "tail byte " << i;
  }

  // The scanner outlives the bus that serves it.
  std::unique_ptr<ClassicUsbScanner> scanner;
  std::unique_ptr<sim::UmockdevBus> bus;
  e2e::ClassicApi api;
  e2e::ClassicScanApi scan;
  int baseTasks = 0;
};

// A fixture over the test build whose device table names every classic
// model class (allmodels/libkzdrv.so).
template <class Fixture>
class AllModelsBuild : public Fixture {
 protected:
  void SetUp() override {
    setenv("KZ_CLASSIC_LIBRARY", "allmodels/libkzdrv.so", 1);
    Fixture::SetUp();
  }
  void TearDown() override {
    Fixture::TearDown();
    unsetenv("KZ_CLASSIC_LIBRARY");
  }
  // The fixture's profile answering as the table's row of `product`.
  static ClassicProfile RowProfile(uint16_t product, const char *name, const std::map<unsigned, uint8_t> &inquiry) {
    ClassicProfile p = Fixture::Profile();
    p.productId = product;
    p.product = name;
    p.inquiry[0] = sim::MakeClassicInquiry(name, inquiry);
    return p;
  }
};

}  // namespace

#endif
