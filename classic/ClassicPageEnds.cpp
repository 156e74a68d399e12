/*
 * Splits a block into pages from its boundary offsets: Add holds back each end until a later entry
 * shows it was not the last, and Finish reports what remains.
 */
#include "ClassicPageEnds.h"

namespace classic {

CPageEndList::CPageEndList(bool alternating, uint32_t blockSize, uint32_t bytesPerLine, uint32_t shift)
    : blAlternating(alternating),
      dwBlockSize(blockSize),
      dwMaximumEntries((bytesPerLine ? blockSize / bytesPerLine : blockSize) + 2),
      dwPrevious(shift),
      dwPageStart(shift) {}

CPageEndList::Step CPageEndList::Add(uint32_t entry, uint32_t *from, uint32_t *to) {
  if (entry == 0) return STEP_END;
  if (dwCount++ >= dwMaximumEntries) return STEP_BROKEN;
  if (entry == kMultiFeedPageEntry) return STEP_MULTI_FEED;
  if (entry <= dwPrevious || entry > dwBlockSize) return STEP_BROKEN;
  Step step = STEP_MORE;
  // In a 1000-byte block with shift 0, ends 300 and 600 close [0, 300) here and leave [300, 600)
  // to Finish.
  if (blPendingEnd) {
    *from = dwPageStart;
    *to = dwPendingEnd;
    dwPageStart = dwPendingEnd;
    blPendingEnd = false;
    step = STEP_CLOSE_PAGE;
  }
  if (blNextIsEnd) {
    dwPendingEnd = entry;
    blPendingEnd = true;
  } else {
    dwPageStart = entry;
  }
  dwPrevious = entry;
  blAny = true;
  if (blAlternating) blNextIsEnd = !blNextIsEnd;
  return step;
}

bool CPageEndList::Finish(uint32_t *from, uint32_t *to) const {
  *from = dwPageStart;
  if (blPendingEnd) {
    *to = dwPendingEnd;
    return true;
  }
  *to = dwBlockSize;
  // An empty list makes everything from the shift to the block's end one page.
  return !blAny;
}

}  // namespace classic
