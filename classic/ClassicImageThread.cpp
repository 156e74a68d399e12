// The first image-processing thread: every image packet of the input pipe
// goes through the model's software pipeline (one per side in a duplex
// job); every other packet passes unchanged. A pipeline failure sends one
// error packet and silences the image output for the rest of the job.
#include <string.h>

#include <vector>

#include "ClassicEngine.h"
#include "dbg.h"
#include "engine/CExtPipe.h"

namespace classic {

namespace {

// The packet loop both forms share: image packets go to the form's Image;
// every other packet is forwarded unchanged (header, then payload through
// the work buffer); an end-of-page packet right after an image packet
// moves one page; a type 2 packet takes the cancel flag and, at the job's
// end, ends the loop.
class CPacketLoop {
 public:
  CPacketLoop(kz::CExtPipe *in, kz::CExtPipe *out, uint8_t *work, uint32_t workSize)
      : in_(in), out_(out), work_(work), workSize_(workSize) {}
  virtual ~CPacketLoop() = default;
  void Run();

 protected:
  virtual bool Image(ClassicPipePacket &p) = 0;
  // Before an end-of-page packet goes on.
  virtual bool EndOfPage(const ClassicPipePacket &) { return true; }
  bool Forward(const ClassicPipePacket &p);

  kz::CExtPipe *in_;
  kz::CExtPipe *out_;
  uint8_t *work_;
  uint32_t workSize_;
  bool cancel_ = false;
  bool error_ = false;
  bool lastWasImage_ = false;
};

bool CPacketLoop::Forward(const ClassicPipePacket &p) {
  DbgPrintf(2, "ImageProcessThread: Forward Packet (Type=%d)", int(p.type));
  if (!out_->Write(kPacketHeaderSize, &p)) return false;
  for (uint32_t left = p.dwSize; left;) {
    const uint32_t k = left < workSize_ ? left : workSize_;
    if (!in_->Read(k, work_) || !out_->Write(k, work_)) return false;
    left -= k;
  }
  return true;
}

void CPacketLoop::Run() {
  for (;;) {
    ClassicPipePacket p;
    if (!in_->Read(kPacketHeaderSize, &p)) return;
    const bool image = p.type == PACKET_IMAGE && p.dwSize != 0;
    if (image) {
      if (!Image(p)) return;
      lastWasImage_ = true;
      continue;
    }
    if (p.type == PACKET_END_OF_PAGE) {
      if (!EndOfPage(p)) return;
      if (lastWasImage_) {
        in_->DecreasePageCount();
        out_->IncreasePageCount();
      }
    }
    lastWasImage_ = false;
    if (!Forward(p)) return;
    if (p.type == PACKET_END_OF_PAGE_HANDLING) {
      cancel_ = CancelAsked();
      if (p.blEndOfJob) return;
    }
  }
}

class CImageThread : public CPacketLoop {
 public:
  CImageThread(kz::CExtPipe *in, kz::CExtPipe *out, CImageProcess *pipeline, uint8_t *work, uint32_t workSize)
      : CPacketLoop(in, out, work, workSize), pipeline_(pipeline) {}

 private:
  bool Image(ClassicPipePacket &p) override;

  CImageProcess *pipeline_;
  uint32_t page_ = 0;
};

bool CImageThread::Image(ClassicPipePacket &p) {
  if (!lastWasImage_) {
    ++page_;
    pipeline_->Reset();
  }
  DbgPrintf(2, "ImageProcessThread : Get Image Packet size=%d", int(p.dwSize));
  if (cancel_ || error_ || p.dwSize > workSize_) {
    if (!in_->Read(p.dwSize, nullptr)) return false;
    if (!error_ && !cancel_) {
      // A packet larger than the job's block cannot come from this job.
      error_ = true;
      p.dwSize = 0;
      p.dwStatus = KZ_S_SYSTEM, p.dwStatusLong = KZ_L_SYSTEM;
      return out_->Write(kPacketHeaderSize, &p);
    }
    return true;
  }
  if (!in_->Read(p.dwSize, work_)) return false;
  DbgPrintf(2, "ImageProcessThread : Process start");
  const uint8_t *o = nullptr;
  uint32_t n = 0, s = 0, l = 0;
  const bool ok = RunJobImageProcess(pipeline_, work_, p.dwSize, &o, &n, &s, &l);
  DbgPrintf(2, "ImageProcessThread : Process end");
  if (!ok) {
    p.dwSize = 0;
    p.dwStatus = s, p.dwStatusLong = l;
    error_ = true;
    return out_->Write(kPacketHeaderSize, &p);
  }
  p.dwSize = n;
  return out_->Write(kPacketHeaderSize, &p) && (n == 0 || out_->Write(n, o));
}

// The duplex form. The rear pipes carry bytes only; a header's dwSize is
// the count both pipes carry for that packet. When the two pipelines
// return different lengths for one packet the surplus of the longer side
// is held and goes out with the next packet; at the page's last image
// packet (or its end-of-page packet) the shorter side is evened out with
// zeros. The rear output is written only after both sides succeeded, so
// a failure never leaves rear bytes without their header.
class CDuplexImageThread : public CPacketLoop {
 public:
  CDuplexImageThread() : CPacketLoop(pImageInputPipe, pImageOutputPipe, pImageBuffer[0], 4 * dwScanBufferSize) {}

