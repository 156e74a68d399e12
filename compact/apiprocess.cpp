/*
 * Builds 10-byte command blocks for DoIo, maps inquiry bytes into ability records, swaps NVM
 * records between device and host order, and brings image data in on a separate thread.
 * ScanImageThread fills the slots of a block ring through Read while GetOriginalData empties them
 * in the same order; a slot's line count hands the block from one to the other.
 * InquiryToScannerAbilityEx sets the piece size for those reads. Ring memory, Buffersize,
 * Bufferline and Imagesize must be in place, and blThread must be 1, before the reader starts.
 */
#include "apiprocess.h"

#include <sched.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "debug.h"
#include "usbio_linux_10.h"
#include "usbio_linux_libusb_10.h"

namespace compact {

tagScanParameter OldParam;
tagScanParameter NewParam;
uint8_t InquiryData[kInquirySize];
uint8_t MyInquiryData[kInquirySize];
uint32_t scannermaxwidth = 0;
int32_t OverScanFlag = 0;
int32_t wiaflag = 0;
uint32_t MaxSizeRead = 0;
SacDimension sacdimension;
uint32_t Imagesize = 0;
uint32_t Imagestore = 0;
uint32_t finalsize = 0;
uint8_t bitTrueGray = 0, bitOneChanelGray = 0, bitBW = 0, bitHafltone = 0, bitCrop = 0;
std::atomic<uint8_t> bitUserCancel{0};
// Nonzero during a scan: StartLock then skips the device check and GetOriginalData keeps waiting.
// The reader sets it to 0 when a Read fails.
std::atomic<int64_t> lScanFlag{0};
// The reader goes on only while this is 1. It looks before each slot and each piece, so a Read
// under way is finished first.
std::atomic<uint8_t> blThread{0};
::KzThreadHandle threadScanImage;
uint32_t threadIdScanImage = 0;
uint16_t wTuneScanLength[4];
uint16_t wTuneScanDirection[4];
uint32_t gModelType = 0, gApplicationType = 0;

uint8_t *pBlock[kRingSlots];
// 0 marks a slot the reader may fill, a positive count a block ready to copy. Bufferline must
// therefore not be 0, or a filled slot would still look free.
std::atomic<int64_t> bLineLeftOfBlock[kRingSlots];
// Next slot to fill, moved on by ScanImageThread. It must start equal to bBlockReadFlag, or the
// two sides wait on different slots.
uint64_t bRFSThreadControlFlag = 0;
uint64_t bBlockReadFlag = 0;
uint32_t Buffersize = 0;
uint32_t Bufferline = 0;
uint32_t dwBytesperline = 0;
uint8_t *pBlockbuffer = nullptr;
uint8_t *m_blockbuffer = nullptr;

namespace {

// High byte first: 0x02, 0x58 gives 600.
uint16_t BE(const uint8_t *i, unsigned n) { return uint16_t(i[n] << 8 | i[n + 1]); }
void S16(void *record, unsigned off, uint16_t v) { memcpy(static_cast<uint8_t *>(record) + off, &v, 2); }
void Or16(void *record, unsigned off, uint16_t v) {
  uint16_t w;
  memcpy(&w, static_cast<uint8_t *>(record) + off, 2);
  w = uint16_t(w | v);
  memcpy(static_cast<uint8_t *>(record) + off, &w, 2);
}
// Goes through memcpy because offsets such as 114 and 133 are not multiples of 4.
void Or32(void *record, unsigned off, uint32_t v) {
  uint32_t w;
  memcpy(&w, static_cast<uint8_t *>(record) + off, 4);
  w |= v;
  memcpy(static_cast<uint8_t *>(record) + off, &w, 4);
}
bool Bit(const uint8_t *i, unsigned n, unsigned bit) { return (i[n] >> bit) & 1u; }

uint64_t MonotonicMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

void Block10(unsigned char *b, uint8_t op) {
  memset(b, 0, 10);
  b[0] = op;
}
// High byte first, so 0x80000 becomes 08 00 00. Only 24 bits fit: sizes must stay below 0x1000000.
void Put24(unsigned char *b, uint32_t v) {
  b[0] = uint8_t(v >> 16);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v);
}

}  // namespace

uint64_t (*RingClockMs)() = MonotonicMs;
uint32_t RingWaitLimitMs = kWaitLimitMs;

// ---- guard pair and commands --------------------------------------------------------

bool StartLock() {
  CLOG(3, "In   %d : StartLock :", 1);
  if (lScanFlag.load()) {
    gErrCode = KZC_SCANNING;
  } else {
    CheckDevice();
  }
  CLOG(3, "Out  %d : StartLock :", 1);
  return true;
}

