// The base scan parameter normaliser and the feeder models' normaliser.
#include <gtest/gtest.h>

#include <functional>

#include "CHelvane.h"
#include "CMorvex.h"
#include "CQuorin.h"
#include "ClassicModelSupport.h"

namespace {

using namespace classic;
using classictest::Colour300;

// Reads the members the normaliser leaves.
struct Probe : CScanner {
  // Feature lists end with a 0, so the constructor needs no count. The using line below lifts
  // bQualityMode into public reach, which lets a row set the mode before the record is normalised.
  explicit Probe(const Device_Features *f) : CScanner(f) {}
  using CScanner::bQualityMode;
};

// A list holding just the terminating 0 gives a model with no features at all.
const Device_Features kNone[] = {0};

// One case of the base rules: change edits the starting record and the inquiry bytes, and check
// reads the normalised record together with the members the normaliser leaves in the model.
struct BaseRow {
  const char *name;
  const Device_Features *features;
  // The second argument is InquiryData itself, not a copy, so an edit such as q[57] = 16 alters
  // what the device appears to report for that row.
  std::function<void(tagScanParameter &, uint8_t *)> change;
  std::function<void(const tagScanParameter &, const Probe &)> check;
  // Rows that leave this out run in quality mode. Only the YCC speed-mode row ends with an
  // explicit 0.
  uint8_t quality = 1;
};

// Every row starts from the same 300 dpi colour record and differs only by its own change, so a
// failed check points at one rule. The two colour rows with feature 3 share even the record and
// differ in quality alone: 0 gives mode 6 with 12 bits, 1 keeps mode 4.
TEST(ClassicNormaliser, BaseRules) {
  static const Device_Features f15[] = {15, 0}, f3[] = {3, 0}, f9[] = {9, 0}, f33[] = {33, 0}, f44[] = {44, 0};
  const BaseRow rows[] = {
      {"50 dpi line art becomes 75 dpi grey on the line-art alignment", kNone,
       [](tagScanParameter &p, uint8_t *q) {
         // At 50 dpi, 400 pixels cover 8 inches, which takes 600 pixels at 75 dpi. The 550 lines
         // grow by the same factor to 550 * 75 / 50 = 825.
         p.ScanMode = 0, p.BitPerPixel = 1, p.XRes = p.YRes = 50, p.PixelNum = 400, p.LineNum = 550, q[57] = 16;
       },
       [](const tagScanParameter &n, const Probe &m) {
         EXPECT_EQ(+n.XRes, 75);
         EXPECT_EQ(+n.ScanMode, 2);
         EXPECT_EQ(+n.BitPerPixel, 8);
         EXPECT_EQ(+n.PixelNum, 608);  // 600 rounded up to 16
         // The device scans at 75 dpi although 50 was asked for, so the image has to be scaled
         // back afterwards.
         EXPECT_TRUE(m.ScaleImage());
         EXPECT_EQ(m.NewLineNum(), 825u);
         // LineNum carries the low 16 bits of the line count. 825 fits in them, so it equals
         // NewLineNum() here.
         EXPECT_EQ(+n.LineNum, 825);
       }},
      {"alignment 0 counts as 1", kNone,
       [](tagScanParameter &p, uint8_t *q) {
         // The same 400 pixels at 50 dpi as above, now with an alignment of 0: the width stays at
         // the plain 600, and rounding must not divide by that 0.
         p.ScanMode = 0, p.BitPerPixel = 1, p.XRes = p.YRes = 50, p.PixelNum = 400, q[57] = 0;
       },
       [](const tagScanParameter &n, const Probe &) { EXPECT_EQ(+n.PixelNum, 600); }},
      {"rear only becomes duplex with feature 15", f15, [](tagScanParameter &p, uint8_t *) { p.ScanMethod = 5; },
       [](const tagScanParameter &n, const Probe &) {
         // The rear-only method 5 turns into method 4, and bit 0x0800 of ExtScanParam is set along
         // with it. The mask keeps the check independent of the other bits.
         EXPECT_EQ(+n.ScanMethod, 4);
         EXPECT_EQ(+n.ExtScanParam & 0x0800, 0x0800);
       }},
      {"colour 300 dpi becomes YCC in speed mode", f3, [](tagScanParameter &, uint8_t *) {},
       [](const tagScanParameter &n, const Probe &) {
         EXPECT_EQ(+n.ScanMode, 6);
         EXPECT_EQ(+n.BitPerPixel, 12);
       },
       0},
      {"colour 300 dpi stays in quality mode", f3, [](tagScanParameter &, uint8_t *) {},
       [](const tagScanParameter &n, const Probe &) { EXPECT_EQ(+n.ScanMode, 4); }},
      {"YCC at 200 dpi without its feature becomes RGB", f3,
       [](tagScanParameter &p, uint8_t *) { p.ScanMode = 6, p.BitPerPixel = 12, p.XRes = p.YRes = 200; },
       [](const tagScanParameter &n, const Probe &) {
         // Mode and depth have to change together: leaving 12 bits on mode 4 would describe a
         // format that does not match the mode.
         EXPECT_EQ(+n.ScanMode, 4);
         EXPECT_EQ(+n.BitPerPixel, 24);
       }},
      {"background lines 0 become 1", f9, [](tagScanParameter &p, uint8_t *q) { p.ScanMethod = 4, q[95] = 4; },
       [](const tagScanParameter &n, const Probe &) { EXPECT_EQ(+n.byBackgroundLines, 1); }},
      {"background lines 150 become 100", f9,
       [](tagScanParameter &p, uint8_t *q) { p.ScanMethod = 4, p.byBackgroundLines = 150, q[95] = 4; },
       [](const tagScanParameter &n, const Probe &) { EXPECT_EQ(+n.byBackgroundLines, 100); }},
      {"background lines not asked on the flatbed", f9, [](tagScanParameter &p, uint8_t *q) { p.ScanMethod = 0, q[95] = 4; },
       [](const tagScanParameter &n, const Probe &) { EXPECT_EQ(+n.byBackgroundLines, 0); }},
      {"unlimited length kept", kNone,
       [](tagScanParameter &p, uint8_t *) { p.LineNum = p.HiWordLineNum = p.Length = p.HiWordLength = 0xFFFF; },
       [](const tagScanParameter &n, const Probe &m) {
         // All ones in both words means no limit, so the value must come through unscaled and
         // unrounded. The two 16-bit words join to 0xFFFFFFFF in NewLineNum().
         EXPECT_EQ(+n.LineNum, 0xFFFF);
         EXPECT_EQ(+n.HiWordLength, 0xFFFF);
         EXPECT_EQ(m.NewLineNum(), 0xFFFFFFFFu);
       }},
      {"margin pixels at 300 dpi grey", f33,
       [](tagScanParameter &p, uint8_t *q) { p.ScanMode = 2, p.BitPerPixel = 8, p.Left = 1, q[55] = 4; },
       [](const tagScanParameter &n, const Probe &m) {
         // A margin of 4 pixels on each side widens the scan from 2400 to 2408, and Left cannot go
         // below 0 when it starts at 1. Cutting 4 from the left and 4 from the right brings back
         // the 2400 asked for.
         EXPECT_EQ(+n.Left, 0);
         EXPECT_EQ(+n.PixelNum, 2408);
         EXPECT_EQ(m.CutLeft(), 4u);
         EXPECT_EQ(m.CutRight(), 4u);
       }},
      {"line art as grey with feature 44 cuts the surplus", f44,
       [](tagScanParameter &p, uint8_t *q) { p.ScanMode = 0, p.BitPerPixel = 1, p.PixelNum = 2392, q[57] = 8; },
       [](const tagScanParameter &n, const Probe &m) {
         // 2392 is already a multiple of 8 (299 * 8), yet the scan takes one more unit of 8. The
         // resolution is unchanged, so nothing is scaled and the extra 8 pixels are cut on the
         // right.
         EXPECT_EQ(+n.PixelNum, 2400);
         EXPECT_FALSE(m.ScaleImage());
         EXPECT_EQ(m.CutRight(), 8u);
       }},
  };
  for (const BaseRow &r : rows) {
    SCOPED_TRACE(r.name);
    // Has to run before the row's change, which edits the inquiry bytes that this call sets up.
    classictest::OpenInquiry();
    Probe model(r.features);
    // Declared after the model, so it is destroyed first, while the model still exists.
    classictest::Selected selected(&model);
    // Set before SetScanParameter, because the choice between colour and YCC depends on it.
    model.bQualityMode = r.quality;
    tagScanParameter s = Colour300();
    r.change(s, InquiryData);
    // The global copy is given the changed record too, before the model sees it, so that both
    // describe the same request.
    gSaveScanParameter = s;
    model.SetScanParameter(&s);
    tagScanParameter n;
    // n starts uninitialised; this call fills it before check reads it.
    model.GetNewScanParameter(&n);
    r.check(n, model);
  }
}

// Both counts start odd: 3301 page lines become 3302 with one padding line, and 3 background lines
// become 4. PaddingLines() stays at 1, so it counts the added page line and not the added
// background line.
TEST(ClassicNormaliser, YccLineCountsAreEven) {
  static const Device_Features f3[] = {3, 0};
  classictest::OpenInquiry();
  Probe model(f3);
  classictest::Selected selected(&model);
  tagScanParameter s = Colour300(2400, 3301);
  s.ScanMode = 6, s.BitPerPixel = 12, s.byBackgroundLines = 3;
  gSaveScanParameter = s;
  model.SetScanParameter(&s);
  tagScanParameter n;
  model.GetNewScanParameter(&n);
  EXPECT_EQ(model.NewLineNum(), 3302u);
  EXPECT_EQ(model.PaddingLines(), 1);
  EXPECT_EQ(+n.byBackgroundLines, 4);
}

// The feeder family: resolution rules, grey for line art, device JPEG and
// the surplus pixels of a mode change.
TEST(ClassicFeederNormaliser, FamilyRows) {
  // The expected values belong to the normalised record, not to the request. For CHelvane at 200
  // dpi, 1600 pixels become 1600 * 300 / 200 = 2400, while CMorvex going from 150 to 200 dpi
  // expects 1601, one more than the plain 1600.
  struct Row {
    const char *name;
    CScanner *(*make)();
    std::function<void(tagScanParameter &, uint8_t *)> change;
    // X and Y are kept apart because CHelvane raises 200 dpi to 300 across the page but leaves it
    // at 200 down the page.
    uint16_t xres, yres;
    uint8_t mode;
    bool scale;
    uint16_t pixels;
    // Surplus pixels to cut per side of the sheet. CMorvex scans 2408 for 2400 and drops 8 on the
    // right, while the CQuorin row with Width 2401 drops its 8 on the left.
    uint32_t frontLeft, frontRight, rearLeft, rearRight;
  } rows[] = {
      {"CHelvane colour 200 dpi", &CHelvane::Create,
       [](tagScanParameter &p, uint8_t *) { p.XRes = p.YRes = 200, p.PixelNum = 1600; }, 300, 200, 4, true, 2400, 0, 0, 0,
       0},
      {"CHelvane colour 400 dpi", &CHelvane::Create,
       [](tagScanParameter &p, uint8_t *) { p.XRes = p.YRes = 400, p.PixelNum = 3200; }, 600, 600, 4, true, 4800, 0, 0, 0,
       0},
      {"CMorvex grey 150 dpi", &CMorvex::Create,
       [](tagScanParameter &p, uint8_t *) { p.ScanMode = 2, p.BitPerPixel = 8, p.XRes = p.YRes = 150, p.PixelNum = 1200; },
       200, 200, 2, true, 1601, 0, 0, 0, 0},
      {"CQuorin colour 600 dpi on a 300-dpi colour device", &CQuorin::Create,
       [](tagScanParameter &p, uint8_t *q) {
         // Bytes 44 to 47 hold two big-endian words of 0x012C, which is 300. The 600 dpi request
         // is therefore lowered to 300 and its 4800 pixels halve to 2400.
         p.XRes = p.YRes = 600, p.PixelNum = 4800;
         q[44] = 0x01, q[45] = 0x2C, q[46] = 0x01, q[47] = 0x2C;
       },
       300, 300, 4, true, 2400, 0, 0, 0, 0},
      {"CHelvane grey 300 dpi on the alignment", &CHelvane::Create,
       [](tagScanParameter &p, uint8_t *q) { p.ScanMode = 2, p.BitPerPixel = 8, q[55] = 8; }, 300, 300, 2, false, 2400, 0,
       0, 0, 0},
      {"CQuorin grey 300 dpi on the alignment", &CQuorin::Create,
       [](tagScanParameter &p, uint8_t *q) { p.ScanMode = 2, p.BitPerPixel = 8, q[55] = 8; }, 300, 300, 2, false, 2400, 0,
       0, 0, 0},
      {"CMorvex grey 300 dpi on the alignment adds a unit on the right", &CMorvex::Create,
       [](tagScanParameter &p, uint8_t *q) { p.ScanMode = 2, p.BitPerPixel = 8, q[55] = 8; }, 300, 300, 2, false, 2408, 0,
       8, 0, 8},
      {"CQuorin surplus on the left", &CQuorin::Create,
       [](tagScanParameter &p, uint8_t *q) { p.ScanMode = 2, p.BitPerPixel = 8, p.Width = 2401, q[55] = 8; }, 300, 300, 2,
       false, 2408, 8, 0, 8, 0},
      {"CHelvane line art scans as grey", &CHelvane::Create,
       [](tagScanParameter &p, uint8_t *) { p.ScanMode = 1, p.BitPerPixel = 1, p.HTPatternNo = 3; }, 300, 300, 2, false,
       2400, 0, 0, 0, 0},
      {"CHelvane colour with device JPEG", &CHelvane::Create, [](tagScanParameter &p, uint8_t *) { p.ScanMethod = 4; },
       300, 300, 8, false, 2400, 0, 0, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    classictest::OpenInquiry();
    // The row's name decides this: without "JPEG" in it, byte 129 is cleared so that a colour row
    // keeps mode 4 instead of turning into mode 8. Renaming a row can change its result.
    if (std::string(r.name).find("JPEG") == std::string::npos) InquiryData[129] = 0;
    // The cast is unchecked, so every make in the table must create a class derived from
    // CHelvaneFamily. The cut and line-art calls below need that type.
    CHelvaneFamily *model = static_cast<CHelvaneFamily *>(r.make());
    classictest::Selected selected(model);
    tagScanParameter s = Colour300();
    r.change(s, InquiryData);
    gSaveScanParameter = s;
    model->SetScanParameter(&s);
    tagScanParameter n;
    model->GetNewScanParameter(&n);
    EXPECT_EQ(+n.XRes, r.xres);
    EXPECT_EQ(+n.YRes, r.yres);
    EXPECT_EQ(+n.ScanMode, r.mode);
    EXPECT_EQ(model->ScaleImage(), r.scale);
    EXPECT_EQ(+n.PixelNum, r.pixels);
    EXPECT_EQ(model->FrontCut()[0], r.frontLeft);
    EXPECT_EQ(model->FrontCut()[1], r.frontRight);
    EXPECT_EQ(model->RearCut()[0], r.rearLeft);
    EXPECT_EQ(model->RearCut()[1], r.rearRight);
    // Only the device JPEG row expects mode 8. It asks for method 4, and its compression argument
    // and duplex mode are set by the model rather than by the row.
    if (r.mode == 8) {
      EXPECT_EQ(+n.CompressionArgument, 128);
      EXPECT_EQ(model->GetDuplexMode(&n), 5u);
    }
    // This looks at the requested mode in s, since the normalised one is already 2. The halftone
    // pattern 3 must survive the change to grey, and the window must have bit 0x10 of byte 49
    // clear.
    if (s.ScanMode < 2) {
      EXPECT_EQ(+n.HTPatternNo, s.HTPatternNo);
      EXPECT_TRUE(model->LineartFromGray());
      KZ_WindowDescription w;
      model->GetWindowDescriptor(&w);
      EXPECT_EQ(w.bytes[49] & 0x10, 0);
    }
    // Create hands over a new object, so each row deletes its own. The checks above are EXPECT and
    // not ASSERT, so a failure does not skip this line.
    delete model;
  }
}

}  // namespace
