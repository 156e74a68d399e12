// The classic driver's calls outside a job, end to end: libkzdrv.so opened
// with dlopen against the simulated scanner behind libusb on the umockdev
// bus; each row checks the result, the status words, what the device saw
// and, where the driver defines them, its log lines.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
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
    EXPECT_EQ(+saved->Left, r.stored ? 17 : 0);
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
  EXPECT_TRUE(+s.Exchanges().empty());
}

}  // namespace

namespace {

template <class F>
F Fn(e2e::ClassicApi &api, const char *name) {
  F f = nullptr;
  EXPECT_TRUE(api.Find(name, &f)) << name;
  return f;
}

TEST_F(ClassicScanSideTest, GammaTablesAreKeptForTheNextJob) {
  Open();
  auto SetGammaTable = Fn<int (*)(const unsigned char *, unsigned char)>(api, "SetGammaTable");
  auto SetGamma16BitTable = Fn<int (*)(const unsigned short *, unsigned char)>(api, "SetGamma16BitTable");
  uint8_t(*store)[256] = nullptr;
  ASSERT_TRUE(api.Find("bGammaTable", &store));
  struct Row {
    unsigned char colour;
    std::vector<unsigned> changed;  // tables that take the new values
  } rows[] = {{0, {1, 2, 3, 5, 6, 7}}, {2, {2, 6}}, {18, {6}}, {4, {}}, {16, {5, 6, 7}}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "colour " << int(r.colour));
    ASSERT_EQ(api.InitializeDriver(), 1);  // identity tables again
    uint8_t table[256];
    for (unsigned i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
    EXPECT_EQ(SetGammaTable(table, r.colour), 1);
    for (unsigned t = 0; t < 8; ++t) {
      const bool changed = std::find(r.changed.begin(), r.changed.end(), t) != r.changed.end();
      EXPECT_EQ(store[t][10], changed ? 245 : 10) << "table " << t;
    }
  }
  ASSERT_EQ(api.InitializeDriver(), 1);
  unsigned short wide[256];
  for (unsigned i = 0; i < 256; ++i) wide[i] = uint16_t((255 - i) << 8 | 0x7F);
  EXPECT_EQ(SetGamma16BitTable(wide, 1), 1);
  EXPECT_EQ(store[1][0], 255);
  EXPECT_EQ(store[5][0], 255);
  EXPECT_EQ(SetGammaTable(nullptr, 1), 0);
  EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
}

TEST_F(ClassicScanSideTest, BatchRecord) {
  Open();
  auto Set = Fn<int (*)(BatchScanParameter *)>(api, "SetBatchScanParameter");
  uint8_t *kept = nullptr;
  ASSERT_TRUE(api.Find("gBatchScanParameter", &kept));
  BatchScanParameter b = {50, 7, 0x30000000, 9, {1, 2}};
  EXPECT_EQ(Set(&b), 1);
  BatchScanParameter k;
  memcpy(&k, kept, sizeof k);
  EXPECT_EQ(+k.dwReferencePageCount, 32u);
  EXPECT_EQ(+k.dwMaximumCachePage, 7u);
  EXPECT_EQ(+k.dwMaximumCacheSize, 0x20000000u);
  EXPECT_EQ(+k.dwMaximumCacheSizeHighDWORD, 0u);
  EXPECT_EQ(+k.bReserved16[1], 2);
  EXPECT_EQ(+b.dwReferencePageCount, 50u);  // the caller's record is not written
  EXPECT_EQ(Set(nullptr), 1);
  memcpy(&k, kept, sizeof k);
  EXPECT_EQ(+k.dwReferencePageCount, 0u);
  EXPECT_EQ(+k.dwMaximumCachePage, 0u);
}

TEST_F(ClassicScanSideTest, ImprinterParameterRows) {
  Open();
  auto Set = Fn<int (*)(ImprinterParameter *, const void *, const void *, const void *)>(api, "SetImprinterParameter");
  uint8_t *enable = nullptr;
  ASSERT_TRUE(api.Find("DriverParameterImprinter_Enable", &enable));
  const uint8_t glyphs[64] = {};
  const char text[] = "PAGE";
  struct Row {
    const char *name;
    uint8_t counter, printOut, format;
    bool withGlyphs;
    int result;
    std::vector<uint8_t> enabled;  // bytes 0..4
  } rows[] = {
      {"counter", 1, 0, 0, true, 1, {1, 1, 0, 0, 0}},
      {"print-out", 0, 1, 0, true, 1, {1, 0, 1, 0, 0}},
      {"date-time format 3", 0, 0, 3, true, 1, {1, 0, 0, 3, 0}},
      {"nothing on", 0, 0, 0, true, 1, {0, 0, 0, 0, 0}},
      {"counter without its glyph data", 1, 0, 0, false, 0, {0, 0, 0, 0, 0}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ImprinterParameter p;
    memset(&p, 0, sizeof p);
    p.dwSize = 200;  // counts as 64
    p.blCounter = r.counter, p.blPrintOut = r.printOut, p.bDateTimeFormat = r.format;
    p.bDigitGlyphSize[0] = 4;
    p.dwPrintOutSize = sizeof text;
    EXPECT_EQ(Set(&p, r.withGlyphs ? glyphs : nullptr, text, glyphs), r.result);
    EXPECT_EQ(std::vector<uint8_t>(enable, enable + 5), r.enabled);
    if (!r.result) {
      EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
    }
  }
  ImprinterParameter p;
  memset(&p, 0, sizeof p);
  p.dwSize = sizeof p, p.blCounter = 1, p.blCheckPageSetting = 1;
  EXPECT_EQ(Set(&p, glyphs, nullptr, nullptr), 1);  // no page settings to check
  EXPECT_EQ(enable[4], 1);
  EXPECT_EQ(Set(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(ClassicScanSideTest, MicrRecordKeepsTheCallersTextBuffer) {
  Open();
  auto Get = Fn<int (*)(T_MICR_DATA *)>(api, "GetMicrData");
  uint8_t *page = nullptr, *text = nullptr;
  ASSERT_TRUE(api.Find("PageMicrData", &page));
  ASSERT_TRUE(api.Find("bMicrDataBuffer", &text));
  page[0] = 7, page[8] = 2;
  memcpy(text, "0123", 4);
  char mine[80] = {};
  T_MICR_DATA d;
  memset(&d, 0, sizeof d);
  d.pMicrText = mine;
  EXPECT_EQ(Get(&d), 1);
  EXPECT_EQ(+d.RecordNo, 7u);
  EXPECT_EQ(+d.FontType, 2u);
  EXPECT_EQ(+d.pMicrText, mine);
  EXPECT_EQ(std::string(mine, 4), "0123");
}

TEST_F(ClassicScanSideTest, ConcernAreas) {
  ClassicProfile p = ClassicProfile::Reference();
  p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{128, 0x01}, {133, 0x04}, {147, 2}});
  Open(p);
  auto Send = Fn<int (*)(void *)>(api, "SendUltraSonicConcernArea");
  void ***areas = nullptr;
  ASSERT_TRUE(api.Find("ppUltraSonicConcernAreaParameterArray", &areas));
  struct Row {
    const char *name;
    uint16_t index, items;
    int result;
  } rows[] = {
      {"sensor 1 of 2, two items", 1, 2, 1}, {"sensor 2 of 2", 2, 1, 0}, {"128 items", 0, 128, 0},
      {"127 items", 0, 127, 1},              {"0 items", 1, 0, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint32_t> rec(1 + 2 * r.items);
    const uint16_t head[2] = {r.index, r.items};
    memcpy(rec.data(), head, 4);
    for (unsigned i = 0; i < 2u * r.items; ++i) rec[1 + i] = 0x01020300u + i;
    EXPECT_EQ(Send(rec.data()), r.result);
    if (!r.result) {
      EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
      continue;
    }
    const uint8_t *block = static_cast<const uint8_t *>((*areas)[r.index]);
    if (r.items == 0) {
      EXPECT_EQ(block, nullptr);
      continue;
    }
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 8), (std::vector<uint8_t>{0, uint8_t(r.index), 0, uint8_t(r.items), 1, 2, 3, 0}));
  }
}

TEST_F(ClassicScanSideTest, ConvolutionRecord) {
  Open();
  auto Send = Fn<int (*)(unsigned char, const unsigned char *)>(api, "Send2DConvolutionFilter");
  uint8_t *kept = nullptr;
  ASSERT_TRUE(api.Find("bD2ASICSend2DConvolutionData", &kept));
  unsigned char c[24];
  for (unsigned i = 0; i < 24; ++i) c[i] = uint8_t(i + 8);  // low 3 bits: i & 7
  EXPECT_EQ(Send(1, c), 1);
  EXPECT_EQ(kept[0], 1);
  EXPECT_EQ(kept[1], 0x01);  // 0 in bits 4-6, 1 in bits 0-2
  EXPECT_EQ(kept[2], 0x23);
  EXPECT_EQ(Send(2, c), 1);  // other modes change nothing
  EXPECT_EQ(kept[2], 0x23);
  EXPECT_EQ(Send(0, nullptr), 1);
  EXPECT_EQ(std::vector<uint8_t>(kept, kept + 13), std::vector<uint8_t>(13, 0));
}

TEST_F(ClassicScanSideTest, FeederStatusAndEject) {
  struct Row {
    const char *name;
    std::map<unsigned, uint8_t> inquiry;
    uint8_t paper;
    uint8_t status;
    bool mediaCheck;
  } rows[] = {
      {"feeder with paper", {}, 0x01, 0x01, true},
      {"accessory bit without feature 46 still asks the device", {{93, 0x80}}, 0x01, 0x01, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ClassicProfile p = ClassicProfile::Reference();
    p.inquiry[0] = sim::MakeClassicInquiry("Helvane", r.inquiry);
    p.paperStatus = r.paper;
    ClassicUsbScanner &s = Open(p);
    auto Get = Fn<int (*)(unsigned char *)>(api, "GetADFStatus");
    unsigned char status = 0xEE;
    EXPECT_EQ(Get(&status), 1);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(Of(s.Exchanges(), 0x08, 0).size(), r.mediaCheck ? 1u : 0u);
    api.TerminateDriver();
    bus.RemoveDevice(*scanner);
  }
  ClassicUsbScanner &s = Open();
  auto Eject = Fn<int (*)(unsigned)>(api, "DoEjectPaperAfterScan");
  EXPECT_EQ(Eject(0x13), 1);
  const auto sends = Of(s.Exchanges(), 0x2A, 0x99);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].payload, (std::vector<uint8_t>{0x03, 0x01, 0, 0}));
  EXPECT_EQ(sends[0].qualifier, 0);
}

TEST_F(ClassicScanSideTest, IntelligentMultiFeedCalls) {
  ClassicProfile p = ClassicProfile::Reference();
  p.records[{0x8D, 0x0A0D}] = {0, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8};
  ClassicUsbScanner &s = Open(p);
  auto Reset = Fn<int (*)()>(api, "ResetIntelligentMultiFeedData");
  auto Save = Fn<int (*)()>(api, "SaveIntelligentMultiFeedState");
  auto Manage = Fn<int (*)(unsigned char, unsigned, unsigned *)>(api, "ManageIntelligentMultiFeedData");
  EXPECT_EQ(Reset(), 1);
  EXPECT_EQ(Save(), 1);
  unsigned data[3] = {8, 0x04030201, 0};
  EXPECT_EQ(Manage(1, 8, data), 1);
  unsigned small[1] = {0x11223344};
  EXPECT_EQ(Manage(1, 2, small), 1);  // no whole length word: left as it is
  EXPECT_EQ(small[0], 0x11223344u);
  unsigned in[3] = {};
  EXPECT_EQ(Manage(0, 12, in), 1);
  EXPECT_EQ(in[0], 12u);
  const auto log = s.Exchanges();
  const auto reset = Of(log, 0x2A, 0xA5), save = Of(log, 0x2A, 0xAB), sends = Of(log, 0x2A, 0x8D);
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0].payload, std::vector<uint8_t>(8, 0));
  ASSERT_EQ(save.size(), 1u);
  EXPECT_EQ(save[0].qualifier, 1);
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(sends[0].payload.begin(), sends[0].payload.begin() + 4),
            (std::vector<uint8_t>{0, 0, 0, 8}));
  // A refused device read still gives 1, with the failure in the status words.
  EXPECT_EQ(Manage(0, 12, nullptr), 1);
  EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
}

}  // namespace

