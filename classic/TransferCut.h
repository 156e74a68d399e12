// The cut of transfers that wait on a device that does not answer. A
// cancel or a driver stop asks for it; a transfer whose wait slice ends
// with nothing moved, once the request is kCutGraceMs old, gives up, and
// every transfer after it fails at once until the cut is cleared (the
// job's end, the driver stop's end). A device that answers never notices:
// transfers that move data are not cut.
#ifndef CLASSIC_TRANSFERCUT_H
#define CLASSIC_TRANSFERCUT_H

#include <stdint.h>

namespace classic {

// How long a device may stay silent after a cancel before its transfers
// are cut, and the wait slice of the transfers that looks at it.
constexpr uint32_t kCutGraceMs = 500;
constexpr uint32_t kTransferSliceMs = 250;

// Safe from any thread, any time (no lock is taken).
void RequestTransferCut();
void ClearTransferCut();
// A transfer's slice ended with nothing moved: true when it is to give up.
bool TransferCutDue();
// A cut has struck: transfers fail at once.
bool TransfersCut();

}  // namespace classic

#endif
