// libFuzzer target: the own codec's decoder on untrusted JPEG data.
//
// The stream is parsed info-only and fully; a stream that opens is decoded
// whole or in strips into every pixel layout in turn. Byte 0 of the input
// chooses the layout and the strip height; the rest is the stream.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "JPGCommon.h"

namespace {

// Headers above this many pixels are not decoded: the decoder accepts far
// larger images, but the fuzzer's memory limit does not.
constexpr uint64_t kMaxFuzzPixels = uint64_t(1) << 20;

volatile uint32_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace pictova;
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const uint8_t *jpg = data + 1;
  const size_t len = size - 1;
  int64_t bpp = 0, w = 0, h = 0, xr, yr, mcus, strips, stripMCUs, mw, mh;
  PVJPGWriteJFIF(nullptr, jpg, len, 1, &bpp, &w, &h, &xr, &yr, &mcus, &strips, &stripMCUs, &mw, &mh);
  int id = 0;
  if (PVJPGWriteJFIF(&id, jpg, len, 0, &bpp, &w, &h, &xr, &yr, &mcus, &strips, &stripMCUs, &mw, &mh) != JPGMsg_Ok)
    return 0;
  if (uint64_t(w) * uint64_t(h) > kMaxFuzzPixels) {
    PVJPGResetJpeg(&id);
    return 0;
  }
  static const long kLayouts[][2] = {{8, 0}, {24, 1}, {24, 3}, {32, 2}, {32, 4}, {32, 5}, {24, 0}, {32, 0}};
  const long outBpp = bpp == 8 ? 8 : kLayouts[1 + (flags & 7) % 7][0];
  const long order = bpp == 8 ? 0 : kLayouts[1 + (flags & 7) % 7][1];
  const long stride = w * (outBpp / 8) + (flags >> 7);
  std::vector<uint8_t> out(size_t(stride) * size_t(h));
  const long stripLines = (flags & 8) ? 16 * (1 + ((flags >> 4) & 3)) : 0;
  if (stripLines == 0) {
    PVJPGJpegDecoder(&id, out.data(), outBpp, order, stride);
  } else {
    for (long y = 0; y < h && id != 0; y += stripLines)
      if (PVJPGJpegDecoderStrip(&id, out.data() + size_t(y) * stride, outBpp, order, y, stripLines, stride) <= 0)
        break;
  }
  PVJPGResetJpeg(&id);
  // Every output byte is read, so uninitialised output would show.
  uint32_t sum = 0;
  for (uint8_t b : out) sum += b;
  sink = sum;
  if (jpgContextsInUse() != 0) __builtin_trap();  // every path releases its id
  return 0;
}
