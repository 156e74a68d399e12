// The imaging library's exported functions and its life cycle. The driver's
// imaging bridge calls InitializeLib, SetDebugMode and TerminateLib at driver
// start and stop, declared here for internal callers as well.
#ifndef PICTOVA_INTERFACE_H
#define PICTOVA_INTERFACE_H

#include <stdint.h>

#include "pictova.h"

extern "C" {
int64_t InitializeLib(void *pIgnored);
int64_t SetDebugMode(uint32_t level, const char *path);
int64_t TerminateLib(void);
}

namespace pictova {

// The start count (above 0 while the library is started).
int GetInitializeStatus();

// Load and unload hooks (run by the library's static set-up and tear-down).
void LibJPGInitialize();
void LibJPGTerminate();

}  // namespace pictova

#endif
