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
  m_blStarted = false;
  return TerminateLib();
}

}  // namespace kz
