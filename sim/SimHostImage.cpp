// The simulated scanner's host image read-back: the image the driver sent
// comes back processed as one page, ended by an end-of-page report.
#include "ScannerModel.h"

namespace sim {

std::vector<uint8_t> ProcessHostImage(const std::vector<uint8_t> &image) {
  std::vector<uint8_t> out(image.size());
  for (size_t i = 0; i < image.size(); ++i) out[i] = uint8_t(255 - image[i]);
  return out;
}

OpResult ScannerDevice::ReadHostImageBlock(uint32_t length) {
  OpResult r;
  const uint64_t left = hostImage_.size() - hostOffset_;
  const uint32_t valid = uint32_t(left < length ? left : length);
  r.data.assign(hostImage_.begin() + long(hostOffset_), hostImage_.begin() + long(hostOffset_ + valid));
  hostOffset_ += valid;
  if (hostOffset_ == hostImage_.size()) {
    const uint32_t bpl = BytesPerLine();
    endSideBytes_ = hostOffset_;
    endSideLines_ = uint32_t(hostOffset_ / (bpl ? bpl : 1));
    endSideWidth_ = 0;
    hostImage_.clear();
    hostOffset_ = 0;
    if (profile_.endOfPage.data == EndData::Padded) r.data.resize(length, profile_.endOfPage.padByte);
    r.check = true;
    r.sense.responseCode = 0x70;
    r.sense.asc = 0x80;
    r.sense.ascq = 0x04;
    r.sense.info = valid;
  }
  return r;
}

}  // namespace sim
