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

// A 300 dpi, 24-bit page of 2400 by 3300 pixels, which is 8 by 11 inches. The memset leaves the
// other fields at 0, among them Left and ColorFilter, so a test sets just the field it is about
// and the rest stays a record the driver accepts.
tagScanParameter Colour300() {
  tagScanParameter p;
  memset(&p, 0, sizeof p);
  p.Width = 2400, p.Length = 3300, p.PixelNum = 2400, p.LineNum = 3300;
  p.ScanMode = 4, p.ScanMethod = 1, p.BitPerPixel = 24, p.XRes = p.YRes = 300;
  return p;
}

class ClassicScanSideTest : public ::testing::Test {
 protected:
  // The ASSERTs stop the test body from running when the bus or the library is not there.
  // SetScanParameter and saved are looked up by name in the loaded library, so Load has to come
  // first.
  void SetUp() override {
    ASSERT_TRUE(bus.Valid());
    ASSERT_TRUE(api.Load());
    ASSERT_TRUE(api.Find("SetScanParameter", &SetScanParameter));
    ASSERT_TRUE(api.Find("gSaveScanParameter", &saved));
  }
  void TearDown() override {
    api.TerminateDriver();
    // Removes the logging setup, so that a test which called Logging does not turn logging on for
    // the tests after it.
    unlink("/tmp/DrvLog/Debug.conf");
  }
  // Writes the log configuration. The one caller runs it before Open, so the file is in place when
  // InitializeDriver runs. An existing directory is fine, since the result of mkdir is ignored.
  void Logging() {
    mkdir("/tmp/DrvLog", 0700);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the chmod.
    std::ofstream("/tmp/DrvLog/Debug.conf") << "DebugLevel 1\nSavePath /tmp/DrvLog/\nBufferedLog 0\n";
    chmod("/tmp/DrvLog/Debug.conf", 0600);
  }
  // Plugs in a scanner built from the profile and starts the driver on it. The returned reference
  // is good until the next Open, which destroys the old scanner when it replaces the pointer.
  // Tests that open in a loop therefore call TerminateDriver and RemoveDevice at the end of each
  // round.
  ClassicUsbScanner &Open(const ClassicProfile &p = ClassicProfile::Reference()) {
    scanner = std::make_unique<ClassicUsbScanner>(p);
    // EXPECT is used here because a gtest ASSERT returns without a value and cannot stand in a
    // function that returns a reference.
    EXPECT_FALSE(bus.AddDevice(*scanner, true).empty());
    EXPECT_EQ(api.InitializeDriver(), 1);
    EXPECT_EQ(api.InitializeScanner(), 1);
    // Drops the start-up traffic, so the counts in the tests cover just the commands caused by the
    // calls under test.
    scanner->ClearExchanges();
    return *scanner;
  }
  // The commands of a data type the device saw, in order.
  static std::vector<ClassicExchange> Of(const std::vector<ClassicExchange> &log, uint8_t opcode, uint8_t type) {
    // The matches are copied, so a result does not grow with later commands. Tests call Of again
    // to see new ones, and earlier matches then keep their index unless ClearExchanges ran in
    // between.
    std::vector<ClassicExchange> v;
    for (const ClassicExchange &e : log)
      if (e.opcode == opcode && e.dataType == type) v.push_back(e);
    return v;
  }

  // Declared before bus and api and so destroyed after them: members go in reverse order, and the
  // bus was handed this object by reference.
  std::unique_ptr<ClassicUsbScanner> scanner;
  sim::UmockdevBus bus;
  e2e::ClassicApi api;
  int (*SetScanParameter)(tagScanParameter *) = nullptr;
  // Points at the driver's own record inside the library, so a read through it shows what the last
  // accepted call left there.
  tagScanParameter *saved = nullptr;
};

// Each row gets a fresh scanner and driver. The lamp state decides first: only state 1 lets the
// record through to be stored, state 0 also sends a lamp-on command, and state 2 just fails. The
// last row shows that storing comes before the parameter check, since a record refused for its
// colour filter is still kept.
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
    // The status words are compared for failures only; the zero codes in the first row are
    // placeholders.
    if (r.result == 0) {
      EXPECT_EQ(api.Status(), std::make_pair(r.shortCode, uint64_t(r.longCode)));
    }
    const auto log = s.Exchanges();
    // The lamp is asked for exactly once in all rows, whether the call succeeds or fails.
    EXPECT_EQ(Of(log, 0x28, 0xA0).size(), 1u);
    const auto lampSends = Of(log, 0x2A, 0xA0);
    ASSERT_EQ(lampSends.size(), r.lampOnSent ? 1u : 0u);
    if (r.lampOnSent) {
      EXPECT_EQ(lampSends[0].payload, std::vector<uint8_t>{1});
    }
    // The unary plus hands gtest a plain value, because a packed or bit-field member cannot bind
    // to the reference it takes. The 0 in the second row also relies on the restart: the first row
    // stored 17, and that must not survive TerminateDriver and the next Open.
    EXPECT_EQ(+saved->Left, r.stored ? 17 : 0);
    const std::string text = ReadAll("/tmp/DrvLog/KZDrv.txt");
    EXPECT_NE(text.find("=> SetScanParameter"), std::string::npos);
    // The record is dumped to the log when it is stored, so the dump must be missing in the two
    // lamp failures and present in the refused row.
    EXPECT_EQ(text.find("AP.ScanParameter.Left = 17") != std::string::npos, r.stored);
    if (r.stored) {
      EXPECT_NE(text.find("AP.ScanParameter.ExtScanParam2 = 0x0"), std::string::npos);
      EXPECT_NE(text.find("AP.ScanParameter.MaxPaperScan = 0"), std::string::npos);
    }
    if (r.colorFilter == 4) {
      EXPECT_NE(text.find("Check Scan Parameter error = Color filter is error"), std::string::npos);
    }
    // The driver lets go of the device before it leaves the bus. The log is deleted last, so that
    // the next row cannot find its expected text in lines from this one.
    api.TerminateDriver();
    bus.RemoveDevice(*scanner);
    unlink("/tmp/DrvLog/KZDrv.txt");
  }
}

