#include "CRenvolmi_OneStackOfPaperPerJob.h"

#include <new>

namespace kz {

const Device_Features Renvolmi_OneStackOfPaperPerJobFeatures[] = {8, 10, 12, 19, 36, 37, 48, 59, 60, 69, 0};

CRenvolmi_OneStackOfPaperPerJob::CRenvolmi_OneStackOfPaperPerJob() : CRenvolmi_OneStackOfPaperPerJob(Renvolmi_OneStackOfPaperPerJobFeatures) {}

CRenvolmi_OneStackOfPaperPerJob::CRenvolmi_OneStackOfPaperPerJob(const Device_Features *features) : CBorlith(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 0;
}

CScanner *CRenvolmi_OneStackOfPaperPerJob::Create() { return new (std::nothrow) CRenvolmi_OneStackOfPaperPerJob(); }

}  // namespace kz
