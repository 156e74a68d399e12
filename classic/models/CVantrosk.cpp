/*
 * Gives CBrovenka another feature table and sets bQualityMode after the base constructor, so the 1
 * stands.
 */
#include "CVantrosk.h"

namespace classic {

const Device_Features VantroskFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 49, 50, 0};

CVantrosk::CVantrosk() : CBrovenka(VantroskFeatures) { bQualityMode = 1; }

CScanner *CVantrosk::Create() { return new CVantrosk; }

}  // namespace classic
