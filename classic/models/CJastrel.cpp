/*
 * Supplies a feature list, resolution map A and its delay rules to CLineDifferenceModel.
 */
#include "CJastrel.h"

namespace classic {

namespace {
// The base keeps a reference to these rules, so they must outlive every model object.
const LineDifferenceRules kRules = {{2, 1, 0}, {0, 1, 2}, {-48, 24, 0, -24, 24}, false, false, true};
}

const Device_Features CJastrel::Features[] = {9, 17, 10, 11, 13, 26, 29, 30, 16, 20, 0};

CJastrel::CJastrel() : CLineDifferenceModel(Features, EdgeResolutionMap::A, kRules) {}

CScanner *CJastrel::Create() { return new CJastrel; }

}  // namespace classic
