// libFuzzer target: the engine's JFIF stream writer on strips from the device.
//
// Byte 0 chooses the restart request, the number of strips (1 to 4), the
// bits per pixel, the sampling and whether the rest is cut into equal
// strips or sent whole as every strip; bytes 1-2 give the width. The strips
// are merged and the stream completed; a completed stream must lie inside
// the writer's memory. The application read thread's check of a page's
// head (held until its scan header is whole) walks the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "engine/APReadJfif.h"
#include "engine/KZJFIFWriter.h"
#include "imaging/JPGStdTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kz;
  if (size < 4 || size > (1u << 20)) return 0;
  const uint8_t flags = data[0];
  const int strips = 1 + (flags & 3);
  const bool whole = (flags & 64) != 0;
  _JFIF j;
  memset(&j, 0, sizeof j);
  j.nWidth = 1 + ((data[1] << 8 | data[2]) % 4096);
  j.nHeightStrip = 16;
  j.nHeight = 16 * strips;
  j.nDRI = (flags & 4) ? -1 : (flags & 8) ? 3 : 0;
  j.nBitPerPixel = (flags & 16) ? 8 : 24;
  j.nSampling = (flags >> 5) & 3;
  uint8_t luma[64], chroma[64];
  memcpy(luma, pictova::kStdLumaQuant, 64);
  memcpy(chroma, pictova::kStdChromaQuant, 64);
  j.pLumaTable = luma;
  j.pChromaTable = (flags & 128) ? chroma : nullptr;
  const uint8_t *p = data + 3;
  const size_t n = size - 3;
  (void)JfifHeadComplete(std::vector<uint8_t>(p, p + n));
  const size_t part = n / strips;
  bool ok = true;
  for (int s = 0; s < strips && ok; ++s) {
    const uint8_t *at = whole ? p : p + part * s;
    const size_t len = whole ? n : s == strips - 1 ? n - part * s : part;
    if (len == 0) continue;
    ok = KZJFIFWrite(&j, at, int32_t(len), 0) == kJfifOk;
  }
  if (ok && KZJFIFWrite(&j, nullptr, 0, 1) == kJfifOk) {
    if (j.nJFIFSize <= 0 || j.pJFIF < j.in.pJFIFMem || j.pJFIF + j.nJFIFSize > j.in.pJFIFMem + j.nJFIFMemSize)
      __builtin_trap();
  }
  KZJFIFFree(&j);
  return 0;
}
