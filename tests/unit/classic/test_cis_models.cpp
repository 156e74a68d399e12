// The CIS section models: the full-width normaliser, the section flags of
// the device and of the configuration switches, the NVM side edges and the
// scan-length tuning in the section stage record, and the page lists of
// CWendrake, CCaspenar and CCaspenor.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CCaspenar.h"
#include "CCaspenor.h"
#include "CWendrake.h"
#include "KzDrvState.h"
#include "ModelFixtures.h"

namespace {

using namespace classic;
using modeltest::InquiryBuilder;
using modeltest::SParam;
using Kinds = std::vector<uint32_t>;
using Pack = kz::CImageProcess_Parameter_WendrakeRgbCisPack;

// Inputs of one row. The inquiry pointer has no initial value, so the test body must set it before
// it calls setup; everything else starts at a usable default, with the tuning length at 0.
struct Rig {
  SParam s;
  NVMDATA nvm = {};
  InquiryBuilder *inquiry;
  std::string conf;
  uint16_t tune = 0, direction = 1;
};

// Expected results, where a negative number, an empty list or an unset pack function means "not
// checked". An empty stage list can therefore not be demanded by a row.
struct Want {
  int xres = -1, yres = -1, mode = -1, pixels = -1, width = -1, scale = -1;
  Kinds front, rear;
  std::function<void(const Pack &front, const Pack *rear)> pack;
};

struct CisRow {
  const char *name;
  CScanner *(*create)();
  std::function<void(Rig &)> setup;
  Want want;
};

// Builds a Want inside the constant table, so a row names only the fields it checks and the others
// keep their "not checked" defaults.
Want W(std::function<void(Want &)> f) {
  Want w;
  f(w);
  return w;
}

// Stage kinds as they appear in dwImageProcessType. The lists are compared as whole vectors, so
// the order of the stages counts too.
constexpr uint32_t kCis = 32, kBilinear = 19, kLineart = 13;

// The switches are inverted on their way into the record: a value of 0 sets the matching blNot
// flag to 1. The last line for a key decides even when its value is refused, so 0 followed by 2
// ends at the default and does not fall back to the earlier 0. Width is counted at 300 dpi: the
// 600 dpi scan of 8064 pixels has a Width of 8064 * 300 / 600 = 4032.
const CisRow kRows[] = {
    {"grey 200 dpi: full width at 300 scaled", &CCaspenar::Create,
     [](Rig &u) { u.s.Mode(2, 8).Res(200, 200).Pixels(1700); },
     W([](Want &w) {
       // The scan covers the full 4096-pixel sensor, but the section stage hands on only the
       // requested window: 1700 pixels at 200 dpi are 1700 * 300 / 200 = 2550 at 300 dpi, which
       // the bilinear stage then scales down.
       w.xres = 300, w.pixels = 4096, w.width = 4096, w.scale = 1, w.front = {kCis, kBilinear};
       w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.dwPixels, 2550u); };
     })},
    {"colour 400 dpi: 600", &CCaspenar::Create, [](Rig &u) { u.s.Res(400, 400).Pixels(3400); },
     W([](Want &w) { w.xres = 600, w.pixels = 8064, w.width = 4032, w.scale = 1; })},
    {"colour 300 x 150 keeps its Y resolution", &CCaspenar::Create, [](Rig &u) { u.s.Res(300, 150); },
     W([](Want &w) { w.xres = 300, w.yres = 150, w.scale = 0, w.front = {kCis}; })},
    {"line art: grey with the section stage, back to line art", &CCaspenar::Create,
     [](Rig &u) { u.s.Mode(0, 1).Pixels(2549); },
     W([](Want &w) {
       // The scan itself runs in grey, so the section stage works on one byte per pixel, and the
       // line art stage must come after it. The odd count of 2549 shows that the window is not
       // rounded to whole bytes of line art.
       w.mode = 2, w.front = {kCis, kLineart};
       w.pack = [](const Pack &p, const Pack *) {
         EXPECT_EQ(+p.dwPixels, 2549u);
         EXPECT_EQ(+p.dwBytesPerPixel, 1u);
       };
     })},
    {"600 dpi defaults without device tables", &CCaspenar::Create, [](Rig &u) { u.s.Res(600, 600).Pixels(5100); },
     W([](Want &w) {
       w.pixels = 8064;
       w.pack = [](const Pack &p, const Pack *) {
         // A quarter of the sensor line: 8064 / 4 = 2016.
         EXPECT_EQ(+p.dwPixelsPerSection, 2016u);
         const uint8_t order[4] = {3, 0, 1, 2}, cuts[8] = {0, 48, 0, 48, 0, 84, 0, 48};
         EXPECT_EQ(memcmp(p.bSectionOrder, order, 4), 0);
         // Compares eight bytes starting at the first cut field, which relies on the eight cut
         // fields lying next to each other in the record.
         EXPECT_EQ(memcmp(&p.bCutSection0Left, cuts, 8), 0);
         EXPECT_EQ(+p.blReverse, 1);
         EXPECT_EQ(+p.blNotReorderSection, 0);
         EXPECT_EQ(+p.blNotCutUnUsedPixels, 0);
       };
     })},
    {"device flags: flatbed mirror off, feeder up on", &CCaspenar::Create,
     [](Rig &u) {
       // The same byte, 0x8E, is used again in the next row without the feeder method. There the
       // mirror flag must be 0 and here 1, so the pair shows that the scan method picks the flag.
       u.inquiry->Byte(102, 0x80 | 0x02 | 0x04 | 0x08);
       u.s.Method(1);
     },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.blReverse, 1); }; })},
    {"device flags on the flatbed", &CCaspenar::Create,
     [](Rig &u) { u.inquiry->Byte(102, 0x80 | 0x02 | 0x04 | 0x08); },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.blReverse, 0); }; })},
    {"switch CaspenarCISCutSection 0", &CCaspenar::Create, [](Rig &u) { u.conf = "CaspenarCISCutSection 0\n"; },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.blNotCutUnUsedPixels, 1); }; })},
    {"switch CaspenarCISCutSection not a number keeps the default", &CCaspenar::Create,
     [](Rig &u) { u.conf = "CaspenarCISCutSection off\n"; },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.blNotCutUnUsedPixels, 0); }; })},
    {"switch CaspenarCISCutSection: a last line of 2 keeps the default", &CCaspenar::Create,
     [](Rig &u) { u.conf = "CaspenarCISCutSection 0\nCaspenarCISCutSection 2\n"; },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.blNotCutUnUsedPixels, 0); }; })},
    {"switches of a group-writable file are ignored", &CCaspenar::Create, [](Rig &u) { u.conf = "unsafe"; },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.blNotCutUnUsedPixels, 0); }; })},
    {"switch last line wins", &CCaspenar::Create,
     [](Rig &u) { u.conf = "CaspenarCISReorderSection 0\nCaspenarCISReorderSection 1\n"; },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.blNotReorderSection, 0); }; })},
    {"switch in lower case is ignored", &CCaspenar::Create, [](Rig &u) { u.conf = "caspenarcisreordersection 0\n"; },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.blNotReorderSection, 0); }; })},
    {"Wendrake switch in a CCaspenar file is not its key", &CCaspenar::Create,
     [](Rig &u) { u.conf = "WendrakeCISReverse 0\n"; },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.blReverse, 1); }; })},
    {"CWendrake switch WendrakeCISReverse 0", &CWendrake::Create, [](Rig &u) { u.conf = "WendrakeCISReverse 0\n"; },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.blReverse, 0); }; })},
    {"CWendrake one mirror flag from the device", &CWendrake::Create,
     [](Rig &u) {
       // Byte 102 becomes 0x81, with the reorder bit 0x08 left clear, so mirroring is expected on
       // and section reordering off.
       u.inquiry->Byte(102, 0x80 | 0x01);
       u.s.Method(1);
     },
     W([](Want &w) {
       w.pack = [](const Pack &p, const Pack *) {
         EXPECT_EQ(+p.blReverse, 1);
         EXPECT_EQ(+p.blNotReorderSection, 1);
       };
     })},
    {"flatbed side edge moves the window", &CCaspenar::Create,
     [](Rig &u) {
       u.s.r.Left = 100;
       // Side edges count in steps half as large as a 300 dpi pixel: 40 moves the window by 20,
       // from 100 to 120.
       u.nvm.SideEdgeFletbed = 40;
     },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.dwLeft, 120u); }; })},
    {"rear side edge 601 clears the NVM copy", &CCaspenar::Create,
     [](Rig &u) {
       u.s.Method(1).r.Left = 100;
       u.nvm.SideEdgeADFFrontPage = 40;
       // One value past the limit of 600 drops the front edge as well. With the front edge of 40
       // still in force the window would start at 120 and not at 100.
       u.nvm.SideEdgeADFRearPage = 601;
     },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.dwLeft, 100u); }; })},
    {"a window left of the sensor starts at 0", &CCaspenar::Create,
     [](Rig &u) {
       u.s.Method(1).r.Left = 10;
       // The field is unsigned but is read as a signed value. -600 is still within the limit and
       // gives 10 - 300 = -290, which is held at 0; had it been refused, the window would have
       // stayed at 10.
       u.nvm.SideEdgeADFFrontPage = uint16_t(-600);
     },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.dwLeft, 0u); }; })},
    {"scan-length tuning moves the window back", &CCaspenar::Create,
     [](Rig &u) {
       u.s.r.Left = 100;
       u.tune = 30;
       // With this word at 300, the tuning of 30 moves a 300 dpi window by 30 pixels: 100 - 30 =
       // 70 in this row, and 100 + 30 = 130 in the next one, where the direction is 0.
       u.inquiry->Word(89, 300);
     },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.dwLeft, 70u); }; })},
    {"scan-length tuning backwards", &CCaspenar::Create,
     [](Rig &u) {
       u.s.r.Left = 100;
       u.tune = 30;
       u.direction = 0;
       u.inquiry->Word(89, 300);
     },
     W([](Want &w) { w.pack = [](const Pack &p, const Pack *) { EXPECT_EQ(+p.dwLeft, 130u); }; })},
    {"CCaspenor duplex: rear left edge and downward mirror", &CCaspenor::Create,
     [](Rig &u) {
       u.s.Method(4).r.Left = 100;
       u.nvm.SideEdgeADFFrontPage = 20;
       // Each side uses its own edge: the front starts at 100 + 20 / 2 = 110 and the rear at 100 +
       // 60 / 2 = 130.
       u.nvm.SideEdgeADFRearPage = 60;
       u.inquiry->Byte(102, 0x80 | 0x07 | 0x10);
     },
     W([](Want &w) {
       w.front = {kCis}, w.rear = {kCis};
       w.pack = [](const Pack &f, const Pack *r) {
         // The test passes null when both sides share one record, so this also proves that the
         // rear has a record of its own. A failure here leaves only the lambda.
         ASSERT_TRUE(r);
         EXPECT_EQ(+f.dwLeft, 110u);
         EXPECT_EQ(+r->dwLeft, 130u);
         EXPECT_EQ(+f.blReverse, 0);
         EXPECT_EQ(+r->blReverse, 1);
       };
     })},
    {"CCaspenor flatbed: rear mirror 0", &CCaspenor::Create, [](Rig &) {},
     W([](Want &w) {
       w.front = {kCis}, w.rear = {kCis};
       w.pack = [](const Pack &f, const Pack *r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(+f.blReverse, 1);
         EXPECT_EQ(+r->blReverse, 0);
       };
     })},
};

