// The second image-processing thread, simplex form: for device JPEG pages
// of models that deliver JPEG files it wraps each page's strips into one
// JFIF stream with the shared writer and hands the stream on in chunks,
// followed by the page's JPEG information; otherwise packets pass as they
// are. A stream the writer cannot make fails its page with 157/2010; the
// thread goes on to the end of the job.
#include <string.h>

#include "CScanner.h"
#include "ClassicEngine.h"
#include "ClassicJpegDecode.h"
#include "dbg.h"
#include "engine/CExtPipe.h"

namespace classic {

namespace {

constexpr uint32_t kJfifFailShort = 157;
constexpr uint32_t kJfifFailLong = 2010;

class CImage2Thread {
 public:
  CImage2Thread(kz::CExtPipe *in, kz::CExtPipe *out, const tagScanParameter &p, bool wrap, uint32_t ioSize,
                uint8_t *work, uint32_t workSize)
      : in_(in), out_(out), p_(p), wrap_(wrap), work_(work), workSize_(workSize) {
    const uint32_t pixels = p.PixelNum ? p.PixelNum : 1;
    chunk_ = ioSize / pixels * pixels;
    if (!chunk_) chunk_ = ioSize ? ioSize : 1;  // never an empty chunk
    memset(&jfif_, 0, sizeof jfif_);
  }
  ~CImage2Thread() { kz::KZJFIFFree(&jfif_); }
  void Run();

 private:
  bool Forward(const ClassicPipePacket &p);
  bool Image(const ClassicPipePacket &p);
  bool Information(const ClassicPipePacket &p);
  bool EndOfPage(const ClassicPipePacket &p);
  bool Fail();
  bool WriteStream();

