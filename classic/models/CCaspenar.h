// Duplex CIS model with separate mirror flags for the flatbed and the two feeder directions.
#ifndef CLASSIC_CCASPENAR_H
#define CLASSIC_CCASPENAR_H

#include "CBrovenka.h"

namespace classic {

extern const Device_Features CaspenarFeatures[];

class CCaspenar : public CBrovenka {
 public:
  CCaspenar();
  explicit CCaspenar(const Device_Features *features);
  static CScanner *Create();

 protected:
  void InitializeVariables();
};

}  // namespace classic

#endif
