// Scan parameter setters and queries: KZSetParameter, KZSetHWProcess,
// KZSetGamma, KZRequestImageInfo.
#include <string.h>

#include <memory>

#include "engine/ScanParameterCheck.h"
#include "kzapi_internal.h"
#include "kzapi_jobcontrol.h"
#include "kzexport.h"
#include "kzlld.h"
#include "models/CLLDMemoryManager.h"
#include "models/CScanner.h"

// ---- scan parameter setters and queries ----------------------------------------------------

namespace kz {

// Takes an application's scan, image-processing and gamma settings for a device and reports the
// data of its current image. The exported calls go through RunDeviceCall and hold a
// KZ_JOBCALL_QUERY job lock while they look at blJobRunning. Without a job a setting is checked
// and stored. During a job it is only compared with what is stored: equal returns 0, different
// returns KZ_SCANNER_BUSY. Parameter records are first copied into a local union, so checks, log
// and store work on the same bytes. Gamma tables and image words are touched under csJobState.
bool TransToUnionScanParameter(SCANPARAMETER_UNION *dst, const SCANPARAMETER_UNION *src) {
  // A null record is refused here too and logged as version 0. On false dst is left untouched, so
  // callers must not read it.
  if (!src || src->Version != KZ_RECORD_VERSION_200) {
    DbgPrintf(1, "Not support version = %d", src ? src->Version : 0);
    return false;
  }
  // The whole union is copied whatever the record's Size field says, so the caller's buffer must
  // hold at least sizeof *dst bytes.
  memcpy(dst, src, sizeof *dst);
  return true;
}

// Same contract as TransToUnionScanParameter: false for a null record or another version, with dst
// unwritten, otherwise a full copy that later changes to the application's buffer cannot reach.
bool TransToUnionHWImageProcParm(HWIMAGEPROCPARAMETER_UNION *dst, const HWIMAGEPROCPARAMETER_UNION *src) {
  if (!src || src->Version != KZ_RECORD_VERSION_200) {
    DbgPrintf(1, "Not support version = %d", src ? src->Version : 0);
    return false;
  }
  memcpy(dst, src, sizeof *dst);
  return true;
}

// Stores one gamma table of the device's store (or compares it during a
// job). 0, -2005, or -2001 for a different table during a job.
int IntenalSetGamma(CScannerManagerScannerItem *item, const uint8_t *table, uint32_t length, uint32_t bits,
                    uint32_t filter, uint32_t head) {
  DbgPrintf(1, "=> IntenalSetGamma");
  DbgPrintf(1, " Length=%u   bits=%u   Filter=%u   head=%u", length, bits, filter, head);
  int ret = 0;
  // Head 0 means both heads. The call then repeats itself with a concrete head, and the store is
  // written only in the last branch, where head is 1 or 2.
  if (head == 0) {
    if (filter == 0) {
      // Head 0 with filter 0 fills filters 1 to 3 of both heads, six tables in all, and stops at
      // the first error. Slot 0 of a head is not written on this path; it is reached by naming the
      // head with filter 0.
      for (uint32_t h = 1; h <= 2 && ret == 0; ++h)
        for (uint32_t f = 1; f <= 3 && ret == 0; ++f) ret = IntenalSetGamma(item, table, length, bits, f, h);
    } else {
      // One filter for both heads: head 2 is tried only when head 1 was accepted, so the first
      // error is the one returned.
      ret = IntenalSetGamma(item, table, length, bits, filter, 1);
      if (ret == 0) ret = IntenalSetGamma(item, table, length, bits, filter, 2);
    }
  } else if (head > 2) {
    DbgPrintf(1, "Illegal head =%d", static_cast<int>(head));
    ret = KZ_PARAMETER_ERROR;
  } else if (filter > 3) {
    DbgPrintf(1, "Illegal Filter =%d", static_cast<int>(filter));
    ret = KZ_PARAMETER_ERROR;
  } else if (!item->pbyGammaTable || length * 4 != item->wGammaRearOffset) {
    // A head's part of the store is four tables of equal length, filters 0 to 3. The length must
    // match that exactly, or the offset below would land inside another table.
    ret = KZ_PARAMETER_ERROR;
  } else {
    // With 512-byte tables wGammaRearOffset is 2048, so head 2 filter 3 starts at 2048 + 3 * 512 =
    // 3584 and ends at 4096, the end of the second head's part.
    uint8_t *dst = item->pbyGammaTable + (head - 1) * item->wGammaRearOffset + filter * length;
    // Under csJobState: another thread's KZSetGamma on the same device
    // compares and stores the same tables.
    EnterKzCriticalSection(&item->csJobState);
    // An identical table is accepted with or without a job and changes nothing.
    // blBackgroundCleared is raised only when bytes really change, so sending the same table again
    // does not touch it.
    if (memcmp(dst, table, length) != 0) {
      if (item->blJobRunning) {
        // The job's tables stay as they are.
        ret = KZ_SCANNER_BUSY;
      } else {
        memcpy(dst, table, length);
        item->blBackgroundCleared = 1;
      }
    }
    LeaveKzCriticalSection(&item->csJobState);
    if (ret == KZ_SCANNER_BUSY) DbgPrintf(1, "WARNING: GammaTable set different value in job");
  }
  DbgPrintf(1, "<= IntenalSetGamma");
  return ret;
}

namespace {

// KZSetParameter calls this after its ScanMode rewrite and before the job and device checks. The
// log therefore shows the rewritten mode, and also lists records that are refused afterwards.
void LogScanParameter(const SCANPARAMETER_UNION &p) {
  DbgPrintf(1, "======= Union version = %i =======", p.Version);
  DbgPrintf(1, "AP.ScanParameter.Size = %i", p.Size);
  DbgPrintf(1, "AP.ScanParameter.BaseRes = %i", p.BaseRes);
  DbgPrintf(1, "AP.ScanParameter.Left = %i", p.Left);
  DbgPrintf(1, "AP.ScanParameter.Top = %i", p.Top);
  DbgPrintf(1, "AP.ScanParameter.Width = %i", p.Width);
  DbgPrintf(1, "AP.ScanParameter.Length = %i", static_cast<int>(p.Length));
  DbgPrintf(1, "AP.ScanParameter.XRes = %i", p.XRes);
  DbgPrintf(1, "AP.ScanParameter.YRes = %i", p.YRes);
  DbgPrintf(1, "AP.ScanParameter.PixelNum = %i", static_cast<int>(p.PixelNum));
  DbgPrintf(1, "AP.ScanParameter.LineNum = %i", static_cast<int>(p.LineNum));
  DbgPrintf(1, "AP.ScanParameter.BytesPerLine = %i", static_cast<int>(p.BytesPerLine));
  DbgPrintf(1, "AP.ScanParameter.ScanMode = 0x%08X", p.ScanMode);
  DbgPrintf(1, "AP.ScanParameter.ScanMethod = %i", p.ScanMethod);
  DbgPrintf(1, "AP.ScanParameter.Compression = 0x%04X", p.Compression);
  DbgPrintf(1, "AP.ScanParameter.BitsPerPixel = %i", p.BitsPerPixel);
  DbgPrintf(1, "AP.ScanParameter.SpeedMode = %i", p.SpeedMode);
  DbgPrintf(1, "AP.ScanParameter.Contrast = %i", p.Contrast);
  DbgPrintf(1, "AP.ScanParameter.Brightness = %i", p.Brightness);
  DbgPrintf(1, "AP.ScanParameter.DitherIndex = %i", p.DitherIndex);
  DbgPrintf(1, "AP.ScanParameter.Highlight = %i", p.Highlight);
  DbgPrintf(1, "AP.ScanParameter.Shadow = %i", p.Shadow);
  DbgPrintf(1, "AP.ScanParameter.ColorFilter = %i", p.ColorFilter);
  DbgPrintf(1, "AP.ScanParameter.Invert = %i", p.Invert);
  DbgPrintf(1, "AP.ScanParameter.CtrlMode = 0x%04x", p.CtrlMode);
  // Legend for the CtrlMode value just logged: 0x0003, for example, reads as page mode with a
  // fixed length, and 0x0000 as batch up to the end of the page.
  DbgPrintf(1, "\t\t\t// Bit 2 : 0-off , 1-continuous");
  DbgPrintf(1, "\t\t\t// Bit 1 : 0-to EOP , 1-fix");
  DbgPrintf(1, "\t\t\t// Bit 0 : 0-batch , 1-page");
  DbgPrintf(1, "AP.ScanParameter.CacheMode = %i", p.CacheMode);
  DbgPrintf(1, "AP.ScanParameter.CacheSize = %i", static_cast<int>(p.CacheSize));
  DbgPrintf(1, "AP.ScanParameter.JobPages = %i", static_cast<int>(p.JobPages));
  DbgPrintf(1, "AP.ScanParameter.DetectFeedLength = %i", static_cast<int>(p.DetectFeedLength));
  DbgPrintf(1, "AP.ScanParameter.byBackgroundLines = %i", p.byBackgroundLines);
  DbgPrintf(1, "AP.ScanParameter.Threshold = %i", p.Threshold);
  DbgPrintf(1, "AP.ScanParameter.TuneScanLengthBottom = %i", p.TuneScanLengthBottom);
  DbgPrintf(1, "AP.ScanParameter.TuneScanLengthTop = %i", p.TuneScanLengthTop);
  DbgPrintf(1, "AP.ScanParameter.TuneScanLengthLeft = %i", p.TuneScanLengthLeft);
  DbgPrintf(1, "AP.ScanParameter.TuneScanLengthRight = %i", p.TuneScanLengthRight);
  DbgPrintf(1, "AP.ScanParameter.ExtParam0 = 0x%08X", p.ExtParam0);
  DbgPrintf(1, "AP.ScanParameter.ExtParam1 = 0x%08X", p.ExtParam1);
  DbgPrintf(1, "AP.ScanParameter.ExtParam2 = 0x%08X", p.ExtParam2);
  DbgPrintf(1, "AP.ScanParameter.ExtParam3 = 0x%08X", p.ExtParam3);
  DbgPrintf(1, "AP.ScanParameter.ExtParam4 = 0x%08X", p.ExtParam4);
}

// Runs before the job comparison in KZSetHWProcess, so a record refused with KZ_SCANNER_BUSY is in
// the log as well.
void LogHWProcess(const HWIMAGEPROCPARAMETER_UNION &r) {
  DbgPrintf(1, "AP.HWImageProcParam.AutoColor              = %i", r.AutoColor);
  DbgPrintf(1, "AP.HWImageProcParam.BlurLevel              = %i", r.BlurLevel);
  DbgPrintf(1, "AP.HWImageProcParam.SharpenLevel           = %i", r.SharpenLevel);
  DbgPrintf(1, "AP.HWImageProcParam.RemoveBG               = %i", r.RemoveBG);
  DbgPrintf(1, "AP.HWImageProcParam.BlankDetect            = %i", r.BlankDetect);
  DbgPrintf(1, "AP.HWImageProcParam.Hori_MagSwitch         = %i", r.Hori_MagSwitch);
  DbgPrintf(1, "AP.HWImageProcParam.Ver_MagSwitch          = %i", r.Ver_MagSwitch);
  DbgPrintf(1, "AP.HWImageProcParam.WatermarkSwitch        = %i", r.WatermarkSwitch);
  DbgPrintf(1, "AP.HWImageProcParam.ImageMode              = %i", r.ImageMode);
  DbgPrintf(1, "AP.HWImageProcParam.AutoOrientation        = %i", r.AutoOrientation);
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskew             = %i", r.CropDeskew);
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskewMarginBottom = %i", r.CropDeskewMarginBottom);
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskewMarginRight  = %i", r.CropDeskewMarginRight);
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskewMarginTop    = %i", r.CropDeskewMarginTop);
  DbgPrintf(1, "AP.HWImageProcParam.CropDeskewMarginLeft   = %i", r.CropDeskewMarginLeft);
  DbgPrintf(1, "AP.HWImageProcParam.Rotate                 = %i", r.Rotate);
  DbgPrintf(1, "AP.HWImageProcParam.ImageWidthResize       = %i", static_cast<int>(r.ImageWidthResize));
  DbgPrintf(1, "AP.HWImageProcParam.ImageHeightResize      = %i", static_cast<int>(r.ImageHeightResize));
  DbgPrintf(1, "AP.HWImageProcParam.CropBgPaddingR         = %i", r.CropBgPaddingR);
  DbgPrintf(1, "AP.HWImageProcParam.CropBgPaddingG         = %i", r.CropBgPaddingG);
  DbgPrintf(1, "AP.HWImageProcParam.CropBgPaddingB         = %i", r.CropBgPaddingB);
  DbgPrintf(1, "AP.HWImageProcParam.EraseVerticalLine      = %i", r.EraseVerticalLine);
  DbgPrintf(1, "AP.HWImageProcParam.Descreen               = %i", r.Descreen);
  DbgPrintf(1, "AP.HWImageProcParam.ColorMatrix            = %i", r.ColorMatrix);
  DbgPrintf(1, "AP.HWImageProcParam.CropCarrierSheetMode   = %i", r.CropCarrierSheetMode);
}

// The application's record is dumped no further than the record itself.
void DumpRecord(const void *record, uint16_t declared, unsigned size) {
  // The smaller of the declared and the real size wins: a record declaring 65535 bytes is dumped
  // only to its real end, and one declaring 16 shows just 16 bytes.
  if (gdwDebugLevel >= 1) DbgDump(1, record, declared < size ? declared : size);
}

// ScanMode of the image information from the page's image-kind bit.
bool KindToScanMode(uint32_t kind, uint32_t *mode) {
  // Runs opposite to DeviceImageCode in kzapi_send.cpp and drops the depth: kinds 8, 16 and 32 all
  // become mode 2. A value that is not exactly one of the listed bits, such as 0 or 3, sets mode 0
  // and returns false, so the mode is defined either way.
  switch (kind) {
    case 1: *mode = 0; return true;
    case 2: *mode = 1; return true;
    case 4: *mode = 5; return true;
    case 8: case 16: case 32: *mode = 2; return true;
    case 64: case 128: case 256: case 512: *mode = 4; return true;
    case 1024: *mode = 6; return true;
    case 2048: *mode = 7; return true;
    default: *mode = 0; return false;
  }
}

}  // namespace

}  // namespace kz

