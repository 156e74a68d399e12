// The application read thread's JPEG delivery: the page's JPEG bytes are
// assembled into one JFIF stream by the stream writer and handed to the
// application whole, or in block-size pieces when the stream is larger than
// a block. Shares the callback call with the raw delivery.
#ifndef KZ_APREADJFIF_H
#define KZ_APREADJFIF_H

#include <stdint.h>

#include <vector>

namespace kz {

struct CScannerManagerScannerItem;

// One callback of the application with the block's status list; false
// when the application's result stops the page (2 also cancels the scan).
// `dump` appends the block to the page's raw dump file at debug level 3.
bool CallApplication(CScannerManagerScannerItem *item, uint8_t *data, uint32_t size, int64_t lines, int64_t pixels,
                     int64_t status, int64_t message, uint32_t eop, uint32_t eof, uint32_t eos, bool dump = true);

// The page goes out as one JFIF stream: a JPEG variant of the application's
// scan mode with the JFIF output on.
bool IsJfifOutputPage(CScannerManagerScannerItem *item);
void DeliverJfifPage(CScannerManagerScannerItem *item);

// The head of a page's JPEG bytes is held until it holds the scan header
// (or shows it carries no markers), so that the writer never walks a cut
// marker segment. True when `head` can go to the writer.
bool JfifHeadComplete(const std::vector<uint8_t> &head);

}  // namespace kz

#endif
