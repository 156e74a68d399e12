/*
 * Runs CKestobi on another feature table and picks resolution map B after the base constructor.
 */
#include "Hollitz.h"

namespace classic {

const Device_Features HollitzFeatures[] = {9, 17, 10, 11, 13, 23, 27, 29, 15, 30, 16, 20, 25, 31, 0};

Hollitz::Hollitz() : CKestobi(HollitzFeatures) { eResolutionMap = EdgeResolutionMap::B; }

CScanner *Hollitz::Create() { return new Hollitz; }

}  // namespace classic
