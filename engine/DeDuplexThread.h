// The de-duplex thread: the device interleaves the two sides of a sheet in
// one stream (duplex transfer modes 1 to 3), chunk by chunk, front then
// rear. The thread splits each image packet of the device input pipe into
// a front packet stream and the rear bytes paired with it, the form the
// duplex consumers read (the rear stream carries as many bytes as each
// front data packet, no headers). Every other packet goes to the front.
#ifndef KZ_DEDUPLEXTHREAD_H
#define KZ_DEDUPLEXTHREAD_H

#include <stdint.h>

namespace kz {

// Thread entry; the argument is the device item.
void *DeDuplexThread(void *item);

// One chunk of a split payload: `length` bytes at `offset` of the payload
// go to the side; `zeros` more bytes of that side are missing from the
// payload (a payload too short for what its header announces) and go out
// as zero bytes, so that both sides keep the same count.
struct DeDuplexChunk {
  bool rear;
  uint32_t offset;
  uint32_t length;
  uint32_t zeros;
};

// The split of one image payload of `size` bytes that holds `frontBytes`
// bytes of each side in chunk pairs of `unit` bytes (front chunk, rear
// chunk). In modes 2 and 3 the last packet of a side may end with a short
// pair: in mode 2 its rear chunk follows the front chunk at once, in mode 3
// it starts `unit` bytes after it. Calls `emit` for each chunk in order;
// stops early when it returns false (and returns false then).
template <class Emit>
bool DeDuplexSplit(uint32_t size, uint32_t frontBytes, uint32_t unit, uint32_t mode, bool last, Emit emit) {
  if (unit == 0) return false;
  uint64_t pos = 0;
  uint32_t written = 0;
  while (written < frontBytes) {
    const uint32_t left = frontBytes - written;
    uint32_t length = unit < left ? unit : left;
    uint32_t skip = 0;
    if (mode == 3 && last && left < unit) skip = unit - length;
    // Both chunks are cut to the payload; what is missing goes out as zeros.
    const uint64_t rearAt = pos + length + skip;
    const uint32_t frontHave = pos >= size ? 0 : uint32_t(size - pos < length ? size - pos : length);
    const uint32_t rearHave = rearAt >= size ? 0 : uint32_t(size - rearAt < length ? size - rearAt : length);
    if (!emit(DeDuplexChunk{false, uint32_t(pos < size ? pos : size), frontHave, length - frontHave})) return false;
    if (!emit(DeDuplexChunk{true, uint32_t(rearAt < size ? rearAt : size), rearHave, length - rearHave})) return false;
    pos = rearAt + length;
    written += length;
  }
  return true;
}

}  // namespace kz

#endif
