/*
 * Simulates a scanner on USB, from its descriptors down to the bytes of a page. BulkOut takes a
 * ten-byte command block, ApplyFaults arms the faults that match it, and the codec leads it
 * through data-out, data-in and status, calling ClassicDevice::Execute once the block and its data
 * are whole. BulkIn drains the codec's queue, first the answer, then the status byte. The device
 * keeps the window, sheet counters and read positions; a page comes only after SET WINDOW and
 * SCAN. The USB entry points share one mutex; codec and device take no lock themselves.
 */
#include "ClassicScanner.h"

#include "ScannerModel.h"

#include <string.h>

#include <algorithm>

namespace sim {

namespace {

void Le16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

void Endpoint(std::vector<uint8_t> &v, uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval) {
  v.insert(v.end(), {7, 5, address, attributes});
  Le16(v, maxPacket);
  v.push_back(interval);
}

UsbDescriptors BuildDescriptors(const ClassicProfile &p) {
  UsbDescriptors d;
  d.device = {18, 1};
  Le16(d.device, 0x0200);
  d.device.insert(d.device.end(), {0, 0, 0, 64});
  Le16(d.device, p.vendorId);
  Le16(d.device, p.productId);
  Le16(d.device, 0x0100);
  // String index 3 is given only when the profile has a serial, in step with d.strings[3] below;
  // index 0 tells the host that there is no such string.
  d.device.insert(d.device.end(), {1, 2, uint8_t(p.serial.empty() ? 0 : 3), 1});
  std::vector<uint8_t> body;
  uint8_t ifNumber = 0;
  if (p.printerInterfaceFirst) {
    body.insert(body.end(), {9, 4, ifNumber++, 0, 2, 7, 1, 2, 0});
    Endpoint(body, 0x04, 2, p.maxPacketSize, 0);
    Endpoint(body, 0x85, 2, p.maxPacketSize, 0);
  }
  const uint8_t endpoints = uint8_t(p.bulkInEndpoint + p.bulkOutEndpoint + p.interruptEndpoint);
  body.insert(body.end(), {9, 4, ifNumber++, 0, endpoints, 0xFF, 0xFF, 0xFF, 0});
  if (p.bulkInEndpoint) Endpoint(body, ClassicUsbScanner::kBulkIn, 2, p.maxPacketSize, 0);
  if (p.bulkOutEndpoint) Endpoint(body, ClassicUsbScanner::kBulkOut, 2, p.maxPacketSize, 0);
  if (p.interruptEndpoint) Endpoint(body, ClassicUsbScanner::kInterruptIn, 3, 8, 10);
  // The header comes after the body because it carries the total length and the interface count.
  // With all three endpoints and no printer interface the body is 9 + 3 * 7 = 30 bytes, so the
  // total is 39.
  d.configuration = {9, 2};
  Le16(d.configuration, uint16_t(9 + body.size()));
  d.configuration.insert(d.configuration.end(), {ifNumber, 1, 0, 0xC0, 50});
  d.configuration.insert(d.configuration.end(), body.begin(), body.end());
  d.strings[0] = std::string("\x09\x04", 2);
  d.strings[1] = p.manufacturer;
  d.strings[2] = p.product;
  if (!p.serial.empty()) d.strings[3] = p.serial;
  d.busnum = p.busnum;
  d.devnum = p.devnum;
  return d;
}

// Lengths in command blocks go highest byte first, unlike the descriptor fields that Le16 writes.
uint32_t Be24(const uint8_t *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

// A SEND or SET WINDOW of length 0 has no data-out phase: ClassicCodec::Command runs it at once
// instead of waiting for bytes that never come.
bool HasDataOut(const uint8_t *block) {
  return (block[0] == kClSetWindow || block[0] == kClSend) && Be24(block + 6) > 0;
}

// Bytes the data-in phase of a block asks for.
uint32_t DataInLength(const uint8_t *block) {
  switch (block[0]) {
    case kClRequestSense:
    case kClInquiry:
    case kClMediaCheck:
      return block[4];
    case kClRead:
      return Be24(block + 6);
    default:
      return 0;
  }
}

ClassicSense InvalidField() {
  ClassicSense s;
  s.key = 5;
  s.asc = 0x26;
  return s;
}

}  // namespace

std::vector<uint8_t> ClassicSenseBytes(const ClassicSense &s) {
  // Byte 7 counts the bytes behind it, 32 - 8 = 24. Numbers go highest byte first; width and
  // height have three bytes, so higher bits are dropped, while a byteCount of 0x00012345 puts 00
  // 01 23 45 at 28 to 31.
  std::vector<uint8_t> b(32, 0);
  b[0] = s.responseCode;
  b[2] = s.key;
  b[3] = uint8_t(s.info >> 24), b[4] = uint8_t(s.info >> 16), b[5] = uint8_t(s.info >> 8), b[6] = uint8_t(s.info);
  b[7] = 24;  // additional length
  b[12] = s.asc;
  b[13] = s.ascq;
  b[22] = uint8_t(s.width >> 16), b[23] = uint8_t(s.width >> 8), b[24] = uint8_t(s.width);
  b[25] = uint8_t(s.height >> 16), b[26] = uint8_t(s.height >> 8), b[27] = uint8_t(s.height);
  for (int i = 0; i < 4; ++i) b[28 + i] = uint8_t(s.byteCount >> (24 - 8 * i));
  return b;
}

std::vector<uint8_t> MakeClassicInquiry(const std::string &product, const std::map<unsigned, uint8_t> &bytes) {
  std::vector<uint8_t> q(166, 0);
  q[0] = 0x06;  // scanner device
  // The count of bytes behind this one, 166 - 5; it has to change with the size of the record.
  q[4] = 161;
  memcpy(&q[8], "VELMORA ", 8);
  std::string p = product.substr(0, 16);
  p.resize(16, ' ');
  memcpy(&q[16], p.data(), 16);
  memcpy(&q[32], "1.00", 4);
  q[38] = 6;     // 600 dpi
  q[54] = q[55] = q[56] = q[57] = q[58] = q[59] = 8;
  q[60] = 0x40;  // bit-depth table valid
  q[61] = 0x90;  // 1 and 8 bits per channel
  q[62] = 0x10;  // sheet feeder
  // The caller's bytes go in last, so they win over the defaults above; positions from 166 on are
  // ignored.
  for (const auto &b : bytes)
    if (b.first < q.size()) q[b.first] = b.second;
  return q;
}

ClassicProfile ClassicProfile::Reference() {
  ClassicProfile p;
  p.inquiry[0] = MakeClassicInquiry("Helvane");
  return p;
}

// ---- device --------------------------------------------------------------------------

ClassicDevice::ClassicDevice(const ClassicProfile &p) : profile_(p) {
  std::vector<uint8_t> &nvm = profile_.nvm;
  auto zero = [&nvm](size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i)
      if (nvm[i]) return false;
    return true;
  };
  // The serial fills bytes 46 to 69 only when all 24 are zero, so a profile that brings its own
  // text there keeps it. At most 23 bytes are copied, which leaves a zero at the end.
  if (nvm.size() >= 70 && zero(46, 24)) memcpy(nvm.data() + 46, p.serial.data(), std::min<size_t>(p.serial.size(), 23));
}

// Plays a scripted sequence one value per call and then holds its last value: {1, 1, 0} reads as
// 1, 1, 0, 0 and so on. An empty sequence reads as 0.
uint8_t ClassicDevice::Next(std::vector<uint8_t> &sequence, size_t &pos) {
  if (sequence.empty()) return 0;
  uint8_t v = sequence[std::min(pos, sequence.size() - 1)];
  if (pos < sequence.size()) ++pos;
  return v;
}

ClassicDevice::Result ClassicDevice::Execute(const uint8_t *block, const std::vector<uint8_t> &out) {
  Result r;
  // The length comes from the block alone, so a refused command still has a full data-in phase of
  // zeros before its check status. Commands without data-in get 0 here, and the codec goes
  // straight to the status.
  const uint32_t want = DataInLength(block);
  switch (block[0]) {
    case kClInquiry: {
      auto it = profile_.inquiry.find(uint8_t(block[1] >> 5));
      if (it == profile_.inquiry.end()) {
        r.check = true;
        r.sense = InvalidField();
      } else {
        r.data = it->second;
      }
      break;
    }
    case kClMediaCheck:
      // Once a continuous block has ended, the answer is the paper state noted at that moment, not
      // a fresh look at the feeder. Otherwise a feeder of 2 sheets reports 1 until the second
      // sheet has started, then 0; a negative feederSheets gives the profile's fixed status.
      if (continuousEnded_)
        r.data = {uint8_t(continuousPaper_ ? 1 : 0)};
      else
        r.data = {profile_.feederSheets < 0 ? profile_.paperStatus
                                            : uint8_t(startedSheets_ < uint32_t(profile_.feederSheets) ? 1 : 0)};
      break;
    case kClSetWindow:
      window = out;
      break;
    case kClScan:
      // A scan of the plate moves no paper: it leaves the sheet counters and page positions alone
      // and only makes the next plate READ a front one.
      if (PlateWindow()) {
        ++plateScans_;
        nextPlateIsRear_ = false;
        break;
      }
      ++scans_;
      // Sheets count from 0, and both sides start on the same one. The positions and report flags
      // below must go back with it, or the new page would continue where the last one stopped.
      sheet_ = rearSheet_ = startedSheets_++;
      continuousEnded_ = false;
      imageAt_ = rearAt_ = 0;
      pageEndReported_ = rearEndReported_ = nextIsRear_ = rearPage_ = false;
      jpegReady_ = false;
      break;
    case kClRead: {
      const uint8_t type = block[2];
      const uint16_t qualifier = uint16_t(block[4] << 8 | block[5]);
      // The order of the tests decides who answers: plate and window image come before the fixed
      // records, and a type 0 READ that neither takes falls through to the records. ScanSideRead
      // fills r itself, hence its empty branch.
      if (type == 0 && PlateWindow() && profile_.backgroundPlate >= 0) {
        r = PlateRead(want, nextPlateIsRear_);
      } else if (type == 0 && profile_.imageFromWindow) {
        r = ImageRead(want);
      } else if (type == kClDtJpegTables) {
        r.data = profile_.jpegTables;
      } else if (ScanSideRead(type, qualifier, want, &r)) {
      } else if (type == kClDtLamp) {
        r.data = {Next(profile_.lampStates, lampPos_)};
      } else if (type == kClDtCalibrationProgress) {
        r.data = {Next(profile_.calibrationProgress, progressPos_), 0, 0, 0};
      } else if (type == kClDtNvm && profile_.records.count({type, qualifier}) == 0) {
        r.data = profile_.nvm;
      } else {
        auto it = profile_.records.find({type, qualifier});
        if (it == profile_.records.end()) it = profile_.records.find({type, 0xFFFF});  // any qualifier
        if (it == profile_.records.end()) {
          r.check = true;
          r.sense = InvalidField();
        } else {
          r.data = it->second;
        }
      }
      break;
    }
    case kClSend:
      sent[block[2]] = out;
      if (block[2] == kClDtLamp && !out.empty()) lampSent.push_back(out[0]);
      if (block[2] == kClDtNvmWrite) NvmWrite(uint16_t(block[4] << 8 | block[5]), out);
      // Later JPEG pages are coded with these tables. A SEND of another size is still kept in sent
      // but changes no table.
      if (block[2] == kClDtJpegTables && out.size() == 128) profile_.jpegTables = out;
      break;
    default:
      break;
  }
  // The classic host reads until the length has arrived: the phase is
  // always whole, filled after the answer.
  r.data.resize(want, 0);
  return r;
}

// The NVM store: the scanner's record, or the OEM record by its qualifier.
void ClassicDevice::NvmWrite(uint16_t qualifier, const std::vector<uint8_t> &out) {
  if (profile_.ignoreNvmWrites) return;
  // The OEM record is stored under the NVM type with its qualifier, so a READ with that qualifier
  // finds it in records before the plain NVM branch can answer. The scanner's own record is
  // replaced only by a whole one of 128 bytes.
  if (qualifier == kClOemNvmQualifier)
    profile_.records[{kClDtNvm, kClOemNvmQualifier}] = out;
  else if (out.size() == 128)
    profile_.nvm = out;
}

uint8_t ClassicDevice::SideByte(uint32_t sheet, uint32_t side, uint64_t at, uint32_t bpl) const {
  return PageByte(sheet, side, uint32_t(at / bpl), uint32_t(at % bpl));
}

ClassicDevice::Result ClassicDevice::ImageRead(uint32_t want) {
  Result r;
  r.data.assign(want, 0);
  if (window.size() < 8 + 60 || scans_ == 0) return r;
  uint32_t components = 0, h = 0, v = 0;
  if (JpegWindow(&components, &h, &v)) return JpegImageRead(want);
  const uint8_t *w = window.data() + 8;
  const uint32_t bpl = uint32_t(w[45] << 8 | w[46]) | uint32_t(w[59]) << 16;
  const uint32_t lines = SideLinesOfWindow();
  const bool bothSides = (w[57] & 0x10) != 0;
  uint32_t sheet = sheet_;
  if (bpl == 0) return r;
  // Captures sheet by reference on purpose: sheet is changed further down for rear READs and for
  // the next sheet, and each call then looks up the current one. A list entry counts only when it
  // is neither 0 nor longer than the window.
  auto sideLines = [&](const std::vector<uint32_t> &shorter) {
    return sheet < shorter.size() && shorter[sheet] && shorter[sheet] < lines ? shorter[sheet] : lines;
  };
  if (bothSides && profile_.interleave) return InterleavedRead(want, sheet, bpl, uint64_t(bpl) * sideLines(profile_.sheetLines));
  const bool sidePages = bothSides && profile_.sidesAsPages;
  const bool rearOnly = !bothSides && (w[57] & 0x08) != 0;
  // A window of both sides is delivered in one of two ways: as pages, where the whole front comes
  // before the rear, or with READs that alternate front and rear. The side is chosen before the
  // flag below flips, so the first READ after SCAN is a front one.
  const bool rear = sidePages ? rearPage_ : bothSides ? nextIsRear_ : rearOnly;
  nextIsRear_ = bothSides && !sidePages && !nextIsRear_;
  // The rear READ of a block of both sides (a continuous one follows its
  // front READ into the next sheet).
  const bool rearRead = rear && bothSides && !sidePages;
  if (rearRead) sheet = rearSheet_;
  const uint32_t pageLines = sideLines(rear ? profile_.rearSheetLines : profile_.sheetLines);
  // Only a sheet shorter than the window ends with a check; a full one just delivers its bytes,
  // and later READs give zeros.
  const bool shortSheet = pageLines < lines;
  uint64_t &at = rear ? rearAt_ : imageAt_;
  bool &reported = rear ? rearEndReported_ : pageEndReported_;
  const uint64_t total = uint64_t(bpl) * pageLines;
  const uint64_t start = at;
  uint32_t i = 0;
  // i outlives the loop: in a continuous block the next sheet is written right behind the last
  // byte of this one.
  for (; i < want && at < total; ++i, ++at) r.data[i] = SideByte(sheet, rear ? 1 : 0, at, bpl);
  // The next READ after the whole front side starts the rear page.
  if (sidePages && !rear && at >= total) rearPage_ = true;
  if (profile_.continuousSheets && shortSheet && start + want >= total && !reported) {
    // The next sheet follows in the same block when the feeder has one
    // (the front READ of a block of both sides decides, its rear READ
    // follows it).
    if (!rearRead) {
      continuousEnded_ = true;
      continuousPaper_ = profile_.feederSheets < 0 || startedSheets_ < uint32_t(profile_.feederSheets);
    }
    r.check = true;
    r.sense.asc = 0x80;
    r.sense.ascq = 0x04;
    // The bytes of this block that belong to the ending sheet. With bpl 100, 50 lines, start 4000
    // and want 2000 the total is 5000, so info is 1000 and the other 1000 bytes come from the next
    // sheet.
    r.sense.info = uint32_t(total - start);
    if (!continuousPaper_) {
      reported = true;
      return r;
    }
    // The front READ draws a sheet from the feeder and the rear READ only follows it, so a sheet
    // of two sides is counted once. reported stays false here, which lets the next sheet report
    // its own end.
    if (rearRead)
      rearSheet_ = sheet_;
    else
      sheet_ = startedSheets_++;
    sheet = rearRead ? rearSheet_ : sheet_;
    const uint32_t nextLines = sideLines(rear ? profile_.rearSheetLines : profile_.sheetLines);
    const uint64_t nextTotal = uint64_t(bpl) * nextLines;
    at = 0;
    for (; i < want && at < nextTotal; ++i, ++at) r.data[i] = SideByte(sheet, rear ? 1 : 0, at, bpl);
    return r;
  }
  if (shortSheet && start + want >= total && !reported) {
    // The block is whole; the sense says how much of it is the page.
    reported = true;
    r.check = true;
    r.sense.key = 0;
    r.sense.asc = 0x80;
    r.sense.ascq = 0x04;
    r.sense.info = uint32_t(total - start);
  }
  return r;
}

// Lines of one side. The count has 24 bits, the top byte at 60 away from the lower two: 1 there
// with 0x0010 at 47 and 48 is 65552. When the window counts both sides together, each gets half,
// 32776. A window too short to hold byte 60 gives 0.
uint32_t ClassicDevice::SideLinesOfWindow() const {
  if (window.size() < 8 + 61) return 0;
  const uint8_t *w = window.data() + 8;
  const uint32_t lines = uint32_t(w[47] << 8 | w[48]) | uint32_t(w[60]) << 16;
  const bool bothSides = (w[57] & 0x10) != 0;
  return bothSides && !profile_.windowLinesPerSide ? lines / 2 : lines;
}

// One stream of chunk pairs; a page whose side is not a whole number of
// chunks ends with a short pair and an end-of-page report.
ClassicDevice::Result ClassicDevice::InterleavedRead(uint32_t want, uint32_t sheet, uint32_t bpl, uint64_t side) {
  Result r;
  r.data.assign(want, 0);
  // The page is a run of pairs, one chunk of c bytes per side. For a side of 2500 bytes and c =
  // 1000 there are 2 full pairs (4000 bytes) and l = 500 left; the last pair takes 1000 bytes, or
  // 1500 when the first short chunk is padded to full size, so total is 5000 or 5500.
  const uint64_t c = profile_.interleave;
  const uint64_t full = side / c, l = side % c;
  const uint64_t tail = l == 0 ? 0 : (profile_.interleaveGap ? c + l : 2 * l);
  const uint64_t total = full * 2 * c + tail;
  const uint32_t first = profile_.rearChunkFirst ? 1 : 0;
  const uint64_t start = imageAt_;
  for (uint32_t i = 0; i < want && imageAt_ < total; ++i, ++imageAt_) {
    const uint64_t q = imageAt_;
    if (q < full * 2 * c) {
      // With c = 1000, q = 3200 gives off = 1200: the second chunk of pair 1, which is byte 1 *
      // 1000 + 200 = 1200 of that side.
      const uint64_t off = q % (2 * c);
      const uint32_t s = off < c ? first : 1 - first;
      r.data[i] = SideByte(sheet, s, q / (2 * c) * c + off % c, bpl);
    } else {
      const uint64_t off = q - full * 2 * c;
      const uint64_t second = profile_.interleaveGap ? c : l;
      // Positions between the two short chunks match neither test and keep the zero from assign;
      // they are the gap.
      if (off < l)
        r.data[i] = SideByte(sheet, first, full * c + off, bpl);
      else if (off >= second && off < second + l)
        r.data[i] = SideByte(sheet, 1 - first, full * c + off - second, bpl);
    }
  }
  // A continuous page always ends by its report (the host counts no bytes).
  if ((l || profile_.continuousSheets) && start + want >= total && !pageEndReported_) {
    pageEndReported_ = true;
    r.check = true;
    r.sense.key = 0;
    r.sense.asc = 0x80;
    r.sense.ascq = 0x04;
    r.sense.info = uint32_t(2 * side - start);
    if (profile_.continuousSheets) {
      // The next sheet starts with the next READ; the rest of this block
      // is filler (the host drops it in duplex modes 2 and 3).
      continuousEnded_ = true;
      continuousPaper_ = profile_.feederSheets < 0 || startedSheets_ < uint32_t(profile_.feederSheets);
      if (continuousPaper_) {
        // Both sides share one stream, so both sheet numbers move together. Position and flag go
        // back as SCAN would set them; the rest of this block is untouched because the copying is
        // already done.
        sheet_ = rearSheet_ = startedSheets_++;
        imageAt_ = 0;
        pageEndReported_ = false;
      }
    }
  }
  return r;
}

bool ClassicDevice::PlateWindow() const { return window.size() >= 8 + 64 && (window[8 + 63] & 0x40); }

// The plate's bytes: the rear plate value for the rear side of a window
// of both sides (every second READ, or the second half of one READ).
ClassicDevice::Result ClassicDevice::PlateRead(uint32_t want, bool &nextIsRear) {
  Result r;
  // The front value is the base, and rear bytes are written over it only when the profile has a
  // rear value. nextIsRear is the caller's flag: image READs and background READs each keep their
  // own, so one kind does not shift the other's turn.
  r.data.assign(want, uint8_t(profile_.backgroundPlate));
  const bool bothSides = window.size() >= 8 + 60 && (window[8 + 57] & 0x10);
  const bool rearOnly = window.size() >= 8 + 60 && (window[8 + 57] & 0x08);
  if (rearOnly && !bothSides && profile_.backgroundRearPlate >= 0) r.data.assign(want, uint8_t(profile_.backgroundRearPlate));
  if (bothSides && profile_.backgroundRearPlate >= 0) {
    const uint8_t rear = uint8_t(profile_.backgroundRearPlate);
    if (profile_.interleave) {
      std::fill(r.data.begin() + want / 2, r.data.end(), rear);
    } else {
      if (nextIsRear) std::fill(r.data.begin(), r.data.end(), rear);
      nextIsRear = !nextIsRear;
    }
  }
  return r;
}

// Answers the READ types that depend on the scan or on a running position. True means *r holds the
// answer; false leaves *r alone and lets Execute try its other sources.
bool ClassicDevice::ScanSideRead(uint8_t type, uint16_t qualifier, uint32_t want, Result *r) {
  if (type == kClDtBackground && profile_.backgroundPlate >= 0) {
    *r = PlateRead(want, nextBackgroundIsRear_);
    return true;
  }
  // A record in the profile for this very type and qualifier takes precedence. Otherwise the
  // answer carries the low byte of the scan count, so it differs from one scan to the next.
  if (type == kClDtSkewAngle && qualifier == kClSkewQualifier &&
      profile_.records.count({type, qualifier}) == 0) {
    r->data = {uint8_t(scans_), 0x5A};
    return true;
  }
  if (type == kClDtMultipleEop) {
    // Each READ uses up one entry, and after the last one the answer is 0. SCAN does not rewind
    // the position.
    uint32_t e = 0;
    if (multipleEopPos_ < profile_.multipleEopEntries.size()) e = profile_.multipleEopEntries[multipleEopPos_++];
    r->data = {uint8_t(e >> 24), uint8_t(e >> 16), uint8_t(e >> 8), uint8_t(e)};
    return true;
  }
  return false;
}

// ---- codec ---------------------------------------------------------------------------

bool ClassicCodec::Command(const uint8_t *block, size_t length) {
  // Only a ten-byte block is taken; any other length leaves the running exchange as it was. A good
  // block drops whatever was open before it.
  if (length != 10) return false;
  current_ = ClassicExchange();
  memcpy(current_.command, block, 10);
  current_.opcode = block[0];
  if (block[0] == kClRead || block[0] == kClSend) {
    current_.dataType = block[2];
    current_.readType = block[3];
    current_.qualifier = uint16_t(block[4] << 8 | block[5]);
  }
  // DataInLength gives 0 for the two data-out commands, so their length is read here; DataOut
  // relies on it to know when the data is whole.
  if (block[0] == kClRead || block[0] == kClSend || block[0] == kClSetWindow)
    current_.length = Be24(block + 6);
  else
    current_.length = DataInLength(block);
  out_.clear();
  in_.clear();
  if (HasDataOut(block)) {
    current_.direction = ClassicDirection::Out;
    state_ = Pending::DataOut;
    return true;
  }
  Run();
  return true;
}

size_t ClassicCodec::DataOut(const uint8_t *data, size_t length) {
  // Takes no more than the announced length and returns what it took. The command runs with the
  // last byte: 128 bytes sent as 64 + 64 run within the second call.
  size_t need = current_.length - out_.size();
  size_t k = std::min(need, length);
  out_.insert(out_.end(), data, data + k);
  current_.transferred = uint32_t(out_.size());
  if (out_.size() == current_.length) {
    current_.payload = out_;
    Run();
  }
  return k;
}

void ClassicCodec::Run() {
  // REQUEST SENSE is answered from lastSense_ and never reaches the device or an injected fault.
  // Reading clears the sense, so a second request reports key 0.
  if (current_.opcode == kClRequestSense) {
    result_ = ClassicDevice::Result();
    result_.data = ClassicSenseBytes(lastSense_);
    result_.data.resize(current_.length, 0);
    lastSense_ = ClassicSense();
    lastSense_.responseCode = 0x70;
    lastSense_.key = 0;
  } else {
    result_ = device_.Execute(current_.command, out_);
    // The device has already carried out the command, so an injected check changes only the
    // reported outcome: a SCAN still draws its sheet, and a READ still moves its position and
    // sends its data.
    if (inject_) {
      result_.check = true;
      result_.sense = injected_;
    }
  }
  if (!result_.data.empty()) {
    current_.direction = ClassicDirection::In;
    in_ = result_.data;
    state_ = Pending::DataIn;
  } else {
    QueueStatus();
  }
}

void ClassicCodec::DataInDone(uint32_t delivered) {
  current_.transferred = delivered;
  QueueStatus();
}

void ClassicCodec::QueueStatus() {
  uint8_t status = result_.check ? 2 : 0;
  // The sense is kept for the next REQUEST SENSE; a command that succeeds does not clear it. An
  // override below replaces the status byte alone, so status and sense can disagree.
  if (result_.check) {
    lastSense_ = result_.sense;
    current_.sense = result_.sense;
  }
  if (statusOverride_ >= 0) status = uint8_t(statusOverride_);
  in_ = {status};
  state_ = Pending::Status;
}

void ClassicCodec::StatusDone() {
  current_.status = in_.empty() ? -1 : in_[0];
  in_.clear();
  state_ = Pending::None;
}

// ---- USB function ----------------------------------------------------------------------

ClassicUsbScanner::ClassicUsbScanner(const ClassicProfile &profile)
    : descriptors_(BuildDescriptors(profile)), device_(profile), codec_(device_) {
  for (const ClassicFault &f : profile.faults) faults_.push_back(ActiveFault{f, 0});
}

bool ClassicUsbScanner::Unplugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unplugged_;
}

