// Several page boundaries in one block of image data, as the device lists
// them (READ 0x42, one big-endian byte offset in the block at a time, a 0
// ends the list). With "multiple end of page" every boundary ends a page;
// with "multiple start and end of page" they alternate, an end first, and
// the bytes between an end and the next start belong to no page. Every end
// but the last closes its page at once; the last ends the block's page.
// Boundaries must rise and stay within the block, and a list holds at most
// as many as lines in the block and two: anything else breaks the list.
#ifndef CLASSIC_CLASSICPAGEENDS_H
#define CLASSIC_CLASSICPAGEENDS_H

#include <stdint.h>

namespace classic {

constexpr uint32_t kMultiFeedPageEntry = 0xFF008005;  // a multi-feed at this point

class CPageEndList {
 public:
  // alternating: starts and ends alternate (else every entry is an end).
  CPageEndList(bool alternating, uint32_t blockSize, uint32_t bytesPerLine, uint32_t shift);

  enum Step {
    STEP_MORE,        // read the next entry
    STEP_CLOSE_PAGE,  // the page [from, to) ends here; then read the next entry
    STEP_MULTI_FEED,  // the multi-feed mark
    STEP_END,         // the list is over
    STEP_BROKEN,      // the list breaks the rules: the read fails
  };
  Step Add(uint32_t entry, uint32_t *from, uint32_t *to);
  // The block's page after the list: [from, to). True when it ends there;
  // false when it goes on past the block (the list ended on a start).
  bool Finish(uint32_t *from, uint32_t *to) const;
  uint32_t MaximumEntries() const { return dwMaximumEntries; }

 private:
  bool blAlternating;
  uint32_t dwBlockSize;
  uint32_t dwMaximumEntries;
  uint32_t dwCount = 0;
  uint32_t dwPrevious;
  uint32_t dwPageStart;
  uint32_t dwPendingEnd = 0;
  bool blPendingEnd = false;
  bool blNextIsEnd = true;
  bool blAny = false;
};

}  // namespace classic

#endif
