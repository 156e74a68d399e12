// Host image send path: KZSendImageInfo, KZStartSend, KZSendImageData,
// KZStopSend, KZStartRead, KZStopRead. The calls collect the image in the
// device item; the job start of the read-back sends it.
#include <stdlib.h>
#include <string.h>

#include "engine/ScanJobState.h"
#include "kzapi_internal.h"
#include "kzexport.h"
#include "kzlld.h"

namespace kz {

namespace {

// Gathers an image from the application piece by piece and then runs a scan that reads it back.
// The description block, the image buffer and the read flags all live in the device item, where
// they wait between calls. Sending starts with KZStartSend, which drops an earlier image, and the
// data calls append in the order they are made. KZStartRead raises the read flags and goes on into
// KZStartScan; KZStopRead ends the page through KZStopScan and lowers them. KZStartJob clears the
// same flags, so it has to come before KZStartRead.
constexpr uint16_t kSendImageVersion = 200;
constexpr uint32_t kImageModeMax = 5;

// The device's image code of an application image.
uint32_t DeviceImageCode(uint32_t mode, uint32_t bits) {
  // Mode and depth together choose one bit: mode 4 with 24 bits gives 128, which KindToScanMode
  // turns back into mode 4. Modes 0 and 3 share code 1.
  switch (mode) {
    case 1: return 2;
    case 2: return bits == 16 ? 32 : bits == 8 ? 16 : bits == 4 ? 8 : 0;
    case 4: return bits == 48 ? 512 : bits == 32 ? 256 : bits == 24 ? 128 : bits == 8 ? 64 : 0;
    case 5: return 4;
    default: return 1;
  }
}

// The record must not be null; KZSendImageInfo checks that first. On false the target is
// unwritten.
bool TransToUnionSendImageInfo(SENDIMAGEINFORMATION_UNION *to, const SENDIMAGEINFORMATION_UNION *from) {
  if (from->Version != kSendImageVersion) {
    DbgPrintf(1, "Not support version = %d", int(from->Version));
    return false;
  }
  memcpy(to, from, sizeof(*to));
  return true;
}

}  // namespace

}  // namespace kz

using namespace kz;