void ClassicUsbScanner::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  unplugged_ = true;
}

void ClassicUsbScanner::AddFault(const ClassicFault &fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(ActiveFault{fault, 0});
}

void ClassicUsbScanner::QueueInterruptReport(const std::vector<uint8_t> &report) {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupts_.push_back(report);
}

std::vector<ClassicExchange> ClassicUsbScanner::Exchanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void ClassicUsbScanner::ClearExchanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
  // Without this, SyncLog would take the first entry logged after the clearing for the exchange
  // still running until a new command sets the flag again.
  inLog_ = false;
}

std::map<uint8_t, std::vector<uint8_t>> ClassicUsbScanner::Sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_.sent;
}

uint32_t ClassicUsbScanner::WireFaultsStruck() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wireStruck_;
}

std::vector<uint8_t> ClassicUsbScanner::LampSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_.lampSent;
}

// Runs once for each new command block with mutex_ held. Clearing first limits overrides and wire
// faults to a single command.
void ClassicUsbScanner::ApplyFaults(const uint8_t *block) {
  codec_.ClearOverrides();
  wireActive_ = false;
  for (ActiveFault &a : faults_) {
    const ClassicFault &f = a.fault;
    if (f.opcode != 0xFF && f.opcode != block[0]) continue;
    if (f.dataType >= 0 && ((block[0] != kClRead && block[0] != kClSend) || block[2] != uint8_t(f.dataType)))
      continue;
    ++a.seen;
    // The fault strikes matches number occurrence up to occurrence + repeat - 1: with 2 and 3, the
    // matches 2, 3 and 4. The sum is made in 64 bits so that a huge repeat cannot wrap.
    if (a.seen < f.occurrence || a.seen >= uint64_t(f.occurrence) + f.repeat) continue;
    switch (f.kind) {
      case ClassicFaultKind::CheckCondition: codec_.Inject(f.sense); break;
      case ClassicFaultKind::BadStatusByte: codec_.OverrideStatus(f.statusByte); break;
      default:
        // One wire fault can be armed per command, and the first in the list wins. Later ones have
        // still counted this match in seen.
        if (!wireActive_) {
          wireActive_ = true;
          ++wireStruck_;
          wireKind_ = f.kind;
          wirePhase_ = f.phase;
        }
        break;
    }
  }
}

