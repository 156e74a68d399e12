// The application's scan parameter record: its check against the device
// and the model, and the mark the job start reads.
#ifndef CLASSIC_SCANPARAMETER_H
#define CLASSIC_SCANPARAMETER_H

#include "kzdrv.h"

namespace classic {

// The message of the first rule the record breaks on the selected device,
// or null when it passes.
const char *ScanParameterRule(const tagScanParameter &p);
// Checks gSaveScanParameter; logs the rule that refused it.
bool CheckScanParameter();
// True when the record in gSaveScanParameter passed the check; a refused
// record stays stored but the job start does not run on it (151/2005).
bool IsScanParameterAccepted();
void MarkScanParameterAccepted(bool accepted);
// The lamp check before a scan: READ 0xA0; a lamp that is off is switched
// on; anything but ready gives 164/2009.
bool DoLightCheck();

}  // namespace classic

#endif
