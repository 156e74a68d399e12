/*
 * Checks that a new status holder starts clear, that codes map to the right texts, and that
 * combined codes split into their parts.
 */
#include <gtest/gtest.h>

#include "device/KzStatus.h"

using namespace kz;

TEST(Status, NewHolderIsClear) {
  KZObj o;
  EXPECT_EQ(o.lLastStatus, 0);
  EXPECT_EQ(o.dwObjState, 0u);
  // Fails the build if a field or a virtual function enlarges the holder.
  static_assert(sizeof(KZObj) == 8, "two words");
}

// The lookup takes the first row with a matching code, so the order of duplicate rows matters.
TEST(Status, TextsByCode) {
  struct Case {
    int32_t code;
    const char *text;
  } cases[] = {
      {0, "OK"},
      {KZ_END_OF_PAGE, "end of page"},
      {KZ_DATA_TIMEOUT, "Read data time out"},  // first of the two rows
      {KZ_NO_PAPER, "No paper in ADF"},
      {KZ_EOP_BLANK, "EOP+Blank peper"},
      {KZ_UNKNOWN_ERROR, "unknow error"},
  };
  for (const Case &c : cases) {
    ASSERT_NE(KzStatusText(c.code), nullptr) << c.code;
    EXPECT_STREQ(KzStatusText(c.code), c.text) << c.code;
  }
  EXPECT_EQ(KzStatusText(KZ_BLANK_PAGE), nullptr);  // no row
  EXPECT_EQ(KzStatusText(65535), nullptr);          // the end mark is not a row
}

TEST(Status, TableEndsWithMarkRow) {
  int rows = 0;
  while (KZObj::ErrorTable[rows].code != 65535) ++rows;
  // Counts the rows before the end mark; a new table row needs this number raised.
  EXPECT_EQ(rows, 31);
  EXPECT_STREQ(KZObj::ErrorTable[rows].text, "");
}

TEST(Status, CombinedCodesExpandIntoTheirParts) {
  int64_t parts[6] = {};
  ASSERT_EQ(KzExpandStatus(KZ_EOP_BLANK, parts, 6), 2u);
  EXPECT_EQ(parts[0], KZ_END_OF_PAGE);
  EXPECT_EQ(parts[1], KZ_BLANK_PAGE);
  ASSERT_EQ(KzExpandStatus(KZ_EOP_MULTIFEED, parts, 6), 2u);
  EXPECT_EQ(parts[1], KZ_MULTIFEED);
  ASSERT_EQ(KzExpandStatus(KZ_PAPER_JAM, parts, 6), 1u);
  EXPECT_EQ(parts[0], KZ_PAPER_JAM);
  // The return value is the number of parts written, not the number the code has.
  EXPECT_EQ(KzExpandStatus(KZ_EOP_BLANK, parts, 1), 1u);  // bounded by the caller's room
  EXPECT_EQ(KzExpandStatus(KZ_EOP_BLANK, parts, 0), 0u);
}
