#include "CPelgrune.h"

namespace classic {

const Device_Features PelgruneFeatures[] = {9, 10, 11, 13, 30, 17, 31, 20, 37, 38, 40, 0};

CPelgrune::CPelgrune() : CPelgrath(PelgruneFeatures) {}

CPelgrune::CPelgrune(const Device_Features *features) : CPelgrath(features) {}

CScanner *CPelgrune::Create() { return new CPelgrune; }

}  // namespace classic
