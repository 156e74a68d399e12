/*
 * Turns the application's scan request into one the device can carry out, and lists the image
 * stages that turn the device's data back into what was asked for. RunModelNormaliser writes
 * NewScanParameter, blScale and the cut widths from APScanParameter. The list builders compare
 * those two parameter sets, so they need the normaliser to have run first. Models differ through
 * the NormaliserRules they pass in. The gamma and duplex helpers at the end stand apart from this
 * path.
 */
#include "ModelRules.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "log/DbgPrint.h"

namespace kz {

namespace {

// Drops the top byte, which carries variants of a mode: 0xA000004 and 0x8000004 both give 4.
uint32_t Low24(uint32_t mode) { return mode & 0xFFFFFFu; }

bool ResolutionStays(const uint16_t *stays, uint16_t xres) {
  for (const uint16_t *s = stays; s && *s; ++s) {
    if (*s == xres) return true;
  }
  return false;
}

// XRes alone decides. A listed XRes leaves YRes as requested, even when the two differ. The step
// table must end with a row of limit 0xFFFF, since nothing else stops the search.
bool FixedResolution(SCANPARAMETER_UNION &d, const NormaliserRules &r) {
  if (ResolutionStays(r.stays, d.XRes)) return false;
  const ResolutionStep *step = r.steps;
  while (step->upTo != 0xFFFF && d.XRes > step->upTo) ++step;
  d.XRes = step->x;
  d.YRes = step->y;
  return true;
}

}  // namespace

// Picks a pair from the resolution table in the inquiry record and returns whether the request has
// to change. Without a usable table, or when no pair passes the limits, the fixed steps of the
// rules decide instead.
bool ChooseDynamicResolution(CScanner &s, SCANPARAMETER_UNION &d, const NormaliserRules &rules) {
  const KZ_InquiryData_UNION &inq = s.InquiryData;
  // The reported length is capped at the record's size, so the bounds test on the table also keeps
  // every pair read inside raw.
  const uint32_t stored = std::min<uint32_t>(s.GetInquiryStoredLength(), sizeof inq.raw);
  const uint16_t type = inq.ScanMethodBits();
  DbgPrintf(2, "***Dyn DeviceType: 0x%x", type);
  uint32_t maximum;
  uint32_t position;
  if ((type & 0x20) && d.ScanMethod == 0) {
    DbgPrintf(2, "***Dyn ADF+FB & ScnFB");
    maximum = inq.MaxYResolutionMethod0();
    KZ_InquiryDataEAT_VER2 eat;
    memset(&eat, 0, sizeof eat);
    if (inq.HasExtendedTable()) s.GetInquiryDataEAT(&eat);
    position = eat.FlatbedResolutionTable();
  } else if ((type & 0x80) && d.ScanMethod == 0) {
    DbgPrintf(2, "***Dyn FB & ScnFB");
    maximum = inq.MaxYResolutionMethod0();
    position = inq.BE16(64);
  } else {
    DbgPrintf(2, "***Dyn others & ScnADF");
    maximum = inq.MaxYResolution();
    position = inq.BE16(64);
  }
  // The table counts only when its count and pairs lie within the record.
  const uint32_t count = position != 0 && position < stored ? inq.raw[position] : 0;
  DbgPrintf(2, "***Dyn res count: %d", static_cast<int>(count));
  // The table is one count byte followed by four bytes per pair: at position 100 with 3 pairs it
  // needs 113 stored bytes.
  if (position == 0 || position + 1 + 4 * count > stored) {
    DbgPrintf(2, "***Dyn read res addr failed");
    return FixedResolution(d, rules);
  }
  if (count == 0) return FixedResolution(d, rules);

  const uint32_t minimum = inq.MinResolution();
  const uint32_t reqX = d.XRes, reqY = d.YRes;
  // A limit of 0 lets the matching pair win. With scale-up it equals the requested X, which makes
  // the search below take the pair before the match: for a table of 200, 300 and 600, a request of
  // 300 is scanned at 200 and enlarged.
  uint32_t limit = 0;
  if (s.blScaleUp) {
    DbgPrintf(2, "***Dyn scale up enabled");
    if (reqX >= minimum && reqX <= maximum) {
      limit = reqX;
      DbgPrintf(2, "***Dyn scale up limit set: %d", static_cast<int>(limit));
    }
  }
  auto pairX = [&](uint32_t i) -> uint32_t { return inq.BE16(position + 1 + 4 * i); };
  auto pairY = [&](uint32_t i) -> uint32_t { return inq.BE16(position + 3 + 4 * i); };

  bool chosen = false, changed = false;
  uint32_t cx = 0, cy = 0;
  auto choose = [&](uint32_t i) {
    cx = pairX(i);
    cy = pairY(i);
    chosen = true;
  };
  // The search relies on pairs in ascending order. With 200, 300 and 600 and no scale-up, a
  // request of 250 by 250 passes over 200 and takes 300; a request of 1000 reaches the last pair
  // and takes 600.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t x = pairX(i), y = pairY(i);
    const bool last = i + 1 == count;
    const uint32_t previous = i == 0 ? 0 : i - 1;
    if (x < minimum || y < minimum) continue;
    if (x > maximum || y > maximum) {
      // The first pair above the maximum ends the search. If nothing was chosen, the maximum
      // itself serves for both axes: pairs 200 and 600 with a maximum of 400 turn a request of 300
      // into 400 by 400.
      if (!chosen) {
        cx = cy = maximum;
        chosen = true;
        changed = cx != reqX || cy != reqY;
      }
      break;
    }
    if (reqX < x) {
      if (chosen) continue;
      if (reqY <= y) {
        choose(reqX > limit ? i : previous);
        changed = true;
      } else if (last) {
        choose(i);
        changed = true;
      }
    } else if (reqX == x) {
      // A pair with the right X but another Y is only provisional. A later pair with the same X
      // replaces it, and one that matches both ends the search.
      const bool here = limit < reqX;
      choose(here ? i : previous);
      if (reqY == y) {
        changed = !here;
        break;
      }
      changed = true;
    } else if (!chosen && last) {
      choose(i);
      changed = true;
    }
  }
  if (!chosen || cx == 0 || cy == 0) {
    // No pair passes the limits: the fixed rule.
    return FixedResolution(d, rules);
  }
  d.XRes = uint16_t(cx);
  d.YRes = uint16_t(cy);
  return changed;
}

