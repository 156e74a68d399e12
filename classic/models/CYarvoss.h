// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_CYARVOSS_H
#define CLASSIC_CYARVOSS_H

#include "CScanner.h"

namespace classic {

extern const Device_Features YarvossFeatures[];

class CYarvoss : public CScanner {
 public:
  CYarvoss();
  static CScanner *Create();
};

}  // namespace classic

#endif
