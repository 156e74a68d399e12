// The edge-compensating duplex feeders, their line-difference heirs and the
// two-sided feeders on the base rules: normalised record, per-side cuts and
// top cut from the NVM edges, the row gap, and both page lists.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CJastrel.h"
#include "CKestobi.h"
#include "CKestobixel.h"
#include "CKrestle.h"
#include "CRenvolga.h"
#include "CUlbrane.h"
#include "Hollitz.h"
#include "ModelFixtures.h"

namespace {

using namespace classic;
using modeltest::InquiryBuilder;
using modeltest::ModelAccess;
using modeltest::SParam;
using Kinds = std::vector<uint32_t>;

// Checks how two-sided feeders turn the edge offsets stored in NVM into cuts, scan length and
// image processing lists. Each row fills a Rig with request, NVM data and inquiry; the test hands
// the NVM data to the model, normalises the request and compares the record, the cuts of both
// sides and the edge differences. Where a row asks for it, the processing steps of front and rear
// are compared in order, and only then are the parameters behind them looked at.
struct Rig {
  SParam s;
  NVMDATA nvm = {};
  InquiryBuilder *inquiry;
};

// Fields left at -1 are not checked. leadDifference needs another marker, -999, because a leading
// edge difference may be negative.
struct Want {
  int xres = -1, mode = -1, scale = -1, frontLeft = -1, frontRight = -1, rearLeft = -1, rearRight = -1, top = -1,
      sideDifference = -1, leadDifference = -999;
  long lines = -1, length = -1;
  // An empty list can be the expected result, as for CRenvolga colour simplex, so a separate flag
  // says whether the lists are compared.
  bool checkKinds = false;
  Kinds front, rear;
  // Runs last and looks at values inside the parameter blocks, which the lists of kinds don't
  // show.
  std::function<void(CScanner *)> fields;
};

struct EdgeRow {
  const char *name;
  CScanner *(*create)();
  std::function<void(Rig &)> setup;
  Want want;
};

// Want, W and kRows can share their names with other test files because the unnamed namespace
// keeps them local.
Want W(std::function<void(Want &)> f) {
  Want w;
  f(w);
  return w;
}

constexpr uint32_t kDiff = 23, kCut = 22, kBilinear = 19, kNearest = 20, kGrey8 = 6, kLineart = 13;

// Takes the first entry without looking at its type, so it may only be used where the list is
// known to start with a line difference. An empty list gives null.
const kz::CImageProcess_Parameter_LineDifference *DifferenceOf(CScanner *s, uint32_t side) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  s->GetImageProcessVariable(side, &count, &list);
  return count ? static_cast<const kz::CImageProcess_Parameter_LineDifference *>(list[0].pParameter) : nullptr;
}

// Searches by type because the place of the cut varies: it comes first for CKestobixel and second
// after a line difference. Gives null if the side has no cut.
const kz::CImageProcess_Parameter_CutImage *CutOf(CScanner *s, uint32_t side) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  s->GetImageProcessVariable(side, &count, &list);
  for (uint32_t i = 0; i < count; ++i)
    if (list[i].dwImageProcessType == kCut) return static_cast<const kz::CImageProcess_Parameter_CutImage *>(list[i].pParameter);
  return nullptr;
}

// The ASSERT leaves only this helper, but it still marks the test as failed. The unary plus passes
// a copy of the member, where the macro would otherwise bind a reference to it.
void Delays(CScanner *s, uint32_t side, uint32_t r, uint32_t g, uint32_t b) {
  const auto *d = DifferenceOf(s, side);
  ASSERT_TRUE(d);
  EXPECT_EQ(+d->dwSkipLines[0], r);
  EXPECT_EQ(+d->dwSkipLines[1], g);
  EXPECT_EQ(+d->dwSkipLines[2], b);
}

