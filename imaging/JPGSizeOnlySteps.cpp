/*
 * Five entry points pass their descriptor to one helper and ignore the image pointers, so *ppDes
 * keeps whatever the caller put there.
 */
#include "JPGSizeOnlySteps.h"

#include <string.h>

#include "JPGPVJpegCrop.h"

namespace pictova {
namespace sizeonly {

namespace {

// Either pointer may be null: its step is skipped and the result is still 0.
int64_t SizeOnly(NIDATA *ni, void *info) {
  if (info) memset(info, 0, kCropInfoSize);
  if (ni) {
    ni->OutImage.ImageWidth = static_cast<int32_t>(ni->InImage.Pixel);
    ni->OutImage.ImageHeight = static_cast<int32_t>(ni->InImage.Line);
  }
  return 0;
}

}  // namespace

int64_t DeskewCrop(uint8_t *, uint8_t **, NIDATA *pNi, void *pInfo) { return SizeOnly(pNi, pInfo); }
int64_t DeskewCropCont(uint8_t *, uint8_t **, NIDATA *pNi, void *pInfo) { return SizeOnly(pNi, pInfo); }
// No information record from here on, so null leaves only the size copy.
int64_t GetDeskewCropContImage(uint8_t *, uint8_t **, NIDATA *pNi) { return SizeOnly(pNi, nullptr); }
int64_t INT_EdgeCleanup(uint8_t *, uint8_t **, NIDATA *pNi) { return SizeOnly(pNi, nullptr); }
int64_t EdgeCleanup(NIDATA *pNi) { return SizeOnly(pNi, nullptr); }

}  // namespace sizeonly
}  // namespace pictova
