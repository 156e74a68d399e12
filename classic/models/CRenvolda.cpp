/*
 * Specialises CBrovenka with its own feature list and quality mode 1.
 */
#include "CRenvolda.h"

#include "ModelConstants.h"

namespace classic {

const Device_Features RenvoldaFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 0};

CRenvolda::CRenvolda() : CBrovenka(RenvoldaFeatures) {
  bQualityMode = 1;
  // GetFeature depends on the list handed to the base, so this check belongs in the body.
  if (GetFeature(model::kFeatureMultiFeedStatus)) dwDuplexMultiFeedStyle = model::kMultiFeedStyleStatus;
}

CScanner *CRenvolda::Create() { return new CRenvolda; }

}  // namespace classic