// A null record is refused before the lamp is asked, hence the empty exchange list, whereas a bad
// field is found after the lamp query.
TEST_F(ClassicScanSideTest, SetScanParameterNullRecord) {
  ClassicUsbScanner &s = Open();
  EXPECT_EQ(SetScanParameter(nullptr), 0);
  EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
  EXPECT_TRUE(+s.Exchanges().empty());
}

}  // namespace

namespace {

// Looks up an export as type F. Nothing checks the type against the library, so F must match the
// real signature. A missing name fails the test but not fatally, and the result is then nullptr.
template <class F>
F Fn(e2e::ClassicApi &api, const char *name) {
  F f = nullptr;
  EXPECT_TRUE(api.Find(name, &f)) << name;
  return f;
}

// The colour byte picks the tables. The low two bits name one colour or, at 0, all three; bit 4
// limits the change to the second group. So 2 changes tables 2 and 6, 18 (16 + 2) changes table 6,
// and 16 changes 5, 6 and 7. Value 4 succeeds and changes nothing, and tables 0 and 4 stay as they
// were in each row.
TEST_F(ClassicScanSideTest, GammaTablesAreKeptForTheNextJob) {
  Open();
  auto SetGammaTable = Fn<int (*)(const unsigned char *, unsigned char)>(api, "SetGammaTable");
  auto SetGamma16BitTable = Fn<int (*)(const unsigned short *, unsigned char)>(api, "SetGamma16BitTable");
  // A pointer to rows of 256 bytes, so store[t][i] is entry i of table t in the driver's own
  // memory.
  uint8_t(*store)[256] = nullptr;
  ASSERT_TRUE(api.Find("bGammaTable", &store));
  struct Row {
    unsigned char colour;
    std::vector<unsigned> changed;  // tables that take the new values
  } rows[] = {{0, {1, 2, 3, 5, 6, 7}}, {2, {2, 6}}, {18, {6}}, {4, {}}, {16, {5, 6, 7}}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "colour " << int(r.colour));
    // Without this reset, tables inverted by an earlier row would still read 245 and break the
    // checks for unchanged ones.
    ASSERT_EQ(api.InitializeDriver(), 1);  // identity tables again
    uint8_t table[256];
    // An inverted ramp: entry 10 becomes 245, while an identity table holds 10 there, so one entry
    // tells the two apart.
    for (unsigned i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
    EXPECT_EQ(SetGammaTable(table, r.colour), 1);
    for (unsigned t = 0; t < 8; ++t) {
      const bool changed = std::find(r.changed.begin(), r.changed.end(), t) != r.changed.end();
      EXPECT_EQ(store[t][10], changed ? 245 : 10) << "table " << t;
    }
  }
  ASSERT_EQ(api.InitializeDriver(), 1);
  unsigned short wide[256];
  // The value sits in the high byte with 0x7F as filler below it. Entry 0 is 0xFF7F and must be
  // stored as 255, which shows that the 8-bit store takes the high byte.
  for (unsigned i = 0; i < 256; ++i) wide[i] = uint16_t((255 - i) << 8 | 0x7F);
  EXPECT_EQ(SetGamma16BitTable(wide, 1), 1);
  EXPECT_EQ(store[1][0], 255);
  EXPECT_EQ(store[5][0], 255);
  EXPECT_EQ(SetGammaTable(nullptr, 1), 0);
  EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
}

// The driver keeps a limited copy: 50 pages become 32, a cache of 0x30000000 bytes becomes
// 0x20000000, and the high word of the size becomes 0. Values within the limits and the reserved
// bytes pass unchanged.
TEST_F(ClassicScanSideTest, BatchRecord) {
  Open();
  auto Set = Fn<int (*)(BatchScanParameter *)>(api, "SetBatchScanParameter");
  uint8_t *kept = nullptr;
  ASSERT_TRUE(api.Find("gBatchScanParameter", &kept));
  BatchScanParameter b = {50, 7, 0x30000000, 9, {1, 2}};
  EXPECT_EQ(Set(&b), 1);
  BatchScanParameter k;
  // The kept record is found as raw bytes, so it is copied into a typed record before its fields
  // are read.
  memcpy(&k, kept, sizeof k);
  EXPECT_EQ(+k.dwReferencePageCount, 32u);
  EXPECT_EQ(+k.dwMaximumCachePage, 7u);
  EXPECT_EQ(+k.dwMaximumCacheSize, 0x20000000u);
  EXPECT_EQ(+k.dwMaximumCacheSizeHighDWORD, 0u);
  EXPECT_EQ(+k.bReserved16[1], 2);
  EXPECT_EQ(+b.dwReferencePageCount, 50u);  // the caller's record is not written
  // Null is a valid argument here and clears the kept record, unlike in most of the other setters
  // tested in this fixture.
  EXPECT_EQ(Set(nullptr), 1);
  memcpy(&k, kept, sizeof k);
  EXPECT_EQ(+k.dwReferencePageCount, 0u);
  EXPECT_EQ(+k.dwMaximumCachePage, 0u);
}

// In the enable bytes, byte 0 is on when any of the features is, byte 1 follows the counter, byte
// 2 the print-out, byte 3 holds the date-time format number itself, and byte 4 follows the
// page-setting check.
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
    // sizeof counts the terminating zero, so the size passed is 5 for the four letters.
    p.dwPrintOutSize = sizeof text;
    // Only the first glyph pointer varies between rows. The counter needs it, so the last row is
    // refused and all five enable bytes must be 0.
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

// The driver's page record and text buffer are filled by hand in place of a scan. Get copies the
// record out, but the text pointer in it must still be the caller's afterwards, with the
// characters copied to where it points.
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
  // Inquiry byte 147 gives two sensors here, so the valid indexes are 0 and 1 and index 2 is
  // refused.
  p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{128, 0x01}, {133, 0x04}, {147, 2}});
  Open(p);
  auto Send = Fn<int (*)(void *)>(api, "SendUltraSonicConcernArea");
  void ***areas = nullptr;
  ASSERT_TRUE(api.Find("ppUltraSonicConcernAreaParameterArray", &areas));
  // The order of the rows matters: the first gives sensor 1 a block, and the last sends 0 items
  // for the same sensor and expects its slot to be null again. The 127 and 128 rows sit on either
  // side of the item limit.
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
    // One 32-bit word holds the index and item count as two 16-bit halves, followed by two words
    // per item. For 127 items that is 255 words.
    std::vector<uint32_t> rec(1 + 2 * r.items);
    const uint16_t head[2] = {r.index, r.items};
    memcpy(rec.data(), head, 4);
    for (unsigned i = 0; i < 2u * r.items; ++i) rec[1 + i] = 0x01020300u + i;
    EXPECT_EQ(Send(rec.data()), r.result);
    if (!r.result) {
      EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
      continue;
    }
    // areas is the address of the library's pointer, so *areas is read afresh for each row and
    // follows the array if a call replaces it.
    const uint8_t *block = static_cast<const uint8_t *>((*areas)[r.index]);
    if (r.items == 0) {
      EXPECT_EQ(block, nullptr);
      continue;
    }
    ASSERT_NE(block, nullptr);
    // The kept block is big-endian, ready for the device. For the first row, index 1 and 2 items
    // become 0, 1, 0, 2, and the first data word 0x01020300 becomes 1, 2, 3, 0.
    EXPECT_EQ(std::vector<uint8_t>(block, block + 8), (std::vector<uint8_t>{0, uint8_t(r.index), 0, uint8_t(r.items), 1, 2, 3, 0}));
  }
}

