// KZMemFree: hands a record back to the driver's memory manager.
#include "kzexport.h"
#include "kzlld.h"
#include "log/DbgPrint.h"
#include "models/CLLDMemoryManager.h"

using namespace kz;

KZ_EXTERN_C KZ_EXPORT int KZMemFree(uint32_t context, void *block) {
  (void)context;
  try {
    DbgPrintf(1, "=> KZMemFree");
    // Before the driver starts (or after it stops) there is no manager and
    // nothing that could be freed.
    if (CLLDMemoryManager *m = pMemManager) m->DeleteMem(block);
    DbgPrintf(1, "<= KZMemFree ret=%d", 0);
  } catch (...) {
  }
  return 0;
}
