/*
 * Configures CColourTransferFamily with a feature list and a static transfer-type record, leaving
 * eRules as the base constructor set it.
 */
#include "CPelgrath.h"

namespace classic {

const Device_Features PelgrathFeatures[] = {9, 10, 11, 13, 30, 17, 31, 20, 37, 38, 40, 0};

ColourTransferTypes CPelgrath::TransferTypes = {0, 0, 0};

CPelgrath::CPelgrath() : CPelgrath(PelgrathFeatures) {}

CPelgrath::CPelgrath(const Device_Features *features) : CColourTransferFamily(features, TransferTypes) {}

CScanner *CPelgrath::Create() { return new CPelgrath; }

}  // namespace classic
