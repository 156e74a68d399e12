// The check of the application's scan parameter record: one row per rule.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CHelvane.h"
#include "ClassicModelSupport.h"
#include "ScanParameter.h"

namespace {

using namespace classic;
using classictest::Colour300;

const Device_Features kNone[] = {0};
// Feature 3 lets the YCC rows get past the support check and reach the rule they are about.
const Device_Features kYcc[] = {3, 0};
const Device_Features kBoundary8[] = {29, 0};
// Feature 69 lifts the limit that feature 29 sets: 1001 pixels are 125 * 8 + 1 and fail with 29
// alone, but pass with both.
const Device_Features kBoundary8Any[] = {29, 69, 0};

// The unchanged record passes, as the first row shows, so each refusal comes from the row's own
// change. Limits are tested on both sides: compression 100 passes and 101 fails, 131 passes and
// 132 fails, colour filter 3 passes and 4 fails.
TEST(ClassicScanParameterCheck, OneRowPerRule) {
  struct Row {
    const char *name;
    const Device_Features *features;
    // Edits the record and the live inquiry bytes. A row can therefore break a rule from either
    // side, by asking for too much or by having the device offer less.
    std::function<void(tagScanParameter &, uint8_t *)> change;
    // The text is compared in full, so when a record breaks several rules the row also fixes which
    // of them is reported first.
    const char *message;  // null: passes
  } rows[] = {
      {"colour 24 bits", kNone, [](tagScanParameter &, uint8_t *) {}, nullptr},
      {"mode 5", kNone, [](tagScanParameter &p, uint8_t *) { p.ScanMode = 5; }, "Unknown scan mode"},
      {"mode 12", kNone, [](tagScanParameter &p, uint8_t *) { p.ScanMode = 12; }, "Unknown scan mode"},
      {"colour 32 bits", kNone, [](tagScanParameter &p, uint8_t *) { p.BitPerPixel = 32; },
       "Device does not support this scan mode or bit per pixel."},
      {"colour without 8-bit depth", kNone, [](tagScanParameter &, uint8_t *q) { q[61] &= ~0x10; },
       "Device does not support this scan mode or bit per pixel."},
      {"no depth table", kNone, [](tagScanParameter &, uint8_t *q) { q[60] = 0; },
       "Device does not support this scan mode or bit per pixel."},
      {"YCC 12 bits without the 4-bit depth", kYcc,
       [](tagScanParameter &p, uint8_t *q) { p.ScanMode = 6, p.BitPerPixel = 12, p.PixelNum = 2400, q[61] &= ~0x40; },
       nullptr},
      {"YCC odd lines", kYcc, [](tagScanParameter &p, uint8_t *) { p.ScanMode = 6, p.BitPerPixel = 12, p.LineNum = 3301; },
       "Line boundary is error"},
      {"YCC without support", kNone,
       [](tagScanParameter &p, uint8_t *q) { p.ScanMode = 6, p.BitPerPixel = 12, q[128] = 0; }, "Not support R2 YCC"},
      {"YCC with compression", kYcc,
       [](tagScanParameter &p, uint8_t *) { p.ScanMode = 6, p.BitPerPixel = 12, p.CompressionArgument = 1; },
       "Not support R2 YCC compression argument"},
      {"JPEG 100", kNone, [](tagScanParameter &p, uint8_t *) { p.ScanMode = 7, p.CompressionArgument = 100; }, nullptr},
      {"JPEG 101", kNone, [](tagScanParameter &p, uint8_t *) { p.ScanMode = 7, p.CompressionArgument = 101; },
       "Not support D2 Jpeg compression argument"},
      {"JPEG 131", kNone, [](tagScanParameter &p, uint8_t *) { p.ScanMode = 10, p.CompressionArgument = 131; }, nullptr},
      {"JPEG 132", kNone, [](tagScanParameter &p, uint8_t *) { p.ScanMode = 10, p.CompressionArgument = 132; },
       "Not support D2 Jpeg compression argument"},
      {"JPEG without the device bit", kNone, [](tagScanParameter &p, uint8_t *q) { p.ScanMode = 8, q[129] = 0; },
       "Not support D2 JPEG"},
      {"JPEG colour 8 bits", kNone, [](tagScanParameter &p, uint8_t *) { p.ScanMode = 9, p.BitPerPixel = 8; },
       "Not supported BitsPerPixel for D2 JPEG(Color mode)"},
      {"JPEG grey 24 bits", kNone, [](tagScanParameter &p, uint8_t *) { p.ScanMode = 11; },
       "Not supported BitsPerPixel for D2 JPEG(Gray mode)"},
      {"method 6", kNone, [](tagScanParameter &p, uint8_t *) { p.ScanMethod = 6; },
       "Device does not support this scan method"},
      {"duplex without the bit", kNone, [](tagScanParameter &p, uint8_t *q) { p.ScanMethod = 4, q[62] = 0xF8; },
       "Device does not support this scan method"},
      {"XRes above the device", kNone, [](tagScanParameter &p, uint8_t *) { p.XRes = p.YRes = 1200; },
       "Resolution exceed device's resolution"},
      {"XRes 300 YRes 600", kNone, [](tagScanParameter &p, uint8_t *q) { p.YRes = 600, q[50] = 0; },
       "Device does not support X/Y resolution different"},
      {"XRes 300 YRes 600 offered", kNone, [](tagScanParameter &p, uint8_t *) { p.YRes = 600; }, nullptr},
      {"line art 1001 pixels, feature 29", kBoundary8,
       [](tagScanParameter &p, uint8_t *) { p.ScanMode = 0, p.BitPerPixel = 1, p.PixelNum = 1001; },
       "Pixel boundary is error"},
      {"line art 1001 pixels, features 29 and 69", kBoundary8Any,
       [](tagScanParameter &p, uint8_t *) { p.ScanMode = 0, p.BitPerPixel = 1, p.PixelNum = 1001; }, nullptr},
      {"colour off the inquiry alignment", kNone, [](tagScanParameter &p, uint8_t *q) { q[54] = 16, p.PixelNum = 2401; },
       "Pixel boundary is error"},
      {"alignment 0", kNone, [](tagScanParameter &, uint8_t *q) { q[54] = 0; }, "Pixel boundary is error"},
      {"PixelNum 0", kNone, [](tagScanParameter &p, uint8_t *) { p.PixelNum = 0; }, "Pixel boundary is error"},
      {"stop and continue on multi-feed", kNone, [](tagScanParameter &p, uint8_t *) { p.ExtScanParam = 0x0408; },
       "Set Continue Scan and Stop Scan if multi feed. Logic Error"},
      {"intelligent multi-feed without firmware", kNone,
       [](tagScanParameter &p, uint8_t *q) { p.IntelligentMultiFeedStyle = 1, q[133] = 0; },
       "Firmware does not support intelligent multi feed but AP set it."},
      {"ColorFilter 3", kNone, [](tagScanParameter &p, uint8_t *) { p.ColorFilter = 3; }, nullptr},
      {"ColorFilter 4", kNone, [](tagScanParameter &p, uint8_t *) { p.ColorFilter = 4; }, "Color filter is error"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Comes before the change, so that edits such as q[54] = 0 from one row do not carry over into
    // the next.
    classictest::OpenInquiry();
    CScanner model(r.features);
    // The model has to be selected before the rule runs, since ScanParameterRule gets only the
    // record and no model.
    classictest::Selected selected(&model);
    tagScanParameter p = Colour300();
    r.change(p, InquiryData);
    const char *got = ScanParameterRule(p);
    // A null result means the record passed. It is replaced by a text because building a
    // std::string from a null pointer is undefined.
    EXPECT_EQ(std::string(got ? got : "(pass)"), std::string(r.message ? r.message : "(pass)"));
  }
}

// Method 4 on a CHelvane is accepted by itself, as the row with no extension bits shows. It is
// refused in mode 8 once bit 0x2000 or 0x0800 is added, and each bit has its own message.
TEST(ClassicScanParameterCheck, DuplexOnASimplexFlow) {
  struct Row {
    uint16_t ext;
    // The same bit 0x0800 is refused with mode 8 and accepted with mode 4, so the rule depends on
    // the mode as well as on the bit.
    uint8_t mode;
    const char *message;
  } rows[] = {
      {0x2000, 8, "Device Duplex mode in simplex flow --> Can not do duplex continuous scan"},
      {0x0800, 8, "Device Duplex mode in simplex flow --> Can not transfer both side in duplex mode"},
      {0x0800, 4, nullptr},  // raw colour is not sent in the simplex flow
      {0x0000, 8, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "ext " << r.ext << " mode " << int(r.mode));
    classictest::OpenInquiry();
    // This model supplies the simplex flow that the messages speak of; the plain CScanner serves
    // for the general rules above.
    CHelvane model;
    classictest::Selected selected(&model);
    tagScanParameter p = Colour300();
    // Method 4 is duplex. All rows use it, so only the mode and the extension bits vary.
    p.ScanMethod = 4;
    p.ScanMode = r.mode;
    p.ExtScanParam = r.ext;
    const char *got = ScanParameterRule(p);
    EXPECT_EQ(std::string(got ? got : "(pass)"), std::string(r.message ? r.message : "(pass)"));
  }
}

// The check and the mark are separate steps: CheckScanParameter works on the global record, and
// its result has to be passed on before IsScanParameterAccepted reflects it.
TEST(ClassicScanParameterCheck, RefusedRecordStaysStoredButUnaccepted) {
  classictest::OpenInquiry();
  CScanner model(kNone);
  classictest::Selected selected(&model);
  // A good record goes first, so the flag is known to be true and the later false must come from
  // the second check.
  gSaveScanParameter = Colour300();
  MarkScanParameterAccepted(CheckScanParameter());
  EXPECT_TRUE(IsScanParameterAccepted());
  // Only the colour filter changes, to 9, where 3 is the highest accepted value. Marking again
  // must take back the earlier acceptance and not leave it standing for a record that has since
  // changed.
  gSaveScanParameter.ColorFilter = 9;
  MarkScanParameterAccepted(CheckScanParameter());
  EXPECT_FALSE(IsScanParameterAccepted());
}

}  // namespace
