/*
 * Computes line boundaries and de-multiplexing units from the scan parameters and the interlace
 * word in the inquiry data. The boundary starts at 4 and grows by least common multiples, so a
 * block of that many lines holds whole interlace chunks of a side.
 */
#include "DuplexRules.h"

#include <numeric>

#include "KzDrvState.h"
#include "ModelConstants.h"

namespace classic {

namespace {
bool IsYccMode(uint8_t mode) { return mode == model::kYcc420 || mode == model::kYcc422; }
}  // namespace

uint32_t LeastCommonMultiple(uint32_t a, uint32_t b) {
  // Zero counts as no constraint, so the other value is returned.
  if (a == 0 || b == 0) return a ? a : b;
  // Dividing first keeps the intermediate value small: 6 and 4 give 6 / 2 * 4 = 12.
  return a / std::gcd(a, b) * b;
}

uint32_t InquiryInterlaceLines() {
  return uint32_t(InquiryData[model::kInqInterlaceWord] << 8 | InquiryData[model::kInqInterlaceWord + 1]);
}

uint32_t InterleavedLineBoundary(const tagScanParameter &n, const tagScanParameter &s) {
  uint32_t boundary = 4;
  const uint32_t w = InquiryInterlaceLines();
  // An interlace word of 3 raises the boundary to 12, one of 16 to 16; a zero word leaves 4.
  if (InquiryData[model::kInqDuplexFlag] == 8 && n.ScanMethod == model::kDuplex && n.ScanMode <= model::kColor && w)
    boundary = LeastCommonMultiple(w, 4);
  if (IsYccMode(s.ScanMode) || IsYccMode(n.ScanMode)) boundary = LeastCommonMultiple(boundary, 2);
  return boundary;
}

uint32_t ColourTransferLineBoundary(const tagScanParameter &n, const tagScanParameter &s) {
  uint32_t boundary = 4;
  const uint32_t w = InquiryInterlaceLines();
  const bool mode = n.ScanMode <= model::kColor || IsYccMode(n.ScanMode);
  if (n.ScanMethod == model::kDuplex && mode && w) boundary = LeastCommonMultiple(w, 4);
  if (IsYccMode(s.ScanMode) || IsYccMode(n.ScanMode)) boundary = LeastCommonMultiple(boundary, 2);
  return boundary;
}

void InterleavedDeMux(const tagScanParameter &n, const tagScanParameter &s, uint8_t *inLines,
                      uint32_t *interlaceSize) {
  uint32_t unit = InquiryInterlaceLines();
  if (unit == 0) unit = 1;
  // An odd unit is doubled and an even one kept: 3 becomes 6, 8 stays 8, and a missing word ends
  // as 2.
  if (s.ScanMode == model::kYcc420 || n.ScanMode == model::kYcc420) unit = LeastCommonMultiple(unit, 2);
  if (inLines) *inLines = 1;
  if (interlaceSize) *interlaceSize = unit;
}

void LineByLineDeMux(uint8_t *inLines, uint32_t *interlaceSize) {
  if (inLines) *inLines = 1;
  if (interlaceSize) *interlaceSize = 1;
}

uint32_t DuplexModeUnlessJpeg(const tagScanParameter *p, uint32_t otherwise) {
  // A null record gets the given mode, as does a scan outside modes 7 to 11.
  return p && model::IsJpegMode(p->ScanMode) ? model::kDuplexJpegPages : otherwise;
}

}  // namespace classic
