/*
 * Binds CCisSectionModel to the Wendrake design; the second constructor swaps the feature table
 * while the design stays fixed.
 */
#include "CWendrake.h"

namespace classic {

const Device_Features WendrakeFeatures[] = {9, 10, 11, 13, 16, 17, 30, 20, 37, 38, 49, 50, 0};

CWendrake::CWendrake() : CCisSectionModel(WendrakeFeatures, CisDesign::Wendrake) {}

CWendrake::CWendrake(const Device_Features *features) : CCisSectionModel(features, CisDesign::Wendrake) {}

CScanner *CWendrake::Create() { return new CWendrake; }

}  // namespace classic