const EdgeRow kRows[] = {
    {"duplex side edges rear 10 front 30", &CKestobi::Create,
     [](Rig &u) {
       u.s.Method(4);
       u.nvm.SideEdgeADFRearPage = 10;
       // Edges are in 1/600 inch. The difference is front less rear, 30 - 10 = 20, which is 10
       // pixels at 300 dpi. It is cut on the left of the front and on the right of the rear.
       u.nvm.SideEdgeADFFrontPage = 30;
     },
     W([](Want &w) { w.frontLeft = 10, w.rearRight = 10, w.frontRight = 0, w.rearLeft = 0, w.sideDifference = 20; })},
    {"duplex equal leading edges: half an inch", &CKestobi::Create, [](Rig &u) { u.s.Method(4); },
     W([](Want &w) { w.top = 150, w.length = 3450; })},
    {"duplex rear leading edge 300/600 before the front: no top cut", &CKestobi::Create,
     [](Rig &u) {
       u.s.Method(4);
       // The leading edge difference is rear less front, 0 - 300 = -300. That uses up the half
       // inch otherwise added, so there is no top cut and the length stays 3300.
       u.nvm.LeadingEgdeADFFrontPage = 300;
     },
     W([](Want &w) { w.top = 0, w.leadDifference = -300, w.length = 3300; })},
    {"leading edge 2000 clears the NVM copy", &CKestobi::Create,
     [](Rig &u) {
       u.s.Method(4);
       // An edge this large discards the whole NVM copy, so the side edge set on the next line has
       // no effect either and the result is that of equal edges.
       u.nvm.LeadingEdgeADFRearPage = 2000;
       u.nvm.SideEdgeADFFrontPage = 30;
     },
     W([](Want &w) { w.top = 150, w.frontLeft = 0, w.frontRight = 0, w.leadDifference = 0, w.sideDifference = 0; })},
    {"negative edges are signed", &CKestobi::Create,
     [](Rig &u) {
       u.s.Method(4);
       // Stored as 65236 but read as -300, so the difference is 0 - (-300) = 300 and the top cut
       // doubles from 150 to 300 lines.
       u.nvm.LeadingEgdeADFFrontPage = uint16_t(-300);
     },
     W([](Want &w) { w.leadDifference = 300, w.top = 300; })},
    {"CKestobi scans 300 dpi at 300", &CKestobi::Create, [](Rig &) {}, W([](Want &w) { w.xres = 300, w.scale = 0; })},
    {"CKrestle scans 300 dpi at 200", &CKrestle::Create, [](Rig &) {}, W([](Want &w) { w.xres = 200, w.scale = 1; })},
    {"Hollitz scans 300 dpi at 200", &Hollitz::Create, [](Rig &) {}, W([](Want &w) { w.xres = 200, w.scale = 1; })},
    {"CKestobi scans 250 dpi at 300", &CKestobi::Create, [](Rig &u) { u.s.Res(250, 250); },
     W([](Want &w) { w.xres = 300, w.scale = 1; })},
    {"CKestobi scans 100 dpi at 150", &CKestobi::Create, [](Rig &u) { u.s.Res(100, 100); },
     W([](Want &w) { w.xres = 150, w.scale = 1; })},
    {"simplex line art: surplus pixels on the right only", &CKestobi::Create,
     [](Rig &u) {
       u.s.Mode(0, 1);
       // Both edges are set to show that simplex ignores them: the left and top cuts stay 0, and
       // one surplus pixel is cut on the right.
       u.nvm.SideEdgeADFFrontPage = 30;
       u.nvm.LeadingEdgeADFRearPage = 60;
     },
     W([](Want &w) { w.mode = 2, w.frontRight = 1, w.rearRight = 1, w.frontLeft = 0, w.top = 0; })},
    {"alignment 0 counts as 1", &CKestobi::Create,
     [](Rig &u) {
       u.s.Mode(0, 1);
       // Nothing can be rounded to a multiple of 0, so 0 is taken as 1. The right cut of 1 is the
       // same as in the row above.
       u.inquiry->Byte(55, 0);
     },
     W([](Want &w) { w.mode = 2, w.frontRight = 1; })},
    {"CRenvolga colour duplex 300: row gap and delays", &CRenvolga::Create, [](Rig &u) { u.s.Method(4); },
     W([](Want &w) {
       // The length is 3300 lines of page, 150 for the half inch and 12 for the row gap, which
       // equals the largest delay below.
       w.length = 3462, w.lines = 3472, w.checkKinds = true, w.front = {kDiff, kCut}, w.rear = {kDiff, kCut};
       w.fields = [](CScanner *s) {
         // The rear delays mirror the front ones: 0, 6, 12 against 12, 6, 0.
         Delays(s, 0, 0, 6, 12);
         Delays(s, 1, 12, 6, 0);
         EXPECT_EQ(+CutOf(s, 0)->blDelayCutTop, 1);
         EXPECT_EQ(+CutOf(s, 1)->blDelayCutTop, 0);
       };
     })},
    {"CJastrel colour duplex 300: delays exchanged", &CJastrel::Create, [](Rig &u) { u.s.Method(4); },
     W([](Want &w) {
       w.checkKinds = true, w.front = {kDiff, kCut}, w.rear = {kDiff, kCut};
       w.fields = [](CScanner *s) {
         // Same request as the CRenvolga row, with the delays of front and rear exchanged.
         Delays(s, 0, 12, 6, 0);
         Delays(s, 1, 0, 6, 12);
       };
     })},
    {"CRenvolga colour simplex: no line difference", &CRenvolga::Create, [](Rig &) {},
     W([](Want &w) { w.length = 3300, w.checkKinds = true, w.front = {}, w.rear = {}; })},
    {"CRenvolga grey 600 without filter travels as colour", &CRenvolga::Create,
     [](Rig &u) { u.s.Mode(2, 8).Res(600, 600).Pixels(5100); },
     W([](Want &w) { w.mode = 4, w.checkKinds = true, w.front = {kCut, kGrey8}, w.rear = {kCut, kGrey8}; })},
    {"CUlbrane grey duplex filter 1: 24 more before the top cut", &CUlbrane::Create,
     [](Rig &u) { u.s.Mode(2, 8).Method(4).Res(200, 200).r.ColorFilter = 1; },
     W([](Want &w) { w.leadDifference = 24, w.top = 108; })},
    {"CJastrel grey duplex filter 1: 24 less before the top cut", &CJastrel::Create,
     [](Rig &u) { u.s.Mode(2, 8).Method(4).r.ColorFilter = 1; }, W([](Want &w) { w.leadDifference = -24, w.top = 138; })},
    {"CJastrel keeps a side edge of 601 and ignores it", &CJastrel::Create,
     [](Rig &u) {
       u.s.Method(4);
       // Unlike the 2000 in the CKestobi row, 601 does not clear the NVM copy. The side edge
       // counts as 0, while the leading edge of 60 on the next line still gives a difference of
       // 60.
       u.nvm.SideEdgeADFRearPage = 601;
       u.nvm.LeadingEdgeADFRearPage = 60;
     },
     W([](Want &w) { w.sideDifference = 0, w.frontLeft = 0, w.rearLeft = 0, w.leadDifference = 60; })},
    {"CUlbrane enlarging scan: nearest even in quality mode", &CUlbrane::Create, [](Rig &u) { u.s.Res(250, 250).Pixels(2125); },
     W([](Want &w) { w.xres = 200, w.checkKinds = true, w.front = {kNearest}, w.rear = {kNearest}; })},
    {"CRenvolga reducing scan: bilinear", &CRenvolga::Create, [](Rig &u) { u.s.Res(250, 250).Pixels(2125); },
     W([](Want &w) { w.xres = 300, w.checkKinds = true, w.front = {kBilinear}, w.rear = {kBilinear}; })},
    {"CKestobixel grey 100 dpi: 200 scaled", &CKestobixel::Create, [](Rig &u) { u.s.Mode(2, 8).Res(100, 100); },
     W([](Want &w) { w.xres = 200, w.scale = 1; })},
    {"CKestobixel line art 75 dpi: 200 grey, back to line art", &CKestobixel::Create,
     [](Rig &u) { u.s.Mode(0, 1).Res(75, 75); },
     W([](Want &w) { w.xres = 200, w.mode = 2, w.checkKinds = true, w.front = {kBilinear, kLineart}, w.rear = {kBilinear, kLineart}; })},
    {"CKestobixel cuts alike on both sides", &CKestobixel::Create,
     [](Rig &u) { u.s.Mode(0, 1).Pixels(2540); },
     W([](Want &w) {
       w.checkKinds = true, w.front = {kCut, kLineart}, w.rear = {kCut, kLineart};
       w.fields = [](CScanner *s) {
         const auto *f = CutOf(s, 0), *r = CutOf(s, 1);
         // 8.5 inches at 300 dpi are 2550 pixels and 2540 were asked for, which leaves 10 to cut.
         EXPECT_EQ(+f->dwCutRight, 10u);
         EXPECT_EQ(+r->dwCutRight, f->dwCutRight);
         EXPECT_EQ(+r->dwCutLeft, f->dwCutLeft);
         EXPECT_EQ(+r->Pixel, f->Pixel);
       };
     })},
};

