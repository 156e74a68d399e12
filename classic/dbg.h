// The classic driver's debug log front over the shared log writer: the
// fixed configuration path, the USB reset settings, the processor-time
// stamp and the start-up banner.
#ifndef CLASSIC_DBG_H
#define CLASSIC_DBG_H

#include <stdint.h>

#include "log/DbgPrint.h"

namespace classic {

using kz::DbgDump;
using kz::ParseDecimalNumber;
using kz::VisitConfFile;
using kz::KZ_CONF_OK;

#define KZDRV_DEBUG_CONF "/tmp/DrvLog/Debug.conf"
#define KZDRV_RESET_CONF "/etc/sane.d/KZLLD.conf"
#define KZDRV_RESET_CONF_LOCAL "/usr/local/etc/sane.d/KZLLD.conf"

// USB reset settings of the reset file (0 when absent).
extern uint32_t dwResetUSB;
extern uint32_t dwResetUSBTimeout;

// Starts the log once (later calls do nothing until TerminateDbg).
void InitializeDbg();
void TerminateDbg();
// Processor time of the process in milliseconds.
double MyGetTickCount();
void DumpSystemEnvironmentToLog();

}  // namespace classic

#endif