 private:
  bool Image(ClassicPipePacket &p) override;
  bool EndOfPage(const ClassicPipePacket &p) override;
  bool Flush(ClassicPipePacket p, bool evenOut);
  bool Drop(uint32_t n) { return in_->Read(n, nullptr) && inRear_->Read(n, nullptr); }

  kz::CExtPipe *inRear_ = pImageInputPipeRear;
  kz::CExtPipe *outRear_ = pImageOutputPipeRear;
  CImageProcess *front_ = pImageProcessObj;
  CImageProcess *rear_ = pImageProcessRearObj;
  uint8_t *workRear_ = pImageBuffer[1];
  std::vector<uint8_t> heldFront_, heldRear_;
};

// Writes what both sides hold in common (all of it, zero-padded, when
// evening out) under the header p.
bool CDuplexImageThread::Flush(ClassicPipePacket p, bool evenOut) {
  if (evenOut) {
    const size_t n = heldFront_.size() > heldRear_.size() ? heldFront_.size() : heldRear_.size();
    heldFront_.resize(n, 0);
    heldRear_.resize(n, 0);
  }
  const size_t k = heldFront_.size() < heldRear_.size() ? heldFront_.size() : heldRear_.size();
  if (k == 0 && !evenOut && !PacketHasMessage(p)) return true;
  p.dwSize = uint32_t(k);
  if (k && !outRear_->Write(uint32_t(k), heldRear_.data())) return false;
  if (!out_->Write(kPacketHeaderSize, &p)) return false;
  if (k && !out_->Write(uint32_t(k), heldFront_.data())) return false;
  heldFront_.erase(heldFront_.begin(), heldFront_.begin() + long(k));
  heldRear_.erase(heldRear_.begin(), heldRear_.begin() + long(k));
  return true;
}

bool CDuplexImageThread::Image(ClassicPipePacket &p) {
  if (!lastWasImage_) {
    front_->Reset();
    rear_->Reset();
    heldFront_.clear();
    heldRear_.clear();
  }
  DbgPrintf(2, "ImageProcessThread : Get Image Packet size=%d", int(p.dwSize));
  const uint32_t s = p.dwSize;
  if (cancel_ || error_) return Drop(s);
  auto fail = [&](uint32_t st, uint32_t lt) {
    error_ = true;
    p.dwSize = 0;
    p.dwStatus = st, p.dwStatusLong = lt;
    heldFront_.clear();
    heldRear_.clear();
    return out_->Write(kPacketHeaderSize, &p);
  };
  if (s > workSize_) {
    // A packet larger than the job's block cannot come from this job.
    return Drop(s) && fail(KZ_S_SYSTEM, KZ_L_SYSTEM);
  }
  uint32_t st = 0, lt = 0;
  const uint8_t *ro = nullptr, *fo = nullptr;
  uint32_t rn = 0, fn = 0;
  if (!inRear_->Read(s, workRear_)) return false;
  if (!RunJobImageProcess(rear_, workRear_, s, &ro, &rn, &st, &lt)) return in_->Read(s, nullptr) && fail(st, lt);
  // The rear output may live in the rear work buffer or the pipeline; the
  // front side has its own of both.
  heldRear_.insert(heldRear_.end(), ro, ro + rn);
  if (!in_->Read(s, work_)) return false;
  if (!RunJobImageProcess(front_, work_, s, &fo, &fn, &st, &lt)) return fail(st, lt);
  heldFront_.insert(heldFront_.end(), fo, fo + fn);
  return Flush(p, p.blLastImagePacket != 0);
}

bool CDuplexImageThread::EndOfPage(const ClassicPipePacket &p) {
  if (heldFront_.empty() && heldRear_.empty()) return true;
  // The page ended without its last packet mark: what is held goes out
  // evened before the end of the page.
  ClassicPipePacket last = {};
  last.type = PACKET_IMAGE;
  last.bADFStatus = p.bADFStatus;
  last.blLastImagePacket = 1;
  return Flush(last, true);
}

}  // namespace

void *ImageProcesingThread(void *) {
  const uint64_t id = GetCurrentKzThreadId();
  kz::DbgNewThread(id);
  if (blDuplex) {
    CDuplexImageThread t;
    t.Run();
  } else {
    CImageThread t(pImageInputPipe, pImageOutputPipe, pImageProcessObj, pImageBuffer[0], 8 * dwScanBufferSize);
    t.Run();
  }
  kz::DbgDelThread(id);
  return nullptr;
}

}  // namespace classic
