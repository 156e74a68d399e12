// The reference the scaled pages of the end-to-end tests are held to: the
// simulator's smooth page sampled bilinearly at the application's pixel
// centres.
#ifndef E2E_STAGE_REFERENCE_H
#define E2E_STAGE_REFERENCE_H

#include <stdint.h>

#include <algorithm>
#include <cmath>

#include "ScannerModel.h"
#include "kzlld.h"

namespace e2e {

// Byte `byte` of line `line` of the application's page `p`, scaled from a
// device page of devicePixels x deviceLines pixels of `channels` bytes.
inline double ReferenceResize(const SCANPARAMETER_UNION &p, uint32_t devicePixels, uint32_t deviceLines,
                              uint32_t channels, uint32_t line, uint32_t byte, uint32_t side) {
  const uint32_t x = byte / channels, c = byte % channels;
  const double sx = (x + 0.5) * double(devicePixels) / p.PixelNum - 0.5;
  const double sy = (line + 0.5) * double(deviceLines) / p.LineNum - 0.5;
  auto at = [&](double fx, double fy) {
    long ix = std::lround(std::floor(fx)), iy = std::lround(std::floor(fy));
    ix = std::max(0L, std::min(ix, long(devicePixels) - 1));
    iy = std::max(0L, std::min(iy, long(deviceLines) - 1));
    return double(sim::SmoothPageByte(side, uint32_t(iy), uint32_t(ix) * channels + c, channels));
  };
  const double wx = sx - std::floor(sx), wy = sy - std::floor(sy);
  return (1 - wy) * ((1 - wx) * at(sx, sy) + wx * at(sx + 1, sy)) + wy * ((1 - wx) * at(sx, sy + 1) + wx * at(sx + 1, sy + 1));
}

}  // namespace e2e

#endif
