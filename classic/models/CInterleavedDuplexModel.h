// Common part of the duplex feeders that send both sides interleaved in
// blocks of lines over one stream: line boundary, de-multiplexing unit,
// duplex mode and flash RAM read type.
#ifndef CLASSIC_CINTERLEAVEDDUPLEXMODEL_H
#define CLASSIC_CINTERLEAVEDDUPLEXMODEL_H

#include "CScanner.h"

namespace classic {

class CInterleavedDuplexModel : public CScanner {
 public:
  explicit CInterleavedDuplexModel(const Device_Features *features);

  uint32_t GetLineBoundary() override;
  void GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize) override;
  // 5 for device JPEG, else the model's duplex mode (3, or 4 for the
  // models that send the sides as separate pages).
  uint32_t GetDuplexMode(const tagScanParameter *parameter) override;
  uint32_t GetFlashRAMCCDType() override;

 protected:
  // The duplex family's parameter rules: the base steps with background
  // lines for every method, the 100-dpi line-art rule, the pixel count at or
  // below the exact count, no 600-dpi feeder length and even YCC 4:2:2
  // counts.
  static const NormaliserRules kDuplexRules;
  // Line art and halftone below 100 dpi in either direction become grey at
  // 100 x 100 dpi (scaled unless both were 100); true when it applied.
  bool ApplyHundredDpiRule();
  // How the family's normalisers treat the lowest resolutions.
  enum class LowRule {
    Duplex,     // CBrovenka: by mode, then the base halftone rule and feature 44
    D0,         // every mode from 2 up at 75 dpi; feature 31 halftone only; no feature 44
    D1,         // D0 with the base halftone rule
    Cap300,     // D0 after a 300-dpi limit
    Limits,     // resolution limits from the inquiry data
  };
  void NormaliseDuplex(LowRule rule);
  bool ApplyInquiryLimits();
};

}  // namespace classic

#endif
