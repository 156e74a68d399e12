/*
 * Starts and stops the imaging library for one object and passes decoder calls to it between two
 * trace lines. m_blStarted ties the two ends together, so the destructor can call Terminate
 * whether or not the library was started.
 */
#include "CPictova.h"

#include "dbg.h"
#include "pictova.h"

namespace classic {

CPictova::~CPictova() { Terminate(); }

bool CPictova::Initialize() {
  DbgPrintf(1, "*** Use Pictova static library.");
  int64_t r = InitializeLib(nullptr);
  if (r != 0) {
    DbgPrintf(1, "*** Pictova initialize fail lRet = %d", int(r));
    return false;
  }
  // Set before SetDebugMode, so that the library is still stopped later if that call fails.
  m_blStarted = true;
  const uint32_t level = kz::DebugLevelNow() >= 5 ? kz::DebugLevelNow() : 0;
  r = SetDebugMode(level, kz::szSavePath);
  if (r != 0) {
    DbgPrintf(1, "*** Pictova initialize fail lRet = %d", int(r));
    return false;
  }
  return true;
}

bool CPictova::Terminate() {
  if (!m_blStarted) return true;
  m_blStarted = false;
  TerminateLib();
  return true;
}

int64_t CPictova::Pictova_JpegDecoder(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulJpegSize,
                                      int64_t *pStatus) {
  DbgPrintf(2, "=>CPictova::Pictova_JpegDecoder");
  const int64_t ret = JpegDecoder(pSrc, ppDes, pNi, pulJpegSize, pStatus);
  DbgPrintf(2, "<=CPictova::Pictova_JpegDecoder ret=%d", int(ret));
  return ret;
}

}  // namespace classic
