#include "DeIRUVThread.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "device/KzStatus.h"
#include "engine/CExtPipe.h"
#include "engine/PipePacket.h"
#include "engine/ScanJobState.h"
#include "log/DbgPrint.h"
#include "models/CScanner.h"
#include "models/CScannerManagerScannerItem.h"
#include "platform/KzPlatform.h"

namespace kz {

uint32_t SplitIrUvPixels(const uint8_t *payload, uint32_t size, uint8_t *ir, uint8_t *uv, uint8_t carry[2],
                         uint32_t *carried) {
  uint32_t out = 0, i = 0;
  // The pixel the previous payload began.
  if (*carried) {
    uint8_t px[3] = {carry[0], carry[1], 0};
    uint32_t have = *carried;
    while (have < 3 && i < size) px[have++] = payload[i++];
    if (have < 3) {
      carry[0] = px[0];
      carry[1] = px[1];
      *carried = have;
      return 0;
    }
    ir[out] = px[1];
    uv[out] = px[2];
    ++out;
    *carried = 0;
  }
  for (; i + 3 <= size; i += 3, ++out) {
    ir[out] = payload[i + 1];
    uv[out] = payload[i + 2];
  }
  *carried = size - i;
  for (uint32_t k = 0; k < *carried; ++k) carry[k] = payload[i + k];
  return out;
}

namespace {

constexpr uint32_t kImageKindByte = 39;  // the high byte of the window's image-kind word

uint32_t GetBE32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutBE32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

void MarkInfraredChannels(KZ_WindowDataSet_VER2 *window, uint32_t variant) {
  if (variant < 8 || variant > 10) return;
  reinterpret_cast<uint8_t *>(window)[kImageKindByte] |= uint8_t(variant - 7);
}

void MarkInfraredPage(KZ_WindowDataSet_VER2 *window, uint32_t devicePage) {
  uint8_t *word = reinterpret_cast<uint8_t *>(window) + kImageKindByte;
  PutBE32(word, devicePage % 2 == 0 ? 0x02000400u : GetBE32(word) | 0x03000000u);
}

uint32_t IrUvDevicePage(uint32_t appPage) {
  if (appPage == 0) return 0;
  const uint32_t sheet = (appPage - 1) / 3;
  return 2 * sheet + ((appPage - 1) % 3 == 0 ? 1 : 2);
}

uint32_t IrUvDevicePages(uint32_t pages) {
  if (pages == 0) return 0;
  return uint32_t(2 * ((uint64_t(pages) + 2) / 3));
}

SCANPARAMETER_UNION IrUvPageParameter(const SCANPARAMETER_UNION &app, uint32_t page) {
  SCANPARAMETER_UNION p = app;
  if (KZ_SCANMODE_VARIANT(app.ScanMode) != 10) return p;
  switch (page % 3) {
    case 1:
      p.ScanMode = KZ_SCANMODE_KIND(app.ScanMode);
      break;
    case 2:
    case 0:
      p.ScanMode = page % 3 == 2 ? KZ_SCANMODE_IR : KZ_SCANMODE_UV;
      p.BitsPerPixel = 8;
      p.BytesPerLine = app.PixelNum;
      break;
  }
  return p;
}

namespace {

enum Holding : unsigned { kIr = 0, kUv = 1 };

class IrUvSplitter {
 public:
  explicit IrUvSplitter(CScannerManagerScannerItem *item)
      : item_(item), job_(Job(item)), in_(job_->pPipeFrontIO), normal_(job_->pPipeNormalOut),
        in_line_(job_->pIRUVInLine), capacity_(job_->dwTransferSize) {
    hold_[kIr] = job_->pPipeIROut;
    hold_[kUv] = job_->pPipeUVOut;
    line_[kIr] = job_->pIRLine;
    line_[kUv] = job_->pUVLine;
    SanitizeFileNameText(item->DeviceInformation.szSerialNumber, serial_, sizeof(serial_));
  }