// Starts from a fresh copy of the application's request, so results of an earlier run do not add
// up. Resolution comes first, then mode, then width and line count, because the later sizes are
// computed from the resolution and bit depth settled before them.
void RunModelNormaliser(CScanner &s, const NormaliserRules &r) {
  s.NewScanParameter = s.APScanParameter;
  SCANPARAMETER_UNION &d = s.NewScanParameter;
  const SCANPARAMETER_UNION &a = s.APScanParameter;
  s.dwNewLength = d.Length;
  s.dwNewLineNum = d.LineNum;
  s.dwAddedLines = s.dwCutLeft = s.dwCutRight = 0;
  s.ApplyBackgroundLines();

  s.blScale = 0;
  bool changed = r.dynamicResolution ? ChooseDynamicResolution(s, d, r) : FixedResolution(d, r);
  // Only a new resolution asks for scaling here. The mode changes below set changed alone, which
  // makes the width be recomputed without scaling the image.
  if (changed) s.blScale = 1;

  if ((d.ScanMode == 1 && s.GetFeature(KZ_FEATURE_DRIVER_HALFTONE)) || (d.ScanMode == 5 && s.GetFeature(KZ_FEATURE_DRIVER_ERROR_DIFFUSION))) {
    d.ScanMode = 2;
    d.BitsPerPixel = 8;
    d.DitherIndex = 0;
    changed = true;
  }

  if (r.irUvModes) {
    if (d.ScanMode == 0x8000002 || d.ScanMode == 6) {
      d.ScanMode = 0x8000004;
      d.BitsPerPixel = 24;
      changed = true;
    } else if (d.ScanMode == 0xA000002 || d.ScanMode == 0x8000007 || d.ScanMode == 0x9000006) {
      d.ScanMode = 0xA000004;
      d.BitsPerPixel = 24;
      changed = true;
    }
  }

  // This runs after the mode steps, so a request they turned into mode 2 is tested here as mode 2.
  // A nonzero LLDScanRealRaw in the debug configuration keeps the uncompressed mode.
  if (r.jpegStep && s.GetFeature(KZ_FEATURE_DEVICE_JPEG)) {
    long raw = 0;
    // The newest generation's models take the last line naming the key.
    bool realRaw = ReadDebugConfNumber("LLDScanRealRaw", &raw, r.dynamicResolution) && raw != 0;
    if (!realRaw) {
      uint32_t bits = s.InquiryData.ImageCompositionBits();
      if (d.ScanMode == 4 && (bits & KZ_IC_HW_JPEG_COLOR)) {
        d.ScanMode = r.jpegColorMode;
        d.BitsPerPixel = 24;
        d.Compression = 0x84;
        changed = true;
      } else if (d.ScanMode == 2 && (bits & KZ_IC_HW_JPEG_GRAY)) {
        d.ScanMode = 0x6000002;
        d.BitsPerPixel = 8;
        d.Compression = 0x84;
        changed = true;
      }
    }
  }

  uint32_t u = 1;
  if (r.unitFromApplication) {
    if (!s.DevicePixelUnit(Low24(a.ScanMode), a.BitsPerPixel, &u)) u = 1;
  } else if (!s.DevicePixelUnit(Low24(d.ScanMode), d.BitsPerPixel, &u)) {
    u = 1;
  }

  if ((s.GetFeature(KZ_FEATURE_FIXED_PIXEL_UNITS) && d.PixelNum % u != 0) || changed) {
    // Width counts 1/300 inch. A width of 2550 at 200 dpi is 1700 dots; with a unit of 32 that
    // rounds up to 1728, or down to 1696 under roundDown.
    int64_t dots = int64_t(d.Width) * d.XRes / 300;
    if (dots < 0) dots = 0;
    uint64_t g = r.roundDown ? uint64_t(dots) / u * u : (uint64_t(dots) + u - 1) / u * u;
    if (!s.blScale) {
      // Without scaling, a device line narrower than the request must be stretched. A wider one is
      // cut: 1728 dots for 1700 requested leave 28 to remove, on the left only if the rules say so
      // and ScanMethod is not 0.
      if (g < d.PixelNum) {
        s.blScale = 1;
      } else {
        uint32_t surplus = uint32_t(g - d.PixelNum);
        if (r.surplusLeft && d.ScanMethod != 0) s.dwCutLeft += surplus;
        else s.dwCutRight += surplus;
      }
    }
    d.PixelNum = uint32_t(g);
    d.BytesPerLine = uint32_t(g * d.BitsPerPixel / 8);
    // An open length keeps its open line count.
    if (s.dwNewLength != KZ_LINENUM_OPEN_LENGTH) s.dwNewLineNum = uint32_t(uint64_t(s.dwNewLength) * d.YRes / 300);
  }

  s.ApplyLineBoundaryAndWriteBack();
}

