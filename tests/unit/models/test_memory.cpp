/*
 * Exercises CLLDMemoryManager, which hands out blocks and records each in a table that grows ten
 * entries at a time. Freeing a block empties its entry for reuse, and the destructor releases what
 * is left.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <thread>
#include <vector>

#include "models/CLLDMemoryManager.h"

using namespace kz;

TEST(MemoryManager, TableGrowsByTenAndReusesTheLowestFreeEntry) {
  CLLDMemoryManager m;
  EXPECT_EQ(m.TableSize(), 0u);
  std::vector<void *> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(m.NewMem(16));
  EXPECT_EQ(m.TableSize(), 10u);
  blocks.push_back(m.NewMem(16));  // the eleventh
  EXPECT_EQ(m.TableSize(), 20u);
  EXPECT_EQ(m.UsedCount(), 11u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(m.IndexOf(blocks[i]), i);

  // Entry 7 is freed before entry 3, so getting 3 back shows that position decides, not which
  // entry has been free longest.
  m.DeleteMem(blocks[7]);
  m.DeleteMem(blocks[3]);
  void *again = m.NewMem(8);
  EXPECT_EQ(m.IndexOf(again), 3);
  EXPECT_EQ(m.UsedCount(), 10u);
  EXPECT_EQ(m.TableSize(), 20u);  // never shrinks
  memset(again, 0xAB, 8);
  // The rest is freed by the destructor (the sanitizer build checks leaks).
}

TEST(MemoryManager, ForeignNullAndRepeatedFreesChangeNothing) {
  CLLDMemoryManager m;
  m.DeleteMem(nullptr);  // no table yet
  int local = 0;
  m.DeleteMem(&local);
  void *a = m.NewMem(4);
  // A request for zero bytes still returns a block and takes an entry.
  void *b = m.NewMem(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  m.DeleteMem(&local);
  m.DeleteMem(nullptr);
  EXPECT_EQ(m.UsedCount(), 2u);
  m.DeleteMem(a);
  m.DeleteMem(a);  // freed once
  EXPECT_EQ(m.UsedCount(), 1u);
  EXPECT_EQ(m.IndexOf(a), -1);
}

TEST(MemoryManager, ThreadsShareOneTable) {
  CLLDMemoryManager m;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&m] {
      for (int i = 0; i < 500; ++i) {
        void *p = m.NewMem(32);
        ASSERT_NE(p, nullptr);
        // Odd values of i free their block, so 250 of 500 stay per thread, 1000 in all.
        if (i % 2) m.DeleteMem(p);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(m.UsedCount(), 4u * 250u);
}
