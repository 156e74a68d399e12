/*
 * Configures a scanner model on top of CMorvex and gives it its own colour drop-out curves.
 * AdjustSendingGammaTable takes highlight and brightness from DropOutCurve and lets
 * MakeSpecialGamma rework half of the table's bytes. Without a matching curve nothing is changed.
 */
#include "CGolventi.h"

#include <new>

#include "ModelRules.h"

namespace kz {

const Device_Features GolventiFeatures[] = {
    KZ_FEATURE_LISTED_9,
    KZ_FEATURE_BACKGROUND_LINES,
    KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE,
    KZ_FEATURE_CONTINUOUS_READ_PATH,
    KZ_FEATURE_PAGE_MODE_WAIT,
    KZ_FEATURE_CALIBRATE_EVERY_PAGE,
    KZ_FEATURE_COLOUR_CALIBRATION_BY_FLAG,
    KZ_FEATURE_NVM_AT_JOB_START,
    KZ_FEATURE_CONTINUOUS_WINDOW_PER_PAGE,
    KZ_FEATURE_DRIVER_HALFTONE,
    KZ_FEATURE_CANCEL_AT_ONCE,
    KZ_FEATURE_MIN_RESOLUTION_75,
    KZ_FEATURE_SOFTWARE_JPEG,
    KZ_FEATURE_DEVICE_JPEG,
    KZ_FEATURE_FIXED_PIXEL_UNITS,
    0,
};

CGolventi::CGolventi() : CGolventi(GolventiFeatures) {}

CGolventi::CGolventi(const Device_Features *features) : CMorvex(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

CScanner *CGolventi::Create() { return new (std::nothrow) CGolventi(); }

namespace {

bool DropOutCurve(const SCANPARAMETER_UNION &p, int *highlight, int *brightness) {
  // Modes 0 and 1 share one curve for filters 1 to 3, while mode 2 has a separate pair for each
  // filter: filter 2 gives 255 and 0 in mode 1, but 71 and 21 in mode 2.
  if ((p.ScanMode == 0 || p.ScanMode == 1) && p.ColorFilter >= 1 && p.ColorFilter <= 3) {
    *highlight = 255;
    *brightness = 0;
    return true;
  }
  if (p.ScanMode != 2) return false;
  switch (p.ColorFilter) {
    case 1:
      *highlight = 105;
      *brightness = 31;
      return true;
    case 2:
      *highlight = 71;
      *brightness = 21;
      return true;
    case 3:
      *highlight = 75;
      *brightness = 15;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Works on the second byte of each entry of a 512-byte table; a table of
// any other length stays as it is.
void CGolventi::AdjustSendingGammaTable(unsigned char *table, unsigned char, unsigned int length,
                                     SCANPARAMETER_UNION *parameter) {
  int highlight, brightness;
  // DropOutCurve is tested last because it dereferences parameter, and it has set both values
  // whenever execution gets past this line.
  if (!table || !parameter || length != 512 || !DropOutCurve(*parameter, &highlight, &brightness)) return;
  unsigned char src[256], dst[256];
  // Entry 5 is read from byte 11 and written back there; byte 10 is left alone.
  for (int i = 0; i < 256; ++i) src[i] = table[2 * i + 1];
  MakeSpecialGamma(src, dst, 1.0f, brightness, 0, highlight, 0);
  for (int i = 0; i < 256; ++i) table[2 * i + 1] = dst[i];
}

}  // namespace kz