  void Run();

 private:
  bool Image(PIPEPACKET_HEADER &h);
  bool SplitImage(PIPEPACKET_HEADER &h);
  bool Other(PIPEPACKET_HEADER &h);
  bool OtherOfIrUvPage(PIPEPACKET_HEADER &h);
  // Copies `size` payload bytes from `from` to every pipe of `to` (null
  // entries skipped).
  bool CopyPayload(CExtPipe *from, CExtPipe *const *to, unsigned count, uint32_t size);
  // A packet into a holding pipe. The thread itself drains the holding
  // pipes (at the sheet's release unit), so a write there must never wait:
  // the pipe grows first, and a page it cannot hold fails with -2006.
  bool Hold(unsigned which, const PIPEPACKET_HEADER &h, const void *payload, uint32_t size);
  bool Room(unsigned which, uint64_t bytes);
  void FailHeldPage();
  // The holding pipes into the sheet stream: the IR page, then the UV page,
  // each up to its release unit.
  bool MoveHeld(unsigned which);
  void DumpName(char *name, size_t size, const char *kind) const;

  CScannerManagerScannerItem *item_;
  ScanJob *job_;
  CExtPipe *in_;
  CExtPipe *normal_;
  CExtPipe *hold_[2];
  uint8_t *in_line_;
  uint8_t *line_[2];
  uint32_t capacity_;
  char serial_[64];
  uint64_t held_[2] = {0, 0};  // bytes in each holding pipe
  bool irUvPage_ = false;      // the device page being read is the IR+UV page
  bool drop_ = false;          // after a cancel: image payloads are dropped
  bool heldFailed_ = false;    // the IR+UV page could not be held
  uint32_t previousType_ = PIPEPACKET_RELEASE_UNIT;
  bool previousImage_ = false;
  uint32_t page_ = 0;
  uint8_t carry_[2] = {0, 0};
  uint32_t carried_ = 0;
};

void IrUvSplitter::DumpName(char *name, size_t size, const char *kind) const {
  snprintf(name, size, "%s-DeIRUVRaw%03u_%s.raw", serial_, page_, kind);
}

bool IrUvSplitter::CopyPayload(CExtPipe *from, CExtPipe *const *to, unsigned count, uint32_t size) {
  while (size) {
    const uint32_t n = size < capacity_ ? size : capacity_;
    if (!from->Read(n, in_line_)) return false;
    for (unsigned i = 0; i < count; ++i)
      if (to[i] && !to[i]->Write(n, in_line_)) return false;
    size -= n;
  }
  return true;
}

bool IrUvSplitter::Room(unsigned which, uint64_t bytes) {
  CExtPipe *pipe = hold_[which];
  // What may stay free: a whole block of a memory ring, so that the page
  // never runs round into its own first block (where the ring could grow
  // only after a read that only this thread makes); a few packet headers
  // in a disk ring, whose file does not grow.
  const bool disk = pipe->IsDiskMode();
  const uint64_t spare = disk ? 1024 : uint64_t(CExtPipe::BLOCK_SIZE);
  while (held_[which] + bytes + spare > uint64_t(pipe->GetTotalSize())) {
    if (disk || !pipe->EnlargeBuffer(uint32_t(bytes))) return false;
  }
  return true;
}

void IrUvSplitter::FailHeldPage() {
  if (heldFailed_) return;
  heldFailed_ = true;
  DbgPrintf(1, "DeIRUVThread: IR & UV page cannot be held (%lld bytes)", (long long)held_[kIr]);
  // The packets of the spare room tell both pages' readers.
  PIPEPACKET_HEADER e{};
  e.dwPacketType = PIPEPACKET_DATA;
  e.lStatusLong = KZ_NO_MEMORY;
  for (unsigned which : {kIr, kUv}) {
    if (hold_[which]->Write(sizeof(e), &e)) held_[which] += sizeof(e);
  }
}

bool IrUvSplitter::Hold(unsigned which, const PIPEPACKET_HEADER &h, const void *payload, uint32_t size) {
  if (IsPipeImageData(h) && (heldFailed_ || !Room(which, sizeof(h) + uint64_t(size)))) {
    FailHeldPage();
    return true;  // the page's data is given up; its end markers still go
  }
  if (!hold_[which]->Write(sizeof(h), &h)) return false;
  if (size && !hold_[which]->Write(size, payload)) return false;
  held_[which] += sizeof(h) + uint64_t(size);
  return true;
}

bool IrUvSplitter::SplitImage(PIPEPACKET_HEADER &h) {
  uint32_t left = h.dwSize;
  // The payload in pieces of the input line (whole pixels where it can).
  const uint32_t piece = capacity_ >= 3 ? capacity_ / 3 * 3 : capacity_;
  const bool last = h.blLastImagePacket != 0;
  while (left) {
    const uint32_t n = left < piece ? left : piece;
    if (!in_->Read(n, in_line_)) return false;
    left -= n;
    const uint32_t out = SplitIrUvPixels(in_line_, n, line_[kIr], line_[kUv], carry_, &carried_);
    if (out == 0) continue;
    PIPEPACKET_HEADER part = h;
    part.dwSize = part.dwEffectiveSize = out;
    part.blLastImagePacket = last && left == 0 ? 1 : 0;
    if (gdwDebugLevel >= 3) {
      char name[160];
      DumpName(name, sizeof(name), "IR");
      AppendDebugRawFile(name, line_[kIr], out);
      DumpName(name, sizeof(name), "UV");
      AppendDebugRawFile(name, line_[kUv], out);
    }
    if (!Hold(kIr, part, line_[kIr], out) || !Hold(kUv, part, line_[kUv], out)) return false;
  }
  return true;
}

bool IrUvSplitter::Image(PIPEPACKET_HEADER &h) {
  if (!previousImage_) {
    ++page_;
    if (gdwDebugLevel >= 3) {
      char name[160];
      for (const char *kind : {"Normal", "IR", "UV"}) {
        DumpName(name, sizeof(name), kind);
        DeleteDebugRawFile(name);
      }
    }
  }
  DbgPrintf(3, "DeIRUVThread: Get Image Packet size=%d", int(h.dwSize));
  DbgPrintf(3, "DeIRUVThread: Effective size=%d", int(h.dwEffectiveSize));
  DbgPrintf(3, "DeIRUVThread: Is Last Image Packet=%d", int(h.blLastImagePacket));
  if (drop_) return in_->Read(h.dwSize, nullptr);
  if (irUvPage_) return SplitImage(h);
  if (!normal_->Write(sizeof(h), &h)) return false;
  uint32_t left = h.dwSize;
  while (left) {
    const uint32_t n = left < capacity_ ? left : capacity_;
    if (!in_->Read(n, in_line_) || !normal_->Write(n, in_line_)) return false;
    if (gdwDebugLevel >= 3) {
      char name[160];
      DumpName(name, sizeof(name), "Normal");
      AppendDebugRawFile(name, in_line_, n);
    }
    left -= n;
  }
  return true;
}

bool IrUvSplitter::MoveHeld(unsigned which) {
  CExtPipe *pipe = hold_[which];
  for (;;) {
    PIPEPACKET_HEADER h;
    if (!pipe->Read(sizeof(h), &h)) return false;
    if (!normal_->Write(sizeof(h), &h)) return false;
    CExtPipe *to[1] = {normal_};
    if (!CopyPayload(pipe, to, 1, h.dwSize)) return false;
    if (IsPipeEndMarker(h)) normal_->IncreasePageCount();
    if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT) break;
  }
  held_[which] = 0;
  return true;
}

bool IrUvSplitter::OtherOfIrUvPage(PIPEPACKET_HEADER &h) {
  if (h.dwPacketType == PIPEPACKET_PAGE_INFO && h.dwSize == sizeof(PIPEPAGEINFO)) {
    PIPEPAGEINFO pi;
    if (!in_->Read(sizeof(pi), &pi)) return false;
    pi.dwImageSize /= 3;
    pi.dwImageBytesPerLine /= 3;
    pi.dwImageScanMode = PIPEIMAGE_INFRARED;
    if (!Hold(kIr, h, &pi, sizeof(pi))) return false;
    pi.dwImageScanMode = PIPEIMAGE_ULTRAVIOLET;
    return Hold(kUv, h, &pi, sizeof(pi));
  }
  if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT) {
    // The IR page ends as a sheet of its own whose paper goes on (the UV
    // page follows); the UV page ends with the device's release unit.
    PIPEPACKET_HEADER copy = h;
    copy.bADFStatus = 1;
    copy.blJobFinished = 0;
    if (!Hold(kIr, copy, nullptr, 0) || !Hold(kUv, h, nullptr, 0)) return false;
    if (h.dwSize && !in_->Read(h.dwSize, nullptr)) return false;
    return MoveHeld(kIr) && MoveHeld(kUv);
  }
  // Any other packet goes to both pages; its payload is read once.
  if (h.dwSize == 0) return Hold(kIr, h, nullptr, 0) && Hold(kUv, h, nullptr, 0);
  if (h.dwSize > capacity_) {
    // Larger than a packet the device read thread makes: both pages get
    // the header, the payload in pieces.
    if (!Hold(kIr, h, nullptr, 0) || !Hold(kUv, h, nullptr, 0)) return false;
    held_[kIr] += h.dwSize;
    held_[kUv] += h.dwSize;
    return CopyPayload(in_, hold_, 2, h.dwSize);
  }
  if (!in_->Read(h.dwSize, in_line_)) return false;
  return Hold(kIr, h, in_line_, h.dwSize) && Hold(kUv, h, in_line_, h.dwSize);
}

bool IrUvSplitter::Other(PIPEPACKET_HEADER &h) {
  DbgPrintf(3, "DeIRUVThread: Forward Packet (Type=%d)", int(h.dwPacketType));
  if (irUvPage_) return OtherOfIrUvPage(h);
  if (!normal_->Write(sizeof(h), &h)) return false;
  CExtPipe *to[1] = {normal_};
  if (!CopyPayload(in_, to, 1, h.dwSize)) return false;
  if (IsPipeEndMarker(h)) normal_->IncreasePageCount();
  return true;
}

void IrUvSplitter::Run() {
  if (!in_ || !normal_ || !hold_[kIr] || !hold_[kUv] || !in_line_ || !line_[kIr] || !line_[kUv] || capacity_ == 0)
    return;
  for (;;) {
    PIPEPACKET_HEADER h;
    if (!in_->Read(sizeof(h), &h)) return;
    DbgPrintf(3, irUvPage_ ? "DeIRUVThread: Image = IR + UV" : "DeIRUVThread: Image = Normal");
    const bool image = IsPipeImageData(h);
    if (!image) carried_ = 0;  // a pixel never spans a page end
    if (!(image ? Image(h) : Other(h))) return;
    // The device read thread counted a page into its pipe at this marker.
    if (IsPipeEndMarker(h)) in_->DecreasePageCount();
    if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT) {
      // The device page ended: normal and IR+UV pages take turns.
      if (previousType_ == PIPEPACKET_EOP) {
        irUvPage_ = !irUvPage_;
        heldFailed_ = false;
      }
      drop_ = IsCancelRequested(item_);
      if (h.blJobFinished) return;
    }
    previousType_ = h.dwPacketType;
    previousImage_ = image;
  }
}

}  // namespace

void *DeIRUVThread(void *arg) { return RunPageWorker<IrUvSplitter>(arg, SetIrUvThreadDone); }

}  // namespace kz
