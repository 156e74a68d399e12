// The IR/UV split thread and the page rules of an IR/UV scan. The device
// scans each sheet twice: a normal page, then a page whose pixels carry
// three bytes (byte 1 infrared, byte 2 ultraviolet). The thread sends the
// normal page on as it comes, splits the IR+UV page into an IR page and a
// UV page held in two pipes of their own, and at the sheet's release unit
// puts them into the sheet stream after the normal page, each closed by a
// release unit of its own: the application sees normal, IR and UV pages
// in turn.
#ifndef KZ_DEIRUVTHREAD_H
#define KZ_DEIRUVTHREAD_H

#include <stdint.h>

#include "kzlld.h"

namespace kz {

struct KZ_WindowDataSet_VER2;

// Thread entry; the argument is the device item.
void *DeIRUVThread(void *item);

// The IR and UV bytes of `size` payload bytes of an IR+UV page (pixels of
// three bytes: byte 1 to `ir`, byte 2 to `uv`, byte 0 dropped). `carry`
// holds the 0 to 2 bytes of a pixel that the previous payload cut (its
// count in `carried`); the bytes of a pixel cut by this payload go there.
// Returns the bytes written to each of `ir` and `uv`.
uint32_t SplitIrUvPixels(const uint8_t *payload, uint32_t size, uint8_t *ir, uint8_t *uv, uint8_t carry[2],
                         uint32_t *carried);

// The window of the job start marks the channels the job scans: byte 39
// (the high byte of the big-endian image-kind word) gets 1 for IR (variant
// 8), 2 for UV (9), 3 for both (10).
void MarkInfraredChannels(KZ_WindowDataSet_VER2 *window, uint32_t variant);
// The window before each further device page: the IR+UV pages (even
// device pages) ask for the IR kind with the word 0x02000400, the normal
// pages (odd) keep their kind with both channel marks.
void MarkInfraredPage(KZ_WindowDataSet_VER2 *window, uint32_t devicePage);

// Application pages of an IR and UV scan come three a sheet (normal, IR,
// UV) from two device pages (normal, IR+UV): the device page of an
// application page (1-based; 0 stays 0), and the device pages of a job of
// `pages` application pages (0: no limit).
uint32_t IrUvDevicePage(uint32_t appPage);
uint32_t IrUvDevicePages(uint32_t pages);

// The application's own parameter of page `page` (1-based) of an IR and UV
// scan (variant 10): the normal page in the application's mode without the
// variant; the IR page (mode 6) and the UV page (mode 7) of 8 bits a pixel.
// Other scans keep the parameter as it is.
SCANPARAMETER_UNION IrUvPageParameter(const SCANPARAMETER_UNION &app, uint32_t page);

}  // namespace kz

#endif
