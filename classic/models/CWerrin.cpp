/*
 * Runs COrmelin on another feature table; Create returns a new object per call.
 */
#include "CWerrin.h"

namespace classic {

const Device_Features WerrinFeatures[] = {9, 10, 11, 13, 30, 17, 36, 31, 20, 37, 38, 40, 61, 0};

CWerrin::CWerrin() : COrmelin(WerrinFeatures) {}

CScanner *CWerrin::Create() { return new CWerrin; }

}  // namespace classic
