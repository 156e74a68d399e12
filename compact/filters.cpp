// The 3x3 filters two scanner models get on 300-dpi colour blocks. Each
// keeps the last lines of the previous block, so it works on a sliding
// window across block boundaries and delays the image by one line.
#include <string.h>

#include <algorithm>
#include <vector>

#include "apiprocess.h"

namespace compact {

namespace {

// One filter's window: two context lines, then the block's lines.
struct Window {
  // Holds 2 + lines rows of n bytes each; rows 0 and 1 carry the context between calls.
  std::vector<uint8_t> rows;
  uint64_t seen = 0;
  bool active = false;
};

// Each filter needs its own window, because the filters run one after another on the same block
// and each must remember its own input. The windows are shared by the whole process, so they serve
// one scan at a time.
Window g_Pack, g_Denoise, g_Sharpen, g_Shadow;

using Rule = void (*)(const uint8_t *above, const uint8_t *cur, const uint8_t *below, uint8_t *out, size_t n,
                      const signed char *weights, bool firstOfScan);

// Copies the block behind the two context lines and writes the results back into image, so the
// rule still reads unfiltered neighbours. With 48 lines the block fills rows 2 to 49 and the
// centre row runs from 1 to 48; row 49 waits for the next call as context. The line width must
// stay the same until a null image resets the window, because rows are located by n.
unsigned short Slide(Window &w, unsigned char *image, unsigned short pixels, unsigned short lines,
                     unsigned char bitsPerPixel, const signed char *weights, Rule rule) {
  if (!image) {
    w = Window();
    return 0;
  }
  const size_t n = size_t(pixels) * bitsPerPixel / 8;
  if (n == 0 || lines == 0) return lines;
  const size_t need = (2 + size_t(lines)) * n;
  if (!w.active) {
    w.rows.assign(need, 0);
    w.active = true;
  } else if (w.rows.size() < need) {
    // The buffer grows but does not shrink; a shorter block uses only its front part.
    w.rows.resize(need, 0);
  }
  uint8_t *rows = w.rows.data();
  memcpy(rows + 2 * n, image, size_t(lines) * n);
  if (w.seen == 0) {
    // The context before the first block of a scan repeats its first line.
    memcpy(rows, image, n);
    memcpy(rows + n, image, n);
  }
  for (size_t r = 1; r <= lines; ++r)
    rule(rows + (r - 1) * n, rows + r * n, rows + (r + 1) * n, image + (r - 1) * n, n, weights,
         w.seen == 0 && r == 1);
  // The regions overlap when the block has a single line, hence memmove.
  memmove(rows, rows + size_t(lines) * n, 2 * n);
  w.seen += lines;
  return lines;
}

void PackRule(const uint8_t *a, const uint8_t *c, const uint8_t *b, uint8_t *out, size_t n, const signed char *,
              bool first) {
  if (first) {
    memcpy(out, b, n);
    return;
  }
  // The weights of each case add up to its divisor, so flat areas keep their value and no result
  // exceeds 255. With a = 80, c = 160 and b = 80 the three bytes of a pixel become 140, 120 and
  // 110.
  for (size_t j = 0; j < n; ++j) {
    switch (j % 3) {
      case 0: out[j] = uint8_t((a[j] + 6u * c[j] + b[j]) >> 3); break;
      case 1: out[j] = uint8_t((c[j] + a[j]) >> 1); break;
      default: out[j] = uint8_t((5u * a[j] + 3u * c[j]) >> 3); break;
    }
  }
}

void DenoiseRule(const uint8_t *a, const uint8_t *c, const uint8_t *b, uint8_t *out, size_t n, const signed char *,
                 bool) {
  for (size_t p = 0; p + 3 <= n; p += 3) {
    int m[3];
    // The mean runs down the three lines only, without left or right neighbours. If the channel
    // means lie within 15 of each other, the pixel becomes grey: with all three lines at 100, 110,
    // 105 the spread is 10 and each channel gets 1065 / 10 = 106.
    for (int k = 0; k < 3; ++k) m[k] = (a[p + k] + c[p + k] + b[p + k]) / 3;
    const bool near = std::max({m[0], m[1], m[2]}) - std::min({m[0], m[1], m[2]}) <= 15;
    const uint8_t grey = uint8_t((3 * c[p] + 6 * c[p + 1] + c[p + 2]) / 10);
    for (int k = 0; k < 3; ++k) out[p + k] = near ? grey : c[p + k];
  }
  for (size_t j = n - n % 3; j < n; ++j) out[j] = c[j];
}

void SharpenRule(const uint8_t *a, const uint8_t *c, const uint8_t *b, uint8_t *out, size_t n,
                 const signed char *w, bool) {
  // Dividing by the sum of the weights keeps flat areas unchanged. The default weights give 5: a
  // centre of 100 with 80 above and below becomes (700 - 160) / 5 = 108.
  int divisor = int(static_cast<signed char>(w[0] + w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7] + w[8]));
  if (divisor == 0) divisor = 1;
  for (size_t j = 0; j < n; ++j) {
    const size_t p = j - j % 3;
    // Only pixels with three equal channels are sharpened; coloured ones and an incomplete last
    // pixel are copied.
    if (p + 3 > n || !(c[p] == c[p + 1] && c[p + 1] == c[p + 2])) {
      out[j] = c[j];
      continue;
    }
    // At the line's ends the pixel itself stands in for the missing neighbour.
    const size_t left = j >= 3 ? j - 3 : j, right = j + 3 < n ? j + 3 : j;
    const int sum = w[0] * a[left] + w[1] * a[j] + w[2] * a[right] + w[3] * c[left] + w[4] * c[j] +
                    w[5] * c[right] + w[6] * b[left] + w[7] * b[j] + w[8] * b[right];
    out[j] = uint8_t(std::min(255, std::max(0, sum / divisor)));  // below 0 stored as 0
  }
}

void ShadowRule(const uint8_t *, const uint8_t *c, const uint8_t *, uint8_t *out, size_t n, const signed char *,
                bool) {
  for (size_t j = 0; j < n; ++j) {
    const size_t p = j - j % 3;
    int v = c[j];
    if (p + 3 <= n) {
      const int R = c[p], G = c[p + 1], B = c[p + 2];
      const int ch = int(j % 3);
      // In pixels led by red, green and blue are raised: 50 becomes 59 and 200 becomes 204. The
      // tests read the input line, so a channel already written does not affect the next.
      if (R > 110 && ch != 0 && G < R && B < R) {
        if (v >= 35 && v <= 60) v = (v - 35) * 40 / 25 + 35;
        else if (v >= 61) v = (v - 60) * 180 / 195 + 75;
      } else if (R > 110 && ch == 0 && G < R && B == R) {
        if (v <= 144) v = v * 140 / 145;
        else if (v <= 155) v = 2 * (v - 145) + 140;
        else v = (v - 155) * 95 / 100 + 160;
      }
    }
    out[j] = uint8_t(std::min(255, std::max(0, v)));
  }
}

}  // namespace

