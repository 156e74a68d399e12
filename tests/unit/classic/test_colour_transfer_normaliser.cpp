// The colour-transfer-type normaliser of the CPelgrath family and its
// variants: resolution and mode snapping, the colour transfer type of the
// PevrelColorTransferType key, full-width windows, NVM leading-edge top cut,
// side-edge shift, line boundary and even counts. Rows reset the family
// statics first, so their order does not matter (the table runs shuffled).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "CColourTransferFamily.h"
#include "CIlvaro.h"
#include "COrmelin.h"
#include "CPelgrath.h"
#include "CPelgrune.h"
#include "CRQPevrel.h"
#include "CRimbald.h"
#include "CThessik.h"
#include "CWerrin.h"
#include "CYostrel.h"
#include "ModelFixtures.h"

namespace {

using namespace classic;
using modeltest::InquiryBuilder;
using modeltest::ModelAccess;
using modeltest::SParam;

// The family's protected results.
struct FamilyAccess : CColourTransferFamily {
  // Hands the base the arguments it needs. No object of this type is created here; the type exists
  // so that its static functions may name protected members.
  FamilyAccess() : CColourTransferFamily(nullptr, CPelgrath::TransferTypes) {}
  // An unchecked downcast: the model must derive from CColourTransferFamily, as the row's creator
  // function has to guarantee.
  static CColourTransferFamily &Of(CScanner *s) { return *static_cast<CColourTransferFamily *>(s); }
// Generates one accessor per field, such as dwCutTopLinesOf(s). Naming the member through
// FamilyAccess satisfies the protected access rule, while the resulting member pointer belongs to
// the base and so works on any model of the family.
#define FIELD(type, name) \
  static type &name##Of(CScanner *s) { return Of(s).*(&FamilyAccess::name); }
  FIELD(uint32_t, dwFrontCutLeft)
  FIELD(uint32_t, dwFrontCutRight)
  FIELD(uint32_t, dwRearCutLeft)
  FIELD(uint32_t, dwRearCutRight)
  FIELD(uint32_t, dwFrontPadLeft)
  FIELD(uint32_t, dwFrontPadRight)
  FIELD(uint32_t, dwCutTopLines)
  FIELD(uint8_t, blScaleImage)
  FIELD(int32_t, dwPaddingLines)
  FIELD(double, fCutTop)
#undef FIELD
};

// Inputs of one row. The test points inquiry at its builder before setup runs; an empty conf means
// that no configuration file is written at all.
struct Rig {
  SParam s;
  NVMDATA nvm = {};
  InquiryBuilder *inquiry;
  std::string conf;
};

// -1: not checked.
struct Want {
  int xres = -1, yres = -1, mode = -1, bits = -1, pixels = -1, width = -1, left = -1;
  // These are long because an unlimited length is 0xFFFFFFFF, which must stay positive. In a
  // 32-bit type it would become -1 and count as "not checked".
  long lines = -1, length = -1;
  int scale = -1, frontLeft = -1, frontRight = -1, rearLeft = -1, rearRight = -1, cutTop = -1, type = -1,
      background = -1, padLeft = -1;
};

// A row creates its model through a function pointer, so the same checks run on each class and a
// variant can be held against its family base.
struct NormRow {
  const char *name;
  CScanner *(*create)();
  std::function<void(Rig &)> setup;
  Want want;
};

// Clears the static transfer types of the five family bases. They outlive the models, and the type
// check ORs all five together, so a value left by another row would corrupt it.
void ResetFamilyStatics() {
  for (ColourTransferTypes *t : {&CPelgrath::TransferTypes, &COrmelin::TransferTypes, &CThessik::TransferTypes,
                                 &CIlvaro::TransferTypes, &CRQPevrel::TransferTypes})
    *t = ColourTransferTypes{0, 0, 0};
}

Want W(std::function<void(Want &)> f) {
  Want w;
  f(w);
  return w;
}

// Requests are snapped up to a resolution the model scans at, and scaling is switched on when the
// scan differs from the request. The sensor limit works the same way: 2600 pixels at 300 dpi are
// cut to 2580 with scaling on, while exactly 2580 pass unchanged with scaling off.
const NormRow kRows[] = {
    {"colour 300 dpi over the sensor is limited", &CPelgrath::Create,
     [](Rig &u) { u.s.Pixels(2600), u.conf = "PevrelColorTransferType 1\n"; },
     W([](Want &w) { w.pixels = 2580, w.scale = 1, w.type = 1; })},
    {"colour 300 dpi at the sensor width stays", &CPelgrath::Create,
     [](Rig &u) { u.s.Pixels(2580), u.conf = "PevrelColorTransferType 1\n"; },
     W([](Want &w) { w.pixels = 2580, w.scale = 0, w.xres = 300; })},
    {"grey 200 dpi without filter, type 1: colour on the grey unit", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Mode(2, 8).Res(200, 200).Pixels(1700);
       // These alignments tell the two units apart. 1700 pixels at 200 dpi become 2550 at 300 dpi;
       // rounding down to the grey unit of 8 gives 318 * 8 = 2544, whereas the colour unit of 3
       // would have left 2550.
       u.inquiry->Byte(55, 8).Byte(54, 3);
       u.conf = "PevrelColorTransferType 1\n";
     },
     W([](Want &w) { w.xres = 300, w.yres = 300, w.mode = 4, w.bits = 24, w.scale = 1, w.pixels = 2544; })},
    {"grey 200 dpi without filter, default type 3 widens", &CPelgrath::Create,
     [](Rig &u) { u.s.Mode(2, 8).Res(200, 200).Pixels(1700); },
     W([](Want &w) { w.mode = 4, w.pixels = 2580, w.width = 2580, w.type = 3; })},
    {"line art 300 dpi with filter becomes grey of the same width", &CPelgrath::Create,
     [](Rig &u) {
       // 2544 is already 318 * 8, so the alignment of 8 set below removes nothing and the right
       // cut stays 0.
       u.s.Mode(0, 1).Pixels(2544);
       u.s.r.ColorFilter = 2;
       u.inquiry->Byte(57, 8);
     },
     W([](Want &w) { w.mode = 2, w.bits = 8, w.pixels = 2544, w.scale = 0, w.frontRight = 0; })},
    {"colour 300 dpi without configuration: full width, old left cut", &CPelgrath::Create,
     [](Rig &u) { u.s.r.Left = 30; },
     W([](Want &w) {
       // The full line is 2580 pixels and the window 2550 starting at 30, which leaves 2580 - 30 -
       // 2550 = 0 for the right cut. One line is added to the 3300 and the 3301 are rounded up to
       // a multiple of 4, giving 3304.
       w.pixels = 2580, w.width = 2580, w.left = 0, w.frontLeft = 30, w.frontRight = 0, w.type = 3, w.lines = 3304;
     })},
    {"colour 600 dpi without configuration keeps its window, one more line", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Res(600, 600).Pixels(5100);
       // The same rule at 600 dpi: 6600 + 1 = 6601 lines, rounded up to 6604.
       u.s.r.LineNum = 6600;
     },
     W([](Want &w) { w.pixels = 5100, w.type = 1, w.lines = 6604; })},
    {"key 4 at 300 dpi: YCC 4:2:2 over the window", &CPelgrath::Create,
     [](Rig &u) { u.conf = "PevrelColorTransferType 4\n"; },
     W([](Want &w) { w.mode = 12, w.bits = 16, w.pixels = 2550, w.type = 4; })},
    {"key 1284 at 600 dpi: YCC 4:2:2 over 5160 pixels", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Res(600, 600).Pixels(5100);
       // 1284 is 0x0504, with one type per byte: the low byte, 4, serves 300 dpi and the next, 5,
       // serves 600 dpi. The value has to be written in decimal, as a later row shows that the
       // text 0x504 is not taken as a number.
       u.conf = "PevrelColorTransferType 1284\n";
     },
     W([](Want &w) { w.mode = 12, w.pixels = 5160, w.width = 2580, w.type = 5; })},
    {"key type byte 9 keeps the default", &CPelgrath::Create, [](Rig &u) { u.conf = "PevrelColorTransferType 9\n"; },
     W([](Want &w) { w.type = 3, w.pixels = 2580; })},
    {"key not a number keeps the default", &CPelgrath::Create,
     [](Rig &u) { u.conf = "PevrelColorTransferType 0x504\n"; }, W([](Want &w) { w.type = 3; })},
    {"key last line wins", &CPelgrath::Create,
     [](Rig &u) { u.conf = "PevrelColorTransferType 4\nPevrelColorTransferType 2\n"; },
     W([](Want &w) { w.type = 2, w.mode = 4; })},
    {"key in lower case is ignored", &CPelgrath::Create,
     [](Rig &u) { u.conf = "pevrelcolortransfertype 1\n"; }, W([](Want &w) { w.type = 3; })},
    {"duplex rear leading edge 60: top cut of 30 lines", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Method(4).Mode(2, 8).r.ColorFilter = 1;
       // Leading edges count in half lines of 300 dpi: a difference of 60 between the sides gives
       // 30 lines. The length grows to 3300 + 30 = 3330, and the line count is rounded up from
       // there to 3332.
       u.nvm.LeadingEdgeADFRearPage = 60;
     },
     W([](Want &w) { w.cutTop = 30, w.length = 3330, w.lines = 3332; })},
    {"simplex gets no top cut", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Mode(2, 8).r.ColorFilter = 1;
       // The same edge as in the duplex row, but without the duplex method there is no second side
       // to line up with, so the length stays at 3300.
       u.nvm.LeadingEdgeADFRearPage = 60;
     },
     W([](Want &w) { w.cutTop = 0, w.length = 3300; })},
    {"front leading edge 1800 is accepted", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Method(4).Mode(2, 8).r.ColorFilter = 1;
       // Exactly at the limit. The sides differ by 60 with the front edge the larger this time,
       // and the cut is again 30, so the sign of the difference does not change its size.
       u.nvm.LeadingEgdeADFFrontPage = 1800;
       u.nvm.LeadingEdgeADFRearPage = 1740;
     },
     W([](Want &w) { w.cutTop = 30; })},
    {"front leading edge 1801 clears the NVM copy", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Method(4).Mode(2, 8).r.ColorFilter = 1;
       // One past the limit. The difference is still 60, so a cut of 0 can only mean that the
       // values were dropped.
       u.nvm.LeadingEgdeADFFrontPage = 1801;
       u.nvm.LeadingEdgeADFRearPage = 1741;
     },
     W([](Want &w) { w.cutTop = 0; })},
    {"side shift beyond the left cut", &CPelgrath::Create,
     [](Rig &u) {
       // The cuts start at 10 on the left and 2580 - 10 - 2470 = 100 on the right. The shift,
       // about 36 pixels, is more than the left cut holds, so only 10 pixels move across and the
       // cuts become 0 and 110. Their sum stays the same, which keeps the output width.
       u.s.Pixels(2470).r.Left = 10;
       u.nvm.SideEdgeADFFrontPage = uint16_t(-73);
       u.nvm.SideEdgeADFRearPage = uint16_t(-73);
     },
     W([](Want &w) { w.frontLeft = 0, w.frontRight = 110, w.rearLeft = 0, w.rearRight = 110, w.padLeft = 0; })},
    {"side shift beyond both cuts", &CPelgrath::Create,
     [](Rig &u) {
       // The cuts start at 5 and 2580 - 5 - 2572 = 3, and the shift is larger than either. The
       // expected move is 3 pixels, the size of the smaller right cut, giving 2 and 6; the sum of
       // 8 is kept.
       u.s.Pixels(2572).r.Left = 5;
       u.nvm.SideEdgeADFFrontPage = uint16_t(-53);
     },
     W([](Want &w) { w.frontLeft = 2, w.frontRight = 6; })},
    {"unlimited length stays", &CPelgrath::Create,
     [](Rig &u) { u.s.r.LineNum = u.s.r.HiWordLineNum = u.s.r.Length = u.s.r.HiWordLength = 0xFFFF; },
     W([](Want &w) { w.lines = 0xFFFFFFFFl, w.length = 0xFFFFFFFFl; })},
    {"YCC 4:2:2 request: even lines and background lines", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Mode(12, 16).r.LineNum = 3301;
       // An odd count on purpose: YCC 4:2:2 needs even counts, so 3 background lines become 4.
       u.s.r.byBackgroundLines = 3;
       u.s.r.ColorFilter = 1;
     },
     W([](Want &w) { w.lines = 3304, w.background = 4; })},
    {"background lines: none become one for colour", &CPelgrath::Create,
     [](Rig &u) { u.inquiry->Byte(95, 0x04); }, W([](Want &w) { w.background = 1; })},
    {"background lines: 150 become 100", &CPelgrath::Create,
     [](Rig &u) {
       // Bit 0x04 of this byte turns the background line limits on. With it, a request for 0 lines
       // becomes 1 and one for 150 becomes 100; without it, 0 stays 0, as the row after this one
       // shows.
       u.inquiry->Byte(95, 0x04);
       u.s.r.byBackgroundLines = 150;
     },
     W([](Want &w) { w.background = 100; })},
    {"background lines: no inquiry bit, none stay none", &CPelgrath::Create, [](Rig &) {},
     W([](Want &w) { w.background = 0; })},
    {"interlace word 6 in duplex: line boundary 12", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Method(4).Mode(2, 8).r.LineNum = 3301;
       u.s.r.ColorFilter = 1;
       // Duplex doubles the word, so lines come in multiples of 12. 3301 lies just above 275 * 12
       // = 3300 and moves up to 276 * 12 = 3312.
       u.inquiry->Word(142, 6);
       u.nvm.LeadingEdgeADFRearPage = 0;
     },
     W([](Want &w) { w.lines = 3312; })},
    {"alignment 0 gives no pixels", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Mode(2, 8).Res(200, 200).r.ColorFilter = 1;
       // An alignment of 0 must lead to a width of 0 and not to a division by zero. Scaling is
       // still on, because 200 dpi is scanned at 300.
       u.inquiry->Byte(55, 0);
     },
     W([](Want &w) { w.pixels = 0, w.scale = 1; })},
    {"CIlvaro as CPelgrath", &CIlvaro::Create, [](Rig &u) { u.s.r.Left = 30; },
     W([](Want &w) { w.pixels = 2580, w.frontLeft = 30, w.type = 3, w.lines = 3304; })},
    {"CRimbald as CPelgrath", &CRimbald::Create, [](Rig &u) { u.s.Res(150, 150).Mode(2, 8).r.ColorFilter = 1; },
     W([](Want &w) { w.xres = 300, w.yres = 300, w.mode = 2; })},
    {"CYostrel: 150 dpi grey scans 300 x 200", &CYostrel::Create,
     [](Rig &u) { u.s.Res(150, 150).Mode(2, 8).r.ColorFilter = 1; },
     W([](Want &w) { w.xres = 300, w.yres = 200, w.mode = 2, w.scale = 1; })},
    {"CPelgrune: feeder 150 dpi colour scans 300 x 200", &CPelgrune::Create,
     [](Rig &u) { u.s.Res(150, 150).Method(1); }, W([](Want &w) { w.xres = 300, w.yres = 200, w.scale = 1; })},
    {"CPelgrune: flatbed 150 dpi colour scans 300 x 300", &CPelgrune::Create, [](Rig &u) { u.s.Res(150, 150); },
     W([](Want &w) { w.xres = 300, w.yres = 300; })},
    {"CPelgrune: flatbed leading edge 1801 clears the NVM copy", &CPelgrune::Create,
     [](Rig &u) {
       u.s.Method(4).Mode(2, 8).r.ColorFilter = 1;
       // The rear edge of 60 alone would give a top cut of 30. This class also checks the flatbed
       // edge, and a value past 1800 there drops the whole NVM copy, so the cut is 0. The
       // CPelgrath row below uses the same values and keeps its 30.
       u.nvm.LeadingEdgeFletbed = 1801;
       u.nvm.LeadingEdgeADFRearPage = 60;
     },
     W([](Want &w) { w.cutTop = 0; })},
    {"CPelgrath ignores the flatbed leading edge", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Method(4).Mode(2, 8).r.ColorFilter = 1;
       u.nvm.LeadingEdgeFletbed = 1801;
       u.nvm.LeadingEdgeADFRearPage = 60;
     },
     W([](Want &w) { w.cutTop = 30; })},
    {"CRQPevrel: 400 x 400 colour scans 600 x 400", &CRQPevrel::Create, [](Rig &u) { u.s.Res(400, 400); },
     W([](Want &w) { w.xres = 600, w.yres = 400, w.scale = 1; })},
    {"CRQPevrel: 400 x 500 colour scans 600 x 600", &CRQPevrel::Create, [](Rig &u) { u.s.Res(400, 500); },
     W([](Want &w) { w.xres = 600, w.yres = 600; })},
    {"COrmelin: colour 150 x 150 scans 300 x 150", &COrmelin::Create, [](Rig &u) { u.s.Res(150, 150); },
     W([](Want &w) { w.xres = 300, w.yres = 150, w.scale = 1; })},
    {"COrmelin: colour 200 x 200 scans 300 x 200", &COrmelin::Create, [](Rig &u) { u.s.Res(200, 200); },
     W([](Want &w) { w.xres = 300, w.yres = 200; })},
    {"COrmelin: colour 250 x 250 scans 300 x 300", &COrmelin::Create, [](Rig &u) { u.s.Res(250, 250); },
     W([](Want &w) { w.xres = 300, w.yres = 300; })},
    {"COrmelin: feeder grey 150 dpi scans 300 x 200", &COrmelin::Create,
     [](Rig &u) { u.s.Res(150, 150).Mode(2, 8).Method(1); },
     W([](Want &w) { w.xres = 300, w.yres = 200, w.mode = 2; })},
    {"COrmelin: line art without filter becomes grey", &COrmelin::Create, [](Rig &u) { u.s.Mode(0, 1); },
     W([](Want &w) { w.mode = 2, w.bits = 8; })},
    {"COrmelin: default type 1 and no extra line", &COrmelin::Create, [](Rig &) {},
     W([](Want &w) { w.type = 1, w.pixels = 2550, w.lines = 3300; })},
    {"CWerrin as COrmelin", &CWerrin::Create, [](Rig &) {}, W([](Want &w) { w.type = 1, w.lines = 3300; })},
    {"CThessik: 600 dpi colour scales", &CThessik::Create,
     [](Rig &u) {
       u.s.Res(600, 600).Pixels(5100);
       // Stays at 6600 in the result: this class adds no extra line, while the same request on
       // CPelgrath gives 6604.
       u.s.r.LineNum = 6600;
     },
     W([](Want &w) { w.xres = 600, w.scale = 1, w.type = 0, w.lines = 6600; })},
    {"CThessik: colour over the sensor is not limited", &CThessik::Create, [](Rig &u) { u.s.Pixels(2600); },
     W([](Want &w) { w.pixels = 2600, w.scale = 0, w.type = 0; })},
    {"CThessik: 200 dpi 16-bit grey scans 300 dpi 8-bit grey", &CThessik::Create,
     [](Rig &u) { u.s.Res(200, 200).Mode(2, 16); },
     W([](Want &w) { w.xres = 300, w.mode = 2, w.bits = 8, w.scale = 1; })},
};

