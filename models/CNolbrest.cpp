#include "CNolbrest.h"

#include <new>
#include <string.h>

#include "ModelRules.h"
#include "platform/KzPlatform.h"

namespace kz {

const Device_Features NolbrestFeatures[] = {
    KZ_FEATURE_BACKGROUND_LINES,
    KZ_FEATURE_LISTED_9,
    KZ_FEATURE_CALIBRATE_EVERY_PAGE,
    KZ_FEATURE_CONTINUOUS_READ_PATH,
    KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE,
    KZ_FEATURE_LISTED_36,
    KZ_FEATURE_MARK_BLOCK_STAYS,
    KZ_FEATURE_DEMUX_READ_SIZE,
    KZ_FEATURE_PADDING_INVERTED,
    KZ_FEATURE_PAGE_MODE_WAIT,
    KZ_FEATURE_MIN_RESOLUTION_75,
    KZ_FEATURE_JFIF_OUTPUT,
    KZ_FEATURE_CANCEL_AT_ONCE,
    0,
};

namespace {
const uint16_t kStays[] = {300, 600, 0};
const ResolutionStep kSteps[] = {{299, 300, 300}, {0xFFFF, 600, 600}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps};
}  // namespace

CNolbrest::CNolbrest() : CNolbrest(NolbrestFeatures) {}

CNolbrest::CNolbrest(const Device_Features *features) : CTarkelon(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 0;
}

CScanner *CNolbrest::Create() { return new (std::nothrow) CNolbrest(); }

void CNolbrest::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

// The model never uses JPEG from the device: the hardware JPEG grey and
// colour bits are cleared before the inquiry is stored.
bool CNolbrest::SetInquiryData(const unsigned char *inquiry, const unsigned char *eat) {
  if (!inquiry) return false;
  unsigned char copy[KZ_INQUIRY_DATA_SIZE];
  uint32_t length = GetBE16(inquiry + InquiryOffset::InquiryLength);
  if (length > sizeof copy) length = sizeof copy;
  memset(copy, 0, sizeof copy);
  memcpy(copy, inquiry, length < 5 ? 5 : length);
  copy[InquiryOffset::ImageCompositionBits] &= uint8_t(~0x01u);
  copy[InquiryOffset::ImageCompositionBits + 1] &= uint8_t(~0x10u);
  return CTarkelon::SetInquiryData(copy, eat);
}

}  // namespace kz
