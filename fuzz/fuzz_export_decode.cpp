// libFuzzer target: the exported decode path (JpegDecoder, JpegDecoderEXIF)
// on untrusted JPEG data, with libjpeg-turbo bound or not (the own codec),
// whole or in strips.
//
// Input: byte 0 chooses the path (bit 0: libjpeg-turbo unbound, bit 1:
// strips, bits 2-3: output mode, bit 4: EXIF read), byte 1 the strip height
// (16 x (1 + byte % 4)); the rest is the JPEG stream.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "Interface.h"
#include "JPGJpegLib.h"
#include "pictova.h"

namespace {

// Headers above this many pixels are skipped: the decoders accept far
// larger images, but the fuzzer's memory limit does not.
constexpr uint64_t kMaxFuzzPixels = uint64_t(4) << 20;

struct Started {
  Started() { InitializeLib(nullptr); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Started started;
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const uint16_t stripLines = uint16_t(16 * (1 + data[1] % 4));
  std::vector<uint8_t> jpeg(data + 2, data + size);
  uint64_t jpegSize = jpeg.size();

  const pictova::JPGTurboBinding *linked = pictova::jpgLinkedTurboBinding();
  if (flags & 1) pictova::jpgSetTurboBinding(nullptr);

  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  static const uint16_t kModes[4] = {PVSCANMODE_GRAY, PVSCANMODE_RGB, PVSCANMODE_RGBX, PVSCANMODE_XRGB};
  ni.OutImage.OutMode = kModes[(flags >> 2) & 3];
  int64_t status = 0;
  // Header first: sizes decide whether the decode runs at all.
  if (JpegDecoder(jpeg.data(), nullptr, &ni, &jpegSize, &status) == 0 &&
      uint64_t(ni.InImage.Pixel) * ni.InImage.Line <= kMaxFuzzPixels) {
    ni.OutImage.OutMode = kModes[(flags >> 2) & 3];
    if (flags & 2) {
      ni.Jpeg.JPEGDecodeLines = stripLines;
      for (int strip = 0; strip < 64; ++strip) {
        uint8_t *raw = nullptr;
        int64_t msg = JpegDecoder(jpeg.data(), &raw, &ni, &jpegSize, &status);
        FreeMemory(raw);
        if (msg != 0 || ni.PVJPGImageId == 0) break;
        ni.Jpeg.JPEGDecodePosY = uint16_t(ni.Jpeg.JPEGDecodePosY + stripLines);
      }
      JpegDecoder(nullptr, nullptr, &ni, &jpegSize, &status);  // ends an unfinished decode
    } else if (flags & 16) {
      EXIFImageInfo info;
      uint8_t *raw = nullptr;
      JpegDecoderEXIF(jpeg.data(), &raw, &ni, &info, &jpegSize, &status);
      FreeMemory(raw);
    } else {
      uint8_t *raw = nullptr;
      JpegDecoder(jpeg.data(), &raw, &ni, &jpegSize, &status);
      FreeMemory(raw);
    }
  }
  pictova::jpgSetTurboBinding(linked);
  return 0;
}
