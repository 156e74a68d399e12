// The capability records of the classic driver, from inquiry data of 166
// bytes (zero-padded when the device answered fewer).
#ifndef CLASSIC_INQUIRYABILITY_H
#define CLASSIC_INQUIRYABILITY_H

#include <stdint.h>

#include "kzdrv.h"

namespace classic {

// The caller has zeroed the record.
void InquiryToScannerAbility(const uint8_t *inquiry, tagScannerAbility *record);
// Zeroes and fills the record; clears inquiry byte 53 when byte 94 bit 7 is set.
void InquiryToScannerAbilityEx(uint8_t *inquiry, SCANNERABILITYEX *record);

}  // namespace classic

#endif
