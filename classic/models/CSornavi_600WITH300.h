// Duplex model of the CBrovenka line that scans at most 300 dpi.
#ifndef CLASSIC_CSORNAVI_600WITH300_H
#define CLASSIC_CSORNAVI_600WITH300_H

#include "CBrovenka.h"

namespace classic {

extern const Device_Features Sornavi_600WITH300Features[];

class CSornavi_600WITH300 : public CBrovenka {
 public:
  CSornavi_600WITH300();
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace classic

#endif
