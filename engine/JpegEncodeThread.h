// The JPEG encode thread: takes a page's raw lines, codes them strip by
// strip through the imaging bridge's crop-and-encode call and, at the
// page's end, passes the JPEG stream on in packets of at most one transfer.
#ifndef KZ_JPEGENCODETHREAD_H
#define KZ_JPEGENCODETHREAD_H

#include <stdint.h>

#include "pictova.h"

namespace kz {

void *JpegEncodeThread(void *item);

// The encoder's descriptor for the application's JPEG scan mode, bits per
// pixel, width, bytes per line and resolutions (a whole job's set-up).
void JpegEncodeSetup(uint32_t scanMode, uint32_t bitsPerPixel, uint32_t pixels, uint32_t bytesPerLine, uint16_t xRes,
                     uint16_t yRes, NIDATA *ni);

}  // namespace kz

#endif
