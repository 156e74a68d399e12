// Model class of the test library only: CMirvane whose device lines are
// a pixel wider than the application's, with no stage to cut them.
// Its software JPEG coder then gets lines of another width than it codes:
// the coder's failure path, end to end.
#ifndef E2E_CMIRVANEWIDELINES_H
#define E2E_CMIRVANEWIDELINES_H

#include "CMirvane.h"

namespace kz {

class CMirvaneWideLines : public CMirvane {
 public:
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace kz

#endif
