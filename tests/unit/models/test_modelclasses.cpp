/*
 * Checks the scanner model classes against tables of expected answers. A typical case creates a
 * model by name, gives it inquiry bytes with SetInquiryData and a request with SetAPScanParameter,
 * and then has the model work out what the device should scan. InitializeNewScanParameter is
 * enough where just the device parameters are read; tests that read stage lists or the window
 * descriptor run TransformScanParameter. The inquiry comes first, because the device's pixel units
 * and JPEG bits shape the result. Gamma tables and fixed answers such as features are checked
 * without a scan request.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "log/DbgPrint.h"
#include "models/CBorlith.h"
#include "models/CBorlith_OrvantaColorDrop.h"
#include "models/CGolventi.h"
#include "models/CImbrask.h"
#include "models/CJovanter.h"
#include "models/CJovanter_DPI300with200X200.h"
#include "models/CLembrosk.h"
#include "models/CLindorf.h"
#include "models/CLustrane.h"
#include "models/CLustrane_DPI200with300X300.h"
#include "models/CMirvane.h"
#include "models/CMorvex.h"
#include "models/CMorvex_DPI200with300X200.h"
#include "models/CMorvex_DPI200with300X300.h"
#include "models/CMorvex_DPI300with300X200.h"
#include "models/CNevrak.h"
#include "models/CNolbrest.h"
#include "models/CPrundle.h"
#include "models/CQuorinax.h"
#include "models/CRenvolmi_OneStackOfPaperPerJob.h"
#include "models/CSorbinet.h"
#include "models/CTarkel.h"
#include "models/CTarkelon.h"
#include "models/ModelRules.h"

using namespace kz;
using kztest::InquiryProfile;
using kztest::Param;
using kztest::ModelConfigFile;

namespace {

typedef CScanner *(*Factory)();

struct ClassInfo {
  const char *name;
  Factory create;
};

// Test rows refer to classes by these names. FeaturesAndDefaults asserts that it has as many rows
// as this list, so a class added here needs a row there too.
const ClassInfo kClasses[] = {
    {"CBorlith", CBorlith::Create},
    {"CImbrask", CImbrask::Create},
    {"CNevrak", CNevrak::Create},
    {"CRenvolmi_OneStackOfPaperPerJob", CRenvolmi_OneStackOfPaperPerJob::Create},
    {"CBorlith_OrvantaColorDrop", CBorlith_OrvantaColorDrop::Create},
    {"CTarkelon", CTarkelon::Create},
    {"CNolbrest", CNolbrest::Create},
    {"CMorvex", CMorvex::Create},
    {"CMorvex_DPI200with300X200", CMorvex_DPI200with300X200::Create},
    {"CMorvex_DPI300with300X200", CMorvex_DPI300with300X200::Create},
    {"CMorvex_DPI200with300X300", CMorvex_DPI200with300X300::Create},
    {"CQuorinax", CQuorinax::Create},
    {"CPrundle", CPrundle::Create},
    {"CLindorf", CLindorf::Create},
    {"CGolventi", CGolventi::Create},
    {"CLustrane", CLustrane::Create},
    {"CLustrane_DPI200with300X300", CLustrane_DPI200with300X300::Create},
    {"CMirvane", CMirvane::Create},
    {"CSorbinet", CSorbinet::Create},
    {"CJovanter", CJovanter::Create},
    {"CJovanter_DPI300with200X200", CJovanter_DPI300with200X200::Create},
    {"CLembrosk", CLembrosk::Create},
    {"CTarkel", CTarkel::Create},
};

// The name must match exactly. ADD_FAILURE marks the test as failed but does not stop it, so
// callers assert the pointer before they use it. The caller owns the new model, which is destroyed
// through CScanner.
std::unique_ptr<CScanner> Make(const std::string &name) {
  for (const ClassInfo &c : kClasses) {
    if (name == c.name) return std::unique_ptr<CScanner>(c.create());
  }
  ADD_FAILURE() << "no class " << name;
  return nullptr;
}

// Returns the type numbers of a model's stages in list order, so comparing with an expected vector
// checks the order as well. The model supplies the list and it is not freed here. With count 0 the
// list pointer is never read, and the result is empty.
std::vector<uint32_t> ImageKinds(CScanner &s, bool iruv = false) {
  unsigned count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  if (iruv) s.GetIRUVImageProcessVariable(&count, &list);
  else s.GetImageProcessVariable(0, &count, &list);
  std::vector<uint32_t> v;
  for (unsigned i = 0; i < count; ++i) v.push_back(list[i].dwImageProcessType);
  return v;
}

// Feature sets shared by several classes. Their order has no effect, since the test just asks
// whether a number is in the set.
const std::vector<unsigned> kMorvexL = {9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 64, 65, 28};
const std::vector<unsigned> kTarkelon = {8, 9, 10, 12, 19, 36, 37, 48, 59, 60, 67, 68, 61};
const std::vector<unsigned> kPrundle = {9, 8, 19, 38, 12, 60, 10, 25, 29, 61, 67, 28, 63, 15};

}  // namespace

// ---- class defaults and fixed answers ---------------------------------------------------

TEST(ModelClasses, FeaturesAndDefaults) {
  // The feature list of a row must be complete: a number from 1 to 71 that is missing here is
  // expected to be refused by GetFeature.
  struct Row {
    const char *name;
    std::vector<unsigned> features;
    uint32_t duplex;
    unsigned jpegBoundary;
    unsigned ccd;
    bool demux;
  } rows[] = {
      {"CBorlith", {8, 10, 12, 19, 36, 37, 48, 59, 60}, 0, 16, 3, true},
      {"CImbrask", {8, 9, 10, 12, 19, 36, 37, 48, 59, 60, 61, 62}, 0, 16, 3, true},
      {"CNevrak", {8, 9, 10, 12, 19, 36, 37, 48, 60, 61}, 0, 16, 3, true},
      {"CRenvolmi_OneStackOfPaperPerJob", {8, 10, 12, 19, 36, 37, 48, 59, 60, 69}, 0, 16, 3, true},
      {"CBorlith_OrvantaColorDrop", {8, 9, 10, 12, 19, 36, 37, 48, 27, 59, 60}, 0, 16, 3, true},
      {"CTarkelon", kTarkelon, 0, 16, 3, true},
      {"CNolbrest", kTarkelon, 0, 16, 3, true},
      {"CMorvex", kMorvexL, 7, 32, 0, true},
      {"CMorvex_DPI200with300X200", kMorvexL, 7, 32, 0, true},
      {"CMorvex_DPI300with300X200", kMorvexL, 7, 32, 0, true},
      {"CMorvex_DPI200with300X300", kMorvexL, 7, 32, 0, true},
      {"CQuorinax", {9, 8, 19, 12, 60, 10, 25, 29, 15, 30, 61, 59, 67, 64, 65, 28}, 7, 32, 0, true},
      {"CPrundle", kPrundle, 7, 32, 0, true},
      {"CLindorf", kPrundle, 7, 32, 0, true},
      {"CGolventi", {9, 8, 19, 12, 60, 10, 25, 29, 15, 30, 61, 67, 64, 65, 28}, 7, 32, 0, true},
      {"CLustrane", kMorvexL, 7, 32, 0, true},
      {"CLustrane_DPI200with300X300", kMorvexL, 7, 32, 0, true},
      {"CMirvane", {9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 64, 28}, 7, 32, 0, true},
      {"CSorbinet", kMorvexL, 7, 32, 0, true},
      {"CJovanter", kMorvexL, 7, 32, 0, true},
      {"CJovanter_DPI300with200X200", kMorvexL, 7, 32, 0, true},
      {"CLembrosk", kMorvexL, 7, 32, 0, true},
      {"CTarkel", kMorvexL, 7, 32, 0, true},
  };
  // Guards against a class added to kClasses without a row here. It compares counts, not names.
  ASSERT_EQ(sizeof rows / sizeof rows[0], sizeof kClasses / sizeof kClasses[0]);
  for (const Row &r : rows) {
    auto m = Make(r.name);
    ASSERT_TRUE(m);
    // Asking for the whole range, and not just the listed numbers, also catches a feature that a
    // class grants by mistake.
    for (unsigned n = 1; n <= 71; ++n) {
      bool in = false;
      for (unsigned f : r.features) in = in || f == n;
      EXPECT_EQ(m->GetFeature(n), in) << r.name << " feature " << n;
    }
    EXPECT_EQ(m->GetDuplexMode(), r.duplex) << r.name;
    EXPECT_EQ(m->GetJPEGSizeBoundary(), r.jpegBoundary) << r.name;
    EXPECT_EQ(m->GetFlashRAMCCDType(), r.ccd) << r.name;
    EXPECT_EQ(m->dwTransferSize, 0x40000u) << r.name;
    EXPECT_EQ(m->GetQualityMode(), 1) << r.name;
    EXPECT_EQ(m->blR2EOPWithFeature23, 0) << r.name;
    m->SetDeMuxDuplex(77);
    // Both outputs start at 9, a value no row expects, so a getter that leaves them unwritten
    // fails. Every row has demux set, so the flag must be 1 and the size must be the 77 stored
    // just before.
    unsigned char flag = 9;
    unsigned size = 9;
    m->GetDeMuxDuplexInformation(&flag, &size);
    EXPECT_EQ(flag, r.demux ? 1 : 0) << r.name;
    EXPECT_EQ(size, r.demux ? 77u : 0u) << r.name;
  }
}

TEST(ModelClasses, InitializeVariablesRestoresDefaults) {
  CMorvex m;
  // A new object already holds the defaults, so each field first gets a different value; otherwise
  // the test would pass even if InitializeVariables did nothing.
  m.dwTransferSize = 1;
  m.DuplexMode = 2;
  m.byQualityMode = 0;
  m.InitializeVariables();
  EXPECT_EQ(m.dwTransferSize, 0x40000u);
  EXPECT_EQ(m.DuplexMode, 7u);
  EXPECT_EQ(m.byQualityMode, 1);
}

// ---- normalised parameters ---------------------------------------------------------------

// Resolution steps: class x requested resolution -> device resolution. The
// device pixel and line counts follow from the 8.5 x 11 inch window.
TEST(ModelClasses, NormalisedResolution) {
  // A resolution the device lacks usually moves up to the next step: CMorvex scans 250 at 300 and
  // 400 at 600. Above the top step it comes down, as with CQuorinax from 700 to 600. The axes may
  // differ: CMorvex_DPI200with300X200 scans 200 by 200 at 300 by 200. The scale flag is more than
  // a resolution change, since CQuorinax sets it at 200 although the device also scans at 200.
  // CBorlith takes 250 as it is.
  struct Row {
    const char *name;
    uint16_t x, y;       // requested
    uint16_t dx, dy;     // device
    bool scale;
  } rows[] = {
      {"CMorvex", 250, 250, 300, 300, true},
      {"CMorvex", 200, 300, 200, 300, false},
      {"CMorvex", 150, 150, 200, 200, true},
      {"CMorvex", 400, 400, 600, 600, true},
      {"CMorvex", 600, 600, 600, 600, false},
      {"CSorbinet", 250, 250, 300, 300, true},
      {"CJovanter", 100, 100, 200, 200, true},
      {"CGolventi", 250, 250, 300, 300, true},
      {"CQuorinax", 200, 200, 200, 200, true},
      {"CQuorinax", 300, 300, 300, 300, false},
      {"CQuorinax", 250, 250, 300, 300, true},
      {"CQuorinax", 700, 700, 600, 600, true},
      {"CMorvex_DPI200with300X200", 150, 150, 300, 200, true},
      {"CMorvex_DPI200with300X200", 200, 200, 300, 200, true},
      {"CMorvex_DPI200with300X200", 250, 250, 300, 300, true},
      {"CMorvex_DPI200with300X200", 400, 400, 600, 600, true},
      {"CMorvex_DPI200with300X200", 1200, 1200, 1200, 1200, false},
      {"CMorvex_DPI200with300X200", 1500, 1500, 1200, 1200, true},
      {"CTarkel", 150, 150, 300, 200, true},
      {"CMirvane", 150, 150, 300, 200, true},
      {"CLustrane", 150, 150, 300, 200, true},
      {"CLustrane", 300, 300, 300, 300, false},
      {"CMorvex_DPI300with300X200", 300, 300, 300, 200, true},
      {"CMorvex_DPI300with300X200", 150, 150, 300, 200, true},
      {"CMorvex_DPI300with300X200", 400, 400, 600, 600, true},
      {"CMorvex_DPI300with300X200", 600, 600, 600, 600, false},
      {"CMorvex_DPI200with300X300", 200, 200, 300, 300, true},
      {"CMorvex_DPI200with300X300", 500, 500, 600, 600, true},
      {"CLustrane_DPI200with300X300", 200, 200, 300, 300, true},
      {"CLembrosk", 200, 200, 300, 300, true},
      {"CLembrosk", 300, 300, 300, 300, false},
      {"CJovanter_DPI300with200X200", 300, 300, 200, 200, true},
      {"CJovanter_DPI300with200X200", 200, 200, 200, 200, false},
      {"CJovanter_DPI300with200X200", 400, 400, 600, 600, true},
      {"CTarkelon", 200, 200, 300, 300, true},
      {"CTarkelon", 600, 600, 600, 600, false},
      {"CTarkelon", 700, 700, 600, 600, true},
      {"CNolbrest", 200, 200, 300, 300, true},
      {"CPrundle", 250, 250, 300, 300, true},
      {"CLindorf", 250, 250, 300, 300, true},
      {"CBorlith", 250, 250, 250, 250, false},
      {"CBorlith_OrvantaColorDrop", 250, 250, 250, 250, false},
  };
  for (const Row &r : rows) {
    auto m = Make(r.name);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->SetInquiryData(InquiryProfile().b.data(), nullptr));
    // Width and Length count 300 units to the inch, so 2550 by 3300 is the 8.5 by 11 inch window.
    // At 250 dpi the request is 2125 pixels and 2750 lines; a device step of 300 must turn that
    // into 2550 pixels, 7650 bytes per line and 3300 lines.
    SCANPARAMETER_UNION ap = Param(4, 24, r.x, r.y, 2550u * r.x / 300, 11u * r.y);
    ap.Width = 2550;
    ap.Length = 3300;
    m->SetAPScanParameter(&ap);
    m->InitializeNewScanParameter();
    const SCANPARAMETER_UNION &d = m->NewScanParameter;
    std::string what = std::string(r.name) + " at " + std::to_string(r.x);
    // EXPECT_EQ binds its arguments to references; the unary plus passes a temporary value instead
    // of the field itself.
    EXPECT_EQ(+d.XRes, r.dx) << what;
    EXPECT_EQ(+d.YRes, r.dy) << what;
    EXPECT_EQ(m->blScale != 0, r.scale) << what;
    EXPECT_EQ(+d.PixelNum, 2550u * r.dx / 300) << what;
    EXPECT_EQ(+d.BytesPerLine, 2550u * r.dx / 300 * 3) << what;
    EXPECT_EQ(+d.LineNum, 11u * r.dy) << what;
    EXPECT_EQ(+d.ScanMode, 4u) << what;  // no hardware JPEG in this inquiry
  }
}

// Device pixel units: where the surplus goes and when a scale stage is needed.
TEST(ModelClasses, NormalisedPixelCount) {
  // With a unit of 8, 1004 pixels become 1008 and the surplus of 4 is cut on the right, or on the
  // left for CLembrosk with ScanMethod 1. When a scale stage is needed, both cuts stay 0 because
  // scaling brings the line to the requested count. CTarkelon rounds 1001 down to 1000 there,
  // while CNolbrest rounds it up to 1008.
  struct Row {
    const char *name;
    uint16_t xres;
    uint16_t method;
    int32_t width;
    uint32_t pixels;
    uint32_t devPixels, cutLeft, cutRight;
    bool scale;
  } rows[] = {
      {"CMorvex", 300, 1, 1004, 1004, 1008, 0, 4, false},
      {"CLembrosk", 300, 1, 1004, 1004, 1008, 4, 0, false},
      {"CLembrosk", 300, 0, 1004, 1004, 1008, 0, 4, false},
      {"CMorvex", 300, 1, 1000, 1010, 1000, 0, 0, true},
      {"CTarkelon", 200, 1, 1001, 667, 1000, 0, 0, true},
      {"CNolbrest", 200, 1, 1001, 667, 1008, 0, 0, true},
      {"CTarkelon", 300, 1, 1001, 1001, 1001, 0, 0, false},  // no feature 28: left alone
  };
  for (const Row &r : rows) {
    auto m = Make(r.name);
    ASSERT_TRUE(m);
    // Byte 72 holds the pixel unit for colour, which applies to these 24-bit requests.
    ASSERT_TRUE(m->SetInquiryData(InquiryProfile().Set(72, 8).b.data(), nullptr));
    SCANPARAMETER_UNION ap = Param(4, 24, r.xres, r.xres, r.pixels, 1000);
    ap.Width = r.width;
    ap.ScanMethod = r.method;
    m->SetAPScanParameter(&ap);
    m->InitializeNewScanParameter();
    std::string what = std::string(r.name) + " width " + std::to_string(r.width);
    EXPECT_EQ(+m->NewScanParameter.PixelNum, r.devPixels) << what;
    EXPECT_EQ(m->dwCutLeft, r.cutLeft) << what;
    EXPECT_EQ(m->dwCutRight, r.cutRight) << what;
    EXPECT_EQ(m->blScale != 0, r.scale) << what;
  }
}

TEST(ModelClasses, OpenLengthStaysOpenThroughTheModelNormaliser) {
  CMorvex m;
  ASSERT_TRUE(m.SetInquiryData(InquiryProfile().Set(114, 16).b.data(), nullptr));
  SCANPARAMETER_UNION ap = Param(4, 24, 250, 250, 2125, 100);
  // The open length is a marker and not a count. Converting it from 250 to 300 dpi like a normal
  // length would destroy it, so it has to arrive unchanged in both line counts.
  ap.LineNum = KZ_LINENUM_OPEN_LENGTH;
  ap.Length = KZ_LINENUM_OPEN_LENGTH;
  m.SetAPScanParameter(&ap);
  m.TransformScanParameter(nullptr);
  EXPECT_EQ(m.dwNewLineNum, KZ_LINENUM_OPEN_LENGTH);
  EXPECT_EQ(m.dwAddedLines, 0u);
  EXPECT_EQ(+m.NewScanParameter.LineNum, KZ_LINENUM_OPEN_LENGTH);
  unsigned count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  m.GetImageProcessVariable(0, &count, &list);
  // The 250 to 300 dpi change needs a single stage, the scale. The count is asserted first, since
  // the next line reads entry 0 and casts its parameter to the scale type.
  ASSERT_EQ(count, 1u);
  auto *scale = static_cast<CImageProcess_Parameter_Scale *>(list[0].pParameter);
  // With no real line count, the vertical rate cannot come from two lengths, so it must be given
  // as a fraction.
  EXPECT_EQ(+scale->blYRateFraction, 1);
}

// JPEG from the device: the inquiry's hardware JPEG bits and the
// LLDScanRealRaw key of the configuration file.
TEST(ModelClasses, JpegFromTheDevice) {
  ModelConfigFile conf;
  // JPEG needs the inquiry bit for the requested mode: the colour bit does nothing for a grey
  // request. It also needs a class that supports it and a configuration without LLDScanRealRaw 1.
  // The key is case-sensitive, so the lower-case spelling has no effect, and neither does the
  // value 0. When JPEG is chosen, high bits are added to the mode, 4 becoming 0x4000004 or
  // 0x5000004 for CLustrane, and Compression becomes 0x84.
  struct Row {
    const char *name;
    const char *config;  // null: no file
    uint32_t inquiryBits;
    uint32_t apMode;
    uint8_t apBits;
    uint32_t devMode;
    uint8_t devBits;
    uint16_t compression;
  } rows[] = {
      {"CMorvex", nullptr, KZ_IC_HW_JPEG_COLOR, 4, 24, 0x4000004, 24, 0x84},
      {"CMorvex", "DebugLevel 0\nLLDScanRealRaw 1\n", KZ_IC_HW_JPEG_COLOR, 4, 24, 4, 24, 0},
      {"CMorvex", "LLDScanRealRaw 0\n", KZ_IC_HW_JPEG_COLOR, 4, 24, 0x4000004, 24, 0x84},
      {"CMorvex", "lldscanrealraw 1\n", KZ_IC_HW_JPEG_COLOR, 4, 24, 0x4000004, 24, 0x84},
      {"CMorvex", nullptr, 0, 4, 24, 4, 24, 0},
      {"CMorvex", nullptr, KZ_IC_HW_JPEG_GRAY, 2, 8, 0x6000002, 8, 0x84},
      {"CMorvex", nullptr, KZ_IC_HW_JPEG_COLOR, 2, 8, 2, 8, 0},
      {"CLustrane", nullptr, KZ_IC_HW_JPEG_COLOR, 4, 24, 0x5000004, 24, 0x84},
      {"CLustrane_DPI200with300X300", nullptr, KZ_IC_HW_JPEG_COLOR, 4, 24, 0x5000004, 24, 0x84},
      {"CMirvane", nullptr, KZ_IC_HW_JPEG_COLOR, 4, 24, 4, 24, 0},    // no feature 65
      {"CTarkelon", nullptr, KZ_IC_HW_JPEG_COLOR, 4, 24, 4, 24, 0},   // no JPEG step
  };
  for (const Row &r : rows) {
    // The file is written or removed before the model is created, so no row sees the settings of
    // the one before it.
    if (r.config) conf.Write(r.config);
    else conf.Remove();
    auto m = Make(r.name);
    ASSERT_TRUE(m);
    InquiryProfile p;
    // The base 0x000FBF alone gives no JPEG, as the row with inquiryBits 0 shows, so JPEG depends
    // on the bits added to it.
    p.Be24(51, 0x000FBF | r.inquiryBits);
    ASSERT_TRUE(m->SetInquiryData(p.b.data(), nullptr));
    SCANPARAMETER_UNION ap = Param(r.apMode, r.apBits, 300, 300, 2550, 3300);
    m->SetAPScanParameter(&ap);
    m->InitializeNewScanParameter();
    std::string what = std::string(r.name) + " " + (r.config ? r.config : "(no file)");
    EXPECT_EQ(+m->NewScanParameter.ScanMode, r.devMode) << what;
    EXPECT_EQ(+m->NewScanParameter.BitsPerPixel, r.devBits) << what;
    EXPECT_EQ(+m->NewScanParameter.Compression, r.compression) << what;
  }
}

TEST(ModelClasses, NolbrestStoresNoHardwareJpegBits) {
  CNolbrest m;
  InquiryProfile p;
  // All bits start set, so the results 0xFE and 0xEF show that exactly one bit in each byte is
  // cleared and the other fourteen are kept.
  p.Set(51, 0xFF).Set(52, 0xFF);
  ASSERT_TRUE(m.SetInquiryData(p.b.data(), nullptr));
  KZ_InquiryData_UNION out;
  m.GetInquiryData(&out);
  EXPECT_EQ(out.raw[51], 0xFE);
  EXPECT_EQ(out.raw[52], 0xEF);
  EXPECT_EQ(out.ImageCompositionBits() & (KZ_IC_HW_JPEG_COLOR | KZ_IC_HW_JPEG_GRAY), 0u);
  // A 3 in byte 2 makes the class refuse the inquiry, which the caller learns just from the false
  // result.
  p.Set(2, 3);
  EXPECT_FALSE(m.SetInquiryData(p.b.data(), nullptr));
}

// ---- IR and UV models -------------------------------------------------------------------

TEST(ModelClasses, IRUVModesAndStages) {
  // Grey IR/UV requests are scanned as 24-bit colour: CPrundle turns 0x8000002 into 0x8000004, and
  // CLindorf turns 0xA000002 into 0xA000004. The stages then recover what was asked for. At 250
  // dpi a scale, 0x13, comes before 0x06 in the image list, while the IR/UV list holds the scale
  // alone. Plain 1-bit requests stay 1-bit, except mode 5, which is scanned as 8-bit grey and gets
  // stage 0x0F.
  struct Row {
    const char *name;
    uint32_t apMode;
    uint8_t apBits;
    uint16_t xres;
    uint32_t devMode;
    uint8_t devBits;
    std::vector<uint32_t> image, iruv, background;
  } rows[] = {
      // The background width unit of an IR/UV colour mode is the default 16,
      // so 2552 pixels come back as 2544 and are scaled.
      {"CPrundle", 0x8000002, 8, 300, 0x8000004, 24, {0x06}, {}, {0x14, 0x06}},
      {"CPrundle", 6, 8, 300, 0x8000004, 24, {}, {}, {0x14, 0x06}},
      {"CLindorf", 0xA000002, 8, 300, 0xA000004, 24, {0x06}, {}, {0x14, 0x06}},
      {"CLindorf", 0x8000007, 8, 300, 0xA000004, 24, {}, {}, {0x14, 0x06}},
      {"CPrundle", 0x9000006, 8, 300, 0xA000004, 24, {}, {}, {0x14, 0x06}},
      {"CPrundle", 5, 1, 300, 2, 8, {0x0F}, {}, {}},
      {"CPrundle", 0, 1, 300, 0, 1, {}, {}, {}},
      {"CPrundle", 1, 1, 300, 1, 1, {}, {}, {}},  // halftone stays: no feature 30
      {"CPrundle", 0x8000002, 8, 250, 0x8000004, 24, {0x13, 0x06}, {0x13}, {0x14, 0x06}},
      {"CLindorf", 0, 1, 250, 0, 1, {0x14}, {0x14}, {0x14}},
  };
  for (const Row &r : rows) {
    auto m = Make(r.name);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->SetInquiryData(InquiryProfile().Or(56, 0x30).b.data(), nullptr));
    // Dividing and multiplying by 8 rounds the pixel count down to a multiple of 8. At 250 dpi,
    // 2552 * 250 / 300 is 2126, which becomes 2120.
    SCANPARAMETER_UNION ap = Param(r.apMode, r.apBits, r.xres, r.xres, 2552u * r.xres / 300 / 8 * 8, 3300);
    ap.Width = 2552;
    m->SetAPScanParameter(&ap);
    m->TransformScanParameter(nullptr);
    std::string what = std::string(r.name) + " mode " + std::to_string(r.apMode) + " at " + std::to_string(r.xres);
    EXPECT_EQ(+m->NewScanParameter.ScanMode, r.devMode) << what;
    EXPECT_EQ(+m->NewScanParameter.BitsPerPixel, r.devBits) << what;
    EXPECT_EQ(ImageKinds(*m), r.image) << what;
    EXPECT_EQ(ImageKinds(*m, true), r.iruv) << what;
    unsigned count = 0;
    CImageProcess_InitializeParameter *list = nullptr;
    // The argument 2 selects the background list. ImageKinds passes 0 for the image list, so the
    // types are collected here by hand.
    m->GetImageProcessVariable(2, &count, &list);
    std::vector<uint32_t> bg;
    for (unsigned i = 0; i < count; ++i) bg.push_back(list[i].dwImageProcessType);
    EXPECT_EQ(bg, r.background) << what;
  }
  // The IR/UV list scales 8-bit channels; the unit follows the application's mode.
  CPrundle p;
  // Byte 71 sets the grey unit to 8 and byte 72 the colour unit to 1. A width of 2550 rounds up to
  // 2552 with the first and would stay 2550 with the second, so the pixel count below tells which
  // one was used.
  ASSERT_TRUE(p.SetInquiryData(InquiryProfile().Or(56, 0x30).Set(71, 8).Set(72, 1).b.data(), nullptr));
  SCANPARAMETER_UNION ap = Param(0x8000002, 8, 250, 250, 2125, 2750);
  ap.Width = 2550;
  p.SetAPScanParameter(&ap);
  p.TransformScanParameter(nullptr);
  EXPECT_EQ(+p.NewScanParameter.PixelNum, 2552u);  // unit 8 of grey, not 1 of colour
  unsigned count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  p.GetIRUVImageProcessVariable(&count, &list);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(+static_cast<CImageProcess_Parameter_Scale *>(list[0].pParameter)->dwBitsPerPixel, 8u);
}

// ---- stage lists per class ------------------------------------------------------------------

TEST(ModelClasses, ImageStageLists) {
  // Scaling shows up as 0x13 for colour data and as 0x14 for 1-bit data. A request the device can
  // meet directly has an empty list. Halftone and error diffusion get a stage, 0x0E or 0x0F, where
  // the class scans grey and makes the 1-bit image itself.
  struct Row {
    const char *name;
    uint32_t apMode;
    uint8_t apBits;
    uint16_t xres;
    uint32_t inquiryBits;
    std::vector<uint32_t> kinds;
  } rows[] = {
      {"CMorvex", 4, 24, 250, 0, {0x13}},
      {"CQuorinax", 1, 1, 300, 0, {0x0E}},  // halftone made from grey (feature 30)
      {"CGolventi", 1, 1, 300, 0, {0x0E}},
      {"CMirvane", 1, 1, 300, 0, {}},       // the device does the halftone
      {"CLustrane", 4, 24, 150, KZ_IC_HW_JPEG_COLOR, {0x13}},
      {"CMorvex_DPI200with300X200", 0, 1, 150, 0, {0x14}},
      {"CBorlith", 2, 8, 300, 0, {}},
      {"CPrundle", 5, 1, 300, 0, {0x0F}},   // error diffusion made from grey (feature 38)
      {"CMorvex", 2, 8, 300, KZ_IC_HW_JPEG_GRAY, {}},
  };
  for (const Row &r : rows) {
    auto m = Make(r.name);
    ASSERT_TRUE(m);
    InquiryProfile p;
    p.Be24(51, 0x000FBF | r.inquiryBits).Be16(66, 300).Set(300, 4).Set(301, 1).Set(302, 2).Set(303, 3).Set(304, 4);
    ASSERT_TRUE(m->SetInquiryData(p.b.data(), nullptr));
    // The width 2560 divides by 16 and by 32, so at 300 dpi no rounding to a pixel unit can add a
    // scale stage and blur the result. At 250 dpi the formula gives 2133, cut to 2128.
    SCANPARAMETER_UNION ap = Param(r.apMode, r.apBits, r.xres, r.xres, 2560u * r.xres / 300 / 8 * 8, 11u * r.xres);
    ap.Width = 2560;
    ap.Length = 3300;
    ap.DitherIndex = 2;
    m->SetAPScanParameter(&ap);
    m->TransformScanParameter(nullptr);
    EXPECT_EQ(ImageKinds(*m), r.kinds) << r.name << " mode " << r.apMode << " at " << r.xres;
  }
}

// ---- transfer size per class -------------------------------------------------------------

TEST(ModelClasses, TransferSize) {
  // The default is 0x40000 bytes. CMorvex uses a third of it for grey, 87381 after integer
  // division. CLustrane doubles it for JPEG at 1200 dpi but not at 600. With CtrlMode 4, CBorlith
  // and CTarkelon shrink it to one inch of lines: 850 bytes times 100 lines, and 319 bytes times
  // 300 lines. CJovanter keeps the default in colour.
  struct Row {
    const char *name;
    uint32_t mode;
    uint8_t bits;
    uint16_t xres;
    uint16_t ctrl;
    uint32_t inquiryBits;
    uint32_t expected;
  } rows[] = {
      {"CMorvex", 4, 24, 300, 0, 0, 0x40000},
      {"CMorvex", 2, 8, 300, 0, 0, 0x40000 / 3},
      {"CLustrane", 4, 24, 1200, 0, KZ_IC_HW_JPEG_COLOR, 0x80000},
      {"CLustrane", 4, 24, 600, 0, KZ_IC_HW_JPEG_COLOR, 0x40000},
      {"CBorlith", 2, 8, 100, 4, 0, 850 * 100},
      {"CTarkelon", 0, 1, 300, 4, 0, 2552 / 8 * 300},
      {"CJovanter", 4, 24, 300, 4, 0, 0x40000},
  };
  for (const Row &r : rows) {
    auto m = Make(r.name);
    ASSERT_TRUE(m);
    InquiryProfile p;
    p.Be24(51, 0x000FBF | r.inquiryBits);
    ASSERT_TRUE(m->SetInquiryData(p.b.data(), nullptr));
    // At 100 dpi the integer division gives 850 pixels, the line size expected for CBorlith above.
    SCANPARAMETER_UNION ap = Param(r.mode, r.bits, r.xres, r.xres, 2552u * r.xres / 300, 11u * r.xres);
    ap.Width = 2552;
    ap.Length = 3300;
    ap.CtrlMode = r.ctrl;
    m->SetAPScanParameter(&ap);
    m->InitializeNewScanParameter();
    EXPECT_EQ(m->GetTransferSize(), r.expected) << r.name << " at " << r.xres;
  }
}

// ---- window descriptor per class ---------------------------------------------------------

TEST(ModelClasses, WindowDescriptorBytes) {
  // Numbers are stored high byte first: 0x012C is 300, 0x00C8 is 200 and 0x09F8 is 2552. A device
  // step of 200 gives 2552 * 200 / 300, cut to 1701 or 0x06A5. These are device values, not the
  // requested ones: CLustrane asked for 150 and shows 300 by 200. The last comp byte is the
  // Compression value, 0x84 for JPEG and 0 without it.
  struct Row {
    const char *name;
    uint32_t apMode;
    uint8_t apBits;
    uint16_t xres;
    uint32_t inquiryBits;
    std::vector<uint8_t> res;   // bytes 23-30: XRes, YRes, PixelNum
    std::vector<uint8_t> kind;  // bytes 39-42
    std::vector<uint8_t> comp;  // bytes 45-47
  } rows[] = {
      {"CLustrane", 4, 24, 150, KZ_IC_HW_JPEG_COLOR, {0x01, 0x2C, 0x00, 0xC8, 0x00, 0x00, 0x09, 0xF8}, {0, 0, 0, 0x80},
       {3, 3, 0x84}},
      {"CMorvex", 4, 24, 150, KZ_IC_HW_JPEG_COLOR, {0x00, 0xC8, 0x00, 0xC8, 0x00, 0x00, 0x06, 0xA5}, {0, 0, 0, 0x80},
       {3, 2, 0x84}},
      {"CMorvex", 2, 8, 300, KZ_IC_HW_JPEG_GRAY, {0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00, 0x09, 0xF8}, {0, 0, 0, 0x10},
       {3, 4, 0x84}},
      {"CTarkelon", 4, 24, 150, KZ_IC_HW_JPEG_COLOR, {0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00, 0x09, 0xF8},
       {0, 0, 0, 0x80}, {0, 0, 0}},
      {"CJovanter_DPI300with200X200", 0, 1, 300, 0, {0x00, 0xC8, 0x00, 0xC8, 0x00, 0x00, 0x06, 0xA5}, {0, 0, 0, 0x01},
       {0, 0, 0}},
  };
  for (const Row &r : rows) {
    auto m = Make(r.name);
    ASSERT_TRUE(m);
    InquiryProfile p;
    p.Be24(51, 0x000FBF | r.inquiryBits);
    ASSERT_TRUE(m->SetInquiryData(p.b.data(), nullptr));
    SCANPARAMETER_UNION ap = Param(r.apMode, r.apBits, r.xres, r.xres, 2552u * r.xres / 300, 11u * r.xres);
    ap.Width = 2552;
    ap.Length = 3300;
    m->SetAPScanParameter(&ap);
    m->TransformScanParameter(nullptr);
    KZ_WindowDataSet_VER2 w;
    m->GetWindowDescriptor(nullptr, &w);
    // Reading the structure as raw bytes checks offsets and byte order, which comparing its fields
    // would hide.
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&w);
    // The end pointer is exclusive, so b + 31 makes byte 30 the last one compared.
    EXPECT_EQ(std::vector<uint8_t>(b + 23, b + 31), r.res) << r.name;
    EXPECT_EQ(std::vector<uint8_t>(b + 39, b + 43), r.kind) << r.name;
    EXPECT_EQ(std::vector<uint8_t>(b + 45, b + 48), r.comp) << r.name;
  }
}

// ---- gamma adjustment ------------------------------------------------------------------------

TEST(ModelClasses, GammaAdjustmentForColourDropOut) {
  // The tables start as an identity curve, so a value that differs from its index comes from the
  // adjustment, such as entry 110 becoming 127. Class, mode, colour filter and length all decide
  // whether anything happens: CBorlith_OrvantaColorDrop ignores filter 1, mode 4 and length 300,
  // and CGolventi changes nothing for modes 0 and 1. CMorvex and CLembrosk leave their tables
  // alone.
  struct Row {
    const char *name;
    uint32_t mode;
    uint8_t filter;
    unsigned length;
    int probe;           // entry index
    int expected;        // its value afterwards (-1: table unchanged)
  } rows[] = {
      {"CBorlith_OrvantaColorDrop", 2, 2, 256, 220, 255},
      {"CBorlith_OrvantaColorDrop", 2, 2, 256, 110, 127},
      {"CBorlith_OrvantaColorDrop", 0x6000002, 3, 256, 116, 127},
      {"CBorlith_OrvantaColorDrop", 0, 2, 256, 0, 30},
      {"CBorlith_OrvantaColorDrop", 0, 2, 256, 80, 157},
      {"CBorlith_OrvantaColorDrop", 5, 3, 256, 168, 255},
      {"CBorlith_OrvantaColorDrop", 2, 1, 256, 0, -1},
      {"CBorlith_OrvantaColorDrop", 4, 2, 256, 0, -1},
      {"CBorlith_OrvantaColorDrop", 2, 2, 300, 0, -1},
      {"CBorlith_OrvantaColorDrop", 2, 2, 512, 110, 127},
      {"CGolventi", 0, 2, 512, 0, -1},
      {"CGolventi", 1, 3, 512, 0, -1},
      {"CGolventi", 2, 2, 512, 0, 21},
      {"CGolventi", 2, 2, 512, 35, 146},
      {"CGolventi", 2, 1, 512, 105, 255},
      {"CGolventi", 2, 2, 256, 0, -1},   // acts only on 512-byte tables
      {"CMorvex", 2, 2, 256, 0, -1},
      {"CLembrosk", 2, 2, 512, 0, -1},
  };
  for (const Row &r : rows) {
    auto m = Make(r.name);
    ASSERT_TRUE(m);
    // One guard byte past the table: nothing may be written there.
    std::vector<uint8_t> table(r.length + 1, 0xCC);
    // A 512-byte table holds 256 pairs, and both bytes of pair i start as i. For length 300 the
    // value wraps, so entry 256 holds 0 again; that row just compares the table with its earlier
    // copy.
    for (unsigned i = 0; i < r.length; ++i) table[i] = uint8_t(r.length == 512 ? i / 2 : i);
    std::vector<uint8_t> before = table;
    SCANPARAMETER_UNION sp = Param(r.mode, 8, 300, 300, 100, 100);
    sp.ColorFilter = r.filter;
    m->AdjustSendingGammaTable(table.data(), 0, r.length, &sp);
    std::string what = std::string(r.name) + " mode " + std::to_string(r.mode) + " filter " +
                       std::to_string(r.filter) + " length " + std::to_string(r.length);
    // Checked before the branches, so the guard byte is also tested for rows that expect no
    // change.
    EXPECT_EQ(table[r.length], 0xCC) << what;
    if (r.expected < 0) {
      EXPECT_EQ(table, before) << what;
      continue;
    }
    if (r.length == 512) {
      bool golventi = std::string(r.name) == "CGolventi";
      // CGolventi changes the second byte of each pair and CBorlith_OrvantaColorDrop the first.
      // Probe 35 is therefore read at byte 71, and probe 110 at byte 220.
      EXPECT_EQ(table[2 * r.probe + (golventi ? 1 : 0)], r.expected) << what;
      // The untouched byte of each pair must still equal its index, which catches a change made to
      // the wrong half.
      for (int i = 0; i < 256; ++i) EXPECT_EQ(table[2 * i + (golventi ? 0 : 1)], i) << what << " other byte " << i;
    } else {
      EXPECT_EQ(table[r.probe], r.expected) << what;
    }
  }
}

TEST(ModelClasses, SpecialGammaCurve) {
  std::vector<uint8_t> identity(256), out(256);
  for (int i = 0; i < 256; ++i) identity[i] = uint8_t(i);
  // Gamma 1, no shift and highlight 255 are the neutral settings, so the curve must come out
  // exactly as it went in.
  MakeSpecialGamma(identity.data(), out.data(), 1.0f, 0, 0, 255, 0);
  EXPECT_EQ(out, identity);
  // A shift of -300 takes even the top entry below zero, so the whole table must stop at 0 and not
  // wrap round within a byte.
  MakeSpecialGamma(identity.data(), out.data(), 1.0f, -300, 0, 255, 0);
  EXPECT_EQ(out, std::vector<uint8_t>(256, 0));
  MakeSpecialGamma(identity.data(), out.data(), 1.0f, 0, 0, 0, 0);  // highlight 0: all white
  EXPECT_EQ(out, std::vector<uint8_t>(256, 255));
  // Gamma 2 acts as the exponent 1/2. Entry 64 gives about 127.75, and adding 0.5 before the cut
  // makes it 128. The end points 0 and 255 must not move.
  MakeSpecialGamma(identity.data(), out.data(), 2.0f, 0, 0, 255, 0);
  EXPECT_EQ(out[64], 128);  // 255 * sqrt(64 / 255) + 0.5
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[255], 255);
}