unsigned short ColorPack_Filter3x3(unsigned char *image, unsigned short pixels, unsigned short, unsigned short lines,
                                   unsigned char bitsPerPixel, const signed char *weights, short) {
  return Slide(g_Pack, image, pixels, lines, bitsPerPixel, weights, PackRule);
}
unsigned short Denoise_Filter_GraySemiGrayPixels_3x3(unsigned char *image, unsigned short pixels, unsigned short,
                                                     unsigned short lines, unsigned char bitsPerPixel,
                                                     const signed char *weights, short) {
  return Slide(g_Denoise, image, pixels, lines, bitsPerPixel, weights, DenoiseRule);
}
unsigned short Filter_SharpenGrayPixels_3x3(unsigned char *image, unsigned short pixels, unsigned short,
                                            unsigned short lines, unsigned char bitsPerPixel,
                                            const signed char *weights, short) {
  static const signed char kDefault[9] = {0, -1, 0, 0, 7, 0, 0, -1, 0};
  // SharpenRule reads nine weights without a check, so a null pointer is replaced here.
  return Slide(g_Sharpen, image, pixels, lines, bitsPerPixel, weights ? weights : kDefault, SharpenRule);
}
unsigned short Filter_ShadowHighlight_3x3(unsigned char *image, unsigned short pixels, unsigned short,
                                          unsigned short lines, unsigned char bitsPerPixel,
                                          const signed char *weights, short) {
  return Slide(g_Shadow, image, pixels, lines, bitsPerPixel, weights, ShadowRule);
}

}  // namespace compact
