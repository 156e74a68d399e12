/*
 * Binds CEdgeCompensatingModel to resolution map B; heirs can bring another feature list but start
 * with the same map.
 */
#include "CKrestle.h"

namespace classic {

const Device_Features KrestleFeatures[] = {9, 17, 10, 11, 13, 26, 29, 15, 30, 16, 20, 31, 0};

CKrestle::CKrestle() : CEdgeCompensatingModel(KrestleFeatures, EdgeResolutionMap::B) {}

CKrestle::CKrestle(const Device_Features *features) : CEdgeCompensatingModel(features, EdgeResolutionMap::B) {}

CScanner *CKrestle::Create() { return new CKrestle; }

}  // namespace classic
