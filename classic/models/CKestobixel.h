// Two-sided duplex feeder on the base parameter rules with snapped optical resolutions.
#ifndef CLASSIC_CKESTOBIXEL_H
#define CLASSIC_CKESTOBIXEL_H

#include "CTwoSidedModel.h"

namespace classic {

extern const Device_Features CKestobixelFeatures[];

class CKestobixel : public CTwoSidedModel {
 public:
  CKestobixel();
  explicit CKestobixel(const Device_Features *features);
  static CScanner *Create();
  uint32_t GetDuplexMode(const tagScanParameter *parameter) override;
  // The base rules with the optical resolutions 200, 300 and 600 dpi in
  // place of the 75-dpi minimum; both sides cut alike.
  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;

 protected:
  void InitializeVariables();
};

}  // namespace classic

#endif
