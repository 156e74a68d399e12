// Helpers shared by the stage kinds of the image pipeline.
#ifndef KZ_CIMAGEPROCESS_INTERNAL_H
#define KZ_CIMAGEPROCESS_INTERNAL_H

#include <stdint.h>
#include <stdlib.h>

#include "device/KzStatus.h"
#include "engine/CImageProcess.h"

namespace kz {
namespace ip {

template <class T>
inline T *Param(CImageProcess_StageInformation *s) {
  return static_cast<T *>(s->pParameter);
}
template <class T>
inline T *Private(CImageProcess_StageInformation *s) {
  return static_cast<T *>(s->pPrivate);
}

// Whole lines in a block; a line size of 0 holds no lines.
inline uint64_t Lines(uint64_t length, uint64_t lineSize) { return lineSize ? length / lineSize : 0; }

// Product of geometry values in 64 bits; false when it overflows.
inline bool Mul(uint64_t a, uint64_t b, uint64_t &r) {
  if (a != 0 && b > UINT64_MAX / a) return false;
  r = a * b;
  return true;
}

// Sizes the stage's output for length bytes and sets the output length.
// A length that cannot be held (beyond 32 bits) fails with -2005.
inline bool Output(CImageProcess_StageInformation *s, uint64_t length) {
  if (!CImageProcess::ResizeStageBuffer(s, length)) return false;
  s->dwOutputLength = static_cast<uint32_t>(length);
  return true;
}

// The private record of a stage, zero-filled; -2006 when memory runs out.
template <class T>
inline T *NewPrivate(CImageProcess_StageInformation *s) {
  T *p = static_cast<T *>(calloc(1, sizeof(T)));
  if (!p) s->lError = KZ_NO_MEMORY;
  s->pPrivate = p;
  return p;
}

// An array owned by a private record; -2006 when memory runs out, -2005 when
// its size cannot be real.
template <class T>
inline T *NewArray(CImageProcess_StageInformation *s, uint64_t count) {
  uint64_t bytes;
  if (!Mul(count, sizeof(T), bytes) || bytes > (uint64_t(1) << 40)) {
    s->lError = KZ_PARAMETER_ERROR;
    return nullptr;
  }
  T *p = static_cast<T *>(calloc(bytes ? bytes : 1, 1));
  if (!p) s->lError = KZ_NO_MEMORY;
  return p;
}

inline uint8_t Clamp255(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint8_t>(v)); }

}  // namespace ip
}  // namespace kz

#endif
