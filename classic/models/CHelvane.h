// Sheet-feeder model of the reference build: fixed optical resolutions,
// both sides of a duplex page interleaved line by line, device JPEG when
// the device offers it.
#ifndef CLASSIC_CHELVANE_H
#define CLASSIC_CHELVANE_H

#include "CScanner.h"

namespace classic {

extern const Device_Features CHelvaneFeatures[];

class CHelvane : public CScanner {
 public:
  CHelvane();
  explicit CHelvane(const Device_Features *features);
  static CScanner *Create();

  void GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize) override;
  uint32_t GetDuplexMode(const tagScanParameter *parameter) override;

 private:
  void InitializeVariables();
};

}  // namespace classic

#endif
