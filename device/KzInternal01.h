// Service routines of the libusb-0.1 build generation that no export calls:
// the lamp status and one calibration step, each inside the device lock.
#ifndef KZ_KZINTERNAL01_H
#define KZ_KZINTERNAL01_H

#include <stdint.h>

#include "IoObject.h"

namespace kz {

// READ of 1 byte, data type 0xA0, into *lamp. On a failed lock or transfer
// false with the transport's status in *status.
bool Internal_GetLightStatus(IoObject *io, uint8_t *lamp, int *status);
// With start not 0 first SEND 00 00 01 08 (data type 0x60, start of the
// calibration), then READ of 4 bytes, data type 0x6D: the reply after its
// two-byte controller id carries the progress in its first byte, which goes
// to *progress. On a failed lock or transfer false with the status in
// *status.
bool Internal_DoCalibrationData(IoObject *io, uint8_t *progress, int start, uint32_t *status);

}  // namespace kz

#endif
