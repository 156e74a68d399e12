// Page-image and background stage lists of the colour-transfer family:
// the kind sequences of each side and of the background for the common
// requests and transfer types, with the record fields that differ by side
// (repack window and mirror, top cut delay) and the shared records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COrmelin.h"
#include "CPelgrath.h"
#include "CRQPevrel.h"
#include "CThessik.h"
#include "ModelFixtures.h"

namespace {

using namespace classic;
using modeltest::InquiryBuilder;
using modeltest::SParam;
using Kinds = std::vector<uint32_t>;

// Index 0 is the front, 1 the rear and 2 the background, the same numbers that the test passes to
// GetImageProcessVariable. The struct only keeps the pointers it is given and frees nothing.
struct Lists {
  uint32_t count[3];
  CImageProcess_InitializeParameter *list[3];  // front, rear, background
  Kinds Of(unsigned i) const {
    Kinds k;
    for (uint32_t j = 0; j < count[i]; ++j) k.push_back(list[i][j].dwImageProcessType);
    return k;
  }
  // The record of the first stage of a kind in list i.
  template <class T>
  const T *Record(unsigned i, uint32_t kind) const {
    // The cast from pParameter is unchecked, so the caller must name the record type that belongs
    // to the kind. A kind that is not in the list gives nullptr.
    for (uint32_t j = 0; j < count[i]; ++j)
      if (list[i][j].dwImageProcessType == kind) return static_cast<const T *>(list[i][j].pParameter);
    return nullptr;
  }
};

// What a row's setup may change before the scanner exists. An empty conf means that no
// configuration file is written, and nvm starts all zero, so a row sets just the values it needs.
struct Rig {
  SParam s;
  NVMDATA nvm = {};
  InquiryBuilder *inquiry;
  std::string conf;
};

// One case: setup prepares the request, the three kind lists give the expected stages in order,
// and fields looks into the records. A row without record checks passes nullptr for fields, which
// makes an empty std::function that tests false.
struct StageRow {
  const char *name;
  CScanner *(*create)();
  std::function<void(Rig &)> setup;
  Kinds front, rear, background;
  std::function<void(const Lists &)> fields;
};

// The transfer types are static members and outlive a single scanner. Without the reset, a type
// left by one row could carry over into the next.
void ResetFamilyStatics() {
  for (ColourTransferTypes *t : {&CPelgrath::TransferTypes, &COrmelin::TransferTypes, &CThessik::TransferTypes,
                                 &CRQPevrel::TransferTypes})
    *t = ColourTransferTypes{0, 0, 0};
}

// Stage kinds as they appear in dwImageProcessType. kBilinear and kNearest are two kinds, but the
// rows read both through CImageProcess_Parameter_Scale.
constexpr uint32_t kPack = 31, kYcc = 29, kYccGrey = 30, kDiff = 23, kCut = 22, kFill = 34, kBilinear = 19,
                   kNearest = 20, kGrey8 = 6, kLineart = 13, kDiffusion = 15, kUnpack = 26;

// The sign chooses the side: 60 stores 60 in the rear page field, -60 stores 60 in the front page
// field, and the other field stays 0. The amount must fit in 16 bits.
void Duplex(Rig &u, int leadDifference) {
  u.s.Method(4);
  if (leadDifference > 0) u.nvm.LeadingEdgeADFRearPage = uint16_t(leadDifference);
  else u.nvm.LeadingEgdeADFFrontPage = uint16_t(-leadDifference);
}

const StageRow kRows[] = {
    {"colour type 3 without scaling", &CPelgrath::Create, [](Rig &) {}, {kPack, kDiff}, {kPack, kDiff},
     {kPack, kUnpack},
     [](const Lists &l) {
       auto f = l.Record<kz::CImageProcess_Parameter_PevrelCisPack>(0, kPack);
       auto r = l.Record<kz::CImageProcess_Parameter_PevrelCisPack>(1, kPack);
       ASSERT_TRUE(f && r);
       // The sides need separate repack records because blReverse differs: 1 on the front, 0 on
       // the rear.
       EXPECT_NE(f, r);
       // The unary plus turns the member into a temporary value. EXPECT_EQ takes references, which
       // cannot bind to bit-fields or packed members, and the plus also makes small integers print
       // as numbers.
       EXPECT_EQ(+f->dwPixelSize, 3u);
       // At 300 dpi 33/600 inch is 16.5 pixels, and the expected value drops the half.
       EXPECT_EQ(+f->dwLeft, 16u);  // the side edge of 33/600 inch
       EXPECT_EQ(+f->dwPixels, 2550u);
       EXPECT_EQ(+f->blReverse, 1);
       EXPECT_EQ(+r->blReverse, 0);
       EXPECT_NE(l.Record<kz::CImageProcess_Parameter_LineDifference>(0, kDiff),
                 l.Record<kz::CImageProcess_Parameter_LineDifference>(1, kDiff));
       EXPECT_EQ(+l.Record<kz::CImageProcess_Parameter_LineDifference>(0, kDiff)->dwSkipLines[0], 1u);
     }},
    {"colour type 3 duplex, rear leading edge later", &CPelgrath::Create, [](Rig &u) { Duplex(u, 60); },
     {kPack, kDiff, kCut}, {kPack, kDiff, kCut}, {kPack, kUnpack},
     [](const Lists &l) {
       // With the value in the rear field, the front record carries the delay flag and the rear
       // one does not. The cut itself is 30 for a stored difference of 60.
       EXPECT_EQ(+l.Record<kz::CImageProcess_Parameter_CutImage>(0, kCut)->blDelayCutTop, 1);
       EXPECT_EQ(+l.Record<kz::CImageProcess_Parameter_CutImage>(1, kCut)->blDelayCutTop, 0);
       EXPECT_EQ(+l.Record<kz::CImageProcess_Parameter_CutImage>(0, kCut)->dwCutTop, 30u);
       EXPECT_EQ(+l.Record<kz::CImageProcess_Parameter_CutImage>(0, kCut)->dwCutLeft, 0u);
     }},
    {"colour type 3 duplex, front leading edge later", &CPelgrath::Create, [](Rig &u) { Duplex(u, -60); },
     {kPack, kDiff, kCut}, {kPack, kDiff, kCut}, {kPack, kUnpack},
     [](const Lists &l) {
       // The mirror case of the row before: the value is in the front field, so the flag moves to
       // the rear record.
       EXPECT_EQ(+l.Record<kz::CImageProcess_Parameter_CutImage>(0, kCut)->blDelayCutTop, 0);
       EXPECT_EQ(+l.Record<kz::CImageProcess_Parameter_CutImage>(1, kCut)->blDelayCutTop, 1);
     }},
    {"colour type 2", &CPelgrath::Create,
     [](Rig &u) {
       u.conf = "PevrelColorTransferType 2\n";
       u.s.Pixels(2400).r.Width = 2400;
     },
     {kDiff, kCut}, {kDiff, kCut}, {kNearest, kUnpack},
     [](const Lists &l) {
       auto c = l.Record<kz::CImageProcess_Parameter_CutImage>(0, kCut);
       EXPECT_EQ(+c->Pixel, 2580u);
       // Only the sum is fixed here: a line of 2580 pixels less the 2400 requested leaves 180 to
       // cut, however it is split between left and right.
       EXPECT_EQ(+c->dwCutLeft + c->dwCutRight, 180u);
       auto s = l.Record<CImageProcess_Parameter_Scale>(2, kNearest);
       // The background reaches the 2400 pixels by scaling the whole 2580-pixel line, where the
       // page sides cut it.
       EXPECT_EQ(+s->dwSrcWidth, 2580u);
       EXPECT_EQ(+s->dwDestWidth, 2400u);
     }},
    {"colour type 1 at 600 dpi inside the sensor", &CPelgrath::Create, [](Rig &u) { u.s.Res(600, 600).Pixels(5100); },
     {kDiff}, {kDiff}, {kUnpack}, nullptr},
    {"colour type 4", &CPelgrath::Create, [](Rig &u) { u.conf = "PevrelColorTransferType 4\n"; }, {kYcc, kDiff},
     {kYcc, kDiff}, {kYcc, kUnpack},
     [](const Lists &l) {
       auto y = l.Record<kz::CImageProcess_Parameter_YCCToC24>(0, kYcc);
       EXPECT_EQ(+y->Pixel, 2550u);
       // EXPECT_EQ compares doubles exactly, with no tolerance, so a weight that had been rounded
       // to float would fail here.
       EXPECT_EQ(+y->fYCCGPart, 0.587);
       EXPECT_EQ(+y->blApplyGamma, 0);
     }},
    {"colour type 5 duplex", &CPelgrath::Create,
     [](Rig &u) {
       u.conf = "PevrelColorTransferType 5\n";
       Duplex(u, 60);
     },
     {kPack, kYcc, kDiff, kCut}, {kPack, kYcc, kDiff, kCut}, {kPack, kYcc, kUnpack},
     [](const Lists &l) {
       // Type 5 repacks with pixel size 1 and has a kYcc stage after it. Type 3 repacks with pixel
       // size 3 and has no such stage.
       EXPECT_EQ(+l.Record<kz::CImageProcess_Parameter_PevrelCisPack>(0, kPack)->dwPixelSize, 1u);
       EXPECT_EQ(+l.Record<kz::CImageProcess_Parameter_PevrelCisPack>(2, kPack)->dwPixels, 2550u);
     }},
    {"grey without filter made colour, type 5", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Mode(2, 8);
       u.conf = "PevrelColorTransferType 5\n";
     },
     {kPack, kYccGrey}, {kPack, kYccGrey}, {kPack, kYcc, kGrey8}, nullptr},
    {"line art with drop-out colour, duplex", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Mode(0, 1).Method(4).r.ColorFilter = 2;
     },
     {kLineart}, {kLineart}, {kLineart},
     [](const Lists &l) {
       // Even in duplex both sides point to the same line art record, so a change made through one
       // list shows in the other.
       EXPECT_EQ(l.Record<kz::CImageProcess_Parameter_G8ToLineart>(0, kLineart),
                 l.Record<kz::CImageProcess_Parameter_G8ToLineart>(1, kLineart));
     }},
    {"grey without filter, type 3", &CPelgrath::Create, [](Rig &u) { u.s.Mode(2, 8); },
     {kPack, kDiff, kGrey8}, {kPack, kDiff, kGrey8}, {kPack, kGrey8}, nullptr},
    {"scaled scan of unlimited length", &CPelgrath::Create,
     [](Rig &u) {
       // The width of 2550 at the scan resolution becomes 1700 at 200 dpi: 2550 * 200 / 300 =
       // 1700.
       u.s.Res(200, 200).Pixels(1700).r.Width = 2550;
       // All bits set in the low and high words of both the line count and the length stand for an
       // unlimited page.
       u.s.r.LineNum = u.s.r.HiWordLineNum = u.s.r.Length = u.s.r.HiWordLength = 0xFFFF;
     },
     {kPack, kDiff, kBilinear}, {kPack, kDiff, kBilinear}, {kPack, kNearest, kUnpack},
     [](const Lists &l) {
       auto s = l.Record<CImageProcess_Parameter_Scale>(0, kBilinear);
       EXPECT_EQ(s, l.Record<CImageProcess_Parameter_Scale>(1, kBilinear));
       // With no page height known in advance the vertical scale cannot be given as a target
       // height, so the record holds the ratio 200/300 instead.
       EXPECT_EQ(+s->blYByRate, 1);
       EXPECT_EQ(+s->dwYRateFraction[0], 200u);
       EXPECT_EQ(+s->dwYRateFraction[1], 300u);
       EXPECT_EQ(+s->dwDestWidth, 1700u);
     }},
    {"halftone pattern 10 falls back to error diffusion", &CPelgrath::Create,
     [](Rig &u) {
       u.s.Mode(1, 1).r.ColorFilter = 1;
       u.s.r.HTPatternNo = 10;
       u.inquiry->Byte(63, 10);
     },
     {kDiffusion}, {kDiffusion}, {kDiffusion}, nullptr},
    {"grey with drop-out colour: nothing to do", &CPelgrath::Create,
     [](Rig &u) { u.s.Mode(2, 8).r.ColorFilter = 1; }, {}, {}, {}, nullptr},
    {"COrmelin colour type 3: repack only", &COrmelin::Create,
     [](Rig &u) { u.conf = "PevrelColorTransferType 3\n"; }, {kPack}, {kPack}, {kPack, kUnpack},
     [](const Lists &l) {
       EXPECT_EQ(+l.Record<kz::CImageProcess_Parameter_PevrelCisPack>(2, kPack)->dwPixels, 2550u);
     }},
    {"COrmelin colour type 4: conversion only", &COrmelin::Create,
     [](Rig &u) { u.conf = "PevrelColorTransferType 4\n"; },
     {kYcc}, {kYcc}, {kYcc, kUnpack}, nullptr},
    {"CRQPevrel grey request as YCC: colour, line difference, grey", &CRQPevrel::Create,
     [](Rig &u) {
       u.s.Mode(2, 8);
       u.conf = "PevrelColorTransferType 4\n";
     },
     {kYcc, kDiff, kGrey8}, {kYcc, kDiff, kGrey8}, {kYcc, kGrey8}, nullptr},
    {"CThessik colour duplex: cuts only", &CThessik::Create, [](Rig &u) { Duplex(u, 60); }, {kCut}, {kCut},
     {kUnpack}, nullptr},
    {"background of a 600-dpi job off the pixel unit", &CPelgrath::Create,
     [](Rig &u) {
       // One pixel more than in the 5100-pixel row, together with the inquiry byte, adds a
       // kNearest stage to the background, while the page sides keep the same single stage.
       u.s.Res(600, 600).Pixels(5101);
       u.inquiry->Byte(54, 2);
     },
     {kDiff}, {kDiff}, {kNearest, kUnpack}, nullptr},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StageRow. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const StageRow &row, std::ostream *os) { *os << row.name; }

