// Exported functions of the imaging library and its reference-counted start
// and stop. No exception leaves an exported function.
#include "Interface.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <shared_mutex>

#include "JPGCommon.h"
#include "JPGJpeg.h"
#include "JPGJpegLib.h"
#include "JPGMemory.h"
#include "JPGPVJpegCrop.h"
#include "Public.h"

using namespace pictova;

namespace {

const char kUnit[] = "./Interface";
#define LOG(level, ...) PV_MDBG(kUnit, (level), __VA_ARGS__)

// Where both locks are needed, g_libLock is taken first and g_callLock second, as in InitializeLib
// and ReleaseAll's callers. Taking them the other way round could deadlock.
std::mutex g_libLock;         // the start count

// Coding calls hold this shared for their run; the release of every slot
// and context (first start, last stop, unload) holds it exclusively, so it
// waits for running calls and never frees a context under one. Calls
// made from inside a call (the crop front codes strips with JpegEncoder)
// do not take it again.
std::shared_mutex g_callLock;
// Depth of nested exported calls on this thread. A thread must not lock a shared_mutex it already
// holds, and a second shared lock could also hang behind a waiting release.
thread_local int t_callDepth = 0;

// Only the outermost guard of a thread owns the shared lock; inner ones just count.
// JpegDecoderEXIF calling JpegDecoder brings the depth to 2 with a single lock held.
struct CallGuard {
  std::shared_lock<std::shared_mutex> lock;
  CallGuard() {
    if (t_callDepth++ == 0) lock = std::shared_lock<std::shared_mutex>(g_callLock);
  }
  // The lock member is destroyed after this body, so the depth is back to 0 before the outermost
  // guard lets go of the lock.
  ~CallGuard() { --t_callDepth; }
  // A copy would lower the depth a second time on destruction.
  CallGuard(const CallGuard &) = delete;
  CallGuard &operator=(const CallGuard &) = delete;
};
// Starts not yet matched by a stop. Read and written under g_libLock.
int g_initializeCount = 0;
// Set once debug settings exist, whether from SetDebugMode or from the first start, so that a
// later start does not put the defaults over them. Guarded by g_libLock.
bool g_debugModeSet = false;
uint32_t g_decodePage = 1;    // numbers decoder dumps when CurPages is 0
std::mutex g_decodePageLock;

// Common exit of the coding calls: stores the status if asked for, logs both codes and returns the
// message unchanged.
int64_t Finish(int64_t msg, int64_t status, int64_t *pStatus) {
  if (pStatus) *pStatus = status;
  LOG(0x80000002, "Out: Msg=%d, Status=%d", static_cast<int>(msg), static_cast<int>(status));
  return msg;
}

// A failure that escaped as an exception (none is expected).
int64_t Escaped(int64_t *pStatus) {
  if (pStatus) *pStatus = PVSTATUS_WRONG_SEQUENCE;
  return PVMSG_FAILED;
}

// Levels whose low four bits are above 4 also switch on memory accounting: 5 gains the flag, 4
// stays as it is.
uint32_t WithAccounting(uint32_t level) {
  return (level & 0xF) > 4 ? (level | kDebugAccounting) : level;
}

void LogVersion() {
  char version[64];
  GetLibVersion(sizeof version, version);
  LOG(0x80000001, "JPG Library Version: %s", version);
}

// Releases everything of the library (the last stop and the unload).
void ReleaseAll() {
  // Waits until the running coding calls have returned. A thread inside a CallGuard must not get
  // here, as it would wait for its own shared lock.
  std::unique_lock<std::shared_mutex> calls(g_callLock);
  // Crop slots and codec contexts go before the libjpeg library is unloaded, because contexts
  // opened through that library still need it for their release.
  jpgPVReset(nullptr, 1);
  jpgReset(nullptr, 1);
  jpgLibJPEGFreeLibrary();
  jpgTerminate();
  // Logged after the releases and before MemoryUsage_Reset, so the current figures show what is
  // still allocated and the maxima are not yet cleared.
  if (GetDebugLevel() & kDebugAccounting) {
    LOG(0x80000001, "Out: Current memory usage: Internal=%u, Total=%u",
        static_cast<unsigned>(MemoryUsageInternal_Current()), static_cast<unsigned>(MemoryUsage_Current()));
    LOG(0x80000001, "Out: Maximum memory usage: Internal=%u, Total=%u",
        static_cast<unsigned>(MemoryUsageInternal_Max()), static_cast<unsigned>(MemoryUsage_Max()));
  }
  MemoryUsage_CurrentList();
  MemoryUsage_Reset();
}

// Size the probe of a raw source covers.
uint64_t RawSourceBytes(const NIDATA *ni) {
  uint64_t lines = uint64_t(ni->InImage.Line) + ni->InImage.y;
  uint64_t last = ((uint64_t(ni->InImage.Pixel) + ni->InImage.x) * ni->InImage.BitsPerPixel + 7) / 8;
  return (lines > 0 ? uint64_t(ni->InImage.BytesPerLine) * (lines - 1) : 0) + last;
}

// Ties the set-up and the final release to the lifetime of one static object, so they run when the
// library is loaded and unloaded.
struct LoadHooks {
  LoadHooks() { LibJPGInitialize(); }
  ~LoadHooks() { LibJPGTerminate(); }
};

}  // namespace

namespace pictova {

// Takes the lock, so a caller waits for a first start or last stop in progress and sees the count
// after it.
int GetInitializeStatus() {
  std::lock_guard<std::mutex> lock(g_libLock);
  return g_initializeCount;
}

// Leaves the start count alone: loading the library is not a start, and the first InitializeLib
// still does its full set-up.
void LibJPGInitialize() {
  MemoryUsage_Initialize();
  jpgInitialize(0);
  jpgPVReset(nullptr, 1);
  jpgReset(nullptr, 1);
}

// A forced stop: starts that were never matched are logged and dropped, and everything is released
// whatever the count was.
void LibJPGTerminate() {
  std::lock_guard<std::mutex> lock(g_libLock);
  if (g_initializeCount > 0)
    LOG(0x80000001, "Warning!!Calling in the wrong order, nPVInitializeCount=%d", g_initializeCount);
  LOG(0x80000001, "Reset the algorithms (JPG) state. nPVInitializeCount = %d", g_initializeCount);
  g_initializeCount = 0;
  ReleaseAll();
}

}  // namespace pictova

namespace {
// Defined after the locks and counters of this file. Statics are destroyed in reverse order, so
// those are still alive when the destructor runs LibJPGTerminate.
LoadHooks g_loadHooks;
}

