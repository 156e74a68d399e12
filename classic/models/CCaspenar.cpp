/*
 * Selects the Caspenar design of CCisSectionModel; the second constructor lets a derived model
 * bring its own feature list.
 */
#include "CCaspenar.h"

namespace classic {

const Device_Features CaspenarFeatures[] = {9, 10, 11, 13, 16, 17, 30, 20, 37, 38, 49, 50, 61, 0};

CCaspenar::CCaspenar() : CCisSectionModel(CaspenarFeatures, CisDesign::Caspenar) {}

CCaspenar::CCaspenar(const Device_Features *features) : CCisSectionModel(features, CisDesign::Caspenar) {}

CScanner *CCaspenar::Create() { return new CCaspenar; }

}  // namespace classic
