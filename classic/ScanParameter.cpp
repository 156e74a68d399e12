// SetScanParameter and the check of the application's record.
#include "ScanParameter.h"

#include <string.h>

#include "CScanner.h"
#include "IoObject.h"
#include "KzDrvState.h"
#include "dbg.h"

namespace classic {

namespace {

// Verdict on the record in gSaveScanParameter. It starts false, so nothing counts as accepted
// before a first check has passed.
bool gAccepted = false;

// The depth per channel and the inquiry byte 61 bit that offers it.
bool DepthOffered(unsigned depth, uint8_t mode) {
  // Each depth is paired with its bit in inquiry byte 61; a depth that is not listed is refused.
  static const struct {
    unsigned depth;
    uint8_t bit;
  } kDepths[] = {{1, 0x80}, {4, 0x40}, {6, 0x20}, {8, 0x10}, {10, 0x08}, {12, 0x04}, {16, 0x02}};
  // Depth 4 passes in mode 6 even when bit 0x40 is clear. A mode 6 record with 12 bits per pixel
  // reaches this case, since 12 / 3 = 4.
  for (const auto &d : kDepths)
    if (d.depth == depth) return (InquiryData[61] & d.bit) || (depth == 4 && mode == 6);
  return false;
}

// Without a selected scanner each feature counts as absent, so the rules fall back to the inquiry
// bytes.
bool Feature(uint32_t n) { return pScanner && pScanner->GetFeature(n); }

void LogRecord(const tagScanParameter &p) {
#define KZDRV_LOG_FIELD(name) DbgPrintf(1, "AP.ScanParameter." #name " = %i", int(p.name))
  KZDRV_LOG_FIELD(Left);
  KZDRV_LOG_FIELD(Top);
  KZDRV_LOG_FIELD(Width);
  KZDRV_LOG_FIELD(Length);
  KZDRV_LOG_FIELD(PixelNum);
  KZDRV_LOG_FIELD(LineNum);
  KZDRV_LOG_FIELD(ScanMode);
  KZDRV_LOG_FIELD(ScanMethod);
  KZDRV_LOG_FIELD(BitPerPixel);
  KZDRV_LOG_FIELD(ScanSpeed);
  KZDRV_LOG_FIELD(Contrast);
  KZDRV_LOG_FIELD(Brightness);
  KZDRV_LOG_FIELD(HTPatternNo);
  KZDRV_LOG_FIELD(Highlight);
  KZDRV_LOG_FIELD(Shadow);
  KZDRV_LOG_FIELD(ColorFilter);
  KZDRV_LOG_FIELD(Invert);
  KZDRV_LOG_FIELD(IntelligentMultiFeedStyle);
  DbgPrintf(1, "AP.ScanParameter.ExtScanParam = 0x%X", unsigned(p.ExtScanParam));
  KZDRV_LOG_FIELD(RExposure);
  KZDRV_LOG_FIELD(GExposure);
  KZDRV_LOG_FIELD(BExposure);
  KZDRV_LOG_FIELD(XRes);
  KZDRV_LOG_FIELD(YRes);
  KZDRV_LOG_FIELD(RGain);
  KZDRV_LOG_FIELD(GGain);
  KZDRV_LOG_FIELD(BGain);
  KZDRV_LOG_FIELD(lensPosition);
  KZDRV_LOG_FIELD(byBackgroundLines);
  KZDRV_LOG_FIELD(byPagesThisJob);
  KZDRV_LOG_FIELD(EnableBatchScan);
  KZDRV_LOG_FIELD(wPaperLength);
  KZDRV_LOG_FIELD(ExtIndex);
  KZDRV_LOG_FIELD(ExtSize);
  DbgPrintf(1, "AP.ScanParameter.MaxPaperScan = %i", int(p.byPagesThisJob));
  KZDRV_LOG_FIELD(UltraSonicIntension);
  KZDRV_LOG_FIELD(CompressionArgument);
  KZDRV_LOG_FIELD(HiWordLength);
  KZDRV_LOG_FIELD(HiWordLineNum);
  DbgPrintf(1, "AP.ScanParameter.ExtScanParam2 = 0x%0X", unsigned(p.ExtScanParam2));
#undef KZDRV_LOG_FIELD
}

}  // namespace

bool IsScanParameterAccepted() { return gAccepted; }
void MarkScanParameterAccepted(bool accepted) { gAccepted = accepted; }

// Applies the rules in a fixed order and returns at the first one broken, so a record with several
// errors reports only the earliest. It reads InquiryData and the selected scanner but changes
// neither, and the returned text is a literal that the caller must not free.
const char *ScanParameterRule(const tagScanParameter &p) {
  const uint8_t *inq = InquiryData;
  const uint8_t mode = p.ScanMode;
  // Mode 5 lies inside the range but is refused as well.
  if (mode > 11 || mode == 5) return "Unknown scan mode";
  if (mode == 6) {
    if (!(Feature(7) || Feature(1) || Feature(2) || Feature(3) || Feature(4) || (inq[128] & 0x40) ||
          (inq[129] & 0x80)))
      return "Not support R2 YCC";
    if (p.CompressionArgument != 0) return "Not support R2 YCC compression argument";
  }
  if (mode >= 7 && mode <= 10) {
    if (!(inq[129] & 0x08)) return "Not support D2 JPEG";
    if (p.BitPerPixel != 24) return "Not supported BitsPerPixel for D2 JPEG(Color mode)";
    const uint8_t c = p.CompressionArgument;
    // Two ranges are valid, 0 to 100 and 128 to 131; 101 to 127 is refused.
    if (!(c <= 100 || (c >= 128 && c <= 131))) return "Not support D2 Jpeg compression argument";
  }
  if (mode == 11) {
    if (!(inq[129] & 0x08)) return "Not support D2 JPEG";
    if (p.BitPerPixel != 8) return "Not supported BitsPerPixel for D2 JPEG(Gray mode)";
  }
  {
    // These modes give BitPerPixel as the sum of three channels, while the inquiry byte lists
    // depths per channel. In mode 3, 24 bits become 24 / 3 = 8, which needs bit 0x10; 25 bits fail
    // the remainder test.
    const bool perChannel = mode == 3 || mode == 4 || mode == 6 || (mode >= 7 && mode <= 10);
    bool ok = inq[60] & 0x40;
    unsigned depth = p.BitPerPixel;
    if (perChannel) {
      ok = ok && depth % 3 == 0;
      depth /= 3;
    }
    if (!ok || !DepthOffered(depth, mode)) return "Device does not support this scan mode or bit per pixel.";
  }
  {
    const uint8_t m = p.ScanMethod, b = inq[62];
    bool ok;
    // One set bit of the mask is enough: method 0 passes with either 0x80 or 0x20 in inquiry byte
    // 62.
    switch (m) {
      case 0: ok = b & 0xA0; break;
      case 1: ok = b & 0x70; break;
      case 2:
      case 3: ok = b & 0x08; break;
      case 4:
      case 5: ok = b & 0x04; break;
      default: ok = false;
    }
    if (!ok) return "Device does not support this scan method";
  }
  // Inquiry byte 38 counts in hundreds: a value of 6 allows up to 600 in either direction.
  const uint32_t maxRes = uint32_t(inq[38]) * 100;
  if (p.XRes > maxRes || p.YRes > maxRes) return "Resolution exceed device's resolution";
  if (p.XRes != p.YRes && !(inq[50] & 0x01)) return "Device does not support X/Y resolution different";
  {
    // Pixel and line units of the mode; 0 units admit no pixels.
    bool anyPixels = false;
    uint32_t pixelUnit = 1, lineUnit = 1;
    // With feature 29 the pixel units are fixed here and the inquiry bytes 54 to 59 are not
    // consulted.
    if (Feature(29)) {
      if (mode == 0 || mode == 1) pixelUnit = 8;
      else if (mode == 2 && p.BitPerPixel == 4) pixelUnit = 2;
      else if (mode == 6) pixelUnit = lineUnit = 2;
      else anyPixels = true;
    } else {
      switch (mode) {
        case 0: pixelUnit = inq[57]; break;
        // The halftone pattern number picks the unit: a match with inquiry byte 64 takes byte 59,
        // another pattern takes byte 58.
        case 1: pixelUnit = p.HTPatternNo == inq[64] ? inq[59] : inq[58]; break;
        case 2: pixelUnit = p.BitPerPixel == 4 ? inq[56] : inq[55]; break;
        case 3:
        case 4: pixelUnit = inq[54]; break;
        case 6: pixelUnit = lineUnit = 2; break;
        default: anyPixels = true;
      }
    }
    // No pixels at all is refused too: the job's line size would be 0.
    bool pixelsOk = p.PixelNum != 0 && (anyPixels || (pixelUnit != 0 && p.PixelNum % pixelUnit == 0));
    // Feature 69 waives the boundary but not the rule that there must be pixels.
    if (p.PixelNum != 0 && Feature(69)) pixelsOk = true;
    if (!pixelsOk) return "Pixel boundary is error";
    // The line count is split over two fields: a high word of 1 and a low word of 2 make 65538.
    // Testing the low word alone would judge a different number.
    const uint32_t lines = uint32_t(p.HiWordLineNum) << 16 | p.LineNum;
    if (lines % lineUnit != 0) return "Line boundary is error";
  }
  if (pScanner && p.ScanMethod == 4) {
    // GetDuplexMode takes a pointer to a record it could change, so it gets a copy and the
    // caller's record stays as it is.
    tagScanParameter copy = p;
    const uint32_t duplex = pScanner->GetDuplexMode(&copy);
    if (duplex == 4 || duplex == 5) {
      if (p.ExtScanParam & 0x2000) return "Device Duplex mode in simplex flow --> Can not do duplex continuous scan";
      if (p.ExtScanParam & 0x0800) return "Device Duplex mode in simplex flow --> Can not transfer both side in duplex mode";
    }
  }
  if ((p.ExtScanParam & 0x0008) && (p.ExtScanParam & 0x0400)) return "Set Continue Scan and Stop Scan if multi feed. Logic Error";
  if (!(inq[133] & 0x02) && (p.IntelligentMultiFeedStyle & 0x03))
    return "Firmware does not support intelligent multi feed but AP set it.";
  // The filter indexes the gamma store and goes to the device as a qualifier.
  if (p.ColorFilter > 3) return "Color filter is error";
  return nullptr;
}

// Judges the stored record, not one passed in, so the caller must fill gSaveScanParameter first.
bool CheckScanParameter() {
  const char *rule = ScanParameterRule(gSaveScanParameter);
  if (rule) DbgPrintf(1, "Check Scan Parameter error = %s", rule);
  return rule == nullptr;
}

// Gives true only when the lamp reads 1. A lamp that reads 0 is switched on, but the call still
// fails with warm-up, so the application has to call again later. Other values give warm-up
// without a send. pIo must not be null.
bool DoLightCheck() {
  uint8_t lamp = 0;
  if (!pIo->Read(&lamp, 1, DT_LAMP, 0)) {
    CarryDeviceStatus();
    return false;
  }
  if (lamp == 1) return true;
  if (lamp == 0) {
    uint8_t on = 1;
    if (!pIo->Send(&on, 1, DT_LAMP, 0)) {
      CarryDeviceStatus();
      return false;
    }
  }
  SetStatusWords(KZ_S_WARM_UP, KZ_L_WARM_UP);
  return false;
}

// Stores and checks the application's record, returning 1 when it is usable and 0 with the status
// words set otherwise. The state lock is held throughout, and the device lock is taken only around
// the lamp check and the record check.
extern "C" KZ_EXPORT int SetScanParameter(tagScanParameter *record) {
  StateLock lock;
  DbgPrintf(1, "=> SetScanParameter");
  bool ok = false;
  if (!record) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else if (blAPJobWorking) {
    LogRecord(*record);
    if (memcmp(record, &gSaveScanParameter, sizeof *record) != 0)
      DbgPrintf(1, "WARNING: AP transfer different scan parameter, we afread it will make error in the next steps.");
    else
      DbgPrintf(1, "AP transfer same scan parameter, we bypass it");
    // While a job runs the stored record is left alone, even when the new one differs, and the
    // call still succeeds.
    ok = true;
  } else if (!pIo || !pScanner) {
    SetStatusWords(KZ_S_NO_SCANNER, KZ_L_NO_SCANNER);
  } else if (!pIo->IoLockStart()) {
    CarryDeviceStatus();
  } else {
    // When the lamp is not ready, the stored record and its mark stay as they were, and the status
    // is the one DoLightCheck set.
    if (DoLightCheck()) {
      LogRecord(*record);
      // The copy must come before the check, which reads the global.
      memcpy(&gSaveScanParameter, record, sizeof gSaveScanParameter);
      ok = CheckScanParameter();
      MarkScanParameterAccepted(ok);
      if (!ok) SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
    }
    // Reached whether or not the checks passed, so a successful IoLockStart is always paired with
    // its end.
    pIo->IoLockEnd();
  }
  DbgPrintf(1, "<= SetScanParameter ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

}  // namespace classic
