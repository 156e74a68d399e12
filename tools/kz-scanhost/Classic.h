// The classic driver's road through kz-scanhost.
#ifndef KZ_TOOLS_SCANHOST_CLASSIC_H
#define KZ_TOOLS_SCANHOST_CLASSIC_H

#include "DlLibrary.h"
#include "Options.h"

namespace scanhost {

// Lists the scanners, scans one job and writes its pages; the process's
// exit code.
int RunClassic(kzdl::Library &lib, const Options &o);

}  // namespace scanhost

#endif
