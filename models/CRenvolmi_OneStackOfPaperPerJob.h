// Model class CRenvolmi_OneStackOfPaperPerJob.
#ifndef KZ_CRENVOLMI_ONESTACKOFPAPERPERJOB_H
#define KZ_CRENVOLMI_ONESTACKOFPAPERPERJOB_H

#include "CBorlith.h"

namespace kz {

extern const Device_Features Renvolmi_OneStackOfPaperPerJobFeatures[];

class CRenvolmi_OneStackOfPaperPerJob : public CBorlith {
 public:
  CRenvolmi_OneStackOfPaperPerJob();
  explicit CRenvolmi_OneStackOfPaperPerJob(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
};

}  // namespace kz

#endif