using namespace kz;

// Keeps one accepted record per device model, which StartScanBody reads back when a scan starts.
// Refused records leave that one alone.
KZ_EXTERN_C KZ_EXPORT int KZSetParameter(uint32_t context, uint32_t *phDevice, SCANPARAMETER_UNION *parameter) {
  (void)context;
  return RunDeviceCall("KZSetParameter", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    // Under the job lock: no job starts or ends while the call reads whether
    // one runs.
    KzJobLock job(item, KZ_JOBCALL_QUERY);
    if (job.TimedOut()) return KZ_CALLED_FROM_CALLBACK;
    CScanner *model = item->pScanner;
    if (!parameter) return KZ_PARAMETER_ERROR;
    std::unique_ptr<KzDeviceLock> lock;
    // The device lock is needed only on the storing path; during a job the call merely compares.
    // Being declared after the job lock, it is also released before it, the reverse of the order
    // of taking.
    if (!item->blJobRunning) lock.reset(new KzDeviceLock(item));
    DbgPrintf(1, "======= User set parameter version = %i =======", parameter->Version);
    // Dumped before the version check, so a record of an unsupported version can still be seen in
    // the log.
    DumpRecord(parameter, parameter->Size, sizeof(SCANPARAMETER_UNION));
    SCANPARAMETER_UNION record;
    if (!TransToUnionScanParameter(&record, parameter)) return KZ_PARAMETER_ERROR;
    // The rewrite has to come before the comparison below. The stored record went through it too,
    // so an application repeating its 0x08000007 record during a job is compared as 0x09000006 on
    // both sides.
    if (record.ScanMode == 0x08000007u) {
      record.ScanMode = 0x09000006u;
      DbgPrintf(1, " Set UV+IR as IR+UV !!");
    }
    LogScanParameter(record);
    if (item->blJobRunning) {
      SCANPARAMETER_UNION stored;
      model->GetAPScanParameter(&stored);
      // A byte comparison of the full record: a difference in any field, even Size, counts as a
      // different parameter set.
      if (memcmp(&stored, &record, sizeof record) == 0) {
        DbgPrintf(1, "AP transfer same scan parameter, we bypass it");
        return 0;
      }
      // The running job keeps its parameters; the caller learns that the
      // new ones were not taken.
      DbgPrintf(1, "WARNING: AP transfer different scan parameter, we afread it will make error in the next steps.");
      return KZ_SCANNER_BUSY;
    }
    // A record the device cannot do is refused and not kept: the record
    // accepted before stays in force.
    if (CheckScanParameter(model, &record) != 0) return KZ_PARAMETER_ERROR;
    model->SetAPScanParameter(&record);
    return 0;
  });
}

