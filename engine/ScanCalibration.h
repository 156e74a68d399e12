// Correction data sent before a page (shading calibration, gamma tables,
// colour matrix) and the background capture with the padding colours
// derived from it. Called by the device read thread inside its job's device
// lock; each returns non-zero on success.
#ifndef KZ_SCANCALIBRATION_H
#define KZ_SCANCALIBRATION_H

#include <stdint.h>

#include "kzlld.h"

namespace kz {

struct CScannerManagerScannerItem;

// Trimmed mean of the column values of one calibration column (n values).
uint16_t BubbleSort(uint16_t *values, uint8_t n);
// The device's coefficient word, already in device byte order.
uint16_t ConvertDoubleToColorMatrixWord(double x);
// Gain of one column: (target << 22) / mean, the shift in 32 bits, held to
// 0x4000..0xFFFF. A mean of 0 counts as 1.
uint16_t CalibrationGain(uint16_t target, uint16_t mean);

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
