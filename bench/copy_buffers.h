// Source and destination of a memcpy anchor in one page-aligned block: the
// source at a page boundary, the destination half a page past one, so the
// two are 2048 bytes apart modulo 4096 whatever their sizes. Buffers whose
// distance modulo 4096 is small (as two heap blocks often are) hit a slow
// case of the C library's copy and make the anchor swing run to run.
#ifndef KZ_BENCH_COPY_BUFFERS_H
#define KZ_BENCH_COPY_BUFFERS_H
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

class CopyBuffers {
 public:
  CopyBuffers(size_t srcBytes, size_t dstBytes) {
    const size_t srcSpan = (srcBytes + kPage - 1) / kPage * kPage;
    const size_t total = (srcSpan + kPage / 2 + dstBytes + kPage - 1) / kPage * kPage;
    base_ = static_cast<uint8_t *>(aligned_alloc(kPage, total));
    if (!base_) abort();
    memset(base_, 1, total);  // every page resident before timing
    src = base_;
    dst = base_ + srcSpan + kPage / 2;
  }
  ~CopyBuffers() { free(base_); }
  CopyBuffers(const CopyBuffers &) = delete;
  CopyBuffers &operator=(const CopyBuffers &) = delete;

  uint8_t *src;
  uint8_t *dst;

 private:
  static constexpr size_t kPage = 4096;
  uint8_t *base_;
};
#endif
