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
};

}  // namespace classic

#endif