void EndLock() {
  CLOG(3, "In   %d : EndLock :", 1);
  CLOG(3, "Out  %d : EndLock :", 1);
}

// Asks twice: byte 4 of the first 5 bytes tells how many more follow, and the second request
// fetches the whole. A value of 160 there gives 165 bytes, cut to length if that is smaller. The
// buffer must hold at least 5 bytes, whatever length says.
bool Inquiry(unsigned char *buffer, unsigned length, unsigned char unit) {
  CLOG(2, "In   %d : Inquiry :", 1);
  bool ok = false;
  if (length == 0 || length > 255 || unit > 7) {
    gErrCode = KZC_BAD_ARGUMENT;
  } else {
    unsigned char b[10];
    Block10(b, KZC_OP_INQUIRY);
    b[1] = uint8_t(unit * 32);
    b[4] = 5;
    ok = DoIo(b, buffer, 5, 0);
    if (ok) {
      unsigned n = (unsigned(buffer[4]) + 5) % 256;
      n = std::min(n, length);
      b[4] = uint8_t(n);
      ok = DoIo(b, buffer, n, 0);
    }
  }
  CLOG(2, "Out  %d : Inquiry :", ok ? 1 : 0);
  return ok;
}

bool Read(unsigned char *buffer, unsigned size, unsigned char dataType, unsigned short qualifier,
          unsigned char readType) {
  unsigned char b[10];
  Block10(b, KZC_OP_READ);
  b[2] = dataType;
  b[3] = readType;
  b[4] = uint8_t(qualifier >> 8);
  b[5] = uint8_t(qualifier);
  Put24(b + 6, size);
  return DoIo(b, buffer, size, 0);
}

// DoIo gets the incoming byte count third and the outgoing count fourth, so this passes 0 and size
// where Read passes size and 0.
bool Send(const unsigned char *buffer, unsigned size, unsigned char dataType, unsigned short qualifier) {
  unsigned char b[10];
  Block10(b, KZC_OP_SEND);
  b[2] = dataType;
  b[4] = uint8_t(qualifier >> 8);
  b[5] = uint8_t(qualifier);
  Put24(b + 6, size);
  return DoIo(b, const_cast<unsigned char *>(buffer), 0, size);
}

bool SetWindow(const unsigned char *data, unsigned length) {
  unsigned char b[10];
  Block10(b, KZC_OP_SET_WINDOW);
  Put24(b + 6, length);
  return DoIo(b, const_cast<unsigned char *>(data), 0, length);
}

bool Scan(unsigned char first, unsigned char second) {
  unsigned char b[10];
  Block10(b, KZC_OP_SCAN);
  b[5] = uint8_t((first ? 0x80 : 0) | (second ? 0x40 : 0));
  return DoIo(b, nullptr, 0, 0);
}

bool ReserveUnit() {
  unsigned char b[10];
  Block10(b, KZC_OP_RESERVE_UNIT);
  return DoIo(b, nullptr, 0, 0);
}

bool ReleaseUnit(unsigned char mode) {
  unsigned char b[10];
  Block10(b, KZC_OP_RELEASE_UNIT);
  b[5] = mode;
  return DoIo(b, nullptr, 0, 0);
}

// ---- ability mappings -------------------------------------------------------------------

void InquiryToScannerAbility(const uint8_t *I, tagScannerAbility *record) {
  CLOG(3, "In   0 : InquiryToScannerAbility :");
  uint8_t *r = reinterpret_cast<uint8_t *>(record);
  memcpy(r, I + 16, 7);
  r[7] = 0;
  memcpy(r + 8, I + 32, 3);
  r[11] = 0;
  S16(r, 12, BE(I, 89));
  // With the bit set the inquiry holds full 16-bit values; otherwise byte 38 counts hundreds, so 6
  // gives 600.
  if (Bit(I, 39, 5)) {
    S16(r, 14, BE(I, 44));
    S16(r, 16, BE(I, 46));
  } else {
    S16(r, 14, uint16_t(I[38] * 100));
    S16(r, 16, uint16_t(I[38] * 100));
  }
  r[18] = Bit(I, 60, 6) ? 0x89 : 0x88;
  r[19] = 1;
  const uint8_t kind = I[36] & 0x70;
  // 0x80 is in each result and 0x10 is added below: a kind of 0x10 with bit 6 of byte 128 set
  // gives 0xD0. InquiryToScannerAbilityEx builds the same bits at offset 98.
  r[20] = kind == 0x20 || kind == 0x50 ? 0xA0 : kind == 0x10 ? 0xC0 : 0x80;
  if (Bit(I, 128, 6)) r[20] |= 0x10;
  r[21] = I[62];
  S16(r, 22, BE(I, 81));
  S16(r, 24, uint16_t(BE(I, 83) - 12));
  S16(r, 26, BE(I, 85));
  S16(r, 28, BE(I, 87));
  r[31] = I[63];
  r[32] = r[33] = Bit(I, 50, 3) ? 0 : 1;
  S16(r, 34, BE(I, 77));
  S16(r, 36, BE(I, 79));
  CLOG(3, "Out  1 : InquiryToScannerAbility :");
}

