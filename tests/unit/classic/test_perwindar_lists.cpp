// CPerwindar's page and background lists on both sides: the same stages,
// each side with its own software gamma tables.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "CPerwindar.h"
#include "KzDrvState.h"
#include "ModelFixtures.h"

namespace {

using namespace classic;
using modeltest::InquiryBuilder;
using modeltest::SParam;

// Fetches one list, appends the type of each stage to kinds in list order, and returns the
// parameter of the type 28 stage, or null if the list has none.
const kz::CImageProcess_Parameter_SWGamma *GammaOf(CScanner *s, uint32_t index, std::vector<uint32_t> *kinds) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  s->GetImageProcessVariable(index, &count, &list);
  const kz::CImageProcess_Parameter_SWGamma *gamma = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    kinds->push_back(list[i].dwImageProcessType);
    // pParameter is untyped, so the cast is valid only after the type has been checked.
    if (list[i].dwImageProcessType == 28) gamma = static_cast<const kz::CImageProcess_Parameter_SWGamma *>(list[i].pParameter);
  }
  return gamma;
}

TEST(PerwindarLists, GammaTablesPerSide) {
  // Table t is filled with t * 16 + 1, so a single byte names its source: 33 is table 2 and 97 is
  // table 6.
  for (unsigned t = 0; t < 8; ++t) memset(bGammaTable[t], int(t * 16 + 1), 256);
  struct Row {
    const char *name;
    uint8_t mode, bits, filter;
    // Colour takes tables 1 to 3 for the front and 5 to 7 for the rear. Grey uses one table,
    // picked by the colour filter, and the other two entries stay 0.
    uint8_t front[3], rear[3];  // first byte of each table the stage holds
    std::vector<uint32_t> page, background;
  } rows[] = {
      {"grey with colour filter 2", 2, 8, 2, {2 * 16 + 1, 0, 0}, {6 * 16 + 1, 0, 0}, {28}, {28}},
      {"colour", 4, 24, 0, {17, 33, 49}, {81, 97, 113}, {28}, {28, 26}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    InquiryBuilder inquiry;
    std::unique_ptr<CScanner> s(CPerwindar::Create());
    SParam p;
    p.Mode(r.mode, r.bits).Method(4).r.ColorFilter = r.filter;
    gSaveScanParameter = p.r;
    s->SetScanParameter(p);
    for (uint32_t side = 0; side < 2; ++side) {
      std::vector<uint32_t> page, background;
      const auto *pg = GammaOf(s.get(), side, &page);
      // Indexes 0 and 1 are the page lists of front and rear, 2 and 3 their background lists.
      const auto *bg = GammaOf(s.get(), side + 2, &background);
      EXPECT_EQ(page, r.page);
      EXPECT_EQ(background, r.background);
      ASSERT_TRUE(pg && bg);
      const uint8_t *want = side ? r.rear : r.front;
      for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(+pg->bGammaTable[i][0], want[i]) << "page side " << side << " table " << i;
        EXPECT_EQ(+bg->bGammaTable[i][0], want[i]) << "background side " << side << " table " << i;
      }
    }
  }
  // The tables are global, so they are cleared for the tests that follow.
  memset(bGammaTable, 0, sizeof bGammaTable);
}

}  // namespace
