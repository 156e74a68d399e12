#include "CImbrask.h"

#include <new>

namespace kz {

const Device_Features ImbraskFeatures[] = {8, 9, 10, 12, 19, 36, 37, 48, 59, 60, 61, 62, 0};

CImbrask::CImbrask() : CImbrask(ImbraskFeatures) {}

CImbrask::CImbrask(const Device_Features *features) : CBorlith(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 0;
}

CScanner *CImbrask::Create() { return new (std::nothrow) CImbrask(); }

}  // namespace kz
