#include "CNolbrest.h"

#include <new>
#include <string.h>

#include "ModelRules.h"
#include "platform/KzPlatform.h"

namespace kz {

namespace {
const uint16_t kStays[] = {300, 600, 0};
const ResolutionStep kSteps[] = {{299, 300, 300}, {0xFFFF, 600, 600}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps};
}  // namespace

CNolbrest::CNolbrest() : CNolbrest(NolbrestFeatures) {}

CNolbrest::CNolbrest(const Device_Features *features) : CTarkelon(features) {}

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