// Returns the USB result to hand to the host, or 0 when nothing strikes in this phase. A stall
// halts its direction until the host clears it and strikes once; a hang stays armed until the next
// command; a disconnect stays for good. The caller holds mutex_.
int ClassicUsbScanner::StrikeWire(ClassicPhase phase, bool in) {
  if (!wireActive_ || wirePhase_ != phase) return 0;
  switch (wireKind_) {
    case ClassicFaultKind::Stall:
      (in ? haltIn_ : haltOut_) = true;
      wireActive_ = false;
      return kUsbStall;
    case ClassicFaultKind::Hang:
      return kUsbPending;
    case ClassicFaultKind::Disconnect:
      unplugged_ = true;
      return kUsbNoDevice;
    default:
      return 0;
  }
}

// Copies the codec's exchange over the last log entry as it progresses. inLog_ must be true only
// while that entry belongs to the codec's current exchange.
void ClassicUsbScanner::SyncLog() {
  if (inLog_ && !log_.empty()) log_.back() = codec_.Current();
}

int ClassicUsbScanner::ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                  const uint8_t *, size_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged_) return kUsbNoDevice;
  if (requestType == 0x02 && request == 1 && value == 0) {  // CLEAR_FEATURE(ENDPOINT_HALT)
    ((index & 0x80) ? haltIn_ : haltOut_) = false;
    return 0;
  }
  if (requestType == 0x00 && (request == 9 || request == 1 || request == 3)) return 0;
  if (requestType == 0x01 && request == 11) return 0;
  return kUsbStall;
}

