#include "CKestobixel.h"

#include "DuplexRules.h"
#include "ModelConstants.h"

namespace classic {

const Device_Features CKestobixelFeatures[] = {9, 17, 10, 11, 13, 26, 30, 16, 20, 31, 0};

CKestobixel::CKestobixel() : CTwoSidedModel(CKestobixelFeatures) { InitializeVariables(); }

CKestobixel::CKestobixel(const Device_Features *features) : CTwoSidedModel(features) { InitializeVariables(); }

CScanner *CKestobixel::Create() { return new CKestobixel; }

void CKestobixel::InitializeVariables() {
  bQualityMode = 1;
  dwTransferSize = 0x10000;
  dwDuplexMode = 0;
}

uint32_t CKestobixel::GetDuplexMode(const tagScanParameter *parameter) {
  return DuplexModeUnlessJpeg(parameter, model::kDuplexNone);
}

}  // namespace classic