// Coefficients are packed two to a byte after a leading mode byte, so 24 of them take 12 bytes and
// the whole record 13.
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
  // c[2] is 10 and c[3] is 11. Their low three bits are 2 and 3, which pack to 0x23.
  EXPECT_EQ(kept[2], 0x23);
  EXPECT_EQ(Send(2, c), 1);  // other modes change nothing
  EXPECT_EQ(kept[2], 0x23);
  // Mode 0 switches the filter off: it needs no coefficients, so null is accepted, and the whole
  // 13-byte record is cleared.
  EXPECT_EQ(Send(0, nullptr), 1);
  EXPECT_EQ(std::vector<uint8_t>(kept, kept + 13), std::vector<uint8_t>(13, 0));
}

// Outside a job the feeder status comes from the device, with one command of opcode 0x08 per call.
// Ejecting is a send whose first two payload bytes come from the argument.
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
    // A filler that differs from the expected status, so a call that returns 1 without writing the
    // result is caught.
    unsigned char status = 0xEE;
    EXPECT_EQ(Get(&status), 1);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(Of(s.Exchanges(), 0x08, 0).size(), r.mediaCheck ? 1u : 0u);
    api.TerminateDriver();
    bus.RemoveDevice(*scanner);
  }
  // The loop removed its scanners from the bus, so the eject part needs a device of its own.
  ClassicUsbScanner &s = Open();
  auto Eject = Fn<int (*)(unsigned)>(api, "DoEjectPaperAfterScan");
  EXPECT_EQ(Eject(0x13), 1);
  const auto sends = Of(s.Exchanges(), 0x2A, 0x99);
  ASSERT_EQ(sends.size(), 1u);
  // The argument 0x13 is split into its two halves, low one first: 0x03, then 0x01.
  EXPECT_EQ(sends[0].payload, (std::vector<uint8_t>{0x03, 0x01, 0, 0}));
  EXPECT_EQ(sends[0].qualifier, 0);
}

