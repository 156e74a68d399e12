// KZSetDebugMode: the debug level and the log and dump folder at run time.
#include "kzexport.h"
#include "kzlldnext.h"
#include "log/DbgPrint.h"

using namespace kz;

KZ_EXTERN_C KZ_EXPORT int KZSetDebugMode(uint32_t context, uint32_t level, const char *path) {
  (void)context;
  if (!SetDbgInf(level, path)) {
    DbgPrintf(1, "*** DebugPath refused: %s", path ? path : "(null)");
    return 0;
  }
  DbgPrintf(1, "*** DebugLevel: %d", static_cast<int>(level));
  DbgPrintf(1, "*** DebugPath: %s", szSavePath);
  return 0;
}
