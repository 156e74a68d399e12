/*
 * Builds a CBorlith model from its own feature list and settings, and inherits the rest of its
 * behaviour.
 */
#include "CRenvolmi_OneStackOfPaperPerJob.h"

#include <new>

namespace kz {

const Device_Features Renvolmi_OneStackOfPaperPerJobFeatures[] = {
    KZ_FEATURE_BACKGROUND_LINES,
    KZ_FEATURE_CALIBRATE_EVERY_PAGE,
    KZ_FEATURE_CONTINUOUS_READ_PATH,
    KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE,
    KZ_FEATURE_LISTED_36,
    KZ_FEATURE_MARK_BLOCK_STAYS,
    KZ_FEATURE_DEMUX_READ_SIZE,
    KZ_FEATURE_PADDING_INVERTED,
    KZ_FEATURE_PAGE_MODE_WAIT,
    KZ_FEATURE_NO_PAPER_AFTER_STOP,
    0,
};

CRenvolmi_OneStackOfPaperPerJob::CRenvolmi_OneStackOfPaperPerJob() : CRenvolmi_OneStackOfPaperPerJob(Renvolmi_OneStackOfPaperPerJobFeatures) {}

CRenvolmi_OneStackOfPaperPerJob::CRenvolmi_OneStackOfPaperPerJob(const Device_Features *features) : CBorlith(features) {
  // InitObject resets these four fields, so running it again on a finished object would lose the
  // values set here.
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 0;
}

// When memory runs out this gives null instead of throwing, so the caller has to check.
CScanner *CRenvolmi_OneStackOfPaperPerJob::Create() { return new (std::nothrow) CRenvolmi_OneStackOfPaperPerJob(); }

}  // namespace kz
