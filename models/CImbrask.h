// Model class CImbrask.
#ifndef KZ_CIMBRASK_H
#define KZ_CIMBRASK_H

#include "CBorlith.h"

namespace kz {

extern const Device_Features ImbraskFeatures[];

class CImbrask : public CBorlith {
 public:
  CImbrask();
  explicit CImbrask(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
};

}  // namespace kz

#endif
