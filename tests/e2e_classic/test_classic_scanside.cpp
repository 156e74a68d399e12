// The classic driver's calls outside a job, end to end: libkzdrv.so opened
// with dlopen against the simulated scanner behind libusb on the umockdev
// bus; each row checks the result, the status words, what the device saw
// and, where the driver defines them, its log lines.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ClassicApi.h"
#include "ClassicScanner.h"
#include "UmockdevBus.h"

namespace {

using sim::ClassicExchange;
using sim::ClassicProfile;
using sim::ClassicUsbScanner;

std::string ReadAll(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

tagScanParameter Colour300() {
  tagScanParameter p;
  memset(&p, 0, sizeof p);
  p.Width = 2400, p.Length = 3300, p.PixelNum = 2400, p.LineNum = 3300;
  p.ScanMode = 4, p.ScanMethod = 1, p.BitPerPixel = 24, p.XRes = p.YRes = 300;
  return p;
}

class ClassicScanSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Valid());
    ASSERT_TRUE(api.Load());
    ASSERT_TRUE(api.Find("SetScanParameter", &SetScanParameter));
    ASSERT_TRUE(api.Find("gSaveScanParameter", &saved));
  }
  void TearDown() override {
    api.TerminateDriver();
    unlink("/tmp/DrvLog/Debug.conf");
  }
  void Logging() {
    mkdir("/tmp/DrvLog", 0700);
    std::ofstream("/tmp/DrvLog/Debug.conf") << "DebugLevel 1\nSavePath /tmp/DrvLog/\nBufferedLog 0\n";
    chmod("/tmp/DrvLog/Debug.conf", 0600);
  }
  ClassicUsbScanner &Open(const ClassicProfile &p = ClassicProfile::Reference()) {
    scanner = std::make_unique<ClassicUsbScanner>(p);
    EXPECT_FALSE(bus.AddDevice(*scanner, true).empty());
    EXPECT_EQ(api.InitializeDriver(), 1);
    EXPECT_EQ(api.InitializeScanner(), 1);
    scanner->ClearExchanges();
    return *scanner;
  }
  // The commands of a data type the device saw, in order.
  static std::vector<ClassicExchange> Of(const std::vector<ClassicExchange> &log, uint8_t opcode, uint8_t type) {
    std::vector<ClassicExchange> v;
    for (const ClassicExchange &e : log)
      if (e.opcode == opcode && e.dataType == type) v.push_back(e);
    return v;
  }

  std::unique_ptr<ClassicUsbScanner> scanner;
  sim::UmockdevBus bus;
  e2e::ClassicApi api;
  int (*SetScanParameter)(tagScanParameter *) = nullptr;
  tagScanParameter *saved = nullptr;
};

TEST_F(ClassicScanSideTest, SetScanParameterOutsideAJob) {
  struct Row {
    const char *name;
    uint8_t lamp;
    uint8_t colorFilter;
    int result;
    uint32_t shortCode, longCode;
    bool lampOnSent;
    bool stored;
  } rows[] = {
      {"lamp ready", 1, 0, 1, 0, 0, false, true},
      {"lamp off is switched on", 0, 0, 0, 164, 2009, true, false},
      {"lamp warming", 2, 0, 0, 164, 2009, false, false},
      {"refused record is stored", 1, 4, 0, 151, 2005, false, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Logging();
    ClassicProfile p = ClassicProfile::Reference();
    p.lampStates = {r.lamp};
    ClassicUsbScanner &s = Open(p);
    tagScanParameter record = Colour300();
    record.ColorFilter = r.colorFilter;
    record.Left = 17;
    EXPECT_EQ(SetScanParameter(&record), r.result);
    if (r.result == 0) {
      EXPECT_EQ(api.Status(), std::make_pair(r.shortCode, uint64_t(r.longCode)));
    }
    const auto log = s.Exchanges();
    EXPECT_EQ(Of(log, 0x28, 0xA0).size(), 1u);
    const auto lampSends = Of(log, 0x2A, 0xA0);
    ASSERT_EQ(lampSends.size(), r.lampOnSent ? 1u : 0u);
    if (r.lampOnSent) {
      EXPECT_EQ(lampSends[0].payload, std::vector<uint8_t>{1});
    }
    EXPECT_EQ(saved->Left, r.stored ? 17 : 0);
    const std::string text = ReadAll("/tmp/DrvLog/KZDrv.txt");
    EXPECT_NE(text.find("=> SetScanParameter"), std::string::npos);
    EXPECT_EQ(text.find("AP.ScanParameter.Left = 17") != std::string::npos, r.stored);
    if (r.stored) {
      EXPECT_NE(text.find("AP.ScanParameter.ExtScanParam2 = 0x0"), std::string::npos);
      EXPECT_NE(text.find("AP.ScanParameter.MaxPaperScan = 0"), std::string::npos);
    }
    if (r.colorFilter == 4) {
      EXPECT_NE(text.find("Check Scan Parameter error = Color filter is error"), std::string::npos);
    }
    api.TerminateDriver();
    bus.RemoveDevice(*scanner);
    unlink("/tmp/DrvLog/KZDrv.txt");
  }
}

TEST_F(ClassicScanSideTest, SetScanParameterNullRecord) {
  ClassicUsbScanner &s = Open();
  EXPECT_EQ(SetScanParameter(nullptr), 0);
  EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
  EXPECT_TRUE(s.Exchanges().empty());
}

}  // namespace
