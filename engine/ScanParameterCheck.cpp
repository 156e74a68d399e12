/*
 * Decides whether a scan request fits the device by holding it against the inquiry data and the
 * model's feature flags. FirstFailure reads the device data once into a CheckInput, then tests
 * scan mode, scan method, resolution, pixel boundary, line count and eject direction, and stops at
 * the first rule broken. A rule function answers null for a pass and a message otherwise. Both
 * entry points run this same check: one hands out the message, the other logs it and turns it into
 * a status. Nothing is kept between calls.
 */
#include "ScanParameterCheck.h"

#include <string.h>

#include "device/KzStatus.h"
#include "engine/KZ_InquiryData.h"
#include "log/DbgPrint.h"
#include "models/CScanner.h"

namespace kz {

namespace {

// The parameter is held by reference, so the caller's object must outlive the check. The extension
// table in eat carries device values only when hasEat is true.
struct CheckInput {
  CScanner *model;
  const SCANPARAMETER_UNION &p;
  KZ_InquiryData_UNION inq;
  KZ_InquiryData_VER2_EAT eat;
  bool hasEat;

  uint8_t B(size_t off) const { return inq.raw[off]; }
  // One of the three bits in the mask is enough, here as in GreyBits.
  bool ColourBits() const { return (inq.BE16(52) & 0x0380u) != 0; }
  bool GreyBits() const { return (B(53) & 0x38u) != 0; }
  bool IR() const { return (inq.LightSourceBits() & KZ_LS_IR) != 0; }
  bool UV() const { return (inq.LightSourceBits() & KZ_LS_UV) != 0; }
  bool F(Device_Features n) const { return model->GetFeature(n); }
};

const char *ScanModeRule(const CheckInput &c) {
  const SCANPARAMETER_UNION &p = c.p;
  switch (p.ScanMode) {
    case 0:
      return (c.B(53) & 0x01) ? nullptr : "Not support Lineart (threshold control)";
    case 1:
      return (c.B(53) & 0x02) ? nullptr : "Not support Halftone";
    case 2:
      return c.GreyBits() ? nullptr : "Not support Gray";
    case 3:
      return (c.B(52) & 0x08) ? nullptr : "Not support Lineart (Dynamic threshold)";
    case 4:
      return c.ColourBits() ? nullptr : "Not support color";
    case 5:
      return (c.B(53) & 0x04) ? nullptr : "Not support Error Diffusion";
    case 6:
      return c.IR() ? nullptr : "Not support IR";
    case 7:
      return c.UV() ? nullptr : "Not support UV";
    case 0x01000004:
    case 0x02000004: {
      // A first, broad gate: one feature flag or capability bit lets the mode through to the exact
      // tests. With only 0x80 set in byte 93, mode 0x01000004 passes here but fails the YCC422
      // test below, while 0x02000004 passes both.
      bool ycc = c.F(KZ_FEATURE_YCC_150_DPI) || c.F(KZ_FEATURE_YCC_200_DPI) || c.F(KZ_FEATURE_YCC_300_DPI) || c.F(KZ_FEATURE_YCC_600_DPI) || c.F(KZ_FEATURE_YCC) || (c.B(52) & 0x04) || (c.B(93) & 0x80);
      if (!ycc) return "Not support YCC";
      if (p.ScanMode == 0x01000004 && !(c.B(93) & 0x40)) return "Not support YCC422";
      if (p.ScanMode == 0x02000004 && !(c.B(93) & 0x80)) return "Not support YCC420";
      return p.Compression == 0 ? nullptr : "Not support YCC compression argument";
    }
    case 0x03000004:
    case 0x04000004:
    case 0x05000004:
    case 0x06000002: {
      if (c.F(KZ_FEATURE_DEVICE_JPEG)) return "Not supported JPEG";
      if (p.ScanMode != 0x06000002) {
        if (!((c.B(52) & 0x10) || p.BitsPerPixel == 24)) return "Not supported JPEG(Color mode)";
      } else if (!((c.B(51) & 0x01) || p.BitsPerPixel == 8)) {
        return "Not supported JPEG(Gray mode)";
      }
      // Two separate ranges are accepted: 4 and 0x81 pass, 5, 0x80 and 0x85 do not.
      bool arg = p.Compression <= 4 || (p.Compression >= 0x81 && p.Compression <= 0x84);
      return arg ? nullptr : "Not support Jpeg compression argument";
    }
    case 0x07000000:
    case 0x07000003:
      return (c.B(52) & 0x20) ? nullptr : "Not support JBIG Lineart";
    case 0x07000001:
      return (c.B(52) & 0x40) ? nullptr : "Not support JBIG Halftone";
    case 0x07000005:
      return (c.B(52) & 0x80) ? nullptr : "Not support JBIG ErrorDiffusion";
    case 0x08000002:
    case 0x08000004:
    case 0x09000002:
    case 0x09000004:
    case 0x08000007:
    case 0x09000006:
    case 0x0A000002:
    case 0x0A000004: {
      uint32_t v = p.ScanMode >> 24;
      // The top byte normally names the extra light source: 0x08 for IR, 0x09 for UV, 0x0A for
      // both. Modes 0x08000007 and 0x09000006 pair one source with the other, so they need both as
      // well.
      bool irUv = p.ScanMode == 0x08000007 || p.ScanMode == 0x09000006 || v == 0x0A;
      if (irUv) {
        if (!(c.IR() && c.UV())) return "Not support with IR+UV";
      } else if (v == 0x08) {
        if (!c.IR()) return "Not support with IR";
      } else if (!c.UV()) {
        return "Not support with UV";
      }
      // The low byte is the base image: 2 also needs a grey capability and 4 a colour one, while 6
      // and 7 need nothing beyond the light sources.
      uint32_t kind = p.ScanMode & 0xFF;
      if ((p.ScanMode == 0x08000002 || p.ScanMode == 0x09000002 || p.ScanMode == 0x0A000002) && !c.GreyBits())
        return "Not support Gray";
      if (kind == 4 && !c.ColourBits()) return "Not support color";
      return nullptr;
    }
    // The 0x0B and 0x0C modes share their capability bits; the 0x0D modes use the next three bits
    // of the same byte.
    case 0x0B000000:
    case 0x0B000003:
    case 0x0C000000:
    case 0x0C000003:
      return (c.B(51) & 0x02) ? nullptr : "Not support CCITT Group 3 Lineart";
    case 0x0B000001:
    case 0x0C000001:
      return (c.B(51) & 0x04) ? nullptr : "Not support CCITT Group 3 Halftone";
    case 0x0B000005:
    case 0x0C000005:
      return (c.B(51) & 0x08) ? nullptr : "Not support CCITT Group 3 ErrorDiffusion";
    case 0x0D000000:
    case 0x0D000003:
      return (c.B(51) & 0x10) ? nullptr : "Not support CCITT Group 4 Lineart";
    case 0x0D000001:
      return (c.B(51) & 0x20) ? nullptr : "Not support CCITT Group 4 Halftone";
    case 0x0D000005:
      return (c.B(51) & 0x40) ? nullptr : "Not support CCITT Group 4 ErrorDiffusion";
    // An unlisted mode is refused, so a new one needs a case here, and one in PixelUnit if its
    // width has a boundary.
    default:
      return "Unknown scan mode";
  }
}

const char *ScanMethodRule(const CheckInput &c) {
  static const char kMsg[] = "Device does not support this scan method";
  uint16_t bits = c.inq.ScanMethodBits();
  switch (c.p.ScanMethod) {
    case 0:
      return (bits & KZ_SMB_METHOD0) ? nullptr : kMsg;
    case 1:
      return (bits & KZ_SMB_METHOD1) ? nullptr : kMsg;
    case 2:
    // Methods 2 and 3 share one capability bit, as do 4 and 5, so this rule cannot accept one of a
    // pair and refuse the other.
    case 3:
      return (bits & KZ_SMB_METHOD2_3) ? nullptr : kMsg;
    case 4:
    case 5:
      return (bits & KZ_SMB_METHOD4_5) ? nullptr : kMsg;
    default:
      return kMsg;
  }
}

const char *ResolutionRules(const CheckInput &c) {
  const SCANPARAMETER_UNION &p = c.p;
  if (p.ScanMethod == 0) {
    uint32_t maxX = c.inq.MaxXResolution();
    // The extension table may replace the X limit for method 0 only. With an inquiry limit of 600,
    // a table value of 1200 lets 1200 pass, while a table value of 0 leaves 600 in force.
    if (c.hasEat && (c.inq.ScanMethodBits() & KZ_SMB_EXT_RES_METHOD0) && c.eat.MaxResolutionMethod0() != 0)
      maxX = c.eat.MaxResolutionMethod0();
    if (p.XRes > maxX || p.YRes > c.inq.MaxYResolutionMethod0()) return "Resolution exceed device's Maxmum resolution";
  } else if (!c.F(KZ_FEATURE_NO_RESOLUTION_LIMIT)) {
    if (p.XRes > c.inq.MaxXResolution() || p.YRes > c.inq.MaxYResolution())
      return "Resolution exceed device's Maxmum resolution";
  }
  // The feature's 75 replaces the device's own minimum, whether that is lower or higher.
  uint32_t minRes = c.F(KZ_FEATURE_MIN_RESOLUTION_75) ? 75 : c.inq.MinResolution();
  if (p.XRes < minRes || p.YRes < minRes) return "Resolution exceed device's Minimum resolution";
  if (p.XRes != p.YRes && !(c.B(88) & KZ_F88_XY_RES_DIFFER)) return "Device does not support X/Y resolution different";
  return nullptr;
}

// Pixel unit of a mode: false when the mode has none. A unit of 0 from the
// device counts as 1.
bool PixelUnit(const CheckInput &c, uint32_t *unit) {
  const SCANPARAMETER_UNION &p = c.p;
  // With fixed units the width must fill whole bytes: 8 pixels at 1 bit, or 2 pixels at 4 bits.
  // Other depths then have no unit, and the false result makes FirstFailure skip the boundary
  // test.
  bool f28 = c.F(KZ_FEATURE_FIXED_PIXEL_UNITS);
  size_t off;
  switch (p.ScanMode) {
    case 0:
    case 3:
    case 0x0B000000:
    case 0x0B000003:
    case 0x0C000000:
    case 0x0C000003:
    case 0x0D000000:
    case 0x0D000003:
      if (f28) return *unit = 8, true;
      off = InquiryOffset::BoundaryLineArt;
      break;
    case 1:
    case 0x0B000001:
    case 0x0C000001:
    case 0x0D000001:
      if (f28) return *unit = 8, true;
      off = InquiryOffset::BoundaryHalftone;
      break;
    case 5:
    case 0x0B000005:
    case 0x0C000005:
    case 0x0D000005:
      if (f28) return *unit = 8, true;
      off = InquiryOffset::BoundaryErrorDiffusion;
      break;
    case 2:
    case 6:
    case 7:
      if (p.BitsPerPixel == 4) {
        if (f28) return *unit = 2, true;
        off = InquiryOffset::BoundaryGray4;
      } else {
        if (f28) return false;
        off = InquiryOffset::BoundaryGray;
      }
      break;
    case 0x06000002:
      if (f28) {
        if (p.BitsPerPixel != 4) return false;
        return *unit = 2, true;
      }
      off = InquiryOffset::BoundaryGray;
      break;
    case 4:
    case 0x03000004:
    case 0x04000004:
    case 0x05000004:
      if (f28) return false;
      off = InquiryOffset::BoundaryColor;
      break;
    // The YCC, JBIG and combined IR/UV modes end here, so their width is not tested against a
    // boundary.
    default:
      return false;
  }
  *unit = c.B(off) ? c.B(off) : 1;
  return true;
}

const char *FirstFailure(CScanner *model, const SCANPARAMETER_UNION *parameter) {
  if (!model || !parameter) return "No scan parameter";
  CheckInput c{model, *parameter, {}, {}, false};
  model->GetInquiryData(&c.inq);
  // Needs the inquiry data read just before, since the flag for the table lies in it. Without a
  // table, eat is zeroed so that no rule can read uninitialised bytes.
  c.hasEat = (c.inq.U8(InquiryOffset::ExtensionFlags) & KZ_EXT_TABLE_PRESENT) != 0;
  if (c.hasEat) model->GetInquiryDataEAT(&c.eat);
  else memset(&c.eat, 0, sizeof c.eat);
  const SCANPARAMETER_UNION &p = *parameter;

  if (const char *m = ScanModeRule(c)) return m;
  if (const char *m = ScanMethodRule(c)) return m;
  if (const char *m = ResolutionRules(c)) return m;
  uint32_t unit;
  // The unit is set only when PixelUnit returns true, and is then at least 1, so the order of the
  // two tests matters and the remainder never divides by zero. For a unit of 8, a width of 2550
  // leaves 6 and is refused; 2552 passes.
  if (PixelUnit(c, &unit) && p.PixelNum % unit != 0) return "Pixel boundary is error";
  // For method 4, counts with the top bit set are refused except the one value that marks an open
  // length.
  if (p.ScanMethod == 4 && p.LineNum >= 0x80000000u && p.LineNum != KZ_LINENUM_OPEN_LENGTH)
    return "Line count is too large";
  uint32_t dir = KZ_EXTPARAM0_EJECT_DIRECTION(p.ExtParam0);
  // Direction 0 asks for nothing and passes. Others count from 1: direction 1 tests bit 0x01 and
  // direction 3 tests 0x04. The byte has eight bits, so a direction of 9 would find none and be
  // refused.
  if (dir != 0 && !(c.B(InquiryOffset::EjectDirectionBits) & (1u << (dir - 1))))
    return "FW not support this direction of paper eject";
  return nullptr;
}

}  // namespace

// Null means the parameter passed. A message is a static string, so the caller must not free it.
const char *ScanParameterCheckMessage(CScanner *model, const SCANPARAMETER_UNION *parameter) {
  return FirstFailure(model, parameter);
}

int CheckScanParameter(CScanner *model, const SCANPARAMETER_UNION *parameter) {
  const char *message = FirstFailure(model, parameter);
  if (!message) return KZ_OK;
  DbgPrintf(1, "Check Scan Parameter error = %s", message);
  return KZ_PARAMETER_ERROR;
}

}  // namespace kz
