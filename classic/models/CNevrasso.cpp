/*
 * Configures CLineDifferenceModel through constructor arguments alone: a feature list, resolution
 * map B and a rule set whose first two flags are on.
 */
#include "CNevrasso.h"

namespace classic {

namespace {
const LineDifferenceRules kRules = {{0, 1, 2}, {2, 1, 0}, {48, -24, 0, 24, -24}, true, true, false};
}

const Device_Features CNevrasso::Features[] = {9, 17, 10, 11, 13, 26, 29, 15, 30, 16, 20, 31, 0};

CNevrasso::CNevrasso() : CLineDifferenceModel(Features, EdgeResolutionMap::B, kRules) {}

CScanner *CNevrasso::Create() { return new CNevrasso; }

}  // namespace classic
