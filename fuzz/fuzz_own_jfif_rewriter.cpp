// libFuzzer target: the JFIF rewriter on untrusted strips.
//
// Byte 0 chooses the restart request and the number of strips (1 to 4),
// bytes 1-2 the width; the rest is cut into equal strips, which are joined
// and finished; a finished stream is then parsed by the own decoder.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "JPGCommon.h"
#include "JPGInfoSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace pictova;
  if (size < 4) return 0;
  const uint8_t flags = data[0];
  const int strips = 1 + (flags & 3);
  static const uint8_t kTable[64] = {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
                                     14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
                                     18, 22, 37, 56, 68, 99, 99, 77, 24, 35, 55, 64, 81, 99, 99, 92,
                                     49, 64, 78, 87, 99, 99, 99, 99, 72, 92, 95, 98, 99, 99, 99, 99};
  PVJFIF r;
  memset(&r, 0, sizeof(r));
  r.nWidth = 1 + ((data[1] << 8 | data[2]) % 4096);
  r.nHeightStrip = 16;
  r.nHeight = 16 * strips;
  r.nDRI = (flags & 4) ? -1 : (flags & 8) ? 3 : 0;
  r.nBitPerPixel = (flags & 16) ? 8 : 24;
  r.nSampling = ((flags >> 5) & 3) * 16;
  r.pLumaTable = kTable;
  r.pChromaTable = (flags & 128) ? kTable : nullptr;
  const uint8_t *p = data + 3;
  const size_t n = size - 3;
  const size_t part = n / strips;
  bool ok = true;
  for (int s = 0; s < strips && ok; ++s) {
    const size_t len = s == strips - 1 ? n - part * s : part;
    if (len == 0) continue;
    ok = jpgJFIFWrite(&r, p + part * s, long(len), 0) == JPGMsg_Ok;
  }
  if (ok && jpgJFIFWrite(&r, nullptr, 0, 1) == JPGMsg_Ok) {
    if (r.nJFIFSize <= 0 || r.pJFIF < r.pJFIFMem || r.pJFIF + r.nJFIFSize > r.pJFIFMem + r.nJFIFMemSize)
      __builtin_trap();
    int64_t bpp, w, h;
    PVJPGWriteJFIF(nullptr, r.pJFIF, uint64_t(r.nJFIFSize), 1, &bpp, &w, &h, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr);
  }
  jpgJFIFFree(&r);
  return 0;
}