// Side 0 addresses both sides, 1 the first stored record and 2 the second. For devices with
// blASICImageProcess, KZStartJob resets these settings to zero, so this call belongs after
// KZStartJob and before the scan that starts the job.
KZ_EXTERN_C KZ_EXPORT int KZSetHWProcess(uint32_t context, uint32_t *phDevice, HWIMAGEPROCPARAMETER_UNION *record,
                                         uint32_t side) {
  (void)context;
  return RunDeviceCall("KZSetHWProcess", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    // Under the job lock: no job starts or ends while the call reads whether
    // one runs.
    KzJobLock job(item, KZ_JOBCALL_QUERY);
    if (job.TimedOut()) return KZ_CALLED_FROM_CALLBACK;
    CScanner *model = item->pScanner;
    DbgPrintf(1, " Side=%d", static_cast<int>(side));
    // Devices without blASICImageProcess refuse the call outright, even for a record that switches
    // everything off.
    if (side > 2 || !item->blASICImageProcess || !record) return KZ_PARAMETER_ERROR;
    DbgPrintf(1, "======= User set HW process parameter version = %i =======", record->Version);
    DumpRecord(record, record->Size, sizeof(HWIMAGEPROCPARAMETER_UNION));
    HWIMAGEPROCPARAMETER_UNION r;
    if (!TransToUnionHWImageProcParm(&r, record)) return KZ_PARAMETER_ERROR;
    LogHWProcess(r);
    if (item->blJobRunning) {
      // Side 0 is the same only if both stored records match. With side 1 or 2 the other side's
      // record is not looked at, so it may differ.
      bool same = true;
      if (side == 0 || side == 1) same = same && memcmp(&model->APHWImageProcParm[0], &r, sizeof r) == 0;
      if (side == 0 || side == 2) same = same && memcmp(&model->APHWImageProcParm[1], &r, sizeof r) == 0;
      if (same) {
        DbgPrintf(1, "AP transfer same HW image process parameter, we bypass it");
        return 0;
      }
      DbgPrintf(1, "WARNING: AP transfer different HW image process parameter, we afread it will make error in the next steps.");
      return KZ_SCANNER_BUSY;
    }
    // This only chooses the log line. A record with everything off is stored like any other and
    // also marks the settings as set.
    const bool on = r.AutoColor || r.BlurLevel || r.SharpenLevel || r.RemoveBG || r.BlankDetect || r.Hori_MagSwitch ||
                    r.Ver_MagSwitch || r.WatermarkSwitch || r.ImageMode || r.AutoOrientation || r.CropDeskew ||
                    r.Rotate || r.ImageWidthResize || r.ImageHeightResize || r.EraseVerticalLine || r.Descreen ||
                    r.ColorMatrix || r.CropCarrierSheetMode;
    DbgPrintf(1, on ? " Turn on HW image process" : " Turn off HW image process");
    model->blHWProcessSet = 1;
    model->SetAPHWImageProcParm(&r, static_cast<int>(side));
    // These functions can change the size or position of the image. StartScanBody reads the flag
    // and then sets blNoEOPPadding even for a fixed page length. Rotate raises it, BlurLevel alone
    // does not. Nothing in this call lowers it again; KZStartJob does.
    if (r.AutoColor || r.AutoOrientation || r.CropDeskew || r.Rotate || r.ImageWidthResize || r.ImageHeightResize) {
      DbgPrintf(1, " May cause image deformed");
      model->blHWImageDeform = 1;
    }
    return 0;
  });
}

