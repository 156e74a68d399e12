#include "CCaspenar.h"

#include "ModelConstants.h"

namespace classic {

const Device_Features CaspenarFeatures[] = {9, 10, 11, 13, 16, 17, 30, 20, 37, 38, 49, 50, 61, 0};

CCaspenar::CCaspenar() : CBrovenka(CaspenarFeatures) { InitializeVariables(); }

CCaspenar::CCaspenar(const Device_Features *features) : CBrovenka(features) { InitializeVariables(); }

CScanner *CCaspenar::Create() { return new CCaspenar; }

void CCaspenar::InitializeVariables() {
  bQualityMode = 1;
}

}  // namespace classic
