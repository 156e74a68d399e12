/*
 * Reuses CRQPevrel, including its rules and transfer types, and replaces just the feature list.
 */
#include "CRQBrennixKarvo.h"

namespace classic {

const Device_Features RQBrennixKarvoFeatures[] = {9, 10, 11, 13, 30, 17, 57, 20, 37, 38, 40, 56, 63, 61, 65, 0};

CRQBrennixKarvo::CRQBrennixKarvo() : CRQPevrel(RQBrennixKarvoFeatures) {}

CScanner *CRQBrennixKarvo::Create() { return new CRQBrennixKarvo; }

}  // namespace classic
