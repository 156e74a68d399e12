#include "CLindorf.h"

#include <new>

#include "ModelRules.h"

namespace kz {

const Device_Features LindorfFeatures[] = {9, 8, 19, 38, 12, 60, 10, 25, 29, 61, 67, 28, 63, 15, 0};

namespace {
const uint16_t kStays[] = {300, 600, 0};
const ResolutionStep kSteps[] = {{299, 300, 300}, {0xFFFF, 600, 600}};
const NormaliserRules kRules = {kStays, kSteps, false, 0x4000004, false, false, true, true};
}  // namespace

CLindorf::CLindorf() : CLindorf(LindorfFeatures) {}

CLindorf::CLindorf(const Device_Features *features) : CMorvex(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

CScanner *CLindorf::Create() { return new (std::nothrow) CLindorf(); }

void CLindorf::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

void CLindorf::InitializeImageVariables(void *) { BuildIRUVImageList(*this); }

void CLindorf::InitializeBackgroundVariables(void *item) { BuildIRUVBackgroundList(*this, item); }

}  // namespace kz
