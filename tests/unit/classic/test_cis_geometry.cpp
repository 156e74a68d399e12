// Section geometry of the four-section contact image sensors: device
// tables used when they add up, the sensor's defaults otherwise.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CisGeometry.h"
#include "ModelFixtures.h"

namespace {

using namespace classic;
using modeltest::InquiryBuilder;

// One table case: setup edits the zeroed inquiry record, xres picks which section table is read,
// and both expected widths are compared whatever xres is.
struct GeometryRow {
  const char *name;
  std::function<void(InquiryBuilder &)> setup;
  uint16_t xres;
  uint16_t width300, width600;
  CisSections want;
};

// Cuts come as left and right pairs, one pair per section in array order; the 600 dpi defaults are
// exactly twice the 300 dpi ones, so 42 becomes 84.
const CisSections kDefault300 = {{3, 0, 1, 2}, {0, 24, 0, 24, 0, 42, 0, 24}};
const CisSections kDefault600 = {{3, 0, 1, 2}, {0, 48, 0, 48, 0, 84, 0, 48}};
const CisSections kDevice300 = {{1, 2, 3, 0}, {1, 2, 3, 4, 5, 6, 7, 8}};
const CisSections kDevice600 = {{1, 2, 3, 0}, {10, 20, 30, 40, 50, 60, 70, 80}};

// The order byte holds four two-bit section numbers, highest bits first: 0x6C is 01 10 11 00,
// giving 1, 2, 3, 0. Bytes 104 to 111 are the cuts for 300 dpi and 112 to 119 those for 600 dpi.
void DeviceTables(InquiryBuilder &b) {
  b.Byte(102, 0x80).Byte(103, 0x6C);  // order 1, 2, 3, 0
  const uint8_t cuts[16] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 40, 50, 60, 70, 80};
  for (unsigned i = 0; i < 16; ++i) b.Byte(104 + i, cuts[i]);
}

// The edge rows sit on either side of a limit. Cuts of 200 + 56 reach the 256-pixel section and
// bring the defaults back, while 200 + 55 = 255 is kept. 0x6D decodes to 1, 2, 3, 1, which repeats
// a section. 4097 does not divide by 4, but 30000 does, so that row can fail only on its size.
const GeometryRow kRows[] = {
    {"no device tables, 300 dpi", [](InquiryBuilder &) {}, 300, 4096, 8064, kDefault300},
    {"no device tables, 600 dpi", [](InquiryBuilder &) {}, 600, 4096, 8064, kDefault600},
    {"device tables, 300 dpi", DeviceTables, 300, 4096, 8064, kDevice300},
    {"device tables, 600 dpi", DeviceTables, 600, 4096, 8064, kDevice600},
    {"device widths", [](InquiryBuilder &b) { b.Word(98, 2592).Word(100, 5184); }, 300, 2592, 5184, kDefault300},
    {"cuts as large as the section", [](InquiryBuilder &b) { DeviceTables(b), b.Byte(104, 200).Byte(105, 56); },
     300, 4096, 8064, kDefault300},
    {"cuts just below the section", [](InquiryBuilder &b) { DeviceTables(b), b.Byte(104, 200).Byte(105, 55); }, 300,
     4096, 8064, CisSections{{1, 2, 3, 0}, {200, 55, 3, 4, 5, 6, 7, 8}}},
    {"order not a permutation", [](InquiryBuilder &b) { DeviceTables(b), b.Byte(103, 0x6D); }, 300, 4096, 8064,
     kDefault300},
    {"width not a multiple of the sections", [](InquiryBuilder &b) { b.Word(98, 4097); }, 300, 4096, 8064,
     kDefault300},
    {"width beyond the line the stage can index", [](InquiryBuilder &b) { b.Word(100, 30000); }, 600, 4096, 8064,
     kDefault600},
};

void PrintTo(const GeometryRow &row, std::ostream *os) { *os << row.name; }

class CisGeometryTable : public ::testing::TestWithParam<GeometryRow> {};

TEST_P(CisGeometryTable, SectionsUsed) {
  const GeometryRow &row = GetParam();
  // Must come before setup, because its constructor clears the shared inquiry record that setup
  // then fills.
  InquiryBuilder inquiry;
  row.setup(inquiry);
  const CisSensorWidths w = ReadCisSensorWidths();
  EXPECT_EQ(w.wPixels300, row.width300);
  EXPECT_EQ(w.wPixels600, row.width600);
  // The section of 300 dpi scans is 256 pixels for the cut checks.
  const CisSections s = ReadCisSections(row.xres, row.xres == 300 ? 256 : w.wPixels600 / 4);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(s.bSectionOrder[i], row.want.bSectionOrder[i]) << "order " << i;
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(s.bCuts[i], row.want.bCuts[i]) << "cut " << i;
}

// Test names may hold only letters, digits and underscores, so two rows whose names differ in
// punctuation alone would collide.
INSTANTIATE_TEST_SUITE_P(Classic, CisGeometryTable, ::testing::ValuesIn(kRows),
                         modeltest::RowName<GeometryRow>);

}  // namespace
