/*
 * Checks KZMemFree with pMemManager null and with a manager on the stack: it returns 0 in both
 * cases, and freeing one block leaves the other in its slot.
 */
#include <gtest/gtest.h>

#include "kzlld.h"
#include "models/CLLDMemoryManager.h"

using namespace kz;

TEST(KZMemFree, WithoutADriverReturnsZero) {
  ASSERT_EQ(pMemManager, nullptr);
  int local = 0;
  EXPECT_EQ(KZMemFree(0, nullptr), 0);
  EXPECT_EQ(KZMemFree(7, &local), 0);
}

TEST(KZMemFree, GivesBlocksBackToTheManager) {
  CLLDMemoryManager m;
  pMemManager = &m;
  void *a = m.NewMem(10);
  void *b = m.NewMem(10);
  EXPECT_EQ(KZMemFree(0, a), 0);
  EXPECT_EQ(KZMemFree(0, a), 0);  // a second time does nothing
  EXPECT_EQ(KZMemFree(0, nullptr), 0);
  EXPECT_EQ(m.UsedCount(), 1u);
  EXPECT_EQ(m.IndexOf(b), 1);
  // The manager dies with this scope, so the global must let go of it first.
  pMemManager = nullptr;
}
