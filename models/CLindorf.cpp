/*
 * Variant of CMorvex that replaces its scan parameter rules and builds its image and background
 * lists with the shared IRUV helpers.
 */
#include "CLindorf.h"

#include <new>

#include "ModelRules.h"

namespace kz {

CLindorf::CLindorf() : CLindorf(LindorfFeatures) {}

CLindorf::CLindorf(const Device_Features *features) : CMorvex(features) {}

CScanner *CLindorf::Create() { return new (std::nothrow) CLindorf(); }

void CLindorf::InitializeNewScanParameter() { RunModelNormaliser(*this, kIRUVModelRules); }

// The item is ignored here, while the background builder below receives it.
void CLindorf::InitializeImageVariables(void *) { BuildIRUVImageList(*this); }

void CLindorf::InitializeBackgroundVariables(void *item) { BuildIRUVBackgroundList(*this, item); }

}  // namespace kz