// ---- life cycle ---------------------------------------------------------------
KZ_EXTERN_C KZ_EXPORT int64_t InitializeLib(void *pIgnored) {
  (void)pIgnored;
  try {
    jpgPVLoadPictova();
    LOG(0x80000002, "In");
    // The first start's work runs under the lock, so concurrent first starts
    // cannot both run it.
    std::lock_guard<std::mutex> lock(g_libLock);
    // A negative count is repaired to 1, so this call then runs the first-start work below.
    if (g_initializeCount < 0) {
      LOG(0x80000001, "Warning!!Calling in the wrong order, nPVInitializeCount=%d", g_initializeCount);
      g_initializeCount = 1;
    } else {
      ++g_initializeCount;
    }
    // Later starts only raise the count. Each of them needs its own TerminateLib before the
    // library is released.
    if (g_initializeCount == 1) {
      MemoryUsage_Initialize();
      jpgInitialize(0);
      // Settings made through SetDebugMode before the first start are kept.
      if (!g_debugModeSet) {
        DebugVarInitilize(0, "/tmp/");
        g_debugModeSet = true;
        LOG(0x80000002, "In...Set debug info.");
      }
      if (jpgPVIsLibJPEGLoaded()) {
        LOG(0x80000001, "Link static libjpeg successfully.");
      } else {
        LOG(0x80000001, "Load libjpeg.");
        // The driver library's own folder, or the bare name for the
        // loader's search when the folder is unknown; a path over 259
        // characters is a failed load.
        char folder[1024] = {};
        char name[32];
        char path[260];
        GetCurrentPath(sizeof folder, folder);
        jpgLibJPEGGetLibraryFileName(name, sizeof name);
        int64_t status = 0;
        int n = snprintf(path, sizeof path, "%s%s", folder, name);
        // snprintf returns the length it wanted to write, so a result of 260 or more means a cut
        // path. That is not tried, since it would name some other file.
        if (n > 0 && n < static_cast<int>(sizeof path)) jpgLibJPEGLoadLibrary(path, &status);
        if (!jpgPVIsLibJPEGLoaded()) {
          LOG(0x80000001, "Load libjpeg failed! Disable libjpeg...");
          // The argument 1 switches the libjpeg route off. The coding calls ask with 0 whether
          // they may use it, and go to the own codec when not.
          jpgDoRunLibJPEG(1);
        }
      }
      LOG(0x80000001, "Reset the algorithms (JPG) state. nPVInitializeCount = %d", g_initializeCount);
      LogVersion();
      // Coding calls do not check the start count, so some may be running already; the exclusive
      // lock waits for them before their contexts are reset.
      std::unique_lock<std::shared_mutex> calls(g_callLock);
      jpgPVReset(nullptr, 1);
      jpgReset(nullptr, 1);
    }
    LOG(0x80000002, "Out: Success, nPVInitializeCount = %d", g_initializeCount);
    return 0;
  } catch (...) {
    return 0;
  }
}

KZ_EXTERN_C KZ_EXPORT int64_t InitializeLibEx(void *pIgnored, int32_t *pOut) {
  int64_t result = InitializeLib(pIgnored);
  // Written whatever InitializeLib returned; a null pOut is allowed.
  if (pOut) *pOut = 0x60000;
  return result;
}

KZ_EXTERN_C KZ_EXPORT int64_t InitializeLibEx2(void *, void *, void *, void *, int32_t *pOut) {
  int64_t result = InitializeLib(nullptr);
  if (pOut) *pOut = 0x60000;
  return result;
}

KZ_EXTERN_C KZ_EXPORT int64_t TerminateLib(void) {
  try {
    jpgPVLoadPictova();
    LOG(0x80000002, "In: TerminateLib");
    std::lock_guard<std::mutex> lock(g_libLock);
    // A stop without a start does not lower the count below 0, but it still goes on to the full
    // release.
    if (g_initializeCount <= 0)
      LOG(0x80000001, "Warning!!Calling in the wrong order, nPVInitializeCount=%d", g_initializeCount);
    else
      --g_initializeCount;
    // Other users are still started. After two starts the first stop returns here with a count of
    // 1, and the second one releases everything.
    if (g_initializeCount > 0) {
      LOG(0x80000002, "Out: TerminateLib, nPVInitializeCount = %d", g_initializeCount);
      return 0;
    }
    LOG(0x80000001, "Reset the algorithms (JPG) state. nPVInitializeCount = %d", g_initializeCount);
    LogVersion();
    ReleaseAll();
    LOG(0x80000002, "Out: TerminateLib, nPVInitializeCount = %d", g_initializeCount);
    MDBG(1, "", "", "\n\n\n");
    return 0;
  } catch (...) {
    return 0;
  }
}

