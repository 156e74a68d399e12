/*
 * Adds a colour drop-out step for the gamma table to CBorlith. AdjustSendingGammaTable asks
 * DropOutCurve for a highlight and brightness that fit the scan mode and colour filter, then has
 * MakeSpecialGamma rework the table with them. A combination without a curve leaves the table
 * untouched.
 */
#include "CBorlith_OrvantaColorDrop.h"

#include <new>

#include "ModelRules.h"

namespace kz {

const Device_Features Borlith_OrvantaColorDropFeatures[] = {
    KZ_FEATURE_BACKGROUND_LINES,
    KZ_FEATURE_LISTED_9,
    KZ_FEATURE_CALIBRATE_EVERY_PAGE,
    KZ_FEATURE_CONTINUOUS_READ_PATH,
    KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE,
    KZ_FEATURE_LISTED_36,
    KZ_FEATURE_MARK_BLOCK_STAYS,
    KZ_FEATURE_DEMUX_READ_SIZE,
    KZ_FEATURE_GAMMA_FILTER_THREE_TABLES,
    KZ_FEATURE_PADDING_INVERTED,
    KZ_FEATURE_PAGE_MODE_WAIT,
    0,
};

CBorlith_OrvantaColorDrop::CBorlith_OrvantaColorDrop() : CBorlith_OrvantaColorDrop(Borlith_OrvantaColorDropFeatures) {}

// The CBorlith constructor has already run here, so a value changed in this body wins over the one
// set there.
CBorlith_OrvantaColorDrop::CBorlith_OrvantaColorDrop(const Device_Features *features) : CBorlith(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 0;
}

CScanner *CBorlith_OrvantaColorDrop::Create() { return new (std::nothrow) CBorlith_OrvantaColorDrop(); }

namespace {

// Highlight and brightness of the drop-out curve; false leaves the table alone.
bool DropOutCurve(const SCANPARAMETER_UNION &p, int *highlight, int *brightness) {
  // The outputs are written only when the result is true. Mode 1 with filter 3 gives 168 and 30,
  // mode 2 with filter 3 gives 232 and 0, and filter 1 has no curve in either mode.
  switch (p.ScanMode) {
    case 0:
    case 1:
    case 3:
    case 5:
      if (p.ColorFilter == 2) {
        *highlight = 160;
        *brightness = 30;
        return true;
      }
      if (p.ColorFilter == 3) {
        *highlight = 168;
        *brightness = 30;
        return true;
      }
      return false;
    case 2:
    case 0x6000002:
      if (p.ColorFilter == 2) {
        *highlight = 220;
        *brightness = 0;
        return true;
      }
      if (p.ColorFilter == 3) {
        *highlight = 232;
        *brightness = 0;
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

// Works on 256 one-byte entries, or on the first byte of each entry of a
// 512-byte table; other lengths stay as they are.
void CBorlith_OrvantaColorDrop::AdjustSendingGammaTable(unsigned char *table, unsigned char, unsigned int length,
                                     SCANPARAMETER_UNION *parameter) {
  int highlight, brightness;
  if (!table || !parameter || !DropOutCurve(*parameter, &highlight, &brightness)) return;
  if (length == 256) {
    MakeSpecialGamma(table, table, 1.0f, brightness, 0, highlight, 0);
  } else if (length == 512) {
    // The curve needs 256 adjacent bytes, so the even bytes are gathered first and put back
    // afterwards. Entry 5 sits at byte 10; its partner, byte 11, keeps its value.
    unsigned char src[256], dst[256];
    for (int i = 0; i < 256; ++i) src[i] = table[2 * i];
    MakeSpecialGamma(src, dst, 1.0f, brightness, 0, highlight, 0);
    for (int i = 0; i < 256; ++i) table[2 * i] = dst[i];
  }
}

}  // namespace kz