KZ_EXTERN_C KZ_EXPORT int KZSendImageInfo(uint32_t, uint32_t *phDevice, SENDIMAGEINFORMATION_UNION *info) {
  return RunDeviceCall("KZSendImageInfoHWProcess", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!info) return KZ_PARAMETER_ERROR;
    DbgPrintf(1, "======= User Send Image Info version = %i =======", int(info->Version));
    // Never more than the record itself, whatever its size field says.
    DbgDump(1, info, info->Size < sizeof(*info) ? info->Size : uint32_t(sizeof(*info)));
    SENDIMAGEINFORMATION_UNION a;
    if (!TransToUnionSendImageInfo(&a, info)) return KZ_PARAMETER_ERROR;
    DbgPrintf(1, "======= Union version = %i =======", int(a.Version));
    DbgPrintf(1, "AP.ImageInfo.Size         = %i", int(a.Size));
    DbgPrintf(1, "AP.ImageInfo.ImageMode    = %i", int(a.ImageMode));
    DbgPrintf(1, "AP.ImageInfo.ImageWidth   = %i", int(a.ImageWidth));
    DbgPrintf(1, "AP.ImageInfo.ImageHeight  = %i", int(a.ImageHeight));
    DbgPrintf(1, "AP.ImageInfo.BitsPerPixel = %i", int(a.BitsPerPixel));
    if (a.ImageMode > kImageModeMax) {
      DbgPrintf(1, " APParam.ImageMode %d is not support.", int(a.ImageMode));
      return KZ_PARAMETER_ERROR;
    }
    // The block is rebuilt from zero on each call, so nothing of an earlier image's description
    // remains. Bytes 2 and 3 hold 100 and the block's length, as in the block KZStartJob sends.
    uint8_t *b = item->SendImageInformation;
    memset(b, 0, sizeof(item->SendImageInformation));
    b[2] = 100;
    b[3] = sizeof(item->SendImageInformation);
    PutBE32(b + 4, DeviceImageCode(a.ImageMode, a.BitsPerPixel));
    PutBE32(b + 8, a.ImageWidth);
    PutBE32(b + 12, a.ImageHeight);
    // Bytes per row times rows: 2480 pixels of 24 bits are 7440 bytes, and 3508 rows make
    // 26099520.
    PutBE32(b + 16, a.ImageWidth * a.BitsPerPixel / 8 * a.ImageHeight);
    return 0;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZStartSend(uint32_t, uint32_t *phDevice) {
  return RunDeviceCall("KZStartSend", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    // Freeing null does nothing, so a first call is fine. Pointer and size are reset together
    // because KZSendImageData copies from the pointer whenever the size is not 0.
    free(item->pSendImage);
    item->pSendImage = nullptr;
    item->qwSendImageSize = 0;
    return 0;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZSendImageData(uint32_t, uint32_t *phDevice, uint8_t *data, uint32_t size) {
  return RunDeviceCall("KZSendImageData", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    DbgPrintf(1, "  size = %d", int(size));
    // An empty piece succeeds before the pointer is looked at, so null data with size 0 is no
    // error.
    if (size == 0) return 0;
    if (!data) return KZ_PARAMETER_ERROR;
    // The collected size grows in 64 bits; a size that a buffer cannot
    // hold keeps what was collected.
    const uint64_t total = item->qwSendImageSize + size;
    if (total < item->qwSendImageSize || total > SIZE_MAX) return KZ_NO_MEMORY;
    // A new buffer is filled before the old one is freed, so a failed allocation loses nothing.
    // With 1000 bytes collected and 500 new ones, the new bytes start at offset 1000. Each call
    // copies everything collected so far, so many small pieces cost more than a few large ones.
    uint8_t *grown = static_cast<uint8_t *>(malloc(size_t(total)));
    if (!grown) return KZ_NO_MEMORY;
    if (item->qwSendImageSize) memcpy(grown, item->pSendImage, size_t(item->qwSendImageSize));
    memcpy(grown + item->qwSendImageSize, data, size);
    free(item->pSendImage);
    item->pSendImage = grown;
    item->qwSendImageSize = total;
    return 0;
  });
}

// Leaves the collected image in place for the read-back.
KZ_EXTERN_C KZ_EXPORT int KZStopSend(uint32_t, uint32_t *phDevice) {
  return RunDeviceCall("KZStopSend", phDevice, [&](CScannerManagerScannerItem *) -> int { return 0; });
}

KZ_EXTERN_C KZ_EXPORT int KZStartRead(uint32_t context, uint32_t *phDevice, KZSCANCALLBACK callback,
                                      uint32_t blockSize) {
  if (IsInScanCallback()) return KZ_CALLED_FROM_CALLBACK;
  const int ret = RunDeviceCall("KZStartRead", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    // Set before KZStartScan, because that call may start the job. This device call has ended by
    // then, and KZStartScan makes its own.
    item->blReadStarted = 1;
    item->blReadStartedExtra = callback ? 0 : 1;
    return 0;
  });
  if (ret != 0) return ret;
  return KZStartScan(context, phDevice, callback, blockSize);
}

KZ_EXTERN_C KZ_EXPORT int KZStopRead(uint32_t context, uint32_t *phDevice) {
  if (IsInScanCallback()) return KZ_CALLED_FROM_CALLBACK;
  // Finds out whether the device can be reached at all; if not, its error is returned and neither
  // the stop nor the flags are touched.
  const int found = RunDeviceCall("KZStopRead", phDevice, [&](CScannerManagerScannerItem *) -> int { return 0; });
  if (found != 0) return found;
  // Control 0 ends the page without asking for a cancel.
  const int ret = KZStopScan(context, phDevice, 0);
  // The flags are lowered even when the stop failed, and the caller gets the stop's result, not
  // this call's.
  RunDeviceCall("KZStopRead", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    item->blReadStarted = 0;
    item->blReadStartedExtra = 0;
    return 0;
  });
  return ret;
}
