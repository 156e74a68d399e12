/*
 * Sets up one model whose requests go through the shared normaliser with fixed resolution steps.
 * The constructor and InitializeVariables apply the same duplex line defaults, so calling the
 * latter restores those values.
 */
#include "CSorbinet.h"

#include <new>

#include "ModelRules.h"

namespace kz {


namespace {
const uint16_t kStays[] = {200, 300, 600, 0};
// The first row whose limit is not below XRes applies: 150 gives 200, 250 gives 300, 601 gives
// 600.
const ResolutionStep kSteps[] = {{200, 200, 200}, {299, 300, 300}, {0xFFFF, 600, 600}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x4000004);
}  // namespace

CSorbinet::CSorbinet() : CSorbinet(SorbinetLFeatures) {}

CSorbinet::CSorbinet(const Device_Features *features) : CScanner(features) { SetDuplexLineDefaults(*this); }

CScanner *CSorbinet::Create() { return new (std::nothrow) CSorbinet(); }

void CSorbinet::InitializeVariables() { SetDuplexLineDefaults(*this); }

unsigned int CSorbinet::GetJPEGSizeBoundary() { return 32; }

void CSorbinet::GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) {
  DeMuxDuplexFromModel(*this, flag, size);
}

void CSorbinet::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