// Brings the application's table to the device's table size, then lets IntenalSetGamma store or
// compare it. Filter 0 and head 0 are valid here and are spread over several tables there.
KZ_EXTERN_C KZ_EXPORT int KZSetGamma(uint32_t context, uint32_t *phDevice, uint8_t *data, uint32_t size,
                                     uint32_t bits, uint32_t filter, uint32_t head) {
  (void)context;
  return RunDeviceCall("KZSetGamma", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    // Under the job lock: no job starts or ends while the call reads whether
    // one runs.
    KzJobLock job(item, KZ_JOBCALL_QUERY);
    if (job.TimedOut()) return KZ_CALLED_FROM_CALLBACK;
    DbgPrintf(1, " Size=%d   bits=%d   Filter=%d   head=%d", static_cast<int>(size), static_cast<int>(bits),
              static_cast<int>(filter), static_cast<int>(head));
    if (!item->pbyGammaTable || !data) return KZ_PARAMETER_ERROR;
    // Refused before anything is stored: a head or filter outside the store.
    if (head > 2) {
      DbgPrintf(1, "Illegal head =%d", static_cast<int>(head));
      return KZ_PARAMETER_ERROR;
    }
    if (filter > 3) {
      DbgPrintf(1, "Illegal Filter =%d", static_cast<int>(filter));
      return KZ_PARAMETER_ERROR;
    }
    // The store's layout gives the size of one table: a head offset of 2048 means four tables of
    // 512 bytes.
    const uint32_t n = item->wGammaRearOffset / 4;
    const bool wide = item->pScanner->InquiryData.GammaEntryFormat() == 1;
    std::unique_ptr<uint8_t[]> widened;
    const uint8_t *table = data;
    if (size != n) {
      // Only 256 one-byte values widen, into the 16-bit entries of a
      // 512-byte table; any other size has no sound conversion.
      if (!(size == 256 && n == 512)) return KZ_PARAMETER_ERROR;
      widened.reset(new uint8_t[n]);
      // Each value goes into the second byte of its entry and the first stays 0. Input 0x80
      // becomes the bytes 00 80, which is 0x8000 when read low byte first.
      for (uint32_t i = 0; i < 256; ++i) {
        widened[2 * i] = 0;
        widened[2 * i + 1] = data[i];
      }
      // The widened buffer is owned by this call and must live until IntenalSetGamma has copied or
      // compared it.
      table = widened.get();
    }
    DbgPrintf(1, " Transform *** Size=%d   bits=%d   Filter=%d   head=%d", static_cast<int>(n), wide ? 16 : 8,
              static_cast<int>(filter), static_cast<int>(head));
    return IntenalSetGamma(item, table, n, wide ? 16 : 8, filter, head);
  });
}

