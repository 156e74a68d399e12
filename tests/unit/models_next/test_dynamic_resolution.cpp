// The dynamic-resolution models: the native resolution chosen from the
// device's table of resolution pairs, the fixed rule without one, the
// scale-up limit, the pixel boundary and the hardware JPEG mode.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "../models/ModelTestSupport.h"
#include "device/KzGeneration.h"
#include "log/DbgPrint.h"
#include "models/CLustrane_DynamicRes.h"
#include "models/CMorvex_DynamicRes.h"

using namespace kz;
using kztest::InquiryProfile;

namespace {

using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;

constexpr uint16_t kTablePos = 300;
constexpr uint16_t kEatPos = 1024;
constexpr uint16_t kFlatbedTablePos = 400;

void PutTable(InquiryProfile &q, uint16_t pos, const Pairs &pairs) {
  q.Set(pos, uint8_t(pairs.size()));
  for (size_t i = 0; i < pairs.size(); ++i) {
    q.Be16(pos + 1 + 4 * i, pairs[i].first);
    q.Be16(pos + 3 + 4 * i, pairs[i].second);
  }
}

// A feeder-only device (type word 0x0070) with the table at kTablePos.
InquiryProfile Device(const Pairs &pairs) {
  InquiryProfile q;
  q.Be16(54, 0x0070).Be16(94, 75).Be16(60, 600).Be16(62, 600);
  for (int i = 70; i <= 75; ++i) q.Set(i, 8);
  if (!pairs.empty()) {
    q.Be16(64, kTablePos);
    PutTable(q, kTablePos, pairs);
  }
  return q;
}

struct Result {
  uint16_t x, y;
  bool changed;
  uint32_t pixels, lines;
  uint32_t mode;
};

template <class Model>
Result Normalise(const InquiryProfile &q, SCANPARAMETER_UNION p, bool scaleUp = false) {
  Model m;
  EXPECT_TRUE(m.SetInquiryData(q.b.data(), q.eat.data()));
  m.SetAPScanParameter(&p);
  m.blScaleUp = scaleUp ? 1 : 0;
  m.InitializeNewScanParameter();
  const SCANPARAMETER_UNION &d = m.NewScanParameter;
  return Result{d.XRes, d.YRes, m.blScale != 0, d.PixelNum, d.LineNum, d.ScanMode};
}

SCANPARAMETER_UNION Grey(uint16_t x, uint16_t y, uint16_t method = 1) {
  // 2 inches wide, 1 inch long.
  SCANPARAMETER_UNION p = kztest::Param(2, 8, x, y, 2 * x, y);
  p.ScanMethod = method;
  return p;
}

const Pairs kThree = {{200, 200}, {300, 300}, {600, 600}};

struct Row {
  const char *name;
  InquiryProfile device;
  SCANPARAMETER_UNION request;
  bool scaleUp;
  uint16_t x, y;
  bool changed;
};


std::vector<Row> Rows() {
  InquiryProfile flatbed300 = Device(kThree);
  flatbed300.Be16(54, 0x0080).Be16(62, 300);  // flatbed only, flatbed maximum 300
  InquiryProfile twoYs = Device({{300, 300}, {300, 600}});
  InquiryProfile none = Device({});
  InquiryProfile belowMinimum = Device({{50, 50}, {60, 60}});
  InquiryProfile pastRecord = Device({});
  pastRecord.Be16(64, 1150).Set(1150, 5);  // 5 pairs would end at 1171
  InquiryProfile aboveMaximum = Device({{1200, 1200}});
  aboveMaximum.Be16(60, 600);
  return {
      {"300 stays unchanged", Device(kThree), Grey(300, 300), false, 300, 300, false},
      {"250 scans at 300 and scales down", Device(kThree), Grey(250, 250), false, 300, 300, true},
      {"250 with scale-up scans at 200", Device(kThree), Grey(250, 250), true, 200, 200, true},
      {"300 with scale-up scans at 200", Device(kThree), Grey(300, 300), true, 200, 200, true},
      {"400 on a 300 dpi flatbed scans at 300", flatbed300, Grey(400, 400, 0), false, 300, 300, true},
      {"the first pair whose Y covers the request", twoYs, Grey(250, 400), false, 300, 600, true},
      {"no table: 250 becomes 300", none, Grey(250, 250), false, 300, 300, true},
      {"no table: 150 becomes 300 x 200", none, Grey(150, 150), false, 300, 200, true},
      {"no table: 600 stays", none, Grey(600, 600), false, 600, 600, false},
      {"no pair above the minimum: the fixed rule", belowMinimum, Grey(250, 250), false, 300, 300, true},
      {"table past the record: the fixed rule", pastRecord, Grey(150, 150), false, 300, 200, true},
      {"every pair above the maximum: the maximum", aboveMaximum, Grey(250, 250), false, 600, 600, true},
      {"request above every pair: the last", Device(kThree), Grey(1200, 1200), false, 600, 600, true},
  };
}

TEST(DynamicResolution, ChoiceTable) {
  for (const Row &r : Rows()) {
    SCOPED_TRACE(r.name);
    for (int model = 0; model < 2; ++model) {
      Result got = model == 0 ? Normalise<CLustrane_DynamicRes>(r.device, r.request, r.scaleUp)
                              : Normalise<CMorvex_DynamicRes>(r.device, r.request, r.scaleUp);
      EXPECT_EQ(got.x, r.x) << "model " << model;
      EXPECT_EQ(got.y, r.y) << "model " << model;
      EXPECT_EQ(got.changed, r.changed) << "model " << model;
      // Pixels and lines follow the hardware resolution (units of 8).
      if (got.changed) {
        EXPECT_EQ(got.pixels, (2u * got.x + 7) / 8 * 8);
        EXPECT_EQ(got.lines, r.request.Length * got.y / 300u);
      }
    }
  }
}

// The feeder-and-flatbed device on its flatbed takes the table the extended
// ability table points to (20-byte table of the newest generation).
TEST(DynamicResolution, FlatbedTableOfTheExtendedAbilityTable) {
  SelectGeneration(kNewestGeneration);
  InquiryProfile q = Device(kThree);
  q.Be16(54, 0x00A0).Or(125, 0x80).Be16(126, kEatPos);
  q.eat.assign(20, 0);
  q.eat[1] = 20;
  q.eat[4] = uint8_t(kFlatbedTablePos >> 8);
  q.eat[5] = uint8_t(kFlatbedTablePos);
  PutTable(q, kFlatbedTablePos, {{150, 150}, {400, 400}});
  Result fb = Normalise<CLustrane_DynamicRes>(q, Grey(150, 150, 0));
  EXPECT_EQ(fb.x, 150);
  EXPECT_FALSE(fb.changed);
  // The feeder keeps the inquiry's own table.
  Result adf = Normalise<CLustrane_DynamicRes>(q, Grey(150, 150, 1));
  EXPECT_EQ(adf.x, 200);
  EXPECT_TRUE(adf.changed);
  // A table position past the record: the fixed rule.
  q.eat[4] = 0x04, q.eat[5] = 0x80;  // 1152: 1 + 4 x count past 1157
  q.Set(1152, 3);
  Result past = Normalise<CLustrane_DynamicRes>(q, Grey(150, 150, 0));
  EXPECT_EQ(past.x, 300);
  EXPECT_EQ(past.y, 200);
  SelectGeneration(kReferenceGeneration);
}

// A pixel boundary byte of 0 counts as 1.
TEST(DynamicResolution, BoundaryZeroCountsAsOne) {
  InquiryProfile q = Device(kThree);
  q.Set(71, 0);
  SCANPARAMETER_UNION p = Grey(250, 250);
  p.Width = 301;  // 301 x 300 / 300 = 301 pixels
  Result r = Normalise<CLustrane_DynamicRes>(q, p);
  EXPECT_EQ(r.x, 300);
  EXPECT_EQ(r.pixels, 301u);
}

// Colour and grey go to the device's JPEG unless LLDScanRealRaw is set
// (the last line naming it counts); the colour mode's top byte is the
// class's own.
TEST(DynamicResolution, HardwareJpegFollowsLLDScanRealRaw) {
  kztest::ModelConfigFile conf;
  InquiryProfile q = Device(kThree);
  q.Or(52, 0x10).Or(51, 0x01);  // device JPEG for colour and grey
  struct JpegRow {
    const char *conf;
    bool jpeg;
  } rows[] = {{nullptr, true}, {"LLDScanRealRaw 0\n", true}, {"LLDScanRealRaw 1\n", false},
              {"LLDScanRealRaw 1\nLLDScanRealRaw 0\n", true}, {"LLDScanRealRaw 0\nLLDScanRealRaw 1\n", false}};
  for (const JpegRow &r : rows) {
    SCOPED_TRACE(r.conf ? r.conf : "absent");
    if (r.conf) conf.Write(r.conf);
    SCANPARAMETER_UNION colour = kztest::Param(4, 24, 300, 300, 600, 300);
    SCANPARAMETER_UNION grey = Grey(300, 300);
    EXPECT_EQ(Normalise<CLustrane_DynamicRes>(q, colour).mode, r.jpeg ? 0x5000004u : 4u);
    EXPECT_EQ(Normalise<CMorvex_DynamicRes>(q, colour).mode, r.jpeg ? 0x4000004u : 4u);
    EXPECT_EQ(Normalise<CLustrane_DynamicRes>(q, grey).mode, r.jpeg ? 0x6000002u : 2u);
  }
}

}  // namespace
