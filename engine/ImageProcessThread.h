// The image-processing thread: runs the job's software image pipeline
// between the device input pipe and the read pipe of the application side.
// Image packets go through the pipeline; every other packet is forwarded,
// page information rewritten to describe the converted image; page counts
// move from the input to the output pipe at each page end.
#ifndef KZ_IMAGEPROCESSTHREAD_H
#define KZ_IMAGEPROCESSTHREAD_H

#include <stdint.h>

namespace kz {

// Thread entry; the argument is the device item.
void *ImageProcesingThread(void *item);

// The image kind code of page information for the application's scan
// mode (its kind, without the variant byte) and depth; `received` stays
// where the table has no code for the depth.
uint32_t ImageKindCode(uint32_t scanMode, uint32_t bitsPerPixel, uint32_t received);

}  // namespace kz

#endif