TEST_F(ClassicScanSideTest, IntelligentMultiFeedCalls) {
  ClassicProfile p = ClassicProfile::Reference();
  // The key is the data type and the qualifier. The record starts with its own length, 12, as a
  // big-endian word.
  p.records[{0x8D, 0x0A0D}] = {0, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8};
  ClassicUsbScanner &s = Open(p);
  auto Reset = Fn<int (*)()>(api, "ResetIntelligentMultiFeedData");
  auto Save = Fn<int (*)()>(api, "SaveIntelligentMultiFeedState");
  auto Manage = Fn<int (*)(unsigned char, unsigned, unsigned *)>(api, "ManageIntelligentMultiFeedData");
  EXPECT_EQ(Reset(), 1);
  EXPECT_EQ(Save(), 1);
  unsigned data[3] = {8, 0x04030201, 0};
  // Manage with 1 sends and with 0 reads. The leading length word is converted in both directions:
  // the host value 8 leaves as 0, 0, 0, 8, and the device's 0, 0, 0, 12 arrives as 12.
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
  // The two-byte send counts too: it is passed on to the device, just without the length
  // conversion.
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(sends[0].payload.begin(), sends[0].payload.begin() + 4),
            (std::vector<uint8_t>{0, 0, 0, 8}));
  // A refused device read still gives 1, with the failure in the status words.
  EXPECT_EQ(Manage(0, 12, nullptr), 1);
  EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
}

}  // namespace

namespace {

// The test writes a pattern to the store, compares what it reads back, and then writes the old
// contents again. A device that ignores writes fails the comparison with 123 and 2999, and the
// restoring write is still sent.
TEST_F(ClassicScanSideTest, NvmTestOnTheDeviceStore) {
  for (bool ignores : {false, true}) {
    SCOPED_TRACE(ignores ? "device ignores writes" : "normal device");
    ClassicProfile p = ClassicProfile::Reference();
    p.ignoreNvmWrites = ignores;
    // Each byte holds its own offset, so a field's value shows where it was read from. BornMonth
    // must be bytes 28 and 29, high byte first.
    for (unsigned i = 0; i < 128; ++i) p.nvm[i] = uint8_t(i);
    ClassicUsbScanner &s = Open(p);
    auto Test = Fn<int (*)()>(api, "TestNVM");
    auto Read = Fn<int (*)(NVMDATA *)>(api, "ReadNVMData");
    EXPECT_EQ(Test(), ignores ? 0 : 1);
    if (ignores) {
      EXPECT_EQ(api.Status(), std::make_pair(123u, uint64_t(2999)));
    }
    const auto writes = Of(s.Exchanges(), 0x2A, 0x85);
    // The first write is the test pattern and the second puts the original bytes back.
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
  // 102 + 16 is 118, which fits in the 128 bytes, so the same call now leads to exactly one write.
  // The refused call comes first so that the check for no traffic at all can hold.
  EXPECT_EQ(Set(value, 16, 1), 1);
  const auto writes = Of(s.Exchanges(), 0x2A, 0x85);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].qualifier, 19);
}

}  // namespace

namespace {

using GeneralFn = int (*)(unsigned char, unsigned short, unsigned, unsigned short, void *);

// The arguments are the operation (1 reads, 2 sends, others are refused), the tag, a type code, a
// count and the buffer. Type 2 counts single bytes and type 3 counts 16-bit elements, so count 1
// of type 3 fills two bytes.
TEST_F(ClassicScanSideTest, GeneralReadTags) {
  ClassicProfile p = ClassicProfile::Reference();
  p.product = "ABCDEFGHIJKLMNOP";
  p.inquiry[0] = sim::MakeClassicInquiry("ABCDEFGHIJKLMNOP", {{94, 0x04}, {128, 0x08}, {159, 0x10}, {92, 2}});
  p.records[{0xD2, 0x0077}] = {0x12, 0x34};
  ClassicUsbScanner &s = Open(p);
  auto General = Fn<GeneralFn>(api, "GeneralOperation");
  uint8_t *skew = nullptr;
  ASSERT_TRUE(api.Find("bSkewAngle", &skew));
  uint8_t b[64];
  memset(b, 0xEE, sizeof b);
  EXPECT_EQ(General(1, 1, 3, 1, b), 1);  // one 16-bit element
  EXPECT_EQ(b[0] | b[1] << 8, 120);
  memset(b, 0xEE, sizeof b);
  // The product name has 16 characters. The read gives 15 and a terminating zero, so the result
  // can be used as a C string.
  EXPECT_EQ(General(1, 10, 2, 32, b), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b)), "ABCDEFGHIJKLMNO");
  skew[0] = 1, skew[1] = 2, skew[2] = 3, skew[3] = 4;
  // Reading tag 50 consumes the store: each read takes the first two bytes and moves the rest
  // down, with 0xFF filled in at the end. The second read therefore gives 3 and 4, and bytes 198
  // and 199 end up as 0xFF.
  EXPECT_EQ(General(1, 50, 3, 1, b), 1);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 2), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(General(1, 50, 3, 1, b), 1);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 2), (std::vector<uint8_t>{3, 4}));
  EXPECT_EQ(skew[198], 0xFF);
  EXPECT_EQ(skew[199], 0xFF);
  EXPECT_EQ(General(1, 53, 2, 50, b), 0);  // not a multiple of 260
  // The generic read of one 16-bit element turns it to host order.
  uint16_t w = 0;
  // A tag with no handling of its own becomes the qualifier of a device read of type 0xD2, here
  // the record set up above.
  EXPECT_EQ(General(1, 0x77, 3, 1, &w), 1);
  EXPECT_EQ(w, 0x1234);
  // The button table's record does not fit 10 bytes: nothing is written.
  *api.dwStatus = 0;
  memset(b, 0xEE, sizeof b);
  EXPECT_EQ(General(1, 39, 2, 10, b), 0);
  EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
  EXPECT_EQ(b[0], 0xEE);
  // Type code 16 counts no bytes: nothing is copied.
  memset(b, 0xEE, sizeof b);
  EXPECT_EQ(General(1, 1, 16, 4, b), 1);
  EXPECT_EQ(b[0], 0xEE);
  EXPECT_EQ(General(3, 1, 3, 1, b), 0);
  EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
  (void)s;
}

