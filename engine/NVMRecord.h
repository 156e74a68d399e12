// The device's NVM record: its fields in both device forms, and the read of
// the whole record (at the first open, at job start and for the exported
// NVM calls), converted to host order.
#ifndef KZ_ENGINE_NVMRECORD_H
#define KZ_ENGINE_NVMRECORD_H

#include <stddef.h>
#include <stdint.h>

#include "models/CScannerManagerScannerItem.h"

namespace kz {

struct NVMField {
  const char *name;
  uint16_t offset1;  // form 1 (host version 100)
  uint16_t offset2;  // form 2 (host version 200)
  uint8_t width;     // 1, 2 or 4; 0: a text
  bool form2Only;    // the field exists in form 2 records only
};

// Every multi-byte and named field of the record, in log order.
constexpr size_t kNVMFieldCount = 41;
extern const NVMField kNVMFields[kNVMFieldCount];

// Largest record of each device form.
constexpr uint32_t kNVMForm1Size = 132;
constexpr uint32_t kNVMForm2Size = 261;
constexpr uint32_t kNVMHeadSize = 5;

// Reads the whole NVM record into buffer (bufferSize bytes), converted to
// host order with its version byte 100 or 200; a length the device form
// cannot have is refused. 0 or a status code (also stored in the item).
int InternalReadNVMData_Full(CScannerManagerScannerItem *item, uint8_t *buffer, uint32_t bufferSize,
                             uint8_t *version, uint16_t *size);

}  // namespace kz

#endif
