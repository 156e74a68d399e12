// libFuzzer target: the own codec's marker and EXIF readers and the EXIF
// insertion on untrusted streams.
//
// The input is read for EXIF texts, walked with the marker walker, and
// given a new EXIF block (copied and in place) whose texts come from the
// input's first bytes; a stream without EXIF data of its own that took the
// block must give the texts back.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "JPGCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace pictova;
  JPGExifText info;
  memset(&info, 0, sizeof(info));
  PVJPGReadEXIFImageInfo(&info, data, size);

  size_t pos = 0, seg = 0;
  for (int i = 0; i < 10000; ++i) {
    const size_t before = pos;
    if (jpgReadJpegTagSize(data, &pos, &seg, size) < 0 || pos <= before) break;
  }

  JPGExifText texts;
  memset(&texts, 0, sizeof(texts));
  const size_t n = size < 8 ? size : 8;
  for (size_t i = 0; i < n; ++i) {
    texts.Software[i] = char('a' + data[i] % 26);
    if (i < n / 2) texts.Artist[i] = char('A' + data[i] % 26);
  }
  std::vector<uint8_t> dst(size + kJPGExifMaxBlock);
  uint64_t dstSize = 0;
  // A stream without EXIF data of its own must give the new texts back.
  const bool hadExif = size >= 4 && memmem(data, size, "Exif", 4) != nullptr;
  if (PVJPGWriteEXIFImageInfo(&texts, data, size, dst.data(), dst.size(), &dstSize) == JPGMsg_Ok && !hadExif) {
    if (dstSize > dst.size()) __builtin_trap();
    JPGExifText back;
    memset(&back, 0, sizeof(back));
    if (PVJPGReadEXIFImageInfo(&back, dst.data(), dstSize) != JPGMsg_Ok) __builtin_trap();
    if (strcmp(back.Software, texts.Software) != 0 || strcmp(back.Artist, texts.Artist) != 0) __builtin_trap();
  }
  // In place, into a buffer with room for the block.
  std::vector<uint8_t> inPlace(data, data + size);
  inPlace.resize(size + kJPGExifMaxBlock);
  if (size) PVJPGWriteEXIFImageInfo(&texts, inPlace.data(), size, inPlace.data(), inPlace.size(), &dstSize);
  return 0;
}
