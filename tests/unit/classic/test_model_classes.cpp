// The model classes of the classic driver, one table row per class: the
// factory gives the class, its feature set, constructor values and engine
// constants (transfer sizes, duplex mode, de-multiplexing, line boundary,
// flash RAM read type, endorser cancel level, per-side lists); every object
// is deleted through a CScanner pointer.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <typeinfo>

#include "ModelFixtures.h"
#include "CBrovenbu.h"
#include "CBrovenk.h"
#include "CBrovenka.h"
#include "CBrovenkex.h"
#include "CBrovenko.h"
#include "CCaspenar.h"
#include "CCaspenor.h"
#include "CColourTransferFamily.h"
#include "CConfigurableTransferModel.h"
#include "CEdgeCompensatingModel.h"
#include "CEskalde.h"
#include "CEstrun.h"
#include "CGolvent.h"
#include "CGravolt.h"
#include "CIlvaro.h"
#include "CInterleavedDuplexModel.h"
#include "CJastrel.h"
#include "CJorunde.h"
#include "CJorundex.h"
#include "CKalvitte.h"
#include "CKestobi.h"
#include "CKestobix.h"
#include "CKestobixel.h"
#include "CKrestle.h"
#include "CLineDifferenceModel.h"
#include "CLorbest.h"
#include "CMurvelle.h"
#include "CNetworkMFP.h"
#include "CNevrasso.h"
#include "CNostrabe.h"
#include "COrmelin.h"
#include "COxelund.h"
#include "CPelgrath.h"
#include "CPelgrune.h"
#include "CPerwindar.h"
#include "CPerwinde.h"
#include "CQuastrel.h"
#include "CRQBrennixKarvo.h"
#include "CRQPevrel.h"
#include "CRalvenne.h"
#include "CRenvolbu.h"
#include "CRenvolda.h"
#include "CRenvoldex.h"
#include "CRenvolga.h"
#include "CRenvolko.h"
#include "CRenvoll.h"
#include "CRenvollNoBatch.h"
#include "CRenvollex.h"
#include "CRenvollit.h"
#include "CRimbald.h"
#include "CSornavi.h"
#include "CSornavi_600WITH300.h"
#include "CThessik.h"
#include "CTwoSidedModel.h"
#include "CUlbrane.h"
#include "CUvarell.h"
#include "CVantrosk.h"
#include "CWendrake.h"
#include "CWerrin.h"
#include "CYarvoss.h"
#include "CYarvossel.h"
#include "CYostrel.h"
#include "Hastrick.h"
#include "Hollitz.h"
#include "Tulmeric.h"

