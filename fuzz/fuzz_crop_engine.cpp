// libFuzzer target: the single-buffer crop engine with a fixed size.
//
// Byte 0: bit 0 JPEG input (the rest of the data is the stream), bit 1 JPEG
// output, bits 2-4 the output channel order (0..5), bits 5-6 the raw input
// pixel size (8, 24, 32 bits; 3: 8 bits), bit 7 in place. Bytes 1-2 the raw
// width (1..256), bytes 3-4 the wanted width and height (1..512 each), byte
// 5 the fill gray. Raw input takes as many whole lines as the rest holds.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "Interface.h"
#include "JPGMemory.h"
#include "JPGPVJpegCrop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace pictova;
  static const bool started = [] {
    InitializeLib(nullptr);
    return true;
  }();
  (void)started;
  if (size < 7) return 0;
  const uint8_t flags = data[0];
  const bool jpegIn = flags & 1, jpegOut = flags & 2, inPlace = (flags & 0x80) && !jpegOut;
  const long outSeq = ((flags >> 2) & 7) % 6;
  static const long kBits[4] = {8, 24, 32, 8};
  const long bits = kBits[(flags >> 5) & 3];
  const long width = 1 + ((data[1] << 8 | data[2]) % 256);
  int64_t W = 1 + data[3] * 2, H = 1 + data[4] * 2;
  const int64_t pad[3] = {data[5], data[5], data[5]};
  std::vector<uint8_t> src(data + 6, data + size);
  const long stride = (bits * width + 7) / 8;
  const long lines = jpegIn ? 0 : long(src.size() / size_t(stride));
  if (!jpegIn && lines < 1) return 0;
  const long outBpp = jpgCropOutputBytesPerPixel(jpegIn ? 3 : bits / 8, outSeq);
  int64_t bpl = W * outBpp;
  // In place (raw output): the output buffer is the source, holding H lines
  // of the bytes per line named.
  const uint64_t need = uint64_t(H) * uint64_t(bpl);
  if (inPlace && src.size() < need) src.resize(need);
  uint8_t *out = inPlace ? src.data() : nullptr;
  uint64_t jsize = 0;
  int64_t status = 0;
  const int64_t msg = JPGKZJpegCrop(1, 0, 1, jpegIn, src.data(), jpegIn ? src.size() : 0, bits,
                                    bits == 32 ? 2 : 1, width, lines, stride, 300, 300, jpegOut, 0x1A, &out, &jsize,
                                    outSeq, pad, &W, &H, &bpl, &status);
  if (msg == 0 && !inPlace) FreeMemoryPublic(out);
  return 0;
}
