// The model classes' own keys of the debug configuration file, read with
// the log's checked reader (no symbolic link, safe owner and mode), the last
// matching line winning. Values are whole decimal strings; a value out of
// its range is ignored with one log line and the caller's default stays.
#ifndef CLASSIC_MODELSETTINGS_H
#define CLASSIC_MODELSETTINGS_H

#include <stdint.h>

#include "kzdrv.h"

namespace classic {

// Largest transfer size a key may set: the READ length field holds 24 bits.
constexpr uint32_t kMaxTransferSizeSetting = 16u << 20;

// True with the value when the key is present and a whole decimal number
// from low to high; a bad value is logged.
bool ReadModelSetting(const char *key, unsigned long low, unsigned long high, unsigned long *value);
// The transfer size of VexmoorTransferSize (1 byte to 16 MiB), else 0.
uint32_t ReadTransferSizeSetting();
// A set transfer size is used only when it carries at least one device
// line of the record (device JPEG lines have no fixed size).
bool TransferSizeCarriesLine(uint32_t size, const tagScanParameter &n);
// A switch (0 or 1) into flag; any other value keeps it.
void ReadModelSwitch(const char *key, uint8_t *flag);

}  // namespace classic

#endif
