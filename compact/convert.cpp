// The per-block image conversions of the read path: grey from colour, line
// art, halftone and the streaming resampler.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "apiprocess.h"

namespace compact {

// Indexed by pattern, row and column. A cell is the grey value below which TransferGrayToHalftone
// sets the bit. The cells span 16 to 245 over the six patterns, so greys 0 to 15 set the bit at
// every position and 245 upward at none.
const uint8_t halftone[6][8][8] = {
    {{127, 201, 174, 147, 120, 46, 73, 100}, {103, 83, 56, 110, 137, 157, 184, 130},
     {53, 19, 26, 90, 194, 228, 221, 151},   {76, 39, 32, 63, 164, 208, 215, 178},
     {117, 46, 70, 97, 124, 201, 171, 144},  {140, 161, 188, 134, 107, 86, 59, 113},
     {194, 228, 221, 154, 53, 19, 26, 93},   {167, 208, 215, 181, 80, 39, 32, 66}},
    {{127, 140, 130, 144, 134, 147, 124, 137}, {154, 167, 157, 171, 161, 174, 151, 164},
     {181, 194, 184, 198, 188, 201, 178, 191}, {208, 221, 211, 225, 215, 228, 205, 218},
     {19, 32, 22, 36, 26, 39, 16, 29},         {46, 59, 49, 63, 53, 66, 43, 56},
     {73, 86, 76, 90, 80, 93, 70, 83},         {100, 113, 103, 117, 107, 120, 97, 110}},
    {{127, 154, 181, 208, 19, 46, 73, 100}, {140, 167, 194, 221, 32, 59, 86, 113},
     {130, 157, 184, 211, 22, 49, 76, 103}, {144, 171, 198, 225, 36, 63, 90, 117},
     {134, 161, 188, 215, 26, 53, 80, 107}, {147, 174, 201, 228, 39, 66, 93, 120},
     {124, 151, 178, 205, 16, 43, 70, 97},  {137, 164, 191, 218, 29, 56, 83, 110}},
    {{127, 46, 154, 26, 134, 53, 161, 19},  {73, 208, 100, 188, 80, 215, 120, 181},
     {167, 32, 140, 66, 174, 39, 147, 59},  {113, 194, 86, 228, 120, 201, 93, 221},
     {134, 53, 161, 19, 127, 46, 154, 26},  {80, 215, 120, 181, 73, 208, 100, 188},
     {174, 39, 147, 59, 167, 32, 140, 66},  {120, 201, 93, 221, 113, 194, 86, 228}},
    {{124, 137, 97, 110, 124, 137, 97, 110}, {29, 151, 83, 16, 29, 151, 83, 16},
     {43, 164, 70, 56, 43, 164, 70, 56},     {191, 178, 218, 205, 191, 178, 218, 205},
     {124, 137, 97, 110, 124, 137, 97, 110}, {29, 151, 83, 16, 29, 151, 83, 16},
     {43, 164, 70, 56, 43, 164, 70, 56},     {191, 178, 218, 205, 191, 178, 218, 205}},
    {{45, 155, 234, 237, 81, 165, 233, 236},  {194, 217, 240, 244, 200, 220, 240, 243},
     {229, 235, 111, 175, 231, 235, 135, 185}, {238, 241, 206, 223, 238, 242, 211, 227},
     {98, 170, 233, 236, 63, 160, 234, 237},   {203, 221, 239, 243, 197, 218, 240, 245},
     {232, 235, 147, 189, 230, 235, 122, 180}, {238, 242, 214, 228, 238, 241, 208, 225}},
};

// Weighs the three bytes 3:6:1 and drops the fraction: (200, 100, 50) gives 1250 / 10 = 125. The
// pixel count comes from lineBytes, so a 302-byte line yields 100 pixels and its last 2 bytes are
// skipped. The output lines are packed without padding.
unsigned ColortoGray(const unsigned char *src, unsigned char *dst, unsigned, unsigned lineBytes, unsigned,
                     unsigned lines) {
  for (unsigned l = 0; l < lines; ++l) {
    const unsigned char *s = src + size_t(l) * lineBytes;
    for (unsigned j = 0; j + 3 <= lineBytes; j += 3)
      *dst++ = uint8_t((3u * s[j] + 6u * s[j + 1] + s[j + 2]) / 10u);
  }
  return lines;
}

// Channels 1 to 3 pick one byte of the triple, so 2 on (10, 20, 30) gives 20; another number fills
// the output with 0.
unsigned ColortoOneChannelGray(const unsigned char *src, unsigned char *dst, unsigned, unsigned lineBytes, unsigned,
                               unsigned lines, unsigned char channel) {
  for (unsigned l = 0; l < lines; ++l) {
    const unsigned char *s = src + size_t(l) * lineBytes;
    for (unsigned j = 0; j + 3 <= lineBytes; j += 3) *dst++ = channel >= 1 && channel <= 3 ? s[j + channel - 1] : 0;
  }
  return lines;
}

// A set bit is a pixel darker than threshold, so threshold 0 leaves the output empty. The first
// pixel sits in the top bit: a dark pixel 9 sets 0x40 in byte 1. Pixels past outBytes * 8 are
// dropped.
void GrayToLineart(const unsigned char *src, unsigned char *dst, unsigned outBytes, unsigned char threshold,
                   unsigned pixels, unsigned lines) {
  for (unsigned l = 0; l < lines; ++l) {
    const unsigned char *s = src + size_t(l) * pixels;
    unsigned char *d = dst + size_t(l) * outBytes;
    memset(d, 0, outBytes);
    for (unsigned j = 0; j < outBytes * 8 && j < pixels; ++j)
      if (s[j] < threshold) d[j / 8] |= uint8_t(0x80u >> (j % 8));
  }
}

void TransferGrayToHalftone(const unsigned char *src, unsigned char *dst, unsigned outBytes, unsigned char,
                            unsigned pixels, unsigned lines, int pattern, unsigned firstLine) {
  const int k = pattern >= 1 && pattern <= 6 ? pattern - 1 : 0;  // outside 1..6: pattern 1
  for (unsigned l = 0; l < lines; ++l) {
    const unsigned char *s = src + size_t(l) * pixels;
    unsigned char *d = dst + size_t(l) * outBytes;
    memset(d, 0, outBytes);
    // A block whose firstLine is 100 begins with row 4, which joins the pattern to the block
    // before it.
    const unsigned row = (firstLine + l) % 8;
    for (unsigned j = 0; j < pixels && j / 8 < outBytes; ++j)
      if (s[j] < halftone[k][row][j % 8]) d[j / 8] |= uint8_t(0x80u >> (j % 8));
  }
}

// ---- the resampler ---------------------------------------------------------------------

namespace {

constexpr size_t kCarryBytes = 0x500000;

// State of the page being scaled, kept from one ScaleProcess call to the next. There is one
// instance for the process, so pages must not be mixed, and a call with a null source must come
// between them.
struct Scaler {
  std::vector<uint8_t> carry;  // the carried source lines
  uint32_t carryLines = 0;
  uint32_t scancount = 0;
  uint32_t linecount = 0;
  bool active = false;
};
Scaler g_Scaler;

uint32_t Floor(double v) { return v <= 0 ? 0u : uint32_t(v); }

// Makes t output lines by blending two source rows and two columns. Rows are counted from source
// line h, with the c carried rows first and the block's own rows after them.
void Bilinear(const unsigned char *source, unsigned sourcePixels, unsigned sourceLines, unsigned char *destination,
              unsigned destinationPixels, double xFactor, double yFactor, unsigned n, unsigned c, unsigned t) {
  Scaler &s = g_Scaler;
  const size_t m = size_t(sourcePixels) * n;
  const uint32_t h = Floor(s.linecount / yFactor);
  auto line = [&](unsigned q) -> const unsigned char * {
    if (q < c) return s.carry.data() + size_t(q) * m;
    q -= c;
    if (q >= sourceLines) q = sourceLines ? sourceLines - 1 : 0;  // never past the block
    return source + size_t(q) * m;
  };
  for (unsigned i = 0; i < t; ++i) {
    const double p = (s.linecount + i) / yFactor - h;
    const unsigned q = p <= 0 ? 0u : unsigned(p);
    const double a = p - q;
    const unsigned char *upper = line(q);
    const unsigned char *lower = line(q + 1);
    unsigned char *out = destination + size_t(i) * destinationPixels * n;
    for (unsigned x = 0; x < destinationPixels; ++x) {
      double sx = std::min(x / xFactor, double(sourcePixels - 1));
      const unsigned e = unsigned(sx);
      double f = sx - e;
      const bool last = e + 1 >= sourcePixels;
      if (last) f = 0;  // the pixel to the right weighs nothing
      for (unsigned k = 0; k < n; ++k) {
        // At the last column right falls back to the same pixel, so no byte past the row is read.
        const size_t at = size_t(e) * n + k, right = last ? at : at + n;
        const double v = upper[right] * f * (1 - a) + (1 - a) * (1 - f) * upper[at] + a * (1 - f) * lower[at] +
                         a * f * lower[right];
        out[size_t(x) * n + k] = uint8_t(std::min(255.0, std::max(0.0, v)));
      }
    }
  }
}

// Averages the source pixels under each output pixel, with weights in thousandths. cur collects
// the present output line and next the share that spills into the following one. Shrinking 3000 by
// 90 to 1000 by 30 gives u = w = 3 and d = 9000, the total of nine full pixels. The layout is
// fixed at 3 bytes per pixel.
void AreaAverage(const unsigned char *source, unsigned sourcePixels, unsigned sourceLines, unsigned char *destination,
                 unsigned destinationPixels, unsigned t) {
  if (t == 0 || destinationPixels == 0) return;
  const float u = float(sourcePixels) / float(destinationPixels);
  const float w = float(sourceLines) / float(t);
  const int64_t d = int64_t(u * 1000 * w);
  // One spare column, because the last output pixel can still pass a remainder on to x + 1.
  const size_t cols = size_t(destinationPixels) + 1;
  std::vector<int64_t> cur(cols * 3, 0), next(cols * 3, 0);
  unsigned o = 0;
  float E = w - 1;
  auto write = [&](unsigned x, const std::vector<int64_t> &row) {
    if (o >= t || x >= destinationPixels) return;
    unsigned char *out = destination + (size_t(o) * destinationPixels + x) * 3;
    for (int k = 0; k < 3; ++k) out[k] = uint8_t(d ? std::min<int64_t>(255, row[x * 3 + k] / d) : 0);
  };
  for (unsigned D = 0; D < sourceLines; ++D) {
    const unsigned char *src = source + size_t(D) * sourcePixels * 3;
    const bool straddles = float(D) >= E;
    const int64_t H = straddles ? int64_t((float(D) - E) * 1000) : 0;
    const int64_t K = 1000 - H;
    unsigned x = 0;
    for (unsigned F = 0; F < sourcePixels && x < destinationPixels; ++F) {
      // The same split across the line: with u = 2.5 and x = 0, G is 1.5, so pixels 0 and 1 count
      // in full and pixel 2 passes J = 500 to the next column.
      const float G = float(x + 1) * u - 1;
      const unsigned char *px = src + size_t(F) * 3;
      if (float(F) < G) {
        for (int k = 0; k < 3; ++k) {
          if (straddles) {
            cur[x * 3 + k] += K * px[k];
            next[x * 3 + k] += H * px[k];
          } else {
            cur[x * 3 + k] += 1000 * px[k];
          }
        }
        continue;
      }
      const int64_t J = int64_t((float(F) - G) * 1000);
      for (int k = 0; k < 3; ++k) {
        if (straddles) {
          cur[x * 3 + k] += K * (1000 - J) / 1000 * px[k];
          next[x * 3 + k] += H * (1000 - J) / 1000 * px[k];
          cur[(x + 1) * 3 + k] += K * J / 1000 * px[k];
          // Plain assignment is enough: next is all zero when a straddling line starts, and this
          // is the first share for column x + 1.
          next[(x + 1) * 3 + k] = H * J / 1000 * px[k];
        } else {
          cur[x * 3 + k] += (1000 - J) * px[k];
          cur[(x + 1) * 3 + k] += J * px[k];
        }
      }
      // On a straddling line the pixel is now complete, since later source pixels add only to the
      // columns after x.
      if (straddles) write(x, cur);
      ++x;
    }
    if (straddles) {
      if (x < destinationPixels) write(destinationPixels - 1, cur);
      std::fill(cur.begin(), cur.end(), 0);
      std::swap(cur, next);
      ++o;
      E += w;
    }
  }
  // Rounding in E can leave the last output line open when the source runs out; it is written
  // here.
  if (o < t)
    for (unsigned x = 0; x < destinationPixels; ++x) write(x, cur);
}

}  // namespace

// Scales one block and returns the number of lines written to destination. The blocks of a page
// must come in order with the same width, depth and factors, because the line counts and carried
// rows continue from the call before.
unsigned ScaleProcess(const unsigned char *source, unsigned sourcePixels, unsigned sourceLines,
                      unsigned char *destination, unsigned destinationPixels, double xFactor, double yFactor,
                      unsigned short bitsPerPixel) {
  Scaler &s = g_Scaler;
  if (!source) {
    s = Scaler();
    return 0;
  }
  if (yFactor <= 0 || xFactor <= 0 || sourcePixels == 0) return 0;
  const unsigned n = bitsPerPixel < 8 ? 1u : bitsPerPixel / 8u;
  const size_t m = size_t(sourcePixels) * n;
  if (!s.active) {
    s = Scaler();
    s.active = true;
  }
  // The difference of two running totals keeps rounding from adding up: blocks of 10 lines at 0.75
  // give 7, 8 and 7 lines.
  unsigned t = Floor((double(s.scancount) + sourceLines) * yFactor) - Floor(double(s.scancount) * yFactor);
  const uint32_t c = std::min<uint32_t>(s.scancount - std::min(s.scancount, Floor(s.linecount / yFactor)),
                                        s.carryLines);
  // Bilinear looks at no more than four source pixels per output pixel, so below half size it
  // would pass over others; AreaAverage counts them in.
  const bool area = bitsPerPixel == 24 && xFactor < 0.5 && yFactor < 0.5;
  if (area) {
    AreaAverage(source, sourcePixels, sourceLines, destination, destinationPixels, t);
  } else {
    if (c == 0) t -= std::min<unsigned>(t, unsigned(yFactor));
    Bilinear(source, sourcePixels, sourceLines, destination, destinationPixels, xFactor, yFactor, n, c, t);
    // Carry the block's lines the next output line still needs.
    const uint32_t h = Floor(s.linecount / yFactor);
    const double vd = (double(t) + s.linecount) / yFactor - h - c;
    uint32_t v = Floor(vd);
    std::vector<uint8_t> carry;
    const size_t maxLines = std::max<size_t>(1, kCarryBytes / std::max<size_t>(m, 1));
    if (v < c) {
      // Still needs some of the carried lines as well.
      carry.assign(s.carry.begin() + ptrdiff_t(size_t(v) * m), s.carry.begin() + ptrdiff_t(size_t(c) * m));
      v = 0;
    } else {
      v -= c;
    }
    if (v < sourceLines) carry.insert(carry.end(), source + size_t(v) * m, source + size_t(sourceLines) * m);
    if (carry.size() / m > maxLines) carry.erase(carry.begin(), carry.end() - ptrdiff_t(maxLines * m));
    s.carry.swap(carry);
    s.carryLines = uint32_t(s.carry.size() / m);
  }
  // Both counts move on last, because Bilinear and the carry step work out h from the old
  // linecount.
  s.scancount += sourceLines;
  s.linecount += t;
  return t;
}

}  // namespace compact
