// The size-only deskew, crop and edge clean-up steps of the libusb-0.1 build
// generation: each sets the output size of the image descriptor to the
// input size (and clears the 260-byte information record when one is given)
// and does no image work. The crop exports of every generation clear the
// automatic-crop, rotation and edge clean-up requests while they run, so
// the exports never reach them.
#ifndef PV_JPGSIZEONLYSTEPS_H
#define PV_JPGSIZEONLYSTEPS_H

#include <stdint.h>

#include "pictova.h"

namespace pictova {
namespace sizeonly {

int64_t DeskewCrop(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, void *pInfo);
int64_t DeskewCropCont(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, void *pInfo);
int64_t GetDeskewCropContImage(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi);
int64_t INT_EdgeCleanup(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi);
int64_t EdgeCleanup(NIDATA *pNi);

}  // namespace sizeonly
}  // namespace pictova

#endif
