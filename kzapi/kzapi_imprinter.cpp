// The imprinter calls: what the unit can do, and what it prints on each
// sheet (counter, stored image, date and time, per-page choices).
#include <string.h>

#include "kzapi_internal.h"
#include "kzexport.h"
#include "kzlld.h"
#include "models/CImprinter.h"
#include "models/CLLDMemoryManager.h"
#include "models/CScanner.h"

namespace kz {

namespace {

// Goes into the first two bytes of the ability block as a 16-bit value, so it has to stay below
// 65536.
constexpr uint32_t kAbilityVersion = 200;
constexpr uint32_t KZ_EXTPARAM0_IMPRINTER_TEST = 0x4000;  // bit 14: print a test line now

bool FeederMethod(uint16_t method) { return method == 1 || method == 4 || method == 5; }

// Which date-time types a per-page form n suits (bit t set: type t suits).
bool FormSuitsType(unsigned form, unsigned type) {
  // Indexed by form, and type is the caller's DateTimeType counted from 1, not the value less one
  // that CImprinter keeps. Form 0 has bits 1, 3, 4 and 6 set, so type 3 suits it and type 2 does
  // not.
  static const uint8_t kSuits[6] = {
      (1u << 1) | (1u << 3) | (1u << 4) | (1u << 6),  // form 0
      (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6),  // form 1
      (1u << 3) | (1u << 6),                          // form 2
      (1u << 4) | (1u << 6),                          // form 3
      (1u << 5) | (1u << 6),                          // form 4
      (1u << 6),                                      // form 5
  };
  if (form >= 6) return true;  // forms 6 and 7 suit any type (8 and up are not examined)
  // The range test comes first because each entry has only eight bits: a type of 8 or more suits
  // none of forms 0 to 5.
  return type < 8 && (kSuits[form] >> type) & 1u;
}

// The per-page list check: every page's items must be printed, and every
// date-time form marked must suit the date-time type.
bool CheckPageList(const CImprinter &imp, const uint8_t *pages, uint32_t count, unsigned dateTimeType) {
  // Forms are collected first and judged once each after the loop, however many pages use them.
  bool marked[8] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t b = pages[i];
    if ((b & KZ_IMPRINT_IMAGE) && !imp.blPrintImageEnabled) return false;
    if ((b & KZ_IMPRINT_COUNTER_PAGE) && !imp.blCounterEnabled) return false;
    if (b & KZ_IMPRINT_DATETIME) {
      if (!imp.blDateTimeEnabled) return false;
      // The form sits in the high four bits of the page byte, so it can reach 15. A byte with 2
      // there marks form 2, which then needs type 3 or 6. The bound keeps the index inside the
      // array.
      if ((b >> 4) < 8) marked[b >> 4] = true;
    }
  }
  for (unsigned n = 0; n < 8; ++n)
    if (marked[n] && !FormSuitsType(n, dateTimeType)) return false;
  return true;
}

// Each unit of width takes two bytes of glyph data, so widths 8 and 12 give 16 + 24 = 40. Ten
// widths of 255 give 5100, so the sum cannot overflow.
uint32_t GlyphBytes(const uint8_t *widths, unsigned count) {
  uint32_t total = 0;
  for (unsigned i = 0; i < count; ++i) total += 2u * widths[i];
  return total;
}

// Glyph codes, glyph widths and the data pointers are left out of the log.
void LogParameter(const KZ_ImprinterParameter &p) {
  DbgPrintf(1, " ImprinterParameter.EnableCounter = %d", p.EnableCounter);
  DbgPrintf(1, " ImprinterParameter.EnablePrintImage = %d", p.EnablePrintImage);
  DbgPrintf(1, " ImprinterParameter.CounterLength = %d", p.CounterLength);
  DbgPrintf(1, " ImprinterParameter.DigitNumberDirection = %d", p.DigitNumberDirection);
  DbgPrintf(1, " ImprinterParameter.dwCounterStartValue = %d", static_cast<int>(p.dwCounterStartValue));
  DbgPrintf(1, " ImprinterParameter.dwCounterYPosition = %d", static_cast<int>(p.dwCounterYPosition));
  DbgPrintf(1, " ImprinterParameter.dwPrintImageYPosition = %d", static_cast<int>(p.dwPrintImageYPosition));
  DbgPrintf(1, " ImprinterParameter.dwPrintImageSize = %d", static_cast<int>(p.dwPrintImageSize));
  DbgPrintf(1, " ImprinterParameter.DateTimeType = %d", p.DateTimeType);
  DbgPrintf(1, " ImprinterParameter.DateTimeSeparateSymbolDirection = %d", p.DateTimeSeparateSymbolDirection);
  DbgPrintf(1, " ImprinterParameter.dwDateTimeYPosition = %d", static_cast<int>(p.dwDateTimeYPosition));
  DbgPrintf(1, " ImprinterParameter.EnableMultiPagesSetting = %d", p.EnableMultiPagesSetting);
  DbgPrintf(1, " ImprinterParameter.dwMultiPagesSettingSize = %d", static_cast<int>(p.dwMultiPagesSettingSize));
  DbgPrintf(1, " ImprinterParameter.CounterControl = 0x%02x", p.CounterControl);
}

// The parameters are a copy, while the four pointers still refer to the caller's buffers, which
// must stay valid until the set returns. StoreSettings copies what it needs out of them.
struct SetInput {
  KZ_ImprinterParameter p;
  const uint8_t *digits, *image, *symbols, *pages;
};

// Steps 6 to 10 of a set: the settings and their blocks. 0 or -2005.
int StoreSettings(CImprinter &imp, const SetInput &in) {
  const KZ_ImprinterParameter &p = in.p;
  const bool dateTime = p.DateTimeType != 0;
  if (p.EnableCounter) {
    imp.blPrintEnabled = imp.blCounterEnabled = 1;
    imp.dwCounterStartValue = p.dwCounterStartValue;
    imp.dwCounterLength = p.CounterLength;
    imp.dwCounterYPosition = p.dwCounterYPosition;
    imp.byCounterControl = p.CounterControl;
  }
  // The date and time need the digit glyphs as well, so the font block is built even with the
  // counter off.
  if (p.EnableCounter || dateTime) {
    const uint32_t f = GlyphBytes(p.DigitGlyphWidth, 10);
    // All widths zero means no glyph data is read, and only then may the digits pointer be null.
    if (f && !in.digits) return KZ_PARAMETER_ERROR;
    imp.blPrintEnabled = 1;
    imp.dwFontBlockSize = KZ_IMPRINTER_FONT_HEAD + f;
    imp.pFontBlock = NewImprinterBlock(imp.dwFontBlockSize, imp.dwFontBlockSize);
    imp.pFontBlock[7] = p.DigitNumberDirection;
    for (int i = 0; i < 10; ++i) {
      // Code and width pairs fill bytes 9 to 28 of the head: digit 0 takes 9 and 10, digit 9 takes
      // 27 and 28. The glyph data follows the head.
      imp.pFontBlock[9 + 2 * i] = p.DigitGlyphCode[i];
      imp.pFontBlock[10 + 2 * i] = p.DigitGlyphWidth[i];
    }
    if (f) memcpy(imp.pFontBlock + KZ_IMPRINTER_FONT_HEAD, in.digits, f);
  }
  if (p.EnablePrintImage) {
    // Without the first test, adding the head to a size near the 32-bit limit would wrap to a tiny
    // block, and the copy below would run past its end.
    if (p.dwPrintImageSize > UINT32_MAX - KZ_IMPRINTER_BLOCK_HEAD || (p.dwPrintImageSize && !in.image))
      return KZ_PARAMETER_ERROR;
    imp.blPrintEnabled = imp.blPrintImageEnabled = 1;
    imp.dwPrintImageYPosition = p.dwPrintImageYPosition;
    imp.dwPrintImageBlockSize = p.dwPrintImageSize + KZ_IMPRINTER_BLOCK_HEAD;
    imp.pPrintImageBlock = NewImprinterBlock(imp.dwPrintImageBlockSize, imp.dwPrintImageBlockSize);
    if (p.dwPrintImageSize) memcpy(imp.pPrintImageBlock + KZ_IMPRINTER_BLOCK_HEAD, in.image, p.dwPrintImageSize);
  }
  if (dateTime) {
    // The caller counts types from 1 because 0 means no date and time; the stored type counts from
    // 0, so 1 becomes 0.
    imp.byDateTimeType = uint8_t(p.DateTimeType - 1);
    imp.blDateTimeEnabled = 1;
    imp.dwDateTimeYPosition = p.dwDateTimeYPosition;
    // Separator symbols are optional: a null pointer just leaves their block out, whereas digits,
    // image and pages are refused when null with a size above zero.
    if (in.symbols) {
      const uint32_t d = GlyphBytes(p.SeparateSymbolWidth, 6);
      imp.dwDateTimeSymbolBlockSize = KZ_IMPRINTER_SYMBOL_HEAD + d;
      imp.pDateTimeSymbolBlock = NewImprinterBlock(imp.dwDateTimeSymbolBlockSize, imp.dwDateTimeSymbolBlockSize);
      imp.pDateTimeSymbolBlock[7] = p.DateTimeSeparateSymbolDirection;
      for (int i = 0; i < 6; ++i) {
        // Same pair layout as the font block, for six symbols: bytes 9 to 20.
        imp.pDateTimeSymbolBlock[9 + 2 * i] = p.SeparateSymbolCode[i];
        imp.pDateTimeSymbolBlock[10 + 2 * i] = p.SeparateSymbolWidth[i];
      }
      if (d) memcpy(imp.pDateTimeSymbolBlock + KZ_IMPRINTER_SYMBOL_HEAD, in.symbols, d);
    }
  }
  if (p.EnableMultiPagesSetting) {
    const uint32_t n = p.dwMultiPagesSettingSize;
    if (n > UINT32_MAX - KZ_IMPRINTER_BLOCK_HEAD || (n && !in.pages)) return KZ_PARAMETER_ERROR;
    imp.blMultiPagesEnabled = 1;
    imp.dwMultiPagesBlockSize = n + KZ_IMPRINTER_BLOCK_HEAD;
    imp.pMultiPagesBlock = NewImprinterBlock(imp.dwMultiPagesBlockSize, imp.dwMultiPagesBlockSize);
    if (n) memcpy(imp.pMultiPagesBlock + KZ_IMPRINTER_BLOCK_HEAD, in.pages, n);
    // Has to come last, since it reads the enable flags set by the branches above. It gets the
    // type as the caller gave it, not the stored one.
    if (!CheckPageList(imp, in.pages, n, p.DateTimeType)) {
      DbgPrintf(1, "The datetime setting is out of the scope of the SetImprinterParameter defined.");
      return KZ_PARAMETER_ERROR;
    }
  }
  return 0;
}

// Step 13: a test print where the application asks for it on a feeder job.
int TestPrint(CScannerManagerScannerItem *item, CImprinter &imp) {
  SCANPARAMETER_UNION ap;
  item->pScanner->GetAPScanParameter(&ap);
  // A set that asks for no test, or a job with another scan method, succeeds here without touching
  // the head.
  if (imp.ImprinterStatus != 1 || !(ap.ExtParam0 & KZ_EXTPARAM0_IMPRINTER_TEST) || !FeederMethod(ap.ScanMethod))
    return 0;
  uint8_t record[9] = {0, 0, 1, 0, 9, 0, 0, 0, 0};
  // The record is sent only once the head is enabled, and the motor is stopped after the head is
  // disabled. The first step to fail ends the sequence with the transport's status.
  if (!imp.EnableImprinterHead()) return StoreTransportStatus(item);
  if (!item->pIoObject->Send(record, sizeof record, KZ_DT_DUPLEX_INFO)) return StoreTransportStatus(item);
  if (!imp.DisableImprinterHead()) return StoreTransportStatus(item);
  if (!imp.StopImprinterMotor(true)) return StoreTransportStatus(item);
  return 0;
}

}  // namespace

}  // namespace kz

