// Device state of the simulated scanner: feeder, sides, windows, records and
// the sense of the last check condition.
#include <string.h>

#include <algorithm>
#include <cmath>

#include "ScannerModel.h"

namespace sim {

namespace {

void PutBE16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void PutBE32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
uint32_t GetBE32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

SenseReport Sense(uint8_t key, uint8_t asc, uint8_t ascq, uint32_t info = 0) {
  SenseReport s;
  s.key = key;
  s.asc = asc;
  s.ascq = ascq;
  s.info = info;
  return s;
}

OpResult Check(const SenseReport &s) {
  OpResult r;
  r.check = true;
  r.sense = s;
  return r;
}

// The largest data phase the model builds for one read.
constexpr uint32_t kMaxTransfer = 64u << 20;

// Data types whose reply carries no controller id.
bool Prefixed(uint16_t type) { return type != 0 && type != 0x9A && type != 0x9B; }

}  // namespace

// A triangle wave: t below 128 gives 2t, above it 511 - 2t. It has no jump at the turn or the wrap
// (t = 127, 128, 255, 0 give 254, 255, 1, 0), so the page stays smooth for coders. Zero channels
// count as one to keep the division valid.
uint8_t SmoothPageByte(uint32_t side, uint32_t line, uint32_t pixel, uint32_t channels) {
  const uint32_t c = channels ? channels : 1;
  const uint32_t t = (2 * line + 3 * (pixel / c) + 40 * (pixel % c) + 100 * side) % 256;
  return uint8_t(t < 128 ? 2 * t : 511 - 2 * t);
}

// Hashes the coordinates with wrapping 32-bit arithmetic, so a test can recompute a byte at any
// position without holding the page.
uint8_t PageByte(uint32_t sheet, uint32_t side, uint32_t line, uint32_t pixel) {
  uint32_t v = sheet * 0x9E3779B1u + side * 0x85EBCA77u + line * 0xC2B2AE3Du + pixel * 0x27D4EB2Fu;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return uint8_t(v ^ (v >> 24));
}

namespace {

struct Ycc {
  double y, cb, cr;
};

// Takes three bytes of the smooth page as one RGB pixel. The divisors scale the colour differences
// to about 127.5 either way around 128; equal r, g and b give cb = cr = 128.
Ycc YccOf(uint32_t side, uint32_t line, uint32_t x) {
  const double r = SmoothPageByte(side, line, 3 * x, 3), g = SmoothPageByte(side, line, 3 * x + 1, 3),
               b = SmoothPageByte(side, line, 3 * x + 2, 3);
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  return Ycc{y, (b - y) / 1.772 + 128, (r - y) / 1.402 + 128};
}

// Clamps before rounding: a chroma of 255.5 would otherwise round to 256 and wrap to 0 in the
// cast.
uint8_t YccByte(double v) { return uint8_t(std::lround(std::min(255.0, std::max(0.0, v)))); }

}  // namespace

// Lines are handled in pairs, a being the even line and b the odd one after it, because both forms
// share chroma between the two. Zero pixels returns early, as the width is a divisor below.
uint8_t YccPageByte(uint32_t form, uint32_t side, uint32_t line, uint32_t byte, uint32_t pixels) {
  if (pixels == 0) return 0;
  const uint32_t a = line & ~1u, b = a + 1;
  if (form == 1) {
    // The pair's four planes: line A holds the two Y planes, line B the
    // two chroma planes.
    const uint32_t plane = (line & 1u) * 2 + byte / pixels, x = byte % pixels;
    if (plane == 0) return YccByte(YccOf(side, a, x).y);
    if (plane == 1) return YccByte(YccOf(side, b, x).y);
    const Ycc p = YccOf(side, a, x), q = YccOf(side, b, x);
    return YccByte(plane == 2 ? (p.cb + q.cb) / 2 : (p.cr + q.cr) / 2);
  }
  if (form == 2) {
    // 3 x pixels bytes a pair, half in each line.
    const uint32_t at = (line & 1u) * (pixels * 3 / 2) + byte, group = at / 6, k = at % 6;
    const uint32_t x = 2 * group, x1 = x + 1 < pixels ? x + 1 : x;
    switch (k) {
      case 0: return YccByte(YccOf(side, a, x).y);
      case 1: return YccByte(YccOf(side, b, x).y);
      case 2: return YccByte(YccOf(side, a, x1).y);
      case 3: return YccByte(YccOf(side, b, x1).y);
      default: {
        const Ycc p = YccOf(side, a, x), q = YccOf(side, b, x), r = YccOf(side, a, x1), t = YccOf(side, b, x1);
        return YccByte(k == 4 ? (p.cr + q.cr + r.cr + t.cr) / 4 : (p.cb + q.cb + r.cb + t.cb) / 4);
      }
    }
  }
  return 0;
}

// Builds an answer of at least 128 bytes, so the fixed fields written below stay inside it. The
// text and the table are added when they fit; otherwise their offset fields stay zero.
std::vector<uint8_t> MakeInquiry(uint16_t length, const std::string &productText,
                                 uint16_t extTableOffset, uint16_t maxResMethod0) {
  if (length < 128) length = 128;
  std::vector<uint8_t> r(length, 0);
  uint8_t *b = r.data();
  b[2] = 2;
  PutBE16(b + 3, length);
  PutBE16(b + 16, 300);            // area resolution
  for (int i = 0; i < 6; ++i) {    // area limits: 8.5 x 14 inch at 300 dpi
    uint32_t v = (i % 2 == 0) ? 2550 : 4200;
    b[18 + 3 * i] = uint8_t(v >> 16);
    b[19 + 3 * i] = uint8_t(v >> 8);
    b[20 + 3 * i] = uint8_t(v);
  }
  b[51] = 0x00;                    // image kinds: line art, grey, colour
  b[52] = 0x03;
  b[53] = 0xB9;
  PutBE16(b + 54, 0x0074);         // ADF simplex and duplex
  PutBE16(b + 58, 600);
  PutBE16(b + 60, 600);
  PutBE16(b + 62, 600);
  for (int i = 70; i <= 75; ++i) b[i] = 8;  // pixel units
  for (int i = 112; i < 120; ++i) b[i] = 1; // line units
  PutBE16(b + 94, 50);
  size_t textOff = 128;
  // The extra byte keeps a zero behind the text, which the vector was already filled with.
  if (textOff + productText.size() + 1 <= r.size()) {
    PutBE16(b + 10, uint16_t(textOff));
    memcpy(b + textOff, productText.data(), productText.size());
  }
  // The flag in byte 125 and the offset in bytes 126..127 are set together, and not for a table
  // whose seven bytes would pass the end of the answer.
  if (extTableOffset != 0 && size_t(extTableOffset) + 7 <= r.size()) {
    b[125] |= 0x80;
    PutBE16(b + 126, extTableOffset);
    b[extTableOffset] = 7;
    b[extTableOffset + 1] = 0;
    PutBE16(b + extTableOffset + 2, maxResMethod0);
  }
  return r;
}

Profile Profile::Reference() {
  Profile p;
  p.inquiry = MakeInquiry(1157, "Lustrane", 1024, 600);
  p.nvm.assign(256, 0);
  p.nvm[2] = 2;  // form 2: BE16 length at 3..4
  PutBE16(p.nvm.data() + 3, 256);
  for (size_t i = 5; i < p.nvm.size(); ++i) p.nvm[i] = uint8_t(i);
  p.sheets = {Sheet{}, Sheet{}};
  return p;
}

// Writes into an existing answer and cuts the table at its end without growing it. Answers under
// 128 bytes are left alone because the flag and offset fields would not fit.
void PutExtendedTable(std::vector<uint8_t> &inquiry, uint16_t offset, const std::vector<uint8_t> &table) {
  if (inquiry.size() < 128) return;
  inquiry[125] |= 0x80;
  PutBE16(inquiry.data() + 126, offset);
  for (size_t i = 0; i < table.size() && offset + i < inquiry.size(); ++i) inquiry[offset + i] = table[i];
}

std::vector<uint8_t> NewestExtendedTable() {
  std::vector<uint8_t> t(20, 0);
  PutBE16(t.data(), 20);
  PutBE16(t.data() + 2, 600);
  t[6] = 0x30;
  t[7] = 0x3F;
  t[8] = 0xA5;
  for (int i = 0; i < 8; ++i) t[9 + i] = uint8_t(i + 1);
  return t;
}

Profile Profile::Newest() {
  Profile p = Reference();
  PutExtendedTable(p.inquiry, 1024, NewestExtendedTable());
  // A 7-byte head and two records of 304 bytes: a 4-byte number, 256 bytes of table and eleven
  // 4-byte values (4 + 256 + 44). The total of 615 goes into bytes 3..6 of the head.
  std::vector<uint8_t> records(7 + 2 * 304, 0);
  records[2] = 2;
  PutBE32(records.data() + 3, uint32_t(records.size()));
  for (int r = 0; r < 2; ++r) {
    uint8_t *rec = records.data() + 7 + 304 * r;
    PutBE32(rec, 0x01020304u + uint32_t(r));
    for (int i = 0; i < 256; ++i) rec[4 + i] = uint8_t(i ^ r);
    for (int i = 0; i < 11; ++i) PutBE32(rec + 260 + 4 * i, uint32_t(0x10000 * (r + 1) + i));
  }
  p.records[0xD6] = records;
  std::vector<uint8_t> value(11, 0);
  value[2] = 2;
  PutBE32(value.data() + 3, 11);
  PutBE32(value.data() + 7, 0xCAFE0042u);
  p.records[0xD7] = value;
  std::vector<uint8_t> block(300);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  p.records[0xD8] = block;
  return p;
}

ScannerDevice::ScannerDevice(const Profile &profile) : profile_(profile) {}

// The window's own value in bytes 35..38 comes first, then the profile's, then 1. The result must
// not be zero, since the read methods divide by it.
uint32_t ScannerDevice::BytesPerLine() const {
  if (window_.size() >= 39) {
    uint32_t bpl = GetBE32(window_.data() + 35);
    if (bpl != 0) return bpl;
  }
  return profile_.bytesPerLine ? profile_.bytesPerLine : 1;
}

void ScannerDevice::SetSense(const SenseReport &sense) { sense_ = sense; }

OpResult ScannerDevice::Inquiry(uint8_t page, uint32_t allocation, uint16_t ctrlId) {
  OpResult r;
  if (page == 0) {
    r.data = profile_.inquiry;
  } else {
    // An unknown page is a check condition, not an empty reply. A known page gets the controller
    // id in its first two bytes, in the copy and not in the profile.
    auto it = profile_.inquiryPages.find(page);
    if (it == profile_.inquiryPages.end()) return Check(Sense(5, 0x26, 0x00));
    r.data = it->second;
    if (r.data.size() >= 2) PutBE16(r.data.data(), ctrlId);
  }
  if (r.data.size() > allocation) r.data.resize(allocation);
  return r;
}

// Builds the full 44 bytes before cutting to the allocation, and clears the stored sense at the
// end. A second request therefore reports the default sense.
OpResult ScannerDevice::RequestSense(uint32_t allocation) {
  OpResult r;
  r.data.assign(44, 0);
  uint8_t *b = r.data.data();
  b[4] = sense_.responseCode;
  b[5] = sense_.key;
  b[7] = sense_.asc;
  b[8] = sense_.ascq;
  PutBE32(b + 9, sense_.info);
  if (sense_.asc == 0x80) {  // image information with the end reports
    uint32_t bpl = BytesPerLine();
    // Width in pixels and the image kind from the window when there is one;
    // height and size: what the side delivered up to its end.
    uint32_t width = window_.size() >= 31 ? GetBE32(window_.data() + 27) : 0;
    // A width set by the wrong geometry fault replaces the window's, so the report disagrees with
    // the coded stream.
    if (endSideWidth_) width = endSideWidth_;
    PutBE32(b + 19, width ? width : bpl);
    PutBE32(b + 23, endSideLines_);
    PutBE32(b + 27, endSideBytes_ ? uint32_t(endSideBytes_) : sense_.info);
    PutBE32(b + 33, bpl);
    if (window_.size() >= 43) memcpy(b + 37, window_.data() + 39, 4);
  }
  if (r.data.size() > allocation) r.data.resize(allocation);
  sense_ = SenseReport();
  return r;
}

OpResult ScannerDevice::SetWindow(const std::vector<uint8_t> &window) {
  // A window for anything but the IR+UV page while that page is due (a new
  // job after a cancel): the sheet is fed out first.
  if (irUvPage_ && offset_[0] == 0 && !ended_[0] && !(window.size() >= 43 && window[39] == 0x02)) NextSheet();
  window_ = window;
  return OpResult();
}

OpResult ScannerDevice::ReserveUnit(uint8_t) {
  reserved_ = true;
  return OpResult();
}

// Decides whether the sheet under the scanner stays. An unread IR+UV page is given up for argument
// 2; a finished normal page makes way for its IR+UV page; otherwise a sheet that was touched
// leaves, unless its rear page is due.
OpResult ScannerDevice::ReleaseUnit(uint8_t arg) {
  reserved_ = false;
  // The job's end gives up a sheet's IR+UV page not yet read.
  if (arg == 2 && irUvPage_ && offset_[0] == 0 && !ended_[0]) {
    NextSheet();
    return OpResult();
  }
  // Mode 4 releases the unit between a sheet's front and rear pages: the
  // sheet stays for its rear page.
  const bool rearPageDue = profile_.duplexMode == 4 && profile_.duplex == DuplexTransfer::Consecutive && ended_[0] &&
                           !ended_[1] && !jammed_;
  // The normal page of an IR and UV sheet ended: its IR+UV page follows.
  if (sheet_ < profile_.sheets.size() && IrUvWindow() && !irUvPage_ && ended_[0] && !jammed_) {
    // Restarts the page positions as NextSheet does but keeps sheet_, so the following reads
    // deliver the second page of the same sheet.
    irUvPage_ = true;
    offset_[0] = offset_[1] = 0;
    ended_[0] = ended_[1] = false;
    pendingEnd_[0] = pendingEnd_[1] = false;
    multiFeedReported_ = false;
    nextSide_ = 0;
    return OpResult();
  }
  // A sheet of which nothing was read stays in place, so reserving and releasing without a scan
  // does not use up paper.
  if (sheet_ < profile_.sheets.size() && !rearPageDue &&
      (offset_[0] || offset_[1] || ended_[0] || ended_[1] || jammed_))
    NextSheet();
  return OpResult();
}

// Everything that belongs to one sheet is reset here; a new per-sheet field needs its reset here
// too. Dropping jpegReady_ makes JpegSide code the new sheet instead of returning the old stream.
// When sheet_ reaches the sheet count the feeder is empty.
void ScannerDevice::NextSheet() {
  ++sheet_;
  offset_[0] = offset_[1] = 0;
  ended_[0] = ended_[1] = false;
  pendingEnd_[0] = pendingEnd_[1] = false;
  jammed_ = false;
  multiFeedReported_ = false;
  nextSide_ = 0;
  irUvPage_ = false;
  jpegReady_[0] = jpegReady_[1] = false;
}

bool ScannerDevice::IrUvWindow() const { return profile_.irUvPages && window_.size() >= 43 && window_[39] != 0; }

bool ScannerDevice::RearSideOnly() const {
  return window_.size() >= 45 && (uint32_t(window_[43]) << 8 | window_[44]) == 5;
}

// With the rear side alone the front is not read, so its end flag cannot be waited for. An IR and
// UV sheet is not done when its normal page ends.
bool ScannerDevice::SheetDone() const {
  if (RearSideOnly()) return ended_[1];
  const bool sides2 = profile_.duplex != DuplexTransfer::Simplex;
  // The IR+UV page of the sheet is still to come.
  if (IrUvWindow() && !irUvPage_) return false;
  return ended_[0] && (!sides2 || ended_[1]);
}

// A finished sheet no longer counts, even before NextSheet moves on. With two sheets, sheet_ = 0
// done still reports paper, while sheet_ = 1 done reports none.
bool ScannerDevice::PaperPresent() const {
  size_t n = profile_.sheets.size();
  return (sheet_ < n && !SheetDone()) || sheet_ + 1 < n;
}

// The paper flag is byte 4, so a reply shorter than five bytes cannot carry it. The reply is
// capped at 255 bytes.
OpResult ScannerDevice::MediaCheckIn(uint8_t mode, uint32_t length) {
  OpResult r;
  r.data.assign(std::min(length, 255u), 0);
  if (mode == 0 && r.data.size() > 4) r.data[4] = PaperPresent() ? 0x01 : 0x00;
  return r;
}

OpResult ScannerDevice::MediaCheckOut(uint8_t, const std::vector<uint8_t> &) { return OpResult(); }

OpResult ScannerDevice::Send(uint16_t type, const std::vector<uint8_t> &data) {
  sent_[type] = data;
  // The 0x9A block arms the next send of type 0 as a host image. It is cleared on use, so another
  // image needs its own block; a type 0 send without one is just recorded.
  if (type == 0x9A) {
    hostInfo_ = data;
    return OpResult();
  }
  if (type == 0 && !hostInfo_.empty()) {
    hostImage_ = ProcessHostImage(data);
    hostOffset_ = 0;
    hostInfo_.clear();
    return OpResult();
  }
  if (type == 0x85) {
    // The NVM write record carries every field two bytes later than the
    // record a read returns; the device keeps it in its read form.
    const uint8_t form = data.size() > 2 ? data[2] : 0;
    const size_t head = form == 1 ? 6 : 7, readHead = form == 1 ? 4 : 5;
    // A record of another form, or one with nothing behind its head, leaves the NVM unchanged. A
    // form 2 record of 258 bytes is kept as 256: its length field becomes 0x0100 and the payload
    // moves from byte 7 to byte 5.
    if ((form == 1 || form == 2) && data.size() > head) {
      std::vector<uint8_t> nvm(data.size() - 2, 0);
      nvm[0] = data[0];
      nvm[1] = data[1];
      nvm[2] = form;
      if (form == 1) nvm[3] = uint8_t(nvm.size());
      else PutBE16(nvm.data() + 3, uint16_t(nvm.size()));
      std::copy(data.begin() + head, data.end(), nvm.begin() + readHead);
      profile_.nvm = nvm;
    }
  } else if ((type >= 0x100 && type <= 0x115) || type == 0x20B) {
    // NVM fields by tag and the imprinter's NVM block read back what was
    // written last.
    profile_.records[type] = data;
  }
  return OpResult();
}

// Size is checked first, before anything is allocated. Image types go to the sheet; for the rest a
// record of the profile or of an earlier Send takes precedence over the built-in answers.
OpResult ScannerDevice::Read(uint16_t type, uint32_t length, uint16_t ctrlId) {
  if (length > kMaxTransfer) return Check(Sense(5, 0x26, 0x00));
  if (type == 0 || type == 0x9A) return ReadImageBlock(length);
  std::vector<uint8_t> rec;
  if (profile_.records.count(type)) {
    rec = profile_.records.at(type);
  } else if (type == 0x69) {
    rec = profile_.nvm;
  } else if (type == 0xB2) {
    rec.assign(7, 0);
    rec[4] = profile_.duplexMode;
    PutBE16(rec.data() + 5, profile_.deMuxLines);
  } else if (type == 0x9B) {  // background raster: what the sensor sees without paper
    rec.assign(length, profile_.backgroundByte);
  } else if (type == 0xA0) {  // lamp state: ready
    rec.assign(5, 0);
    rec[4] = 1;
  } else if (type == 0x60) {  // calibration information: none needed (state 3)
    rec.assign(36, 0);
    rec[8] = 3;
  } else {
    return Check(Sense(5, 0x26, 0x00));
  }
  OpResult r;
  r.data = rec;
  // The host gets the length it asked for: longer records are cut, shorter ones filled with zeros.
  // The id is written last and replaces the first two bytes of the record.
  r.data.resize(length, 0);
  if (Prefixed(type) && r.data.size() >= 2) PutBE16(r.data.data(), ctrlId);
  return r;
}

// Sets *components when it returns true and leaves it untouched otherwise, so callers initialise
// it themselves.
bool ScannerDevice::JpegWindow(uint32_t *components) const {
  if (window_.size() < 47 || (window_[45] != 3 && window_[45] != 4)) return false;
  *components = window_[46] == 4 ? 1 : 3;
  return true;
}

uint8_t ScannerDevice::CodedWindowKind() const {
  if (window_.size() < 47 || window_[45] < 5 || window_[45] > 10) return 0;
  return window_[45];
}

uint32_t ScannerDevice::YccWindowForm() const {
  if (window_.size() < 47 || (window_[45] != 1 && window_[45] != 2)) return 0;
  return window_[46] == 2 ? 2 : 1;
}

// A YCC window decides the byte before the smooth and hashed patterns are considered; its line
// width in pixels comes from window bytes 27..30.
uint8_t ScannerDevice::SideByte(uint32_t side, uint32_t line, uint32_t pixel) const {
  if (const uint32_t form = YccWindowForm()) {
    const uint32_t pixels = window_.size() >= 31 ? GetBE32(window_.data() + 27) : 0;
    return YccPageByte(form, side, line, pixel, pixels);
  }
  return profile_.smoothChannels ? SmoothPageByte(side, line, pixel, profile_.smoothChannels)
                                 : PageByte(sheet_, side, line, pixel);
}

// Codes a side of the current sheet once and keeps the stream until NextSheet, because successive
// reads walk through it by offset. sheet_ must name an existing sheet.
const std::vector<uint8_t> &ScannerDevice::JpegSide(uint32_t side) {
  std::vector<uint8_t> &out = jpegSide_[side];
  if (jpegReady_[side]) return out;
  jpegReady_[side] = true;
  const Sheet &sh = profile_.sheets[sheet_];
  const uint32_t bpl = BytesPerLine(), lines = side ? sh.rearLines : sh.frontLines;
  if (const uint8_t kind = CodedWindowKind()) {
    // These kinds carry one bit per pixel, hence the width of eight pixels per byte of the line.
    out = CodedPage(kind, sheet_, side, bpl * 8, lines);
    return out;
  }
  uint32_t components = 3;
  JpegWindow(&components);
  // The tables the driver sent (block 0x8B), else the device's own block
  // (the one a read of 0x8B returns), else the coder's own.
  const uint8_t *luma = nullptr, *chroma = nullptr;
  auto q = sent_.find(0x8B);
  if (q == sent_.end()) q = profile_.records.find(0x8B);
  // 132 bytes are a 4-byte head and two tables of 64 bytes, luminance at 4 and chrominance at 68.
  // A shorter block is ignored and the coder gets null pointers.
  if (q != sent_.end() && q != profile_.records.end() && q->second.size() >= 132) {
    luma = q->second.data() + 4;
    chroma = q->second.data() + 68;
  }
  const std::vector<uint8_t> tables = luma ? std::vector<uint8_t>(luma, luma + 128) : std::vector<uint8_t>();
  const bool faulty = std::count(profile_.jpegFaultSheets.begin(), profile_.jpegFaultSheets.end(), sheet_) != 0;
  // The smooth page is the same on every sheet: coded once.
  JpegCode &cache = jpegCache_[side];
  // Hashed pages differ from sheet to sheet and faulty streams are altered after coding, so
  // neither may enter the cache.
  const bool cacheable = profile_.smoothChannels != 0 && !faulty;
  if (cacheable && cache.bpl == bpl && cache.lines == lines && cache.tables == tables && !cache.stream.empty()) {
    out = cache.stream;
    return out;
  }
  std::vector<uint8_t> raw(size_t(bpl) * lines);
  for (uint32_t l = 0; l < lines; ++l)
    for (uint32_t x = 0; x < bpl; ++x)
      raw[size_t(l) * bpl + x] = profile_.smoothChannels ? SmoothPageByte(side, l, x, profile_.smoothChannels)
                                                         : PageByte(sheet_, side, l, x);
  out = EncodeDeviceJpeg(raw, bpl / components, lines, components, luma, chroma);
  if (cacheable) cache = JpegCode{bpl, lines, tables, out};
  if (faulty && profile_.jpegFault == JpegFault::BadSegment && out.size() > 8) {
    // The first segment after SOI claims more bytes than the stream holds.
    out[4] = 0xFF;
    out[5] = 0xF0;
  } else if (faulty && profile_.jpegFault == JpegFault::Truncated) {
    out.resize(out.size() / 2);
  }
  return out;
}

// Delivers the next block of the side that is due and reports jams, double feeds and the page end
// as check conditions. A host image that was sent is served first and leaves the feeder alone.
OpResult ScannerDevice::ReadImageBlock(uint32_t length) {
  if (!hostImage_.empty()) return ReadHostImageBlock(length);
  const size_t n = profile_.sheets.size();
  // The sheet changes on the read after its end, not at the end itself, so commands in between
  // still see the finished sheet.
  if (sheet_ < n && SheetDone()) NextSheet();  // continuous feed
  if (sheet_ >= n) return Check(Sense(2, 0x80, 0x03));
  if (jammed_) return Check(Sense(3, 0x80, 0x01));

  if (profile_.duplex == DuplexTransfer::Interleaved && !RearSideOnly()) return ReadInterleavedBlock(length);

  uint32_t side = 0;
  if (RearSideOnly()) {
    side = 1;
  } else if (profile_.duplex == DuplexTransfer::Alternating) {
    // A side that has ended yields to the other. nextSide_ flips while the other side still has
    // data, so once a short front is finished the reads stay on the rear.
    side = ended_[nextSide_] ? (nextSide_ ^ 1u) : nextSide_;
    if (!ended_[side ^ 1u]) nextSide_ = side ^ 1u;
  } else if (profile_.duplex == DuplexTransfer::Consecutive) {
    side = ended_[0] ? 1 : 0;
  }
  const Sheet &sh = profile_.sheets[sheet_];
  const uint32_t bpl = BytesPerLine();
  uint32_t components = 0;
  // JPEG, JBIG and CCITT pages: coded bytes of their own length.
  const bool jpeg = JpegWindow(&components) || CodedWindowKind() != 0;
  const uint32_t sideLines = side ? sh.rearLines : sh.frontLines;
  // For coded pages this call also fills jpegSide_, which the copy below reads from.
  const uint64_t total = jpeg ? JpegSide(side).size() : uint64_t(sideLines) * bpl;
  const EndOfPageForm &form = profile_.endOfPage;

  OpResult r;
  uint64_t start = offset_[side];
  uint32_t valid = 0;
  if (!pendingEnd_[side]) valid = uint32_t(std::min<uint64_t>(length, total - start));
  r.data.resize(valid);
  const uint32_t rows = profile_.patternRows;
  // The pattern rows are built for both sides and kept until the line width changes. They use
  // sheet 0, so sheets look alike and lines repeat after patternRows.
  if (rows && rowsBpl_ != bpl) {
    for (uint32_t s = 0; s < 2; ++s) {
      rows_[s].resize(size_t(rows) * bpl);
      for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < bpl; ++x) rows_[s][size_t(y) * bpl + x] = PageByte(0, s, y, x);
    }
    rowsBpl_ = bpl;
  }
  // Line by line, without a division per byte.
  uint32_t line = uint32_t(start / bpl), pixel = uint32_t(start % bpl);
  if (jpeg) memcpy(r.data.data(), jpegSide_[side].data() + start, valid);
  const bool ycc = YccWindowForm() != 0;
  for (uint32_t i = jpeg ? valid : 0; i < valid;) {
    const uint32_t run = std::min<uint32_t>(valid - i, bpl - pixel);
    uint8_t *out = r.data.data() + i;
    if (rows)
      memcpy(out, rows_[side].data() + size_t(line % rows) * bpl + pixel, run);
    else if (ycc || profile_.smoothChannels)
      for (uint32_t x = 0; x < run; ++x) out[x] = SideByte(side, line, pixel + x);
    else
      for (uint32_t x = 0; x < run; ++x) out[x] = PageByte(sheet_, irUvPage_ ? 2 : side, line, pixel + x);
    i += run;
    pixel += run;
    if (pixel == bpl) {
      pixel = 0;
      ++line;
    }
  }
  offset_[side] = start + valid;

