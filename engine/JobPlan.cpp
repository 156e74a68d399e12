#include "JobPlan.h"

namespace kz {

const JobPlanRefusal kJobPlanRefusals[] = {
    {KZ_NEED_FRONT_STAGES, "software image stages"},
    {KZ_NEED_ONE_SIDE_OF_DUPLEX, "one side of a duplex scan"},
    {KZ_NEED_REAR_STAGES, "software image stages"},
    {KZ_NEED_DUPLEX_WITHOUT_DEVICE, "duplex scan the device does not scan duplex"},
    {KZ_NEED_CODED_TRANSFER, "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {KZ_NEED_CONTINUOUS, "continuous scan"},
    {KZ_NEED_OPEN_LENGTH, "open page length of a duplex scan"},
    {KZ_NEED_UNKNOWN_DUPLEX_MODE, "unknown duplex transfer mode"},
};
const unsigned kJobPlanRefusalCount = sizeof kJobPlanRefusals / sizeof kJobPlanRefusals[0];

namespace {

constexpr uint32_t kDuplexMethod = 4;

uint32_t DuplexModeNeeds(uint32_t mode) {
  switch (mode) {
    case 0: return 0;  // a front read and a rear read per block
    case 1:
    case 2:
    case 3: return 0;  // one interleaved stream: the de-duplex thread splits it
    case 4:
    case 5: return 0;  // front and rear as consecutive device pages
    case 6:
    case 7: return 0;  // a packet stream per side: the image-processing thread takes one side at a time
    default: return KZ_NEED_UNKNOWN_DUPLEX_MODE;
  }
}

}  // namespace

uint32_t JobPlanNeeds(const JobPlanFacts &f) {
  uint32_t needs = 0;
  if (f.deviceMethod == kDuplexMethod) {
    if (f.appMethod != kDuplexMethod) needs |= KZ_NEED_ONE_SIDE_OF_DUPLEX;
    // The image-processing thread runs for a front pipeline; a rear
    // pipeline alone would have none to run it.
    if (f.rearStages != 0 && f.frontStages == 0) needs |= KZ_NEED_REAR_STAGES;
  } else if (f.appMethod == kDuplexMethod) {
    needs |= KZ_NEED_DUPLEX_WITHOUT_DEVICE;
  }
  // JPEG that the device sends for a raw request is decoded by the engine.
  const bool decoded = f.deviceJpeg && f.jpegMode && f.appVariant == 0;
  if (!decoded && (f.jpegMode || f.appVariant != 0 || f.deviceVariant != 0)) needs |= KZ_NEED_CODED_TRANSFER;
  if (f.continuous) needs |= KZ_NEED_CONTINUOUS;
  // Open length runs single-sided: a rear side of no known length cannot
  // be held while the front page is read.
  if (f.openLength && (f.deviceMethod == kDuplexMethod || f.appMethod == kDuplexMethod)) needs |= KZ_NEED_OPEN_LENGTH;
  if (f.deviceMethod == kDuplexMethod && f.duplexModeKnown) needs |= DuplexModeNeeds(f.duplexMode);
  return needs;
}

uint32_t JobThreadPlanNumber(const JobPlanFlags &f) {
  uint32_t plan = 0;
  if (f.frontPipeline) plan |= KZ_PLAN_IMAGE_PROCESS;
  if (f.deMuxDuplex) plan |= KZ_PLAN_DE_DUPLEX;
  if (f.duplex) plan |= KZ_PLAN_DUPLEX;
  if (f.continuousDuplex) plan |= KZ_PLAN_CONTINUOUS_DUPLEX;
  if (f.irUv) plan |= KZ_PLAN_IRUV;
  if (f.jpegImageProcess) plan |= KZ_PLAN_JPEG_IMAGE_PROCESS;
  if (f.jpegEncode) plan |= KZ_PLAN_JPEG_ENCODE;
  if (f.deviceJpeg) plan |= KZ_PLAN_DEVICE_JPEG;
  return plan;
}

bool JobPipeTable(uint32_t plan, const JobPipeSizes &z, JobPipeSpec *pipes, unsigned *count) {
  const int64_t sMin = 12 * int64_t(z.transferSize) + 336;
  const int64_t sMax = 20 * int64_t(z.transferSize) + 560;
  const JobPipeSpec frontIo = {KZ_PIPE_FRONT_IO, "Front IO", z.devicePage, z.batchMaximum};
  unsigned n = 0;
  switch (plan) {
    case 0x00:
      pipes[n++] = frontIo;
      break;
    case KZ_PLAN_IMAGE_PROCESS:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      break;
    case KZ_PLAN_DUPLEX:
      pipes[n++] = frontIo;
      // The rear bytes travel as a stream paired with the front packets.
      pipes[n++] = {KZ_PIPE_REAR_IO, "Rear IO", z.applicationPage, z.applicationPage};
      break;
    case KZ_PLAN_DUPLEX | KZ_PLAN_IMAGE_PROCESS:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_REAR_IO, "Rear IO", z.devicePage, z.batchMaximum};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_READ, "Rear Read", z.applicationPage, z.applicationPage};
      break;
    case KZ_PLAN_DUPLEX | KZ_PLAN_DE_DUPLEX:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_READ, "Rear Read", z.applicationPage, z.applicationPage};
      break;
    case KZ_PLAN_DUPLEX | KZ_PLAN_DE_DUPLEX | KZ_PLAN_IMAGE_PROCESS:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_DE_DUPLEX, "Front DeDuplex output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_DE_DUPLEX, "Rear DeDuplex output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_READ, "Rear Read", z.applicationPage, z.applicationPage};
      break;
    case KZ_PLAN_DEVICE_JPEG:
    case KZ_PLAN_DEVICE_JPEG | KZ_PLAN_JPEG_ENCODE:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      break;
    case KZ_PLAN_DEVICE_JPEG | KZ_PLAN_JPEG_IMAGE_PROCESS | KZ_PLAN_IMAGE_PROCESS:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_JPEG_DECODE_OUT, "Front Jpeg decode output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      break;
    default:
      *count = 0;
      return false;
  }
  *count = n;
  return true;
}

const char *JobPlanRefusalReason(uint32_t needs) {
  for (unsigned i = 0; i < kJobPlanRefusalCount; ++i)
    if (needs & kJobPlanRefusals[i].need) return kJobPlanRefusals[i].reason;
  return nullptr;
}

}  // namespace kz