using namespace kz;

KZ_EXTERN_C KZ_EXPORT int KZGetImprinterAbility(uint32_t context, uint32_t *phDevice, uint8_t **ppAbility) {
  (void)context;
  return RunDeviceOperation("KZGetImprinterAbility", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    CImprinter *imp = item->pImprinter;
    if (!imp) return KZ_NO_SCANNER;
    // Arguments are checked before the device lock is taken, so a bad call causes no exchange with
    // the device.
    if (!ppAbility) return KZ_PARAMETER_ERROR;
    KzDeviceLock lock(item);
    // A null *ppAbility gets a new block, which stays with the caller even if a later step fails.
    // Otherwise the caller's own buffer is filled and must hold KZ_IMPRINTER_ABILITY_SIZE bytes.
    if (!*ppAbility) {
      void *b = pMemManager ? pMemManager->NewMem(KZ_IMPRINTER_ABILITY_SIZE) : nullptr;
      if (!b) {
        DbgPrintf(1, "memory allocation failed : %s", "imprinter ability");
        return KZ_NO_MEMORY;
      }
      *ppAbility = static_cast<uint8_t *>(b);
    }
    uint8_t *a = *ppAbility;
    // Bytes that no copy below reaches, such as 4 and 21 to 36, read as zero.
    memset(a, 0, KZ_IMPRINTER_ABILITY_SIZE);
    const uint16_t version = kAbilityVersion, size = KZ_IMPRINTER_ABILITY_SIZE;
    memcpy(a, &version, 2);
    memcpy(a + 2, &size, 2);
    // The fields lie at odd offsets, hence memcpy rather than typed stores. Status bytes 18 to 25
    // land at 5 to 12, 26 to 33 at 13 to 20, and 14 to 17 at 37 to 40.
    memcpy(a + 5, imp->byImprinterStatusData + 18, 8);
    memcpy(a + 13, imp->byImprinterStatusData + 26, 8);
    memcpy(a + 37, imp->byImprinterStatusData + 14, 4);
    KZ_Imprinter_Info_VER1 info;
    if (!imp->GetImprinterInfo(&info)) return StoreTransportStatus(item);
    memcpy(a + 45, &info.Value7, 4);
    memcpy(a + 49, &info.Value11, 4);
    memcpy(a + 53, &info.Value15, 4);
    memcpy(a + 57, &info.Value19, 4);
    return 0;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZSetImprinterParameter(uint32_t context, uint32_t *phDevice, KZ_ImprinterParameter *param,
                                                  uint8_t *digitData, uint8_t *imageData, uint8_t *symbolData,
                                                  uint8_t *pageData) {
  (void)context;
  return RunDeviceOperation("KZSetImprinterParameter", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    CImprinter *imp = item->pImprinter;
    if (!imp) return KZ_NO_SCANNER;
    if (!param) return KZ_PARAMETER_ERROR;
    SetInput in;
    // From here on the copy is used, so the checks and the stored values see the same parameters.
    memcpy(&in.p, param, sizeof in.p);
    in.digits = digitData;
    in.image = imageData;
    in.symbols = symbolData;
    in.pages = pageData;

    KzDeviceLock lock(item);
    imp->ForgetSettings();
    LogParameter(in.p);
    int ret = 0;
    // RunDeviceCallFramed would also turn a failed allocation into KZ_NO_MEMORY, but catching it
    // here lets the clean-up below run first.
    try {
      // A page list alone prints nothing: with all three items off it is neither checked nor
      // stored.
      if (in.p.EnableCounter || in.p.EnablePrintImage || in.p.DateTimeType) ret = StoreSettings(*imp, in);
      // Armed only when something is to be printed: a set that disables
      // everything (or fails) leaves the next job without the motor.
      imp->blPrintArmed = ret == 0 && imp->blPrintEnabled ? 1 : 0;
      // Also runs when every item is off, and before the test print, which needs the settings in
      // place.
      if (ret == 0 && !imp->InternalSetImprinterParameter()) ret = StoreTransportStatus(item);
      if (ret == 0) ret = TestPrint(item, *imp);
    } catch (const std::bad_alloc &) {
      ret = KZ_NO_MEMORY;
    }
    if (ret != 0) {
      imp->ForgetSettings();
      imp->blPrintArmed = 0;
      // The result is ignored so that the caller gets the first error, not one from the clean-up.
      imp->InternalSetImprinterParameter();
      // Transport failures already left their status in the item through StoreTransportStatus;
      // these two codes arise here and must be stored by hand.
      if (ret == KZ_PARAMETER_ERROR || ret == KZ_NO_MEMORY) item->dwStatusLong = ret;
    }
    return ret;
  });
}
