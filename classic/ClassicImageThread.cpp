// The first image-processing thread, simplex form: every image packet of
// the input pipe goes through the model's software pipeline; every other
// packet passes unchanged. A pipeline failure sends one error packet and
// silences the image output for the rest of the job.
#include "ClassicEngine.h"
#include "dbg.h"
#include "engine/CExtPipe.h"

namespace classic {

namespace {

class CImageThread {
 public:
  CImageThread(kz::CExtPipe *in, kz::CExtPipe *out, CImageProcess *pipeline, uint8_t *work, uint32_t workSize)
      : in_(in), out_(out), pipeline_(pipeline), work_(work), workSize_(workSize) {}
  void Run();

 private:
  bool Forward(const ClassicPipePacket &p);
  bool Image(ClassicPipePacket &p);

  kz::CExtPipe *in_;
  kz::CExtPipe *out_;
  CImageProcess *pipeline_;
  uint8_t *work_;
  uint32_t workSize_;
  bool cancel_ = false;
  bool error_ = false;
  bool lastWasImage_ = false;
  uint32_t page_ = 0;
};

bool CImageThread::Forward(const ClassicPipePacket &p) {
  DbgPrintf(2, "ImageProcessThread: Forward Packet (Type=%d)", int(p.type));
  if (!out_->Write(kPacketHeaderSize, &p)) return false;
  for (uint32_t left = p.dwSize; left;) {
    const uint32_t k = left < workSize_ ? left : workSize_;
    if (!in_->Read(k, work_) || !out_->Write(k, work_)) return false;
    left -= k;
  }
  return true;
}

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

void CImageThread::Run() {
  for (;;) {
    ClassicPipePacket p;
    if (!in_->Read(kPacketHeaderSize, &p)) return;
    const bool image = p.type == PACKET_IMAGE && p.dwSize != 0;
    if (image) {
      if (!Image(p)) return;
      lastWasImage_ = true;
      continue;
    }
    if (p.type == PACKET_END_OF_PAGE && lastWasImage_) {
      in_->DecreasePageCount();
      out_->IncreasePageCount();
    }
    lastWasImage_ = false;
    if (!Forward(p)) return;
    if (p.type == PACKET_END_OF_PAGE_HANDLING) {
      EnterKzCriticalSection(&csScanningStatus);
      cancel_ = blCancelFlag != 0;
      LeaveKzCriticalSection(&csScanningStatus);
      if (p.blEndOfJob) return;
    }
  }
}

}  // namespace

void *ImageProcesingThread(void *) {
  const uint64_t id = GetCurrentKzThreadId();
  kz::DbgNewThread(id);
  CImageThread t(pImageInputPipe, pImageOutputPipe, pImageProcessObj, pImageBuffer[0], 8 * dwScanBufferSize);
  t.Run();
  kz::DbgDelThread(id);
  return nullptr;
}

}  // namespace classic
