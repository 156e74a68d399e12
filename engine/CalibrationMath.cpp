/*
 * Provides stateless arithmetic for calibration: a trimmed mean, a packed matrix coefficient and a
 * limited gain. BubbleSort reorders the caller's array.
 */
#include "engine/CalibrationMath.h"

#include <math.h>

#include "platform/KzPlatform.h"

namespace kz {

// Moves k / 2 low values and then k - k / 2 high ones to the front and returns the mean of the
// rest. For n = 7, k is 2, so five values are averaged.
uint16_t BubbleSort(uint16_t *values, uint8_t n) {
  if (n == 0) return 0;
  const unsigned m = n - 1u;
  const unsigned k = m / 3u;
  if (k >= n) return 0;
  for (unsigned i = 0; i < k / 2; ++i)
    for (unsigned j = i + 1; j < m; ++j)
      if (values[j] < values[i]) {
        uint16_t t = values[i];
        values[i] = values[j];
        values[j] = t;
      }
  for (unsigned i = k / 2; i < k; ++i)
    for (unsigned j = i + 1; j < m; ++j)
      if (values[i] < values[j]) {
        uint16_t t = values[i];
        values[i] = values[j];
        values[j] = t;
      }
  uint32_t sum = 0;
  for (unsigned i = k; i < n; ++i) sum += values[i];
  return uint16_t(sum / (n - k));
}

uint16_t ConvertDoubleToColorMatrixWord(double x) {
  double a = fabs(x);
  double whole = floor(a);
  // Whole part in bits 10 and 11, sign in bit 12, thousandths below: -1.5 gives 0x15F4 before the
  // byte-order conversion.
  uint32_t word = (uint32_t(whole) & 3u) << 10;
  if (x < 0) word += 0x1000;
  word += uint32_t((a - whole) * 1000.0);
  return DeviceToHostWORD(uint16_t(word));
}

uint16_t CalibrationGain(uint16_t target, uint16_t mean) {
  if (mean == 0) mean = 1;
  // In 64 bits: a target of 0x400 and above must not wrap to a tiny gain.
  uint64_t gain = (uint64_t(target) << 22) / mean;
  // For target 200, a mean of 25600 gives 0x8000; 51200 gives exactly the lower limit.
  if (gain < 0x4000) gain = 0x4000;
  if (gain > 0xFFFF) gain = 0xFFFF;
  return uint16_t(gain);
}

}  // namespace kz
