/*
 * Checks that the DeviceToHost functions reverse byte order by value and in place, and that the
 * GetBE readers take the most significant byte first.
 */
#include <gtest/gtest.h>

#include "KzPlatform.h"

TEST(ByteOrder, ReversesWordsAndQwords) {
  EXPECT_EQ(DeviceToHostDWORD(0x01020304u), 0x04030201u);
  EXPECT_EQ(DeviceToHostWORD(0x0102), 0x0201);
  uint8_t q[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  DeviceToHostQWORDPtr(q);
  const uint8_t want[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(0, memcmp(q, want, 8));
  uint8_t be[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(GetBE32(be), 0x12345678u);
  EXPECT_EQ(GetBE24(be), 0x123456u);
  EXPECT_EQ(GetBE16(be), 0x1234u);
}
