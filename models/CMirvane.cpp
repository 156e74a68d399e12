#include "CMirvane.h"

#include <new>

namespace kz {

const Device_Features MirvaneFeatures[] = {9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 64, 28, 0};

CMirvane::CMirvane() : CMirvane(MirvaneFeatures) {}

CMirvane::CMirvane(const Device_Features *features) : CMorvex_DPI200with300X200(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

CScanner *CMirvane::Create() { return new (std::nothrow) CMirvane(); }

}  // namespace kz
