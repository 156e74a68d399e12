// The scanner's non-volatile memory record as the device start reads it.
#include <string.h>

#include "CScanner.h"
#include "IoObject.h"
#include "KzDrvState.h"
#include "dbg.h"

namespace classic {

namespace {

// Offsets of the big-endian numbers of the NVM record.
const uint8_t kDwords[] = {0, 4, 8, 12, 73, 77, 81};
const uint8_t kWords[] = {16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 70, 122};

}  // namespace

void NvmToHost(NVMDATA *nvm) {
  uint8_t *b = reinterpret_cast<uint8_t *>(nvm);
  for (uint8_t o : kDwords) {
    uint32_t v = GetBE32(b + o);
    memcpy(b + o, &v, sizeof v);
  }
  for (uint8_t o : kWords) {
    uint16_t v = GetBE16(b + o);
    memcpy(b + o, &v, sizeof v);
  }
}

bool ReadNVMDataInternal(NVMDATA *nvm) {
  DbgPrintf(1, "=> ReadNVMDataInternal");
  bool ok = pIo && nvm && pIo->Read(reinterpret_cast<uint8_t *>(nvm), sizeof *nvm, DT_NVM, 0);
  if (ok) {
    NvmToHost(nvm);
    const NVMDATA &n = *nvm;
    DbgPrintf(2, "NVMData.PadScanCount = %i", int(n.PadScanCount));
    DbgPrintf(2, "NVMData.ADFSingleModeScanCount = %i", int(n.ADFSingleModeScanCount));
    DbgPrintf(2, "NVMData.ADFDuplexModeScanCount = %i", int(n.ADFDuplexModeScanCount));
    DbgPrintf(2, "NVMData.FlatbedScanCount = %i", int(n.FlatbedScanCount));
    DbgPrintf(2, "NVMData.LeadingEdgeFletbed = %i", n.LeadingEdgeFletbed);
    DbgPrintf(2, "NVMData.SideEdgeFletbed = %i", n.SideEdgeFletbed);
    DbgPrintf(2, "NVMData.LeadingEgdeADFFrontPage = %i", n.LeadingEgdeADFFrontPage);
    DbgPrintf(2, "NVMData.SideEdgeADFFrontPage = %i", n.SideEdgeADFFrontPage);
    DbgPrintf(2, "NVMData.LeadingEdgeADFRearPage = %i", n.LeadingEdgeADFRearPage);
    DbgPrintf(2, "NVMData.SideEdgeADFRearPage = %i", n.SideEdgeADFRearPage);
    DbgPrintf(2, "NVMData.SN = %.*s", int(sizeof n.SN), n.SN);
    DbgPrintf(2, "NVMData.PowerSavingTime = %i", n.PowerSavingTime);
    DbgPrintf(2, "NVMData.IdentifyInfo = %.*s", int(sizeof n.IdentifyInfo), n.IdentifyInfo);
    DbgPrintf(2, "NVMData.FormalName = %.*s", int(sizeof n.FormalName), n.FormalName);
    DbgPrintf(2, "NVMData.PowerOffTime = %i", n.PowerOffTime);
    if (pScanner) pScanner->SetNvmData(nvm);
  }
  DbgPrintf(1, "<= ReadNVMDataInternal ret=%d", ok ? 1 : 0);
  return ok;
}

}  // namespace classic
