/*
 * Binds CEdgeCompensatingModel to resolution map A; heirs can bring another feature list but start
 * with the same map.
 */
#include "CKestobi.h"

namespace classic {

const Device_Features KestobiFeatures[] = {9, 17, 10, 11, 13, 23, 27, 29, 15, 30, 16, 20, 25, 31, 0};

CKestobi::CKestobi() : CEdgeCompensatingModel(KestobiFeatures, EdgeResolutionMap::A) {}

CKestobi::CKestobi(const Device_Features *features) : CEdgeCompensatingModel(features, EdgeResolutionMap::A) {}

CScanner *CKestobi::Create() { return new CKestobi; }

}  // namespace classic