// Scaling is listed before the mode conversions, so those count application pixels. Line art,
// halftone and error diffusion are thus made from grey data already at its final size. A block
// that cannot be had leaves its stage out.
void BuildIRUVImageList(CScanner &s) {
  const SCANPARAMETER_UNION &d = s.NewScanParameter;
  const SCANPARAMETER_UNION &a = s.APScanParameter;
  CScannerStageList *list = &s.ImageStageList;
  list->dwCount = 0;
  s.IRUVStageList.dwCount = 0;

  if (s.blScale) {
    uint32_t m = d.ScanMode;
    // The device's mode counts here, not the application's: line art scanned as grey can still be
    // scaled bilinearly and gets its threshold afterwards.
    uint32_t kind = (m < 2 || m == 3 || m == 5 || s.byQualityMode == 0) ? IMAGEPROCESS_NearestScale
                                                                       : IMAGEPROCESS_BiLinearScale;
    CImageProcess_Parameter_Scale block;
    memset(&block, 0, sizeof block);
    block.dwSrcWidth = d.PixelNum;
    block.dwDestWidth = a.PixelNum;
    block.dwBitsPerPixel = d.BitsPerPixel;
    // With an open length no total line count exists, so the height is scaled by the ratio of the
    // two resolutions, for example 200/300. Otherwise real line counts are used, less the lines
    // the driver added itself.
    if (s.dwNewLineNum == KZ_LINENUM_OPEN_LENGTH || (d.CtrlMode & 5u) == 4u) {
      block.dwYRateFraction[0] = a.YRes;
      block.dwYRateFraction[1] = d.YRes;
      block.blYRateFraction = 1;
    } else {
      block.dwSrcLength = s.dwNewLineNum - s.dwAddedLines;
      block.dwDestLength = a.LineNum;
    }
    if (void *b = s.StageBlock(0, kind)) {
      memcpy(b, &block, sizeof block);
      s.AddStage(list, kind, b);
    }
    // The IRUV list gets its own copy in slot 2 with 8 bits per pixel, whatever depth the main
    // image has.
    block.dwBitsPerPixel = 8;
    if (void *b = s.StageBlock(2, kind)) {
      memcpy(b, &block, sizeof block);
      s.AddStage(&s.IRUVStageList, kind, b);
    }
  }

  if (a.ScanMode != d.ScanMode) {
    if ((d.ScanMode == 0xA000004 && a.ScanMode == 0xA000002) ||
        (d.ScanMode == 0x8000004 && a.ScanMode == 0x8000002)) {
      s.AddColorToGrayStage(0, list, IMAGEPROCESS_C24ToG8, a);
    } else if (d.ScanMode == 2) {
      if (a.ScanMode == 0) {
        auto *b = static_cast<CImageProcess_Parameter_G8ToLineart *>(s.StageBlock(0, IMAGEPROCESS_G8ToLineart));
        if (b) {
          b->Pixel = a.PixelNum;
          b->bThreshold = 0x80;
          s.AddStage(list, IMAGEPROCESS_G8ToLineart, b);
        }
      } else if (a.ScanMode == 1) {
        uint8_t pattern = 0;
        s.HalftonePatternIndex(a.DitherIndex, false, &pattern);
        auto *b = static_cast<CImageProcess_Parameter_G8ToHalftone *>(s.StageBlock(0, IMAGEPROCESS_G8ToHalftone));
        if (b) {
          b->Pixel = a.PixelNum;
          b->bTableIndex = pattern;
          s.AddStage(list, IMAGEPROCESS_G8ToHalftone, b);
        }
      } else if (a.ScanMode == 5) {
        auto *b = static_cast<CImageProcess_Parameter_Pixel *>(s.StageBlock(0, IMAGEPROCESS_G8ToErrorDiffusion));
        if (b) {
          b->Pixel = a.PixelNum;
          s.AddStage(list, IMAGEPROCESS_G8ToErrorDiffusion, b);
        }
      }
    }
  }
  s.AddWidthStage(list, a);
}

