// The scan-side calls: settings kept for the next job (gamma tables, batch
// record, imprinter set-up, convolution, strip colour, speed mode, length
// tuning, concern areas) and the calls that talk to the device at once
// (feeder status, eject, intelligent multi-feed, imprinter status).
#include <stdlib.h>
#include <string.h>

#include "CScanner.h"
#include "DeviceCall.h"
#include "IoObject.h"
#include "KzDrvState.h"
#include "ScanSideState.h"
#include "dbg.h"

namespace classic {

// Exported calls that either park settings in driver-wide state for a later job or exchange one
// command with the device at once. The setters check their input, then copy or repack it into
// globals; gamma, strip colour and length settings stay unchanged while blAPJobWorking is set. The
// immediate calls run their transfer through pIo inside WithDevice. Each exported call takes a
// StateLock first, and bad arguments are reported through SetStatusWords. SetImprinterParameter
// depends on call order, because its page check sees only the page settings already stored when it
// runs.
uint32_t dwImprinterCountInitialValue;
uint32_t dwImprinterCountLength;
uint32_t dwImprinterCountYPosition;
uint32_t dwImprinterPrintOutYPosition;
uint32_t dwImprinterDateTimeYPosition;
uint8_t *pDriverParameterImprinter_SendDigitFont;
uint32_t dwImprinterSendDigitFontSize;
uint8_t *pImprinterPrintOutDataBuffer;
uint32_t dwImprinterPrintOutDataSize;
uint8_t *pDriverParameterImprinter_SendDateTimeSymbolData;
uint32_t dwImprinterSendDateTimeSymbolSize;
uint8_t *pDriverParameterImprinter_PageSettingParameter;
uint16_t wDriverParameterImprinter_PageSettingparameter_Num;

namespace {

// Data types of the calls that talk at once.
enum : uint8_t {
  DT_IMPRINTER_STATUS = 0x46,
  DT_MULTIFEED_DATA = 0x8D,
  DT_EJECT = 0x99,
  DT_MULTIFEED_RESET = 0xA5,
  DT_MULTIFEED_SAVE = 0xAB,
};
// Serves both as the answer buffer size and as a single length byte in the read command, so it
// must not exceed 255.
constexpr uint32_t kImprinterStatusLength = 43;
// At this limit a concern-area block takes 4 + 8 * 127 = 1020 bytes.
constexpr unsigned kMaxConcernItems = 127;
// The largest length that fits in three bytes, 16,777,215.
constexpr uint64_t kMaxReadLength = (uint64_t(1) << 24) - 1;

// Releases the three blocks SetImprinterParameter allocates and clears pointers and sizes
// together, so a repeated call is harmless. The page-setting block is left alone because
// SetImprinterParameter calls this first and still has to read that block afterwards.
void FreeBlocks() {
  free(pDriverParameterImprinter_SendDigitFont);
  free(pImprinterPrintOutDataBuffer);
  free(pDriverParameterImprinter_SendDateTimeSymbolData);
  pDriverParameterImprinter_SendDigitFont = pImprinterPrintOutDataBuffer =
      pDriverParameterImprinter_SendDateTimeSymbolData = nullptr;
  dwImprinterSendDigitFontSize = dwImprinterPrintOutDataSize = dwImprinterSendDateTimeSymbolSize = 0;
}

// A glyph block: header byte, 0, (code, size) pairs, then the glyph data
// (size x 2 bytes each) from the caller. Null when memory runs out or the
// data the sizes ask for is missing (*missing set).
uint8_t *GlyphBlock(uint8_t header, const uint8_t *codes, const uint8_t *sizes, unsigned count, const void *data,
                    uint32_t *outSize, bool *missing) {
  uint32_t dataBytes = 0;
  // Each size unit stands for two data bytes, so sizes 12 and 16 together ask for 56 bytes.
  for (unsigned i = 0; i < count; ++i) dataBytes += 2u * sizes[i];
  // When all sizes are zero no glyph data is needed, and a null data pointer is accepted.
  if (dataBytes && !data) {
    *missing = true;
    return nullptr;
  }
  // Ten glyphs of size 16 give 2 + 20 + 320 = 342 bytes.
  const uint32_t size = 2 + 2 * count + dataBytes;
  uint8_t *b = static_cast<uint8_t *>(malloc(size));
  if (!b) return nullptr;
  // The header, the zero byte and the pairs fill the first 2 + 2 * count bytes, so with ten glyphs
  // the data starts at offset 22.
  b[0] = header;
  b[1] = 0;
  for (unsigned i = 0; i < count; ++i) {
    b[2 + 2 * i] = codes[i];
    b[3 + 2 * i] = sizes[i];
  }
  if (dataBytes) memcpy(b + 2 + 2 * count, data, dataBytes);
  *outSize = size;
  // The caller owns the block and must release it with free, as FreeBlocks does.
  return b;
}

// Whether date-time element k may be printed in format f.
bool ElementFits(unsigned k, uint8_t f) {
  // Format 6 admits elements 0 to 5, and format 3 admits 0, 1 and 2. Formats 1, 2, 4 and 5 admit
  // smaller subsets; format 4, for example, takes only 0 and 3. Element numbers above 5 pass in
  // any format.
  switch (k) {
    case 0: return f == 1 || f == 3 || f == 4 || f == 6;
    case 1: return f == 2 || f == 3 || f == 5 || f == 6;
    case 2: return f == 3 || f == 6;
    case 3: return f == 4 || f == 6;
    case 4: return f == 5 || f == 6;
    case 5: return f == 6;
    default: return true;
  }
}

// Returns false so that a caller can record the error and set its own result in one expression.
bool Refuse(uint32_t shortCode, uint32_t longCode) {
  SetStatusWords(shortCode, longCode);
  return false;
}


}  // namespace

// Drops everything FreeBlocks covers plus the page settings. The count must go to zero with the
// pointer, because SetImprinterParameter uses it as the bound when it walks that array.
void FreeImprinterSettings() {
  FreeBlocks();
  free(pDriverParameterImprinter_PageSettingParameter);
  pDriverParameterImprinter_PageSettingParameter = nullptr;
  wDriverParameterImprinter_PageSettingparameter_Num = 0;
}

extern "C" {

// Stores one 256-byte table for a colour, or for three colours at once. A null table is the only
// input that returns 0.
KZ_EXPORT int SetGammaTable(const unsigned char *table, unsigned char colour) {
  StateLock lock;
  DbgPrintf(1, "=> SetGammaTable");
  int ret = 1;
  if (!table) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
    ret = 0;
  } else if (colour == 0 || colour == 16) {
    // 0 expands to colours 1 to 3 and 16 to colours 17 to 19. The nested calls take StateLock
    // again, so the lock has to allow re-entry by the same thread.
    for (unsigned c = 1; c <= 3; ++c) SetGammaTable(table, uint8_t(colour + c));
  } else if ((colour >= 1 && colour <= 3) || (colour >= 17 && colour <= 19)) {
    // Colours 1 to 3 use rows 1 to 3, while 17 to 19 map to rows 5 to 7 (17 - 12 = 5).
    const unsigned n = colour <= 3 ? colour : colour - 12u;
    // An identical table skips the block, so it neither raises the changed flag nor logs a warning
    // during a job.
    if (memcmp(bGammaTable[n], table, 256) != 0) {
      if (blAPJobWorking) {
        DbgPrintf(1, "WARNING: GammaTable set different value in job");
      } else {
        memcpy(bGammaTable[n], table, 256);
        // A new table for colours 1 to 3 also overwrites the matching row four higher. A caller
        // wanting different tables for 17 to 19 must therefore set those last.
        if (colour <= 3) memcpy(bGammaTable[n + 4], table, 256);
        blGammaTableChanged = 1;
      }
    }
  } else {
    // An unknown colour is only logged; the result stays 1 and no table changes.
    DbgPrintf(1, "Illegal color =0x%x", colour);
  }
  DbgPrintf(1, "<= SetGammaTable ret=%d", ret);
  return ret;
}

KZ_EXPORT int SetGamma16BitTable(const unsigned short *table, unsigned char colour) {
  StateLock lock;
  DbgPrintf(1, "=> SetGamma16BitTable");
  int ret = 0;
  if (!table) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else {
    uint8_t high[256];
    // Keeps the high byte of each entry, so 0xABCD becomes 0xAB. Changes confined to the low bytes
    // therefore yield the same 8-bit table and count as no change in SetGammaTable.
    for (unsigned i = 0; i < 256; ++i) high[i] = uint8_t(table[i] >> 8);
    ret = SetGammaTable(high, colour);
  }
  DbgPrintf(1, "<= SetGamma16BitTable ret=%d", ret);
  return ret;
}

// Stores a limited copy of the caller's record without modifying the record itself. A null record
// is valid and stores zeros.
KZ_EXPORT int SetBatchScanParameter(BatchScanParameter *record) {
  StateLock lock;
  DbgPrintf(1, "=>SetBatchScanParameter");
  BatchScanParameter copy;
  memset(&copy, 0, sizeof copy);
  if (record) {
    DbgPrintf(1, " User.dwReferencePageCount=%d", int(record->dwReferencePageCount));
    DbgPrintf(1, " User.dwMaximumCachePage=%d", int(record->dwMaximumCachePage));
    DbgPrintf(1, " User.dwMaximumCacheSize=%d", int(record->dwMaximumCacheSize));
    DbgPrintf(1, " User.dwMaximumCacheSizeHighDWORD=%d", int(record->dwMaximumCacheSizeHighDWORD));
    memcpy(&copy, record, sizeof copy);
    // Limits apply to the copy only: 40 reference pages become 32, and the cache size stops at
    // 0x20000000. The high half is forced to zero so that it cannot lift the size above that
    // limit. dwMaximumCachePage passes through unchanged.
    if (copy.dwReferencePageCount > 32) copy.dwReferencePageCount = 32;
    if (copy.dwMaximumCacheSize > 0x20000000) copy.dwMaximumCacheSize = 0x20000000;
    copy.dwMaximumCacheSizeHighDWORD = 0;
  }
  static_assert(sizeof copy == sizeof gBatchScanParameter, "batch record");
  memcpy(gBatchScanParameter, &copy, sizeof copy);
  DbgPrintf(1, " Driver.dwReferencePageCount=%d", int(copy.dwReferencePageCount));
  DbgPrintf(1, " Driver.dwMaximumCachePage=%d", int(copy.dwMaximumCachePage));
  DbgPrintf(1, " Driver.dwMaximumCacheSize=%d", int(copy.dwMaximumCacheSize));
  DbgPrintf(1, " Driver.dwMaximumCacheSizeHighDWORD=%d", int(copy.dwMaximumCacheSizeHighDWORD));
  DbgPrintf(1, "<=SetBatchScanParameter out = %i", 1);
  return 1;
}

// Rebuilds the imprinter set-up from nothing. Old blocks and enable flags are cleared before the
// input is checked, so a refused call does not leave the previous set-up active.
KZ_EXPORT int SetImprinterParameter(::ImprinterParameter *record, const void *digitFont, const void *printOut,
                                    const void *dateTimeSymbols) {
  StateLock lock;
  DbgPrintf(1, "=> SetImprinterParameter");
  memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
  FreeBlocks();
  // Shared exit for bad input and failed allocations. It also frees blocks built earlier in the
  // same call, so no partial set-up remains.
  auto fail = [](uint32_t s, uint32_t l) {
    FreeBlocks();
    memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
    SetStatusWords(s, l);
    DbgPrintf(1, "<= SetImprinterParameter ret=0");
    return 0;
  };
  if (!record) return fail(KZ_S_PARAMETER, KZ_L_PARAMETER);
  ::ImprinterParameter r;
  memset(&r, 0, sizeof r);
  // Copies no more than the caller's dwSize says is there. Fields beyond a shorter record stay
  // zero and so read as switched off.
  memcpy(&r, record, record->dwSize < sizeof r ? record->dwSize : sizeof r);
  uint8_t *en = DriverParameterImprinter_Enable;
  const bool counter = r.blCounter, printOutOn = r.blPrintOut;
  const uint8_t format = r.bDateTimeFormat;
  bool missing = false;
  // The ten digit glyphs serve the counter and the date-time text alike, so either feature needs
  // this block. The missing flag lets the callers tell absent font data from a failed allocation.
  auto digitBlock = [&] {
    pDriverParameterImprinter_SendDigitFont = GlyphBlock(r.bDigitFontHeader, r.bDigitGlyphCode, r.bDigitGlyphSize,
                                                         10, digitFont, &dwImprinterSendDigitFontSize, &missing);
    return pDriverParameterImprinter_SendDigitFont != nullptr;
  };
  // Flag 0 is set when any of the three features is on, and flag 1 belongs to the counter. A
  // print-out alone needs no digit font.
  if (counter) {
    en[0] = en[1] = 1;
    dwImprinterCountInitialValue = DeviceToHostDWORD(r.dwCounterStart);
    dwImprinterCountLength = DeviceToHostDWORD(r.bCounterLength);
    dwImprinterCountYPosition = DeviceToHostDWORD(r.dwCounterYPosition);
    if (!digitBlock()) return missing ? fail(KZ_S_PARAMETER, KZ_L_PARAMETER) : fail(KZ_S_NO_MEMORY_FRONT, KZ_L_NO_MEMORY);
  } else if (printOutOn || format) {
    en[0] = 1;
    if (format && !digitBlock())
      return missing ? fail(KZ_S_PARAMETER, KZ_L_PARAMETER) : fail(KZ_S_NO_MEMORY_FRONT, KZ_L_NO_MEMORY);
  }
  if (printOutOn) {
    en[2] = 1;
    // A print-out of size zero is allowed: the feature is enabled, but no buffer is allocated.
    if (r.dwPrintOutSize) {
      if (!printOut) return fail(KZ_S_PARAMETER, KZ_L_PARAMETER);
      pImprinterPrintOutDataBuffer = static_cast<uint8_t *>(malloc(r.dwPrintOutSize));
      if (!pImprinterPrintOutDataBuffer) return fail(KZ_S_NO_MEMORY_FRONT, KZ_L_NO_MEMORY);
      memcpy(pImprinterPrintOutDataBuffer, printOut, r.dwPrintOutSize);
      dwImprinterPrintOutDataSize = r.dwPrintOutSize;
    }
    dwImprinterPrintOutYPosition = DeviceToHostDWORD(r.dwPrintOutYPosition);
  }
  if (format) {
    // This slot holds the format number itself and not just 1.
    en[3] = format;
    dwImprinterDateTimeYPosition = DeviceToHostDWORD(r.dwDateTimeYPosition);
    // The symbols are optional. Since the pointer is known to be non-null here, a null result from
    // GlyphBlock can only mean that memory ran out.
    if (dateTimeSymbols) {
      pDriverParameterImprinter_SendDateTimeSymbolData =
          GlyphBlock(r.bDateTimeHeader, r.bDateTimeSymbolCode, r.bDateTimeSymbolSize, 6, dateTimeSymbols,
                     &dwImprinterSendDateTimeSymbolSize, &missing);
      if (!pDriverParameterImprinter_SendDateTimeSymbolData) return fail(KZ_S_NO_MEMORY_FRONT, KZ_L_NO_MEMORY);
    }
  }
  // Switching off all three features is a valid request and returns 1 without looking at the page
  // settings.
  if (!counter && !printOutOn && !format) {
    FreeBlocks();
    memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
    DbgPrintf(1, "<= SetImprinterParameter ret=%d", 1);
    return 1;
  }
  if (r.blCheckPageSetting) {
    en[4] = 1;
    // Each stored byte must ask only for features enabled above. Bit 0x01 needs the print-out,
    // 0x02 the counter and 0x08 the date-time, whose element number is in the upper four bits. For
    // example, 0x28 asks for element 2, which fits only formats 3 and 6.
    for (unsigned i = 0; i < wDriverParameterImprinter_PageSettingparameter_Num; ++i) {
      const uint8_t f = pDriverParameterImprinter_PageSettingParameter[i];
      const bool fits = (!(f & 0x01) || printOutOn) && (!(f & 0x02) || counter) &&
                        (!(f & 0x08) || (format && ElementFits(f / 16u, format)));
      if (!fits) {
        DbgPrintf(1, "The datetime setting is out of the scope of the SetImprinterParameter defined.");
        memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
        SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
        DbgPrintf(1, "<= SetImprinterParameter ret=0");
        return 0;
      }
    }
  }
  DbgPrintf(1, "<= SetImprinterParameter ret=%d", 1);
  return 1;
}

// Reports the top bit of the first answer byte as 0 or 1. The caller's byte is cleared first, so
// it reads 0 if the transfer fails.
KZ_EXPORT int GetImprinterStatus(unsigned char *status) {
  StateLock lock;
  DbgPrintf(1, "=> GetImprinterStatus");
  bool ok;
  if (!status) {
    ok = Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else {
    *status = 0;
    ok = WithDevice([status] {
      // When GetEndorserStatus yields false no command is sent, and the call succeeds with status
      // 0.
      if (!pIo->GetEndorserStatus()) return true;
      uint8_t read[kCommandBlockSize] = {CMD_READ, 0, DT_IMPRINTER_STATUS, 0, 0, 0, 0, 0, kImprinterStatusLength, 0};
      uint8_t answer[kImprinterStatusLength] = {};
      if (!pIo->ImprinterDoIo(read, answer, sizeof answer, 0)) return false;
      *status = answer[0] >> 7;
      DbgPrintf(1, " imprinter status return status= %x", *status);
      return true;
    });
  }
  DbgPrintf(1, "<= GetImprinterStatus ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

KZ_EXPORT int GetMicrData(::T_MICR_DATA *record) {
  StateLock lock;
  if (!record) return Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER) ? 1 : 0;
  // The record copy below overwrites this pointer, so it is saved and put back to keep the
  // caller's own text buffer.
  char *text = record->pMicrText;
  static_assert(sizeof *record == sizeof PageMicrData, "MICR record");
  memcpy(record, PageMicrData, sizeof *record);
  record->pMicrText = text;
  // Copies the whole driver buffer whatever the text length, so the caller's buffer must hold at
  // least sizeof bMicrDataBuffer bytes. A null pointer skips the text.
  if (text) memcpy(text, bMicrDataBuffer, sizeof bMicrDataBuffer);
  DbgPrintf(1, "GetMicrData : T_MICR_DATA->RecordNo = %d", int(record->RecordNo));
  DbgPrintf(1, "GetMicrData : T_MICR_DATA->FontType = %d", int(record->FontType));
  return 1;
}

KZ_EXPORT int ResetIntelligentMultiFeedData() {
  StateLock lock;
  DbgPrintf(1, "=> ResetIntelligentMultiFeedData");
  // The outcome of the transfer is not passed on; the call returns 1 either way.
  WithDevice([] {
    uint8_t zero[8] = {};
    return pIo->Send(zero, sizeof zero, DT_MULTIFEED_RESET, 0);
  });
  DbgPrintf(1, "<= ResetIntelligentMultiFeedData ret=%d", 1);
  return 1;
}

KZ_EXPORT int SaveIntelligentMultiFeedState() {
  StateLock lock;
  DbgPrintf(1, "=> SaveIntelligentMultiFeedState");
  // Sends the same eight zero bytes as the reset call, but with its own data type and a last
  // argument of 1.
  WithDevice([] {
    uint8_t zero[8] = {};
    return pIo->Send(zero, sizeof zero, DT_MULTIFEED_SAVE, 1);
  });
  DbgPrintf(1, "<= SaveIntelligentMultiFeedState ret=%d", 1);
  return 1;
}

// Mode 1 sends the caller's buffer and mode 0 fills it from the device. The return value is 1 on
// every path, so a refused argument shows only in the status words.
KZ_EXPORT int ManageIntelligentMultiFeedData(unsigned char mode, unsigned size, unsigned *data) {
  StateLock lock;
  DbgPrintf(1, "=> ManageIntelligentMultiFeedData");
  DbgPrintf(1, "Mode = %d Size = %d", mode, int(size));
  uint8_t *bytes = reinterpret_cast<uint8_t *>(data);
  if ((size && !data) || size > kMaxReadLength) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else if (mode == 1) {
    WithDevice([&] {
      // The first word is converted to big-endian in the caller's own buffer and not converted
      // back, so callers must not reuse it as a host number after sending. Buffers shorter than
      // four bytes go out untouched.
      if (size >= 4) PutBE32(bytes, data[0]);
      return pIo->Send(bytes, size, DT_MULTIFEED_DATA, 0);
    });
  } else if (mode == 0) {
    WithDevice([&] {
      if (size) memset(bytes, 0, size);
      if (!pIo->Read(bytes, size, DT_MULTIFEED_DATA, 0)) return false;
      if (size >= 4) {
        // The first word arrives big-endian and is turned into a host number in place. Values up
        // to 4 are reported as 0, while 5 stays 5.
        data[0] = GetBE32(bytes);
        if (data[0] <= 4) data[0] = 0;
        DbgPrintf(1, "Read Size = %d", int(data[0]));
      }
      return true;
    });
  } else {
    // Other modes still go through WithDevice, but with a step that transfers nothing.
    WithDevice([] { return true; });
  }
  DbgPrintf(1, "<= ManageIntelligentMultiFeedData ret=%d", 1);
  return 1;
}

// Keeps one block per sensor index, replacing any earlier one. The caller's record holds a 16-bit
// index, a 16-bit item count and two 32-bit positions per item, in host byte order; the stored
// block has the same layout in big-endian.
KZ_EXPORT int SendUltraSonicConcernArea(void *record) {
  StateLock lock;
  DbgPrintf(1, "=>SendUltraSonicConcernArea");
  int ret = 0;
  const uint8_t *r = static_cast<const uint8_t *>(record);
  uint16_t index = 0, n = 0;
  if (r) {
    // memcpy is used because the untyped record pointer may not be aligned for direct 16-bit
    // reads.
    memcpy(&index, r, 2);
    memcpy(&n, r + 2, 2);
  }
  if (!r || !(InquiryData[128] & 0x01) || !(InquiryData[133] & 0x04) || index >= bUltraSonicSensorCount ||
      !ppUltraSonicConcernAreaParameterArray || n > kMaxConcernItems) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else {
    // Three items need 4 + 24 = 28 bytes; a count of zero means that no block is kept.
    const uint32_t newSize = n ? 4 + 8u * n : 0;
    // A reference to the array slot itself, so the free and malloc below update the stored
    // pointer.
    uint8_t *&block = reinterpret_cast<uint8_t *&>(ppUltraSonicConcernAreaParameterArray[index]);
    // The old size is worked out from the count inside the stored block, so that header must
    // always match the allocation.
    const uint32_t oldSize = block ? 4 + 8u * GetBE16(block + 2) : 0;
    DbgPrintf(1, " NewBufferSize=%d OldBufferSize=%d", int(newSize), int(oldSize));
    // A block of equal size is reused and overwritten. Otherwise it is freed first, and if the new
    // allocation fails the slot stays null.
    if (newSize != oldSize) {
      free(block);
      block = nullptr;
      if (n) block = static_cast<uint8_t *>(malloc(newSize));
    }
    if (n && !block) {
      SetStatusWords(KZ_S_NO_MEMORY_FRONT, KZ_L_NO_MEMORY);
    } else {
      ret = 1;
      if (n) {
        PutBE16(block, index);
        PutBE16(block + 2, n);
        DbgPrintf(1, " Index=%d", index);
        DbgPrintf(1, " ItemCount=%d", n);
        // Two positions per item, so three items copy six 32-bit values.
        for (unsigned i = 0; i < 2u * n; ++i) {
          uint32_t v;
          memcpy(&v, r + 4 + 4 * i, 4);
          PutBE32(block + 4 + 4 * i, v);
          DbgPrintf(1, " AreaPosition[%d]=%d", int(i), int(v));
        }
      }
    }
  }
  DbgPrintf(1, "<=SendUltraSonicConcernArea out = %i", ret);
  return ret;
}

// Mode 0 clears the stored filter and mode 1 stores a new one. Other modes change nothing and
// still return 1.
KZ_EXPORT int Send2DConvolutionFilter(unsigned char mode, const unsigned char *coefficients) {
  StateLock lock;
  DbgPrintf(1, "=>Send2DConvolutionFilter");
  int ret = 1;
  if (mode == 0) {
    memset(bD2ASICSend2DConvolutionData, 0, sizeof bD2ASICSend2DConvolutionData);
  } else if (mode == 1) {
    if (!coefficients) {
      SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
      ret = 0;
    } else {
      bD2ASICSend2DConvolutionData[0] = 1;
      // Packs 24 coefficients into 12 bytes behind the enable byte, keeping the low three bits of
      // each. The pair 5 and 3 becomes 0x53, and a value of 9 is stored as 1.
      for (unsigned i = 0; i < 12; ++i)
        bD2ASICSend2DConvolutionData[1 + i] =
            uint8_t((coefficients[2 * i] & 7) << 4 | (coefficients[2 * i + 1] & 7));
    }
  }
  DbgPrintf(1, "<=Send2DConvolutionFilter out = %i", ret);
  return ret;
}

// Picks the source of the status by situation: the cached value during a job, zero when the
// inquiry and accessory bits show no feeder, and otherwise a fresh media check.
KZ_EXPORT int GetADFStatus(unsigned char *status) {
  StateLock lock;
  DbgPrintf(1, "=> GetADFStatus");
  bool ok = true;
  if (!status) {
    ok = Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else if (blAPJobWorking) {
    *status = bLastADFStatus;
    DbgPrintf(1, " Job is working, return last status= %x", *status);
  } else if (pScanner && pScanner->GetFeature(46) && (InquiryData[93] & 0x80) && !(bAccessoriyState[0] & 0x01)) {
    DbgPrintf(1, " ADF not connected , return no paper");
    *status = 0;
  } else {
    ok = WithDevice([status] {
      // Cleared before the check so that a value from an earlier call is not kept as the last
      // status if the check fails.
      bLastADFStatus = 0;
      if (!pIo->MediaCheck(0, 1, &bLastADFStatus)) return false;
      *status = bLastADFStatus;
      DbgPrintf(1, " media check return status= %x", *status);
      return true;
    });
  }
  DbgPrintf(1, "<= GetADFStatus ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

// During a job a different colour is only logged; the return value is 1 in both cases.
KZ_EXPORT int SwitchStrip(unsigned short colour) {
  StateLock lock;
  DbgPrintf(1, " Color=%d", colour);
  if (!blAPJobWorking)
    wStripColor = colour;
  else if (colour != wStripColor)
    DbgPrintf(1, "WARNING: AP set different switch Color");
  return 1;
}

KZ_EXPORT int SetSpeedMode(unsigned char mode) {
  StateLock lock;
  DbgPrintf(1, "=> SetSpeedMode Mode=%d", mode);
  // Any non-zero mode switches quality mode on. Without a selected scanner the request is dropped
  // and not remembered.
  if (pScanner) pScanner->SetQualityMode(mode != 0);
  DbgPrintf(1, "<= SetSpeedMode");
  return 1;
}

KZ_EXPORT int TuneScanLength(unsigned short direction, unsigned short lines, unsigned char portion) {
  StateLock lock;
  DbgPrintf(1, "Portion=%d Direction=%d line=%d", portion, direction, lines);
  // Only portions 0 to 3 have a slot. Larger numbers are ignored, yet the call still returns 1.
  if (portion <= 3) {
    if (!blAPJobWorking) {
      wTuneScanLength[portion] = lines;
      wTuneScanDirection[portion] = direction;
    } else if (wTuneScanLength[portion] != lines && wTuneScanDirection[portion] != direction) {
      DbgPrintf(1, "WARNING: AP set different value in job processing");
    }
  }
  return 1;
}

KZ_EXPORT int DoEjectPaperAfterScan(unsigned value) {
  StateLock lock;
  DbgPrintf(1, "=> DoEjectPaperAfterScan");
  const bool ok = WithDevice([value] {
    // Splits the argument into two bytes: bits 0 to 3, then bit 4. A value of 0x13 sends 3 and 1,
    // and higher bits are dropped.
    uint8_t record[4] = {uint8_t(value & 0x0F), uint8_t((value >> 4) & 1), 0, 0};
    return pIo->Send(record, sizeof record, DT_EJECT, 0);
  });
  DbgPrintf(1, "<= DoEjectPaperAfterScan ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

}  // extern "C"

}  // namespace classic
