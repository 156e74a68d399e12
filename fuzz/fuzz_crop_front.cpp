// libFuzzer target: the crop front's strip input and the strip output over
// what it stored.
//
// Byte 0: bit 0 JPEG strips (else raw lines), bit 1 compact mode, bit 2
// JPEG output, bit 3 fixed-size output, bits 4-5 the strip count - 1, bits
// 6-7 the raw pixel size (8, 24, 32 bits; 3: 8 bits). Bytes 1-2 the raw
// width (1..512), byte 3 the wanted size for fixed-size output. The rest is
// cut into equal strips: JPEG streams, or as many raw lines as fit. Every
// output strip is asked for until the page ends; a JPEG output is decoded.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Interface.h"
#include "JPGMemory.h"
#include "JPGPVJpegCrop.h"
#include "pictova.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace pictova;
  static const bool started = [] {
    InitializeLib(nullptr);
    return true;
  }();
  (void)started;
  if (size < 5) return 0;
  const uint8_t flags = data[0];
  const bool jpeg = flags & 1, compact = flags & 2, jpegOut = flags & 4, fixed = flags & 8;
  const int strips = 1 + ((flags >> 4) & 3);
  static const long kBits[4] = {8, 24, 32, 8};
  const long bits = kBits[flags >> 6];
  const long width = 1 + ((data[1] << 8 | data[2]) % 512);
  const uint8_t wanted = data[3];
  const uint8_t *p = data + 4;
  const size_t n = size - 4;
  const size_t part = n / strips;
  const long stride = (bits * width + 7) / 8;
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  uint8_t &id = ni.PVJPGImageId;
  if (jpgPVAssignedImageId(&id, nullptr) != 0) return 0;
  bool ok = true;
  for (int s = 0; s < strips && ok; ++s) {
    const size_t len = s == strips - 1 ? n - part * s : part;
    const uint8_t *strip = p + part * s;
    int64_t status = 0;
    if (jpeg) {
      ok = jpgPVSetInput(&id, 0, 1, 0, compact, jpegOut, 0x1A, strip, len, 8, 0, 0, 0, 0, 300, 300, &status) == 0;
    } else {
      const long lines = long(len / size_t(stride));
      if (lines < 1) continue;
      ok = jpgPVSetInput(&id, 0, 0, 0, compact, jpegOut, 0x1A, strip, len, bits, bits == 32 ? 2 : 1, width, lines,
                         stride, 300, 300, &status) == 0;
    }
  }
  int64_t status = 0;
  if (ok) ok = jpgPVFinishInput(&id, 0, jpegOut, 0x1A, &status) == 0;
  const JPGCrop *c = jpgPVSlot(id);
  if (ok && c && c->pFirst) {
    ni.OutImage.OutMode = static_cast<uint16_t>((flags & 0x40) ? PVSCANMODE_RGBX : PVSCANMODE_RGB);
    ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = jpegOut ? PVCOMPRESSION_JPEG : 0;
    ni.OutImage.Gray.JPEGQuality = ni.OutImage.Color.JPEGQuality = 0x1A;
    if (fixed) {
      ni.AutoCrop = FIXEDSIZECROP;
      ni.OutImage.ImageWidth = 1 + wanted * 2;
      ni.OutImage.ImageHeight = 1 + wanted * 3;
    }
    for (int call = 0; call < 8; ++call) {
      uint8_t *out = nullptr;
      uint64_t jsize = 0;
      int64_t lines = 0;
      const int64_t msg = jpgPVJpegCropStrip(1, 0, nullptr, 0, 0, &out, &jsize, &lines, &ni, nullptr, &status);
      if (msg == 0 && out && jsize > 0) {
        NIDATA d;
        memset(&d, 0, sizeof d);
        uint8_t *pixels = nullptr;
        JpegDecoder(out, &pixels, &d, &jsize, nullptr);
        FreeMemoryPublic(pixels);
      }
      FreeMemoryPublic(out);
      if (msg != 0 || status != PVSTATUS_MORE_STRIPS) break;
    }
  }
  jpgPVReset(&id, 0);
  return 0;
}
