#include "CWendrake.h"

#include "ModelConstants.h"

namespace classic {

const Device_Features WendrakeFeatures[] = {9, 10, 11, 13, 16, 17, 30, 20, 37, 38, 49, 50, 0};

CWendrake::CWendrake() : CBrovenka(WendrakeFeatures) { InitializeVariables(); }

CWendrake::CWendrake(const Device_Features *features) : CBrovenka(features) { InitializeVariables(); }

CScanner *CWendrake::Create() { return new CWendrake; }

void CWendrake::InitializeVariables() {
  bQualityMode = 1;
}

}  // namespace classic