  kz::CExtPipe *in_;
  kz::CExtPipe *out_;
  tagScanParameter p_;
  bool wrap_;
  uint8_t *work_;
  uint32_t workSize_;
  uint32_t chunk_ = 1;
  kz::_JFIF jfif_;
  ClassicPipePacket template_ = {};
  ClassicPipePacket infoHeader_ = {};
  JpegInformation info_ = {};
  bool haveInfo_ = false;
  bool failed_ = false;
  bool closeFailed_ = false;
  bool cancel_ = false;
};

bool CImage2Thread::Forward(const ClassicPipePacket &p) {
  DbgPrintf(2, "ImageProcess2Thread: Forward Packet Type = %d", int(p.type));
  return ForwardPacket(in_, out_, p, work_, workSize_);
}

bool CImage2Thread::Fail() {
  failed_ = closeFailed_ = true;
  ClassicPipePacket e = template_;
  e.type = PACKET_IMAGE;
  e.dwSize = e.dwEffectiveSize = 0;
  e.blLastImagePacket = 0;
  e.dwStatus = kJfifFailShort;
  e.dwStatusLong = kJfifFailLong;
  return out_->Write(kPacketHeaderSize, &e);
}

bool CImage2Thread::Image(const ClassicPipePacket &p) {
  DbgPrintf(2, "ImageProcess2Thread: Get Image Packet Size = %d", int(p.dwSize));
  DbgPrintf(2, "ImageProcess2Thread: Get Image Packet Effective Size = %d", int(p.dwEffectiveSize));
  if (!wrap_) return Forward(p);
  if (cancel_ || failed_) return in_->Read(p.dwSize, nullptr);
  template_ = p;
  if (p.dwSize > workSize_) {
    if (!in_->Read(p.dwSize, nullptr)) return false;
    return Fail();
  }
  if (!in_->Read(p.dwSize, work_)) return false;
  const uint32_t n = p.dwEffectiveSize < p.dwSize ? p.dwEffectiveSize : p.dwSize;
  if (n && kz::KZJFIFWrite(&jfif_, work_, int32_t(n), 0) != kz::kJfifOk) return Fail();
  return true;
}

bool CImage2Thread::Information(const ClassicPipePacket &p) {
  if (!wrap_ || p.dwSize == 0) return Forward(p);
  if (p.dwSize != kJpegInformationSize) {
    if (!in_->Read(p.dwSize, nullptr)) return false;
    return failed_ || Fail();
  }
  if (!in_->Read(kJpegInformationSize, &info_)) return false;
  infoHeader_ = p;
  haveInfo_ = true;
  return true;
}

// The finished stream in chunks of whole lines' worth of pixels; the last
// chunk is the page's last image packet.
bool CImage2Thread::WriteStream() {
  const int rc = CompleteJfif(&jfif_, info_, info_.dwHeight, p_.BitPerPixel, p_.XRes, p_.YRes, p_.ScanMode);
  if (rc != kz::kJfifOk) {
    DbgPrintf(1, "ImageProcess2Thread: KZJFIF error=%d", rc);
    return Fail();
  }
  const uint8_t *s = jfif_.pJFIF;
  uint32_t left = uint32_t(jfif_.nJFIFSize);
  while (left) {
    const uint32_t n = left < chunk_ ? left : chunk_;
    ClassicPipePacket h = template_;
    h.type = PACKET_IMAGE;
    h.dwSize = h.dwEffectiveSize = n;
    h.blLastImagePacket = n == left;
    h.blEndOfJob = 0;
    if (!out_->Write(kPacketHeaderSize, &h) || !out_->Write(n, s)) return false;
    s += n;
    left -= n;
  }
  return true;
}

bool CImage2Thread::EndOfPage(const ClassicPipePacket &p) {
  if (wrap_) {
    const bool holdsData = jfif_.pJFIF && jfif_.nJFIFSize > 0;
    if (holdsData && !failed_ && !cancel_) {
      if (!haveInfo_) {
        if (!Fail()) return false;
      } else if (!WriteStream()) {
        return false;
      }
    }
    if (haveInfo_ && (!out_->Write(kPacketHeaderSize, &infoHeader_) || !out_->Write(kJpegInformationSize, &info_)))
      return false;
    kz::KZJFIFFree(&jfif_);
    haveInfo_ = false;
    failed_ = false;
    template_ = {};
  }
  if (!Forward(p)) return false;
  in_->DecreasePageCount();
  out_->IncreasePageCount();
  return true;
}

void CImage2Thread::Run() {
  for (;;) {
    ClassicPipePacket p;
    if (!in_->Read(kPacketHeaderSize, &p)) return;
    bool ok;
    if (p.type == PACKET_IMAGE && p.dwSize != 0) {
      ok = Image(p);
    } else if (p.type == PACKET_JPEG_INFORMATION) {
      ok = Information(p);
    } else if (p.type == PACKET_END_OF_PAGE) {
      ok = EndOfPage(p);
    } else if (p.type == PACKET_END_OF_PAGE_HANDLING && closeFailed_ && !PacketHasFailure(p)) {
      // The release of a page that could not be wrapped reports it.
      p.dwStatus = kJfifFailShort;
      p.dwStatusLong = kJfifFailLong;
      ok = Forward(p);
    } else {
      ok = Forward(p);
    }
    if (!ok) return;
    if (p.type == PACKET_END_OF_PAGE_HANDLING) {
      closeFailed_ = false;
      cancel_ = CancelAsked();
      if (p.blEndOfJob) return;
    }
  }
}

}  // namespace

void RunImage2(kz::CExtPipe *in, kz::CExtPipe *out, const tagScanParameter &p, bool wrap, uint32_t ioSize,
               uint8_t *work, uint32_t workSize) {
  CImage2Thread t(in, out, p, wrap, ioSize, work, workSize);
  t.Run();
}

void *ImageProcess2Thread(void *) {
  const uint64_t id = GetCurrentKzThreadId();
  kz::DbgNewThread(id);
  // In two-sided jobs the plan sends the first thread's output straight to
  // the read pipes: there is nothing for this thread to do.
  if (!blDuplex) {
    RunImage2(pImage2InputPipe, pImage2OutputPipe, gNewScanParameter,
              blScanJpegModes && pScanner->GetFeature(67), dwDefaultIOSize, pImage2Buffer[0], 8 * dwScanBufferSize);
  }
  kz::DbgDelThread(id);
  return nullptr;
}

}  // namespace classic
