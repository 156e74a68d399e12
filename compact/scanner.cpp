// The exports of the compact driver: life cycle, status, ability, the scan
// set-up, the read path, the services, and the exports that only log.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <new>
#include <vector>

#include "apiprocess.h"
#include "debug.h"
#include "kzexport.h"
#include "kzscan.h"
#include "usbio_linux_10.h"
#include "usbio_linux_libusb_10.h"

using namespace compact;

namespace {

// Entry and exit lines of an export.
using Lines = ExportLines;

void Clock(int *h, int *m, int *s) {
  time_t now = time(nullptr);
  struct tm lt = {};
  localtime_r(&now, &lt);
  *h = lt.tm_hour, *m = lt.tm_min, *s = lt.tm_sec;
}

void LogParameter(const char *prefix, const tagScanParameter &p) {
  int h, m, s;
  Clock(&h, &m, &s);
  // Values pass through int because the format prints %i; all lines go out at level 2, so a lower
  // debug level drops the whole record.
  auto L = [&](const char *field, long v) { LogOutput(2, DebugParamFile, "%s.ScanParameter.%s = %i", prefix, field, int(v)); };
  LogOutput(2, DebugParamFile, "============ ScanParameter ============%d:%d:%d", h, m, s);
  L("Left", p.Left);
  L("Top", p.Top);
  L("Width", p.Width);
  L("Length", p.Length);
  LogOutput(2, DebugParamFile, "%s.ScanParameter.PixelNum = %d", prefix, int(p.PixelNum));
  L("LineNum", p.LineNum);
  L("ScanMode", p.ScanMode);
  L("ScanMethod", p.ScanMethod);
  L("BitPerPixel", p.BitPerPixel);
  L("ScanSpeed", p.ScanSpeed);
  L("Contrast", p.Contrast);
  L("Brightness", p.Brightness);
  L("HTPatternNo", p.HTPatternNo);
  L("Highlight", p.Highlight);
  L("Shadow", p.Shadow);
  L("ColorFilter", p.ColorFilter);
  L("Invert", p.Invert);
  L("IntelligentMultiFeedStyle", p.IntelligentMultiFeedStyle);
  LogOutput(2, DebugParamFile, "%s.ScanParameter.ExtScanParam = 0x%X", prefix, unsigned(p.ExtScanParam));
  L("RExposure", p.RExposure);
  L("GExposure", p.GExposure);
  L("BExposure", p.BExposure);
  L("XRes", p.XRes);
  L("YRes", p.YRes);
  L("RGain", p.RGain);
  L("GGain", p.GGain);
  L("BGain", p.BGain);
  L("lensPosition", p.lensPosition);
  L("byBackgroundLines", p.byBackgroundLines);
  L("byPagesThisJob", p.byPagesThisJob);
  L("EnableBatchScan", p.EnableBatchScan);
  L("wPaperLength", p.wPaperLength);
  L("ExtIndex", p.ExtIndex);
  L("ExtSize", p.ExtSize);
  L("MaxPaperScan", p.byPagesThisJob);
  L("UltraSonicIntension", p.UltraSonicIntension);
  L("CompressionArgument", p.CompressionArgument);
  L("HiWordLength", p.HiWordLength);
  L("HiWordLineNum", p.HiWordLineNum);
  LogOutput(2, DebugParamFile, "%s.ScanParameter.ExtScanParam2 = 0x%0X", prefix, unsigned(p.ExtScanParam2));
}

// Runs the inquiry and then a read of the NVM data, whose content is not used but whose success is
// required. The caller's record is filled only when both succeed. MyInquiryData keeps the reply,
// and ConvertNextBlock later takes widths from it.
bool ReadAbilityInquiry(SCANNERABILITYEX *out, tagScannerAbility *plain) {
  memset(MyInquiryData, 0, sizeof MyInquiryData);
  StartLock();
  bool ok = Inquiry(MyInquiryData, kInquirySize, 0);
  NVMDATA scratch;
  if (ok) ok = Read(reinterpret_cast<unsigned char *>(&scratch), sizeof scratch, KZC_DT_NVM, kReadQualifier, 0);
  if (ok) {
    if (out) {
      SCANNERABILITYEX r;
      InquiryToScannerAbilityEx(MyInquiryData, &r);
      uint8_t *b = reinterpret_cast<uint8_t *>(&r);
      // Eight bytes include the terminator of the text, while the three bytes of the next copy do
      // not.
      memcpy(b + 40, "USB 2.0", 8);
      memcpy(b + 52, "USB", 3);
      gModelType = 0;
      memcpy(out, &r, sizeof r);
    }
    if (plain) InquiryToScannerAbility(MyInquiryData, plain);
  }
  EndLock();
  return ok;
}

// ---- the read path ------------------------------------------------------------------

// The page's line number of the next halftone line: the pattern row follows
// the page across blocks and calls.
unsigned g_HalftoneLine = 0;

// The block's conversion, steps 3 to 9 of a read: false when no block came.
bool ConvertNextBlock() {
  // Works on pBlockbuffer in place, and the order matters: cropping and filtering need the scanned
  // pixels, scaling sets the final width, grey conversion leaves one byte per pixel, and the
  // halftone or line-art step packs those into bits. After each change of size, Imagestore is the
  // number of bytes left to deliver and finalsize the total, which ReadScan needs to find its
  // position.
  if (!GetOriginalData(pBlockbuffer)) return false;
  Imagestore += Buffersize;
  finalsize = Imagestore;
  uint32_t n = Bufferline;
  // Tracks the block's size in bytes through the crop, so that the scaling step can replace
  // exactly this amount in Imagestore.
  uint64_t e = Buffersize;
  const uint32_t P = sacdimension.pixelNum, W = sacdimension.width, L = sacdimension.left;
  const uint32_t X = sacdimension.resolution;
  const double F = sacdimension.inverse;
  const uint32_t N = NewParam.XRes, b = NewParam.BitPerPixel, H = NewParam.PixelNum;
  // The full width is the sum of two 16-bit values, high byte first, from the inquiry reply and
  // scannermaxwidth; SetScanParameter refreshes both sources.
  const uint32_t full =
      uint32_t(MyInquiryData[136] << 8 | MyInquiryData[137]) + uint32_t(MyInquiryData[140] << 8 | MyInquiryData[141]) +
      scannermaxwidth;
  const bool crop = X >= 50 ? (L != 0 || P != full || (W != P && bitBW)) : (W != P && bitBW);
  // The scaler must be told the width the lines really have at that point: the cropped one, or the
  // scanned one when nothing was cut.
  const uint32_t srcPixels = crop ? uint32_t(P * F) : H;
  if (crop) {
    bitCrop = 1;
    const uint64_t s = uint64_t(H) * b / 8;
    uint64_t o = uint64_t(uint32_t(P * F)) * b / 8;
    // The left edge counts in 1/300 inch and is converted to the scan resolution. With N = 600, L
    // = 150 and 24 bits, 300 pixels are skipped, which is 900 bytes.
    const uint64_t start = (uint64_t(N) * L / 300) * b / 8;
    o = std::min(o, s > start ? s - start : 0);  // never more than a line holds
    // Lines are packed towards the front. Going upwards is required: a target never lies beyond
    // its source, so no line is overwritten before it has been moved.
    for (uint32_t i = 0; i < n; ++i) memmove(pBlockbuffer + i * o, pBlockbuffer + i * s + start, size_t(o));
    Imagestore -= uint32_t(n * (s - o));
    finalsize = Imagestore;
    e = n * o;
  }
  if (X == 300 && NewParam.ScanMode == 4) {
    const char *product = reinterpret_cast<const char *>(InquiryData + 16);
    // The extra zero byte ends the text even when the reply fills its field completely, as strcmp
    // needs. The comparison covers everything from byte 16 up to the first zero, so trailing
    // blanks would prevent a match.
    char text[kInquirySize - 16 + 1] = {};
    memcpy(text, product, kInquirySize - 16);
    if (strcmp(text, "Zelbrook") == 0 || strcmp(text, "Nevrulk") == 0) {
      static const signed char ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
      static const signed char centre16[9] = {1, 1, 1, 1, 16, 1, 1, 1, 1};
      static const signed char sharpen[9] = {0, -1, 0, 0, 7, 0, 0, -1, 0};
      static const signed char centre[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
      // Denoise has to run before sharpening, because it makes nearly grey pixels exactly grey and
      // sharpening acts only on equal channels. Each filter returns the line count it was given,
      // but together they delay the image by four lines. Of the four weight tables only the one
      // for sharpening affects the result.
      n = ColorPack_Filter3x3(pBlockbuffer, uint16_t(P), 0, uint16_t(n), uint8_t(b), ones, 3);
      n = Denoise_Filter_GraySemiGrayPixels_3x3(pBlockbuffer, uint16_t(P), 0, uint16_t(n), uint8_t(b), centre16, 3);
      n = Filter_SharpenGrayPixels_3x3(pBlockbuffer, uint16_t(P), 0, uint16_t(n), uint8_t(b), sharpen, 3);
      n = Filter_ShadowHighlight_3x3(pBlockbuffer, uint16_t(P), 0, uint16_t(n), uint8_t(b), centre, 3);
    }
  }
  if (X != 300 && X != 600) {
    // Above 600 dpi the output can be larger than the input, so the scratch buffer gets four times
    // the block size.
    std::vector<uint8_t> scratch(size_t(X > 600 ? 4ull * Buffersize : Buffersize) + 64, 0);
    n = ScaleProcess(pBlockbuffer, srcPixels, n, scratch.data(), P, double(X) / N, double(X) / N, uint16_t(b));
    // The result is copied back into a buffer of Buffersize bytes, hence the limit.
    const uint64_t bytes = std::min<uint64_t>(uint64_t(P) * b * n / 8, Buffersize);
    memcpy(pBlockbuffer, scratch.data(), size_t(bytes));
    Imagestore = uint32_t(Imagestore - e + bytes);
    finalsize = Imagestore;
  }
  if (bitTrueGray || bitOneChanelGray) {
    std::vector<uint8_t> scratch(Buffersize, 0);
    if (bitTrueGray) ColortoGray(pBlockbuffer, scratch.data(), 3, P * b / 8, P, n);
    else ColortoOneChannelGray(pBlockbuffer, scratch.data(), 3, P * b / 8, P, n, NewParam.ColorFilter);
    memcpy(pBlockbuffer, scratch.data(), size_t(P) * n);
    // Three bytes per pixel become one, so two thirds of the data go: 2550 pixels by 48 lines
    // shrink from 367200 to 122400 bytes.
    Imagestore -= 2 * P * n;
    finalsize = Imagestore;
  }
  if (bitHafltone || bitBW) {
    std::vector<uint8_t> scratch(Buffersize, 0), second(Buffersize, 0);
    const uint8_t *from = pBlockbuffer;
    if (bitHafltone) {
      TransferGrayToHalftone(pBlockbuffer, scratch.data(), P / 8, 0, P, n, NewParam.HTPatternNo, g_HalftoneLine);
      // With both flags set, the halftone result passes through the line-art threshold of 128 as
      // well; the second buffer keeps source and target apart.
      if (bitBW) {
        GrayToLineart(scratch.data(), second.data(), P / 8, 128, P, n);
        from = second.data();
      } else {
        from = scratch.data();
      }
    } else {
      GrayToLineart(pBlockbuffer, scratch.data(), P / 8, 128, P, n);
      from = scratch.data();
    }
    g_HalftoneLine += n;
    // Eight pixels share one byte from here on: a line of 2480 pixels takes 310 bytes.
    memcpy(pBlockbuffer, from, size_t(P / 8) * n);
    Imagestore /= 8;
    finalsize = Imagestore;
  }
  return true;
}

}  // namespace

// ---- life cycle and status ------------------------------------------------------------

KZ_EXTERN_C KZ_EXPORT int InitializeDriver() {
  // Must come before the entry line, which would otherwise be dropped because the level is still
  // 0. Its result appears as the number in that line and does not affect the return value.
  const bool conf = DebugInitialize();
  Lines l("InitializeDriver", conf ? 1 : 0);
  StartLock();
  memset(&NewParam, 0, sizeof NewParam);
  memset(&OldParam, 0, sizeof OldParam);
  gErrCode = KZC_OK;
  int ret = 1;
  // A device that is already open is kept, so a repeated call only clears the parameters and the
  // error code.
  if (!pKzLibUsb.openFlag && !Initialize()) {
    gErrCode = KZC_USB_START_FAILED;
    ret = 0;
  }
  EndLock();
  return l.Out(ret);
}

KZ_EXTERN_C KZ_EXPORT int InitializeScanner() {
  Lines l("InitializeScanner");
  StartLock();
  int ret = 1;
  if (!FindScanner()) {
    gErrCode = KZC_NO_SCANNER;
    ret = 0;
  } else {
    CLOG(5, "Find New Device!");
    // The reply stays in InquiryData for the whole session; ConvertNextBlock compares the product
    // text in it to decide on the filters.
    if (!Inquiry(InquiryData, kInquirySize, 0)) {
      gErrCode = KZC_INQUIRY_FAILED;
      ret = 0;
    }
  }
  EndLock();
  return l.Out(ret);
}

KZ_EXTERN_C KZ_EXPORT int StopScan();

KZ_EXTERN_C KZ_EXPORT int TerminateDriver() {
  Lines l("TerminateDriver");
  // A scan still running is stopped first: its reader uses the device.
  if (::IsValidKzThread(&threadScanImage)) StopScan();
  StartLock();
  Terminate();
  EndLock();
  return l.Out(1);
}

KZ_EXTERN_C KZ_EXPORT int ResetScanner() {
  Lines l("ResetScanner");
  int ret = TerminateDriver();
  // Each step runs only if the one before succeeded, and gErrCode then tells which one failed.
  if (ret) ret = InitializeDriver();
  if (ret) ret = InitializeScanner();
  return l.Out(ret);
}

KZ_EXTERN_C KZ_EXPORT int GetScannerStatus(void *, void *, void *, uint8_t *status) {
  Lines l("GetScannerStatus", 0);
  if (!status) {
    gErrCode = KZC_BAD_ARGUMENT;
    return l.Out(0);
  }
  *status = uint8_t(gErrCode.load() & 0xFF);
  return l.Out(1);
}

KZ_EXTERN_C KZ_EXPORT int GetScannerStatusEx(void *, void *, void *, uint64_t *status) {
  CLOG(2, "In   %d : GetScannerStatusEx :", 1);
  if (!status) {
    gErrCode = KZC_BAD_ARGUMENT;
    CLOG(2, "Out  %d : GetScannerStatusEx : %d", 0, int(gErrCode.load()));
    return 0;
  }
  *status = gErrCode.load();
  CLOG(2, "Out  %d : GetScannerStatusEx : %d", 1, int(*status));
  return 1;
}

KZ_EXTERN_C KZ_EXPORT int GetLastStatusCode(void *, int64_t *status) {
  CLOG(2, "In   %d : GetLastStatusCode :", 1);
  if (!status) {
    gErrCode = KZC_BAD_ARGUMENT;
    CLOG(2, "Out  %d : GetLastStatusCode : status = %d", 0, 0);
    return 0;
  }
  // While the device is not ready or calibrating the caller's own word is
  // the one reported: it is left as the caller set it.
  const uint32_t code = gErrCode.load();
  // The code was loaded once, so the test and the stored value agree even if another thread
  // changes gErrCode in between.
  if (code != KZC_NOT_READY && code != KZC_CALIBRATING) *status = int64_t(code);
  CLOG(2, "Out  %d : GetLastStatusCode : status = %d", 1, int(*status));
  return 1;
}

KZ_EXTERN_C KZ_EXPORT int GetScannerAbility(tagScannerAbility *record) {
  Lines l("GetScannerAbility");
  if (!record) {
    gErrCode = KZC_BAD_ARGUMENT;
    return l.Out(0);
  }
  // The record is cleared up front, so after a failed inquiry the caller finds zeros.
  // GetScannerAbilityEx instead leaves the record untouched on failure.
  memset(record, 0, sizeof *record);
  return l.Out(ReadAbilityInquiry(nullptr, record) ? 1 : 0);
}

KZ_EXTERN_C KZ_EXPORT int GetScannerAbilityEx(SCANNERABILITYEX *record) {
  Lines l("GetScannerAbilityEx", 0);
  if (!record) {
    gErrCode = KZC_BAD_ARGUMENT;
    return l.Out(0);
  }
  return l.Out(ReadAbilityInquiry(record, nullptr) ? 1 : 0);
}

KZ_EXTERN_C KZ_EXPORT void DoCancel() {
  Lines l("DoCancel");
  // Only raises a flag, without taking the lock or stopping anything itself. StopScan reads it to
  // choose the cancel path and then clears it.
  bitUserCancel = 1;
  l.Out(1);
}

KZ_EXTERN_C KZ_EXPORT int GetDeviceList(void **list, unsigned *count, int) {
  Lines l("GetDeviceList");
  // Both pointers are optional, and the list is reported as empty.
  if (list) *list = nullptr;
  if (count) *count = 0;
  return l.Out(1);
}

// ---- scan set-up ------------------------------------------------------------------------

KZ_EXTERN_C KZ_EXPORT int SetScanParameter(tagScanParameter *parameter) {
  Lines l("SetScanParameter", 0);
  if (!parameter) {
    gErrCode = KZC_BAD_ARGUMENT;
    return l.Out(0);
  }
  // The conversion state belongs to the running page.
  if (lScanFlag.load()) {
    gErrCode = KZC_SCANNING;
    return l.Out(0);
  }
  // Keeps the request as the caller passed it, before TransformScanParameter works on the same
  // record.
  OldParam = *parameter;
  SCANNERABILITYEX scratch;
  // Takes and releases the lock by itself, ahead of the StartLock below. Besides checking the
  // device, it refreshes MyInquiryData and yields the maximum width.
  if (!ReadAbilityInquiry(&scratch, nullptr)) return 0;
  scannermaxwidth = scratch.wArea[0];
  StartLock();
  LogParameter("AP", *parameter);
  bitTrueGray = bitOneChanelGray = bitBW = bitHafltone = 0;
  TransformScanParameter(parameter);
  int ret = 1;
  // The loop runs once; break leads from any step to the common EndLock and exit line.
  do {
    if (!CheckScanParameter(parameter)) {
      gErrCode = KZC_BAD_ARGUMENT;
      ret = 0;
      break;
    }
    uint8_t window[79];
    BuildWindowData(window);
    if (!SetWindow(window, sizeof window)) {
      ret = 0;
      break;
    }
    uint8_t info[32] = {};
    if (!Read(info, sizeof info, KZC_DT_CALIBRATION_INFO, kReadQualifier, 0)) {
      ret = 0;
      break;
    }
    const uint8_t state = info[4];
    // With bit 0x4000 set, calibration data is read only in state 1; otherwise in every state
    // except 3. State 0 therefore reads it without the bit and skips it with the bit. Skipping
    // counts as success.
    const bool wanted = (NewParam.ExtScanParam & 0x4000) ? state == 1 : state != 3;
    if (!wanted) {
      CLOG(2, "Calibration is not need !");
      break;
    }
    const unsigned lines = NewParam.XRes <= 300 ? 96 : 192;
    // Gives 495360 bytes for 96 lines and 990720 for 192.
    const unsigned size = 2580u * 2u * lines;
    std::vector<uint8_t> raw(size, 0);
    const uint8_t type = NewParam.ScanMode <= 2 ? KZC_DT_CALIBRATION_GRAY : KZC_DT_CALIBRATION_COLOR;
    if (!Read(raw.data(), size, type, kReadQualifier, 0)) {
      ret = 0;
      break;
    }
    int h, m, s;
    Clock(&h, &m, &s);
    char name[64];
    // The time is written without padding, so 9:05:07 appears as 957. ImageOutput writes the file
    // only from debug level 7 on.
    snprintf(name, sizeof name, "2580_%u_1_%d%d%d_Rawdata.raw", lines, h, m, s);
    ImageOutput(name, raw.data(), size);
  } while (false);
  EndLock();
  return l.Out(ret);
}

namespace {

void FreeRing() {
  // Pointers are set to null after the release, so a second call does no harm and ReadScan can
  // tell from pBlockbuffer that there is nothing to read. The reader thread must have been joined
  // before.
  for (uint8_t *&b : pBlock) {
    delete[] b;
    b = nullptr;
  }
  delete[] m_blockbuffer;
  m_blockbuffer = nullptr;
  delete[] pBlockbuffer;
  pBlockbuffer = nullptr;
}

// Stops and joins the reader thread; a pending read on a silent device
// gives up at its next idle wait.
void JoinReader() {
  // The flags fall before the wait, since the wait ends only when the thread does.
  lScanFlag.store(0, std::memory_order_release);
  blThread.store(0);
  if (::IsValidKzThread(&threadScanImage)) {
    pKzLibUsb.stopIdleTransfers = true;
    ::WaitKzThread(&threadScanImage);
    ::DestroyKzThread(&threadScanImage);
    // Lowered again once the thread is gone, so that the transfers of the next scan are not cut
    // short.
    pKzLibUsb.stopIdleTransfers = false;
  }
}

}  // namespace

// Sizes and allocates the buffers, reserves the unit, starts the scan and only then creates the
// reader thread. It refuses while lScanFlag is set, and ret becomes 1 only after every step has
// succeeded.
KZ_EXTERN_C KZ_EXPORT int StartScan() {
  Lines l("StartScan", 0);
  StartLock();
  LogParameter("IO", NewParam);
  if (lScanFlag.load()) {
    EndLock();
    return l.Out(0);
  }
  // The reader of an earlier scan that ended by a failure goes first.
  if (::IsValidKzThread(&threadScanImage)) {
    JoinReader();
    FreeRing();
  }
  const uint32_t X = sacdimension.resolution;
  // Higher resolutions use fewer lines per block, since each line is longer. At 300 dpi, 2550
  // pixels of 24 bits give 7650 bytes a line and 367200 a block.
  Bufferline = X <= 300 ? 48 : X <= 600 ? 16 : 4;
  dwBytesperline = uint32_t(NewParam.PixelNum) * NewParam.BitPerPixel / 8;
  Buffersize = dwBytesperline * Bufferline;
  int ret = 0;
  do {
    FreeRing();
    bool allocated = Buffersize != 0;
    if (allocated) {
      pBlockbuffer = new (std::nothrow) uint8_t[Buffersize]();
      m_blockbuffer = new (std::nothrow) uint8_t[2 * size_t(Buffersize)]();
      allocated = pBlockbuffer && m_blockbuffer;
      // Stops at the first slot that cannot be allocated; FreeRing then releases those already
      // made and skips the null ones.
      for (unsigned i = 0; i < kRingSlots && allocated; ++i) {
        pBlock[i] = new (std::nothrow) uint8_t[Buffersize]();
        allocated = pBlock[i] != nullptr;
      }
    }
    for (auto &c : bLineLeftOfBlock) c.store(0);
    if (!allocated) {
      FreeRing();
      gErrCode = KZC_NO_MEMORY;
      break;
    }
    if (!ReserveUnit()) {
      Imagestore = finalsize = 0;
      bRFSThreadControlFlag = bBlockReadFlag = 0;
      break;
    }
    const bool scanned = Scan(1, 0);
    bRFSThreadControlFlag = bBlockReadFlag = 0;
    finalsize = Imagestore = 0;
    if (!scanned) break;
    // The line count is split into two 16-bit halves: a high word of 1 and a low word of 1000 mean
    // 66536 lines.
    const uint64_t lines = uint64_t(NewParam.HiWordLineNum) * 65536u + NewParam.LineNum;
    Imagesize = uint32_t(lines * NewParam.PixelNum * (NewParam.BitPerPixel / 8u));
    LogOutput(2, DebugVarFile, "Resolution = %3d, Pixelnum = %4d, Linenum = %4d, Imagesize = %d", int(X),
              int(NewParam.PixelNum), int(lines), int(Imagesize));
    ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
    g_HalftoneLine = 0;
    // Both flags are raised before the thread exists, so it cannot start and find them still down.
    // If it cannot be created they are lowered again, because a raised lScanFlag would block the
    // next StartScan and SetScanParameter.
    blThread.store(1);
    lScanFlag.store(1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!::CreateKzThread(&threadScanImage, ScanImageThread, nullptr, &threadIdScanImage)) {
      gErrCode = KZC_CHECK_FAILED;
      blThread.store(0);
      lScanFlag.store(0);
      break;
    }
    ret = 1;
  } while (false);
  EndLock();
  return l.Out(ret);
}

KZ_EXTERN_C KZ_EXPORT int StopScan() {
  Lines l("StopScan", 0);
  // The reader has to be gone before the unit is released and FreeRing deletes the buffers.
  JoinReader();
  int ret;
  // A cancelled scan returns 0 with KZC_CANCELLED whatever ReleaseUnit reports; otherwise the
  // release decides the result.
  if (bitUserCancel) {
    ReleaseUnit(3);
    gErrCode = KZC_CANCELLED;
    ret = 0;
  } else {
    ret = ReleaseUnit(0) ? 1 : 0;
  }
  bitUserCancel = 0;
  bitTrueGray = bitBW = bitCrop = bitHafltone = 0;
  FreeRing();
  if (sacdimension.resolution != 300 && sacdimension.resolution != 600)
    ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  if (NewParam.ScanMode == 4 && sacdimension.resolution == 300) {
    // A null image empties a filter's window; without this the next page would begin with the last
    // lines of this one. Resetting a window that was not used changes nothing.
    ColorPack_Filter3x3(nullptr, 0, 0, 0, 0, nullptr, 3);
    Denoise_Filter_GraySemiGrayPixels_3x3(nullptr, 0, 0, 0, 0, nullptr, 3);
    Filter_SharpenGrayPixels_3x3(nullptr, 0, 0, 0, 0, nullptr, 3);
    Filter_ShadowHighlight_3x3(nullptr, 0, 0, 0, 0, nullptr, 3);
  }
  EndLock();
  return l.Out(ret);
}

KZ_EXTERN_C KZ_EXPORT int ReadScan(void *, void *buffer, unsigned count) {
  Lines l("ReadScan", 0);
  // A null buffer is accepted only together with a count of 0.
  if (!pBlockbuffer || (count && !buffer)) {
    gErrCode = pBlockbuffer ? KZC_BAD_ARGUMENT : KZC_NO_BLOCK;
    return l.Out(0);
  }
  uint8_t *d = static_cast<uint8_t *>(buffer);
  uint64_t r = count;
  // Delivers exactly count bytes or fails. What a block has left over stays in pBlockbuffer for
  // the next call, so the caller's count need not match lines or blocks. If no further block
  // comes, the result is 0 even when part of the buffer has been filled.
  for (;;) {
    if (Imagestore == 0) {
      if (!ConvertNextBlock()) {
        gErrCode = KZC_NO_BLOCK;
        CLOG(2, "Out  %d : ReadScan :", 0);
        return 0;
      }
      // A block may convert to no bytes at all, in which case the next one is fetched.
      if (Imagestore == 0) continue;
    }
    const uint32_t S = Imagestore;
    // Unread bytes lie at the end of the converted data: with finalsize 367200 and S 267200,
    // reading goes on at offset 100000. A request for 400000 bytes takes those 267200 and the
    // other 132800 from the following block.
    const uint8_t *from = pBlockbuffer + (finalsize - S);
    if (r <= S) {
      if (r) memcpy(d, from, size_t(r));
      Imagestore -= uint32_t(r);
      break;
    }
    memcpy(d, from, S);
    d += S;
    r -= S;
    Imagestore = 0;
  }
  CLOG(2, "Out  %d : ReadScan : %d", 1, int(count));
  return 1;
}
