// Geometry of the four-section contact image sensors: sensor widths,
// section order and the surplus pixels at the ends of each section, from
// the inquiry data when the device gives them and they add up, else the
// defaults of the sensor.
#ifndef CLASSIC_CISGEOMETRY_H
#define CLASSIC_CISGEOMETRY_H

#include <stdint.h>

namespace classic {

constexpr unsigned kCisSections = 4;

// Inquiry byte 102: bit 7 says the device gives its section flags and
// tables; bits 0 to 4 are the flags.
constexpr unsigned kInqCisFlags = 102;
constexpr uint8_t kCisFlagsValid = 0x80;
bool DeviceGivesCisSections();

// Full sensor line in pixels at 300 and 600 dpi (inquiry words 98 and 100).
struct CisSensorWidths {
  uint16_t wPixels300;
  uint16_t wPixels600;
};
CisSensorWidths ReadCisSensorWidths();

// Section order (for each position of the assembled line the sensor
// section placed there) and cuts (left and right per section).
struct CisSections {
  uint8_t bSectionOrder[kCisSections];
  uint8_t bCuts[2 * kCisSections];
};
CisSections ReadCisSections(uint16_t xres, uint32_t pixelsPerSection);

}  // namespace classic

#endif