namespace {

// The field at offset 98 is 16 bits wide and the other targets are 32. InquiryToScannerAbilityEx
// tells them apart by the offset itself, so an entry for another 16-bit field needs that test
// extended too.
struct ExBit {
  uint8_t byte, bit;
  bool whenClear;
  uint16_t off;
  uint32_t value;
};

// The bit table of the extended record: (inquiry byte, bit, applies when
// the bit is clear) -> OR into the field at offset.
const ExBit kExBits[] = {
    {128, 6, false, 98, 0x10},      {128, 6, false, 114, 0x800000}, {39, 7, true, 68, 5},
    {39, 7, true, 72, 0x1000000},   {39, 6, true, 68, 0x100000},    {39, 4, false, 114, 2},
    {50, 7, false, 68, 0x10000000}, {50, 7, false, 72, 0x300000},   {50, 6, false, 68, 0x800000},
    {50, 6, false, 72, 0x78000000}, {50, 4, false, 72, 0x2000},     {50, 4, false, 114, 2},
    {50, 3, true, 68, 0x4C0000},    {50, 0, false, 68, 0x04000000}, {51, 7, false, 68, 2},
    {51, 5, false, 68, 0x100},      {51, 4, false, 68, 0x20000000}, {51, 3, false, 68, 9},
    {51, 1, false, 114, 0x800},     {51, 1, false, 118, 0x1000},    {51, 0, false, 114, 8},
    {52, 7, false, 68, 0x10},       {52, 6, false, 68, 0x80},       {52, 4, false, 68, 0x1000},
    {52, 4, false, 118, 1},         {52, 3, false, 68, 0x2000},     {52, 1, false, 68, 0x4000},
    {52, 1, false, 118, 0x80000000}, {52, 0, false, 114, 0x80},     {52, 0, false, 118, 4},
    {93, 7, false, 114, 0x20},      {93, 7, false, 118, 8},         {93, 5, false, 68, 0x10},
    {93, 4, false, 118, 0x430},     {93, 3, false, 114, 0x60},      {93, 3, false, 118, 0x40},
    {93, 2, false, 114, 0x100},     {93, 1, false, 114, 0x400},     {93, 1, false, 118, 0x10},
    {93, 0, false, 114, 0x1000},    {94, 6, false, 114, 0x10},      {94, 2, false, 118, 0x8080},
    {94, 1, false, 118, 0x100},     {95, 6, false, 118, 0x4000},    {128, 5, false, 114, 0x2000000},
    {128, 4, false, 114, 0x400000},
};

}  // namespace

