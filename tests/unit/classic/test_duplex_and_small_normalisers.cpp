// Parameter rules of the duplex family and its further members, of the
// small models and of the configurable-transfer models: one row per edge
// case and per rule difference, the normalised record and the members the
// stages read.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "CBrovenbu.h"
#include "CBrovenka.h"
#include "CBrovenkex.h"
#include "CEskalde.h"
#include "CEstrun.h"
#include "CMurvelle.h"
#include "CNostrabe.h"
#include "CRenvolbu.h"
#include "CRenvollNoBatch.h"
#include "CSornavi_600WITH300.h"
#include "CUvarell.h"
#include "CYarvossel.h"
#include "ModelFixtures.h"

namespace {

using namespace classic;
using modeltest::InquiryBuilder;
using modeltest::ModelAccess;
using modeltest::SParam;

// Checks how scanner models rewrite a requested scan into one the device can do. Each table row
// creates a model, alters a default request and inquiry, and lists the results it cares about. The
// test stores the request in the global saved record, passes it to SetScanParameter, then reads
// back the normalised record and the scaling and cut members. A second test skips that step and
// writes both records directly, to check line boundary and de-multiplexing unit alone.
const Device_Features kWith31[] = {9, 10, 31, 0};
// Differs from the list above in one feature only, so a difference between rows can be put down to
// 31 or 39.
const Device_Features kWith39[] = {9, 10, 39, 0};

// A field left at -1 is not checked. A rule that must produce nothing therefore has to be written
// as 0, as in the rows that expect no background lines.
struct Want {
  int xres = -1, yres = -1, mode = -1, pixels = -1, scale = -1, background = -1, pages = -1, cutRight = -1;
};

// create returns a new object that the test takes over. setup gets the request and the inquiry by
// reference and changes only what its row is about.
struct NormRow {
  const char *name;
  std::function<CScanner *()> create;
  std::function<void(SParam &, InquiryBuilder &)> setup;
  Want want;
};

// Starts from the unchecked defaults and lets a row assign just the fields it names, in any order.
Want W(std::function<void(Want &)> f) {
  Want w;
  f(w);
  return w;
}

// Uses the feature list that the model's own Create supplies.
template <class T>
std::function<CScanner *()> Make() {
  return [] { return T::Create(); };
}
// Goes round Create to give the model another feature list. Only the pointer is captured, so the
// list must outlive the row, which is why the lists stand at namespace scope.
template <class T>
std::function<CScanner *()> MakeWith(const Device_Features *list) {
  return [list] { return new T(list); };
}

// Pixel counts follow a page 8.5 inches wide: 1700 at 200 dpi, 3400 at 400, 5100 at 600. Rows that
// change the resolution and expect no scaling give the matching count too. Several rows come in
// pairs with the same request on two classes, or with one value changed, so that each pair pins
// down a single rule.
const NormRow kRows[] = {
    {"CBrovenka line art 200 x 100: grey 100 x 100 scaled", Make<CBrovenka>(),
     [](SParam &s, InquiryBuilder &) { s.Mode(0, 1).Res(200, 100); },
     W([](Want &w) { w.xres = 100, w.yres = 100, w.mode = 2, w.scale = 1; })},
    {"CBrovenka line art 100 x 100: grey unscaled", Make<CBrovenka>(),
     [](SParam &s, InquiryBuilder &) { s.Mode(0, 1).Res(100, 100).Pixels(848); },
     W([](Want &w) { w.xres = 100, w.mode = 2, w.scale = 0; })},
    {"CBrovenka line art 200 x 200 stays", Make<CBrovenka>(),
     [](SParam &s, InquiryBuilder &) { s.Mode(0, 1).Res(200, 200); }, W([](Want &w) { w.mode = 0, w.xres = 200; })},
    {"CBrovenka mode 5 at 50 dpi keeps it", Make<CBrovenka>(),
     [](SParam &s, InquiryBuilder &) { s.Mode(5, 48).Res(50, 50); }, W([](Want &w) { w.xres = 50, w.scale = 0; })},
    {"CBrovenka mode 3 at 50 dpi: 75", Make<CBrovenka>(), [](SParam &s, InquiryBuilder &) { s.Mode(3, 8).Res(50, 50); },
     W([](Want &w) { w.xres = 75, w.scale = 1; })},
    {"CBrovenka halftone by feature 31, equal pixels: scaled", MakeWith<CBrovenka>(kWith31),
     [](SParam &s, InquiryBuilder &) { s.Mode(1, 1).Res(200, 200).Pixels(200).r.Width = 300; },
     W([](Want &w) { w.mode = 2, w.pixels = 200, w.scale = 1; })},
    {"base halftone by feature 31, equal pixels: unscaled", [] { return new CScanner(kWith31); },
     [](SParam &s, InquiryBuilder &) { s.Mode(1, 1).Res(200, 200).Pixels(200).r.Width = 300; },
     W([](Want &w) { w.mode = 2, w.pixels = 200, w.scale = 0, w.cutRight = 0; })},
    {"CBrovenka line art 100 x 100 at the exact count: scaled", Make<CBrovenka>(),
     [](SParam &s, InquiryBuilder &) { s.Mode(0, 1).Res(100, 100).Pixels(850); },
     W([](Want &w) { w.mode = 2, w.scale = 1; })},
    {"CBrovenka pixels at or below the exact count", Make<CBrovenka>(),
     [](SParam &s, InquiryBuilder &i) {
       // Line art at 200 x 100 is scanned as grey at 100 x 100. A width of 1000 in 1/300 inch is
       // 333.3 pixels at 100 dpi.
       s.Mode(0, 1).Res(200, 100).Pixels(600).r.Width = 1000;
       // With 8 here the count is a multiple of 8. This class rounds down, from 333 to 328, where
       // rounding up would give 336.
       i.Byte(57, 8);
     },
     W([](Want &w) { w.pixels = 328; })},
    {"base pixels at or above the exact count", [] { return new CScanner(kWith31); },
     [](SParam &s, InquiryBuilder &i) {
       // 50 dpi is raised to 75, where a width of 1000 is exactly 250 pixels.
       s.Mode(0, 1).Res(50, 50).Pixels(100).r.Width = 1000;
       // The base rule rounds up to the next multiple of 8, so 250 becomes 256, where the
       // CBrovenka rule above would give 248.
       i.Byte(57, 8);
     },
     W([](Want &w) { w.pixels = 256, w.xres = 75; })},
    {"CBrovenka background lines for a flatbed YCC 4:2:2 scan", Make<CBrovenka>(),
     [](SParam &s, InquiryBuilder &) { s.Mode(12, 16); }, W([](Want &w) { w.background = 2; })},
    {"CYarvossel keeps the base background rule", Make<CYarvossel>(),
     [](SParam &s, InquiryBuilder &) { s.Mode(12, 16); }, W([](Want &w) { w.background = 0; })},
    {"CMurvelle mode 5 at 50 dpi: 75", Make<CMurvelle>(), [](SParam &s, InquiryBuilder &) { s.Mode(5, 48).Res(50, 50); },
     W([](Want &w) { w.xres = 75, w.scale = 1; })},
    {"CMurvelle halftone with feature 39 and no patterns stays", MakeWith<CMurvelle>(kWith39),
     [](SParam &s, InquiryBuilder &) {
       s.Mode(1, 1).Res(200, 200);
       // Asks for a pattern number although the row puts no patterns into the inquiry. This class
       // keeps halftone all the same.
       s.r.HTPatternNo = 2;
     },
     W([](Want &w) { w.mode = 1; })},
    {"CBrovenkex halftone with feature 39 and no patterns: grey", MakeWith<CBrovenkex>(kWith39),
     [](SParam &s, InquiryBuilder &) {
       s.Mode(1, 1).Res(200, 200);
       // The same request and features as the CMurvelle row, so the change to grey comes from the
       // class.
       s.r.HTPatternNo = 2;
     },
     W([](Want &w) { w.mode = 2; })},
    {"CSornavi_600WITH300 colour 600: 300 scaled", Make<CSornavi_600WITH300>(),
     [](SParam &s, InquiryBuilder &) { s.Res(600, 600).Pixels(5100); },
     W([](Want &w) { w.xres = 300, w.yres = 300, w.scale = 1, w.pixels = 2550; })},
    {"CSornavi_600WITH300 line art 600: grey 300", Make<CSornavi_600WITH300>(),
     [](SParam &s, InquiryBuilder &) { s.Mode(0, 1).Res(600, 600).Pixels(5100); },
     W([](Want &w) { w.xres = 300, w.mode = 2; })},
    {"rule L grey 600 on a 300-dpi device", Make<CNostrabe>(),
     [](SParam &s, InquiryBuilder &i) {
       s.Mode(2, 8).Res(600, 600);
       // This makes it a 300-dpi device, so the 600 dpi asked for is cut to 300 on both axes and
       // the image is scaled back.
       i.Byte(38, 3);
     },
     W([](Want &w) { w.xres = 300, w.yres = 300, w.scale = 1; })},
    {"rule L line art 100 x 100: grey unscaled", Make<CNostrabe>(),
     [](SParam &s, InquiryBuilder &i) {
       // 8.5 inches at 100 dpi are 850 pixels, and 848 is that count taken down to a multiple of
       // 8. In the CBrovenka rows 848 also goes unscaled, while the exact 850 is scaled.
       s.Mode(0, 1).Res(100, 100).Pixels(848);
       i.Byte(38, 3);
     },
     W([](Want &w) { w.xres = 100, w.mode = 2, w.scale = 0; })},
    {"rule L line art 400: grey 300", Make<CNostrabe>(),
     [](SParam &s, InquiryBuilder &i) {
       // Line art above the device's 300 dpi changes in two ways at once: the resolution drops to
       // 300 and the mode becomes grey.
       s.Mode(0, 1).Res(400, 400);
       i.Byte(38, 3);
     },
     W([](Want &w) { w.xres = 300, w.yres = 300, w.mode = 2, w.scale = 1; })},
    {"rule L limits from the inquiry words", Make<CNostrabe>(),
     [](SParam &s, InquiryBuilder &i) {
       s.Mode(2, 8).Res(1200, 1200);
       // Word 44 limits x and word 46 limits y, so a request of 1200 x 1200 becomes 600 x 1200.
       i.Byte(39, 0x20).Word(40, 600).Word(42, 600).Word(44, 600).Word(46, 1200);
     },
     W([](Want &w) { w.xres = 600, w.yres = 1200, w.scale = 1; })},
    {"rule L without limits in the inquiry keeps the resolution", Make<CNostrabe>(),
     [](SParam &s, InquiryBuilder &) { s.Mode(2, 8); }, W([](Want &w) { w.xres = 300, w.yres = 300, w.scale = 0; })},
    {"rule L with a zero limit word ignores that word", Make<CNostrabe>(),
     [](SParam &s, InquiryBuilder &i) {
       s.Mode(2, 8).Res(600, 600);
       // A zero word sets no limit for its own axis only: x stays at 600 while y is still cut from
       // 600 to 400.
       i.Byte(39, 0x20).Word(44, 0).Word(46, 400);
     },
     W([](Want &w) { w.xres = 600, w.yres = 400, w.scale = 1; })},
    {"CRenvolbu 300 dpi: 200 scaled", Make<CRenvolbu>(), [](SParam &, InquiryBuilder &) {}, W([](Want &w) { w.xres = 200, w.scale = 1; })},
    {"CRenvolbu 200 dpi stays", Make<CRenvolbu>(), [](SParam &s, InquiryBuilder &) { s.Res(200, 200).Pixels(1700); },
     W([](Want &w) { w.xres = 200, w.scale = 0; })},
    {"CRenvolbu 400 dpi stays", Make<CRenvolbu>(), [](SParam &s, InquiryBuilder &) { s.Res(400, 400).Pixels(3400); },
     W([](Want &w) { w.xres = 400, w.scale = 0; })},
    {"CRenvolbu line art 250: grey 200", Make<CRenvolbu>(), [](SParam &s, InquiryBuilder &) { s.Mode(0, 1).Res(250, 250); },
     W([](Want &w) { w.xres = 200, w.mode = 2; })},
    {"CBrovenbu mode 3 without background lines: 1", Make<CBrovenbu>(),
     [](SParam &s, InquiryBuilder &) { s.Mode(3, 8); }, W([](Want &w) { w.background = 1; })},
    {"CBrovenbu mode 8 feeder without background lines: 1", Make<CBrovenbu>(),
     [](SParam &s, InquiryBuilder &) { s.Mode(8, 24).Method(1); }, W([](Want &w) { w.background = 1; })},
    {"CRenvolbu mode 8 feeder without background lines: none", Make<CRenvolbu>(),
     [](SParam &s, InquiryBuilder &) { s.Mode(8, 24).Method(1); }, W([](Want &w) { w.background = 0; })},
    {"CRenvolbu flatbed without background lines: none", Make<CRenvolbu>(),
     [](SParam &s, InquiryBuilder &) { s.Mode(3, 8); }, W([](Want &w) { w.background = 0; })},
    {"CRenvollNoBatch duplex: one sheet", Make<CRenvollNoBatch>(),
     [](SParam &s, InquiryBuilder &) { s.Method(4).r.byPagesThisJob = 10; }, W([](Want &w) { w.pages = 2; })},
    {"CRenvollNoBatch simplex: one page", Make<CRenvollNoBatch>(),
     [](SParam &s, InquiryBuilder &) { s.Method(1).r.byPagesThisJob = 10; }, W([](Want &w) { w.pages = 1; })},
    {"CUvarell 1200: 600", Make<CUvarell>(), [](SParam &s, InquiryBuilder &) { s.Res(1200, 1200); },
     W([](Want &w) { w.xres = 600, w.yres = 600, w.scale = 1; })},
    {"CUvarell 400 x 400: 600 x 600", Make<CUvarell>(), [](SParam &s, InquiryBuilder &) { s.Res(400, 400); },
     W([](Want &w) { w.xres = 600, w.yres = 600; })},
    {"CUvarell 300 x 50: 75 x 75", Make<CUvarell>(), [](SParam &s, InquiryBuilder &) { s.Res(300, 50); },
     W([](Want &w) { w.xres = 75, w.yres = 75, w.scale = 1; })},
    {"CEstrun grey 200: colour 300 scaled", Make<CEstrun>(), [](SParam &s, InquiryBuilder &) { s.Mode(2, 8).Res(200, 200); },
     W([](Want &w) { w.xres = 300, w.mode = 4, w.scale = 1; })},
    {"CEstrun 1200 stays", Make<CEstrun>(), [](SParam &s, InquiryBuilder &) { s.Res(1200, 1200).Pixels(10200); },
     W([](Want &w) { w.xres = 1200, w.scale = 0; })},
    {"CEskalde line art 1000: grey 1200", Make<CEskalde>(), [](SParam &s, InquiryBuilder &) { s.Mode(0, 1).Res(1000, 1000); },
     W([](Want &w) { w.xres = 1200, w.mode = 2; })},
};

// Googletest finds this by argument lookup, so it must stay in the namespace of NormRow. Without
// it a failing parameter is printed as raw bytes.
void PrintTo(const NormRow &row, std::ostream *os) { *os << row.name; }

class DuplexAndSmallNormalisers : public ::testing::TestWithParam<NormRow> {};

// Each row runs as a test of its own, with a fresh inquiry, request and model.
TEST_P(DuplexAndSmallNormalisers, Record) {
  const NormRow &row = GetParam();
  InquiryBuilder inquiry;
  SParam s;
  // Runs before the model is created, so that the row's inquiry bytes are in place from the
  // constructor on.
  row.setup(s, inquiry);
  std::unique_ptr<CScanner> m(row.create());
  // The request as the application made it. It is stored before SetScanParameter, so the model can
  // compare what was asked for with what it will scan.
  gSaveScanParameter = s.r;
  m->SetScanParameter(s);
  tagScanParameter n;
  m->GetNewScanParameter(&n);
  const Want &w = row.want;
  // Skips values left at -1 and names the field in a failure message.
  const auto check = modeltest::ExpectIfSet;
  check("XRes", w.xres, n.XRes);
  check("YRes", w.yres, n.YRes);
  check("ScanMode", w.mode, n.ScanMode);
  check("PixelNum", w.pixels, n.PixelNum);
  // Scaling and the right cut are not part of the scan record, so they are read from the model
  // itself.
  check("blScaleImage", w.scale, m->ScaleImage());
  check("background lines", w.background, n.byBackgroundLines);
  check("pages", w.pages, n.byPagesThisJob);
  check("right cut", w.cutRight, m->CutRight());
}

// Googletest allows only letters, digits and underscores in test names and wants them unique, so
// two rows must not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Classic, DuplexAndSmallNormalisers, ::testing::ValuesIn(kRows),
                         modeltest::RowName<NormRow>);