namespace {

using namespace classic;
using modeltest::InquiryBuilder;
using modeltest::ModelAccess;
using modeltest::SParam;

// Expected values for one class. The fields are filled by position, so their order here has to
// match the argument order in kClasses; several neighbours share a type, and a swap would still
// compile.
struct ClassRow {
  const char *name;
  CScanner *(*create)();
  // Compared with the dynamic type of the created object, so a factory that returns a base or
  // sibling class fails even if its constants agree.
  const std::type_info *type;
  // Feature numbers separated by blanks. Their order carries no meaning, since they are read into
  // a set.
  const char *features;
  uint8_t quality;
  uint32_t transferSize;
  // The value stored in the object. What a given scan gets is asked separately and can differ:
  // CBrovenka stores 3, uses 3 for colour and 5 for JPEG.
  uint32_t duplexMode;
  // It is 3 in the two rows that list feature 48 and 1 elsewhere. CBrovenkex, with 47 but not 48,
  // stays at 1.
  uint8_t endorserLevel;
  uint32_t flashRamType;
  // Expected from GetDuplexMode for a method 4 record, first in the default colour mode, then in
  // both JPEG modes. CKestobixel and CGolvent show why they are apart: 0 for colour but 5 for
  // JPEG.
  uint32_t duplexModeColour, duplexModeJpeg;
  uint32_t lineBoundary;     // colour flatbed record
  uint32_t deMuxUnit;        // YCC 4:2:0 record, interlace word 3 (0: none)
  // Expected transfer sizes for 8-bit grey and for device JPEG. Grey is usually a third of
  // transferSize, rounded down, as 8 bits stand against 24: 262144 / 3 = 87381. CUvarell, CEstrun,
  // CEskalde and CNetworkMFP do not scale, so their grey size equals the full size.
  uint32_t transfer8, transferJpeg;
  // Whether the rear side has its own list instead of sharing the front's, for lists 0 and 1 and
  // for lists 2 and 3.
  bool separateRearList, separateRearBackground;
};

// GoogleTest finds this by the argument's namespace and prints the class name for a failing row.
// Without it the row would be shown as raw bytes.
void PrintTo(const ClassRow &row, std::ostream *os) { *os << row.name; }

// Takes the name, factory and type from one token, so the three cannot drift apart. The remaining
// arguments follow the fields from features onwards. Trailing values left out would silently
// become 0 or false, so a new row must give every one.
#define ROW(cls, ...) ClassRow{#cls, &cls::Create, &typeid(cls), __VA_ARGS__}

// Families share most of their constants, so a row that departs from its neighbours does so on
// purpose. CJorundex gets 131072 for JPEG against 3145728 in the rows around it, CGravolt has
// duplex mode 4 instead of 3, and CPerwindar is the only row with a separate rear background list.
// Copying a neighbour's row for a new class would hide such a difference.
const ClassRow kClasses[] = {
      ROW(CBrovenka, "9 10 11 13 16 17 20 37 38 50 51 53", 0, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CRenvolda, "9 10 11 13 16 17 20 37 38 50", 1, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CRenvoldex, "9 10 11 13 16 17 20 37 38 50 47 48", 1, 0x40000, 3, 3, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(COxelund, "9 10 11 13 16 17 20 37 38 36", 1, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CVantrosk, "9 10 11 13 16 17 20 37 38 49 50", 1, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CSornavi, "9 10 11 13 16 17 20 37 38 50 51 53 40", 1, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CYarvossel, "9 10 11 13 16 17 20 37 38 49 50 51 53", 0, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CWendrake, "9 10 11 13 16 17 30 20 37 38 49 50", 1, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CPerwinde, "9 10 11 13 16 17 30 20 37 38 49 50", 1, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CCaspenar, "9 10 11 13 16 17 30 20 37 38 49 50 61", 1, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CCaspenor, "9 10 11 13 16 17 30 20 37 38 49 50 61", 1, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, true, false),
      ROW(CQuastrel, "9 10 11 13 16 17 30 20 37 38 49 50 61 39", 1, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, true, false),
      ROW(CSornavi_600WITH300, "9 10 11 13 16 17 20 37 38 50 51 53", 1, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CBrovenkex, "9 10 11 13 16 17 20 37 38 50 47 51 53", 0, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CMurvelle, "9 10 11 13 16 17 20 37 38 50 51 53 36", 0, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CGravolt, "9 10 11 13 16 17 20 37 38 50 51 52", 0, 0x40000, 4, 1, 3, 4, 5, 4, 6, 87381, 262144, false, false),
      ROW(CNostrabe, "9 10 11 13 16 17 20 37 38 50 51 53 39 36 61", 1, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CPerwindar, "9 10 11 13 16 17 31 20 37 38 50 51 53 44 61", 0, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, true, true),
      ROW(CLorbest, "9 10 11 13 16 17 20 37 38 50 36", 1, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CRalvenne, "9 10 11 13 16 17 20 37 38 50 51 53 40 61 39", 1, 0x40000, 3, 1, 3, 3, 5, 4, 6, 87381, 262144, false, false),
      ROW(CRenvoll, "8 19 10 13 9", 1, 0x40000, 0, 1, 0, 0, 0, 1, 0, 87381, 262144, false, false),
      ROW(CRenvollit, "1 2 3 4 6 8 9 10 11 13 14 16 17 18 24 33", 1, 0x80000, 0, 1, 0, 0, 0, 1, 0, 174762, 524288, false, false),
      ROW(CRenvollex, "1 2 3 4 6 9 10 11 13 16 17 18 40 20 47 48 24 33", 1, 0x80000, 0, 3, 0, 0, 0, 1, 0, 174762, 524288, false, false),
      ROW(CRenvollNoBatch, "7 8 10 13 9", 1, 0x40000, 0, 1, 0, 0, 0, 1, 0, 87381, 262144, false, false),
      ROW(CRenvolko, "1 2 3 4 6 9 10 11 13 14 16 17 18 24 33", 1, 0x80000, 0, 1, 0, 0, 0, 1, 0, 174762, 524288, false, false),
      ROW(CRenvolbu, "1 2 3 4 6 9 10 11 13 14 16 17 18 24 33", 1, 0x80000, 0, 1, 0, 0, 0, 1, 0, 174762, 524288, false, false),
      ROW(CBrovenk, "7 8 9 10 13", 1, 0x40000, 0, 1, 0, 0, 0, 1, 0, 87381, 262144, false, false),
      ROW(CBrovenko, "7 9 10 11 13 14 16 17 18", 1, 0x200000, 0, 1, 0, 0, 0, 1, 0, 699050, 2097152, false, false),
      ROW(CBrovenbu, "7 9 10 11 13 14 16 17 18", 1, 0x80000, 0, 1, 0, 0, 0, 1, 0, 174762, 524288, false, false),
      ROW(CYarvoss, "10 11 13 17", 1, 0x1000000, 0, 1, 0, 0, 0, 1, 0, 5592405, 16777216, false, false),
      ROW(Hastrick, "1 2 3 4 6 8 9 10 11 13 14 16 17 18 39 24 33 36", 1, 0x80000, 0, 1, 0, 0, 0, 1, 0, 174762, 524288, false, false),
      ROW(Tulmeric, "8 9 10 11 13 14 16 17 18 39 36", 1, 0x200000, 0, 1, 0, 0, 0, 1, 0, 699050, 2097152, false, false),
      ROW(CUvarell, "8 10 13 42 43 40 44 45 46 54", 1, 0x10000, 0, 1, 0, 0, 0, 1, 0, 65536, 65536, false, false),
      ROW(CEstrun, "8 9 10 13 42 43 40 44 45 46 54 59 60", 1, 0x10000, 0, 1, 0, 0, 0, 1, 0, 65536, 65536, false, false),
      ROW(CEskalde, "8 10 13 42 43 40 44 45 46 54 59 60", 1, 0x200000, 0, 1, 0, 0, 0, 1, 0, 2097152, 2097152, false, false),
      ROW(CNetworkMFP, "8 10 13 42 43 40 44 45 46 54 55", 1, 0x10000, 0, 1, 0, 0, 0, 1, 0, 65536, 65536, false, false),
      ROW(CKestobi, "9 17 10 11 13 23 27 29 15 30 16 20 25 31", 1, 0x10000, 1, 1, 0, 1, 1, 16, 1, 21845, 65536, true, false),
      ROW(CKestobix, "9 17 10 11 13 26 29 15 30 16 20 31", 1, 0x10000, 1, 1, 0, 1, 1, 16, 1, 21845, 65536, true, false),
      ROW(Hollitz, "9 17 10 11 13 23 27 29 15 30 16 20 25 31", 1, 0x10000, 1, 1, 0, 1, 1, 16, 1, 21845, 65536, true, false),
      ROW(CKrestle, "9 17 10 11 13 26 29 15 30 16 20 31", 1, 0x10000, 1, 1, 0, 1, 1, 16, 1, 21845, 65536, true, false),
      ROW(CUlbrane, "9 17 10 11 13 26 29 15 30 16 20 31", 1, 0x10000, 1, 1, 0, 1, 1, 16, 1, 21845, 65536, true, false),
      ROW(CRenvolga, "9 17 10 11 13 26 29 15 30 16 20 31", 1, 0x10000, 1, 1, 0, 1, 1, 16, 1, 21845, 65536, true, false),
      ROW(CJastrel, "9 17 10 11 13 26 29 30 16 20", 1, 0x10000, 1, 1, 0, 1, 1, 16, 1, 21845, 65536, true, false),
      ROW(CNevrasso, "9 17 10 11 13 26 29 15 30 16 20 31", 1, 0x10000, 1, 1, 0, 1, 1, 16, 1, 21845, 65536, true, false),
      ROW(CKestobixel, "9 17 10 11 13 26 30 16 20 31", 1, 0x10000, 0, 1, 0, 0, 5, 1, 1, 21845, 65536, true, false),
      ROW(CGolvent, "9 17 10 11 13 26 30 16 20 31", 1, 0x10000, 0, 1, 0, 0, 5, 1, 1, 21845, 65536, true, false),
      ROW(CPelgrath, "9 10 11 13 30 17 31 20 37 38 40", 0, 0x300000, 3, 1, 3, 3, 5, 4, 6, 1048576, 3145728, true, false),
      ROW(CPelgrune, "9 10 11 13 30 17 31 20 37 38 40", 0, 0x300000, 3, 1, 3, 3, 5, 4, 6, 1048576, 3145728, true, false),
      ROW(CYostrel, "9 10 11 13 30 17 31 20 37 38 40", 0, 0x300000, 3, 1, 3, 3, 5, 4, 6, 1048576, 3145728, true, false),
      ROW(CRimbald, "9 10 11 13 30 17 31 20 37 38 40", 0, 0x300000, 3, 1, 3, 3, 5, 4, 6, 1048576, 3145728, true, false),
      ROW(COrmelin, "9 10 11 13 30 17 31 20 37 38 40", 0, 0x300000, 3, 1, 3, 3, 5, 4, 6, 1048576, 3145728, true, false),
      ROW(CWerrin, "9 10 11 13 30 17 36 31 20 37 38 40 61", 0, 0x300000, 3, 1, 3, 3, 5, 4, 6, 1048576, 3145728, true, false),
      ROW(CJorunde, "9 10 11 13 30 17 36 31 20 37 38 40 61", 0, 0x300000, 3, 1, 3, 3, 5, 4, 6, 1048576, 3145728, true, false),
      ROW(CThessik, "9 10 11 13 30 17 31 20 37 38 40", 0, 0x300000, 3, 1, 3, 3, 5, 4, 6, 1048576, 3145728, true, false),
      ROW(CKalvitte, "9 10 11 13 30 17 36 31 20 37 38 40 61", 0, 0x300000, 3, 1, 3, 3, 5, 4, 6, 1048576, 3145728, true, false),
      ROW(CJorundex, "9 10 11 13 30 16 17 31 20 37 38 40", 0, 0x300000, 3, 1, 3, 3, 5, 4, 6, 1048576, 131072, true, false),
      ROW(CIlvaro, "9 10 11 13 30 16 17 31 20 37 38 40 61", 0, 0x300000, 3, 1, 3, 3, 5, 4, 6, 1048576, 3145728, true, false),
      ROW(CRQPevrel, "9 10 11 13 30 17 57 20 37 38 40 56 63 64", 0, 0x300000, 3, 1, 3, 3, 5, 4, 6, 1048576, 3145728, true, false),
      ROW(CRQBrennixKarvo, "9 10 11 13 30 17 57 20 37 38 40 56 63 61 65", 0, 0x300000, 3, 1, 3, 3, 5, 4, 6, 1048576, 3145728, true, false),
};

// Turns a feature string into a set. Reading stops at the first thing that is not a number, so a
// typing error drops the rest of the list, and a number given twice counts once.
std::set<uint32_t> Numbers(const char *list) {
  std::set<uint32_t> s;
  std::istringstream in(list);
  for (uint32_t n; in >> n;) s.insert(n);
  return s;
}

class ModelClasses : public ::testing::TestWithParam<ClassRow> {
 protected:
  // A configuration file left by another test could change the transfer size, and it is read when
  // the object is made. It therefore has to be gone before the test body calls the factory.
  void SetUp() override { modeltest::RemoveConf(); }
};

TEST_P(ModelClasses, FactoryFeaturesAndConstants) {
  const ClassRow &row = GetParam();
  // Declared before the scanner, so it is built first and destroyed after it.
  InquiryBuilder inquiry;
  std::unique_ptr<CScanner> s(row.create());
  // A fatal check, because the lines below dereference the pointer.
  ASSERT_TRUE(s);
  EXPECT_TRUE(typeid(*s) == *row.type);
  const std::set<uint32_t> features = Numbers(row.features);
  // Goes through every number up to kMaxFeature, not just the listed ones, so a feature the class
  // has but the row lacks fails too. For CYarvoss, 10, 11, 13 and 17 must be set and 9 must not. A
  // listed number above kMaxFeature would not be checked.
  for (uint32_t n = 1; n <= kMaxFeature; ++n) EXPECT_EQ(s->GetFeature(n), features.count(n) == 1) << "feature " << n;
  EXPECT_EQ(s->GetQualityMode(), row.quality);
  EXPECT_EQ(s->TransferSizeSetting(), row.transferSize);
  EXPECT_EQ(s->DuplexModeSetting(), row.duplexMode);
  // The same for every row, as none of them lists feature 62, which the multi-feed test below ties
  // to style 2.
  EXPECT_EQ(s->GetDuplexMultiFeedStyle(), 0u);
  EXPECT_EQ(s->GetEndorserErrorCancelLevel(), row.endorserLevel);
  EXPECT_EQ(s->GetFlashRAMCCDType(), row.flashRamType);
  EXPECT_EQ(s->GetDuplexMode(SParam().Method(4)), row.duplexModeColour);
  // Modes 8 with 24 bits and 11 with 8 bits are the colour and grey forms of JPEG. They share one
  // expected value, so a class that treats only one of them as JPEG fails.
  EXPECT_EQ(s->GetDuplexMode(SParam().Method(4).Mode(8, 24)), row.duplexModeJpeg);
  EXPECT_EQ(s->GetDuplexMode(SParam().Method(4).Mode(11, 8)), row.duplexModeJpeg);
}

TEST_P(ModelClasses, TransferSizesLineBoundaryAndDeMux) {
  const ClassRow &row = GetParam();
  InquiryBuilder inquiry;
  std::unique_ptr<CScanner> s(row.create());
  // A reference into the scanner itself. Each assignment to n changes the scan the next getter
  // answers for, without making a new object, so the order of assignments and checks matters.
  tagScanParameter &n = ModelAccess::New(s.get());
  n = SParam().r;
  // The default record is 24-bit colour, the depth for which the stored size applies unscaled.
  EXPECT_EQ(s->GetTransferSize(), row.transferSize) << "24-bit colour";
  EXPECT_EQ(s->GetLineBoundary(), row.lineBoundary);
  n = SParam().Mode(2, 8).r;
  EXPECT_EQ(s->GetTransferSize(), row.transfer8) << "8-bit grey";
  n = SParam().Mode(8, 24).r;
  EXPECT_EQ(s->GetTransferSize(), row.transferJpeg) << "device JPEG";

  // Set only now, after the sizes and the line boundary have been checked, because the
  // de-multiplexing answer is the one expected for interlace word 3.
  inquiry.Word(142, 3);
  n = SParam().Method(4).Mode(6, 12).r;
  // Copies the same record into the saved parameters as well, so that the new and the saved scan
  // agree when the unit is asked for.
  ModelAccess::Save(s.get()) = n;
  // 9 is not an expected result in any row, so a getter that leaves its outputs untouched is
  // caught. This matters most for the rows that expect 0, where a start value of 0 would pass
  // unnoticed.
  uint8_t inLines = 9;
  uint32_t unit = 9;
  s->GetDeMuxDuplexInformation(&inLines, &unit);
  EXPECT_EQ(unit, row.deMuxUnit);
  // The line flag follows the unit: 1 for the rows with unit 6 or 1, and 0 where the unit is 0.
  EXPECT_EQ(inLines, row.deMuxUnit ? 1 : 0);
}

TEST_P(ModelClasses, StageListsPerSide) {
  const ClassRow &row = GetParam();
  std::unique_ptr<CScanner> s(row.create());
  // Neither array is initialised, so GetImageProcessVariable has to write the count and the
  // pointer for every index, including 4, which has no list.
  uint32_t count[5];
  CImageProcess_InitializeParameter *list[5];
  for (uint32_t i = 0; i < 5; ++i) s->GetImageProcessVariable(i, &count[i], &list[i]);
  EXPECT_TRUE(list[0] != nullptr && list[2] != nullptr);
  // Compares addresses, not contents. Equal pointers mean that both sides share one list, so a
  // change made for the front also reaches the rear; a separate copy with the same stages counts
  // as separate.
  EXPECT_EQ(list[0] != list[1], row.separateRearList);
  EXPECT_EQ(list[2] != list[3], row.separateRearBackground);
  // Index 4 is past the two front and rear pairs and has to answer with an empty result rather
  // than stale values.
  EXPECT_EQ(count[4], 0u);
  EXPECT_EQ(list[4], nullptr);
}

// The row name becomes part of the test name, which GoogleTest requires to be unique and made of
// letters, digits and underscores. The class names meet this, but listing one class twice would
// not.
INSTANTIATE_TEST_SUITE_P(Classic, ModelClasses, ::testing::ValuesIn(kClasses),
                         [](const ::testing::TestParamInfo<ClassRow> &i) { return std::string(i.param.name); });

// Multi-feed style 2 is decided at construction by the feature set just
// built: a CSornavi list with feature 62 gets it, the CBrovenka base not.
TEST(ModelClassMultiFeed, StyleFollowsFeature62) {
  // The two lists differ only in 62, so a different style between the two CSornavi objects can
  // come from nothing else. The third row gives the same list to CBrovenka and shows that the
  // feature alone is not enough.
  const Device_Features with62[] = {9, 10, 62, 0};
  const Device_Features without[] = {9, 10, 0};
  struct Row {
    const char *name;
    std::unique_ptr<CScanner> s;
    uint32_t style;
  } rows[] = {{"CSornavi with 62", std::make_unique<CSornavi>(with62), 2},
              {"CSornavi without", std::make_unique<CSornavi>(without), 0},
              {"CBrovenka with 62", std::make_unique<CBrovenka>(with62), 0}};
  for (const Row &r : rows) EXPECT_EQ(r.s->GetDuplexMultiFeedStyle(), r.style) << r.name;
}

}  // namespace
