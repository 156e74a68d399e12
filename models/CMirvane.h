// Model class CMirvane.
#ifndef KZ_CMIRVANE_H
#define KZ_CMIRVANE_H

#include "CMorvex_DPI200with300X200.h"

namespace kz {

extern const Device_Features MirvaneFeatures[];

class CMirvane : public CMorvex_DPI200with300X200 {
 public:
  CMirvane();
  explicit CMirvane(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
};

}  // namespace kz

#endif