// Line boundary and de-multiplexing unit of the duplex family on the
// normalised record, by interlace word and the inquiry duplex flag.
TEST(DuplexFamilyBoundaries, ByInterlaceWord) {
  struct Row {
    const char *name;
    uint16_t word;
    uint8_t flag, method, mode, appMode;
    // The boundary is 4 except for grey duplex with word 6 and the duplex flag set, where it is
    // 12. The unit is the interlace word, and with word 0 it falls back to 1 line, or 2 for YCC
    // 4:2:0.
    uint32_t boundary, unit;
  } rows[] = {{"grey duplex, word 6", 6, 8, 4, 2, 2, 12, 6},
              {"YCC 4:2:0 duplex, word 6", 6, 8, 4, 6, 6, 4, 6},
              {"grey duplex, word 0", 0, 8, 4, 2, 2, 4, 1},
              {"YCC 4:2:0 duplex, word 0", 0, 8, 4, 6, 6, 4, 2},
              {"grey duplex, word 6, no duplex flag", 6, 0, 4, 2, 2, 4, 6},
              {"grey simplex, word 6", 6, 8, 1, 2, 2, 4, 6},
              {"YCC 4:2:2 duplex, word 3", 3, 8, 4, 12, 12, 4, 3}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    InquiryBuilder inquiry;
    // The interlace word and the duplex flag are the only inquiry values that vary between the
    // rows.
    inquiry.Word(142, r.word).Byte(91, r.flag);
    std::unique_ptr<CScanner> m(CBrovenka::Create());
    // Written straight into the model, without SetScanParameter, so that no normalising rule can
    // change the mode or method under test.
    ModelAccess::New(m.get()) = SParam().Method(r.method).Mode(r.mode, 8).r;
    // Holds the mode the application asked for, which in these rows equals the scan mode.
    ModelAccess::Save(m.get()) = SParam().Mode(r.appMode, 8).r;
    // Both outputs start at 0, which no row expects, so a call that leaves them unwritten fails.
    uint8_t inLines = 0;
    uint32_t unit = 0;
    m->GetDeMuxDuplexInformation(&inLines, &unit);
    EXPECT_EQ(m->GetLineBoundary(), r.boundary);
    EXPECT_EQ(unit, r.unit);
    EXPECT_EQ(inLines, 1);
  }
}

}  // namespace