void InquiryToScannerAbilityEx(uint8_t *I, SCANNERABILITYEX *record) {
  CLOG(3, "In   0 : InquiryToScannerAbilityEx :");
  uint8_t *r = reinterpret_cast<uint8_t *>(record);
  memset(r, 0, sizeof *record);
  // Start value of the field at 72. It must be stored before the kExBits loop, which only adds
  // bits to it.
  const uint32_t l72 = 0x82418BF7u;
  memcpy(r + 72, &l72, 4);
  memcpy(r, I + 8, 7);
  r[7] = 0;
  // Blanks at the end become terminators and blanks inside stay: "AB 12" followed by two blanks
  // ends after the 2.
  if (r[6] == ' ')
    for (int k = 6; k >= 0 && r[k] == ' '; --k) r[k] = 0;
  memcpy(r + 12, I + 16, 16);
  memcpy(r + 32, I + 32, 4);
  S16(r, 88, BE(I, 89));
  if (Bit(I, 39, 5)) {
    for (unsigned k = 0; k < 4; ++k) S16(r, 90 + 2 * k, BE(I, 40 + 2 * k));
  } else {
    for (unsigned k = 0; k < 4; ++k) S16(r, 90 + 2 * k, uint16_t(I[38] * 100));
  }
  if (!Bit(I, 39, 7)) {
    S16(r, 122, BE(I, 77));
    S16(r, 124, BE(I, 79));
  }
  S16(r, 126, BE(I, 75));
  S16(r, 80, BE(I, 81));
  S16(r, 82, uint16_t(BE(I, 83) - 12));
  S16(r, 84, BE(I, 85));
  S16(r, 86, BE(I, 87));
  S16(r, 100, I[62]);
  r[128] = I[92];
  r[131] = I[129];
  r[104] = I[60];
  r[105] = I[61];
  r[108] = I[57];
  r[109] = I[55];
  r[110] = I[54];
  r[111] = I[58];
  r[112] = I[59];
  r[113] = I[56];
  for (unsigned k = 0; k < 5; ++k) r[60 + k] = uint8_t(k + 1);
  r[106] = 5;
  r[107] = 0;
  // Always.
  Or16(r, 98, 0x80);
  Or32(r, 68, 0x03000000 | 0x8000 | 0x210000);
  Or32(r, 118, 0x800);
  Or32(r, 114, 0x40000);
  Or32(r, 133, 0xA00);
  const uint8_t kind = I[36] & 0x70;
  if (kind == 0x20 || kind == 0x50) Or16(r, 98, 0xA0);
  else if (kind == 0x10) Or16(r, 98, 0xC0);
  if (Bit(I, 39, 1) || Bit(I, 39, 0)) Or32(r, 114, 0x200);
  for (const ExBit &b : kExBits) {
    // Comparing with whenClear covers both kinds of entry: {39, 7, true, 68, 5} applies when bit 7
    // of byte 39 is 0.
    if (Bit(I, b.byte, b.bit) != b.whenClear) {
      if (b.off == 98) Or16(r, b.off, uint16_t(b.value));
      else Or32(r, b.off, b.value);
    }
  }
  if (BE(I, 87) == 0xFFFF) Or32(r, 68, 0x400);
  // A reported size of 0 selects the default of 0x80000 bytes. ScanImageThread cuts its reads to
  // this size.
  MaxSizeRead = BE(I, 48) ? BE(I, 48) : kDefaultMaxSizeRead;
  scannermaxwidth = BE(I, 81);
  if (Bit(I, 128, 4)) OverScanFlag = 1;
  if (Bit(I, 94, 7)) I[53] = 0;
  CLOG(3, "Out  1 : InquiryToScannerAbilityEx :");
}

// ---- NVM record ------------------------------------------------------------------------

void ConvertNVMRecord(NVMDATA *rec) {
  // The write functions use this same conversion to get back to device order, so each swap has to
  // be its own inverse. Some offsets, such as 73, are odd, hence the memcpy.
  uint8_t *p = reinterpret_cast<uint8_t *>(rec);
  auto swap32 = [&](unsigned off) {
    uint32_t v;
    memcpy(&v, p + off, 4);
    v = ::DeviceToHostDWORD(v);
    memcpy(p + off, &v, 4);
  };
  auto swap16 = [&](unsigned off) {
    uint16_t v;
    memcpy(&v, p + off, 2);
    v = ::DeviceToHostWORD(v);
    memcpy(p + off, &v, 2);
  };
  for (unsigned off : {0u, 4u, 8u, 12u}) swap32(off);
  for (unsigned off = 16; off <= 42; off += 2) swap16(off);
  swap16(70);
  for (unsigned off : {73u, 77u, 81u}) swap32(off);
  swap16(122);
}

bool ReadNVMDataInternal(NVMDATA *record) {
  bool ok = Read(reinterpret_cast<unsigned char *>(record), sizeof *record, KZC_DT_NVM, kReadQualifier, 0);
  ConvertNVMRecord(record);
  return ok;
}

bool WriteNVMDataInternal(const NVMDATA *record) {
  // Converts a copy, so the caller's record stays in host order.
  NVMDATA copy = *record;
  ConvertNVMRecord(&copy);
  return Send(reinterpret_cast<unsigned char *>(&copy), sizeof copy, KZC_DT_NVM_WRITE, 20);
}

bool WriteNVMDataWithQualifier(const NVMDATA *record, unsigned short qualifier) {
  CLOG(3, "In   %d : WriteNVMDataWithQualifier :", 1);
  NVMDATA copy = *record;
  ConvertNVMRecord(&copy);
  StartLock();
  bool ok = Send(reinterpret_cast<unsigned char *>(&copy), sizeof copy, KZC_DT_NVM_WRITE, qualifier);
  EndLock();
  CLOG(3, "Out   %d : WriteNVMDataWithQualifier :", ok ? 1 : 0);
  return ok;
}

