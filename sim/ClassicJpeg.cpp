// The classic simulated scanner's device JPEG: the page coded as baseline
// JPEG with the device's current tables and delivered as the plain coded
// data between the scan header and the end marker, ended by a 32-byte
// end-of-page sense that carries width, height and byte count.
#include <string.h>

#include <algorithm>

#include "ClassicScanner.h"
#include "ScannerModel.h"

namespace sim {

namespace {

constexpr uint8_t kCompressionJpeg = 2, kCompressionJpegAlt = 3;
constexpr uint8_t kCompositionGrey = 2;

// The coded data of a baseline stream: behind the scan header, up to the
// end marker.
std::vector<uint8_t> CodedData(const std::vector<uint8_t> &jfif) {
  for (size_t i = 2; i + 4 <= jfif.size();) {
    if (jfif[i] != 0xFF) break;
    const size_t len = size_t(jfif[i + 2]) << 8 | jfif[i + 3];
    if (jfif[i + 1] == 0xDA) {
      const size_t from = i + 2 + len;
      size_t to = jfif.size();
      if (to >= 2 && jfif[to - 2] == 0xFF && jfif[to - 1] == 0xD9) to -= 2;
      return from < to ? std::vector<uint8_t>(jfif.begin() + long(from), jfif.begin() + long(to))
                       : std::vector<uint8_t>();
    }
    i += 2 + len;
  }
  return {};
}

}  // namespace

std::vector<uint8_t> ClassicProfile::DefaultJpegTables() {
  std::vector<uint8_t> t(128);
  for (int i = 0; i < 64; ++i) {
    const int row = i / 8, col = i % 8;
    t[size_t(i)] = uint8_t(3 + (row + col) * 2);
    t[size_t(64 + i)] = uint8_t(5 + (row + col) * 3);
  }
  return t;
}

bool ClassicDevice::JpegWindow(uint32_t *components, uint32_t *lumaH, uint32_t *lumaV) const {
  if (window.size() < 8 + 34) return false;
  const uint8_t *w = window.data() + 8;
  if (w[32] != kCompressionJpeg && w[32] != kCompressionJpegAlt) return false;
  *components = w[25] == kCompositionGrey ? 1 : 3;
  *lumaH = *lumaV = 1;
  if (*components == 3 && w[33] == 1) *lumaH = *lumaV = 2;
  if (*components == 3 && w[33] == 2) *lumaH = 2;
  return true;
}

void ClassicDevice::BuildJpegPage(uint32_t side) {
  jpegReady_ = true;
  jpegSide_ = side;
  uint32_t components = 3, h = 1, v = 1;
  JpegWindow(&components, &h, &v);
  const uint8_t *w = window.data() + 8;
  const uint32_t bpl = uint32_t(w[45] << 8 | w[46]) | uint32_t(w[59]) << 16;
  uint32_t lines = SideLinesOfWindow();
  const uint32_t sheet = scans_ - 1;
  const std::vector<uint32_t> &sheetLines = side ? profile_.rearSheetLines : profile_.sheetLines;
  if (sheet < sheetLines.size() && sheetLines[sheet]) lines = sheetLines[sheet];
  const bool faulty =
      std::count(profile_.jpegFaultSheets.begin(), profile_.jpegFaultSheets.end(), sheet) != 0 &&
      (side == 1) == profile_.jpegFaultOnRear;
  // A sound page is the same as the last one for the same window, tables,
  // lines and side: it is coded once.
  std::vector<uint8_t> key = window;
  key.insert(key.end(), profile_.jpegTables.begin(), profile_.jpegTables.end());
  for (int i = 0; i < 4; ++i) key.push_back(uint8_t(lines >> (8 * i)));
  key.push_back(uint8_t(side));
  if (!faulty && !jpegPage_.empty() && key == jpegKey_) return;
  jpegKey_ = faulty ? std::vector<uint8_t>() : key;
  jpegPage_.clear();
  const uint32_t width = bpl / components;
  const std::vector<uint8_t> &t = profile_.jpegTables;
  const bool tables = t.size() >= 128;
  auto coded = jpegCoded_.find(key);
  if (coded == jpegCoded_.end()) {
    if (jpegCoded_.size() >= 2) jpegCoded_.clear();
    std::vector<uint8_t> raw(size_t(bpl) * lines);
    for (uint32_t l = 0; l < lines; ++l)
      for (uint32_t x = 0; x < bpl; ++x) raw[size_t(l) * bpl + x] = SmoothPageByte(side, l, x, components);
    coded = jpegCoded_
                .emplace(key, EncodeDeviceJpeg(raw, width, lines, components, tables ? t.data() : nullptr,
                                               tables ? t.data() + 64 : nullptr, h, v))
                .first;
  }
  const std::vector<uint8_t> &jfif = coded->second;
  jpegWidth_ = width;
  jpegHeight_ = lines;
  const ClassicJpegFault fault = faulty ? profile_.jpegFault : ClassicJpegFault::None;
  if (fault == ClassicJpegFault::Corrupt) {
    jpegPage_ = jfif;
    if (jpegPage_.size() > 8) jpegPage_[4] = 0xFF, jpegPage_[5] = 0xF0;
  } else {
    jpegPage_ = profile_.jpegOwnHeader ? jfif : CodedData(jfif);
  }
  if (fault == ClassicJpegFault::Truncated) jpegPage_.resize(jpegPage_.size() / 2);
  if (fault == ClassicJpegFault::WrongGeometry) jpegWidth_ += 16;
}

ClassicDevice::Result ClassicDevice::JpegImageRead(uint32_t want) {
  Result r;
  r.data.assign(want, 0);
  if (!jpegReady_) BuildJpegPage(0);
  // Both sides: the rear page follows the front page's end of page.
  if (pageEndReported_ && jpegSide_ == 0 && (window[8 + 57] & 0x10)) {
    BuildJpegPage(1);
    imageAt_ = 0;
    pageEndReported_ = false;
  }
  const uint64_t total = jpegPage_.size();
  const uint64_t start = imageAt_;
  const uint64_t valid = start < total ? std::min<uint64_t>(want, total - start) : 0;
  if (valid) memcpy(r.data.data(), jpegPage_.data() + start, size_t(valid));
  imageAt_ += valid;
  if (start + want >= total && !pageEndReported_) {
    pageEndReported_ = true;
    r.check = true;
    r.sense.asc = 0x80;
    r.sense.ascq = 0x04;
    r.sense.info = uint32_t(valid);
    r.sense.width = jpegWidth_;
    r.sense.height = jpegHeight_;
    r.sense.byteCount = uint32_t(total);
  }
  return r;
}

}  // namespace sim