// Operation 2 through three kinds of tag: one with a table format of its own, ones kept in the
// driver's memory, and ones passed on as generic sends.
TEST_F(ClassicScanSideTest, GeneralSendTags) {
  ClassicProfile p = ClassicProfile::Reference();
  p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{92, 2}, {159, 0x10}});
  ClassicUsbScanner &s = Open(p);
  auto General = Fn<GeneralFn>(api, "GeneralOperation");
  // Entries must be numbered 1, 2 and so on, and each is checked just before it is sent. With 1
  // and 3 the first entry has already reached the device when the call fails; with 2 and 1 nothing
  // has.
  struct Row {
    const char *name;
    std::vector<uint8_t> numbers;
    int result;
    size_t sent;
  } rows[] = {{"numbered 1 and 2", {1, 2}, 1, 2}, {"numbered 1 and 3", {1, 3}, 0, 1}, {"first numbered 2", {2, 1}, 0, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    s.ClearExchanges();
    // Four bytes of length, then two entries of 33 bytes: 4 + 66 = 70 in all. An entry starts with
    // its number, then a little-endian 16-bit value, then data.
    std::vector<uint8_t> table(4 + 66, 0);
    const uint32_t length = 66;
    memcpy(table.data(), &length, 4);
    for (unsigned i = 0; i < 2; ++i) {
      table[4 + 33 * i] = r.numbers[i];
      table[5 + 33 * i] = 0x34, table[6 + 33 * i] = 0x12, table[7 + 33 * i] = 9;
    }
    EXPECT_EQ(General(2, 0x4012, 2, uint16_t(table.size()), table.data()), r.result);
    const auto sends = Of(s.Exchanges(), 0x2A, 0xB3);
    ASSERT_EQ(sends.size(), r.sent);
    if (r.sent) {
      EXPECT_EQ(sends[0].qualifier, 0);
      // The entry number is not sent, and the 16-bit value is turned: 0x34, 0x12 in the table goes
      // out as 0x12, 0x34, with the 9 after it.
      EXPECT_EQ(std::vector<uint8_t>(sends[0].payload.begin(), sends[0].payload.begin() + 3),
                (std::vector<uint8_t>{0x12, 0x34, 9}));
    }
  }
  // The JPEG table store keeps what it is sent.
  uint8_t q[64];
  for (unsigned i = 0; i < 64; ++i) q[i] = uint8_t(i + 1);
  EXPECT_EQ(General(2, 0x4001, 2, 64, q), 1);
  uint8_t back[64] = {};
  EXPECT_EQ(General(1, 0x4001, 2, 64, back), 1);
  EXPECT_EQ(memcmp(back, q, 64), 0);
  // 0x401B without its inquiry bit fails and leaves the status words.
  *api.dwStatus = 0, *api.dwStatusLong = 0;
  EXPECT_EQ(General(2, 0x401B, 2, 16, q), 0);
  EXPECT_EQ(api.Status(), std::make_pair(0u, uint64_t(0)));
  // A job record larger than its 16 bytes is refused, never over-read.
  s.ClearExchanges();
  // One byte more than the record holds is enough to be refused, and no command of type 0x6E may
  // have gone out.
  EXPECT_EQ(General(2, 0x4017, 2, 17, q), 0);
  EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
  EXPECT_TRUE(Of(s.Exchanges(), 0x2A, 0x6E).empty());
  // The generic send turns each element big-endian.
  const uint16_t words[2] = {0x0102, 0x0304};
  EXPECT_EQ(General(2, 0x5000, 3, 2, const_cast<uint16_t *>(words)), 1);
  const auto generic = Of(s.Exchanges(), 0x2A, 0xD2);
  ASSERT_EQ(generic.size(), 1u);
  EXPECT_EQ(generic[0].qualifier, 0x5000);
  EXPECT_EQ(generic[0].payload, (std::vector<uint8_t>{1, 2, 3, 4}));
  // Type code 16: an empty data phase.
  EXPECT_EQ(General(2, 0x5001, 16, 5, const_cast<uint16_t *>(words)), 1);
  const auto empty = Of(s.Exchanges(), 0x2A, 0xD2);
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[1].length, 0u);
}

