// Model class CNevrak.
#ifndef KZ_CNEVRAK_H
#define KZ_CNEVRAK_H

#include "CBorlith.h"

namespace kz {

extern const Device_Features NevrakFeatures[];

class CNevrak : public CBorlith {
 public:
  CNevrak();
  explicit CNevrak(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
};

}  // namespace kz

#endif
