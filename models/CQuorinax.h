// Model class CQuorinax.
#ifndef KZ_CQUORINAX_H
#define KZ_CQUORINAX_H

#include "CMorvex.h"

namespace kz {

extern const Device_Features QuorinaxFeatures[];

class CQuorinax : public CMorvex {
 public:
  CQuorinax();
  explicit CQuorinax(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace kz

#endif
