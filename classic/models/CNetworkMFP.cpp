/*
 * Binds a feature list and a transfer size of 0x10000 (65536) to CConfigurableTransferModel,
 * adding no logic.
 */
#include "CNetworkMFP.h"

namespace classic {

const Device_Features NetworkMFPFeatures[] = {8, 10, 13, 42, 43, 40, 44, 45, 46, 54, 55, 0};

CNetworkMFP::CNetworkMFP() : CConfigurableTransferModel(NetworkMFPFeatures, 0x10000) {}

CScanner *CNetworkMFP::Create() { return new CNetworkMFP; }

}  // namespace classic
