/*
 * Runs CKestobi unchanged, resolution map A included, with a different feature list.
 */
#include "CKestobix.h"

namespace classic {

const Device_Features KestobixFeatures[] = {9, 17, 10, 11, 13, 26, 29, 15, 30, 16, 20, 31, 0};

CKestobix::CKestobix() : CKestobi(KestobixFeatures) {}

CScanner *CKestobix::Create() { return new CKestobix; }

}  // namespace classic
