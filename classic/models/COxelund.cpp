/*
 * Gives CBrovenka another feature list and sets bQualityMode to 1 after the base constructor.
 */
#include "COxelund.h"

namespace classic {

const Device_Features OxelundFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 36, 0};

COxelund::COxelund() : CBrovenka(OxelundFeatures) { bQualityMode = 1; }

CScanner *COxelund::Create() { return new COxelund; }

}  // namespace classic
