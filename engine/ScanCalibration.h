// Correction data sent before a page (shading calibration, gamma tables,
// colour matrix) and the background capture with the padding colours
// derived from it. Called by the device read thread inside its job's device
// lock; each returns non-zero on success.
#ifndef KZ_SCANCALIBRATION_H
#define KZ_SCANCALIBRATION_H

#include <stdint.h>

#include "engine/CalibrationMath.h"
#include "kzlld.h"

namespace kz {

struct CScannerManagerScannerItem;

unsigned DoCalibration(CScannerManagerScannerItem *item, const SCANPARAMETER_UNION *parameter);
// The code of the last refusal of DoCalibration on this thread (-2005 for
// reference data it cannot use, -2006 without memory), then 0 again. The
// device read thread reports it in its packets.
int32_t TakeCalibrationStatus();
unsigned DoSendGammaTable(CScannerManagerScannerItem *item);
unsigned DoSendYCCMatrix(CScannerManagerScannerItem *item);

unsigned GetBackgroundToBuffer(CScannerManagerScannerItem *item);
unsigned ScanBackgroundToBuffer(CScannerManagerScannerItem *item);
void DoClearBackground(CScannerManagerScannerItem *item);
void CountingPaddingValues(CScannerManagerScannerItem *item);

}  // namespace kz

#endif
