#include "CNevrak.h"

#include <new>

namespace kz {

const Device_Features NevrakFeatures[] = {8, 9, 10, 12, 19, 36, 37, 48, 60, 61, 0};

CNevrak::CNevrak() : CNevrak(NevrakFeatures) {}

CNevrak::CNevrak(const Device_Features *features) : CBorlith(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 0;
}

CScanner *CNevrak::Create() { return new (std::nothrow) CNevrak(); }

}  // namespace kz
