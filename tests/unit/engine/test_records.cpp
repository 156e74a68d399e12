/*
 * Pins the byte layout of the inquiry record and the bit layout of the scan mode and extended
 * parameter words. The record tests place known bytes in a buffer and read them back through the
 * accessors, so a shifted offset or swapped byte order fails here.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "engine/KZ_InquiryData.h"
#include "kzlld.h"

using namespace kz;

TEST(InquiryRecord, ReadsBigEndianFieldsAtTheirOffsets) {
  KZ_InquiryData_UNION inq;
  memset(&inq, 0, sizeof inq);
  inq.raw[2] = 2;
  inq.raw[3] = 0x04;
  inq.raw[4] = 0x85;  // 1157
  // Entries are 3 bytes apart, so 3 * 2 addresses entry 2; entry 6 keeps the zero from the memset.
  inq.PutBE24(InquiryOffset::MaxAreaValue0 + 3 * 2, 0x012345);
  inq.raw[51] = 0x01;
  inq.raw[52] = 0x10;
  inq.raw[53] = 0x00;
  inq.PutBE16(InquiryOffset::ScanMethodBits, 0x00A4);
  inq.raw[120] = 0x1F;
  inq.raw[125] = 0x80;
  inq.PutBE16(InquiryOffset::ExtendedTableOffset, 0x0200);
  EXPECT_EQ(inq.InquiryVersion(), 2);
  EXPECT_EQ(inq.InquiryLength(), 1157);
  EXPECT_EQ(inq.MaxAreaValue(2), 0x012345u);
  EXPECT_EQ(inq.MaxAreaValue(6), 0u);
  EXPECT_EQ(inq.ImageCompositionBits(), uint32_t(KZ_IC_HW_JPEG_GRAY | KZ_IC_HW_JPEG_COLOR));
  EXPECT_EQ(inq.ScanMethodBits(), 0x00A4);
  EXPECT_EQ(inq.GammaEntryFormat(), 1);
  EXPECT_TRUE(inq.HasExtendedTable());
  EXPECT_EQ(inq.ExtendedTableOffset(), 0x200);
  EXPECT_EQ(inq.BE16(KZ_INQUIRY_DATA_SIZE - 1), 0);  // past the end reads 0
}

TEST(InquiryRecord, TextsAreFoundOnlyInsideTheRecord) {
  KZ_InquiryData_UNION inq;
  memset(&inq, 0, sizeof inq);
  strcpy(reinterpret_cast<char *>(inq.raw + 300), "Model 7");
  inq.PutBE16(InquiryOffset::ProductTextOffset, 300);
  EXPECT_STREQ(inq.ProductText(), "Model 7");
  inq.PutBE16(InquiryOffset::FirstTextOffset, 5000);
  EXPECT_EQ(inq.FirstText(), nullptr);
  // Fills bytes 1150 to 1156, up to the record's end, so a bounded search finds no terminator.
  memset(inq.raw + 1150, 'x', 7);  // no terminator before the end
  inq.PutBE16(InquiryOffset::ThirdTextOffset, 1150);
  EXPECT_EQ(inq.ThirdText(), nullptr);
}

TEST(InquiryRecord, ExtendedTableFields) {
  const uint8_t bytes[7] = {7, 0, 0x02, 0x58, 0, 0, 0x81};
  KZ_InquiryData_VER2_EAT eat;
  // The length is the struct's size, so the struct must stay packed at 7 bytes; padding would make
  // this read past the array.
  memcpy(&eat, bytes, sizeof eat);
  EXPECT_EQ(eat.TableLength(), 7);
  // Bytes 2 and 3 give 0x0258, which is 600.
  EXPECT_EQ(eat.MaxResolutionMethod0(), 600);
  EXPECT_EQ(eat.Flags, 0x81);
}

TEST(ScanParameterRecord, ModeCodesSplitIntoKindAndVariant) {
  EXPECT_EQ(KZ_SCANMODE(KZ_SCANVARIANT_WITH_UV, KZ_SCANMODE_IR), 0x09000006u);
  EXPECT_EQ(KZ_SCANMODE(KZ_SCANVARIANT_JPEG_GRAY, KZ_SCANMODE_GRAY), 0x06000002u);
  // The top byte holds the variant and the low bits the kind: 0x08000007 splits into 8 and 7.
  EXPECT_EQ(KZ_SCANMODE_KIND(0x08000007u), 7u);
  EXPECT_EQ(KZ_SCANMODE_VARIANT(0x08000007u), 8u);
  // In 0x4035 the lowest nibble is 5 and the next is 3; the high bit must not leak into either.
  EXPECT_EQ(KZ_EXTPARAM0_EJECT_DIRECTION(0x4035u), 5u);
  EXPECT_EQ(KZ_EXTPARAM0_MULTIFEED(0x4035u), 3u);
  EXPECT_EQ(KZ_EXTPARAM0_SKEW(0x40u), 1u);
}