int ClassicUsbScanner::ControlIn(uint8_t requestType, uint8_t request, uint16_t, uint16_t, uint8_t *data,
                                 size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged_) return kUsbNoDevice;
  if (requestType == 0x80 && request == 0 && length >= 2) {
    data[0] = data[1] = 0;
    return 2;
  }
  // The configuration value is fixed at 1, the one BuildDescriptors gives, so a host finds the
  // device already configured.
  if (requestType == 0x80 && request == 8 && length >= 1) {
    data[0] = 1;
    return 1;
  }
  return kUsbStall;
}

int ClassicUsbScanner::BulkOut(uint8_t endpoint, const uint8_t *data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged_) return kUsbNoDevice;
  if (endpoint != kBulkOut || !device_.Profile().bulkOutEndpoint) return kUsbStall;
  if (haltOut_) return kUsbStall;
  // A device that went silent in a data-out phase takes the next command
  // block as a command again (the host gave up on the phase), as a device
  // that is reset would.
  const bool hungInDataOut = wireActive_ && wireKind_ == ClassicFaultKind::Hang && wirePhase_ == ClassicPhase::Data;
  if (codec_.State() == ClassicCodec::Pending::DataOut && !(hungInDataOut && length == 10)) {
    if (int r = StrikeWire(ClassicPhase::Data, false)) return r;
    size_t k = codec_.DataOut(data, length);
    SyncLog();
    return int(k);
  }
  // A command block. One that comes while an exchange is still open (the
  // host gave up on a hung one) starts afresh.
  if (length != 10) return kUsbStall;
  // A device that hangs on a command keeps ignoring that block while the
  // host offers it again; another block finds it answering.
  if (hungCommand_.size() == 10 && memcmp(hungCommand_.data(), data, 10) == 0) return kUsbPending;
  hungCommand_.clear();
  ApplyFaults(data);
  // An abandoned answer may have been read in part; the next one has to start at its first byte.
  inPos_ = 0;
  ClassicExchange e;
  memcpy(e.command, data, 10);
  e.opcode = data[0];
  // A block struck here never reaches the codec. It is logged by itself, with inLog_ off so that
  // SyncLog does not write the codec's older exchange over it.
  if (int r = StrikeWire(ClassicPhase::Command, false)) {
    log_.push_back(e);
    inLog_ = false;
    if (r == kUsbPending) hungCommand_.assign(data, data + 10);  // the block was never taken
    return r;
  }
  codec_.Command(data, length);
  log_.push_back(codec_.Current());
  inLog_ = true;
  SyncLog();
  return 10;
}

