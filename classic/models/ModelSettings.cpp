/*
 * Reads numeric settings from the debug configuration file and checks them against a range. The
 * caller's value is written only on success, so defaults set beforehand survive a missing or bad
 * key.
 */
#include "ModelSettings.h"

#include "ModelConstants.h"
#include "dbg.h"

namespace classic {

namespace {
constexpr unsigned kValueChars = 256;
}

bool ReadModelSetting(const char *key, unsigned long low, unsigned long high, unsigned long *value) {
  char text[kValueChars];
  if (!kz::ReadConfFileValue(KZDRV_DEBUG_CONF, key, text, sizeof text, true)) return false;
  unsigned long v = 0;
  if (!ParseDecimalNumber(text, &v) || v < low || v > high) {
    DbgPrintf(1, "Debug.conf: %s value ignored, default kept", key);
    return false;
  }
  *value = v;
  return true;
}

uint32_t ReadTransferSizeSetting() {
  // The lower limit of 1 leaves 0 free to mean that no size is set.
  unsigned long v = 0;
  return ReadModelSetting("VexmoorTransferSize", 1, kMaxTransferSizeSetting, &v) ? uint32_t(v) : 0;
}

bool TransferSizeCarriesLine(uint32_t size, const tagScanParameter &n) {
  // The product is taken in 64 bits; 2552 pixels at 24 bits need 7656 bytes.
  const uint64_t line = uint64_t(n.PixelNum) * n.BitPerPixel / 8;
  return model::IsJpegMode(n.ScanMode) || size >= line;
}

void ReadModelSwitch(const char *key, uint8_t *flag) {
  unsigned long v = 0;
  if (flag && ReadModelSetting(key, 0, 1, &v)) *flag = uint8_t(v);
}

}  // namespace classic
