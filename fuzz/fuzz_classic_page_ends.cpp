// libFuzzer target: the page boundaries a device lists for one block.
//
// Input: byte 0 bit 0 the list form (alternating starts and ends), bytes
// 1..4 the block size, 5..6 the bytes per line, 7..10 the page's start in
// the block, then big-endian 4-byte entries. Every page the list gives
// must lie within the block, in order, each after the one before.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ClassicPageEnds.h"

namespace {

uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 11) return 0;
  const bool alternating = data[0] & 1;
  const uint32_t block = Be32(data + 1) % (1u << 24);
  const uint32_t bpl = uint32_t(data[5]) << 8 | data[6];
  const uint32_t shift = block ? Be32(data + 7) % (block + 1) : 0;
  classic::CPageEndList list(alternating, block, bpl, shift);
  uint32_t last = shift;
  uint32_t entries = 0;
  bool ended = false;
  for (size_t at = 11; at + 4 <= size && !ended; at += 4) {
    uint32_t from = 0, to = 0;
    switch (list.Add(Be32(data + at), &from, &to)) {
      case classic::CPageEndList::STEP_CLOSE_PAGE:
        Check(from >= last && from <= to && to <= block);
        last = to;
        break;
      case classic::CPageEndList::STEP_END:
      case classic::CPageEndList::STEP_BROKEN:
        ended = true;
        break;
      default:
        break;
    }
    ++entries;
    Check(entries <= list.MaximumEntries() + 1 || ended);
  }
  uint32_t from = 0, to = 0;
  list.Finish(&from, &to);
  Check(from >= last && from <= to && to <= block);
  return 0;
}