int ClassicUsbScanner::BulkIn(uint8_t endpoint, uint8_t *data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged_) return kUsbNoDevice;
  if (endpoint != kBulkIn || !device_.Profile().bulkInEndpoint) return kUsbStall;
  if (haltIn_) return kUsbStall;
  const ClassicCodec::Pending state = codec_.State();
  if (state != ClassicCodec::Pending::DataIn && state != ClassicCodec::Pending::Status) return kUsbPending;
  const bool dataPhase = state == ClassicCodec::Pending::DataIn;
  if (int r = StrikeWire(dataPhase ? ClassicPhase::Data : ClassicPhase::Status, true)) return r;
  const std::vector<uint8_t> &q = codec_.InQueue();
  // A read stops at the end of the queue, so data and status never share one transfer. An answer
  // of 1000 bytes read by 512 goes as 512 and 488, and the status byte needs a further read.
  const size_t k = std::min(q.size() - inPos_, length);
  memcpy(data, q.data() + inPos_, k);
  inPos_ += k;
  if (inPos_ == q.size()) {
    // The size is taken before DataInDone, which puts the status byte in place of the data; inPos_
    // goes to 0 so that this byte is read next.
    const size_t total = q.size();
    inPos_ = 0;
    if (dataPhase)
      codec_.DataInDone(uint32_t(total));
    else
      codec_.StatusDone();
  }
  SyncLog();
  return int(k);
}

int ClassicUsbScanner::InterruptIn(uint8_t endpoint, uint8_t *data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged_) return kUsbNoDevice;
  if (!device_.Profile().interruptEndpoint || endpoint != kInterruptIn) return kUsbStall;
  if (interrupts_.empty()) return kUsbPending;
  std::vector<uint8_t> r = interrupts_.front();
  // Each read uses up one whole report; what does not fit into length is dropped with it.
  interrupts_.pop_front();
  size_t k = std::min(r.size(), length);
  memcpy(data, r.data(), k);
  return int(k);
}

}  // namespace sim