// Fills the caller's record, or a new one when *ppInfo is null. A new record comes from the
// manager that KZMemFree gives blocks back to, so the application releases it with that call.
KZ_EXTERN_C KZ_EXPORT int KZRequestImageInfo(uint32_t context, uint32_t *phDevice, IMAGEINFORMATION **ppInfo) {
  (void)context;
  return RunDeviceCall("KZRequestImageInfo", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    // Under the job lock: no job starts or ends while the call reads whether
    // one runs.
    KzJobLock job(item, KZ_JOBCALL_QUERY);
    if (job.TimedOut()) return KZ_CALLED_FROM_CALLBACK;
    if (!ppInfo) return KZ_PARAMETER_ERROR;
    // A non-null *ppInfo is taken as a full IMAGEINFORMATION and overwritten from its first byte;
    // its old Size and Version are not consulted.
    IMAGEINFORMATION *info = *ppInfo;
    if (!info) {
      info = pMemManager ? static_cast<IMAGEINFORMATION *>(pMemManager->NewMem(sizeof(IMAGEINFORMATION))) : nullptr;
      if (!info) {
        DbgPrintf(1, "memory allocation failed : %s", "image information");
        return KZ_NO_MEMORY;
      }
      *ppInfo = info;
    }
    // Clears the fields that are not set below, so a reused record carries nothing over from an
    // earlier page.
    memset(info, 0, sizeof *info);
    info->Version = KZ_RECORD_VERSION_200;
    info->Size = sizeof(IMAGEINFORMATION);
    // The job's application read thread writes them under csJobState.
    uint32_t image[6];
    static_assert(sizeof(image) == sizeof(item->ImageInfo), "image information words");
    // All six words are taken in one locked copy, so width, height and size cannot come from two
    // different updates. The logging further down runs without the lock.
    EnterKzCriticalSection(&item->csJobState);
    memcpy(image, item->ImageInfo, sizeof(image));
    LeaveKzCriticalSection(&item->csJobState);
    info->Width = image[KZ_IMAGEINFO_WIDTH];
    info->Height = image[KZ_IMAGEINFO_HEIGHT];
    info->ImageSize = image[KZ_IMAGEINFO_SIZE];
    info->BytesPerLine = image[KZ_IMAGEINFO_BYTES_PER_LINE];
    uint32_t mode = 0;
    // An unknown kind is only logged. The call still succeeds and reports ScanMode 0.
    if (!KindToScanMode(image[KZ_IMAGEINFO_KIND], &mode))
      DbgPrintf(1, " FW return unknow mode =0x%08X", image[KZ_IMAGEINFO_KIND]);
    info->ScanMode = mode;
    // Only the low 16 bits fit the field.
    info->JPEGDRI = uint16_t(image[KZ_IMAGEINFO_JPEG_DRI]);
    DbgPrintf(1, "======= version = %i =======", info->Version);
    DbgPrintf(1, "ImageInformation.Size        = %i", info->Size);
    DbgPrintf(1, "ImageInformation.Width       = %i", static_cast<int>(info->Width));
    DbgPrintf(1, "ImageInformation.Height      = %i", static_cast<int>(info->Height));
    DbgPrintf(1, "ImageInformation.ImageSize   = %i", static_cast<int>(info->ImageSize));
    DbgPrintf(1, "ImageInformation.BytesPerLine= %i", static_cast<int>(info->BytesPerLine));
    DbgPrintf(1, "ImageInformation.ScanMode    = %i", static_cast<int>(info->ScanMode));
    DbgPrintf(1, "ImageInformation.JPEGDRI     = %i", info->JPEGDRI);
    return 0;
  });
}
