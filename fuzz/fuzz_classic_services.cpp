// libFuzzer target: what the classic service calls read from the device.
//
// The first input byte picks the reader; the next bytes set up the call
// and the rest are the device's answers, one data-in phase after another:
//   0  the calibration information and raw data, through the gain
//      computation and its sends;
//   1  GeneralOperation reads of a tag, type and count into a buffer of
//      exactly the caller's bytes;
//   2  network values of a kind converted in place;
//   3  the NVM records (scanner, OEM, imprinter).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "CScanner.h"
#include "ClassicDownloads.h"
#include "IoObject.h"
#include "KzDrvState.h"

extern "C" {
int GeneralOperation(unsigned char operation, unsigned short tag, unsigned type, unsigned short count, void *buffer);
int ReadNetworkValue(uint16_t kind, uint32_t length, uint8_t *buffer);
int ReadNVMData(NVMDATA *nvm);
int ReadRQNVMData(uint8_t *record);
int ReadEndorserNVMData(uint8_t *record);
}

namespace {

using namespace classic;

class ReplayIo : public IoObject {
 public:
  ReplayIo(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool DoIo(uint8_t *, uint8_t *buffer, uint32_t inLen, uint32_t) override {
    if (inLen) {
      memset(buffer, 0, inLen);
      const size_t n = size_ - pos_ < inLen ? size_ - pos_ : inLen;
      memcpy(buffer, data_ + pos_, n);
      pos_ += n;
    }
    return true;
  }
  bool GetButtonStatus(uint8_t *) override { return true; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

const Device_Features kFeatures[] = {26, 27, 56, 65, 0};

struct Selected {
  Selected(IoObject *io, CScanner *model) {
    pIo = io;
    pScanner = model;
  }
  ~Selected() {
    pIo = nullptr;
    pScanner = nullptr;
  }
};

void Calibration(const uint8_t *data, size_t size) {
  if (size < 3) return;
  memset(&gNewScanParameter, 0, sizeof gNewScanParameter);
  gNewScanParameter.ScanMode = data[0] % 12;
  gNewScanParameter.ColorFilter = data[1] & 7;
  gNewScanParameter.ExtScanParam = uint16_t(data[2] << 8);
  gSaveScanParameter = gNewScanParameter;
  ReplayIo io(data + 3, size - 3);
  CScanner model(kFeatures);
  Selected s(&io, &model);
  DoCalibration(&gNewScanParameter);
  DoSendGammaTable();
  DoSendYCCMatrix();
}

void General(const uint8_t *data, size_t size) {
  if (size < 6) return;
  const uint16_t tag = uint16_t(data[0] << 8 | data[1]);
  const unsigned type = data[2] & 0x1F;
  const uint16_t count = uint16_t((data[3] << 8 | data[4]) % 1200);
  memset(InquiryData, 0, sizeof InquiryData);
  InquiryData[128] = data[5];
  InquiryData[159] = data[5];
  InquiryData[92] = data[5] & 7;
  ReplayIo io(data + 6, size - 6);
  CScanner model(kFeatures);
  Selected s(&io, &model);
  static const bool made = CreateKzCriticalSection(&csScanningStatus);
  (void)made;
  const uint32_t sizes[16] = {0, 0, 1, 2, 4, 8, 1, 2, 4, 1, 1, 2, 4, 8, 4, 8};
  std::vector<uint8_t> buffer(size_t(count) * sizes[type < 16 ? type : 0] + 1);
  GeneralOperation(1, tag, type, count, buffer.data());
}

void Network(const uint8_t *data, size_t size) {
  if (size < 3) return;
  const uint16_t kind = data[0] % 20;
  const uint32_t length = uint32_t(data[1] << 8 | data[2]) % 600;
  ReplayIo io(data + 3, size - 3);
  CScanner model(kFeatures);
  Selected s(&io, &model);
  std::vector<uint8_t> buffer(length ? length : 1);
  ReadNetworkValue(kind, length, length ? buffer.data() : nullptr);
}

void Nvm(const uint8_t *data, size_t size) {
  ReplayIo io(data, size);
  CScanner model(kFeatures);
  Selected s(&io, &model);
  NVMDATA n;
  ReadNVMData(&n);
  uint8_t oem[176];
  ReadRQNVMData(oem);
  uint8_t endorser[128];
  ReadEndorserNVMData(endorser);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0] & 3;
  ++data, --size;
  switch (kind) {
    case 0: Calibration(data, size); break;
    case 1: General(data, size); break;
    case 2: Network(data, size); break;
    default: Nvm(data, size); break;
  }
  return 0;
}
