/*
 * Reads the sensor widths, section order and section cuts from the inquiry data and checks them
 * before use. A width is judged on its own, while order and cuts are accepted or replaced
 * together, so device values are not mixed with defaults.
 */
#include "CisGeometry.h"

#include "KzDrvState.h"
#include "dbg.h"

namespace classic {

namespace {

constexpr unsigned kInqWidth300 = 98, kInqWidth600 = 100, kInqOrder = 103, kInqCuts300 = 104, kInqCuts600 = 112;
constexpr uint16_t kDefaultWidth300 = 4096, kDefaultWidth600 = 8064;
// The section stage indexes a colour line with 16 bits.
constexpr uint32_t kMaxLineBytes = 65536;
constexpr CisSections kDefault300 = {{3, 0, 1, 2}, {0, 24, 0, 24, 0, 42, 0, 24}};
constexpr CisSections kDefault600 = {{3, 0, 1, 2}, {0, 48, 0, 48, 0, 84, 0, 48}};

uint16_t Word(unsigned at) { return uint16_t(InquiryData[at] << 8 | InquiryData[at + 1]); }

// A zero width takes the default silently; an unusable one is logged. The width must split into
// four equal sections, so 21844 is the largest accepted: three bytes per pixel make 65532.
uint16_t SensorWidth(unsigned at, uint16_t fallback) {
  const uint16_t w = Word(at);
  if (w == 0) return fallback;
  if (w % kCisSections != 0 || uint32_t(w) * 3 > kMaxLineBytes) {
    DbgPrintf(1, "CIS sensor width %d at inquiry byte %d unusable, %d used", int(w), int(at), int(fallback));
    return fallback;
  }
  return w;
}

}  // namespace

bool DeviceGivesCisSections() { return (InquiryData[kInqCisFlags] & kCisFlagsValid) != 0; }

CisSensorWidths ReadCisSensorWidths() {
  return {SensorWidth(kInqWidth300, kDefaultWidth300), SensorWidth(kInqWidth600, kDefaultWidth600)};
}

CisSections ReadCisSections(uint16_t xres, uint32_t pixelsPerSection) {
  const CisSections &fallback = xres == 300 ? kDefault300 : kDefault600;
  if (!DeviceGivesCisSections()) return fallback;
  CisSections s;
  const uint8_t order = InquiryData[kInqOrder];
  uint8_t seen = 0;
  for (unsigned i = 0; i < kCisSections; ++i) {
    // Two bits per position, highest pair first: 0xC6 gives 3, 0, 1, 2, the default order.
    s.bSectionOrder[i] = uint8_t((order >> (6 - 2 * i)) & 3);
    seen = uint8_t(seen | 1u << s.bSectionOrder[i]);
  }
  const unsigned at = xres == 300 ? kInqCuts300 : kInqCuts600;
  // All four bits are set only when each section occurs once; a repeated section leaves a gap.
  bool fits = seen == 0x0F;
  for (unsigned i = 0; i < kCisSections; ++i) {
    s.bCuts[2 * i] = InquiryData[at + 2 * i];
    s.bCuts[2 * i + 1] = InquiryData[at + 2 * i + 1];
    // At least one pixel of a section must remain: cuts of 255 and 245 fail for 500 pixels.
    fits = fits && uint32_t(s.bCuts[2 * i]) + s.bCuts[2 * i + 1] < pixelsPerSection;
  }
  if (fits) return s;
  DbgPrintf(1, "CIS section order or cuts of the device do not fit, defaults used");
  return fallback;
}

}  // namespace classic
