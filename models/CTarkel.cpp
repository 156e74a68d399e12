/*
 * Derives one model from CLembrosk with its own starting values and a fixed resolution table for
 * the shared normaliser.
 */
#include "CTarkel.h"

#include <new>

#include "ModelRules.h"

namespace kz {


namespace {
const uint16_t kStays[] = {300, 600, 1200, 0};
// 200 is missing from kStays, so that request takes the 300 by 200 pair; 400 moves up to 600.
const ResolutionStep kSteps[] = {{200, 300, 200}, {299, 300, 300}, {599, 600, 600}, {0xFFFF, 1200, 1200}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x4000004);
}  // namespace

CTarkel::CTarkel() : CTarkel(TarkelFeatures) {}

CTarkel::CTarkel(const Device_Features *features) : CLembrosk(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

CScanner *CTarkel::Create() { return new (std::nothrow) CTarkel(); }

void CTarkel::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
