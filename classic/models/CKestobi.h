// Edge-compensating duplex feeder: resolution map A.
#ifndef CLASSIC_CKESTOBI_H
#define CLASSIC_CKESTOBI_H

#include "CEdgeCompensatingModel.h"

namespace classic {

extern const Device_Features KestobiFeatures[];

class CKestobi : public CEdgeCompensatingModel {
 public:
  CKestobi();
  explicit CKestobi(const Device_Features *features);
  static CScanner *Create();
};

}  // namespace classic

#endif