void BuildIRUVBackgroundList(CScanner &s, void *item) {
  const SCANPARAMETER_UNION &d = s.NewScanParameter;
  const SCANPARAMETER_UNION &a = s.APScanParameter;
  CScannerStageList *list = &s.BackgroundStageList;
  list->dwCount = 0;
  s.AddBackgroundWidthStage(item);

  // Modes 6 and 7 count as grey, and the top byte is ignored. An application mode of 0xA000002
  // against a device mode of 0xA000004 compares as 2 against 4 and so needs the colour-to-grey
  // stage.
  auto kind = [](uint32_t mode) {
    uint32_t k = Low24(mode);
    return (k == 6 || k == 7) ? 2u : k;
  };
  uint32_t dk = kind(d.ScanMode);
  uint32_t ak = kind(a.ScanMode);
  if (ak == dk && a.BitsPerPixel == d.BitsPerPixel) return;
  // The reduced mode goes into a copy, so the application's own parameters stay as given.
  SCANPARAMETER_UNION request = a;
  request.ScanMode = ak;
  if (dk == 4 && d.BitsPerPixel == 24) {
    if (ak == 2 && a.BitsPerPixel == 8) s.AddColorToGrayStage(1, list, IMAGEPROCESS_C24ToG8, request);
  } else if (dk == 2 && d.BitsPerPixel == 8) {
    s.AddGreyStages(1, list, request, true);
  }
}

