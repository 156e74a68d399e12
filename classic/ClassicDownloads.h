// The corrections the classic engine sends before a page: the shading
// gains from the device's calibration scan, the colour matrix and the
// gamma tables. They run inside a job, which holds the device lock; each
// returns true when every device command succeeded.
#ifndef CLASSIC_CLASSICDOWNLOADS_H
#define CLASSIC_CLASSICDOWNLOADS_H

#include <stdint.h>

#include "kzdrv.h"

namespace classic {

// READ 0x60: the calibration information (big-endian fields).
struct CALIBRATIONINFO {
  uint8_t bytes[32];
  uint16_t Width() const { return uint16_t(bytes[0] << 8 | bytes[1]); }
  uint8_t BytesPerSample() const { return bytes[2]; }
  uint8_t Lines() const { return bytes[3]; }
  uint8_t State() const { return bytes[4]; }
  uint8_t Flags() const { return bytes[5]; }
  uint16_t Target(unsigned channel) const { return uint16_t(bytes[9 + 2 * channel] << 8 | bytes[10 + 2 * channel]); }
};
static_assert(sizeof(CALIBRATIONINFO) == 32, "calibration information is 32 bytes");

// The 44-byte header of the calibration dump files.
constexpr unsigned kCalibrationDumpHeader = 44;

bool DoCalibration(const tagScanParameter *parameter);
bool DoSendYCCMatrix();
bool DoSendGammaTable();

// The 18-byte colour matrix of the normalised record (nine device words).
void YCCMatrixRecord(uint8_t out[18]);

}  // namespace classic

#endif
