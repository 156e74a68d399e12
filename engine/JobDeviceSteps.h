// The device steps of a job that belong to the NVM and the imprinter: the
// NVM re-read at job start, the imprinter's motor and head at job start,
// and their shut-down when the job is stopped.
#ifndef KZ_ENGINE_JOBDEVICESTEPS_H
#define KZ_ENGINE_JOBDEVICESTEPS_H

#include <stdint.h>

#include "models/CScannerManagerScannerItem.h"

namespace kz {

// Models that keep NVM counters per job read the record again at job start
// (when the device has an NVM). Runs under the job's device lock; false with
// dwStatusLong set.
bool JobStartReadNVM(CScannerManagerScannerItem *item);

// Starts a present imprinter on a feeder job (device scan method 1, 4 or
// 5): the motor with prefire when printing is armed (else as the
// application's test-print bit says), and the head when armed and no test
// print is asked for. Runs under the job's device lock; false with
// dwStatusLong set.
bool JobStartImprinter(CScannerManagerScannerItem *item, uint16_t deviceScanMethod);

// The job stop's shut-down of a present imprinter: head off and motor
// stopped as the job started them, then the print settings forgotten and
// the print-off block sent. 0 or the device's status.
int JobStopImprinter(CScannerManagerScannerItem *item);

}  // namespace kz

#endif