// ---- encode ---------------------------------------------------------------------
KZ_EXTERN_C KZ_EXPORT int64_t JpegEncoder(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulJFIFSize,
                                          int64_t *pStatus) {
  // Checks the descriptor, tries libjpeg when it is loaded and allowed, and falls back to the own
  // encoder when that gives no stream. The descriptor's output fields are updated only on success.
  try {
    CallGuard guard;
    LOG(0x80000002, "In");
    // Has to come first, because RawSourceBytes reads the descriptor.
    if (!pNi) {
      LOG(0x80000002, "In: pSrc=%p, pDes=%p, pNi=%p, pulJFIFSize=%p", static_cast<void *>(pSrc),
          static_cast<void *>(ppDes), static_cast<void *>(pNi), static_cast<void *>(pulJFIFSize));
      LOG(0x80000001, "Error!!Bad value: pNi=%p, pulJFIFSize=%p", static_cast<void *>(pNi),
          static_cast<void *>(pulJFIFSize));
      return Finish(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER, pStatus);
    }
    int64_t status = 0;
    // Probes the source before anything else reads it, over the rows and pixels skipped by y and x
    // as well.
    int64_t msg = MemoryAllocationTest(pSrc, RawSourceBytes(pNi), 1, &status);
    if (msg < 0) return Finish(msg, status, pStatus);
    LOG(0x80000002, "In: pSrc=%p, pDes=%p, pNi=%p, pulJFIFSize=%p", static_cast<void *>(pSrc),
        static_cast<void *>(ppDes), static_cast<void *>(pNi), static_cast<void *>(pulJFIFSize));
    if (!pulJFIFSize) {
      LOG(0x80000001, "Error!!Bad value: pNi=%p, pulJFIFSize=%p", static_cast<void *>(pNi),
          static_cast<void *>(pulJFIFSize));
      return Finish(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER, pStatus);
    }
    // Both buffers null ends the encoder conversation of this descriptor. pulJFIFSize must still
    // be given, as its check comes earlier.
    if (!pSrc && !ppDes) {
      LOG(0x80000002, "Reset Jpeg Encoder.");
      jpgReset(&pNi->PVJPGImageId, 0);
      return Finish(0, 0, pStatus);
    }
    const auto &in = pNi->InImage;
    LOG(0x80000002, "In: pNi->InImage.ScanType=%d, pNi->InImage.ScanMode=%d", in.ScanType, in.ScanMode);
    LOG(0x80000002, "In: pNi->InImage.CurPages=%d, pNi->InImage.BackgroundColor=%d", in.CurPages,
        in.BackgroundColor);
    LOG(0x80000002, "In: pNi->InImage.x=%d, pNi->InImage.y=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d", in.x,
        in.y, static_cast<int>(in.Pixel), static_cast<int>(in.Line));
    LOG(0x80000002,
        "In: pNi->InImage.BitsPerPixel=%d, pNi->InImage.BytesPerLine=%d, pNi->InImage.XRes=%d, "
        "pNi->InImage.YRes=%d",
        in.BitsPerPixel, static_cast<int>(in.BytesPerLine), in.XRes, in.YRes);
    LOG(0x80000002, "In: pNi->OutImage.OutMode=%d", pNi->OutImage.OutMode);
    if (!pSrc || !ppDes) {
      LOG(0x80000001, "Error!!Illegal input buffer: pSrc=%p, pDes=%p", static_cast<void *>(pSrc),
          static_cast<void *>(ppDes));
      return Finish(PVMSG_ILLEGAL_BUFFER, PVSTATUS_ILLEGAL_BUFFER, pStatus);
    }
    // The low seven bits carry the mode, the top bit is left out. Modes 0 and 1 are refused.
    int mode = in.ScanMode & 0x7F;
    if (mode <= 1) {
      LOG(0x80000001, "Error!!Bad value: pNi->InImage.ScanMode=%d", in.ScanMode);
      return Finish(PVMSG_BAD_PARAMETER, PVSTATUS_UNSUPPORTED_VALUE, pStatus);
    }
    *pulJFIFSize = 0;
    long bits = in.BitsPerPixel, quality, seq;
    // The depth picks the settings group: Gray for 8 bits, Color for 24 and 32. Compression in
    // that group must be JPEG, whatever the other group says.
    if (bits == 8) {
      if (pNi->OutImage.Gray.Compression != PVCOMPRESSION_JPEG) {
        LOG(0x80000001, "Error!!Bad value: pNi->OutImage.Gray.Compression=%d", pNi->OutImage.Gray.Compression);
        return Finish(PVMSG_BAD_PARAMETER, PVSTATUS_UNSUPPORTED_VALUE, pStatus);
      }
      quality = pNi->OutImage.Gray.JPEGQuality;
      seq = kSeqGray;
    } else if (bits == 24 || bits == 32) {
      if (pNi->OutImage.Color.Compression != PVCOMPRESSION_JPEG) {
        LOG(0x80000001, "Error!!Bad value: pNi->OutImage.Color.Compression=%d", pNi->OutImage.Color.Compression);
        return Finish(PVMSG_BAD_PARAMETER, PVSTATUS_UNSUPPORTED_VALUE, pStatus);
      }
      quality = pNi->OutImage.Color.JPEGQuality;
      seq = mode == PVSCANMODE_RGBX ? kSeqRGBX : (mode == PVSCANMODE_XRGB ? kSeqXRGB : kSeqRGB);
    } else {
      LOG(0x80000001, "Error!!Not supported: pNi->InImage.BitsPerPixel=%d", in.BitsPerPixel);
      return Finish(PVMSG_UNSUPPORTED, PVSTATUS_UNSUPPORTED_IMAGE, pStatus);
    }
    // A stride too small for a row is raised to the packed row length. For 100 pixels of 24 bits
    // the minimum is 300: a BytesPerLine of 0 becomes 300, while 304 is kept.
    uint64_t minStride = (uint64_t(bits) * in.Pixel + 7) / 8;
    uint64_t stride = in.BytesPerLine > minStride ? in.BytesPerLine : minStride;
    // Start of the wanted area. With a stride of 304, y = 2, x = 10 and 24 bits the offset is 608
    // + 30 = 638.
    const uint8_t *src = pSrc + stride * in.y + uint64_t(in.x) * uint64_t(bits / 8);
    bool compact = (pNi->OutImage.OutMode & COMPACTMODE) != 0;
    uint64_t size = 0;
    bool done = false;
    if (jpgDoRunLibJPEG(0) && jpgPVIsLibJPEGLoaded()) {
      // A context of its own for this one call, so PVJPGImageId in the descriptor is not touched.
      uint8_t id = 0;
      int64_t st = 0;
      int64_t m = jpgLibJPEGEncoderInitialize(&id, quality, seq, bits, in.Pixel, in.Line, in.XRes, in.YRes, &st);
      if (m == 0) m = jpgLibJPEGEncoderWriteStrip(&id, src, in.Line, static_cast<long>(stride), &st);
      // What Finish stores in size decides the outcome: an empty stream is turned into
      // PVMSG_FAILED further down.
      if (m == 0) {
        jpgLibJPEGEncoderFinish(&id, ppDes, &size, &st);
        done = true;
        msg = 0;
        status = 0;
      } else if (m == PVMSG_CODEC_EXCEPTION) {
        LOG(0x80000001, "LibJpeg throws exception. Turn to use KZJpeg. Msg=%d, Status=%d", static_cast<int>(m),
            static_cast<int>(st));
        jpgDoRunLibJPEG(1);
      }
      // Runs after success and failure alike, so the local context does not outlive the call.
      jpgReset(&id, 0);
    }
    // Either libjpeg was not used or it failed; the same source is coded again from its start.
    // Compact mode is handed over only on this route.
    if (!done) {
      msg = jpgEncoder(src, ppDes, compact ? 1 : 0, quality, bits, seq, in.Pixel, in.Line, static_cast<long>(stride),
                       in.XRes, in.YRes, &size, &status);
    }
    if (msg == 0) {
      *pulJFIFSize = size;
      pNi->OutImage.ImageWidth = static_cast<int32_t>(in.Pixel);
      pNi->OutImage.ImageHeight = static_cast<int32_t>(in.Line);
      // The bits are added to what is there, so a descriptor used again keeps its earlier OutMode
      // bits. JPEGACCESS marks the output as JPEG.
      pNi->OutImage.OutMode = static_cast<uint16_t>(pNi->OutImage.OutMode | in.ScanMode | JPEGACCESS);
      if (size == 0) {
        LOG(0x80000001, "Error!!Wrong Jpeg size: pulJFIFSize[0]=0x%d", 0);
        msg = PVMSG_FAILED, status = PVSTATUS_WRONG_SEQUENCE;
      }
    }
    LOG(0x80000002, "Out: OutImage.ImageWidth=%d, OutImage.ImageHeight=%d, ulJFIFSize=%ld",
        pNi->OutImage.ImageWidth, pNi->OutImage.ImageHeight, static_cast<long>(*pulJFIFSize));
    LOG(0x80000002, "Out: *pDes=%p", static_cast<void *>(*ppDes));
    if (msg == 0 && *ppDes && size > 0) {
      char name[64];
      snprintf(name, sizeof name, "JPGJpegEn_%04u_pDes.jpg", static_cast<unsigned>(in.CurPages));
      MDBG_RAWLv(1, *ppDes, size, name);
    }
    return Finish(msg, status, pStatus);
  } catch (...) {
    return Escaped(pStatus);
  }
}

