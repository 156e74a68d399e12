// The SET WINDOW descriptor of a scan parameter record.
#include <string.h>

#include "CScanner.h"
#include "KzDrvState.h"
#include "dbg.h"

namespace classic {

namespace {

// Turns a scan parameter record into the bytes of a SET WINDOW command. The record's scan mode
// picks a ModeForm row and a bit depth; the two-argument GetWindowDescriptor combines these with
// the record's fields, the model's features and InquiryData, so pScanner and InquiryData must
// describe the current device first. The one-argument form feeds it the new scan parameter and
// then adjusts the result. WindowData finally puts the transfer header in front of the descriptor.
struct ModeForm {
  uint8_t composition;  // byte 25
  uint8_t compression;  // byte 32 (2 becomes 3 with ExtScanParam bit 0)
  uint8_t argument;     // byte 33
  uint8_t channels;
};

ModeForm FormOf(uint8_t mode) {
  switch (mode) {
    case 0: return {0, 0, 0, 1};
    case 1: return {1, 0, 0, 1};
    case 2: return {2, 0, 0, 1};
    case 4: return {5, 0, 0, 3};
    case 6: return {5, 1, 0, 3};
    case 7:
    case 8:
    case 9:
    // The argument runs from 1 for mode 7 to 4 for mode 10.
    case 10: return {5, 2, uint8_t(mode - 6), 3};
    case 11: return {2, 2, 4, 1};
    case 12: return {5, 4, 1, 3};
    default: return {0, 0, 0, 1};  // 3, 5 and above 12
  }
}

// Gives bits per channel, not per pixel: mode 4 with BitPerPixel 48 yields 16, because the three
// channels are multiplied in later for the line size.
uint8_t BitsOf(const tagScanParameter &r) {
  switch (r.ScanMode) {
    case 0:
    case 1: return 1;
    case 2: return r.BitPerPixel == 16 ? 16 : 8;
    case 4: return r.BitPerPixel == 48 ? 16 : 8;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12: return 8;
    default: return r.BitPerPixel;
  }
}

// Without a scanner object each feature reads as absent.
bool Feature(uint32_t n) { return pScanner && pScanner->GetFeature(n); }

bool Bit(uint32_t value, unsigned bit) { return (value >> bit) & 1; }

}  // namespace

void WindowData(const KZ_WindowDescription &d, uint8_t out[kWindowDataLength]) {
  memset(out, 0, kWindowHeaderLength);
  PutBE16(out + 6, kWindowDescriptorLength);
  memcpy(out + kWindowHeaderLength, d.bytes, kWindowDescriptorLength);
}

void CScanner::GetWindowDescriptor(KZ_WindowDescription *window, const tagScanParameter *record) {
  DbgPrintf(1, "=>CScanner::GetWindowDescriptor");
  uint8_t *w = window->bytes;
  // Fields written only under a condition, such as the halftone bytes 27 and 28, rely on this zero
  // fill.
  memset(w, 0, kWindowDescriptorLength);
  const tagScanParameter &r = *record;
  const bool half = r.ExtScanParam & 0x40;
  // Bit 0x40 of ExtScanParam picks the scale: 300 is sent as 150 with it and as 1200 without.
  // Halving drops the remainder, so 301 also gives 150.
  auto length = [half](uint32_t v) { return half ? v / 2 : v * 4; };
  PutBE16(w + 2, r.XRes);
  PutBE16(w + 4, r.YRes);
  PutBE32(w + 6, length(r.Left));
  PutBE32(w + 10, length(r.Top));
  PutBE32(w + 14, length(r.Width));
  PutBE32(w + 18, length(uint32_t(r.HiWordLength) << 16 | r.Length));
  w[22] = w[23] = w[24] = 128;
  const ModeForm form = FormOf(r.ScanMode);
  w[25] = form.composition;
  w[26] = BitsOf(r);
  // HTPatternNo counts from 1 and the descriptor from 0; record value 0 leaves the field zero.
  if (r.ScanMode == 1 && r.HTPatternNo != 0) PutBE16(w + 27, uint16_t(r.HTPatternNo - 1));
  w[29] = 0x03 | (r.Invert == 1 ? 0x80 : 0);
  w[32] = form.compression == 2 && (r.ExtScanParam & 0x01) ? 3 : form.compression;
  w[33] = form.argument;
  PutBE16(w + 34, r.wPaperLength);
  const uint32_t e2 = r.ExtScanParam2;
  w[38] = Bit(e2, 18) ? 0x80 : 0;
  w[39] = uint8_t((Bit(e2, 19) ? 0x01 : 0) | (Bit(e2, 22) ? 0x08 : 0) | (Bit(e2, 23) ? 0x10 : 0) |
                  (Bit(e2, 26) && Bit(e2, 29) && !Bit(e2, 27) ? 0x80 : 0));
  w[40] = 0xFF;
  w[41] = 0x1D;
  const uint8_t m = r.ScanMethod;
  uint8_t source = 0x40;
  if (m == 1 || m == 4 || m == 5 || m == 11 || m == 12 || m == 13) source |= 0x80;
  const uint8_t mode = r.ScanMode;
  if (mode == 3 || mode == 4 || (mode >= 7 && mode <= 10) || mode == 12) {
    source |= 0x60;
  } else {
    static const uint8_t kFilter[] = {0x70, 0x48, 0x50, 0x58, 0x70};
    // The bound keeps the lookup inside the five-entry table; a larger filter value adds no bits.
    if (r.ColorFilter <= 4) source |= kFilter[r.ColorFilter];
  }
  w[42] = source;
  w[43] = 0xFF;
  // The count is split over bytes 45, 46 and 59: 16 bits, 15000 pixels and 3 channels make 90000
  // (0x15F90), stored as 0x5F90 and 0x01.
  const uint64_t bytesPerLine = uint64_t(w[26]) * r.PixelNum * form.channels / 8;
  PutBE16(w + 45, uint16_t(bytesPerLine));
  w[59] = uint8_t(bytesPerLine >> 16);
  const bool bothSides = m == 4 || m == 13;
  uint32_t lines = uint32_t(r.HiWordLineNum) << 16 | r.LineNum;
  const bool unlimited = r.LineNum == 0xFFFF && r.HiWordLineNum == 0xFFFF;
  // Without feature 52 a two-sided count covers both sides, so 3300 becomes 6600. The cap stops
  // one below 0xFFFFFFFF, which means unlimited and is itself left undoubled.
  if (bothSides && !Feature(52) && !unlimited) lines = lines < 0x7FFFFFFF ? 2 * lines : 0xFFFFFFFE;
  PutBE16(w + 47, uint16_t(lines));
  w[60] = uint8_t(lines >> 16);
  uint8_t b49 = (m == 2 || m == 3) ? 0x80 : 0;
  bool quality;
  if (InquiryData[91] == 8)
    quality = pScanner ? pScanner->GetQualityMode() != 0 : true;
  else if (Feature(54))
    quality = r.ExtScanParam & 0x4000;
  else
    quality = true;
  if (quality) b49 |= 0x10;
  w[49] = b49;
  const uint16_t x = r.ExtScanParam;
  const bool feeder = m == 1 || m == 4 || m == 5;
  const bool batchContinuous = feeder && (x & 0x2000) && r.EnableBatchScan && !Feature(12);
  PutBE16(w + 51, 100);
  PutBE16(w + 53, m == 3 ? 200 : 100);
  PutBE16(w + 55, m == 3 ? 400 : 100);
  uint8_t b57 = 0;
  if (bothSides) b57 |= 0x10;
  if (m == 5 || m == 12) b57 |= 0x08;
  if (x & 0x80) b57 |= 0x02;
  if (x & 0x100) b57 |= 0x01;
  if (batchContinuous) b57 |= 0x04;
  if (feeder && r.EnableBatchScan) b57 |= 0x80;
  if (x & 0x400) b57 |= 0x40;
  w[57] = b57;
  w[61] = r.byBackgroundLines;
  // Two-sided jobs send half the page count, rounded up: 5 pages give 3.
  w[62] = bothSides ? uint8_t((r.byPagesThisJob + 1) / 2) : r.byPagesThisJob;
  uint8_t b63 = (m == 11 || m == 12 || m == 13) ? 0x40 : 0;
  if ((batchContinuous && Feature(53)) || ((x & 0x20) && !Feature(51))) b63 |= 0x20;
  // Bit 0x400, already sent in byte 57, suppresses this one.
  if ((x & 0x08) && !(x & 0x400)) b63 |= 0x08;
  b63 |= uint8_t(x & 0x16);
  w[63] = b63;
  w[64] = r.UltraSonicIntension;
  w[65] = mode >= 7 && mode <= 11 ? r.CompressionArgument : 0;
  w[70] = uint8_t((r.IntelligentMultiFeedStyle & 3) | (Bit(e2, 28) ? 0x20 : 0) | (Bit(e2, 29) ? 0x40 : 0) |
                  (Bit(e2, 29) && Bit(e2, 27) ? 0x80 : 0));
  DbgPrintf(1, "<=CScanner::GetWindowDescriptor");
}

void CScanner::GetWindowDescriptor(KZ_WindowDescription *window) {
  tagScanParameter n;
  GetNewScanParameter(&n);
  GetWindowDescriptor(window, &n);
  // Must follow the call above, which rewrites the whole descriptor. Callers that pass their own
  // record keep the bit as computed.
  if (blLineartFromGray) window->bytes[49] &= uint8_t(~0x10);
}

}  // namespace classic