// Service calls that reshape data between the caller and the device. Many of them share one
// scanner and one growing log, so some checks pick a send by its position and depend on the calls
// made before it.
TEST_F(ClassicScanSideTest, MaintenancePayloads) {
  ClassicProfile p = ClassicProfile::Reference();
  p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{94, 0x40}});
  p.records[{0x99, 0x0A0D}] = {0, 4};  // 4 pixels per line
  // Three colour runs of four pixels, one after the other. Raw interleaves them, so the first
  // pixel is 1, 11, 21 and the second 2, 12, 22.
  p.records[{0x9A, 0x0A0D}] = {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24};
  p.records[{0xA1, 0x0A0D}] = {0, 0, 0, 0, 0, 0, 7};
  p.records[{0xA6, 0}] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  p.records[{0xA7, 14}] = std::vector<uint8_t>(102, 0);
  // The record is two blocks of 51 bytes, each with a big-endian word at offset 39. A 1 in the
  // first byte of that word reads as 0x01000000; a 2 in its last byte, at 42, reads as 2.
  p.records[{0xA7, 14}][39] = 1, p.records[{0xA7, 14}][51 + 42] = 2;
  ClassicUsbScanner &s = Open(p);
  auto SetLED = Fn<int (*)(uint8_t)>(api, "SetLEDNumber");
  auto ReadLED = Fn<int (*)(uint8_t *)>(api, "ReadLEDNumber");
  auto RawControl = Fn<int (*)(const uint8_t *)>(api, "SendRawDataControl");
  auto Shading = Fn<int (*)(uint8_t)>(api, "ShadingCalibration");
  auto Control = Fn<int (*)(const uint8_t *, uint8_t *)>(api, "SendControlRawData");
  auto Raw = Fn<int (*)(uint8_t *, uint32_t)>(api, "ReadRawData");
  auto FlashWrite = Fn<int (*)(const uint8_t *, uint32_t, uint8_t)>(api, "WriteFlashRAMData");
  auto WriteNet = Fn<int (*)(uint16_t, uint32_t, uint8_t *)>(api, "WriteNetworkValue");
  auto ReadNet = Fn<int (*)(uint16_t, uint32_t, uint8_t *)>(api, "ReadNetworkValue");
  auto ProfileInit = Fn<int (*)()>(api, "InitializeScanProfileList");
  auto ProfileInfo = Fn<int (*)(uint32_t *)>(api, "ReadScanProfileListInfo");

  EXPECT_EQ(SetLED(3), 1);
  auto led = Of(s.Exchanges(), 0x2A, 0xA4);
  ASSERT_EQ(led.size(), 1u);
  EXPECT_EQ(led[0].payload, (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0}));
  uint8_t number = 0;
  EXPECT_EQ(ReadLED(&number), 1);
  // The LED number comes from byte 6 of the device's record, not from the value 3 set just before.
  EXPECT_EQ(number, 7);

  uint8_t control[32] = {};
  const int32_t offset = -5;
  memcpy(control + 8, &offset, 4);
  EXPECT_EQ(RawControl(control), 1);
  EXPECT_EQ(Shading(0x10), 1);
  const auto shading = Of(s.Exchanges(), 0x2A, 0x88);
  ASSERT_EQ(shading.size(), 1u);
  // The offset -5 leaves as a magnitude of 5 with 0x80 two bytes ahead of it, not as two's
  // complement bytes.
  EXPECT_EQ(shading[0].payload, (std::vector<uint8_t>{0, 0, 0x80, 0, 5, 0, 0, 0}));
  const auto block = Of(s.Exchanges(), 0x2A, 0x93);
  ASSERT_EQ(block.size(), 1u);
  EXPECT_EQ(block[0].payload[9], 0x10);
  EXPECT_EQ(block[0].payload[10], 1);

  std::vector<uint8_t> flash(70000, 0x5A);
  s.ClearExchanges();
  EXPECT_EQ(FlashWrite(flash.data(), uint32_t(flash.size()), 2), 1);
  std::vector<uint32_t> pieces;
  for (const auto &e : Of(s.Exchanges(), 0x2A, 0x86)) pieces.push_back(e.length);
  // Flash data goes out in pieces of at most 32768 bytes: 70000 is two full pieces and a remainder
  // of 4464.
  EXPECT_EQ(pieces, (std::vector<uint32_t>{32768, 32768, 4464}));

  // Packed colour raw data passes the colour-pack stage.
  uint8_t raw[16] = {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 1};
  uint8_t format[32] = {};
  // Control has to come before Raw, because it sets up the format by which the image is read. The
  // first two bytes it returns are the 4 pixels per line from the device record.
  EXPECT_EQ(Control(raw, format), 1);
  EXPECT_EQ(format[0] | format[1] << 8, 4);
  uint8_t image[12] = {};
  EXPECT_EQ(Raw(image, sizeof image), 1);
  EXPECT_EQ(std::vector<uint8_t>(image, image + 6), (std::vector<uint8_t>{1, 11, 21, 2, 12, 22}));

  // Network values by kind.
  uint8_t kind15[16] = {};
  const uint32_t v15[4] = {1, 2, 3, 4};
  memcpy(kind15, v15, 16);
  // The kind decides which words are turned big-endian: kind 15 is all 32-bit words, kind 9 is
  // plain bytes sent as they are, and kind 6 starts with one 32-bit word.
  EXPECT_EQ(WriteNet(15, 16, kind15), 1);
  auto net = Of(s.Exchanges(), 0x2A, 0xA7);
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].qualifier, 15);
  EXPECT_EQ(std::vector<uint8_t>(net[0].payload.begin(), net[0].payload.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 2}));
  uint8_t kind9[3] = {1, 2, 3};
  EXPECT_EQ(WriteNet(9, 3, kind9), 1);
  EXPECT_EQ(Of(s.Exchanges(), 0x2A, 0xA7)[1].payload, (std::vector<uint8_t>{1, 2, 3}));
  uint8_t kind6[6] = {};
  const uint32_t six = 0x01020304;
  memcpy(kind6, &six, 4);
  EXPECT_EQ(WriteNet(6, 6, kind6), 1);
  const auto nets = Of(s.Exchanges(), 0x2A, 0xA7);
  ASSERT_EQ(nets.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(nets[2].payload.begin(), nets[2].payload.begin() + 4),
            (std::vector<uint8_t>{1, 2, 3, 4}));
  uint8_t kind14[102] = {};
  EXPECT_EQ(ReadNet(14, sizeof kind14, kind14), 1);
  uint32_t first, second;
  // Offsets 39 and 90 are not multiples of 4, so memcpy is used in place of a pointer cast.
  memcpy(&first, kind14 + 39, 4);
  memcpy(&second, kind14 + 51 + 39, 4);
  EXPECT_EQ(first, 0x01000000u);
  EXPECT_EQ(second, 2u);

  EXPECT_EQ(ProfileInit(), 1);
  const auto init = Of(s.Exchanges(), 0x2A, 0xA6);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].qualifier, 2);
  EXPECT_EQ(init[0].payload, std::vector<uint8_t>(8, 0));
  uint32_t info[3] = {};
  EXPECT_EQ(ProfileInfo(info), 1);
  EXPECT_EQ(info[0], 1u);
  EXPECT_EQ(info[2], 3u);
}