KZ_EXTERN_C KZ_EXPORT int64_t JpegEncoderEXIF(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, EXIFImageInfo *pInfo,
                                              uint64_t *pulJFIFSize, int64_t *pStatus) {
  try {
    CallGuard guard;
    int64_t status = 0;
    // A null descriptor skips the probe and is left to JpegEncoder, which reports it.
    if (pNi) {
      int64_t msg = MemoryAllocationTest(pSrc, RawSourceBytes(pNi), 1, &status);
      if (msg < 0) return Finish(msg, status, pStatus);
    }
    // Has to be noted before JpegEncoder runs, because afterwards *ppDes is set in both cases and
    // no longer tells whose buffer it is.
    bool libraryBuffer = ppDes && !*ppDes;
    int64_t msg = JpegEncoder(pSrc, ppDes, pNi, pulJFIFSize, &status);
    if (msg == 0 && ppDes && *ppDes && pulJFIFSize && pInfo) {
      // In place: a library buffer has its spare room; a caller's buffer
      // must hold the EXIF block behind the JPEG.
      uint64_t capacity = *pulJFIFSize + (libraryBuffer ? kJFIFSpare : kJPGExifMaxBlock);
      msg = jpgWriteEXIFImageInfo(*ppDes, *pulJFIFSize, ppDes, capacity, pulJFIFSize, pInfo, &status);
    }
    return Finish(msg, status, pStatus);
  } catch (...) {
    return Escaped(pStatus);
  }
}

// ---- decode ---------------------------------------------------------------------
namespace {

// Writes the decoded format to both the input and the output side of the descriptor. Strip
// decoding relies on it: later strips take depth, width and stride from here.
void FillDecodedDescriptor(NIDATA *ni, int64_t bits, int64_t width, int64_t height, int64_t bpl, int64_t xres,
                           int64_t yres) {
  ni->InImage.BytesPerLine = static_cast<uint32_t>(bpl);
  ni->InImage.Pixel = static_cast<uint32_t>(width);
  ni->OutImage.ImageWidth = static_cast<int32_t>(width);
  ni->InImage.BitsPerPixel = static_cast<uint8_t>(bits);
  ni->InImage.Line = static_cast<uint32_t>(height);
  ni->OutImage.ImageHeight = static_cast<int32_t>(height);
  // A stream that gives no resolution leaves the caller's values in place.
  if (xres > 0) ni->InImage.XRes = static_cast<uint16_t>(xres);
  if (yres > 0) ni->InImage.YRes = static_cast<uint16_t>(yres);
  // Kept aside because ScanMode is rewritten below and must not lose its JPEG mark.
  uint8_t jpegBit = ni->InImage.ScanMode & PVSCANMODE_JPEG;
  if (bits == 8) {
    ni->InImage.SamplePerPixel = 1;
    ni->InImage.ScanMode = jpegBit | PVSCANMODE_GRAY;
  } else if (bits == 24) {
    ni->InImage.SamplePerPixel = 3;
    ni->InImage.ScanMode = jpegBit | PVSCANMODE_RGB;
  } else if (bits == 32) {
    ni->InImage.SamplePerPixel = 4;
    // The depth alone cannot tell RGBX from XRGB, so the mode asked for in OutMode is taken over.
    ni->InImage.ScanMode = static_cast<uint8_t>(jpegBit | (ni->OutImage.OutMode & 0x7F));
  }
}

}  // namespace