class ColourTransferStages : public ::testing::TestWithParam<StageRow> {
 protected:
  // Cleaning before as well as after each row also covers a file left behind by a run that was
  // aborted before TearDown.
  void SetUp() override {
    modeltest::RemoveConf();
    ResetFamilyStatics();
  }
  void TearDown() override {
    modeltest::RemoveConf();
    ResetFamilyStatics();
  }
};

TEST_P(ColourTransferStages, KindsAndRecords) {
  const StageRow &row = GetParam();
  InquiryBuilder inquiry;
  Rig u;
  // The pointer has no initial value, and some setups write through it, so it must be set before
  // setup runs.
  u.inquiry = &inquiry;
  row.setup(u);
  // The file has to exist before the scanner is created and given its parameters. Rows without
  // conf run with no file at all, and so show the type the class takes by itself.
  if (!u.conf.empty()) modeltest::WriteConf(u.conf);
  std::unique_ptr<CScanner> s(row.create());
  // The scanner gets the address of a local. Since u is declared before s, it is destroyed after
  // it, and the pointer stays valid for the scanner's whole life.
  s->SetNvmData(&u.nvm);
  // This global is not part of the reset in SetUp, but each run overwrites it here with its own
  // request before the parameters are set.
  gSaveScanParameter = u.s.r;
  s->SetScanParameter(u.s);
  Lists l;
  s->GetImageProcessVariable(0, &l.count[0], &l.list[0]);
  s->GetImageProcessVariable(1, &l.count[1], &l.list[1]);
  s->GetImageProcessVariable(2, &l.count[2], &l.list[2]);
  EXPECT_EQ(l.Of(0), row.front) << "front";
  EXPECT_EQ(l.Of(1), row.rear) << "rear";
  EXPECT_EQ(l.Of(2), row.background) << "background";
  // The callbacks use the result of Record mostly without a null check. Skipping them after a
  // mismatch keeps a missing stage from turning into a crash.
  if (row.fields && !HasFailure()) row.fields(l);
}

INSTANTIATE_TEST_SUITE_P(Classic, ColourTransferStages, ::testing::ValuesIn(kRows),
                         modeltest::RowName<StageRow>);

}  // namespace
