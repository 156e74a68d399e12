#include "CQuorinax.h"

#include <new>

#include "ModelRules.h"

namespace kz {

const Device_Features QuorinaxFeatures[] = {9, 8, 19, 12, 60, 10, 25, 29, 15, 30, 61, 59, 67, 64, 65, 28, 0};

namespace {
const uint16_t kStays[] = {300, 600, 0};
const ResolutionStep kSteps[] = {{200, 200, 200}, {299, 300, 300}, {0xFFFF, 600, 600}};
const NormaliserRules kRules = {kStays, kSteps, true, 0x4000004, false, false, false, false};
}  // namespace

CQuorinax::CQuorinax() : CQuorinax(QuorinaxFeatures) {}

CQuorinax::CQuorinax(const Device_Features *features) : CMorvex(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

CScanner *CQuorinax::Create() { return new (std::nothrow) CQuorinax(); }

void CQuorinax::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
