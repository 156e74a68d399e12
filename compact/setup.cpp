// The scan set-up: the caller's record turned into the device's record and
// the description of what the read path must make of the native image, the
// capability check, and the SET WINDOW data.
#include <string.h>

#include <algorithm>

#include "apiprocess.h"
#include "debug.h"

namespace compact {

namespace {

// Reads a big-endian word, the byte order of the inquiry data; bytes 01 2C give 300.
uint16_t BE(const uint8_t *i, unsigned n) { return uint16_t(i[n] << 8 | i[n + 1]); }
bool Bit(const uint8_t *i, unsigned n, unsigned bit) { return (i[n] >> bit) & 1u; }
void Put16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
// Stores the highest byte first through shifts of 24, 16, 8 and 0, so the result does not depend
// on the host's byte order.
void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

enum : uint8_t { MODE_LINEART = 0, MODE_HALFTONE = 1, MODE_GRAY = 2, MODE_COLOR = 4, MODE_R2YCC = 6 };

// Carries a string literal out of the nested checks. CheckScanParameter catches it, and since
// literals live as long as the program, the message may be kept by the caller.
struct CheckFailure {
  const char *message;
};
[[noreturn]] void Fail(const char *m) { throw CheckFailure{m}; }

// Reduces the request to bits per channel in c and looks that depth up in byte 61 of the inquiry
// data. Colour with 24 bits gives 24 / 3 = 8 and needs bit 4; gray with 8 bits needs the same bit.
// The first broken rule throws, so the order of the checks decides which message is reported.
void CheckModeAndChannels(const tagScanParameter *p, const uint8_t *I) {
  unsigned c = p->BitPerPixel;
  const char *kModeBits = "Device does not support this scan mode or bit per pixel";
  switch (p->ScanMode) {
    case 0:
    case 1:
    case 2: break;
    case 6:
      // Either of two capability bits is enough here. The case then falls through, so the colour
      // rules apply to this mode too.
      if (!Bit(I, 128, 6) && !Bit(I, 129, 7)) Fail("Not support R2 YCC");
      if (p->CompressionArgument != 0) Fail("Not support R2 YCC compression argument");
      [[fallthrough]];
    case 3:
    case 4:
      if (!Bit(I, 60, 6) || p->BitPerPixel % 3 != 0) Fail(kModeBits);
      c = p->BitPerPixel / 3u;
      break;
    case 7:
    case 8:
    case 9:
    case 10:
      if (!Bit(I, 129, 3)) Fail("Not support D2 JPEG");
      if (p->BitPerPixel != 24) Fail("Not supported BitsPerPixel for D2 JPEG(Color mode)");
      if (!(p->CompressionArgument <= 100 || (p->CompressionArgument >= 128 && p->CompressionArgument <= 131)))
        Fail("Not support D2 Jpeg compression argument");
      c = 8;
      break;
    case 11:
      if (!Bit(I, 129, 3)) Fail("Not support D2 JPEG");
      if (p->BitPerPixel != 8) Fail("Not supported BitsPerPixel for D2 JPEG(Gray mode)");
      c = 8;
      break;
    default: Fail("Unknown scan mode");
  }
  if (!Bit(I, 60, 6)) Fail(kModeBits);
  bool channels = false;
  switch (c) {
    case 1: channels = Bit(I, 61, 7); break;
    // Mode 6 with 12 bits per pixel gives 4 bits per channel and passes without the capability bit
    // that other modes need.
    case 4: channels = Bit(I, 61, 6) || p->ScanMode == 6; break;
    case 6: channels = Bit(I, 61, 5); break;
    case 8: channels = Bit(I, 61, 4); break;
    case 10: channels = Bit(I, 61, 3); break;
    case 12: channels = Bit(I, 61, 2); break;
    case 16: channels = Bit(I, 61, 1); break;
    default: break;
  }
  if (!channels) Fail(kModeBits);
}

// Checks scan method, resolution, pixel granularity and scan area against the inquiry data and
// scannermaxwidth.
void CheckMethodAndGeometry(const tagScanParameter *p, const uint8_t *I) {
  bool method = false;
  switch (p->ScanMethod) {
    case 0: method = (I[62] & 0xA0) != 0; break;
    case 1: method = (I[62] & 0x70) != 0; break;
    case 2:
    case 3: method = Bit(I, 62, 3); break;
    case 4:
    case 5: method = Bit(I, 62, 2); break;
    default: break;
  }
  if (!method) Fail("Device does not support this scan method");
  if (p->XRes > 600 || p->YRes > 600) Fail("Resolution exceed device's resolution");
  if (p->XRes != p->YRes && !Bit(I, 50, 0)) Fail("Device does not support X/Y resolution different");
  // g is the multiple PixelNum must keep to; -1 means that the mode has no such rule. A device
  // value of 0 allows only PixelNum 0, which also avoids a division by zero.
  int g = -1;
  switch (p->ScanMode) {
    case 0: g = I[57]; break;
    case 1: g = p->HTPatternNo == I[64] ? I[59] : I[58]; break;
    case 2: g = p->BitPerPixel == 4 ? I[56] : I[55]; break;
    case 3:
    case 4: g = I[54]; break;
    case 6: g = 2; break;
    default: break;
  }
  if (g >= 0 && (g == 0 ? p->PixelNum != 0 : p->PixelNum % g != 0)) Fail("Pixel boundary is error");
  const unsigned unit = p->ScanMode == 6 ? 2 : 1;
  if ((p->LineNum != 0 || p->HiWordLineNum != 0) && unit == 2) Fail("Line boundary is error");
  // The area and the pixels must lie within what the device scans: the crop
  // and the scaler of the read path never move more than a line holds.
  if (uint32_t(p->Left) + p->Width > scannermaxwidth) Fail("Scan area exceed device's width");
  const uint32_t boundary = g > 0 ? uint32_t(g) : 1;
  // Width counts in 1/300 of the unit XRes is given in: a Width of 2400 at XRes 200 allows 1600
  // pixels, plus one boundary step for rounding, so 1608 with a boundary of 8. XRes 0 is refused
  // here.
  if (p->XRes == 0 || uint64_t(p->PixelNum) > uint64_t(p->Width) * p->XRes / 300 + boundary)
    Fail("Pixel number exceed scan width");
  // One-bit lines must fill whole bytes.
  if ((p->ScanMode == MODE_LINEART || p->ScanMode == MODE_HALFTONE) && p->BitPerPixel == 1 && p->PixelNum % 8 != 0)
    Fail("Pixel boundary is error");
}

}  // namespace

// Turns the exceptions of the two checks into a result. *message is written only on failure, so a
// caller should preset it.
bool CheckScanParameter(const tagScanParameter *p, const char **message) {
  CLOG(3, "In   0 : CheckScanParameter :");
  bool ok = true;
  try {
    CheckModeAndChannels(p, MyInquiryData);
    CheckMethodAndGeometry(p, MyInquiryData);
  } catch (const CheckFailure &f) {
    CLOG(3, "Check scan parameter error = %s", f.message);
    if (message) *message = f.message;
    ok = false;
  }
  CLOG(3, "Out  %d : CheckScanParameter :", ok ? 1 : 0);
  return ok;
}

// Splits a request in two: sacdimension keeps what the caller wants, NewParam becomes what the
// device scans. One-bit lineart and halftone and all gray modes are scanned as 24-bit colour, with
// the bit flags recording what to make of it.
void TransformScanParameter(const tagScanParameter *p) {
  memset(&sacdimension, 0, sizeof sacdimension);
  sacdimension.width = p->Width;
  sacdimension.length = p->Length;
  sacdimension.pixelNum = p->PixelNum;
  sacdimension.lineNum = p->LineNum;
  sacdimension.left = p->Left;
  sacdimension.scanMode = p->ScanMode;
  sacdimension.bitPerPixel = p->BitPerPixel;
  NewParam = *p;
  bool converted = false;
  if (NewParam.ScanMode == MODE_LINEART && NewParam.BitPerPixel == 1) {
    // Lineart without a filter gets filter 1, so it is marked as one-channel gray and not as true
    // gray below.
    if (NewParam.ColorFilter == 0) NewParam.ColorFilter = 1;
    bitBW = 1;
    converted = true;
  } else if (NewParam.ScanMode == MODE_HALFTONE && NewParam.BitPerPixel == 1) {
    bitHafltone = 1;
    converted = true;
  } else if (NewParam.ScanMode == MODE_GRAY) {
    converted = true;
  }
  if (converted) {
    NewParam.ScanMode = MODE_COLOR;
    NewParam.BitPerPixel = 24;
    bitOneChanelGray = NewParam.ColorFilter != 0;
    bitTrueGray = NewParam.ColorFilter == 0;
  } else {
    bitTrueGray = bitOneChanelGray = 0;
  }
  // The device scans its full width from the left edge; the wanted offset remains in
  // sacdimension.left.
  NewParam.Left = 0;
  // Up to 300 the native resolution is 300, above it 600. A request for 200 gives scale 200 / 300
  // = 0.667 and inverse 1.5; a zero XRes gives 0 for both instead of dividing by it.
  const uint16_t native = p->XRes <= 300 ? 300 : 600;
  NewParam.XRes = NewParam.YRes = native;
  sacdimension.resolution = p->XRes;
  sacdimension.scale = p->XRes ? double(p->XRes) / native : 0;
  sacdimension.inverse = p->XRes ? double(native) / p->XRes : 0;
  // Outside overscan the margin words at 136 and 140 are cleared in MyInquiryData itself, so
  // GeneralRead sees the zeros too.
  if (!(OverScanFlag && wiaflag)) {
    MyInquiryData[136] = MyInquiryData[137] = 0;
    MyInquiryData[140] = MyInquiryData[141] = 0;
  }
  const uint32_t margins = uint32_t(BE(MyInquiryData, 136)) + BE(MyInquiryData, 140);
  NewParam.PixelNum = native == 300 ? uint16_t(margins + scannermaxwidth) : uint16_t(2 * (margins + scannermaxwidth));
  // Converts the lines to native ones, rounds down to a multiple of 4 and adds 12: 1101 lines at
  // 200 give 1651, then 1648, then 1660.
  NewParam.LineNum = uint16_t((uint32_t(double(p->LineNum) * sacdimension.inverse) & 0xFFFC) + 12);
}

// Fills the 71-byte window descriptor, multi-byte fields big-endian. Line size and line count come
// from NewParam even if r is another record, so TransformScanParameter must have run before.
void GetWindowDescriptor(uint8_t *w, const tagScanParameter *r) {
  memset(w, 0, 71);
  const uint16_t native = r->XRes <= 300 ? 300 : 600;
  Put16(w + 2, native);
  Put16(w + 4, native);
  // Positions and sizes are scaled by 4, or halved when bit 6 of ExtScanParam is set: 2400 becomes
  // 9600 or 1200.
  auto length = [&](uint16_t v) -> uint32_t { return (r->ExtScanParam & 0x40) ? v / 2u : uint32_t(v) * 4u; };
  Put32(w + 6, length(r->Left));
  Put32(w + 10, length(r->Top));
  Put32(w + 14, length(r->Width));
  Put32(w + 18, length(r->Length));
  w[22] = w[23] = w[24] = 128;
  switch (r->ScanMode) {
    case 1: w[25] = 1; break;
    case 2: w[25] = 2; break;
    case 4:
    case 6: w[25] = 5; break;
    default: w[25] = 0; break;
  }
  // This field holds bits per channel for the colour depths: 24 and 12 give 8, 48 gives 16. Other
  // depths go in unchanged.
  w[26] = r->BitPerPixel == 16 || r->BitPerPixel == 48 ? 16 : r->BitPerPixel == 24 || r->BitPerPixel == 12 ? 8
                                                                                                          : r->BitPerPixel;
  if (r->ScanMode == 1) Put16(w + 27, r->HTPatternNo);
  w[29] = 3;
  Put16(w + 34, r->wPaperLength);
  w[40] = 0xFF;
  w[41] = 0x1D;
  w[43] = 0xFF;
  uint8_t b42 = 0x40;
  if (r->ScanMode == 0) b42 = 0x70;
  else if (r->ScanMode == 2) b42 = r->ColorFilter == 1 ? 0x48 : r->ColorFilter == 2 ? 0x50 : r->ColorFilter == 3 ? 0x58 : 0x70;
  else if (r->ScanMode == 4) b42 = 0x60;
  w[42] = b42;
  // The byte count can exceed 16 bits, so its third byte goes to offset 59: 65535 pixels at 24
  // bits are 196605 bytes, 0x2FFFD, stored as FF FD with 02 at 59.
  const uint32_t bpl = uint32_t(NewParam.PixelNum) * r->BitPerPixel / 8;
  Put16(w + 45, uint16_t(bpl));
  w[59] = uint8_t(bpl >> 16);
  Put16(w + 47, NewParam.LineNum);
  Put16(w + 51, r->RExposure);
  Put16(w + 53, r->GExposure);
  Put16(w + 55, r->BExposure);
  w[61] = r->byBackgroundLines;
  w[62] = r->byPagesThisJob;
  w[64] = r->UltraSonicIntension;
}

// Puts an 8-byte header, with the descriptor length 71 in bytes 6 and 7, before the descriptor.
// The buffer must hold 8 + 71 = 79 bytes.
void BuildWindowData(uint8_t *data) {
  memset(data, 0, 79);
  data[6] = 0;
  data[7] = 71;
  GetWindowDescriptor(data + 8, &NewParam);
}

}  // namespace compact