  if (side == 0 && sh.jamAtLine >= 0 && offset_[0] > uint64_t(sh.jamAtLine) * bpl) {
    jammed_ = true;
    r.data.resize(length, form.padByte);
    r.check = true;
    r.sense = Sense(3, 0x80, 0x01);
    return r;
  }

  bool multiFeedHere = false;
  if (side == 0 && sh.multiFeed == MultiFeed::InPage && !multiFeedReported_) {
    uint64_t at = uint64_t(sh.multiFeedLine) * bpl;
    // The block is a half-open range, so a line starting exactly on a boundary belongs to the
    // later block.
    if (at >= start && at < offset_[0]) multiFeedHere = true;
  }

  bool ends = false;
  if (pendingEnd_[side]) {
    ends = true;
  } else if (offset_[side] == total) {
    // With endOnExtraRead a block that fills exactly reports good status and the end waits. For
    // 3000 bytes in blocks of 1000, the third read is good and a fourth, with 0 valid bytes,
    // carries the end.
    if (form.endOnExtraRead && valid == length && length != 0)
      pendingEnd_[side] = true;
    else
      ends = true;
  }

  if (ends) {
    // Kept for RequestSense, which reports them after the sheet's own counters may have moved on.
    // A coded stream's length says nothing about its height, so the lines come from the sheet.
    endSideBytes_ = offset_[side];
    endSideLines_ = jpeg ? sideLines : uint32_t(endSideBytes_ / bpl);
    endSideWidth_ = 0;
    if (jpeg && profile_.jpegFault == JpegFault::WrongGeometry &&
        std::count(profile_.jpegFaultSheets.begin(), profile_.jpegFaultSheets.end(), sheet_))
      endSideWidth_ = (components ? bpl / components : bpl * 8) + 8;
    ended_[side] = true;
    pendingEnd_[side] = false;
    uint8_t ascq = 0x04;
    if (form.code == EndCode::EndOfFile) ascq = 0x22;
    if (form.code == EndCode::EndOfScan && sheet_ + 1 == n) ascq = 0x26;
    // Comes last so that a double feed replaces the other end codes. One inside the page is folded
    // into the end report when both fall into the same block.
    if (side == 0 && (sh.multiFeed == MultiFeed::AtEnd || multiFeedHere)) ascq = 0x16;
    if (multiFeedHere) multiFeedReported_ = true;
    // The padding is not counted in the information field, which holds the valid bytes and lets
    // the host drop the rest.
    if (form.data == EndData::Padded) r.data.resize(length, form.padByte);
    r.check = true;
    r.sense = Sense(0, 0x80, ascq, valid);
    return r;
  }
  // The page goes on after this report: the data is valid, neither side is marked ended, and the
  // next read continues at the new offset.
  if (multiFeedHere) {
    multiFeedReported_ = true;
    r.check = true;
    r.sense = Sense(0, 0x80, 0x05, valid);
  }
  return r;
}