KZ_EXTERN_C KZ_EXPORT int64_t JpegDecoder(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulJpegSize,
                                          int64_t *pStatus) {
  // The buffers choose the task: both null resets, a null ppDes reads only the header, otherwise
  // pixels are decoded. JPEGDecodeLines 0 decodes the whole image; a multiple of 16 decodes one
  // strip at JPEGDecodePosY, which the caller advances between calls.
  try {
    CallGuard guard;
    LOG(0x80000002, "In");
    int64_t msg = 0, status = 0;
    uint64_t size = 0;
    if (pulJpegSize) {
      size = *pulJpegSize;
      msg = MemoryAllocationTest(pSrc, size, 1, &status);
      if (msg < 0) return Finish(msg, status, pStatus);
      LOG(0x80000002, "In: pSrc=%p, pDes=%p, pNi=%p, pulJpegSize=%p", static_cast<void *>(pSrc),
          static_cast<void *>(ppDes), static_cast<void *>(pNi), static_cast<void *>(pulJpegSize));
    }
    // A null pulJpegSize is accepted only together with a null pSrc, as in a reset call.
    if (!pNi || (!pulJpegSize && pSrc)) {
      LOG(0x80000001, "Error!!Bad value: pNi=%p, pulJpegSize=%p", static_cast<void *>(pNi),
          static_cast<void *>(pulJpegSize));
      return Finish(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER, pStatus);
    }
    long posY = pNi->Jpeg.JPEGDecodePosY;
    long lines = pNi->Jpeg.JPEGDecodeLines;
    // Only the first strip or a whole decode is dumped, since the later strips bring the same
    // stream again.
    if (pSrc && size > 0 && posY == 0) {
      uint32_t level = GetDebugLevel();
      if ((level & kDebugLevelMask) > 4) {
        // The raw dump flag is raised for this one file, and the level is put back right after.
        SetDebugLevel(level | kDebugRawDump);
        MDBG_RAWLv(1, pSrc, size, "JPGJpegDE_Current_pSrc.jpg");
        SetDebugLevel(level);
      }
      uint32_t page;
      {
        // Decodes can run side by side under the shared call lock, so the page number needs its
        // own. With CurPages 7 this dump is numbered 7, and a following one with CurPages 0 gets
        // 8.
        std::lock_guard<std::mutex> lock(g_decodePageLock);
        if (pNi->InImage.CurPages) g_decodePage = pNi->InImage.CurPages;
        page = g_decodePage++;
      }
      char name[64];
      snprintf(name, sizeof name, "JPGJpegDE_%04u_pSrc.jpg", static_cast<unsigned>(page));
      MDBG_RAWLv(1, pSrc, size, name);
    }
    if (!pSrc && !ppDes) {
      LOG(0x80000002, "Reset Jpeg Decoder.");
      jpgReset(&pNi->PVJPGImageId, 0);
      return Finish(0, 0, pStatus);
    }
    // A JPEG with vertically halved chroma is coded in blocks 16 lines high, so strips must be
    // whole multiples: 24 is refused, 32 passes. Zero lines means the whole image and is valid
    // only at position 0.
    if ((posY != 0 && lines == 0) || lines % 16 != 0) {
      LOG(0x80000001, "Error!!Wrong Jpeg decoding lines: Jpeg.JPEGDecodeLines=0x%d", static_cast<int>(lines));
      return Finish(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
    }
    if (!pSrc || size == 0) {
      LOG(0x80000001, "Error!!Parameters: pSrc=%p, pulJpegSize=%p", static_cast<void *>(pSrc),
          static_cast<void *>(pulJpegSize));
      return Finish(PVMSG_ILLEGAL_BUFFER, PVSTATUS_ILLEGAL_BUFFER, pStatus);
    }
    int64_t bits = 0, width = 0, height = 0, bpl = 0, xres = 0, yres = 0;
    // Header only: no context is opened and PVJPGImageId stays as it is. The stride is the packed
    // one, 303 bytes for 101 pixels of 24 bits.
    if (!ppDes) {
      msg = jpgGetJFIFImageInfo(pSrc, size, &bits, &width, &height, &xres, &yres, nullptr, nullptr, nullptr,
                                nullptr, nullptr, &status);
      if (msg == 0) FillDecodedDescriptor(pNi, bits, width, height, (bits * width + 7) / 8, xres, yres);
      LOG(0x80000002, "Out: pNi->InImage.BitsPerPixel=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d",
          pNi->InImage.BitsPerPixel, static_cast<int>(pNi->InImage.Pixel), static_cast<int>(pNi->InImage.Line));
      return Finish(msg, status, pStatus);
    }
    int outMode = pNi->OutImage.OutMode & 0x7F;
    // An OutMode other than the three colour modes decodes to gray.
    long seq = outMode == PVSCANMODE_RGB ? kSeqRGB
               : outMode == PVSCANMODE_RGBX ? kSeqRGBX
               : outMode == PVSCANMODE_XRGB ? kSeqXRGB
                                              : kSeqGray;
    // A reference, so the codecs store their context id straight in the descriptor. The caller
    // must pass the same id back for each further strip.
    uint8_t &id = pNi->PVJPGImageId;
    if (id > kMaxImageId) {
      // Not an id this library handed out.
      LOG(0x80000001, "Error!!Illegal image Id: PVJPGImageId=%d", id);
      id = 0;
      // At position 0 a foreign id is simply replaced by a new one. In the middle of an image
      // there is no context to go on with.
      if (posY != 0) return Finish(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
    }
    if (posY == 0 && id != 0) jpgReset(&id, 0);  // a new image: the old context ends
    // A later strip needs the context opened by the strip at position 0.
    if (posY != 0 && id == 0) {
      LOG(0x80000001, "Error!!Wrong Jpeg calling sequence: Jpeg.JPEGDecodePosY=%d", static_cast<int>(posY));
      return Finish(PVMSG_DAMAGED, PVSTATUS_WRONG_SEQUENCE, pStatus);
    }
    if (posY != 0 && jpgLibJPEGCoderType(id) == kCoderEncoder) {
      // Not a decoder's context: left as it is.
      LOG(0x80000001, "Error!!Wrong Jpeg calling sequence: PVJPGImageId=%d", id);
      return Finish(PVMSG_DAMAGED, PVSTATUS_WRONG_SEQUENCE, pStatus);
    }
    // A strip decode continues with the codec that opened its context.
    bool turboContinues = posY != 0 && jpgLibJPEGCoderType(id) == kCoderDecoder;
    // Remembered to tell, after a failed attempt, whether libjpeg put a buffer of its own into
    // *ppDes.
    uint8_t *const given = *ppDes;
    bool done = false;
    // libjpeg is chosen only at position 0. A later strip whose context came from the own decoder
    // skips this block, even if libjpeg is available.
    if (turboContinues || (posY == 0 && jpgDoRunLibJPEG(0) && jpgPVIsLibJPEGLoaded())) {
      int64_t m = 0, st = 0;
      if (posY == 0) {
        m = jpgLibJPEGDecoderInitialize(&id, pSrc, size, seq, &bits, &width, &height, &xres, &yres, &st);
        if (m == 0) {
          bpl = (bits * width + 7) / 8;
          FillDecodedDescriptor(pNi, bits, width, height, bpl, xres, yres);
        }
      } else {
        // Taken from the descriptor as the first strip filled it, so the caller must not change
        // these fields between strips.
        bits = pNi->InImage.BitsPerPixel;
        width = pNi->InImage.Pixel;
        bpl = pNi->InImage.BytesPerLine;
        int64_t linesRead = 0;
        jpgLibJPEGDecoderLines(id, &height, &linesRead);  // the image's own height
      }
      if (m == 0) m = jpgLibJPEGDecoderReadStrip(&id, ppDes, lines, static_cast<long>(bpl), &st, posY);
      // The last strip closes the context. With a height of 100 and strips of 32 lines, positions
      // 0, 32 and 64 leave it open; at 96 the sum is 128 and the decode is finished.
      if (m == 0 && (lines == 0 || posY + lines >= height)) {
        int64_t fs = 0;
        int64_t fm = jpgLibJPEGDecoderFinish(&id, &fs);
        // An error while finishing makes the whole call fail, although the pixels were already
        // read.
        if (fm != 0) m = fm, st = fs;
      }
      if (m == 0) {
        done = true;
        msg = 0;
        status = st;
      } else {
        jpgReset(&id, 0);
        // The other codec has no state for the middle of an image, so a failed later strip ends
        // the decode. Only a failure at position 0 may start again below.
        if (turboContinues) return Finish(m, st, pStatus);
        // The own decoder starts afresh: a buffer the failed attempt sized by
        // its own reading of the stream is given back, not written past.
        if (*ppDes != given) {
          FreeMemoryPublic(*ppDes);
          *ppDes = given;
        }
        // Only an exception switches libjpeg off for later calls; other errors send just this
        // stream to the own decoder.
        if (m == PVMSG_CODEC_EXCEPTION) {
          LOG(0x80000001, "LibJpeg throws exception. Turn to use KZJpeg. Msg=%d, Status=%d", static_cast<int>(m),
              static_cast<int>(st));
          jpgDoRunLibJPEG(1);
        }
      }
    }
    // Serves fresh decodes without libjpeg, retries after it failed, and later strips of contexts
    // the own decoder opened.
    if (!done) {
      msg = jpgDecoder(&id, pSrc, ppDes, size, posY, lines, seq, &bits, &width, &height, &bpl, &xres, &yres,
                       &status);
    }
    // On a later libjpeg strip xres and yres are still 0 here, so the resolution found by the
    // first strip stays.
    if (msg == 0) FillDecodedDescriptor(pNi, bits, width, height, bpl, xres, yres);
    LOG(0x80000002, "Out: pNi->InImage.BitsPerPixel=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d",
        pNi->InImage.BitsPerPixel, static_cast<int>(pNi->InImage.Pixel), static_cast<int>(pNi->InImage.Line));
    LOG(0x80000002, "Out: *pDes=%p", static_cast<void *>(*ppDes));
    return Finish(msg, status, pStatus);
  } catch (...) {
    return Escaped(pStatus);
  }
}

KZ_EXTERN_C KZ_EXPORT int64_t JpegDecoderEXIF(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, EXIFImageInfo *pInfo,
                                              uint64_t *pulJpegSize, int64_t *pStatus) {
  try {
    CallGuard guard;
    int64_t status = 0;
    if (pulJpegSize) {
      int64_t msg = MemoryAllocationTest(pSrc, *pulJpegSize, 1, &status);
      if (msg < 0) return Finish(msg, status, pStatus);
    }
    int64_t msg = JpegDecoder(pSrc, ppDes, pNi, pulJpegSize, &status);
    // Runs after a header-only call too, and after each successful strip, as it needs just the
    // stream. A reset call has no pSrc and skips it.
    if (msg == 0 && pSrc && pulJpegSize && pInfo) msg = jpgReadEXIFImageInfo(pSrc, *pulJpegSize, pInfo, &status);
    return Finish(msg, status, pStatus);
  } catch (...) {
    return Escaped(pStatus);
  }
}

// ---- crop -------------------------------------------------------------------------
namespace {

// Call counters per crop slot, page and continuous-scan calls; 1 marks the
// first input since the slot was reset. Read and written under the slot's lock.
int64_t g_isFirstDoc[2][kCropSlots + 1];

// AutoCrop, Rotate and EdgeCleanup as they came in: the crop calls keep only
// FIXEDSIZECROP for the call and give the caller's values back on return.
struct SavedCropFlags {
  NIDATA *ni;
  uint8_t autoCrop, rotate, edge;
  // The members are copied before the body changes the fields. The pointer must not be null, so
  // Crop creates this only after its own check.
  explicit SavedCropFlags(NIDATA *p) : ni(p), autoCrop(p->AutoCrop), rotate(p->Rotate), edge(p->EdgeCleanup) {
    p->AutoCrop = static_cast<uint8_t>(p->AutoCrop & FIXEDSIZECROP);
    p->Rotate = 0;
    p->EdgeCleanup = 0;
  }
  // Runs on an exception as well, so the caller gets its flags back on each way out.
  ~SavedCropFlags() {
    ni->AutoCrop = autoCrop;
    ni->Rotate = rotate;
    ni->EdgeCleanup = edge;
  }
};

// The arguments of the exported crop functions in one bundle. cont tells continuous-scan calls
// from page calls, which leave the request fields null and 0. The callers fill it by position, so
// the field order matters.
struct CropCall {
  bool cont;
  uint8_t *pSrc;
  uint8_t **ppDes;
  NIDATA *pNi;
  void *pParam;
  uint64_t *pulDesJFIFSize;
  uint64_t ulSrcJFIFSize;
  uint8_t *pSrcRequest;
  uint64_t ulSrcRequestJFIFSize;
  int64_t lSrcRequestLines;
  int64_t *plDesStripHeight;
};

// Ends a conversation: clears the call counter and releases the slot. The id is read first,
// because jpgPVReset gets a pointer to it.
void ResetCropSlot(NIDATA *ni, bool cont) {
  LOG(0x80000002, "Function resets. PVJPGImageId=%d", ni->PVJPGImageId);
  const uint8_t id = ni->PVJPGImageId;
  // The bounds keep an id the caller made up from indexing outside the counters.
  if (id >= 1 && id <= kCropSlots) g_isFirstDoc[cont ? 1 : 0][id] = 0;
  jpgPVReset(&ni->PVJPGImageId, 0);
}

// Dump of a crop input at raw dump level 15 (raw input is coded to JPEG
// for it); false when that coding failed.
bool DumpCropInput(const CropCall &k, bool rear, int64_t count) {
  const uint32_t level = GetDebugLevel();
  // No dump wanted or no input given counts as success, so the crop goes on.
  if (!(level & kDebugRawDump) || (level & 0xF) != 0xF || !k.pSrc) return true;
  LOG(0x8000000F, "In: Saving pSrc images...");
  char name[80];
  snprintf(name, sizeof name, "%s_%s(%04u)_pSrc.jpg", k.cont ? "JPGJpegCropCont" : "JPGJpegCrop",
           rear ? "0002" : "0001", static_cast<unsigned>(count % 10000));
  const NIDATA *ni = k.pNi;
  bool ok = true;
  if (ni->InImage.ScanMode & PVSCANMODE_JPEG) {
    MDBG_RAWLv(15, k.pSrc, k.ulSrcJFIFSize, name);
  } else {
    // A separate descriptor, because JpegEncoder writes to the output fields and the caller's must
    // stay as they are. x and y remain 0 from the memset.
    NIDATA d;
    memset(&d, 0, sizeof d);
    d.InImage.ScanType = ni->InImage.ScanType;
    d.InImage.ScanMode = static_cast<uint8_t>(ni->InImage.ScanMode & 0x7F);
    d.InImage.BitsPerPixel = ni->InImage.BitsPerPixel;
    d.InImage.SamplePerPixel = ni->InImage.SamplePerPixel;
    d.InImage.Pixel = ni->InImage.Pixel;
    d.InImage.Line = ni->InImage.Line;
    d.InImage.BytesPerLine = ni->InImage.BytesPerLine;
    d.InImage.Reserved46 = ni->InImage.Reserved46;
    d.InImage.XRes = ni->InImage.XRes;
    d.InImage.YRes = ni->InImage.YRes;
    d.OutImage.Gray.Compression = d.OutImage.Color.Compression = PVCOMPRESSION_JPEG;
    d.OutImage.Gray.JPEGQuality = d.OutImage.Color.JPEGQuality = 12;
    d.OutImage.OutMode = ni->InImage.BitsPerPixel == 8 ? PVSCANMODE_GRAY : PVSCANMODE_RGB;
    uint8_t *jpeg = nullptr;
    uint64_t size = 0;
    int64_t st = 0;
    ok = JpegEncoder(k.pSrc, &jpeg, &d, &size, &st) == 0;
    if (ok) MDBG_RAWLv(15, jpeg, size, name);
    // The encoder allocated this buffer, as jpeg went in as null, so it is released here.
    FreeMemoryPublic(jpeg);
  }
  LOG(0x8000000F, "Out: Saved pSrc images...");
  return ok;
}

// The input channel order of a crop input.
long CropInputSeq(const NIDATA *ni, bool inJpeg) {
  if (ni->InImage.BitsPerPixel == 8) return kSeqGray;
  // The scan mode's channel order describes raw pixels. JPEG input is treated as RGB instead.
  if (inJpeg) return kSeqRGB;
  const int mode = ni->InImage.ScanMode & 0x7F;
  return mode == PVSCANMODE_RGBX ? kSeqRGBX : mode == PVSCANMODE_XRGB ? kSeqXRGB : kSeqRGB;
}

// The part of a crop call that works on the slot (its lock is held).
int64_t CropOnSlot(const CropCall &k, bool rear, bool inJpeg, bool jpegOut, uint8_t quality, int64_t *pStatus) {
  NIDATA *ni = k.pNi;
  const uint8_t id = ni->PVJPGImageId;
  const bool compact = (ni->OutImage.OutMode & COMPACTMODE) != 0;
  const bool fixed = (ni->AutoCrop & FIXEDSIZECROP) != 0;
  // Page and continuous-scan calls count separately for the same slot id.
  int64_t &count = g_isFirstDoc[k.cont ? 1 : 0][id];
  if (k.pSrc) {
    ++count;
    if (!DumpCropInput(k, rear, count)) return Finish(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  // A first call that brings input and asks for output at once is cropped straight from the
  // caller's buffer. A fixed size, or input spread over several calls, goes through the slot:
  // input alone and then a call with ppDes ends in jpgPVJpegCropStrip.
  const bool singlePage = k.pSrc && k.ppDes && count == 1 && !fixed;
  int64_t msg = 0, status = 0;
  if (!singlePage && k.pSrc) {
    const auto &in = ni->InImage;
    msg = jpgPVSetInput(&ni->PVJPGImageId, rear, inJpeg, 0, compact, jpegOut, quality, k.pSrc, k.ulSrcJFIFSize,
                        in.BitsPerPixel, CropInputSeq(ni, inJpeg), in.Pixel, in.Line, in.BytesPerLine, in.XRes,
                        in.YRes, &status);
    // A call without ppDes only adds input to the slot; the result is fetched by a later call.
    if (msg != 0 || !k.ppDes) return Finish(msg, status, pStatus);
  }
  if (!k.ppDes) return Finish(0, 0, pStatus);
  msg = jpgPVFinishInput(&ni->PVJPGImageId, rear, jpegOut, quality, &status);
  if (msg != 0) return Finish(msg, status, pStatus);
  if (singlePage) {
    msg = jpgPVJpegCrop(1, k.cont, (compact || inJpeg) && jpegOut, k.pSrc, k.ulSrcJFIFSize, k.pSrcRequest,
                        k.ulSrcRequestJFIFSize, k.lSrcRequestLines, k.ppDes, k.pulDesJFIFSize, ni, k.pParam,
                        &status);
    // The page comes out in one piece, so the strip height is the full output height.
    if (msg == 0 && k.plDesStripHeight) *k.plDesStripHeight = ni->OutImage.ImageHeight;
  } else {
    msg = jpgPVJpegCropStrip(1, k.cont, k.pSrcRequest, k.ulSrcRequestJFIFSize, k.lSrcRequestLines, k.ppDes,
                             k.pulDesJFIFSize, k.plDesStripHeight, ni, k.pParam, &status);
  }
  return Finish(msg, status, pStatus);
}

// Checks the call, settles side, output form and quality, finds or assigns a slot, and runs
// CropOnSlot under the slot's lock. From the failed checks on, errors also end the conversation.
int64_t CropBody(const CropCall &k, int64_t *pStatus) {
  NIDATA *ni = k.pNi;
  auto &in = ni->InImage;
  const bool inJpeg = (in.ScanMode & PVSCANMODE_JPEG) != 0;
  int64_t status = 0;
  // The probe over the caller's input (and request) bytes.
  uint64_t probe = inJpeg ? k.ulSrcJFIFSize
                          : (in.Line > 0 ? uint64_t(in.BytesPerLine) * (in.Line - 1) : 0) +
                                (uint64_t(in.Pixel) * in.BitsPerPixel + 7) / 8;
  // For JPEG input the probe covers the stream length, for raw input all rows with the last one
  // only up to its final pixel.
  int64_t msg = MemoryAllocationTest(k.pSrc, probe, 1, &status);
  if (msg == 0 && k.cont && k.pSrcRequest) {
    probe = inJpeg ? k.ulSrcRequestJFIFSize
                   : (k.lSrcRequestLines > 0 ? uint64_t(in.BytesPerLine) * uint64_t(k.lSrcRequestLines - 1) : 0) +
                         (uint64_t(in.Pixel) * in.BitsPerPixel + 7) / 8;
    msg = MemoryAllocationTest(k.pSrcRequest, probe, 1, &status);
  }
  if (msg < 0) {
    ResetCropSlot(ni, k.cont);
    return Finish(msg, status, pStatus);
  }
  LOG(0x80000002, "In: pNi->InImage.ScanType=%d, pNi->InImage.ScanMode=%d", in.ScanType, in.ScanMode);
  LOG(0x80000002, "In: pNi->InImage.x=%d, pNi->InImage.y=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d", in.x,
      in.y, static_cast<int>(in.Pixel), static_cast<int>(in.Line));
  LOG(0x80000002, "In: pNi->InImage.BitsPerPixel=%d, pNi->InImage.BytesPerLine=%d, pNi->OutImage.OutMode=%d",
      in.BitsPerPixel, static_cast<int>(in.BytesPerLine), ni->OutImage.OutMode);
  // The probe above and the calls into the slot take no offset into the image, so an input that
  // has one is refused.
  if (in.x != 0 || in.y != 0) {
    LOG(0x80000001, "Error!! Out=%d, Status=%d", PVMSG_UNSUPPORTED, PVSTATUS_BAD_VALUE);
    ResetCropSlot(ni, k.cont);
    return Finish(PVMSG_UNSUPPORTED, PVSTATUS_BAD_VALUE, pStatus);
  }
  // ScanType 3 is the rear side throughout. With ScanType 2 the page number decides: page 4 is
  // rear, page 5 is not, and 0 counts as even.
  const bool rear = in.ScanType == 3 || (in.ScanType == 2 && in.CurPages % 2 == 0);
  // The depth picks the Gray or Color settings below, so a missing one is read from the stream's
  // header. It stays in the caller's descriptor.
  if (inJpeg && in.BitsPerPixel == 0 && k.pSrc && k.ulSrcJFIFSize) {
    int64_t bits = 0, st = 0;
    if (jpgGetJFIFImageInfo(k.pSrc, k.ulSrcJFIFSize, &bits, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, &st) == 0)
      in.BitsPerPixel = static_cast<uint8_t>(bits);
  }
  bool jpegOut = false;
  uint8_t quality = 0;
  if (in.BitsPerPixel == 8 && ni->OutImage.Gray.Compression == PVCOMPRESSION_JPEG) {
    jpegOut = true;
    quality = ni->OutImage.Gray.JPEGQuality;
  } else if ((in.BitsPerPixel == 24 || in.BitsPerPixel == 32) &&
             ni->OutImage.Color.Compression == PVCOMPRESSION_JPEG) {
    jpegOut = true;
    quality = ni->OutImage.Color.JPEGQuality;
  } else if (ni->OutImage.OutMode & JPEGACCESS) {
    LOG(0x80000001,
        "Warning!! lIsJpegOutput=%d, but pNi->OutImage.OutMode=%d has set with JPEGACCESS. Remove JPEGACCESS "
        "setting.",
        0, ni->OutImage.OutMode);
    ni->OutImage.OutMode = static_cast<uint16_t>(ni->OutImage.OutMode & ~JPEGACCESS);
  }
  // Cleared before the work, so calls that fail later or only add input report 0.
  if (k.pulDesJFIFSize) *k.pulDesJFIFSize = 0;
  if (k.plDesStripHeight) *k.plDesStripHeight = 0;
  if (!k.pSrc && !k.ppDes) {
    ResetCropSlot(ni, k.cont);
    return Finish(0, 0, pStatus);
  }
  uint8_t &id = ni->PVJPGImageId;
  if (id < 1 || id > kCropSlots || !jpgPVSlotInUse(id)) {
    // No slot of this library's handing out (or one a stop released):
    // a new conversation.
    if (id > kCropSlots) id = 0;
    msg = jpgPVAssignedImageId(&id, &status);
    if (msg != 0) {
      ResetCropSlot(ni, k.cont);
      return Finish(msg, status, pStatus);
    }
    // Starts the counter at 0, so the first input raises it to 1, which the direct route in
    // CropOnSlot looks for.
    g_isFirstDoc[k.cont ? 1 : 0][id] = 0;
  }
  LOG(0x80000002, "PVJPGImageId, ptr=%p, Id=%d", static_cast<void *>(&id), id);
  // A copy, because id refers to the descriptor and a reset may change it. The unlock must name
  // the slot that was locked.
  const uint8_t slotId = id;
  jpgPVLockSlot(slotId);
  if (!jpgPVSlotInUse(slotId)) {  // released by a stop meanwhile
    jpgPVUnlockSlot(slotId);
    id = 0;
    return Finish(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  msg = CropOnSlot(k, rear, inJpeg, jpegOut, quality, &status);
  // A message of 0 with a status other than 0 is not yet the finished output, so the slot is kept
  // for further calls.
  const bool produced = k.ppDes && msg == 0 && status == 0;
  // Done while the lock is still held, so no other call can work on the slot during its release.
  if (msg != 0 || produced) ResetCropSlot(ni, k.cont);
  jpgPVUnlockSlot(slotId);
  return Finish(msg, status, pStatus);
}

int64_t Crop(const CropCall &k, int64_t *pStatus) {
  LOG(0x80000002, "In");
  LOG(0x80000002, "In: pSrc=%p, pDes=%p, pNi=%p, pulDesJFIFSize=%p, plDesStripHeight=%p",
      static_cast<void *>(k.pSrc), static_cast<void *>(k.ppDes), static_cast<void *>(k.pNi),
      static_cast<void *>(k.pulDesJFIFSize), static_cast<void *>(k.plDesStripHeight));
  // Without a descriptor there is no slot to work on: the call returns 0 and leaves pStatus
  // unwritten.
  if (!k.pNi) {
    LOG(0x80000002, "Reset both side.");
    return 0;
  }
  if (k.cont) LOG(0x80000002, "In: pNi->InImage.CurPages=%d", k.pNi->InImage.CurPages);
  SavedCropFlags saved(k.pNi);
  return CropBody(k, pStatus);
}

}  // namespace

KZ_EXTERN_C KZ_EXPORT int64_t JpegCrop(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulDesJFIFSize,
                                       int64_t *pStatus, uint64_t ulSrcJFIFSize, int64_t *plDesStripHeight) {
  return JpegCropEx(pSrc, ppDes, pNi, nullptr, pulDesJFIFSize, pStatus, ulSrcJFIFSize, plDesStripHeight);
}

KZ_EXTERN_C KZ_EXPORT int64_t JpegCropEx(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, void *pParam,
                                         uint64_t *pulDesJFIFSize, int64_t *pStatus, uint64_t ulSrcJFIFSize,
                                         int64_t *plDesStripHeight) {
  try {
    CallGuard guard;
    const CropCall k{false, pSrc, ppDes, pNi, pParam, pulDesJFIFSize, ulSrcJFIFSize, nullptr, 0, 0,
                     plDesStripHeight};
    return Crop(k, pStatus);
  } catch (...) {
    return Escaped(pStatus);
  }
}

KZ_EXTERN_C KZ_EXPORT int64_t JpegCropCont(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulDesJFIFSize,
                                           int64_t *pStatus, uint64_t ulSrcJFIFSize, uint8_t *pSrcRequest,
                                           uint64_t ulSrcRequestJFIFSize, int64_t lSrcRequestLines,
                                           int64_t *plDesStripHeight) {
  return JpegCropContEx(pSrc, ppDes, pNi, nullptr, pulDesJFIFSize, pStatus, ulSrcJFIFSize, pSrcRequest,
                        ulSrcRequestJFIFSize, lSrcRequestLines, plDesStripHeight);
}

KZ_EXTERN_C KZ_EXPORT int64_t JpegCropContEx(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, void *pParam,
                                             uint64_t *pulDesJFIFSize, int64_t *pStatus, uint64_t ulSrcJFIFSize,
                                             uint8_t *pSrcRequest, uint64_t ulSrcRequestJFIFSize,
                                             int64_t lSrcRequestLines, int64_t *plDesStripHeight) {
  try {
    CallGuard guard;
    const CropCall k{true, pSrc, ppDes, pNi, pParam, pulDesJFIFSize, ulSrcJFIFSize, pSrcRequest,
                     ulSrcRequestJFIFSize, lSrcRequestLines, plDesStripHeight};
    return Crop(k, pStatus);
  } catch (...) {
    return Escaped(pStatus);
  }
}

// ---- version, debug, memory ---------------------------------------------------------
KZ_EXTERN_C KZ_EXPORT int64_t GetPictovaVersion(int64_t len, char *dst) {
  jpgPVLoadPictova();
  if (len <= 0 || !dst) return 0;
  char text[64];
  int64_t n = GetLibVersion(sizeof text, text);
  // Zeroing first leaves the rest of a larger buffer at 0. If len is smaller than n the text is
  // cut at len bytes and no terminator is added.
  memset(dst, 0, static_cast<size_t>(len));
  if (n > len) n = len;
  memcpy(dst, text, static_cast<size_t>(n));
  return n;
}

KZ_EXTERN_C KZ_EXPORT int64_t SetDebugMode(uint32_t level, const char *path) {
  try {
    jpgPVLoadPictova();
    LOG(0x80000002, "In");
    char folder[256];
    const char *p = path ? path : "";
    size_t n = strlen(p);
    if (n == 0) {
      snprintf(folder, sizeof folder, "./");
    } else if (n <= 254) {
      snprintf(folder, sizeof folder, "%s%s", p, p[n - 1] == '/' ? "" : "/");
    } else {
      folder[0] = 0;  // does not fit: the folder stays as it was
    }
    SetDebugLevel(WithAccounting(level));
    if (folder[0]) SetFixedFolder(folder);
    {
      std::lock_guard<std::mutex> lock(g_libLock);
      // Tells a later first start to keep these settings instead of its defaults.
      g_debugModeSet = true;
    }
    LogVersion();
    LOG(0x80000002, "Out");
    return 0;
  } catch (...) {
    return 0;
  }
}

// Takes back the buffers this library allocated into *ppDes. The null result lets a caller clear
// its pointer in the same statement.
KZ_EXTERN_C KZ_EXPORT void *FreeMemory(void *p) {
  FreeMemoryPublic(p);
  return nullptr;
}

KZ_EXTERN_C KZ_EXPORT int64_t IdentifyProductSetting(void *) {
  jpgPVLoadPictova();
  LOG(0x80000002, "Bypass");
  return 0;
}

// The path is accepted but not read.
KZ_EXTERN_C KZ_EXPORT int64_t SetPictovaINIPath(const char *) { return 0; }

KZ_EXTERN_C KZ_EXPORT int64_t SetAndroidAssetManager(void *) { return 0; }
