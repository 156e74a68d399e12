/*
 * Adds one pixel to the line width once the base initialization has run.
 */
#include "CMirvaneWideLines.h"

#include <new>

namespace kz {

CScanner *CMirvaneWideLines::Create() { return new (std::nothrow) CMirvaneWideLines(); }

void CMirvaneWideLines::InitializeNewScanParameter() {
  CMirvane::InitializeNewScanParameter();
  NewScanParameter.PixelNum += 1;
  // Uses the widened PixelNum: 320 pixels at 24 bits become 321 * 3 = 963 bytes.
  NewScanParameter.BytesPerLine = NewScanParameter.PixelNum * (NewScanParameter.BitsPerPixel / 8);
}

}  // namespace kz
