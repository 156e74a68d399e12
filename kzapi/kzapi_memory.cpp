// KZMemFree: hands a record back to the driver's memory manager.
#include "kzapi_internal.h"
#include "kzexport.h"
#include "kzlld.h"
#include "log/DbgPrint.h"
#include "models/CLLDMemoryManager.h"

using namespace kz;

KZ_EXTERN_C KZ_EXPORT int KZMemFree(uint32_t context, void *block) {
  (void)context;
  try {
    KzStateShared state;  // a driver stop does not delete the manager meanwhile
    // From a scan callback while the driver stops: the stop frees it.
    if (state.Refused()) return 0;
    DbgPrintf(1, "=> KZMemFree");
    // Without a manager (no driver and no device list taken) nothing was
    // handed out that could be freed.
    if (CLLDMemoryManager *m = pMemManager) m->DeleteMem(block);
    DbgPrintf(1, "<= KZMemFree ret=%d", 0);
  } catch (...) {
  }
  return 0;
}
