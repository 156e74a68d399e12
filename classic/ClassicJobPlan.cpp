/*
 * Turns a scan job's options into a plan number, and the plan into a list of pipes, slot links and
 * threads, with the byte sizes each pipe needs. PipePlan builds the number, which keys both the
 * layout table and the thread mask. On the sizing side, the transfer size from
 * ComputeTransferSizes, the image sizes and the cache limits feed ComputePipeSizes, and
 * PipeSizePair then picks the range matching the size kind in a layout entry. The functions share
 * only constant tables, and the sizing steps that can overflow report it by returning false.
 */
#include "ClassicJobPlan.h"

#include <numeric>

namespace classic {

namespace {

// Each text takes two 64-bit signed values, lower then upper, the order in which PipeSizePair
// delivers them.
constexpr const char *kFrontIO = "  Allocate Front IO pipe (size: %lld-%lld) ";
constexpr const char *kRearIO = "  Allocate Rear IO pipe (size: %lld-%lld) ";
constexpr const char *kFrontDeDuplex = "  Allocate Front DeDuplex output pipe (size: %lld-%lld) ";
constexpr const char *kRearDeDuplex = "  Allocate Rear DeDuplex output pipe (size: %lld-%lld) ";
constexpr const char *kFrontJpeg = "  Allocate Front JPEG decode pipe (size: %lld-%lld) ";
constexpr const char *kFrontRead = "  Allocate Front Read pipe (size: %lld-%lld) ";
constexpr const char *kRearRead = "  Allocate Rear Read pipe (size: %lld-%lld) ";

// Each row holds the plan number, a pipe count with the pipes to allocate, then a link count with
// pairs that let a stage's slot use an allocated pipe. In plan 0 SLOT_READ is simply the IO pipe;
// in plan 1 the image stage sits between IO and Read. Both counts are written by hand and must
// match their lists, and the second slot of a pair must be one the row allocates. Plans 4 to 7
// give the last rear pipe the fixed SIZE_REAR, while 12 to 15 give it a range.
const PlanLayout kPlans[] = {
    {0, 1, {{SLOT_IO, SIZE_IO, kFrontIO}}, 1, {{SLOT_READ, SLOT_IO}}},
    {1, 2, {{SLOT_IO, SIZE_IO, kFrontIO}, {SLOT_READ, SIZE_READ, kFrontRead}}, 2,
     {{SLOT_IMAGE_IN, SLOT_IO}, {SLOT_IMAGE_OUT, SLOT_READ}}},
    {4, 2, {{SLOT_IO, SIZE_IO, kFrontIO}, {SLOT_IO_REAR, SIZE_REAR, kRearIO}}, 2,
     {{SLOT_READ, SLOT_IO}, {SLOT_READ_REAR, SLOT_IO_REAR}}},
    {12, 2, {{SLOT_IO, SIZE_IO, kFrontIO}, {SLOT_IO_REAR, SIZE_IO, kRearIO}}, 2,
     {{SLOT_READ, SLOT_IO}, {SLOT_READ_REAR, SLOT_IO_REAR}}},
    {5, 4,
     {{SLOT_IO, SIZE_IO, kFrontIO},
      {SLOT_IO_REAR, SIZE_IO, kRearIO},
      {SLOT_READ, SIZE_READ, kFrontRead},
      {SLOT_READ_REAR, SIZE_REAR, kRearRead}},
     4,
     {{SLOT_IMAGE_IN, SLOT_IO},
      {SLOT_IMAGE_OUT, SLOT_READ},
      {SLOT_IMAGE_IN_REAR, SLOT_IO_REAR},
      {SLOT_IMAGE_OUT_REAR, SLOT_READ_REAR}}},
    {13, 4,
     {{SLOT_IO, SIZE_IO, kFrontIO},
      {SLOT_IO_REAR, SIZE_IO, kRearIO},
      {SLOT_READ, SIZE_READ, kFrontRead},
      {SLOT_READ_REAR, SIZE_READ, kRearRead}},
     4,
     {{SLOT_IMAGE_IN, SLOT_IO},
      {SLOT_IMAGE_OUT, SLOT_READ},
      {SLOT_IMAGE_IN_REAR, SLOT_IO_REAR},
      {SLOT_IMAGE_OUT_REAR, SLOT_READ_REAR}}},
    {6, 3,
     {{SLOT_IO, SIZE_IO, kFrontIO}, {SLOT_READ, SIZE_READ, kFrontRead}, {SLOT_READ_REAR, SIZE_REAR, kRearRead}}, 2,
     {{SLOT_DEDUPLEX_OUT, SLOT_READ}, {SLOT_DEDUPLEX_OUT_REAR, SLOT_READ_REAR}}},
    {14, 3,
     {{SLOT_IO, SIZE_IO, kFrontIO}, {SLOT_READ, SIZE_READ, kFrontRead}, {SLOT_READ_REAR, SIZE_READ, kRearRead}}, 2,
     {{SLOT_DEDUPLEX_OUT, SLOT_READ}, {SLOT_DEDUPLEX_OUT_REAR, SLOT_READ_REAR}}},
    {7, 5,
     {{SLOT_IO, SIZE_IO, kFrontIO},
      {SLOT_DEDUPLEX_OUT, SIZE_READ, kFrontDeDuplex},
      {SLOT_DEDUPLEX_OUT_REAR, SIZE_READ, kRearDeDuplex},
      {SLOT_READ, SIZE_READ, kFrontRead},
      {SLOT_READ_REAR, SIZE_REAR, kRearRead}},
     4,
     {{SLOT_IMAGE_IN, SLOT_DEDUPLEX_OUT},
      {SLOT_IMAGE_OUT, SLOT_READ},
      {SLOT_IMAGE_IN_REAR, SLOT_DEDUPLEX_OUT_REAR},
      {SLOT_IMAGE_OUT_REAR, SLOT_READ_REAR}}},
    {15, 5,
     {{SLOT_IO, SIZE_IO, kFrontIO},
      {SLOT_DEDUPLEX_OUT, SIZE_READ, kFrontDeDuplex},
      {SLOT_DEDUPLEX_OUT_REAR, SIZE_READ, kRearDeDuplex},
      {SLOT_READ, SIZE_READ, kFrontRead},
      {SLOT_READ_REAR, SIZE_READ_IO, kRearRead}},
     4,
     {{SLOT_IMAGE_IN, SLOT_DEDUPLEX_OUT},
      {SLOT_IMAGE_OUT, SLOT_READ},
      {SLOT_IMAGE_IN_REAR, SLOT_DEDUPLEX_OUT_REAR},
      {SLOT_IMAGE_OUT_REAR, SLOT_READ_REAR}}},
    {16, 2, {{SLOT_IO, SIZE_IO, kFrontIO}, {SLOT_JPEG_OUT, SIZE_FULL_IMAGE, kFrontJpeg}}, 2,
     {{SLOT_JPEG_IN, SLOT_IO}, {SLOT_READ, SLOT_JPEG_OUT}}},
    {17, 3,
     {{SLOT_IO, SIZE_IO, kFrontIO}, {SLOT_JPEG_OUT, SIZE_FULL_IMAGE, kFrontJpeg}, {SLOT_READ, SIZE_READ, kFrontRead}},
     3, {{SLOT_JPEG_IN, SLOT_IO}, {SLOT_IMAGE_IN, SLOT_JPEG_OUT}, {SLOT_IMAGE_OUT, SLOT_READ}}},
    {32, 2, {{SLOT_IO, SIZE_IO, kFrontIO}, {SLOT_READ, SIZE_READ, kFrontRead}}, 2,
     {{SLOT_IMAGE2_IN, SLOT_IO}, {SLOT_IMAGE2_OUT, SLOT_READ}}},
};

// The builtin stores the wrapped result even when it overflows, so *r is meaningless after false.
bool Mul64(int64_t a, int64_t b, int64_t *r) { return !__builtin_mul_overflow(a, b, r); }
bool Add64(int64_t a, int64_t b, int64_t *r) { return !__builtin_add_overflow(a, b, r); }

// The LCM in 64 bits; false when it does not fit 32.
bool Lcm32(uint32_t a, uint32_t b, uint32_t *r) {
  // A zero operand counts as success with result 0, so callers that need a usable unit must check
  // for zero themselves.
  if (!a || !b) {
    *r = 0;
    return true;
  }
  // Dividing before multiplying in 64 bits keeps the product exact: for 6 and 4, 6 / 2 * 4 = 12.
  uint64_t v = uint64_t(a / std::gcd(a, b)) * b;
  if (v > UINT32_MAX) return false;
  *r = uint32_t(v);
  return true;
}

// For unit 7 and limit 24 this gives 21. A zero unit returns 0 rather than dividing by zero.
uint32_t LargestMultipleNotAbove(uint32_t unit, uint32_t limit) { return unit ? limit / unit * unit : 0; }

}  // namespace

uint32_t PipePlan(bool frontPipeline, bool deMuxDuplex, bool duplex, bool twoSides, bool jpegDecode,
                  bool secondStage) {
  return (frontPipeline ? uint32_t(PLAN_FRONT_PIPELINE) : 0u) | (deMuxDuplex ? uint32_t(PLAN_DEMUX_DUPLEX) : 0u) |
         (duplex ? uint32_t(PLAN_DUPLEX) : 0u) | (twoSides ? uint32_t(PLAN_TWO_SIDES) : 0u) | (jpegDecode ? uint32_t(PLAN_JPEG_DECODE) : 0u) |
         (secondStage ? uint32_t(PLAN_SECOND_STAGE) : 0u);
}

// Must list the same plans as kPlans, or an accepted plan would have no layout. Flags that are
// valid alone can still be refused together, since only exact numbers match.
bool PipePlanSupported(uint32_t plan) {
  // Simplex, and duplex with two reads per block or one interleaved
  // stream (rear from memory or both sides together), with or without the
  // software stages.
  static const uint32_t kServed[] = {0, 1, 4, 5, 12, 13, 6, 7, 14, 15, 16, 17, 32};
  for (uint32_t p : kServed)
    if (p == plan) return true;
  return false;
}

bool LookupPlanLayout(uint32_t plan, PlanLayout *out) {
  for (const PlanLayout &l : kPlans) {
    if (l.plan == plan) {
      // A null out makes this a pure existence test; when the plan is not found, out stays
      // unchanged.
      if (out) *out = l;
      return true;
    }
  }
  return false;
}

uint32_t PlanThreads(uint32_t plan) {
  // The IO thread runs in every plan; each software stage adds its own.
  uint32_t t = THREAD_IO;
  if (plan & PLAN_SECOND_STAGE) t |= THREAD_IMAGE2;
  if (plan & PLAN_FRONT_PIPELINE) t |= THREAD_IMAGE;
  if (plan & PLAN_JPEG_DECODE) t |= THREAD_JPEG_DECODE;
  if (plan & PLAN_DEMUX_DUPLEX) t |= THREAD_DEMUX;
  return t;
}

// Returns 0 both for a zero operand and for a result beyond 32 bits, so a caller cannot tell the
// two apart.
uint32_t GetLCM(uint32_t a, uint32_t b) {
  if (b == 0) return 0;
  uint32_t r = 0;
  return Lcm32(a, b, &r) ? r : 0;
}

bool ComputeTransferSizes(const TransferInput &in, TransferSizes *out) {
  // Zero granularity or boundary means no constraint, hence 1, which leaves the LCMs below
  // unaffected.
  const uint32_t c = in.dwLineGranularity ? in.dwLineGranularity : 1;
  const uint32_t nbpl = in.dwNewBytesPerLine;
  const uint32_t boundary = in.dwLineBoundary ? in.dwLineBoundary : 1;
  uint64_t lineUnit = 0;  // c x NBPL
  if (!nbpl && !in.blJpegModes) return false;
  lineUnit = uint64_t(c) * nbpl;
  uint32_t lines = 0;
  uint64_t minTransfer = 1;
  // The smallest transfer holds whole lines that satisfy both boundary and granularity: 8 and 3
  // give 24 lines, so 24000 bytes at 1000 per line. Mode 6 also forces an even line count.
  // Otherwise JPEG modes keep a unit of 1 byte.
  if (in.bScanMode == 6) {
    uint32_t two = 0;
    if (!Lcm32(boundary, 2, &two) || !Lcm32(two, c, &lines)) return false;
    minTransfer = uint64_t(lines) * nbpl;
  } else if (!in.blJpegModes) {
    if (!Lcm32(boundary, c, &lines)) return false;
    minTransfer = uint64_t(lines) * nbpl;
  }
  // This bound also makes the later narrowing of minTransfer to 32 bits lossless.
  if (minTransfer > kMaxTransfer || minTransfer == 0) return false;
  uint64_t transfer = in.dwModelTransferSize;
  // The READ length field holds 24 bits: a larger model size becomes the
  // largest whole number of transfer units below 2^24.
  if (transfer > kMaxTransfer) transfer = in.blJpegModes ? kMaxTransfer : LargestMultipleNotAbove(uint32_t(minTransfer), kMaxTransfer);
  uint64_t defaultIO = 0;
  if (in.blDuplexMode3) {
    const uint64_t pair = 2ull * in.dwDeDuplexInterlaceSize;
    if (in.blFeature50) {
      defaultIO = pair;
    } else {
      uint32_t x = 0;
      if (pair > UINT32_MAX || lineUnit > UINT32_MAX || !Lcm32(uint32_t(pair), uint32_t(lineUnit), &x) || !x)
        return false;
      // Uses as many whole units as fit, but at least one. An interlace size of 3000 and a
      // lineUnit of 4000 give x = 12000, so a transfer of 65536 yields 60000.
      defaultIO = x < transfer ? transfer / x * x : x;
    }
  } else {
    if (in.blDeMuxDuplex) {
      uint32_t a = 0, b = 0;
      if (!Lcm32(in.dwDeDuplexInterlaceSize ? in.dwDeDuplexInterlaceSize : 1, uint32_t(minTransfer), &a)) return false;
      // The unit must cover both sides' interlace blocks and still end on a whole line unit.
      // Interlace 3000 with minTransfer 4000 gives a = 12000, doubled to 24000.
      if (uint64_t(a) * 2 > UINT32_MAX || lineUnit > UINT32_MAX || !Lcm32(a * 2, uint32_t(lineUnit), &b)) return false;
      minTransfer = b;
      if (minTransfer > kMaxTransfer || !minTransfer) return false;
    }
    defaultIO = transfer < minTransfer ? minTransfer : transfer / minTransfer * minTransfer;
  }
  if (defaultIO == 0 || defaultIO > kMaxTransfer) return false;
  // The buffer is only ever raised here: to hold one interlace pair, then, outside JPEG modes, to
  // hold a default IO. The limit is tested again afterwards because raising can exceed it.
  if (in.blDeMuxDuplex && transfer < 2ull * in.dwDeDuplexInterlaceSize) transfer = 2ull * in.dwDeDuplexInterlaceSize;
  if (!in.blJpegModes && transfer < defaultIO) transfer = defaultIO;
  if (in.blJpegModes && transfer == 0) transfer = defaultIO;
  if (transfer > kMaxTransfer) return false;
  out->dwScanBufferSize = uint32_t(transfer);
  out->dwMinTransferSize = uint32_t(minTransfer);
  out->dwDefaultIOSize = uint32_t(defaultIO);
  return true;
}

PipeLimits ComputePipeLimits(uint32_t dwMaximumCacheSize, uint32_t dwReferencePageCount, bool duplex) {
  PipeLimits l;
  l.dwPipeMemoryUsageDivider = duplex ? 4 : 2;
  // Zero or a size above 0x20000000 selects the 0x8000000 default, which is not halved for duplex.
  // A duplex cache of 0x10000000 gives a hard limit of 0x8000000 and a threshold of 0x7F00000.
  if (dwMaximumCacheSize >= 1 && dwMaximumCacheSize <= 0x20000000)
    l.i64PipeDiskModeHardLimit = duplex ? dwMaximumCacheSize / 2 : dwMaximumCacheSize;
  else
    l.i64PipeDiskModeHardLimit = 0x8000000;
  l.dwBatchScanCachePageLow = 2;
  l.dwBatchScanCachePageHigh =
      dwReferencePageCount >= 4 && dwReferencePageCount <= 32 ? dwReferencePageCount : 4;
  l.i64BatchScanDisableThreshold = l.i64PipeDiskModeHardLimit > 0x100000 ? l.i64PipeDiskModeHardLimit - 0x100000
                                                                          : l.i64PipeDiskModeHardLimit;
  return l;
}

// Unlimited takes precedence over continuous. On false the outputs may already hold a wrapped
// value and must not be used.
bool ComputeImageSizes(bool unlimited, bool continuous, uint32_t nbpl, uint32_t yRes, uint64_t newLines,
                       uint32_t bytesPerLine, uint64_t saveLines, int64_t *deviceSize, int64_t *appSize) {
  if (unlimited) {
    *deviceSize = *appSize = kUnlimitedImageSize;
    return true;
  }
  if (continuous) {
    int64_t s = 0;
    // Continuous scans have no line count, so 14 * yRes lines are assumed: 2550 bytes per line at
    // 300 gives 10,710,000.
    if (!Mul64(int64_t(nbpl) * 14, int64_t(yRes), &s)) return false;
    *deviceSize = *appSize = s;
    return true;
  }
  return Mul64(int64_t(nbpl), int64_t(newLines), deviceSize) &&
         Mul64(int64_t(bytesPerLine), int64_t(saveLines), appSize);
}

bool ComputePipeSizes(int64_t deviceSize, int64_t appSize, uint32_t transfer, bool batchLimited, bool deMuxDuplex,
                      const PipeLimits &limits, PipeSizes *out) {
  if (!transfer) return false;
  PipeSizes s;
  s.i64FullImage = deviceSize;
  // Above the cap every pipe size is pinned to it, and only i64FullImage keeps the real size.
  if (deviceSize > kImageSizeCap) {
    s.i64IOLower = s.i64IOUpper = s.i64Rear = s.i64ReadLower = s.i64ReadUpper = kImageSizeCap;
    *out = s;
    return true;
  }
  int64_t headers = 0;
  // Budgets 36 bytes per block for the image's blocks plus 12 spare, and 244 once. An image of
  // 1,000,000 bytes at transfer 65536 needs 27 * 36 = 972, so the lower size is 1,001,216.
  if (!Mul64(deviceSize / transfer + 12, 36, &headers) || !Add64(deviceSize, headers, &s.i64IOLower) ||
      !Add64(s.i64IOLower, 244, &s.i64IOLower))
    return false;
  if (!Add64(appSize, appSize / 2, &s.i64Rear)) return false;
  s.i64IOUpper = s.i64Rear > s.i64IOLower ? s.i64Rear : s.i64IOLower;
  if (batchLimited) {
    // Replaces the upper size with room for several pages. It must precede the demux doubling,
    // otherwise the upper size would be doubled twice.
    if (!Mul64(s.i64IOLower, int64_t(limits.dwBatchScanCachePageHigh), &s.i64IOUpper)) return false;
    if (deMuxDuplex && (!Mul64(s.i64IOLower, 2, &s.i64IOLower) || !Mul64(s.i64IOUpper, 2, &s.i64IOUpper)))
      return false;
    // Caps the upper size at the threshold but never below the lower one, so the range stays
    // ordered.
    if (s.i64IOUpper > limits.i64BatchScanDisableThreshold)
      s.i64IOUpper = s.i64IOLower > limits.i64BatchScanDisableThreshold ? s.i64IOLower
                                                                         : limits.i64BatchScanDisableThreshold;
  }
  // Room for 12 to 20 blocks, each with its 36 bytes: transfer 65536 gives 786,864 to 1,311,440.
  if (!Mul64(12, transfer, &s.i64ReadLower) || !Add64(s.i64ReadLower, 432, &s.i64ReadLower) ||
      !Mul64(20, transfer, &s.i64ReadUpper) || !Add64(s.i64ReadUpper, 720, &s.i64ReadUpper))
    return false;
  *out = s;
  return true;
}

// A kind without a case leaves both outputs unset, so a new size kind needs its own case here.
void PipeSizePair(const PipeSizes &s, PipeSizeKind kind, int64_t *lower, int64_t *upper) {
  switch (kind) {
    case SIZE_IO: *lower = s.i64IOLower, *upper = s.i64IOUpper; break;
    case SIZE_REAR: *lower = *upper = s.i64Rear; break;
    case SIZE_READ: *lower = s.i64ReadLower, *upper = s.i64ReadUpper; break;
    case SIZE_FULL_IMAGE: *lower = *upper = s.i64FullImage; break;
    case SIZE_READ_IO: *lower = s.i64ReadLower, *upper = s.i64IOUpper; break;
  }
}

// Sixteen transfers, multiplied in 64 bits so a large transfer cannot wrap. A zero transfer still
// writes 0 before returning false.
bool JobBufferSize(uint32_t transfer, uint64_t *size) {
  *size = uint64_t(transfer) * 16;
  return transfer != 0;
}

}  // namespace classic