// The sheet as one interleaved stream: offset_[0] is the position in it
// (filler bytes included); the end report gives the image bytes alone.
OpResult ScannerDevice::ReadInterleavedBlock(uint32_t length) {
  const Sheet &sh = profile_.sheets[sheet_];
  const uint32_t bpl = BytesPerLine();
  // Both sides take their length from the front's line count here.
  const uint64_t page = uint64_t(sh.frontLines) * bpl;
  const uint64_t c = uint64_t(profile_.deMuxLines ? profile_.deMuxLines : 1) * bpl;
  // With 10 lines of 100 bytes and 4 lines per chunk, page = 1000, c = 400, fullPairs = 2, s = 200
  // and base = 1600. The stream is 2000 bytes long, or 2200 with the gap, where the last rear
  // chunk starts a whole chunk after the front's.
  const uint64_t fullPairs = page / c, s = page % c;
  const bool gap = profile_.duplexMode == 3 && s != 0;
  const uint64_t base = fullPairs * 2 * c;
  const uint64_t total = base + (s == 0 ? 0 : gap ? c + s : 2 * s);
  const EndOfPageForm &form = profile_.endOfPage;
  const uint64_t start = offset_[0];
  const uint32_t count = uint32_t(std::min<uint64_t>(length, total - start));
  OpResult r;
  r.data.resize(count);
  uint32_t filler = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t pos = start + i;
    uint32_t side;
    uint64_t at;  // byte of the side's page
    if (pos < base) {
      // In that example position 1300 has k = 1 and in = 500, past the front chunk, so it is rear
      // byte 400 + 100 = 500.
      const uint64_t k = pos / (2 * c), in = pos % (2 * c);
      side = in < c ? 0 : 1;
      at = k * c + (in < c ? in : in - c);
    } else {
      // With the gap, position 1900 has in = 300, between the 200 front bytes and the rear chunk
      // at 400, so it is filler. Position 2050 has in = 450 and is rear byte 800 + 50 = 850.
      const uint64_t in = pos - base, rearAt = gap ? c : s;
      if (in < s) {
        side = 0;
        at = fullPairs * c + in;
      } else if (in < rearAt) {
        r.data[i] = form.padByte;
        ++filler;
        continue;
      } else {
        side = 1;
        at = fullPairs * c + in - rearAt;
      }
    }
    const uint32_t line = uint32_t(at / bpl), pixel = uint32_t(at % bpl);
    r.data[i] = SideByte(side, line, pixel);
  }
  offset_[0] = start + count;
  // Doubled because the stream carries two sides, so a line of the sheet takes twice its bytes.
  if (sh.jamAtLine >= 0 && offset_[0] > 2 * uint64_t(sh.jamAtLine) * bpl) {
    jammed_ = true;
    r.data.resize(length, form.padByte);
    r.check = true;
    r.sense = Sense(3, 0x80, 0x01);
    return r;
  }
  if (offset_[0] < total) return r;
  // Both sides end together, which lets SheetDone release the sheet on the next read.
  ended_[0] = ended_[1] = true;
  endSideBytes_ = page;
  uint8_t ascq = 0x04;
  if (form.code == EndCode::EndOfFile) ascq = 0x22;
  if (form.code == EndCode::EndOfScan && sheet_ + 1 == profile_.sheets.size()) ascq = 0x26;
  if (form.data == EndData::Padded) r.data.resize(length, form.padByte);
  r.check = true;
  // Counts the image bytes of both sides in this block, without the gap or the padding.
  r.sense = Sense(0, 0x80, ascq, count - filler);
  return r;
}

}  // namespace sim
