// Stubs of the optional algorithm library: it is never present, so its
// binding answers that it is not loaded.
#include "Public.h"

#include <mutex>

#include "JPGMemory.h"

namespace pictova {

namespace {
const char kUnit[] = "./Public";

// The algorithm library's entry points, when it is bound (never in these builds).
struct PublicFunctions {
  PVPublicFunction freeMemory, setAllocFunctions, setINIPath, setAssetManager;
};
std::mutex g_publicLock;
PublicFunctions g_public{};
}

int jpgPVIsLibPictovaLoaded() { return 0; }

int64_t jpgPVLoadPictova() {
  PV_MDBG(kUnit, 0x80000002, "Bypass...");
  return 0;
}

void jpgPVFreePictova() { PV_MDBG(kUnit, 0x80000002, "Bypass..."); }

int jpgPVSetPublicFunc(PVPublicFunction freeMemory, PVPublicFunction setAllocFunctions, PVPublicFunction setINIPath,
                       PVPublicFunction setAssetManager) {
  std::lock_guard<std::mutex> g(g_publicLock);
  g_public = PublicFunctions{freeMemory, setAllocFunctions, setINIPath, setAssetManager};
  return freeMemory && setAllocFunctions && setINIPath && setAssetManager ? 1 : 0;
}

}  // namespace pictova
