/*
 * Runs CScanner without a device and compares what it derives with tables of expected values. A
 * made-up inquiry reply goes in first where units, halftone patterns or stage lists depend on it.
 * Application parameters then lead through InitializeNewScanParameter to the device's parameters,
 * and both sets together decide the stage lists that Kinds() and Block() read back. The last tests
 * turn device parameters into the bytes of a window descriptor. Tables whose rows change the model
 * build a new one for each row, so no state carries over.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "ModelTestSupport.h"
#include "device/IoObject.h"
#include "models/CScanner.h"

using namespace kz;
using kztest::InquiryProfile;
using kztest::Param;

namespace {

struct Model : CScanner {
  explicit Model(const Device_Features *f = nullptr) : CScanner(f) {}
};

// A failed ASSERT here returns from this helper and not from the test, which goes on with the
// model as it is.
void Store(CScanner &s, const InquiryProfile &p) { ASSERT_TRUE(s.SetInquiryData(p.b.data(), p.eat.data())); }

// Returns the stage codes of one list in list order. Kinds 0 and 1 are filled by
// InitializeImageVariables, 2 and 3 by InitializeBackgroundVariables.
std::vector<uint32_t> Kinds(CScanner &s, unsigned kind) {
  unsigned count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  s.GetImageProcessVariable(kind, &count, &list);
  std::vector<uint32_t> v;
  for (unsigned i = 0; i < count; ++i) v.push_back(list[i].dwImageProcessType);
  return v;
}

// Fetches the parameter block of one stage, or null when the list is shorter. The cast is
// unchecked, so T must match the stage at that index; compare the list with Kinds() first.
template <typename T>
T *Block(CScanner &s, unsigned kind, unsigned index) {
  unsigned count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  s.GetImageProcessVariable(kind, &count, &list);
  return index < count ? static_cast<T *>(list[index].pParameter) : nullptr;
}

}  // namespace

// ---- features ----------------------------------------------------------------------

TEST(CScannerFeatures, ListBecomesNineByteBitSet) {
  // A feature list ends at its first 0, so 0 cannot be a feature.
  const Device_Features list[] = {1, 8, 15, 16, 30, 65, 71, 0};
  Model m(list);
  ASSERT_NE(m.pbyFeatures, nullptr);
  // Feature n is bit n % 8 of byte n / 8: 8 and 15 are the lowest and highest bit of byte 1 and
  // give 0x81, 30 is bit 6 of byte 3, and 65 and 71 give 0x82 in byte 8.
  const uint8_t expected[9] = {0x02, 0x81, 0x01, 0x40, 0x00, 0x00, 0x00, 0x00, 0x82};
  EXPECT_EQ(memcmp(m.pbyFeatures, expected, 9), 0);
  // Nine bytes cover features 0 to 71. The loop goes on to 75 to show that numbers beyond the set
  // answer false.
  for (unsigned n = 0; n <= 75; ++n) {
    bool in = n == 1 || n == 8 || n == 15 || n == 16 || n == 30 || n == 65 || n == 71;
    EXPECT_EQ(m.GetFeature(n), in) << "feature " << n;
  }
}

TEST(CScannerFeatures, DefaultConstructorHasNoFeaturesAndReInitReplacesThem) {
  Model none;
  EXPECT_EQ(none.pbyFeatures, nullptr);
  // Without a list there is no bit set to look in, so GetFeature has to answer false on the null
  // pointer.
  EXPECT_FALSE(none.GetFeature(8));
  EXPECT_FALSE(none.GetFeature(71));
  EXPECT_EQ(none.lLastStatus, 0);
  EXPECT_EQ(none.dwTransferSize, 0x10000u);
  EXPECT_EQ(none.byQualityMode, 1);
  ASSERT_NE(none.pStageParameterStore, nullptr);

  const Device_Features a[] = {22, 0}, b[] = {23, 0};
  Model m(a);
  EXPECT_TRUE(m.IsR2EOPStyle());
  // The second list replaces the first instead of adding to it: 22 is gone afterwards.
  m.InitObject(b);
  EXPECT_FALSE(m.GetFeature(22));
  EXPECT_FALSE(m.IsR2EOPStyle());  // feature 23 needs blR2EOPWithFeature23
  m.blR2EOPWithFeature23 = 1;
  EXPECT_TRUE(m.IsR2EOPStyle());
}

TEST(CScannerFeatures, DeletedThroughBaseWithoutLeak) {
  const Device_Features list[] = {8, 0};
  CScanner *s = new Model(list);
  delete s;  // the sanitizer build reports a leak or mismatched delete
}

// ---- inquiry store -------------------------------------------------------------------

TEST(CScannerInquiry, StoresVersion2UpToItsLengthAndRefusesOthers) {
  Model m;
  InquiryProfile p;
  // The profile starts with version 2 in this byte; any data stored for version 1 would be read by
  // the wrong layout.
  p.Set(2, 1);
  EXPECT_FALSE(m.SetInquiryData(p.b.data(), p.eat.data()));

  struct Row {
    uint16_t length;
    // The smaller of the length the device states and the 1157 bytes of the record. A stated
    // 0xFFFF must not lead to reading past the buffer.
    unsigned stored;
  } rows[] = {{200, 200}, {1157, 1157}, {0xFFFF, 1157}};
  for (const Row &r : rows) {
    InquiryProfile q;
    q.Be16(3, r.length);
    // Two marks, one inside the shortest length and one in the last byte of the record. With 200
    // bytes stored, the first survives and the second reads 0.
    q.Set(150, 0x5A).Set(1156, 0xA5);
    // Bytes 2 and 3 hold 0x04B0, high byte first, which is the 1200 expected below.
    q.eat = {7, 0, 0x04, 0xB0, 0, 0, 0x81};
    Model s;
    ASSERT_TRUE(s.SetInquiryData(q.b.data(), q.eat.data()));
    EXPECT_EQ(s.GetInquiryStoredLength(), r.stored);
    // out is not initialised, so the bytes beyond the stored length are 0 only if the call writes
    // them.
    KZ_InquiryData_UNION out;
    s.GetInquiryData(&out);
    // The unary plus passes a copy, so no reference to the field is taken and a byte is printed as
    // a number.
    EXPECT_EQ(+out.raw[150], r.stored > 150 ? 0x5A : 0) << r.length;
    EXPECT_EQ(+out.raw[1156], r.stored > 1156 ? 0xA5 : 0) << r.length;
    KZ_InquiryData_VER2_EAT eat;
    s.GetInquiryDataEAT(&eat);
    EXPECT_EQ(+eat.MaxResolutionMethod0(), 1200);
  }
}

// Values the model derives from the inquiry, one profile a row.
TEST(CScannerInquiry, UnitsFromInquiryProfiles) {
  struct Row {
    const char *name;
    // Offset in the reply: 70 to 75 hold pixel units and 112 to 119 line units by image kind. The
    // profile sets each of them to 1, so a result other than 1 comes from this byte or from the
    // mode.
    size_t off;
    uint8_t value;
    uint32_t mode;
    // Depth selects the byte along with the mode: grey with 8 bits reads byte 71, with 4 bits byte
    // 75. For 16-bit grey the line unit stays 1 although byte 113 holds 4.
    uint8_t bits;
    // The JPEG and YCC rows expect 16 pixels even where the inquiry byte holds 8 or 1.
    uint32_t pixelUnit;  // device side
    uint32_t lineUnit;
  } rows[] = {
      {"line art", 70, 8, 0, 1, 8, 1},
      {"dyn line art", 70, 16, 3, 1, 16, 1},
      {"halftone", 73, 32, 1, 1, 32, 1},
      {"grey 8", 71, 4, 2, 8, 4, 1},
      {"grey 4", 75, 2, 2, 4, 2, 1},
      {"IR grey", 71, 4, 6, 8, 4, 1},
      {"colour", 72, 0, 4, 24, 1, 1},  // a unit of 0 counts as 1
      {"error diffusion", 74, 8, 5, 1, 8, 1},
      {"JPEG colour", 72, 8, 0x4000004, 24, 16, 1},
      {"line unit line art", 112, 16, 0, 1, 1, 16},
      {"line unit grey 8", 113, 4, 2, 8, 1, 4},
      {"line unit grey 4", 117, 2, 2, 4, 1, 2},
      {"line unit grey 16", 113, 4, 2, 16, 1, 1},
      {"line unit colour", 114, 0, 4, 24, 1, 1},  // 0 counts as 1
      {"line unit halftone", 115, 3, 1, 1, 1, 3},
      {"line unit ED", 116, 5, 5, 1, 1, 5},
      {"line unit JPEG grey", 118, 8, 0x6000002, 8, 16, 8},
      {"line unit JPEG colour", 119, 16, 0x5000004, 24, 16, 16},
      {"line unit YCC", 114, 16, 0x1000004, 16, 16, 1},
  };
  for (const Row &r : rows) {
    InquiryProfile p;
    p.Set(r.off, r.value);
    Model m;
    Store(m, p);
    SCANPARAMETER_UNION sp = Param(r.mode, r.bits, 300, 300, 1000, 1000);
    // GetLineBoundary takes no parameter block and reads this member, while the pixel units are
    // asked for the block passed in.
    m.NewScanParameter = sp;
    EXPECT_EQ(m.GetPixelBoundaryFWSide(nullptr, &sp), r.pixelUnit) << r.name;
    // Without feature 28 the application side follows the device's unit.
    EXPECT_EQ(m.GetPixelBoundaryAPSide(nullptr, &sp), r.pixelUnit) << r.name;
    EXPECT_EQ(m.GetLineBoundary(), r.lineUnit) << r.name;
  }
}

TEST(CScannerInquiry, ApplicationSideUnitsWithFeature28) {
  const Device_Features f28[] = {28, 0};
  Model m(f28);
  // Units of 32 and 4 that the application side must not pick up. With feature 28 its unit is the
  // number of pixels in a whole byte: 8 at one bit, 2 at four bits, 1 from eight bits on.
  Store(m, InquiryProfile().Set(70, 32).Set(71, 4));
  struct Row {
    uint32_t mode;
    uint8_t bits;
    uint32_t unit;
  } rows[] = {{0, 1, 8}, {1, 1, 8}, {3, 1, 8}, {5, 1, 8}, {2, 8, 1}, {2, 4, 2}, {7, 4, 2},
              {0x6000002, 8, 1}, {0x6000002, 4, 2}, {4, 24, 1}, {0x1000004, 16, 1}};
  for (const Row &r : rows) {
    SCANPARAMETER_UNION sp = Param(r.mode, r.bits, 300, 300, 100, 100);
    EXPECT_EQ(m.GetPixelBoundaryAPSide(nullptr, &sp), r.unit) << std::hex << r.mode;
  }
  SCANPARAMETER_UNION la = Param(0, 1, 300, 300, 100, 100);
  // The feature changes the application side alone; the device still asks for 32.
  EXPECT_EQ(m.GetPixelBoundaryFWSide(nullptr, &la), 32u);
}

// The halftone list offset and count come from the device: both are kept
// within the stored reply.
TEST(CScannerInquiry, HalftoneListOffsetsAreChecked) {
  struct Row {
    const char *name;
    // Limits what is stored. With length 402 and the list at 400, the count byte and the first
    // entry at 401 are present, but the second entry at 402 is not, so index 1 succeeds and index
    // 2 fails.
    uint16_t length;   // InquiryLength
    uint16_t offset;   // ListOffset1
    std::vector<uint8_t> list;  // count byte and entries
    // Counts from 1: index 2 in the list 7, 9, 11 gives 9.
    uint8_t dither;
    bool ok;
    uint8_t pattern;
  } rows[] = {
      {"second entry", 1157, 400, {3, 7, 9, 11}, 2, true, 9},
      {"value above 15 reads 0", 1157, 400, {2, 7, 30}, 2, true, 0},
      {"index beyond count", 1157, 400, {2, 7, 9}, 3, false, 0},
      {"count capped at 8", 1157, 400, {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 9, false, 0},
      {"offset past the record", 1157, 5000, {}, 1, false, 0},
      {"offset past the stored bytes", 300, 400, {3, 7, 9, 11}, 1, false, 0},
      {"entries past the stored bytes", 402, 400, {3, 7, 9, 11}, 2, false, 0},
      {"entry at the last stored byte", 402, 400, {3, 7, 9, 11}, 1, true, 7},
      {"no list", 1157, 0, {}, 1, false, 0},
  };
  for (const Row &r : rows) {
    InquiryProfile p;
    p.Be16(3, r.length).Be16(66, r.offset);
    // Writes the list into the full record even where the stated length ends earlier, so those
    // rows fail by the length check and not because the bytes are missing.
    for (size_t i = 0; i < r.list.size() && r.offset + i < p.b.size(); ++i) p.b[r.offset + i] = r.list[i];
    Model m;
    Store(m, p);
    // A value no row expects, so a call that reports success without writing the pattern is
    // noticed.
    uint8_t pattern = 0xEE;
    EXPECT_EQ(m.HalftonePatternIndex(r.dither, true, &pattern), r.ok) << r.name;
    if (r.ok) {
      EXPECT_EQ(pattern, r.pattern) << r.name;
    }
  }
  const Device_Features f30[] = {30, 0};
  Model five(f30);
  uint8_t pattern = 0;
  // With feature 30 no inquiry is needed: index 5 gives pattern 4, one less, and 6 is refused.
  EXPECT_TRUE(five.HalftonePatternIndex(5, true, &pattern));
  EXPECT_EQ(pattern, 4);
  EXPECT_FALSE(five.HalftonePatternIndex(6, true, &pattern));
}

TEST(CScannerRecords, NvmBlocksAndProcessingSlots) {
  Model m;
  std::vector<uint8_t> data(400, 0x33);
  EXPECT_EQ(m.SetNVMData(data.data(), 100, 400), 1);
  EXPECT_EQ(m.byNVMType, 1);
  EXPECT_EQ(m.NVMData1[131], 0x33);
  // A short block fills the first ten bytes, and the byte after them stays 0.
  EXPECT_EQ(m.SetNVMData(data.data(), 200, 10), 1);
  EXPECT_EQ(m.NVMData2[9], 0x33);
  EXPECT_EQ(m.NVMData2[10], 0);
  // An unknown block type is refused with 0.
  EXPECT_EQ(m.SetNVMData(data.data(), 30, 10), 0);

  HWIMAGEPROCPARAMETER_UNION r, out;
  memset(&r, 0, sizeof r);
  r.Rotate = 2;
  // The numbers differ between the two calls: storing with 2 reaches what the getter calls 1 and
  // leaves 0 untouched, while storing with 0, further down, sets both.
  m.SetAPHWImageProcParm(&r, 2);
  m.GetAPHWImageProcParm(&out, 0);
  EXPECT_EQ(+out.Rotate, 0);
  m.GetAPHWImageProcParm(&out, 1);
  EXPECT_EQ(+out.Rotate, 2);
  r.Rotate = 3;
  m.SetAPHWImageProcParm(&r, 0);
  m.GetAPHWImageProcParm(&out, 0);
  EXPECT_EQ(+out.Rotate, 3);
  m.GetAPHWImageProcParm(&out, 1);
  EXPECT_EQ(+out.Rotate, 3);

  // Count and list start with values of their own, so the test sees that an unknown kind clears
  // both instead of leaving them as they were.
  unsigned count = 9;
  CImageProcess_InitializeParameter dummy;
  CImageProcess_InitializeParameter *list = &dummy;
  m.GetImageProcessVariable(4, &count, &list);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
}

// ---- base normaliser -------------------------------------------------------------------

TEST(CScannerNormaliser, BackgroundLinesUnitsAndLineBoundary) {
  struct Row {
    const char *name;
    bool f8, f28;
    SCANPARAMETER_UNION ap;
    // With feature 8 a 0 asks for the default, which depends on the mode: 1 for grey, 2 for YCC, 0
    // for JPEG. Higher requests are limited to 100. Without the feature the value passes through.
    uint8_t bgIn;
    uint8_t lineUnit;  // inquiry byte 112/113/114 for the mode
    uint8_t bgOut;
    // added is the difference that rounding makes: 1000 lines in units of 16 become 1008, so 8 are
    // added.
    uint32_t pixels, bytesPerLine, lines, added;
  };
  // 1001 pixels are not a multiple of 8. They are rounded up to 1008, which is 126 bytes at one
  // bit a pixel.
  SCANPARAMETER_UNION la = Param(0, 1, 300, 300, 1001, 1000);
  la.Width = 1001;
  SCANPARAMETER_UNION grey = Param(2, 8, 300, 300, 1000, 1000);
  SCANPARAMETER_UNION ycc = Param(0x1000004, 16, 300, 300, 1000, 1000);
  SCANPARAMETER_UNION jpeg = Param(0x4000004, 24, 300, 300, 1000, 1000);
  SCANPARAMETER_UNION ir = Param(0x8000004, 24, 300, 300, 1000, 1000);
  Row rows[] = {
      {"line art unit 8", false, true, la, 0, 1, 0, 1008, 126, 1000, 0},
      {"line boundary 16", false, false, grey, 0, 16, 0, 1000, 1000, 1008, 8},
      {"background default plain", true, false, grey, 0, 1, 1, 1000, 1000, 1000, 0},
      {"background default YCC", true, false, ycc, 0, 1, 2, 1000, 2000, 1000, 0},
      {"background default JPEG", true, false, jpeg, 0, 1, 0, 1000, 3000, 1000, 0},
      {"background default IR", true, false, ir, 0, 1, 1, 1000, 3000, 1000, 0},
      {"background limit", true, false, grey, 150, 1, 100, 1000, 1000, 1000, 0},
      {"no feature 8", false, false, grey, 150, 1, 150, 1000, 1000, 1000, 0},
  };
  for (Row &r : rows) {
    // Three zeroed entries for at most two features, so the list keeps its ending 0.
    Device_Features list[3] = {0, 0, 0};
    int n = 0;
    if (r.f8) list[n++] = 8;
    if (r.f28) list[n++] = 28;
    Model m(list);
    InquiryProfile p;
    // Byte 70 supplies the unit of 8 for line art. The line unit goes to the line art and grey
    // bytes; the colour rows expect no rounding.
    p.Set(70, 8).Set(112, r.lineUnit).Set(113, r.lineUnit);
    Store(m, p);
    r.ap.byBackgroundLines = r.bgIn;
    // The application's block has to be set first, because the next call derives the device's
    // block from it.
    m.SetAPScanParameter(&r.ap);
    m.InitializeNewScanParameter();
    SCANPARAMETER_UNION d;
    m.GetNewScanParameter(&d);
    EXPECT_EQ(+d.byBackgroundLines, r.bgOut) << r.name;
    EXPECT_EQ(+d.PixelNum, r.pixels) << r.name;
    EXPECT_EQ(+d.BytesPerLine, r.bytesPerLine) << r.name;
    EXPECT_EQ(+d.LineNum, r.lines) << r.name;
    EXPECT_EQ(m.dwNewLineNum, r.lines) << r.name;
    EXPECT_EQ(m.dwAddedLines, r.added) << r.name;
  }
}

TEST(CScannerNormaliser, OpenLengthIsNotRoundedNorWrittenBack) {
  Model m;
  // A line unit of 16 would normally round the count. The open-length value is a marker and not a
  // number of lines, so rounding it would destroy its meaning.
  Store(m, InquiryProfile().Set(113, 16));
  SCANPARAMETER_UNION ap = Param(2, 8, 300, 300, 1000, 0);
  ap.LineNum = KZ_LINENUM_OPEN_LENGTH;
  ap.Length = KZ_LINENUM_OPEN_LENGTH;
  m.SetAPScanParameter(&ap);
  m.InitializeNewScanParameter();
  EXPECT_EQ(m.dwNewLineNum, KZ_LINENUM_OPEN_LENGTH);
  EXPECT_EQ(m.dwAddedLines, 0u);
  EXPECT_EQ(+m.NewScanParameter.LineNum, KZ_LINENUM_OPEN_LENGTH);
  EXPECT_EQ(+m.NewScanParameter.Length, KZ_LINENUM_OPEN_LENGTH);
}

// ---- transfer size ----------------------------------------------------------------------

TEST(CScannerTransferSize, ByModeBitsAndContinuousScans) {
  struct Row {
    const char *name;
    Device_Features feature;  // 0: none
    uint32_t mode;
    uint8_t bits;
    uint16_t xres;
    // Decides together with ctrl whether the continuous size applies: the flatbed row, method 0,
    // falls back to the size for its depth.
    uint16_t method;
    // 4 asks for a continuous scan; 5 adds the page mode, which brings back the ordinary size.
    uint16_t ctrl;
    uint32_t pixels;
    // Continuous scans take one inch of lines: 100 bytes by 300 lines is 30000. The colour row
    // would need 2480 * 3 * 300 bytes and is capped at 0x10000. Plain grey takes a third of
    // 0x10000, rounded down to 21845.
    uint32_t expected;
  } rows[] = {
      {"colour", 0, 4, 24, 300, 1, 0, 2480, 0x10000},
      {"grey", 0, 2, 8, 300, 1, 0, 2480, 0x10000 / 3},
      {"JPEG 1200", 0, 0x4000004, 24, 1200, 1, 0, 2480, 0x80000},
      {"JPEG 600", 0, 0x4000004, 24, 600, 1, 0, 2480, 0x10000},
      {"CCITT", 0, 0x0D000000, 1, 1200, 1, 0, 2480, 0x80000},
      {"continuous one inch", 0, 2, 8, 300, 1, 4, 100, 100 * 300},
      {"continuous capped", 0, 4, 24, 300, 4, 4, 2480, 0x10000},
      {"continuous page mode", 0, 2, 8, 300, 1, 5, 100, 0x10000 / 3},
      {"continuous flatbed", 0, 2, 8, 300, 0, 4, 100, 0x10000 / 3},
      {"continuous feature 31", 31, 2, 8, 300, 5, 4, 100, 0x10000 / 3},
      {"continuous feature 11", 11, 2, 8, 300, 5, 4, 100, 0x10000 / 3},
  };
  for (const Row &r : rows) {
    // A feature of 0 ends the list at once, so such a row has no features.
    Device_Features list[] = {r.feature, 0};
    Model m(list);
    m.NewScanParameter = Param(r.mode, r.bits, r.xres, r.xres, r.pixels, 100);
    m.NewScanParameter.ScanMethod = r.method;
    m.NewScanParameter.CtrlMode = r.ctrl;
    EXPECT_EQ(m.GetTransferSize(), r.expected) << r.name;
  }
}

// ---- stage lists -------------------------------------------------------------------------

TEST(CScannerStages, ImageListByDeviceAndApplicationParameters) {
  struct Row {
    const char *name;
    bool f65, f30;
    uint32_t devMode;
    uint8_t devBits;
    uint32_t apMode;
    uint8_t apBits;
    uint32_t cutLeft, cutRight;
    bool scale;
    // 0 selects the nearest-pixel scaler 0x14 where colour would otherwise get 0x13; line art gets
    // 0x14 in quality 1 as well.
    uint8_t quality;
    uint32_t apExtraBytes;  // BytesPerLine beyond the pixels
    uint16_t compression;
    // Stage codes in list order, which matters: colour becomes grey (0x06) before it becomes line
    // art (0x0D), and a cut (0x16) comes before the scaler.
    std::vector<uint32_t> kinds;
  } rows[] = {
      {"grey equal", false, false, 2, 8, 2, 8, 0, 0, false, 1, 0, 0, {}},
      {"colour to grey", false, false, 4, 24, 2, 8, 0, 0, false, 1, 0, 0, {0x06}},
      {"colour to grey 16", false, false, 4, 24, 2, 16, 0, 0, false, 1, 0, 0, {0x05}},
      {"colour to line art", false, false, 4, 24, 0, 1, 0, 0, false, 1, 0, 0, {0x06, 0x0D}},
      {"colour to R2 YCC", false, false, 4, 24, 0x1000004, 12, 0, 0, false, 1, 0, 0x0102, {0x11}},
      {"grey to halftone", false, true, 2, 8, 1, 1, 0, 0, false, 1, 0, 0, {0x0E}},
      {"grey to grey 16", false, false, 2, 8, 2, 16, 0, 0, false, 1, 0, 0, {0x0C}},
      {"YCC to grey", false, false, 0x1000004, 16, 2, 8, 0, 0, false, 1, 0, 0, {0x1D, 0x06}},
      {"YCC to colour", false, false, 0x1000004, 16, 4, 24, 0, 0, false, 1, 0, 0, {0x1D}},
      {"JPEG colour decoded", true, false, 0x4000004, 24, 4, 24, 0, 0, false, 1, 0, 0, {}},
      {"cut then scale", false, false, 4, 24, 4, 24, 4, 8, true, 1, 0, 0, {0x16, 0x13}},
      {"scale nearest for line art", false, false, 0, 1, 0, 1, 0, 0, true, 1, 0, 0, {0x14}},
      {"scale nearest in quality 0", false, false, 4, 24, 4, 24, 0, 0, true, 0, 0, 0, {0x14}},
      {"JPEG colour not decoded scales bilinear", false, false, 0x4000004, 24, 0x4000004, 24, 0, 0, true, 1, 0, 0,
       {0x13}},
      {"scale then halftone then width", false, true, 2, 8, 1, 1, 0, 0, true, 1, 4, 0, {0x13, 0x0E, 0x23}},
  };
  for (const Row &r : rows) {
    Device_Features list[3] = {0, 0, 0};
    int n = 0;
    if (r.f65) list[n++] = 65;
    if (r.f30) list[n++] = 30;
    Model m(list);
    Store(m, InquiryProfile());
    // The blocks and members are set directly, without the normaliser, so a row can combine cuts,
    // scaling and modes freely.
    m.APScanParameter = Param(r.apMode, r.apBits, 200, 200, 1600, 2200);
    // 1600 pixels at one bit need 200 bytes. Four extra bytes make the application's line wider
    // than its pixels, which adds stage 0x23 at the end.
    m.APScanParameter.BytesPerLine += r.apExtraBytes;
    m.APScanParameter.Compression = r.compression;
    m.APScanParameter.DitherIndex = 2;
    // The device's 2400 pixels stay against the application's 1600 even in rows without scaling.
    // The flag blScale decides whether a scaler is listed, not the sizes.
    m.NewScanParameter = Param(r.devMode, r.devBits, r.scale ? 300 : 200, r.scale ? 300 : 200, 2400, 3300);
    m.dwNewLineNum = 3300;
    m.dwCutLeft = r.cutLeft;
    m.dwCutRight = r.cutRight;
    m.blScale = r.scale;
    m.byQualityMode = r.quality;
    m.InitializeImageVariables(nullptr);
    EXPECT_EQ(Kinds(m, 0), r.kinds) << r.name;
    // Both image lists are built alike.
    EXPECT_EQ(Kinds(m, 1), r.kinds) << r.name;
  }
}

TEST(CScannerStages, BlocksCarryTheirParameters) {
  const Device_Features list[] = {30, 0};
  Model m(list);
  Store(m, InquiryProfile());
  m.APScanParameter = Param(1, 1, 200, 200, 1600, 2200);
  m.APScanParameter.DitherIndex = 3;
  m.APScanParameter.ColorFilter = 2;
  // 2408 pixels, of which 8 are cut on the right, leave the 2400 that the scaler takes as its
  // source width.
  m.NewScanParameter = Param(2, 8, 300, 300, 2408, 3300);
  // 3304 lines less the 4 added by rounding give the source length of 3300, so the added lines do
  // not distort the scale.
  m.dwNewLineNum = 3304;
  m.dwAddedLines = 4;
  m.dwCutRight = 8;
  m.blScale = 1;
  m.InitializeImageVariables(nullptr);
  // Has to hold before the blocks are read, since Block() casts by position.
  ASSERT_EQ(Kinds(m, 0), (std::vector<uint32_t>{0x16, 0x13, 0x0E}));
  auto *cut = Block<CImageProcess_Parameter_CutImage>(m, 0, 0);
  // The cut stage is given the width before the cut.
  EXPECT_EQ(+cut->Pixel, 2408u);
  EXPECT_EQ(+cut->dwCutRight, 8u);
  EXPECT_EQ(+cut->blColor, 0);
  auto *scale = Block<CImageProcess_Parameter_Scale>(m, 0, 1);
  EXPECT_EQ(+scale->dwSrcWidth, 2400u);
  EXPECT_EQ(+scale->dwDestWidth, 1600u);
  EXPECT_EQ(+scale->dwSrcLength, 3300u);
  EXPECT_EQ(+scale->dwDestLength, 2200u);
  EXPECT_EQ(+scale->dwBitsPerPixel, 8u);  // the device's grey pixels reach the scaler
  EXPECT_EQ(+scale->blYRateFraction, 0);
  auto *ht = Block<CImageProcess_Parameter_G8ToHalftone>(m, 0, 2);
  EXPECT_EQ(+ht->Pixel, 1600u);
  // The application counts its patterns from 1 and the table from 0, so index 3 becomes 2.
  EXPECT_EQ(+ht->bTableIndex, 2);

  // Open length: the vertical rate is a fraction of the resolutions.
  m.dwNewLineNum = KZ_LINENUM_OPEN_LENGTH;
  // Without a cut the scaler moves from position 1 to 0, so its block is fetched again below.
  m.dwCutRight = 0;
  m.InitializeImageVariables(nullptr);
  scale = Block<CImageProcess_Parameter_Scale>(m, 0, 0);
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(+scale->blYRateFraction, 1);
  // With no known length there is no line count to compare, so the rate is given as application
  // over device resolution, 200 to 300.
  EXPECT_EQ(+scale->dwYRateFraction[0], 200u);
  EXPECT_EQ(+scale->dwYRateFraction[1], 300u);

  // Colour to grey: sRGB weights and the application's filter.
  m.NewScanParameter = Param(4, 24, 200, 200, 1600, 2200);
  m.APScanParameter = Param(2, 8, 200, 200, 1600, 2200);
  m.APScanParameter.ColorFilter = 2;
  // Equal resolutions and no scaling put the grey conversion first in the list.
  m.blScale = 0;
  m.InitializeImageVariables(nullptr);
  auto *grey = Block<CImageProcess_Parameter_ColorToGray>(m, 0, 0);
  ASSERT_NE(grey, nullptr);
  // The three weights add up to 1, so white stays white.
  EXPECT_DOUBLE_EQ(+grey->CofficientR, 0.212671);
  EXPECT_DOUBLE_EQ(+grey->CofficientG, 0.71516);
  EXPECT_DOUBLE_EQ(+grey->CofficientB, 0.072169);
  EXPECT_EQ(+grey->ColorFilter, 2);
}

TEST(CScannerStages, BackgroundList) {
  struct Row {
    const char *name;
    // Chooses the source width: with feature 19 it is the device's 2400 pixels, without it the
    // maximum width from the inquiry.
    bool f19;
    uint32_t devMode;
    uint8_t devBits;
    uint32_t apMode;
    uint8_t apBits;
    // Compared with the source width: 1600 against 2400 adds scaler 0x14, while 2550 against the
    // inquiry's 2550 adds nothing. No scale flag is set in this test, so the widths decide.
    uint32_t apPixels;
    std::vector<uint32_t> kinds;
  } rows[] = {
      {"device width equals", true, 2, 8, 2, 8, 2400, {}},
      {"scaled to application width", true, 2, 8, 2, 8, 1600, {0x14}},
      {"colour ends with unpack", true, 4, 24, 4, 24, 2400, {0x1A}},
      {"colour to grey", true, 4, 24, 2, 8, 2400, {0x06}},
      {"colour to line art", true, 4, 24, 0, 1, 2400, {0x06, 0x0D}},
      {"JPEG colour counts as colour", true, 0x4000004, 24, 4, 24, 2400, {0x1A}},
      {"width from max area", false, 2, 8, 2, 8, 2550, {}},
  };
  for (const Row &r : rows) {
    Device_Features list[] = {r.f19 ? 19u : 0u, 0};
    Model m(list);
    // Bytes 24 to 26 give a maximum width of 2550 pixels at this test's 300 dpi.
    Store(m, InquiryProfile().Be24(24, 2550));
    m.APScanParameter = Param(r.apMode, r.apBits, 300, 300, r.apPixels, 3300);
    m.NewScanParameter = Param(r.devMode, r.devBits, 300, 300, 2400, 3300);
    m.NewScanParameter.byBackgroundLines = 2;
    m.InitializeBackgroundVariables(nullptr);
    EXPECT_EQ(Kinds(m, 2), r.kinds) << r.name;
    EXPECT_EQ(Kinds(m, 3), r.kinds) << r.name;
  }
}

// ---- window descriptor -------------------------------------------------------------------

TEST(CScannerWindow, GoldenDescriptor) {
  // The id is shared by the whole process and appears in the first two bytes. It is set back to 0
  // at the end for the tests that follow.
  IoObject::SetDriverCtrlID(0x1234);
  Model m;
  // Nearly every field gets a value of its own, so two swapped fields change the bytes.
  SCANPARAMETER_UNION p = Param(4, 24, 300, 300, 2552, 3300);
  p.Left = 10;
  p.Top = 20;
  p.Width = 2550;
  p.ScanMethod = 4;
  // Contrast and brightness are sent less 128, as signed bytes: 133 becomes 5 and 100 becomes -28,
  // which is 0xE4, in bytes 50 and 51.
  p.Contrast = 133;
  p.Brightness = 100;
  p.DitherIndex = 3;
  p.Highlight = 250;
  p.Shadow = 5;
  p.SpeedMode = 1;
  p.ColorFilter = 2;
  p.Invert = 1;
  p.Threshold = 0x80;
  p.CtrlMode = 4;
  // Five pages scanned on both sides need three sheets, which is what byte 58 holds.
  p.JobPages = 5;
  p.byBackgroundLines = 2;
  // Sent as the excess over the scan length: 3400 less 3300 gives 100, or 0x0064, in bytes 60 and
  // 61.
  p.DetectFeedLength = 3400;
  p.ExtParam0 = 0x52;
  p.WindowExtWord = 0xBEEF;
  p.WindowExtByte0 = 0x11;
  p.WindowExtByte1 = 3;
  m.NewScanParameter = p;
  KZ_WindowDataSet_VER2 w;
  m.GetWindowDescriptor(nullptr, &w);
  // Numbers of several bytes stand high byte first. Byte 4 holds the size of the record, 0x60 for
  // 96, and bytes 35 to 38 the line size 0x1DE8, which is 2552 pixels times 3.
  const uint8_t expected[96] = {
      0x12, 0x34, 0x02, 0x00, 0x60, 0x01, 0x2C, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x14, 0x00,
      0x00, 0x09, 0xF6, 0x00, 0x00, 0x0C, 0xE4, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00, 0x09, 0xF8, 0x00,
      0x00, 0x0C, 0xE4, 0x00, 0x00, 0x1D, 0xE8, 0x00, 0x00, 0x00, 0x80, 0x00, 0x04, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x05, 0xE4, 0x03, 0xFA, 0x05, 0x25, 0x80, 0x00, 0x03, 0x02, 0x00, 0x64, 0xAD, 0x44,
      0x00, 0x60, 0xBE, 0xEF, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  const uint8_t *got = reinterpret_cast<const uint8_t *>(&w);
  // Comparing byte by byte makes a failure name the offset.
  for (int i = 0; i < 96; ++i) EXPECT_EQ(got[i], expected[i]) << "byte " << i;
  IoObject::SetDriverCtrlID(0);
}

TEST(CScannerWindow, FieldsFromModeControlAndExtension) {
  struct Row {
    const char *name;
    uint32_t mode;
    uint8_t bits;
    uint16_t method;
    uint16_t ctrl;
    // Packed options: the low three bits are the eject value, the multi-feed choice starts at bit
    // 4 and the skew choice at bit 6. Higher single bits each switch something in bytes 62 to 64.
    uint32_t ext0;
    // Duplex rows turn pages into sheets and round up: 5 gives 3, 4 gives 2, and 0 stays 0.
    // Simplex sends the count unchanged.
    uint32_t jobPages;
    // Reaches byte 47 in the JPEG rows; the JBIG row sets it too and still expects 0 there.
    uint16_t compression;
    // The first byte compared. A row checks just the bytes its fields reach, so a failure points
    // at one field.
    size_t off;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"kind grey 4", 2, 4, 1, 0, 0, 0, 0, 39, {0, 0, 0, 0x08}},
      {"kind grey 16", 2, 16, 1, 0, 0, 0, 0, 39, {0, 0, 0, 0x20}},
      {"kind colour 48", 4, 48, 1, 0, 0, 0, 0, 39, {0, 0, 0x02, 0x00}},
      {"kind ED", 5, 1, 1, 0, 0, 0, 0, 39, {0, 0, 0, 0x04}},
      {"kind UV", 7, 8, 1, 0, 0, 0, 0, 39, {0, 0, 0x08, 0x00}},
      {"kind JPEG grey", 0x6000002, 8, 1, 0, 0, 0, 0, 39, {0, 0, 0, 0x10}},
      {"kind IR with colour", 0x8000004, 24, 1, 0, 0, 0, 0, 39, {0, 0, 0, 0x80}},
      {"YCC 422", 0x1000004, 16, 1, 0, 0, 0, 0, 45, {1, 1, 0}},
      {"YCC 420 fixed", 0x2000004, 12, 1, 2, 0, 0, 0, 45, {2, 2, 0}},
      {"JPEG colour 3", 0x5000004, 24, 1, 0, 0, 0, 0x84, 45, {3, 3, 0x84}},
      {"JPEG grey fixed", 0x6000002, 8, 1, 2, 0, 0, 0x81, 45, {4, 4, 0x81}},
      {"JBIG", 0x7000000, 1, 1, 2, 0, 0, 0x84, 45, {6, 0, 0}},
      {"G3 line art", 0x0B000003, 1, 1, 0, 0, 0, 0, 45, {7, 1, 0}},
      {"G3 second form", 0x0C000000, 1, 1, 2, 0, 0, 0, 45, {8, 2, 0}},
      {"G4", 0x0D000001, 1, 1, 2, 0, 0, 0, 45, {10, 0, 0}},
      {"duplex 5 pages", 4, 24, 4, 0, 0, 5, 0, 57, {0, 3}},
      {"duplex 4 pages", 4, 24, 4, 0, 0, 4, 0, 57, {0, 2}},
      {"duplex 0 pages", 4, 24, 4, 0, 0, 0, 0, 57, {0, 0}},
      {"simplex 5 pages", 4, 24, 1, 0, 0, 5, 0, 57, {0, 5}},
      {"skew 2, multi-feed 2", 4, 24, 1, 1, (2u << 6) | (2u << 4), 0, 0, 62, {0xE8, 0x04, 0x00}},
      {"skew 3, bits 3 and 16", 4, 24, 1, 1, (3u << 6) | (1u << 3) | (1u << 16), 0, 0, 62, {0xD2, 0x04, 0x00}},
      {"skew 5", 4, 24, 1, 1, 5u << 6, 0, 0, 62, {0x80, 0x04, 0x00}},
      {"batch, eject 7, bits 9 10", 4, 24, 1, 0, 7u | (1u << 9) | (1u << 10), 0, 0, 62, {0x00, 0xFD, 0x00}},
      {"byte 64 bits", 4, 24, 1, 1, (1u << 11) | (1u << 12) | (1u << 13) | (1u << 15) | (1u << 17), 0, 0, 62,
       {0x00, 0x04, 0xF8}},
      {"continuous page mode", 4, 24, 1, 5, 0, 0, 0, 62, {0x00, 0x04, 0x00}},
      {"dynamic threshold", 3, 1, 1, 0, 0, 0, 0, 70, {1}},
  };
  for (const Row &r : rows) {
    Model m;
    SCANPARAMETER_UNION p = Param(r.mode, r.bits, 300, 300, 2400, 3300);
    p.ScanMethod = r.method;
    p.CtrlMode = r.ctrl;
    p.ExtParam0 = r.ext0;
    p.JobPages = r.jobPages;
    p.Compression = r.compression;
    KZ_WindowDataSet_VER2 w;
    // The parameters are passed in as the third argument; the model's own NewScanParameter is not
    // set in this test.
    m.GetWindowDescriptor(nullptr, &w, &p);
    const uint8_t *got = reinterpret_cast<const uint8_t *>(&w);
    EXPECT_EQ(std::vector<uint8_t>(got + r.off, got + r.off + r.bytes.size()), r.bytes) << r.name;
  }
}
