// The compact driver's readers of device bytes: the sense interpretation,
// the inquiry mappings into both ability records, the set-up and check that
// read the inquiry, and the NVM record conversion.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "apiprocess.h"
#include "usbio_linux_10.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace compact;
  uint8_t sense[kSenseSize] = {};
  memcpy(sense, data, size < sizeof sense ? size : sizeof sense);
  uint32_t code = 0;
  SenseToCode(sense, &code);

  uint8_t inquiry[kInquirySize] = {};
  memcpy(inquiry, data, size < sizeof inquiry ? size : sizeof inquiry);
  SCANNERABILITYEX ex;
  tagScannerAbility plain;
  memset(&plain, 0, sizeof plain);
  InquiryToScannerAbilityEx(inquiry, &ex);
  InquiryToScannerAbility(inquiry, &plain);

  memcpy(MyInquiryData, inquiry, sizeof inquiry);
  tagScanParameter p;
  memset(&p, 0, sizeof p);
  if (size > kInquirySize) memcpy(&p, data + kInquirySize, size - kInquirySize < sizeof p ? size - kInquirySize : sizeof p);
  TransformScanParameter(&p);
  CheckScanParameter(&p);
  uint8_t window[79];
  BuildWindowData(window);

  NVMDATA nvm;
  memset(&nvm, 0, sizeof nvm);
  memcpy(&nvm, data, size < sizeof nvm ? size : sizeof nvm);
  ConvertNVMRecord(&nvm);
  return 0;
}
