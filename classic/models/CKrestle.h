// Edge-compensating duplex feeder, twin of CKestobi: resolution map B.
#ifndef CLASSIC_CKRESTLE_H
#define CLASSIC_CKRESTLE_H

#include "CEdgeCompensatingModel.h"

namespace classic {

extern const Device_Features KrestleFeatures[];

class CKrestle : public CEdgeCompensatingModel {
 public:
  CKrestle();
  explicit CKrestle(const Device_Features *features);
  static CScanner *Create();
};

}  // namespace classic

#endif
