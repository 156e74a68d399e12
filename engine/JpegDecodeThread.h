// The JPEG decode thread: merges the JPEG strips a device delivers per page
// into one stream, decodes it strip by strip through the imaging bridge and
// passes raw lines on, padded to the page length where the job asks.
#ifndef KZ_JPEGDECODETHREAD_H
#define KZ_JPEGDECODETHREAD_H

namespace kz {

void *JpegDecodeThread(void *item);

}  // namespace kz

#endif
