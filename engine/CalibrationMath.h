// The arithmetic of the correction downloads that both drivers share: the
// trimmed column mean of a calibration scan, the shading gain of a column
// and the colour-matrix word. Pure functions, no device.
#ifndef KZ_CALIBRATIONMATH_H
#define KZ_CALIBRATIONMATH_H

#include <stdint.h>

namespace kz {

// Trimmed mean of the column values of one calibration column (n values).
uint16_t BubbleSort(uint16_t *values, uint8_t n);
// The device's coefficient word, already in device byte order.
uint16_t ConvertDoubleToColorMatrixWord(double x);
// Gain of one column: (target << 22) / mean in 64 bits, held to
// 0x4000..0xFFFF. A mean of 0 counts as 1.
uint16_t CalibrationGain(uint16_t target, uint16_t mean);

}  // namespace kz

#endif
