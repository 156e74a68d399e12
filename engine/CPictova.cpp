/*
 * Connects the engine to the imaging library by starting and stopping it and by forwarding codec
 * calls with a log line before and after each. The flag m_blStarted records whether this object
 * holds a start, and Initialize, Terminate and the destructor all rely on it to keep starts and
 * stops paired. The codec calls do not check the flag, so Initialize should have succeeded before
 * they are used.
 */
#include "CPictova.h"

#include "imaging/Interface.h"
#include "log/DbgPrint.h"

namespace kz {

CPictova *pPictova = nullptr;

CPictova::~CPictova() {
  // Only a start this bridge still holds is given back: an application
  // that started the imaging library itself keeps its own start.
  if (m_blStarted) Terminate();
}

bool CPictova::Initialize() {
  DbgPrintf(1, "*** Use Pictova static library.");
  int64_t ret = InitializeLib(nullptr);
  if (ret == 0) {
    // Set before SetDebugMode runs, so that a failure there still leads to Terminate below. If
    // InitializeLib itself fails, the flag stays false and nothing is given back.
    m_blStarted = true;
    ret = SetDebugMode(gdwDebugLevel, szSavePath);
  }
  if (ret != 0) {
    DbgPrintf(1, "*** Pictova initialize fail lRet = %d", static_cast<int>(ret));
    if (m_blStarted) Terminate();
    return false;
  }
  return true;
}

int64_t CPictova::Terminate() {
  if (!m_blStarted) return 0;
  // Cleared before the library call, so a later Terminate or the destructor returns without
  // stopping the library twice, whatever TerminateLib reports.
  m_blStarted = false;
  return TerminateLib();
}

int64_t CPictova::Pictova_JpegDecoder(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulJpegSize,
                                      int64_t *pStatus) {
  DbgPrintf(1, "=>CPictova::Pictova_JpegDecoder");
  const int64_t ret = JpegDecoder(pSrc, ppDes, pNi, pulJpegSize, pStatus);
  // The log shows the code narrowed to int; the caller receives the full 64-bit value.
  DbgPrintf(1, "<=CPictova::Pictova_JpegDecoder ret=%d", int(ret));
  return ret;
}

int64_t CPictova::Pictova_JpegEncoder(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulJFIFSize,
                                      int64_t *pStatus) {
  DbgPrintf(1, "=>CPictova::Pictova_JpegEncoder");
  const int64_t ret = JpegEncoder(pSrc, ppDes, pNi, pulJFIFSize, pStatus);
  DbgPrintf(1, "<=CPictova::Pictova_JpegEncoder ret=%d", int(ret));
  return ret;
}

int64_t CPictova::Pictova_JpegCrop(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulDesJFIFSize,
                                   int64_t *pStatus, uint64_t ulSrcJFIFSize, int64_t *plDesStripHeight) {
  DbgPrintf(1, "=>CPictova::Pictova_JpegCrop");
  const int64_t ret = JpegCrop(pSrc, ppDes, pNi, pulDesJFIFSize, pStatus, ulSrcJFIFSize, plDesStripHeight);
  DbgPrintf(1, "<=CPictova::Pictova_JpegCrop ret=%d", int(ret));
  return ret;
}

void *CPictova::Pictova_JFreeMemory(void *p) {
  DbgPrintf(1, "=>CPictova::Pictova_JFreeMemory");
  void *ret = FreeMemory(p);
  DbgPrintf(1, "<=CPictova::Pictova_JFreeMemory");
  return ret;
}

}  // namespace kz
