// KZGetDeviceList: the devices the registry holds, as a list of records the
// application gives back with KZMemFree.
#include <memory>

#include "kzapi_internal.h"
#include "kzexport.h"
#include "kzlld.h"
#include "models/CLLDMemoryManager.h"

using namespace kz;

namespace {

int BuildList(DEVLIST **ppList, uint64_t *pCount) {
  CScannerManager *registry = pManager;
  std::unique_ptr<CScannerManager> temporary;
  if (!registry) {
    // Before the driver starts: a registry of the moment, and the memory
    // manager the driver start takes over (so KZMemFree works either way).
    temporary.reset(new CScannerManager());
    registry = temporary.get();
    if (!pMemManager) pMemManager = new CLLDMemoryManager();
  }
  int ret = registry->GetEnumerationStatus();
  uint32_t total = 0;
  if (ret == 0) ret = registry->GetDeviceInformationArray(ppList, &total, pMemManager);
  if (ret == 0) *pCount = total;
  return ret;
}

// A device list taken without a driver start leaves the memory manager
// behind; it goes when the library is unloaded (a started driver's manager
// goes with KZTerminateDriver).
struct ListManagerAtUnload {
  ~ListManagerAtUnload() {
    if (!pManager) {
      delete pMemManager;
      pMemManager = nullptr;
    }
  }
} gListManagerAtUnload;

}  // namespace

KZ_EXTERN_C KZ_EXPORT int KZGetDeviceList(uint32_t context, DEVLIST **ppList, uint64_t *pCount) {
  (void)context;
  if (pCount) *pCount = 0;
  int ret = 0;
  try {
    bool done = false;
    {
      KzStateShared state;
      if (state.Refused()) return KZ_CALLED_FROM_CALLBACK;
      DbgPrintf(1, "=> KZGetDeviceList ");
      if (!ppList || !pCount) {
        ret = KZ_PARAMETER_ERROR;
        done = true;
      } else if (pManager) {
        ret = BuildList(ppList, pCount);
        done = true;
      }
      if (done) DbgPrintf(1, "<= KZGetDeviceList ret=%d", ret);
    }
    if (!done) {
      // No driver: the temporary registry and the memory manager are made
      // under the exclusive lock, so no start or stop overlaps them.
      KzStateExclusive state;
      ret = BuildList(ppList, pCount);
      DbgPrintf(1, "<= KZGetDeviceList ret=%d", ret);
    }
  } catch (const std::bad_alloc &) {
    ret = KZ_NO_MEMORY;
  } catch (...) {
    ret = KZ_SYSTEM_ERROR;
  }
  if (ret != 0 && pCount) *pCount = 0;
  return ret;
}
