// Duplex CIS model with separate mirror flags for the flatbed and the two feeder directions.
#ifndef CLASSIC_CCASPENAR_H
#define CLASSIC_CCASPENAR_H

#include "CCisSectionModel.h"

namespace classic {

extern const Device_Features CaspenarFeatures[];

class CCaspenar : public CCisSectionModel {
 public:
  CCaspenar();
  explicit CCaspenar(const Device_Features *features);
  static CScanner *Create();
};

}  // namespace classic

#endif