// Builds an index curve and reads src through it. Shadow 0, highlight 200 and lowpoint 50 give a
// ramp from 50 to 200, so index 125 maps to 127; a gamma of 2 then lifts that to 180, and dst[125]
// becomes src[180].
void MakeSpecialGamma(const unsigned char *src, unsigned char *dst, float gamma, int brightness, int shadow,
                      int highlight, int lowpoint) {
  int t[256];
  int s = shadow;
  int m = s + (255 - 2 * s) * (255 - highlight) / 255;
  int b = s + lowpoint * (255 - 2 * s) / 255;
  int top = 255 - m;
  // A span of zero or less leaves no ramp to divide by; the curve is then a step, 0 below b and
  // 255 from b on.
  int span = top - b;
  for (int i = 0; i < 256; ++i) {
    if (i < b) t[i] = 0;
    else if (i >= top || span <= 0) t[i] = 255;
    else t[i] = 255 * (i - b) / span;
  }
  if (brightness != 0) {
    for (int i = 0; i < 256; ++i) {
      int v = t[i] + brightness;
      t[i] = v < 0 ? 0 : v > 255 ? 255 : v;
    }
  }
  // Zero or negative gamma counts as 1, since the exponent is its reciprocal.
  if (gamma <= 0.0f) gamma = 1.0f;
  for (int i = 0; i < 256; ++i) {
    float v = 255.0f * powf(float(t[i]) / 255.0f, 1.0f / gamma) + 0.5f;
    int n = int(v);
    t[i] = n < 0 ? 0 : n > 255 ? 255 : n;
  }
  // The copy lets src and dst be the same 256-byte table; otherwise entries already written would
  // be read again.
  unsigned char copy[256];
  memcpy(copy, src, sizeof copy);
  for (int i = 0; i < 256; ++i) dst[i] = copy[t[i]];
}

void SetDuplexLineDefaults(CScanner &s) {
  s.byQualityMode = 1;
  s.blR2EOPWithFeature23 = 0;
  s.dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  s.DuplexMode = 7;
}

// Either pointer may be null when the caller wants just the other value.
void DeMuxDuplexFromModel(const CScanner &s, unsigned char *flag, unsigned int *size) {
  if (flag) *flag = 1;
  if (size) *size = s.wDeMuxDuplex;
}

namespace {
const uint16_t kIRUVStays[] = {300, 600, 0};
const ResolutionStep kIRUVSteps[] = {{299, 300, 300}, {0xFFFF, 600, 600}};
}  // namespace

// The pixel unit follows the application's mode because the IR and UV step may raise an 8-bit
// request to 24 bits for the device.
const NormaliserRules kIRUVModelRules =
    NormaliserRules{kIRUVStays, kIRUVSteps}.WithIrUvModes().WithUnitFromApplication();

}  // namespace kz
