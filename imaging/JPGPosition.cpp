// Content position detection: per-column and per-line counts of content
// pixels over the strips of a page (background level of each column learnt
// from the top lines, and edges against the line a fixed distance below),
// and the first and last position where a count window passes a threshold.
#include <stdlib.h>

#include "JPGCommon.h"
#include "JPGMemory.h"
#include "JPGPVJpegCrop.h"

namespace pictova {

namespace {

const char kUnit[] = "./JPGJpeg";
#define LOG(level, ...) PV_MDBG(kUnit, (level), __VA_ARGS__)

constexpr double kBackgroundInches = 0.05;  // top lines that teach the background
constexpr double kBandMarginInches = 0.8;   // bands start this far from the edges
constexpr double kBandCentreInches = 0.6;   // ... and end this far from the centre
constexpr int kFlatVariance = 140;          // a band below this variance is flat
constexpr int kLevelTolerance = 23;         // columns and bands this close to the level are background
constexpr int kBackgroundDifference = 40;   // content against the background
constexpr int kEdgeDifference = 20;         // content against the line below

struct Luma {
  long bpp;
  int pos[4];
  int at(const uint8_t *line, long x) const {
    const uint8_t *p = line + x * bpp;
    if (bpp == 1) return p[0];
    return (p[pos[0]] + 2 * p[pos[1]] + p[pos[2]]) >> 2;
  }
};

// Mean and variance of the column means of a band of columns [from, to).
bool bandFlat(const int32_t *mean, long from, long to, int *level) {
  const long n = to - from;
  if (n < 1) return false;
  int64_t sum = 0;
  for (long x = from; x < to; ++x) sum += mean[x];
  const int64_t m = (sum + (n >> 1)) / n;
  int64_t var = n >> 1;
  for (long x = from; x < to; ++x) var += (mean[x] - m) * (mean[x] - m);
  var /= n;
  *level = static_cast<int>(m);
  return var < kFlatVariance;
}

// The background of every column from the first lines of the page.
void learnBackground(const uint8_t *strip, const Luma &luma, long width, long bytesPerLine, long B, long xres,
                     int32_t *background) {
  for (long x = 0; x < width; ++x) {
    int64_t s = 0;
    for (long y = 0; y < B; ++y) s += luma.at(strip + y * bytesPerLine, x);
    background[x] = static_cast<int32_t>((s + (B >> 1)) / B);
  }
  const long m = static_cast<long>(xres * kBandMarginInches + 0.5);
  const long c = static_cast<long>(xres * kBandCentreInches + 0.5);
  const long half = width >> 1;
  if (4 * m + 2 * c >= width) return;
  int left = 0, right = 0;
  const bool lf = bandFlat(background, m, half - c, &left);
  const bool rf = bandFlat(background, half + c, width - m, &right);
  int level;
  if (lf && rf)
    level = abs(left - right) <= kLevelTolerance ? (left + right) >> 1 : left;
  else if (lf)
    level = left;
  else if (rf)
    level = right;
  else
    return;
  for (long x = 0; x < width; ++x)
    if (abs(background[x] - level) > kLevelTolerance) background[x] = -1;
}

}  // namespace

int32_t jpgPositionHistogram(const uint8_t *pStrip, long bitsPerSample, long bytesPerPixel, long channelSeq,
                             long width, long height, long bytesPerLine, long xResolution, long yResolution,
                             long posY, long lines, long distance, int32_t *columnCounts, int32_t *lineCounts,
                             int32_t *background) {
  LOG(0x80000004, "In");
  if (posY >= height - distance) {
    LOG(0x80000004, "Out");
    return JPGMsg_Ok;
  }
  if (!pStrip || bitsPerSample != 8 || (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) ||
      width < 1 || height < 1 || bytesPerLine < bytesPerPixel * width || xResolution < 1 || yResolution < 1 ||
      posY < 0 || lines < 1 || distance < 1 || distance >= lines || !columnCounts || !lineCounts)
    return JPGMsg_BadArg;
  Luma luma{bytesPerPixel, {0, 0, 0, 0}};
  if (bytesPerPixel > 1) {
    const int32_t rc = jpgGetRGBChannelSequence(bytesPerPixel, channelSeq, luma.pos);
    if (rc != JPGMsg_Ok) return rc;
  }
  long B = static_cast<long>(yResolution * kBackgroundInches + 0.5);
  const bool bgTest = background && B > 0;
  const long n = lines < height - posY ? lines : height - posY;
  if (posY == 0 && bgTest) {
    if (B > n) B = n;
    learnBackground(pStrip, luma, width, bytesPerLine, B, xResolution, background);
  }
  for (long i = 0; i < n; ++i) {
    const bool edge = i < n - distance;
    if (!edge && !bgTest) continue;
    const uint8_t *line = pStrip + i * bytesPerLine;
    const uint8_t *below = edge ? pStrip + (i + distance) * bytesPerLine : nullptr;
    int32_t count = 0;
    for (long x = 0; x < width; ++x) {
      const int L = luma.at(line, x);
      const bool content = (bgTest && background[x] != -1 && abs(background[x] - L) >= kBackgroundDifference) ||
                           (edge && abs(luma.at(below, x) - L) >= kEdgeDifference);
      if (content) {
        ++columnCounts[x];
        ++count;
      }
    }
    lineCounts[posY + i] += count;
  }
  LOG(0x80000004, "Out");
  return JPGMsg_Ok;
}

int32_t jpgGetPosition(const int32_t *counts, long n, long k, long threshold, long minSize, long *pFirst,
                       long *pLast) {
  LOG(0x80000004, "In");
  if (!counts || n < 1 || k < 0 || threshold < 0 || minSize < 1 || !pFirst || !pLast) {
    if (pFirst) *pFirst = 0;
    if (pLast) *pLast = n;
    return JPGMsg_BadArg;
  }
  // Window sums; entries outside the array count as 0.
  int64_t s = 0;
  for (long j = 0; j <= k && j < n; ++j) s += counts[j];
  long first = -1, last = -1;
  for (long p = 0; p < n; ++p) {
    if (s >= threshold) {
      if (first < 0) first = p;
      last = p + 1;
    }
    if (p + k + 1 < n) s += counts[p + k + 1];
    if (p - k >= 0) s -= counts[p - k];
  }
  if (first < 0) first = 0, last = n;
  if (last - first < minSize) first = 0, last = n;
  *pFirst = first;
  *pLast = last;
  LOG(0x80000004, "nPos1=%d, nPos2=%d", static_cast<int>(first), static_cast<int>(last));
  LOG(0x80000004, "Out");
  return JPGMsg_Ok;
}

}  // namespace pictova
