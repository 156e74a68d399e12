/*
 * Takes a device's job-control record from its idle start values through the creation of its lock
 * and condition to their release.
 */
#include "KzJobControl.h"

namespace kz {

void InitialInvalidKzJobControl(KzJobControl *jc) {
  InitialInvalidKzMutex(&jc->mtx);
  InitialInvalidKzCondition(&jc->cond);
  jc->dwHolder = KZ_JOBCALL_NONE;
  jc->qwHolderThread = 0;
  jc->blPageOpen = 0;
  jc->qwStopsEnded = 0;
  jc->lLastStopResult = 0;
  jc->dwCutHolds = 0;
  jc->dwCutSerial = 0;
}

bool CreateKzJobControl(KzJobControl *jc) {
  // The condition is created even when the mutex failed, because its call stands left of the &&.
  bool ok = CreateKzMutex(&jc->mtx);
  return CreateKzCondition(&jc->cond) && ok;
}

void DestroyKzJobControl(KzJobControl *jc) {
  DestroyKzMutex(&jc->mtx);
  DestroyKzCondition(&jc->cond);
}

}  // namespace kz