void PrintTo(const NormRow &row, std::ostream *os) { *os << row.name; }

class ColourTransferNormaliser : public ::testing::TestWithParam<NormRow> {
 protected:
  // Runs before each row, so rows can be shuffled: neither a configuration file nor a static type
  // of an earlier row is left to influence this one.
  void SetUp() override {
    modeltest::RemoveConf();
    ResetFamilyStatics();
  }
  void TearDown() override {
    modeltest::RemoveConf();
    ResetFamilyStatics();
  }
};

TEST_P(ColourTransferNormaliser, Record) {
  const NormRow &row = GetParam();
  InquiryBuilder inquiry;
  Rig u;
  // Setup writes through this pointer, so it has to be set first.
  u.inquiry = &inquiry;
  row.setup(u);
  // Written before the model is created, so the key is in place whether it is read on creation or
  // with the scan parameters.
  if (!u.conf.empty()) modeltest::WriteConf(u.conf);
  std::unique_ptr<CScanner> s(row.create());
  // Has to come before SetScanParameter, whose cuts and shifts are worked out from these edges.
  s->SetNvmData(&u.nvm);
  gSaveScanParameter = u.s.r;
  s->SetScanParameter(u.s);
  tagScanParameter n;
  s->GetNewScanParameter(&n);
  const Want &w = row.want;
  const auto check = modeltest::ExpectIfSet;
  check("XRes", w.xres, n.XRes);
  check("YRes", w.yres, n.YRes);
  check("ScanMode", w.mode, n.ScanMode);
  check("BitPerPixel", w.bits, n.BitPerPixel);
  check("PixelNum", w.pixels, n.PixelNum);
  check("Width", w.width, n.Width);
  check("Left", w.left, n.Left);
  // The high word is widened to unsigned before the shift, since 0xFFFF << 16 would overflow a
  // signed int. With both words at 0xFFFF the result is 4294967295, which needs a 64-bit long to
  // stay positive.
  check("lines", w.lines, long(uint32_t(n.HiWordLineNum) << 16 | n.LineNum));
  check("length", w.length, long(uint32_t(n.HiWordLength) << 16 | n.Length));
  check("blScaleImage", w.scale, FamilyAccess::blScaleImageOf(s.get()));
  check("front left cut", w.frontLeft, FamilyAccess::dwFrontCutLeftOf(s.get()));
  check("front right cut", w.frontRight, FamilyAccess::dwFrontCutRightOf(s.get()));
  check("rear left cut", w.rearLeft, FamilyAccess::dwRearCutLeftOf(s.get()));
  check("rear right cut", w.rearRight, FamilyAccess::dwRearCutRightOf(s.get()));
  check("front left fill", w.padLeft, FamilyAccess::dwFrontPadLeftOf(s.get()));
  check("top cut lines", w.cutTop, FamilyAccess::dwCutTopLinesOf(s.get()));
  check("background lines", w.background, n.byBackgroundLines);
  if (w.type >= 0) {
    // The type of this scan lives in the statics of the class's family base.
    const ColourTransferTypes *types[] = {&CPelgrath::TransferTypes, &COrmelin::TransferTypes,
                                          &CThessik::TransferTypes, &CIlvaro::TransferTypes,
                                          &CRQPevrel::TransferTypes};
    int current = 0;
    // After the reset only the family base of this model should hold a type, so the OR yields just
    // that one. If two were set, they would mix: 1 and 2 would read as 3. For CThessik the
    // expected 0 means that none was set.
    for (const ColourTransferTypes *t : types) current |= t->ColorInputDataType_Current;
    EXPECT_EQ(current, w.type) << "colour transfer type";
  }
}