TEST_F(ClassicScanSideTest, ButtonReportAndEntryPointsThatDoNothing) {
  ClassicUsbScanner &s = Open();
  auto Read = Fn<int (*)(uint8_t *)>(api, "ReadPushButton");
  // The report has eight bytes, of which the caller gets the first seven. The rest of the 16-byte
  // buffer must be cleared, which the 0xEE filler makes visible.
  s.QueueInterruptReport({1, 2, 3, 4, 5, 6, 7, 8});
  uint8_t status[16];
  memset(status, 0xEE, sizeof status);
  EXPECT_EQ(Read(status), 1);
  EXPECT_EQ(std::vector<uint8_t>(status, status + 16),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The button report is done with, so the empty list at the end speaks for the calls from here
  // on.
  s.ClearExchanges();
  struct Row {
    const char *name;
    int result;
  } rows[] = {{"CheckPushButton", 1}, {"ResetPushButton", 1}, {"GetRawDataInfo", 0}, {"ReadCaliFormat", 0},
              {"ReadPRNURaw", 0},     {"DetectFirmwareStatus", 0}, {"DownLoadFirmware", 0}, {"ReadAsicRegister", 0},
              {"SendAsicRegister", 1}, {"WriteAsicRegister", 0}, {"DoPaperFeed", 0}, {"LeadingSideEdge", 0},
              {"SetConvolution", 0},  {"SetLCD_String", 0}, {"SaveFirmDebug", 0}, {"SendOpticalUnitControl", 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    auto f = Fn<int (*)()>(api, r.name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f(), r.result);
  }
  auto Detect = Fn<int (*)(uint8_t *, uint16_t)>(api, "DetectOtherAccessories");
  uint8_t acc[4] = {9, 9, 9, 9};
  // There are no accessories to report: the call succeeds and clears as many bytes as the caller
  // asked for.
  EXPECT_EQ(Detect(acc, 4), 1);
  EXPECT_EQ(std::vector<uint8_t>(acc, acc + 4), std::vector<uint8_t>(4, 0));
  auto Lcd = Fn<int (*)(uint8_t *, uint8_t *)>(api, "GetLCD_String");
  uint8_t a = 5, b = 6;
  EXPECT_EQ(Lcd(&a, &b), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_TRUE(s.Exchanges().empty());
}

}  // namespace

namespace {

// Calls made while a job is open (the job flag set as the engine sets it):
// nothing of them reaches the device.
TEST_F(ClassicScanSideTest, CallsDuringAJobLeaveTheDeviceAlone) {
  ClassicUsbScanner &s = Open();
  uint8_t *working = nullptr, *lastAdf = nullptr;
  ASSERT_TRUE(api.Find("blAPJobWorking", &working));
  ASSERT_TRUE(api.Find("bLastADFStatus", &lastAdf));
  tagScanParameter first = Colour300();
  first.Left = 5;
  // Has to run before the flag is set, since a record is stored only outside a job. Left 5 is then
  // the mark that must survive.
  ASSERT_EQ(SetScanParameter(&first), 1);
  s.ClearExchanges();
  *working = 1;
  *lastAdf = 0x21;
  tagScanParameter other = Colour300();
  other.Left = 9;
  // Success is reported although the record is dropped, so a caller cannot tell from the result
  // that nothing was stored.
  EXPECT_EQ(SetScanParameter(&other), 1);
  EXPECT_EQ(+saved->Left, 5);  // the job's record is not replaced
  auto Adf = Fn<int (*)(unsigned char *)>(api, "GetADFStatus");
  unsigned char status = 0;
  EXPECT_EQ(Adf(&status), 1);
  // The answer is the status the driver last remembered, with no question to the device.
  EXPECT_EQ(status, 0x21);
  s.QueueInterruptReport({1, 2, 3, 4, 5, 6, 7, 8});
  auto Button = Fn<int (*)(uint8_t *)>(api, "ReadPushButton");
  uint8_t button[16];
  memset(button, 0xEE, sizeof button);
  EXPECT_EQ(Button(button), 1);
  // A report is waiting at the device, yet the buffer comes back all zero: the driver clears it
  // and leaves the report unread.
  EXPECT_EQ(std::vector<uint8_t>(button, button + 16), std::vector<uint8_t>(16, 0));
  auto Gamma = Fn<int (*)(const unsigned char *, unsigned char)>(api, "SetGammaTable");
  uint8_t(*store)[256] = nullptr;
  ASSERT_TRUE(api.Find("bGammaTable", &store));
  uint8_t table[256];
  memset(table, 7, sizeof table);
  EXPECT_EQ(Gamma(table, 1), 1);
  // Entry 0 of an identity table is 0. Had the call been carried out, it would be 7.
  EXPECT_EQ(store[1][0], 0);  // only logged inside a job
  EXPECT_TRUE(s.Exchanges().empty());
  *working = 0;
}

// Null buffers with a non-zero size, and null records, at the service
// exports that fill or send caller memory: each call is refused with the
// parameter error before any device command. (SendRawDataControl and
// DetectOtherAccessories always succeed: a null record is skipped; the
// scan-to test calls of this model, which has no scan-to test, send nothing
// and succeed.)
TEST_F(ClassicScanSideTest, NullBuffersAreRefusedBeforeTheDevice) {
  ClassicUsbScanner &s = Open();
  using Record = int (*)(uint8_t *);
  using Sized = int (*)(uint8_t *, uint32_t);
  using SizeFirst = int (*)(uint32_t, uint8_t *);
  using Network = int (*)(uint16_t, uint32_t, uint8_t *);
  struct Row {
    const char *name;
    // The lambdas look up their export when called and use api by reference, so nothing runs while
    // the table is being built.
    std::function<int()> call;
  } rows[] = {
      {"ReadNVMData", [&] { return Fn<int (*)(NVMDATA *)>(api, "ReadNVMData")(nullptr); }},
      {"WriteNVMData", [&] { return Fn<int (*)(NVMDATA *)>(api, "WriteNVMData")(nullptr); }},
      {"WriteNVMDataWithQualifier",
       [&] { return Fn<int (*)(NVMDATA *, unsigned short)>(api, "WriteNVMDataWithQualifier")(nullptr, 2); }},
      {"ReadEndorserNVMData", [&] { return Fn<Record>(api, "ReadEndorserNVMData")(nullptr); }},
      {"InitialButton", [&] { return Fn<Record>(api, "InitialButton")(nullptr); }},
      {"ReadPushButton", [&] { return Fn<Record>(api, "ReadPushButton")(nullptr); }},
      {"ReadRawData", [&] { return Fn<Sized>(api, "ReadRawData")(nullptr, 64); }},
      {"ReadFlashRAMInfo", [&] { return Fn<Record>(api, "ReadFlashRAMInfo")(nullptr); }},
      {"ReadFlashRAMData", [&] { return Fn<Sized>(api, "ReadFlashRAMData")(nullptr, 64); }},
      {"WriteFlashRAMData",
       [&] { return Fn<int (*)(const uint8_t *, uint32_t, uint8_t)>(api, "WriteFlashRAMData")(nullptr, 64, 0); }},
      {"ReadLEDNumber", [&] { return Fn<Record>(api, "ReadLEDNumber")(nullptr); }},
      {"ReadUltraSonicRawData", [&] { return Fn<Sized>(api, "ReadUltraSonicRawData")(nullptr, 64); }},
      {"ReadScanProfileListInfo",
       [&] { return Fn<int (*)(uint32_t *)>(api, "ReadScanProfileListInfo")(nullptr); }},
      {"ReadScanProfileList", [&] { return Fn<Sized>(api, "ReadScanProfileList")(nullptr, 64); }},
      {"WriteScanProfileList", [&] { return Fn<Sized>(api, "WriteScanProfileList")(nullptr, 64); }},
      {"WriteNetworkValue", [&] { return Fn<Network>(api, "WriteNetworkValue")(1, 16, nullptr); }},
      {"ReadNetworkValue", [&] { return Fn<Network>(api, "ReadNetworkValue")(1, 16, nullptr); }},
      {"ReadLearningStatus", [&] { return Fn<SizeFirst>(api, "ReadLearningStatus")(16, nullptr); }},
      {"SendLearningStatus", [&] { return Fn<SizeFirst>(api, "SendLearningStatus")(16, nullptr); }},
      {"IsCalibrationDataFileExist", [&] { return api.IsCalibrationDataFileExist(nullptr); }},
  };
  // Status words and exchanges are cleared for each row, because all rows expect the same 151 and
  // 2005 and an earlier failure would otherwise satisfy a later check.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    *api.dwStatus = 0;
    *api.dwStatusLong = 0;
    s.ClearExchanges();
    EXPECT_EQ(r.call(), 0);
    EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
    EXPECT_TRUE(s.Exchanges().empty());
  }
}

}  // namespace
