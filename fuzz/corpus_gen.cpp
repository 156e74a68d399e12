// Writes small streams of the own encoder into a folder, as seeds of the
// fuzz corpora (fuzz/make-corpus.sh): gray and colour, every sampling,
// sizes that are not multiples of the MCU, and one with an EXIF block.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "JPGCommon.h"

// Pixels are packed without row padding, and each channel shifts the sine by one radian so that
// channels differ. Values stay between 28 and 238 (128 - 100 + 0 to 128 + 100 + 10), so the cast
// to a byte never wraps.
static std::vector<uint8_t> image(int w, int h, int n) {
  std::vector<uint8_t> p(size_t(w) * h * n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < n; ++c)
        p[(size_t(y) * w + x) * n + c] = uint8_t(128 + 100 * sin(x * 0.4 + c) * cos(y * 0.3) + ((x * 7 + y * 3) % 11));
  return p;
}

static bool save(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  // fclose comes first in the condition so the file is closed even after a short write; it also
  // reports buffered data that could not be flushed.
  return fclose(f) == 0 && ok;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  struct Seed {
    const char *name;
    int w, h, bpp, order;
    long sampling, quality;
  };
  const Seed seeds[] = {{"own_gray_17x13", 17, 13, 8, 0, 0, 60},     {"own_444_8x8", 8, 8, 24, 1, 0x00, 80},
                        {"own_422_33x9", 33, 9, 24, 1, 0x20, 50},    {"own_440_9x33", 9, 33, 24, 1, 0x10, 50},
                        {"own_420_17x17", 17, 17, 32, 4, 0x30, 40},  {"own_rgb_16x8", 16, 8, 24, 0, 0x00, 90},
                        {"own_420_q100_24x24", 24, 24, 24, 1, 0x30, 100}};
  int failures = 0;
  for (const Seed &s : seeds) {
    const std::vector<uint8_t> px = image(s.w, s.h, s.bpp / 8);
    int id = 0;
    uint64_t size = 0;
    // Rows are passed tightly packed: 17 pixels at 32 bits give 68 bytes per line.
    if (pictova::PVJPGJpegEncoderImage(&id, px.data(), 0, s.sampling, s.quality, s.bpp, s.order, s.w, s.h,
                                       long(s.w) * (s.bpp / 8), 300, 300, &size) != pictova::JPGMsg_Ok) {
      ++failures;
      continue;
    }
    // The spare room past size lets the EXIF block be inserted in place below; only size bytes are
    // saved here.
    std::vector<uint8_t> jpg(size + pictova::kJPGExifMaxBlock);
    pictova::PVJPGReadJFIF(&id, jpg.data(), size);
    failures += !save(dir + "/" + s.name, jpg.data(), size);
    // The plain stream must be saved before this step, which rewrites the same buffer.
    if (strcmp(s.name, "own_422_33x9") == 0) {
      pictova::JPGExifText t;
      memset(&t, 0, sizeof(t));
      strcpy(t.Software, "seed writer 1.0");
      strcpy(t.Artist, "ab");
      uint64_t withSize = 0;
      if (pictova::PVJPGWriteEXIFImageInfo(&t, jpg.data(), size, jpg.data(), jpg.size(), &withSize) ==
          pictova::JPGMsg_Ok)
        failures += !save(dir + "/own_422_exif", jpg.data(), withSize);
      else
        ++failures;
    }
  }
  // Any number of failures gives 1; 2 means wrong usage.
  return failures ? 1 : 0;
}