void PrintTo(const EdgeRow &row, std::ostream *os) { *os << row.name; }

class EdgeModels : public ::testing::TestWithParam<EdgeRow> {};

TEST_P(EdgeModels, RecordCutsAndLists) {
  const EdgeRow &row = GetParam();
  InquiryBuilder inquiry;
  Rig u;
  // Must be set before setup runs, as rows may write inquiry bytes through this pointer.
  u.inquiry = &inquiry;
  row.setup(u);
  std::unique_ptr<CScanner> s(row.create());
  // The edges go in before SetScanParameter because the scan length it works out depends on them.
  // The model is declared after the Rig and so is destroyed first, which keeps this pointer valid
  // for the model's whole life.
  s->SetNvmData(&u.nvm);
  gSaveScanParameter = u.s.r;
  s->SetScanParameter(u.s);
  tagScanParameter n;
  s->GetNewScanParameter(&n);
  const Want &w = row.want;
  const auto check = modeltest::ExpectIfSet;
  // The cuts of each side are reached through CTwoSidedModel, so a class that doesn't derive from
  // it can't be used in this table. The ASSERT stops the test before a null pointer is used.
  const CTwoSidedModel *t = dynamic_cast<CTwoSidedModel *>(s.get());
  ASSERT_TRUE(t);
  check("XRes", w.xres, n.XRes);
  check("ScanMode", w.mode, n.ScanMode);
  check("blScaleImage", w.scale, s->ScaleImage());
  check("front left", w.frontLeft, t->FrontCut()[kCutLeft]);
  check("front right", w.frontRight, t->FrontCut()[kCutRight]);
  check("rear left", w.rearLeft, t->RearCut()[kCutLeft]);
  check("rear right", w.rearRight, t->RearCut()[kCutRight]);
  // In duplex the expected value is (300 + leading edge difference) * dpi / 600. A difference of
  // 24 at 200 dpi gives 108 lines, and -24 at 300 dpi gives 138.
  check("top lines", w.top, t->FrontCut()[kCutTop]);
  check("side edge difference", w.sideDifference, ModelAccess::SideEdgeDifference(s.get()));
  // Checked by hand because the shared check takes -1 as unset.
  if (w.leadDifference != -999) {
    EXPECT_EQ(ModelAccess::LeadingEdgeDifference(s.get()), w.leadDifference);
  }
  // Line count and length are each split into two 16-bit words, which are joined before comparing.
  check("lines", w.lines, long(uint32_t(n.HiWordLineNum) << 16 | n.LineNum));
  check("length", w.length, long(uint32_t(n.HiWordLength) << 16 | n.Length));
  if (w.checkKinds) {
    for (uint32_t side = 0; side < 2; ++side) {
      uint32_t count = 0;
      CImageProcess_InitializeParameter *list = nullptr;
      s->GetImageProcessVariable(side, &count, &list);
      Kinds k;
      // Collects the kinds in list order, so a right set of steps in the wrong order fails as
      // well.
      for (uint32_t i = 0; i < count; ++i) k.push_back(list[i].dwImageProcessType);
      EXPECT_EQ(k, side == 0 ? w.front : w.rear) << (side ? "rear" : "front");
    }
  }
  // The helpers called from here cast parameter blocks by their expected kind. Skipping them after
  // a failure keeps a wrong list from being read as the wrong structure.
  if (w.fields && !HasFailure()) w.fields(s.get());
}

INSTANTIATE_TEST_SUITE_P(Classic, EdgeModels, ::testing::ValuesIn(kRows),
                         modeltest::RowName<EdgeRow>);

}  // namespace