namespace {

TEST_F(ClassicScanSideTest, NvmTestOnTheDeviceStore) {
  for (bool ignores : {false, true}) {
    SCOPED_TRACE(ignores ? "device ignores writes" : "normal device");
    ClassicProfile p = ClassicProfile::Reference();
    p.ignoreNvmWrites = ignores;
    for (unsigned i = 0; i < 128; ++i) p.nvm[i] = uint8_t(i);
    ClassicUsbScanner &s = Open(p);
    auto Test = Fn<int (*)()>(api, "TestNVM");
    auto Read = Fn<int (*)(NVMDATA *)>(api, "ReadNVMData");
    EXPECT_EQ(Test(), ignores ? 0 : 1);
    if (ignores) {
      EXPECT_EQ(api.Status(), std::make_pair(123u, uint64_t(2999)));
    }
    const auto writes = Of(s.Exchanges(), 0x2A, 0x85);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].qualifier, 20);  // the reference model has neither feature 8 nor 19
    EXPECT_EQ(writes[1].payload, p.nvm);  // restored
    NVMDATA n;
    EXPECT_EQ(Read(&n), 1);
    EXPECT_EQ(+n.BornMonth, uint16_t(28 << 8 | 29));
    api.TerminateDriver();
    bus.RemoveDevice(*scanner);
  }
}

TEST_F(ClassicScanSideTest, SetNvramValueBeyondTheRecordWritesNothing) {
  ClassicUsbScanner &s = Open();
  auto Set = Fn<int (*)(const uint8_t *, unsigned, unsigned short)>(api, "SetNVRAMValue");
  uint8_t value[64] = {};
  EXPECT_EQ(Set(value, 27, 1), 0);  // FormalName at 102: 102 + 27 > 128
  EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
  EXPECT_TRUE(+s.Exchanges().empty());
  EXPECT_EQ(Set(value, 16, 1), 1);
  const auto writes = Of(s.Exchanges(), 0x2A, 0x85);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].qualifier, 19);
}

}  // namespace
