// Stubs of the optional algorithm library: it is never present, so its
// binding answers that it is not loaded.
#include "Public.h"

#include "JPGMemory.h"

namespace pictova {

namespace {
const char kUnit[] = "./Public";
}

int jpgPVIsLibPictovaLoaded() { return 0; }

int64_t jpgPVLoadPictova() {
  PV_MDBG(kUnit, 0x80000002, "Bypass...");
  return 0;
}

void jpgPVFreePictova() { PV_MDBG(kUnit, 0x80000002, "Bypass..."); }

}  // namespace pictova
