// The pure arithmetic of a classic job start: the pipe plan, the transfer
// sizes, the image and pipe sizes and the pipe limits. No state is read or
// written here; the job start feeds the values in and stores the results.
// Every size is 64-bit with overflow checks; an impossible size is a
// memory failure of the job.
#ifndef CLASSIC_CLASSICJOBPLAN_H
#define CLASSIC_CLASSICJOBPLAN_H

#include <stdint.h>

namespace classic {

// Bits of the pipe plan.
enum : uint32_t {
  PLAN_FRONT_PIPELINE = 0x01,
  PLAN_DEMUX_DUPLEX = 0x02,
  PLAN_DUPLEX = 0x04,
  PLAN_TWO_SIDES = 0x08,
  PLAN_JPEG_DECODE = 0x10,
  PLAN_SECOND_STAGE = 0x20,
};

uint32_t PipePlan(bool frontPipeline, bool deMuxDuplex, bool duplex, bool twoSides, bool jpegDecode,
                  bool secondStage);

// The plans this driver runs so far; every other plan is refused at job
// start with a parameter error before any pipe exists.
bool PipePlanSupported(uint32_t plan);

// The engine's named pipe pointers.
enum PipeSlot : uint8_t {
  SLOT_IO,
  SLOT_DEDUPLEX_OUT,
  SLOT_JPEG_IN,
  SLOT_JPEG_OUT,
  SLOT_IMAGE_IN,
  SLOT_IMAGE_OUT,
  SLOT_IMAGE2_IN,
  SLOT_IMAGE2_OUT,
  SLOT_READ,
  SLOT_IO_REAR,
  SLOT_DEDUPLEX_OUT_REAR,
  SLOT_IMAGE_IN_REAR,
  SLOT_IMAGE_OUT_REAR,
  SLOT_IMAGE2_IN_REAR,
  SLOT_IMAGE2_OUT_REAR,
  SLOT_READ_REAR,
  SLOT_COUNT,
};

// The size pair a created pipe gets.
enum PipeSizeKind : uint8_t {
  SIZE_IO,          // (IO lower, IO upper)
  SIZE_REAR,        // (rear, rear)
  SIZE_READ,        // (read lower, read upper)
  SIZE_FULL_IMAGE,  // (S, S)
  SIZE_READ_IO,     // (read lower, IO upper)
};

struct PlanPipe {
  PipeSlot slot;
  PipeSizeKind size;
  const char *szLogText;  // printf form with the two sizes
};
struct PlanAlias {
  PipeSlot slot;
  PipeSlot from;
};

struct PlanLayout {
  uint32_t plan;
  uint8_t pipeCount;
  PlanPipe pipes[5];
  uint8_t aliasCount;
  PlanAlias aliases[4];
};

// The layout of a plan; false for a plan without one.
bool LookupPlanLayout(uint32_t plan, PlanLayout *out);

// Worker threads of a plan, by bit.
enum : uint32_t {
  THREAD_IMAGE2 = 0x01,
  THREAD_IMAGE = 0x02,
  THREAD_JPEG_DECODE = 0x04,
  THREAD_DEMUX = 0x08,
  THREAD_IO = 0x10,
};
uint32_t PlanThreads(uint32_t plan);

uint32_t GetLCM(uint32_t a, uint32_t b);

// The READ length field is 24 bits.
constexpr uint32_t kMaxTransfer = (1u << 24) - 1;

struct TransferInput {
  uint32_t dwModelTransferSize;  // GetTransferSize
  uint32_t dwLineBoundary;       // GetLineBoundary
  uint32_t dwLineGranularity;    // c: inquiry byte 150, 1 when 0
  uint32_t dwNewBytesPerLine;    // NBPL
  uint8_t bScanMode;             // of the normalised parameter
  bool blJpegModes;
  bool blDeMuxDuplex;
  uint32_t dwDeDuplexInterlaceSize;  // bytes
  bool blDuplexMode3;            // method 4 or 13 with duplex mode 3
  bool blFeature50;
};
struct TransferSizes {
  uint32_t dwScanBufferSize;  // T
  uint32_t dwMinTransferSize;
  uint32_t dwDefaultIOSize;
};
// False when no transfer fits the 24-bit length (a memory failure).
bool ComputeTransferSizes(const TransferInput &in, TransferSizes *out);

struct PipeLimits {
  uint32_t dwPipeMemoryUsageDivider;
  int64_t i64PipeDiskModeHardLimit;
  uint32_t dwBatchScanCachePageLow;
  uint32_t dwBatchScanCachePageHigh;
  int64_t i64BatchScanDisableThreshold;
};
PipeLimits ComputePipeLimits(uint32_t dwMaximumCacheSize, uint32_t dwReferencePageCount, bool duplex);

constexpr int64_t kUnlimitedImageSize = 0x400000;
constexpr int64_t kImageSizeCap = 150000000000LL;

// S and A of a job; false on overflow.
bool ComputeImageSizes(bool unlimited, bool continuous, uint32_t nbpl, uint32_t yRes, uint64_t newLines,
                       uint32_t bytesPerLine, uint64_t saveLines, int64_t *deviceSize, int64_t *appSize);

struct PipeSizes {
  int64_t i64IOLower, i64IOUpper, i64Rear, i64ReadLower, i64ReadUpper, i64FullImage;
};
// False on overflow. batchLimited: EnableBatchScan set and a limited length.
bool ComputePipeSizes(int64_t deviceSize, int64_t appSize, uint32_t transfer, bool batchLimited, bool deMuxDuplex,
                      const PipeLimits &limits, PipeSizes *out);
void PipeSizePair(const PipeSizes &s, PipeSizeKind kind, int64_t *lower, int64_t *upper);

// The 16 x T job buffer; false on overflow.
bool JobBufferSize(uint32_t transfer, uint64_t *size);

}  // namespace classic

#endif
