// Device description texts, matching and display names; the model base's
// feature set and engine constants; the capability records; the device
// read at selection with a stand-in transport.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <map>
#include <string>

#include "CDeviceDescription.h"
#include "CHelvane.h"
#include "CScanner.h"
#include "InquiryAbility.h"
#include "KzDrvState.h"
#include "StandInIo.h"

namespace {

using namespace classic;
using classictest::Answer;
using classictest::StandInIo;

// Makes block comparisons print readably on failure. The four characters of t are just enough for
// two digits, a space and the terminating null.
std::string Hex(const std::vector<uint8_t> &b) {
  std::string s;
  char t[4];
  for (uint8_t x : b) snprintf(t, sizeof t, "%02X ", x), s += t;
  return s;
}

// Starts from a zeroed record, so fields a test does not set cannot influence a match by chance.
// An overlong serial is cut to the field, still terminated.
KzDrvDeviceInformation UsbRecord(uint16_t vid, uint16_t pid, const char *serial) {
  KzDrvDeviceInformation r;
  memset(&r, 0, sizeof r);
  r.dwInterfaceKind = KIND_USB;
  r.Id.usb.wVendorId = vid;
  r.Id.usb.wProductId = pid;
  snprintf(r.szSerialNumber, sizeof r.szSerialNumber, "%s", serial);
  return r;
}

TEST(ClassicDescription, TextsOfEveryKind) {
  struct Row {
    const char *text;
    uint32_t kind;
    uint16_t vid, pid, vid2, pid2;
    const char *vendor, *product, *serial;
  } rows[] = {
      {"usb:0x1234:0x00B1", KIND_USB, 0x1234, 0xB1, 0, 0, "", "", ""},
      {"USB:4660:177:SER1", KIND_USB, 0x1234, 0xB1, 0, 0, "", "", "SER1"},
      {"scsi:VELMORA:Helvane:S", KIND_SCSI, 0, 0, 0, 0, "VELMORA", "Helvane", "S"},
      {"dualusb:0x1:0x2:0x3:0x4:AB", KIND_DUALUSB, 1, 2, 3, 4, "", "", "AB"},
      {"tcpip:10.0.0.1:8080:Velmo:Model:Z", KIND_TCPIP, 0, 0, 0, 0, "Velmo", "Model", "Z"},
      {"virtual::Velmo:Model", KIND_VIRTUAL, 0, 0, 0, 0, "Velmo", "Model", ""},
      {"printer:1:2", KIND_NONE, 0, 0, 0, 0, "", "", ""},
      {"usb", KIND_USB, 0, 0, 0, 0, "", "", ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    CDeviceDescription d(r.text);
    // An unknown kind is not a refusal: "printer:1:2" gives KIND_NONE and the object still counts
    // as accepted. Missing parts are accepted as well, as "usb" with zero ids shows. Numbers may
    // be decimal or hexadecimal: 4660 is 0x1234 and 177 is 0xB1.
    EXPECT_FALSE(d.Refused());
    EXPECT_EQ(d.Kind(), r.kind);
    // USB kinds are compared by ids and the others by vendor and product text; for KIND_NONE only
    // the kind and the empty serial are checked.
    if (r.kind == KIND_USB || r.kind == KIND_DUALUSB) {
      EXPECT_EQ(d.Identification().usb.wVendorId, r.vid);
      EXPECT_EQ(d.Identification().usb.wProductId, r.pid);
      EXPECT_EQ(d.Identification().usb.wVendorId2, r.vid2);
      EXPECT_EQ(d.Identification().usb.wProductId2, r.pid2);
    } else if (r.kind != KIND_NONE) {
      EXPECT_STREQ(d.Identification().text.szVendor, r.vendor);
      EXPECT_STREQ(d.Identification().text.szProduct, r.product);
    }
    EXPECT_STREQ(d.SerialFilter(), r.serial);
  }
}

TEST(ClassicDescription, TextsOverTheLimitsAreRefused) {
  // The rows go just past a limit where the accepted texts below stay on it: 16 parts after the
  // kind against 15, a serial of 128 characters against 127, a vendor of 8 against 7.
  const std::string rows[] = {
      std::string(256, 'u'),
      "usb:1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16",
      "usb:0x1:0x2:" + std::string(128, 'S'),
      "scsi:VELMORA8:P",
      "scsi:V:" + std::string(120, 'P'),
      "tcpip:a:1:VENDORXX:P",
  };
  for (const std::string &t : rows) {
    SCOPED_TRACE(t);
    CDeviceDescription d(t.c_str());
    EXPECT_TRUE(d.Refused());
    EXPECT_FALSE(CDeviceDescription::ValidDescription(t.c_str()));
    // The record has ids 1 and 2, which two of the texts name, and no serial that could rule it
    // out. For those texts only the refusal can prevent a match.
    KzDrvDeviceInformation rec = UsbRecord(1, 2, "");
    EXPECT_FALSE(d.CheckMatch(&rec));
  }
  // At the limits.
  EXPECT_TRUE(CDeviceDescription::ValidDescription(("usb:0x1:0x2:" + std::string(127, 'S')).c_str()));
  EXPECT_TRUE(CDeviceDescription::ValidDescription("usb:1:2:3:4:5:6:7:8:9:10:11:12:13:14:15"));
  EXPECT_TRUE(CDeviceDescription::ValidDescription("scsi:VELMORA:P"));
}

TEST(ClassicDescription, SerialFilterAndMatching) {
  CDeviceDescription row(KIND_USB, "CHelvane", &CHelvane::Create, 0x1234, 0x00B1);
  // The filter is a comma-separated list, and a record matches if its serial is one of the
  // entries. A record without a serial is not held to the filter.
  row.SetSerialFilter("A100,B200");
  struct Row {
    const char *name;
    KzDrvDeviceInformation rec;
    bool match;
  } rows[] = {
      {"first serial", UsbRecord(0x1234, 0xB1, "A100"), true},
      {"second serial", UsbRecord(0x1234, 0xB1, "B200"), true},
      {"third serial", UsbRecord(0x1234, 0xB1, "C300"), false},
      {"no serial: ids alone", UsbRecord(0x1234, 0xB1, ""), true},
      {"other product", UsbRecord(0x1234, 0xB2, "A100"), false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(row.CheckMatch(&r.rec), r.match);
  }
  KzDrvDeviceInformation scsi;
  memset(&scsi, 0, sizeof scsi);
  scsi.dwInterfaceKind = KIND_SCSI;
  strcpy(scsi.szVendorName, "velmora");
  // The vendor matches despite the different case, and the record's empty model name does not
  // prevent the match with product "P".
  EXPECT_TRUE(CDeviceDescription(KIND_SCSI, "X", nullptr, "VELMORA", "P").CheckMatch(&scsi));
  // A different kind is enough to reject the record.
  EXPECT_FALSE(CDeviceDescription(KIND_USB, "X", nullptr, 1, 2).CheckMatch(&scsi));
}

TEST(ClassicDescription, DisplayNamesAreDescriptionTexts) {
  KzDrvDeviceInformation rec = UsbRecord(0x1234, 0xB1, "CL9");
  char name[256];
  CDeviceDescription::DisplayName(&rec, name);
  EXPECT_STREQ(name, "usb:0x1234:0x00B1:CL9");
  // The display name can be read back as a description that matches the record it came from, so
  // its format and the parser have to change together.
  EXPECT_TRUE(CDeviceDescription(name).CheckMatch(&rec));
  rec = UsbRecord(0x1234, 0xB1, "");
  CDeviceDescription::DisplayName(&rec, name);
  // With an empty serial the last colon goes too.
  EXPECT_STREQ(name, "usb:0x1234:0x00B1");
  memset(&rec, 0, sizeof rec);
  rec.dwInterfaceKind = KIND_TCPIP;
  // The address is printed from the highest byte down: 0x0A000102 becomes 10.0.1.2. The port comes
  // from wVendorId2.
  rec.Id.dwAddress = 0x0A000102;
  rec.Id.usb.wVendorId2 = 8080;
  strcpy(rec.szVendorName, "host");
  strcpy(rec.szModelName, "M");
  CDeviceDescription::DisplayName(&rec, name);
  EXPECT_STREQ(name, "tcpip:10.0.1.2:8080:host:M");
  // A kind outside the known ones gives a fixed text instead of leaving the previous name in the
  // buffer.
  rec.dwInterfaceKind = 0x77;
  CDeviceDescription::DisplayName(&rec, name);
  EXPECT_STREQ(name, "???");
  char text[256];
  EXPECT_GT(CDeviceDescription(KIND_DUALUSB, "X", nullptr, 1, 2, 3, 4).GetDescriptionString(text), 0);
  EXPECT_STREQ(text, "Dual USB 0001:0002+0003:0004");
  // A null buffer is allowed and gives length 0.
  EXPECT_EQ(CDeviceDescription().GetDescriptionString(nullptr), 0);
  EXPECT_STREQ(CDeviceDescription(KIND_USB, nullptr, nullptr, 1, 2).ModelName(), "?");
}

TEST(ClassicDeviceTable, ReferenceRow) {
  ASSERT_EQ(DeviceConfigurationRows, 1u);
  EXPECT_STREQ(DeviceConfigurationArray[0].ModelName(), "CHelvane");
  EXPECT_EQ(DeviceConfigurationArray[0].Kind(), KIND_USB);
  // The row behind the counted ones is an end mark of KIND_NONE, so the array holds one row more
  // than DeviceConfigurationRows says.
  EXPECT_EQ(DeviceConfigurationArray[1].Kind(), KIND_NONE);
  // The serial "any" is no special word; the row has no filter that would exclude it.
  KzDrvDeviceInformation rec = UsbRecord(0x1234, 0x00B1, "any");
  EXPECT_TRUE(MatchDefaultDeviceArray(&rec));
  rec = UsbRecord(0x1234, 0x00AB, "");
  EXPECT_FALSE(MatchDefaultDeviceArray(&rec));
}

// Takes over the constructors, so a test can pass its own feature list, and opens NewScanParameter
// for writing, which GetTransferSize reads.
class Model : public CScanner {
 public:
  using CScanner::CScanner;
  tagScanParameter &N() { return NewScanParameter; }
};

TEST(ClassicModelBase, FeatureSet) {
  // Without a list each feature is absent and the base defaults apply.
  Model none;
  EXPECT_FALSE(none.HasFeatureSet());
  EXPECT_FALSE(none.GetFeature(9));
  EXPECT_EQ(none.TransferSizeSetting(), 0x10000u);
  EXPECT_EQ(none.GetQualityMode(), 1);
  EXPECT_EQ(none.DuplexModeSetting(), 0u);
  const Device_Features list[] = {1, 71, 72, 200, 0, 5};
  Model m(list);
  EXPECT_TRUE(m.GetFeature(1));
  EXPECT_TRUE(m.GetFeature(71));
  EXPECT_FALSE(m.GetFeature(72));   // above 71: absent
  EXPECT_FALSE(m.GetFeature(200));
  EXPECT_FALSE(m.GetFeature(5));    // behind the end mark
  // 0 is the end mark of the list and can't be asked for as a feature.
  EXPECT_FALSE(m.GetFeature(0));
  uint32_t count = 9;
  // Both outputs start with values that differ from the expected ones, so the test sees that the
  // call writes them. The pointer made from 1 is never followed here.
  CImageProcess_InitializeParameter *l = reinterpret_cast<CImageProcess_InitializeParameter *>(1);
  m.GetImageProcessVariable(4, &count, &l);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(l, nullptr);
  CHelvane h;
  for (Device_Features f : {9, 17, 10, 11, 13, 26, 30, 16, 20, 29, 66, 61}) EXPECT_TRUE(h.GetFeature(f)) << f;
  // The lack of feature 42 matters at start-up: without it a failing 166-byte inquiry ends the
  // start, as StartUpSequence shows.
  EXPECT_FALSE(h.GetFeature(42));
  EXPECT_EQ(h.TransferSizeSetting(), 0x40000u);
  tagScanParameter p{};
  // The duplex mode follows from the scan mode of the parameter passed in: 8 gives 5, while 4
  // gives 0.
  p.ScanMode = 8;
  EXPECT_EQ(h.GetDuplexMode(&p), 5u);
  p.ScanMode = 4;
  EXPECT_EQ(h.GetDuplexMode(&p), 0u);
  uint8_t inLines = 0;
  uint32_t interlace = 0;
  h.GetDeMuxDuplexInformation(&inLines, &interlace);
  EXPECT_EQ(inLines, 1);
  EXPECT_EQ(interlace, 1u);
}

TEST(ClassicModelBase, TransferSize) {
  // The sizes agree with 65536 * bits / 24, rounded down: 12 bits give 32768 and 8 bits give 21845
  // (0x5555). At 24 bits the same formula gives the full 65536.
  struct Row {
    const char *name;
    uint8_t mode, method, bits;
    uint16_t pixels, yres;
    uint32_t size;
  } rows[] = {
      {"YCC 12 bit", 6, 0, 12, 100, 300, 0x8000},
      {"grey 8 bit", 2, 0, 8, 100, 300, 0x5555},
      {"JPEG mode unscaled", 8, 0, 24, 100, 300, 0x10000},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Model m;
    m.N().ScanMode = r.mode;
    m.N().ScanMethod = r.method;
    m.N().BitPerPixel = r.bits;
    m.N().PixelNum = r.pixels;
    m.N().YRes = r.yres;
    EXPECT_EQ(m.GetTransferSize(), r.size);
  }
  // Feature 23 on a feeder: one inch of lines at most.
  const Device_Features r2[] = {23, 0};
  Model m(r2);
  m.N().ScanMode = 2;
  m.N().ScanMethod = 1;
  m.N().BitPerPixel = 8;
  m.N().PixelNum = 100;
  m.N().YRes = 300;
  // 100 pixels of one byte make 100 bytes a line, and 300 lines are one inch at YRes 300: 30000
  // bytes, where the same mode and depth gave 21845 above.
  EXPECT_EQ(m.GetTransferSize(), 30000u);
  EXPECT_TRUE(m.IsR2EOPStyle());
}

TEST(ClassicModelBase, PixelBoundaries) {
  memset(InquiryData, 0, sizeof InquiryData);
  // Bytes 54 to 59 get different values, so each result shows which byte was read: mode 0 gives 6
  // from byte 57, while mode 1 gives 9 from byte 59 for pattern 2 and 7 from byte 58 for pattern
  // 3. The expected 1 is in none of the bytes set here.
  InquiryData[54] = 3, InquiryData[55] = 4, InquiryData[56] = 5, InquiryData[57] = 6, InquiryData[58] = 7;
  InquiryData[59] = 9, InquiryData[64] = 2;
  struct Row {
    uint8_t mode, bits, pattern;
    uint32_t fw;
  } rows[] = {{0, 1, 0, 6}, {1, 1, 2, 9}, {1, 1, 3, 7}, {2, 4, 0, 5}, {2, 8, 0, 4},
              {3, 24, 0, 3}, {4, 24, 0, 3}, {5, 8, 0, 1}, {6, 12, 0, 2}, {9, 24, 0, 1}};
  for (const Row &r : rows) {
    SCOPED_TRACE(int(r.mode));
    tagScanParameter p{};
    p.ScanMode = r.mode;
    p.BitPerPixel = r.bits;
    p.HTPatternNo = r.pattern;
    EXPECT_EQ(CScanner::GetPixelBoundaryFWSide(&p), r.fw);
  }
  CHelvane h;  // feature 29
  // The application side depends on the global pScanner and its features, not on InquiryData
  // alone. The same 8-bit parameter gives 1 with this model and 4 once pScanner is null.
  pScanner = &h;
  tagScanParameter p{};
  p.ScanMode = 0;
  EXPECT_EQ(CScanner::GetPixelBoundaryAPSide(&p), 8u);
  p.ScanMode = 2;
  p.BitPerPixel = 8;
  EXPECT_EQ(CScanner::GetPixelBoundaryAPSide(&p), 1u);
  pScanner = nullptr;
  EXPECT_EQ(CScanner::GetPixelBoundaryAPSide(&p), 4u);
  // InquiryData is shared by the whole program, so the values set above must not stay for later
  // tests.
  memset(InquiryData, 0, sizeof InquiryData);
}

// ---- ability records ------------------------------------------------------------------

std::vector<uint8_t> Inquiry(const char *product) {
  std::vector<uint8_t> q(166, 0);
  memcpy(&q[8], "VELMORA ", 8);
  std::string p(product);
  // Pads a short product name with spaces and cuts a long one, so the copy below always has its 16
  // bytes.
  p.resize(16, ' ');
  memcpy(&q[16], p.data(), 16);
  memcpy(&q[32], "2.10", 4);
  return q;
}

class AbilityTest : public ::testing::Test {
 protected:
  // The conversions read these globals as well as the inquiry bytes, so a value left by another
  // test could change the flags.
  void SetUp() override {
    memset(bAccessoriyState, 0, sizeof bAccessoriyState);
    memset(InquiryData, 0, sizeof InquiryData);
    bUltraSonicSensorCount = 0;
    bEndorserStatus = 0;
  }
  // The tests point pScanner at a model on their own stack, which is gone once the test body ends.
  void TearDown() override { pScanner = nullptr; }
};

TEST_F(AbilityTest, ReferenceFixture) {
  CHelvane h;
  pScanner = &h;
  std::vector<uint8_t> q = Inquiry("Helvane");
  // Counts in hundreds: 6 gives 600 for both directions. It is used because byte 39 stays 0; the
  // next test sets 0x20 there and supplies words instead.
  q[38] = 6;  // 600 dpi, no resolution words
  q[60] = 0x40;
  q[62] = 0x10;
  q[63] = 4;
  // Joined with the high byte first, these become wArea[0] = 0x09F6; bytes 87 and 88 become
  // wArea[3] in the same way.
  q[81] = 0x09, q[82] = 0xF6;
  q[87] = 0xFF, q[88] = 0xFF;
  tagScannerAbility a{};
  InquiryToScannerAbility(q.data(), &a);
  EXPECT_EQ(std::string(a.szModel), "Helvane");
  // This record keeps three characters of "2.10" and a null. The extended one keeps all four
  // without counting on a null, so its check below passes the length.
  EXPECT_STREQ(a.szRevision, "2.1");
  // The unary plus turns small integers into int, so a failure prints a number instead of a
  // character, and it hands the macro a value rather than a reference to the field.
  EXPECT_EQ(+a.wMaxXResolution, 600);
  EXPECT_EQ(+a.wMaxYResolution, 600);
  EXPECT_EQ(+a.bDepthFlags, 0x89);
  EXPECT_EQ(+a.bOne, 1);
  EXPECT_EQ(+a.bKindFlags, 0x80);
  EXPECT_EQ(+a.bAccessory, 0x10);
  EXPECT_EQ(+a.wArea[0], 0x09F6);
  EXPECT_EQ(+a.wArea[3], 0xFFFF);
  EXPECT_EQ(+a.bHalftonePatterns, 4);
  EXPECT_EQ(+a.bSetA, 1);
  EXPECT_EQ(+a.bSetB, 1);
  SCANNERABILITYEX x;
  InquiryToScannerAbilityEx(q.data(), &x);
  EXPECT_STREQ(x.szVendor, "VELMORA");
  EXPECT_STREQ(x.szProduct, "Helvane");
  EXPECT_EQ(std::string(x.szRevision, 4), "2.10");
  EXPECT_EQ(+x.wResolution[0], 600);
  EXPECT_EQ(+x.wResolution[3], 600);
  // Word 1: 39 bit 7 clear (0x5), 87..88 = 0xFFFF (0x400), 50 bit 3 clear
  // (0x4C0000), 39 bit 6 clear (0x100000), and the constant bits.
  EXPECT_EQ(+x.dwCapability1, 0x8000u | 0x10000 | 0x200000 | 0x1000000 | 0x2000000 | 0x5 | 0x400 | 0x4C0000 | 0x100000);
  EXPECT_EQ(+x.dwCapability2, 0x82418BF7u | 0x1000000);
  EXPECT_EQ(+x.dwCapability3, 0x80000u);
  EXPECT_EQ(+x.dwCapability4, 0x80800u);
  // Feature 29: alignments 8, 1, 1, 8, 8, 2.
  EXPECT_EQ(std::vector<uint8_t>(x.bAlignment, x.bAlignment + 6), (std::vector<uint8_t>{8, 1, 1, 8, 8, 2}));
  uint32_t w5;
  memcpy(&w5, &x.dwCapability5, 4);
  EXPECT_EQ(w5, 0x40000u | 0x8000000);
}

TEST_F(AbilityTest, ResolutionWordsAndAccessoryRule) {
  const Device_Features features[] = {46, 0};
  Model m(features);
  pScanner = &m;
  std::vector<uint8_t> q = Inquiry("ABC");
  q[39] = 0x20;  // resolution words
  // Words with the high byte first: 0x012C is 300, 0x0258 is 600 and 0x04B0 is 1200. The maximum
  // takes 600 and 1200 from the two later words, while wResolution[0] of the extended record takes
  // the 300.
  q[40] = 0x01, q[41] = 0x2C;
  q[44] = 0x02, q[45] = 0x58;
  q[46] = 0x04, q[47] = 0xB0;
  // Without the feeder bits 0x60 are taken out, so 0xE8 becomes 0x88, and the words from bytes 85
  // and 87 become 0. The rule is active through feature 46 together with bit 7 of byte 93.
  q[62] = 0xE8;
  q[93] = 0x80;
  q[85] = 0x11, q[87] = 0x22;
  tagScannerAbility a{};
  InquiryToScannerAbility(q.data(), &a);
  EXPECT_EQ(+a.wMaxXResolution, 600);
  EXPECT_EQ(+a.wMaxYResolution, 1200);
  EXPECT_EQ(+a.bAccessory, 0x88);  // no feeder attached
  EXPECT_EQ(+a.wArea[2], 0);
  EXPECT_EQ(+a.wArea[3], 0);
  SCANNERABILITYEX x;
  InquiryToScannerAbilityEx(q.data(), &x);
  EXPECT_STREQ(x.szProduct, "ABC");
  EXPECT_EQ(+x.wResolution[0], 300);
  EXPECT_EQ(+x.wAccessory & 0xFF, 0x88);
  // With the feeder attached the byte and words stay.
  bAccessoriyState[0] = 1;
  // The same inquiry buffer gives 0xE8 now, so the earlier calls must not have cleared byte 62 or
  // the area bytes in it.
  tagScannerAbility b{};
  InquiryToScannerAbility(q.data(), &b);
  EXPECT_EQ(+b.bAccessory, 0xE8);
  EXPECT_EQ(+b.wArea[2], 0x1100);
  // Without the feeder, a byte 62 of bit 6 alone is restored.
  bAccessoriyState[0] = 0;
  // Taking 0x60 out of 0x40 would leave 0. In that case the byte keeps its value and the area
  // words stay too, hence 0x1100 below even without a feeder.
  q[62] = 0x40;
  tagScannerAbility c{};
  InquiryToScannerAbility(q.data(), &c);
  EXPECT_EQ(+c.bAccessory, 0x40);
  EXPECT_EQ(+c.wArea[2], 0x1100);
}

TEST_F(AbilityTest, ByteFiftyThreeIsClearedWhenNinetyFourBitSevenIsSet) {
  std::vector<uint8_t> q = Inquiry("X");
  q[94] = 0x80;
  // A value other than 0 makes the clearing visible. The conversion changes the caller's inquiry
  // buffer itself, so code that runs after it sees 0 in byte 53.
  q[53] = 0x55;
  SCANNERABILITYEX x;
  InquiryToScannerAbilityEx(q.data(), &x);
  EXPECT_EQ(q[53], 0);
}

// ---- device read at selection ------------------------------------------------------------

TEST(ClassicSelection, EndorserBranchReadsItsInquiryNvmAndSendsTheClock) {
  StandInIo io;
  io.endorser = 1;
  io.imprinter = 1;
  // Bytes 32 to 35 read "1.23", which gives version 123: the digits with the point left out.
  io.endorserInquiry[32] = '1', io.endorserInquiry[33] = '.', io.endorserInquiry[34] = '2';
  io.endorserInquiry[35] = '3';
  std::vector<uint8_t> q = Inquiry("X");
  q[4] = 161;
  // Answers have to be queued in the order of the commands: the 5-byte inquiry, the full one, then
  // the NVM read. The 161 counts the bytes after the first five, and 161 + 5 gives the 166 of the
  // second inquiry.
  io.script.push_back(Answer{{0, 0, 0, 0, 161}, 0, {}});
  io.script.push_back(Answer{q, 0, {}});
  io.script.push_back(Answer());  // NVM
  CHelvane h;
  // InternalInitializeScanner works through the globals pIo and pScanner. Both point at locals
  // here and are set back to null at the end.
  pIo = &io;
  pScanner = &h;
  wImprinterVersion = 0;
  EXPECT_TRUE(InternalInitializeScanner());
  EXPECT_EQ(wImprinterVersion, 123);
  ASSERT_EQ(io.endorserBlocks.size(), 2u);
  // The first block reads 128 bytes of type 0x69 and the second sends 7 bytes of type 0x48; the
  // length ends in byte 8. These go to the endorser and are recorded apart from the scanner's own
  // commands.
  EXPECT_EQ(Hex(io.endorserBlocks[0]), Hex({0x28, 0, 0x69, 0, 0, 0, 0, 0, 128, 0}));
  EXPECT_EQ(Hex(io.endorserBlocks[1]), Hex({0x2A, 0, 0x48, 0, 0, 0, 0, 0, 7, 0}));
  // Without the point the version stays.
  io.endorserInquiry[33] = '2';
  io.endorserBlocks.clear();
  io.script.push_back(Answer{{0, 0, 0, 0, 161}, 0, {}});
  io.script.push_back(Answer{q, 0, {}});
  io.script.push_back(Answer());
  // With "1223" in the version field there is no point at byte 33, so the 7 set here must survive
  // the start, which still succeeds.
  wImprinterVersion = 7;
  EXPECT_TRUE(InternalInitializeScanner());
  EXPECT_EQ(wImprinterVersion, 7);
  pIo = nullptr;
  pScanner = nullptr;
}

}  // namespace

namespace {

// The device start's command sequence for models and inquiry answers.
TEST(ClassicSelection, StartUpSequence) {
  // One expected command: byte 0 and byte 2 of its block, then the number of bytes read and the
  // number sent.
  struct Cmd {
    uint8_t opcode, type;
    uint32_t in, out;
  };
  struct Row {
    const char *name;
    std::vector<Device_Features> features;
    std::map<unsigned, uint8_t> inquiry;
    bool failLong;   // the 166-byte inquiry fails
    uint8_t accessory;
    bool ok;
    std::vector<Cmd> cmds;
    uint8_t sensors;
  };
  const Cmd head{0x12, 0, 5, 0}, q166{0x12, 0, 166, 0}, q165{0x12, 0, 165, 0}, nvm{0x28, 0x69, 128, 0},
      sense{0x03, 0, 22, 0}, clock{0x2A, 0xA8, 0, 9}, acc{0x28, 0x64, 8, 0};
  // Each optional command is tried with its conditions apart: the clock needs feature 59 as well
  // as byte 157, and either alone sends nothing. After a failing 166-byte inquiry sense data is
  // read, and only feature 42 leads to a second try with 165 bytes.
  const Row rows[] = {
      {"166 ok", {0}, {}, false, 0, true, {head, q166, nvm}, 0},
      {"166 failing without feature 42", {0}, {}, true, 0, false, {head, q166, sense}, 0},
      {"166 failing with feature 42", {42, 0}, {}, true, 0, true, {head, q166, sense, head, q165, nvm}, 0},
      {"clock feature and bit", {59, 0}, {{157, 1}}, false, 0, true, {head, q166, clock, nvm}, 0},
      {"clock bit without feature", {0}, {{157, 1}}, false, 0, true, {head, q166, nvm}, 0},
      {"clock feature without bit", {59, 0}, {}, false, 0, true, {head, q166, nvm}, 0},
      {"accessory feature and bit", {46, 0}, {{93, 0x80}}, false, 1, true, {head, q166, acc, nvm}, 0},
      {"NVM not read with feature 40", {40, 0}, {}, false, 0, true, {head, q166}, 0},
      {"ultrasonic count 0 gives 1", {0}, {{128, 1}}, false, 0, true, {head, q166, nvm}, 1},
      {"ultrasonic count 3", {0}, {{128, 1}, {147, 3}, {133, 4}}, false, 0, true, {head, q166, nvm}, 3},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    StandInIo io;
    std::vector<uint8_t> q(166, 0);
    q[4] = 161;
    for (const auto &b : r.inquiry) q[b.first] = b.second;
    io.script.push_back(Answer{{0, 0, 0, 0, 161}, 0, {}});
    // Status 2 with sense data makes the long inquiry fail. The next header answer and the full
    // inquiry serve the second try; without feature 42 the start ends first and they stay unused.
    if (r.failLong) io.script.push_back(Answer{{}, 2, classictest::Sense(4, 0x44, 0x01)});
    if (r.failLong) io.script.push_back(Answer{{0, 0, 0, 0, 161}, 0, {}});
    io.script.push_back(Answer{q, 0, {}});
    // Queued only for a row that expects the accessory read, since otherwise the next command
    // would receive this answer.
    for (const Cmd &c : r.cmds)
      if (c.opcode == 0x28 && c.type == 0x64) io.script.push_back(Answer{{r.accessory}, 0, {}});
    // The model gets a bare pointer without a length, so each feature list in the rows has to end
    // with 0.
    Model m(r.features.data());
    pIo = &io;
    pScanner = &m;
    // Clears the global status, so a failure from an earlier row cannot satisfy the check for
    // 192/3003.
    dwStatus = dwStatusLong = 0;
    const bool ok = InternalInitializeScanner();
    EXPECT_EQ(ok, r.ok);
    // Both lists become text such as "12 00 5/0" for the 5-byte inquiry, so one comparison covers
    // order, count and sizes, and a mismatch prints readably.
    std::vector<std::string> got, want;
    for (const auto &s : io.sent)
      got.push_back(Hex({s.block[0], s.block[2]}) + std::to_string(s.in) + "/" + std::to_string(s.out.size()));
    for (const Cmd &c : r.cmds)
      want.push_back(Hex({c.opcode, c.type}) + std::to_string(c.in) + "/" + std::to_string(c.out));
    EXPECT_EQ(got, want);
    if (!r.ok) {
      EXPECT_EQ(dwStatus, 192u);
      EXPECT_EQ(dwStatusLong, 3003u);
    } else {
      EXPECT_EQ(bUltraSonicSensorCount, r.sensors);
    }
    pIo = nullptr;
    pScanner = nullptr;
  }
}

TEST(ClassicSelection, AccessoryStateWithAndWithoutFeeder) {
  struct Row {
    uint8_t answer, inquiry62, state;
  } rows[] = {{0, 0x10, 1}, {0, 0x80, 0}, {0, 0x08, 0}, {1, 0x80, 1}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << int(r.answer) << " " << int(r.inquiry62));
    StandInIo io;
    std::vector<uint8_t> q(166, 0);
    // Together with feature 46 this bit makes the start ask for the accessory state, which takes
    // the third answer.
    q[93] = 0x80;
    q[62] = r.inquiry62;
    io.script.push_back(Answer{{0, 0, 0, 0, 161}, 0, {}});
    io.script.push_back(Answer{q, 0, {}});
    io.script.push_back(Answer{{r.answer}, 0, {}});
    // Feature 40 leaves out the NVM read, so the three queued answers cover the whole start.
    const Device_Features f[] = {46, 40, 0};
    Model m(f);
    pIo = &io;
    pScanner = &m;
    EXPECT_TRUE(InternalInitializeScanner());
    EXPECT_EQ(bAccessoriyState[0] & 1, r.state);
    pIo = nullptr;
    pScanner = nullptr;
  }
}

}  // namespace
