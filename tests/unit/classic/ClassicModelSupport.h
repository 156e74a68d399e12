// Helpers of the classic model tables: an inquiry record that offers every
// mode, method and depth, a 300-dpi colour record, and a selected model.
#ifndef KZ_TESTS_UNIT_CLASSIC_CLASSICMODELSUPPORT_H
#define KZ_TESTS_UNIT_CLASSIC_CLASSICMODELSUPPORT_H

#include <string.h>

#include "CScanner.h"
#include "KzDrvState.h"

namespace classictest {

// Inquiry bytes of a device that offers everything, alignment 1.
inline void OpenInquiry() {
  memset(classic::InquiryData, 0, sizeof classic::InquiryData);
  uint8_t *q = classic::InquiryData;
  q[38] = 6;     // 600 dpi
  q[50] = 0x01;  // X and Y may differ
  q[54] = q[55] = q[56] = q[57] = q[58] = q[59] = 1;
  q[60] = 0x40;
  q[61] = 0xFE;
  q[62] = 0xFC;
  q[63] = 5;
  q[128] = 0x40;
  q[129] = 0x08;
  q[133] = 0x02;
}

inline tagScanParameter Colour300(uint16_t pixels = 2400, uint32_t lines = 3300) {
  tagScanParameter p;
  memset(&p, 0, sizeof p);
  p.Width = 2400;
  p.Length = 3300;
  p.PixelNum = pixels;
  p.LineNum = uint16_t(lines);
  p.HiWordLineNum = uint16_t(lines >> 16);
  p.ScanMode = 4;
  p.ScanMethod = 1;
  p.BitPerPixel = 24;
  p.XRes = p.YRes = 300;
  return p;
}

// A model object selected as the driver's device for the life of a test.
struct Selected {
  explicit Selected(classic::CScanner *s) { classic::pScanner = s; }
  ~Selected() { classic::pScanner = nullptr; }
};

}  // namespace classictest

#endif
