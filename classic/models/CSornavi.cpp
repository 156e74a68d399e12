/*
 * Specialises CBrovenka for direct use and for heirs: both constructors run InitializeVariables
 * after the base holds the feature list.
 */
#include "CSornavi.h"

#include "ModelConstants.h"

namespace classic {

const Device_Features SornaviFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53, 40, 0};

CSornavi::CSornavi() : CBrovenka(SornaviFeatures) { InitializeVariables(); }

CSornavi::CSornavi(const Device_Features *features) : CBrovenka(features) { InitializeVariables(); }

CScanner *CSornavi::Create() { return new CSornavi; }

void CSornavi::InitializeVariables() {
  bQualityMode = 1;
  // Without the feature, the multi-feed style stays as the base constructor left it.
  if (GetFeature(model::kFeatureMultiFeedStatus)) dwDuplexMultiFeedStyle = model::kMultiFeedStyleStatus;
}

}  // namespace classic