INSTANTIATE_TEST_SUITE_P(Classic, ColourTransferNormaliser, ::testing::ValuesIn(kRows),
                         modeltest::RowName<NormRow>);

// The types are per family base: a COrmelin scan leaves CPelgrath's alone,
// and CThessik never sets its own.
TEST(ColourTransferStatics, PerFamilyBase) {
  // Other tests may have run scans in this process, and the zeros expected below count only from a
  // known start.
  ResetFamilyStatics();
  InquiryBuilder inquiry;
  std::unique_ptr<CScanner> ormelin(COrmelin::Create()), thessik(CThessik::Create()), pelgrune(CPelgrune::Create());
  gSaveScanParameter = SParam().r;
  // The temporary record lives until the call returns, which is long enough because it is only
  // needed as an argument here.
  ormelin->SetScanParameter(SParam());
  thessik->SetScanParameter(SParam());
  EXPECT_EQ(COrmelin::TransferTypes.ColorInputDataType_Current, 1);
  EXPECT_EQ(CThessik::TransferTypes.ColorInputDataType_Current, 0);
  // Still 0 after two scans by other families; a static shared between the bases would already
  // show COrmelin's 1.
  EXPECT_EQ(CPelgrath::TransferTypes.ColorInputDataType_Current, 0);
  pelgrune->SetScanParameter(SParam());
  // CPelgrune has no types of its own: its scan sets those of CPelgrath, to the 300 dpi colour
  // default of 3.
  EXPECT_EQ(CPelgrath::TransferTypes.ColorInputDataType_Current, 3);
  // Leaves the statics at zero, since this test runs without the fixture that clears them
  // afterwards.
  ResetFamilyStatics();
}

}  // namespace
