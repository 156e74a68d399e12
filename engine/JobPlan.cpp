#include "JobPlan.h"

namespace kz {

const JobPlanRefusal kJobPlanRefusals[] = {
    {KZ_NEED_FRONT_STAGES, "software image stages"},
    {KZ_NEED_ONE_SIDE_OF_DUPLEX, "one side of a duplex scan"},
    {KZ_NEED_REAR_STAGES, "software image stages"},
    {KZ_NEED_DUPLEX_WITHOUT_DEVICE, "duplex scan the device does not scan duplex"},
    {KZ_NEED_CODED_TRANSFER, "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {KZ_NEED_CONTINUOUS, "continuous scan"},
    {KZ_NEED_OPEN_LENGTH, "open page length"},
    {KZ_NEED_DE_DUPLEX, "de-duplex of an interleaved duplex stream"},
    {KZ_NEED_SEPARATE_PAGES, "front and rear as separate device pages"},
    {KZ_NEED_SEPARATE_STREAMS, "front and rear as separate packet streams"},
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
    case 3: return KZ_NEED_DE_DUPLEX;
    case 4:
    case 5: return KZ_NEED_SEPARATE_PAGES;
    case 6:
    case 7: return KZ_NEED_SEPARATE_STREAMS;
    default: return KZ_NEED_UNKNOWN_DUPLEX_MODE;
  }
}

}  // namespace

uint32_t JobPlanNeeds(const JobPlanFacts &f) {
  uint32_t needs = 0;
  if (f.frontStages != 0) needs |= KZ_NEED_FRONT_STAGES;
  if (f.deviceMethod == kDuplexMethod) {
    if (f.appMethod != kDuplexMethod) needs |= KZ_NEED_ONE_SIDE_OF_DUPLEX;
    if (f.rearStages != 0) needs |= KZ_NEED_REAR_STAGES;
  } else if (f.appMethod == kDuplexMethod) {
    needs |= KZ_NEED_DUPLEX_WITHOUT_DEVICE;
  }
  if (f.jpegMode || f.appVariant != 0 || f.deviceVariant != 0) needs |= KZ_NEED_CODED_TRANSFER;
  if (f.continuous) needs |= KZ_NEED_CONTINUOUS;
  if (f.openLength) needs |= KZ_NEED_OPEN_LENGTH;
  if (f.deviceMethod == kDuplexMethod && f.duplexModeKnown) needs |= DuplexModeNeeds(f.duplexMode);
  return needs;
}

const char *JobPlanRefusalReason(uint32_t needs) {
  for (unsigned i = 0; i < kJobPlanRefusalCount; ++i)
    if (needs & kJobPlanRefusals[i].need) return kJobPlanRefusals[i].reason;
  return nullptr;
}

}  // namespace kz
