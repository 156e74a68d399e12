// KZMemFree: hands a record back to the driver's memory manager.
#include "kzexport.h"

KZ_EXTERN_C KZ_EXPORT int KZMemFree(void *context, void *block) {
  (void)context;
  (void)block;
  return 0;
}