void PrintTo(const CisRow &row, std::ostream *os) { *os << row.name; }

class CisModels : public ::testing::TestWithParam<CisRow> {
 protected:
  // A configuration file left by an earlier run would change the switches of rows that expect
  // defaults.
  void SetUp() override { modeltest::RemoveConf(); }
  void TearDown() override {
    modeltest::RemoveConf();
    // The tuning tables are globals that outlive the row, so the entry the test writes is put back
    // to 0 for whatever runs next.
    wTuneScanLength[2] = 0;
    wTuneScanDirection[2] = 0;
  }
};

// Finds the first section stage in one side's list, or returns null when there is none. The cast
// relies on the stage kind alone to tell the parameter's type.
const Pack *FirstPack(CScanner *s, uint32_t side) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  s->GetImageProcessVariable(side, &count, &list);
  for (uint32_t i = 0; i < count; ++i)
    if (list[i].dwImageProcessType == kCis) return static_cast<const Pack *>(list[i].pParameter);
  return nullptr;
}

TEST_P(CisModels, RecordAndLists) {
  const CisRow &row = GetParam();
  InquiryBuilder inquiry;
  Rig u;
  u.inquiry = &inquiry;
  row.setup(u);
  // "unsafe" is a marker, not file text: it writes a valid switch with group write permission
  // (0620). If the file were read, blNotCutUnUsedPixels would be 1, so the expected 0 shows that
  // it was ignored.
  if (u.conf == "unsafe")
    modeltest::WriteConf("CaspenarCISCutSection 0\n", 0620);
  else if (!u.conf.empty())
    modeltest::WriteConf(u.conf);
  wTuneScanLength[2] = u.tune;
  wTuneScanDirection[2] = u.direction;
  // Created only after the configuration file and tuning globals are in place, so it does not
  // matter when the model reads them. It is also destroyed before the NVM record it was given.
  std::unique_ptr<CScanner> s(row.create());
  s->SetNvmData(&u.nvm);
  // The global copy of the request must match the record passed to the model, as the two are set
  // separately.
  gSaveScanParameter = u.s.r;
  s->SetScanParameter(u.s);
  tagScanParameter n;
  s->GetNewScanParameter(&n);
  const Want &w = row.want;
  const auto check = modeltest::ExpectIfSet;
  check("XRes", w.xres, n.XRes);
  check("YRes", w.yres, n.YRes);
  check("ScanMode", w.mode, n.ScanMode);
  check("PixelNum", w.pixels, n.PixelNum);
  check("Width", w.width, n.Width);
  check("blScaleImage", w.scale, s->ScaleImage());
  for (uint32_t side = 0; side < 2; ++side) {
    const Kinds &want = side == 0 ? w.front : w.rear;
    if (want.empty()) continue;
    uint32_t count = 0;
    CImageProcess_InitializeParameter *list = nullptr;
    s->GetImageProcessVariable(side, &count, &list);
    Kinds k;
    for (uint32_t i = 0; i < count; ++i) k.push_back(list[i].dwImageProcessType);
    EXPECT_EQ(k, want) << (side ? "rear" : "front");
  }
  // The record checks dereference stage data, so they are skipped once a number or stage list has
  // already failed.
  if (w.pack && !HasFailure()) {
    const Pack *front = FirstPack(s.get(), 0);
    ASSERT_TRUE(front);
    const Pack *rear = FirstPack(s.get(), 1);
    // A rear pointer equal to the front one means a shared record and is passed on as null.
    w.pack(*front, rear != front ? rear : nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Classic, CisModels, ::testing::ValuesIn(kRows),
                         modeltest::RowName<CisRow>);

}  // namespace
