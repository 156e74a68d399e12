// The three scalers: nearest neighbour, bilinear (23-bit fixed-point
// weights) and the per-block high quality scale up.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "engine/CImageProcess.h"
#include "engine/CImageProcess_Internal.h"

namespace kz {

using namespace ip;

namespace {

constexpr int64_t kOne = int64_t(1) << 23;  // fixed-point 1.0

// Geometry every scaler divides by; false refuses the stage.
bool ScaleGeometryValid(const CImageProcess_Parameter_Scale *p, bool vertical) {
  if (p->dwSrcWidth == 0 || p->dwDestWidth == 0) return false;
  if (!vertical) return p->dwSrcLength != 0;
  if (p->blYRateFraction) return p->dwYRateFraction[0] != 0 && p->dwYRateFraction[1] != 0;
  return p->dwSrcLength != 0;
}

// Output lines of a block of c input lines: the growth of the page's output
// total, total in x dest / src lines (at least one line once any line came
// in) or total in x numerator / denominator. False on a count that cannot be
// real.
bool CountOutputLines(const CImageProcess_Parameter_Scale *p, uint64_t c, uint64_t &totalIn,
                      uint64_t &totalOut, uint64_t &k) {
  // Both modes count on the page's running totals: a per-block count in
  // fraction mode would drop the fraction of a line at every block.
  uint64_t prod;
  totalIn += c;
  if (!Mul(totalIn, p->blYRateFraction ? p->dwYRateFraction[0] : p->dwDestLength, prod)) return false;
  uint64_t out = prod / (p->blYRateFraction ? p->dwYRateFraction[1] : p->dwSrcLength);
  if (!p->blYRateFraction && totalIn > 0 && out < 1) out = 1;
  k = out - totalOut;
  totalOut = out;
  return true;
}

struct NearestPrivate {
  uint64_t qwTotalIn, qwTotalOut;
  uint64_t qwIndexCount;
  uint32_t *pIndex;  // byte indices (bit indices at 1 bit per pixel)
  uint64_t qwLinesBefore, qwOutBefore;
  uint64_t qwHistory;  // lines kept from earlier blocks
  uint8_t *pHistory;
};

struct BilinearPrivate {
  uint64_t qwTotalIn, qwTotalOut;
  uint64_t qwLinesBefore;  // input lines of the page before this block
  uint64_t qwOutBefore;    // output lines of the page before this block
  double dStep;
  uint64_t qwHistory;  // lines
  uint64_t qwDestBytes;
  uint32_t *pTapIndex;  // two taps per destination byte
  int32_t *pTapWeight;
  int32_t *pResampled;
  int64_t *pAccumulator;
  uint8_t *pHistory;
};

}  // namespace

// ---- 0x14 Nearest Scale ----

void CImageProcess::InitNearestScale(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_Scale *p = Param<CImageProcess_Parameter_Scale>(s);
  NearestPrivate *q = NewPrivate<NearestPrivate>(s);
  if (!q) return;
  const uint32_t bpp = p->dwBitsPerPixel;
  if (!ScaleGeometryValid(p, true) || (bpp != 1 && bpp != 8 && bpp != 24)) {
    s->lError = KZ_PARAMETER_ERROR;
    return;
  }
  const uint64_t n = bpp == 24 ? 3 : 1;
  q->qwIndexCount = uint64_t(p->dwDestWidth) * n;
  q->pIndex = NewArray<uint32_t>(s, q->qwIndexCount);
  if (!q->pIndex) return;
  // Output lines may take a source line of the previous block: keep
  // ceil(step) + 1 lines of history.
  const double step = p->blYRateFraction ? static_cast<double>(p->dwYRateFraction[1]) / p->dwYRateFraction[0]
                                         : static_cast<double>(p->dwSrcLength) / p->dwDestLength;
  q->qwHistory = static_cast<uint64_t>(ceil(step)) + 1;
  uint64_t historyBytes;
  if (step > 65536 || !Mul(q->qwHistory, uint64_t(bpp) * p->dwSrcWidth / 8, historyBytes)) {
    s->lError = KZ_PARAMETER_ERROR;
    return;
  }
  q->pHistory = NewArray<uint8_t>(s, historyBytes);
  if (!q->pHistory) return;
  const float r = static_cast<float>(static_cast<double>(p->dwSrcWidth) / p->dwDestWidth);
  for (uint64_t i = 0; i < p->dwDestWidth; ++i) {
    float prod = r * static_cast<float>(i);
    uint64_t src = static_cast<uint64_t>(trunc(static_cast<double>(prod) + 0.5));
    // Enlarging can round the last position one pixel past the line.
    if (src >= p->dwSrcWidth) src = p->dwSrcWidth - 1;
    for (uint64_t j = 0; j < n; ++j) q->pIndex[i * n + j] = static_cast<uint32_t>(n * src + j);
  }
}

void CImageProcess::ResetNearestScale(CImageProcess_StageInformation *s) {
  NearestPrivate *q = Private<NearestPrivate>(s);
  q->qwTotalIn = q->qwTotalOut = 0;
  q->qwLinesBefore = q->qwOutBefore = 0;
}

void CImageProcess::TerminateNearestScale(CImageProcess_StageInformation *s) {
  NearestPrivate *q = Private<NearestPrivate>(s);
  if (q) {
    free(q->pIndex);
    free(q->pHistory);
    q->pIndex = nullptr;
    q->pHistory = nullptr;
  }
}

void CImageProcess::DoNearestScale(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_Scale *p = Param<CImageProcess_Parameter_Scale>(s);
  NearestPrivate *q = Private<NearestPrivate>(s);
  const uint64_t bpp = p->dwBitsPerPixel;
  const uint64_t srcLine = bpp * p->dwSrcWidth / 8, dstLine = bpp * p->dwDestWidth / 8;
  const uint64_t c = Lines(s->dwInputLength, srcLine);
  uint64_t k, total;
  if (!CountOutputLines(p, c, q->qwTotalIn, q->qwTotalOut, k) || !Mul(k, dstLine, total)) {
    s->lError = KZ_PARAMETER_ERROR;
    return;
  }
  if (!Output(s, total)) return;
  const double step = p->blYRateFraction ? static_cast<double>(p->dwYRateFraction[1]) / p->dwYRateFraction[0]
                                         : static_cast<double>(p->dwSrcLength) / p->dwDestLength;
  // Output line o of the page takes source line trunc(step x o + 0.5) of the
  // page (o x src / dest when enlarging), so that a page gives the same lines
  // whatever its block split. A line not yet arrived (enlarging at a block's
  // end) is the block's last.
  const uint64_t L = q->qwLinesBefore, H = q->qwHistory;
  const uint8_t *previous = nullptr;
  for (uint64_t i = 0; i < k; ++i) {
    const uint64_t o = q->qwOutBefore + i;
    uint64_t g;
    if (step < 1)  // enlarging: o x src / dest lines, repeating lines evenly
      g = p->blYRateFraction ? o * p->dwYRateFraction[1] / p->dwYRateFraction[0]
                             : o * p->dwSrcLength / p->dwDestLength;
    else
      g = static_cast<uint64_t>(trunc(step * static_cast<double>(o) + 0.5));
    if (g >= L + c) g = L + c - 1;
    const uint8_t *in;
    if (g >= L) {
      in = s->pInput + (g - L) * srcLine;
    } else {
      uint64_t back = std::min(L - g, H);
      in = q->pHistory + (H - back) * srcLine;
    }
    uint8_t *out = s->pOutput + i * dstLine;
    if (in == previous) {
      memcpy(out, out - dstLine, dstLine);
      continue;
    }
    previous = in;
    if (bpp == 1) {
      memset(out, 0, dstLine);
      uint64_t bits = std::min<uint64_t>(dstLine * 8, q->qwIndexCount);
      for (uint64_t j = 0; j < bits; ++j) {
        uint32_t b = q->pIndex[j];
        if (in[b >> 3] & (0x80u >> (b & 7))) out[j >> 3] = static_cast<uint8_t>(out[j >> 3] | (0x80u >> (j & 7)));
      }
    } else {
      for (uint64_t j = 0; j < dstLine; ++j) out[j] = in[q->pIndex[j]];
    }
  }
  // Keep the block's last H lines as the history.
  if (c >= H) {
    memcpy(q->pHistory, s->pInput + (c - H) * srcLine, H * srcLine);
  } else if (c > 0) {
    memmove(q->pHistory, q->pHistory + c * srcLine, (H - c) * srcLine);
    memcpy(q->pHistory + (H - c) * srcLine, s->pInput, c * srcLine);
  }
  q->qwLinesBefore += c;
  q->qwOutBefore += k;
}

// ---- 0x13 Bilinear Scale ----

void CImageProcess::InitBiLinearScale(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_Scale *p = Param<CImageProcess_Parameter_Scale>(s);
  BilinearPrivate *q = NewPrivate<BilinearPrivate>(s);
  if (!q) return;
  const uint32_t bpp = p->dwBitsPerPixel;
  if (!ScaleGeometryValid(p, true) || (bpp != 8 && bpp != 24) ||
      (!p->blYRateFraction && p->dwDestLength == 0)) {
    s->lError = KZ_PARAMETER_ERROR;
    return;
  }
  const uint64_t n = bpp / 8, srcW = p->dwSrcWidth, destW = p->dwDestWidth;
  if (p->blYRateFraction) {
    q->qwHistory = static_cast<uint64_t>(static_cast<double>(p->dwYRateFraction[1]) / p->dwYRateFraction[0]) + 1;
    q->dStep = static_cast<double>(p->dwYRateFraction[1]) / p->dwYRateFraction[0];
  } else {
    q->qwHistory = static_cast<uint64_t>(static_cast<double>(p->dwSrcLength) / p->dwDestLength) + 1;
    q->dStep = p->dwDestLength > 1 ? static_cast<double>(p->dwSrcLength - 1) / (p->dwDestLength - 1) : 0.0;
  }
  q->qwDestBytes = destW * n;
  q->pTapIndex = NewArray<uint32_t>(s, 2 * q->qwDestBytes);
  if (!q->pTapIndex) return;
  q->pTapWeight = NewArray<int32_t>(s, 2 * q->qwDestBytes);
  if (!q->pTapWeight) return;
  q->pResampled = NewArray<int32_t>(s, q->qwDestBytes);
  if (!q->pResampled) return;
  q->pAccumulator = NewArray<int64_t>(s, q->qwDestBytes);
  if (!q->pAccumulator) return;
  uint64_t historyBytes;
  if (!Mul(q->qwHistory, n * srcW, historyBytes)) {
    s->lError = KZ_PARAMETER_ERROR;
    return;
  }
  q->pHistory = NewArray<uint8_t>(s, historyBytes);
  if (!q->pHistory) return;
  const double rx = static_cast<double>(srcW) / destW;
  for (uint64_t i = 0; i < destW; ++i) {
    double x = static_cast<double>(i) * rx;
    for (uint64_t j = 0; j < n; ++j) {
      uint64_t d = 2 * (i * n + j);
      if (x > static_cast<double>(srcW - 1)) {
        q->pTapIndex[d] = static_cast<uint32_t>(n * (srcW - 1) + j);
        q->pTapWeight[d] = static_cast<int32_t>(kOne);
        q->pTapIndex[d + 1] = q->pTapIndex[d];
        q->pTapWeight[d + 1] = 0;
      } else {
        double t = trunc(x);
        uint64_t ti = static_cast<uint64_t>(t);
        q->pTapIndex[d] = static_cast<uint32_t>(n * ti + j);
        q->pTapWeight[d] = static_cast<int32_t>(trunc((1 - (x - t)) * kOne));
        // At the last pixel the second tap has weight 0; keep it on the line.
        uint64_t t1 = ti + 1 < srcW ? ti + 1 : ti;
        q->pTapIndex[d + 1] = static_cast<uint32_t>(n * t1 + j);
        q->pTapWeight[d + 1] = static_cast<int32_t>(trunc((x - t) * kOne));
      }
    }
  }
}

void CImageProcess::ResetBiLinearScale(CImageProcess_StageInformation *s) {
  BilinearPrivate *q = Private<BilinearPrivate>(s);
  q->qwTotalIn = q->qwTotalOut = 0;
  q->qwLinesBefore = q->qwOutBefore = 0;
}

void CImageProcess::TerminateBiLinearScale(CImageProcess_StageInformation *s) {
  BilinearPrivate *q = Private<BilinearPrivate>(s);
  if (!q) return;
  free(q->pTapIndex);
  free(q->pTapWeight);
  free(q->pResampled);
  free(q->pAccumulator);
  free(q->pHistory);
  q->pTapIndex = nullptr;
  q->pTapWeight = nullptr;
  q->pResampled = nullptr;
  q->pAccumulator = nullptr;
  q->pHistory = nullptr;
}

void CImageProcess::DoBiLinearScale(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_Scale *p = Param<CImageProcess_Parameter_Scale>(s);
  BilinearPrivate *q = Private<BilinearPrivate>(s);
  const uint64_t n = p->dwBitsPerPixel / 8;
  const uint64_t srcLine = n * p->dwSrcWidth, dstLine = q->qwDestBytes, H = q->qwHistory;
  const uint64_t c = Lines(s->dwInputLength, srcLine);
  uint64_t k, total;
  if (!CountOutputLines(p, c, q->qwTotalIn, q->qwTotalOut, k) || !Mul(k, dstLine, total)) {
    s->lError = KZ_PARAMETER_ERROR;
    return;
  }
  if (!Output(s, total)) return;

  // The vertical position of an output line is taken from its line number
  // in the page, relative to this block's first line, so that a page gives
  // the same lines whatever its block split; positions before the block
  // (negative y) interpolate with the history lines.
  const double last = static_cast<double>(c) - 1;
  const uint8_t *resampledLine = nullptr;
  for (uint64_t o = 0; o < k; ++o) {
    double y = static_cast<double>(q->qwOutBefore + o) * q->dStep - static_cast<double>(q->qwLinesBefore);
    int64_t taps[2];
    int64_t weights[2];
    int count;
    if (y > last) {
      taps[0] = static_cast<int64_t>(c) - 1;
      weights[0] = kOne;
      count = 1;
    } else {
      double t = floor(y);
      taps[0] = static_cast<int64_t>(t);
      taps[1] = taps[0] + 1;
      weights[0] = static_cast<int64_t>(trunc((1 - (y - t)) * kOne));
      weights[1] = static_cast<int64_t>(trunc((1 - (t + 1 - y)) * kOne));
      count = 2;
    }
    memset(q->pAccumulator, 0, dstLine * sizeof(int64_t));
    for (int i = 0; i < count; ++i) {
      if (weights[i] == 0) continue;
      const uint8_t *line;
      if (taps[i] >= 0) {
        uint64_t t = std::min<uint64_t>(static_cast<uint64_t>(taps[i]), c - 1);
        line = s->pInput + t * srcLine;
      } else {
        int64_t h = static_cast<int64_t>(H) + taps[i];
        line = q->pHistory + static_cast<uint64_t>(h < 0 ? 0 : h) * srcLine;
      }
      if (line != resampledLine) {
        for (uint64_t d = 0; d < dstLine; ++d)
          q->pResampled[d] = static_cast<int32_t>(line[q->pTapIndex[2 * d]] * q->pTapWeight[2 * d] +
                                                  line[q->pTapIndex[2 * d + 1]] * q->pTapWeight[2 * d + 1]);
        resampledLine = line;
      }
      for (uint64_t d = 0; d < dstLine; ++d) q->pAccumulator[d] += weights[i] * (q->pResampled[d] >> 23);
    }
    uint8_t *out = s->pOutput + o * dstLine;
    for (uint64_t d = 0; d < dstLine; ++d) out[d] = Clamp255(q->pAccumulator[d] >> 23);
  }
  q->qwLinesBefore += c;
  q->qwOutBefore += k;

  // Keep the block's last H lines as the history.
  if (c >= H) {
    memcpy(q->pHistory, s->pInput + (c - H) * srcLine, H * srcLine);
  } else if (c > 0) {
    memmove(q->pHistory, q->pHistory + c * srcLine, (H - c) * srcLine);
    memcpy(q->pHistory + (H - c) * srcLine, s->pInput, c * srcLine);
  }
}

// ---- 0x15 High Quality Scale up ----

void CImageProcess::InitHighQualityScaleUp(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_Scale *p = Param<CImageProcess_Parameter_Scale>(s);
  if (!ScaleGeometryValid(p, false) || p->dwDestLength == 0 || p->dwBitsPerPixel < 8 ||
      p->dwBitsPerPixel % 8 != 0)
    s->lError = KZ_PARAMETER_ERROR;
}
void CImageProcess::ResetHighQualityScaleUp(CImageProcess_StageInformation *) {}

void CImageProcess::DoHighQualityScaleUp(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_Scale *p = Param<CImageProcess_Parameter_Scale>(s);
  const uint64_t bpb = p->dwBitsPerPixel / 8;
  const uint64_t srcW = p->dwSrcWidth, destW = p->dwDestWidth;
  const uint64_t srcLine = srcW * bpb, dstLine = destW * bpb;
  const uint64_t c = Lines(s->dwInputLength, srcLine);
  uint64_t prod, k, total;
  if (!Mul(c, p->dwDestLength, prod)) {
    s->lError = KZ_PARAMETER_ERROR;
    return;
  }
  k = prod / p->dwSrcLength;
  if (!Mul(k, dstLine, total)) {
    s->lError = KZ_PARAMETER_ERROR;
    return;
  }
  if (!Output(s, total)) return;
  const double ry = static_cast<double>(p->dwSrcLength) / p->dwDestLength;
  const double rx = static_cast<double>(srcW) / destW;
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t src = static_cast<uint64_t>(trunc(static_cast<double>(i) * ry));
    if (src > c - 1) src = c - 1;
    const uint8_t *in = s->pInput + src * srcLine;
    uint8_t *out = s->pOutput + i * dstLine;
    for (uint64_t j = 0; j < destW; ++j) {
      uint64_t x = static_cast<uint64_t>(trunc(static_cast<double>(j) * rx));
      if (x > srcW - 1) x = srcW - 1;
      memcpy(out + j * bpb, in + x * bpb, bpb);
    }
  }
}

}  // namespace kz
