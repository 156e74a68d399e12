/*
 * Configures CLineDifferenceModel through constructor arguments alone: a feature list, resolution
 * map A and a rule set with all three flags off.
 */
#include "CRenvolga.h"

namespace classic {

namespace {
const LineDifferenceRules kRules = {{0, 1, 2}, {2, 1, 0}, {48, -24, 0, 24, -24}, false, false, false};
}

const Device_Features CRenvolga::Features[] = {9, 17, 10, 11, 13, 26, 29, 15, 30, 16, 20, 31, 0};

CRenvolga::CRenvolga() : CLineDifferenceModel(Features, EdgeResolutionMap::A, kRules) {}

CScanner *CRenvolga::Create() { return new CRenvolga; }

}  // namespace classic
