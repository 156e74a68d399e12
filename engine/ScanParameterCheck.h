// Check of an application scan parameter against what the device reports it
// can do (inquiry record, extended ability table, model features). Sends
// nothing to the device and changes nothing.
#ifndef KZ_SCANPARAMETERCHECK_H
#define KZ_SCANPARAMETERCHECK_H

#include "kzlld.h"

namespace kz {

class CScanner;

// The rules in order; the first that fails logs "Check Scan Parameter error
// = %s" and ends the check. Returns 0 (every rule holds) or -2005.
int CheckScanParameter(CScanner *model, const SCANPARAMETER_UNION *parameter);

// The failure message of the first rule that fails, or null when all hold.
const char *ScanParameterCheckMessage(CScanner *model, const SCANPARAMETER_UNION *parameter);

}  // namespace kz

#endif