// ---- reader thread and ring --------------------------------------------------------

void *ScanImageThread(void *) {
  LogOutput(4, DebugImageThread, "In   %d : ScanImageThread :", 0);
  int policy = 0;
  sched_param sp = {};
  if (pthread_getschedparam(pthread_self(), &policy, &sp) == 0) {
    sp.sched_priority = sched_get_priority_max(policy);
    pthread_setschedparam(pthread_self(), policy, &sp);  // a refusal is ignored
  }
  DeleteImageFile(DebugRawImageFile);
  uint64_t total = 0;
  uint32_t remaining = Buffersize;
  bool waiting = false;
  uint64_t waitStart = 0;
  while (total < Imagesize && blThread.load() == 1) {
    const uint64_t slot = bRFSThreadControlFlag;
    // A nonzero count means the ring has come round to a block not yet copied. The acquire pairs
    // with the fetch_sub in GetOriginalData, so a block is overwritten only after its copy is
    // finished.
    if (bLineLeftOfBlock[slot].load(std::memory_order_acquire) != 0) {
      if (!waiting) {
        waiting = true;
        waitStart = RingClockMs();
      } else if (RingClockMs() - waitStart > RingWaitLimitMs) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(25));
      continue;
    }
    waiting = false;
    uint8_t *block = pBlock[slot];
    // The tail of a short last block stays zero.
    if (remaining < Buffersize) memset(block + remaining, 0, Buffersize - remaining);
    uint32_t at = 0;
    bool failed = false;
    while (remaining > 0) {
      if (blThread.load() != 1) break;  // stopped between pieces
      LogOutput(4, DebugImageThread, "ScanImageThread : Read image %d bytes remain %d bytes", int(MaxSizeRead),
                int(remaining));
      // A block of 0x140000 bytes with a limit of 0x80000 is read as 0x80000, 0x80000 and 0x40000.
      const uint32_t n = std::min(remaining, MaxSizeRead ? MaxSizeRead : kDefaultMaxSizeRead);
      if (!Read(block + at, n, KZC_DT_IMAGE, kReadQualifier, 0)) {
        failed = true;
        break;
      }
      ImageOutput(DebugRawImageFile, block + at, n);
      at += n;
      total += n;
      remaining -= n;
    }
    if (failed) {
      // The blocks before stay readable; the reader ends.
      lScanFlag.store(0);
      break;
    }
    // A part-filled block is not published: its count stays 0, so GetOriginalData does not take
    // it.
    if (remaining > 0) break;  // stopped
    // Must follow the last Read of the block, since from here on the other thread may copy it.
    bLineLeftOfBlock[slot].fetch_add(Bufferline, std::memory_order_seq_cst);
    bRFSThreadControlFlag = (slot + 1) % kRingSlots;
    // An Imagesize of 2500 with a Buffersize of 1000 gives blocks of 1000, 1000 and 500 bytes.
    remaining = Imagesize - total < Buffersize ? uint32_t(Imagesize - total) : Buffersize;
  }
  LogOutput(4, DebugImageThread, "Out  1 : ScanImageThread :");
  return nullptr;
}

// Copies a full Buffersize bytes, also for a short last block, so destination must be that large.
// False means a stop, a cancel or a timeout while the slot was empty; a block already filled is
// delivered even then.
bool GetOriginalData(unsigned char *destination) {
  CLOG(3, "In   %d : GetOriginalData :", 0);
  const uint64_t start = RingClockMs();
  const uint64_t slot = bBlockReadFlag;
  int64_t c = bLineLeftOfBlock[slot].load(std::memory_order_acquire);
  bool ok = false;
  while (c == 0) {
    // A stop, or a cancel from another thread while the device is silent.
    if (lScanFlag.load() == 0 || bitUserCancel.load() != 0) break;
    if (RingClockMs() - start > RingWaitLimitMs) {
      c = bLineLeftOfBlock[slot].load(std::memory_order_acquire);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(10));
    c = bLineLeftOfBlock[slot].load(std::memory_order_acquire);
  }
  if (c > 0) {
    memcpy(destination, pBlock[slot], Buffersize);
    // Taking off the count just read brings it to 0 and frees the slot. This has to come after
    // memcpy, or the reader could overwrite the block during the copy.
    bLineLeftOfBlock[slot].fetch_sub(c, std::memory_order_seq_cst);
    bBlockReadFlag = (slot + 1) % kRingSlots;
    ok = true;
  }
  CLOG(3, "Out  %d : GetOriginalData :", ok ? 1 : 0);
  return ok;
}

}  // namespace compact
