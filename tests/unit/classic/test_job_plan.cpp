// The job start's pure arithmetic: pipe plans, transfer sizes, pipe sizes
// and pipe limits, each a table whose rows name themselves.
#include <gtest/gtest.h>

#include <set>

#include "ClassicJobPlan.h"

namespace {

using namespace classic;

// A plan creates a few pipes and lets further slots refer to them. Plan 7 makes five pipes, and
// aliases fill the other four of its nine slots. Plans that differ by 8, such as 4 and 12 or 7 and
// 15, expect the same layout and threads.
TEST(ClassicJobPlan, EveryPlanCreatesItsPipesAndAliases) {
  struct Row {
    uint32_t plan;
    unsigned pipes;
    uint32_t threads;
    std::set<PipeSlot> readable;  // slots that hold a pipe after the plan
  } rows[] = {
      {0, 1, THREAD_IO, {SLOT_IO, SLOT_READ}},
      {1, 2, THREAD_IO | THREAD_IMAGE, {SLOT_IO, SLOT_READ, SLOT_IMAGE_IN, SLOT_IMAGE_OUT}},
      {4, 2, THREAD_IO, {SLOT_IO, SLOT_READ, SLOT_IO_REAR, SLOT_READ_REAR}},
      {12, 2, THREAD_IO, {SLOT_IO, SLOT_READ, SLOT_IO_REAR, SLOT_READ_REAR}},
      {5, 4, THREAD_IO | THREAD_IMAGE,
       {SLOT_IO, SLOT_IO_REAR, SLOT_READ, SLOT_READ_REAR, SLOT_IMAGE_IN, SLOT_IMAGE_OUT, SLOT_IMAGE_IN_REAR,
        SLOT_IMAGE_OUT_REAR}},
      {13, 4, THREAD_IO | THREAD_IMAGE,
       {SLOT_IO, SLOT_IO_REAR, SLOT_READ, SLOT_READ_REAR, SLOT_IMAGE_IN, SLOT_IMAGE_OUT, SLOT_IMAGE_IN_REAR,
        SLOT_IMAGE_OUT_REAR}},
      {6, 3, THREAD_IO | THREAD_DEMUX,
       {SLOT_IO, SLOT_READ, SLOT_READ_REAR, SLOT_DEDUPLEX_OUT, SLOT_DEDUPLEX_OUT_REAR}},
      {14, 3, THREAD_IO | THREAD_DEMUX,
       {SLOT_IO, SLOT_READ, SLOT_READ_REAR, SLOT_DEDUPLEX_OUT, SLOT_DEDUPLEX_OUT_REAR}},
      {7, 5, THREAD_IO | THREAD_DEMUX | THREAD_IMAGE,
       {SLOT_IO, SLOT_DEDUPLEX_OUT, SLOT_DEDUPLEX_OUT_REAR, SLOT_READ, SLOT_READ_REAR, SLOT_IMAGE_IN,
        SLOT_IMAGE_OUT, SLOT_IMAGE_IN_REAR, SLOT_IMAGE_OUT_REAR}},
      {15, 5, THREAD_IO | THREAD_DEMUX | THREAD_IMAGE,
       {SLOT_IO, SLOT_DEDUPLEX_OUT, SLOT_DEDUPLEX_OUT_REAR, SLOT_READ, SLOT_READ_REAR, SLOT_IMAGE_IN,
        SLOT_IMAGE_OUT, SLOT_IMAGE_IN_REAR, SLOT_IMAGE_OUT_REAR}},
      {16, 2, THREAD_IO | THREAD_JPEG_DECODE, {SLOT_IO, SLOT_JPEG_IN, SLOT_JPEG_OUT, SLOT_READ}},
      {17, 3, THREAD_IO | THREAD_JPEG_DECODE | THREAD_IMAGE,
       {SLOT_IO, SLOT_JPEG_IN, SLOT_JPEG_OUT, SLOT_IMAGE_IN, SLOT_IMAGE_OUT, SLOT_READ}},
      {32, 2, THREAD_IO | THREAD_IMAGE2, {SLOT_IO, SLOT_READ, SLOT_IMAGE2_IN, SLOT_IMAGE2_OUT}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE("plan " + std::to_string(r.plan));
    PlanLayout l;
    ASSERT_TRUE(LookupPlanLayout(r.plan, &l));
    EXPECT_EQ(l.pipeCount, r.pipes);
    EXPECT_EQ(PlanThreads(r.plan), r.threads);
    std::set<PipeSlot> made;
    // The insert fails when two pipes claim the same slot, where the second would replace the
    // first.
    for (unsigned i = 0; i < l.pipeCount; ++i) EXPECT_TRUE(made.insert(l.pipes[i].slot).second);
    std::set<PipeSlot> all = made;
    for (unsigned i = 0; i < l.aliasCount; ++i) {
      // Aliases are applied in order and one may refer to an earlier alias, so the set grows as
      // the loop runs. Moving an alias ahead of its source breaks the layout.
      EXPECT_TRUE(all.count(l.aliases[i].from)) << "alias from a slot that holds no pipe";
      all.insert(l.aliases[i].slot);
    }
    EXPECT_EQ(all, r.readable);
  }
}

TEST(ClassicJobPlan, PlansWithoutLayoutAreRefusedAndServedPlansRun) {
  for (uint32_t plan : {2u, 3u, 8u, 9u, 10u, 11u, 18u, 20u, 21u, 22u, 23u, 24u, 33u, 36u, 63u}) {
    SCOPED_TRACE(plan);
    // A refused plan writes no layout, so the null output is acceptable in this call.
    EXPECT_FALSE(LookupPlanLayout(plan, nullptr));
  }
  for (uint32_t plan : {0u, 1u, 4u, 5u, 6u, 7u, 12u, 13u, 14u, 15u, 16u, 17u, 32u}) EXPECT_TRUE(PipePlanSupported(plan)) << plan;
  for (uint32_t plan : {2u, 3u, 8u, 63u}) EXPECT_FALSE(PipePlanSupported(plan)) << plan;
  // Each argument set to true adds its own bit: the first three give 1 + 2 + 4 = 7, the first and
  // the fifth 1 + 16 = 17, and the sixth alone 32.
  EXPECT_EQ(PipePlan(true, true, true, false, false, false), 7u);
  EXPECT_EQ(PipePlan(true, false, false, false, true, false), 17u);
  EXPECT_EQ(PipePlan(false, false, false, false, false, true), 32u);
}

// Outside JPEG the transfer is the largest multiple of the minimum that fits the model's size:
// 262144 / 7440 is 35 whole lines, so 260400 bytes. The minimum is one line times the least common
// multiple of boundary and granularity: 3 and 2 give 6 lines of 100 bytes, and 65536 is cut to
// 65400. Mode 6 needs line pairs. A size below the minimum is raised to it.
TEST(ClassicJobPlan, TransferSizes) {
  struct Row {
    const char *name;
    uint32_t model, boundary, c, nbpl;
    uint8_t mode;
    bool jpeg;
    uint32_t t, minimum, io;  // expected; io 0: refused
  } rows[] = {
      {"colour A4 at 300 dpi", 0x40000, 1, 1, 7440, 4, false, 0x40000, 7440, 260400},
      {"exact multiple", 65536, 1, 1, 4096, 4, false, 65536, 4096, 65536},
      {"granularity of 4 lines", 65536, 1, 4, 1000, 2, false, 65536, 4000, 64000},
      {"line boundary with granularity", 65536, 3, 2, 100, 2, false, 65536, 600, 65400},
      {"YCC even lines", 10000, 1, 1, 3000, 6, false, 10000, 6000, 6000},
      {"below one line becomes one line", 100, 1, 1, 7440, 4, false, 7440, 7440, 7440},
      {"zero model size", 0, 1, 1, 300, 2, false, 300, 300, 300},
      {"above the 24-bit length", 0x2000000, 1, 1, 1000, 2, false, 16777000, 1000, 16777000},
      {"JPEG keeps its size", 0x40000, 1, 1, 7440, 7, true, 0x40000, 1, 0x40000},
      {"JPEG size 0", 0, 1, 1, 7440, 7, true, 1, 1, 1},
      {"a line above the 24-bit length", 65536, 1, 1, 1u << 24, 2, false, 0, 0, 0},
      {"zero bytes per line", 65536, 1, 1, 0, 2, false, 0, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    TransferInput in = {};
    in.dwModelTransferSize = r.model;
    in.dwLineBoundary = r.boundary;
    in.dwLineGranularity = r.c;
    in.dwNewBytesPerLine = r.nbpl;
    in.bScanMode = r.mode;
    in.blJpegModes = r.jpeg;
    TransferSizes out = {};
    const bool ok = ComputeTransferSizes(in, &out);
    // An expected transfer of 0 marks a row that must be refused, so its other expected values are
    // not looked at.
    if (!r.io) {
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(out.dwScanBufferSize, r.t);
    EXPECT_EQ(out.dwMinTransferSize, r.minimum);
    EXPECT_EQ(out.dwDefaultIOSize, r.io);
    EXPECT_LE(out.dwDefaultIOSize, kMaxTransfer);
    // The scan buffer has to hold a whole transfer. It may be larger, because the transfer is what
    // gets rounded down.
    EXPECT_GE(out.dwScanBufferSize, out.dwDefaultIOSize);
    // JPEG data has no fixed line length, so its transfer need not be a multiple of the line:
    // 262144 is not one of 7440.
    if (!r.jpeg) {
      EXPECT_EQ(out.dwDefaultIOSize % r.nbpl, 0u);
    }
  }
}

// The hard limit falls back to 0x8000000 when the size is 0 or above the cap, and duplex halves
// it. The threshold lies 0x100000 below the limit, so 0x800000 gives 0x700000, but a limit as
// small as 0x80000 is used as it stands. Page counts of 16 and 32 become the high mark, while 3
// and 40 fall back to 4.
TEST(ClassicJobPlan, PipeLimitsFromTheBatchRecord) {
  struct Row {
    const char *name;
    uint32_t cacheSize, pages;
    bool duplex;
    uint32_t divider;
    int64_t hard;
    uint32_t high;
    int64_t threshold;
  } rows[] = {
      {"no record", 0, 0, false, 2, 0x8000000, 4, 0x8000000 - 0x100000},
      {"3 pages", 0, 3, false, 2, 0x8000000, 4, 0x7F00000},
      {"16 pages", 0, 16, false, 2, 0x8000000, 16, 0x7F00000},
      {"40 pages", 0, 40, false, 2, 0x8000000, 4, 0x7F00000},
      {"32 pages", 0, 32, false, 2, 0x8000000, 32, 0x7F00000},
      {"duplex halves the size", 0x1000000, 4, true, 4, 0x800000, 4, 0x700000},
      {"small size", 0x80000, 4, false, 2, 0x80000, 4, 0x80000},
      {"size above the cap", 0x20000001, 4, false, 2, 0x8000000, 4, 0x7F00000},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const PipeLimits l = ComputePipeLimits(r.cacheSize, r.pages, r.duplex);
    EXPECT_EQ(l.dwPipeMemoryUsageDivider, r.divider);
    EXPECT_EQ(l.i64PipeDiskModeHardLimit, r.hard);
    EXPECT_EQ(l.dwBatchScanCachePageLow, 2u);
    EXPECT_EQ(l.dwBatchScanCachePageHigh, r.high);
    EXPECT_EQ(l.i64BatchScanDisableThreshold, r.threshold);
  }
}

// The lower size of the first pipe is the image plus 36 bytes for each whole transfer and for 12
// more, plus 244: 655360 / 65536 is 10, so 22 * 36 + 244 is added. The upper size is one and a
// half images, or four times the lower size in a batch, held to the threshold. The read pipes take
// 12 and 20 transfers with their 36 bytes, so 12 * 65536 + 432 = 786864.
TEST(ClassicJobPlan, PipeSizes) {
  const PipeLimits limits = ComputePipeLimits(0, 0, false);
  struct Row {
    const char *name;
    int64_t s, a;
    uint32_t t;
    bool batch;
    int64_t ioLower, ioUpper, rear, readLower, readUpper;
  } rows[] = {
      {"read pipes at T = 65536", 65536 * 10, 65536 * 10, 65536, false, 655360 + 22 * 36 + 244, 983040, 983040,
       786864, 1311440},
      {"batch keeps four pages", 1000000, 1000000, 100000, true, 1000000 + 22 * 36 + 244,
       (1000000 + 22 * 36 + 244) * 4, 1500000, 1200432, 2000720},
      {"batch above the threshold", 100000000, 100000000, 65536, true, 100000000 + (1525 + 12) * 36 + 244,
       0x7F00000, 150000000, 786864, 1311440},
      {"above the cap", 150000000001LL, 1, 65536, false, 150000000000LL, 150000000000LL, 150000000000LL,
       150000000000LL, 150000000000LL},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    PipeSizes s;
    ASSERT_TRUE(ComputePipeSizes(r.s, r.a, r.t, r.batch, false, limits, &s));
    EXPECT_EQ(s.i64IOLower, r.ioLower);
    EXPECT_EQ(s.i64IOUpper, r.ioUpper);
    EXPECT_EQ(s.i64Rear, r.rear);
    EXPECT_EQ(s.i64ReadLower, r.readLower);
    EXPECT_EQ(s.i64ReadUpper, r.readUpper);
  }
  PipeSizes s;
  // A transfer size of 0 is refused, since the sizes are worked out from the number of transfers
  // in the image.
  EXPECT_FALSE(ComputePipeSizes(1, 1, 0, false, false, limits, &s));
  EXPECT_FALSE(ComputePipeSizes(1000, INT64_MAX - 1, 1, false, false, limits, &s)) << "overflow";
}

TEST(ClassicJobPlan, ImageSizes) {
  int64_t s = 0, a = 0;
  // The first flag overrides the measurements and gives the fixed unlimited size.
  ASSERT_TRUE(ComputeImageSizes(true, false, 100, 300, 10, 100, 10, &s, &a));
  EXPECT_EQ(s, kUnlimitedImageSize);
  ASSERT_TRUE(ComputeImageSizes(false, true, 100, 300, 10, 100, 10, &s, &a));
  // With the second flag the length is 14 times the resolution instead of the given line count: 14
  // * 300 lines of 100 bytes make 420000.
  EXPECT_EQ(s, 100 * 14 * 300);
  ASSERT_TRUE(ComputeImageSizes(false, false, 7440, 300, 3508, 2480, 3508, &s, &a));
  EXPECT_EQ(s, int64_t(7440) * 3508);
  EXPECT_EQ(a, int64_t(2480) * 3508);
  // The product would need about 76 bits, so the call must report failure instead of returning a
  // wrapped size.
  EXPECT_FALSE(ComputeImageSizes(false, false, 0xFFFFFFFFu, 300, 0xFFFFFFFFFFFull, 1, 1, &s, &a)) << "overflow";
  EXPECT_EQ(GetLCM(4, 6), 12u);
  // A zero argument gives 0 and must not end in a division by zero.
  EXPECT_EQ(GetLCM(4, 0), 0u);
}

}  // namespace
