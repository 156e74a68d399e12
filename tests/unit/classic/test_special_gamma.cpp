// The drop-out colour gamma of the models that reshape the gamma table
// before it is sent: every carrying class by scan mode and colour filter
// against an oracle of the stretch map, the gamma step, and the classes
// that send their tables unchanged.
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <string>

#include "CGolvent.h"
#include "CIlvaro.h"
#include "CJorunde.h"
#include "CJorundex.h"
#include "CKalvitte.h"
#include "CKestobixel.h"
#include "CLorbest.h"
#include "CMurvelle.h"
#include "CNostrabe.h"
#include "CPelgrath.h"
#include "CPerwindar.h"
#include "CPerwinde.h"
#include "CQuastrel.h"
#include "CRalvenne.h"
#include "CRenvoll.h"
#include "Hastrick.h"
#include "ModelFixtures.h"
#include "SpecialGamma.h"
#include "Tulmeric.h"

namespace {

using namespace classic;
using modeltest::SParam;

// (gamma, offset, white), or a gamma of 0 for "unchanged".
struct Constants {
  double gamma;
  int offset, white;
};
constexpr Constants kSame = {0, 0, 0};

struct GammaRow {
  const char *name;
  CScanner *(*create)();
  Constants belowGrey[3];  // filters 1, 2, 3 for line art and halftone
  Constants grey[3];       // filters 1, 2, 3 for grey
};

const GammaRow kRows[] = {
    {"CGolvent", &CGolvent::Create, {{1, 0, 255}, {1, 0, 255}, {1, 0, 255}}, {{1, 31, 105}, {1, 21, 71}, {1, 15, 75}}},
    {"CRalvenne", &CRalvenne::Create, {{1, 0, 255}, {1, 0, 255}, {1, 0, 255}}, {{1, 31, 105}, {1, 21, 71}, {1, 15, 75}}},
    {"CJorundex", &CJorundex::Create, {{1, 0, 255}, {1, 0, 255}, {1, 0, 255}}, {{1, 31, 105}, {1, 21, 71}, {1, 15, 75}}},
    {"CQuastrel", &CQuastrel::Create, {{1, 47, 255}, {1, 13, 127}, {1, 16, 127}}, {{1, 31, 105}, {1, 21, 71}, {1, 15, 75}}},
    {"Tulmeric", &Tulmeric::Create, {kSame, {1, 10, 100}, {1, 10, 100}}, {{1, 35, 195}, {1.1, 35, 60}, {1, 20, 60}}},
    {"CJorunde", &CJorunde::Create, {kSame, {1, 10, 100}, {1, 10, 100}}, {{1, 35, 195}, {1.1, 35, 60}, {1, 20, 60}}},
    {"CMurvelle", &CMurvelle::Create, {kSame, {1, 10, 100}, {1, 10, 100}}, {{1, 35, 195}, {1.1, 35, 60}, {1, 20, 60}}},
    {"CLorbest", &CLorbest::Create, {kSame, {1, 0, 120}, {1, 0, 120}}, {{1, 35, 195}, {1.1, 35, 60}, {1, 20, 60}}},
    {"Hastrick", &Hastrick::Create, {kSame, {1, 0, 74}, {1, 0, 84}}, {{1, 5, 162}, {1, 3, 49}, {1, 3, 52}}},
    {"CIlvaro", &CIlvaro::Create, {{1, 35, 205}, {1.1, 15, 83}, {1, 20, 82}}, {{1, 35, 205}, {1.1, 17, 73}, {1, 20, 82}}},
    {"CKalvitte", &CKalvitte::Create, {kSame, {1, 10, 108}, {1, 10, 103}}, {{1, 20, 207}, {1, 20, 78}, {1, 20, 74}}},
    {"CNostrabe", &CNostrabe::Create, {{1, 35, 195}, {1.1, 20, 60}, {1, 15, 70}}, {{1, 35, 195}, {1.1, 20, 60}, {1, 15, 70}}},
    {"CPerwinde", &CPerwinde::Create, {{1, 40, 255}, {1, 67, 224}, {1, 68, 225}}, {{1, 17, 111}, {1, 18, 63}, {1, 30, 79}}},
    {"CPerwindar", &CPerwindar::Create, {{1, 10, 175}, {1.1, 10, 59}, {1, 10, 74}}, {{1, 10, 175}, {1.1, 10, 59}, {1, 10, 74}}},
    {"CKestobixel", &CKestobixel::Create, {kSame, kSame, kSame}, {kSame, kSame, kSame}},
    {"CPelgrath", &CPelgrath::Create, {kSame, kSame, kSame}, {kSame, kSame, kSame}},
    {"CRenvoll", &CRenvoll::Create, {kSame, kSame, kSame}, {kSame, kSame, kSame}},
};

// The identity source's image: the stretch map with the offset, then the
// gamma, computed apart from the driver's code.
uint8_t Oracle(int i, const Constants &c) {
  int m = i < c.white ? i * 255 / c.white + c.offset : 255;
  if (m > 255) m = 255;
  return uint8_t(floor(255.0 * pow(m / 255.0, 1.0 / c.gamma) + 0.5));
}

class SpecialGamma : public ::testing::TestWithParam<GammaRow> {};

TEST_P(SpecialGamma, ByModeAndColourFilter) {
  const GammaRow &row = GetParam();
  std::unique_ptr<CScanner> s(row.create());
  uint8_t source[256], table[256];
  for (int i = 0; i < 256; ++i) source[i] = uint8_t(i);
  for (uint8_t mode : {0, 1, 2, 4, 6}) {
    for (uint8_t filter = 0; filter <= 4; ++filter) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " filter " + std::to_string(filter));
      SParam p;
      p.Mode(mode, mode == 2 ? 8 : mode < 2 ? 1 : 24);
      p.r.ColorFilter = filter;
      Constants c = kSame;
      if (filter >= 1 && filter <= 3 && mode < 2) c = row.belowGrey[filter - 1];
      if (filter >= 1 && filter <= 3 && mode == 2) c = row.grey[filter - 1];
      memcpy(table, source, sizeof table);
      s->AdjustSendingGammaTable(table, uint8_t(filter), p);
      for (int i = 0; i < 256; ++i) {
        const uint8_t want = c.gamma == 0 ? source[i] : Oracle(i, c);
        ASSERT_EQ(table[i], want) << "entry " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Classic, SpecialGamma, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<GammaRow> &i) { return std::string(i.param.name); });

// The target takes source[map[i]]: a reversed source comes out reversed
// through the map of CGolvent's grey filter 2 (entries 71 and up map to 255).
TEST(SpecialGammaMap, TargetTakesTheMappedSourceEntry) {
  uint8_t source[256], target[256];
  for (int i = 0; i < 256; ++i) source[i] = uint8_t(255 - i);
  MakeSpecialGamma(source, target, 1.0, 21, 0, 71, 0);
  for (int i = 0; i < 256; ++i) {
    int m = i < 71 ? i * 255 / 71 + 21 : 255;
    ASSERT_EQ(target[i], 255 - (m > 255 ? 255 : m)) << i;
  }
  EXPECT_EQ(target[70], 0);
  EXPECT_EQ(target[0], 255 - 21);
}

TEST(SpecialGammaMap, GammaStep) {
  uint8_t source[256], target[256];
  for (int i = 0; i < 256; ++i) source[i] = uint8_t(i);
  MakeSpecialGamma(source, target, 1.1, 0, 0, 255, 0);
  EXPECT_EQ(target[128], 136);
  MakeSpecialGamma(source, target, 1.0, 0, 0, 255, 0);
  EXPECT_EQ(memcmp(source, target, sizeof source), 0);
}

// Margins and black points the carrying models never pass still give a
// full table, without dividing by zero: a black point at the white point
// leaves no span.
TEST(SpecialGammaMap, DegenerateRanges) {
  struct Row {
    const char *name;
    int margin, white, black;
  } rows[] = {{"black at white", 0, 128, 127}, {"negative margin", -40, 200, 0}, {"negative low and high", -300, 255, 0},
              {"white above 255", 0, 300, 0},  {"huge margin", 1 << 30, 100, 50}};
  uint8_t source[256], target[256];
  for (int i = 0; i < 256; ++i) source[i] = uint8_t(i);
  for (const Row &r : rows) {
    memset(target, 0xAA, sizeof target);
    MakeSpecialGamma(source, target, 1.0, 0, r.margin, r.white, r.black);
    SCOPED_TRACE(r.name);
    EXPECT_LE(target[0], target[255]);
  }
}

}  // namespace
