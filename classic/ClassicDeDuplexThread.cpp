// The classic de-duplex thread. Chunks of `dwInterlaceSize` bytes
// alternate front, rear (rear first when the device says so); in modes 2
// and 3 the last pair of a page may be short, in mode 3 with its rear chunk
// where a whole chunk would have begun. A packet that is no whole number
// of pairs (but such a last one) ends the page with a failure; so does a
// rear output of an unlimited job that cannot grow: the error packet goes
// out on the front output, where the reader takes its headers, and no
// reader waits for rear bytes that never come.
#include "ClassicDeDuplex.h"

#include <string.h>

#include "ClassicEngine.h"
#include "dbg.h"
#include "engine/CExtPipe.h"

namespace classic {

bool CDeDuplex::Forward(const ClassicPipePacket &p) {
  DbgPrintf(2, "DeMuxThread: Forward Packet (Type=%d)", int(p.type));
  if (!front_->Write(kPacketHeaderSize, &p)) return false;
  if (!p.dwSize) return true;
  payload_.resize(p.dwSize);
  return in_->Read(p.dwSize, payload_.data()) && front_->Write(p.dwSize, payload_.data());
}

bool CDeDuplex::Fail(ClassicPipePacket p, uint32_t s, uint32_t l) {
  p.dwSize = p.dwEffectiveSize = 0;
  p.dwStatus = s;
  p.dwStatusLong = l;
  failed_ = true;
  return front_->Write(kPacketHeaderSize, &p);
}

bool CDeDuplex::Split(const uint8_t *data, uint32_t n, uint32_t h, bool last) {
  const uint64_t c = s_.dwInterlaceSize;
  if (c == 0) return false;
  const uint64_t full = h / c, l = h % c;
  const bool shortPair = l != 0;
  if (shortPair && !(last && (s_.dwDuplexMode == 2 || s_.dwDuplexMode == 3))) return false;
  const uint64_t second = s_.dwDuplexMode == 3 ? c : l;  // where the short pair's second chunk begins
  const uint64_t extent = full * 2 * c + (shortPair ? second + l : 0);
  if (extent > n) return false;
  frontHalf_.resize(h);
  rearHalf_.resize(h);
  uint8_t *first = s_.blRearFirst ? rearHalf_.data() : frontHalf_.data();
  uint8_t *other = s_.blRearFirst ? frontHalf_.data() : rearHalf_.data();
  if (s_.blRearFirst) DbgPrintf(3, "DeMuxThread: Exchanging Front and Rear");
  for (uint64_t k = 0; k < full; ++k) {
    memcpy(first + k * c, data + 2 * k * c, c);
    memcpy(other + k * c, data + 2 * k * c + c, c);
  }
  if (shortPair) {
    const uint8_t *p = data + full * 2 * c;
    memcpy(first + full * c, p, l);
    memcpy(other + full * c, p + second, l);
  }
  return true;
}

bool CDeDuplex::Image(ClassicPipePacket &p) {
  DbgPrintf(2, "DeMuxThread: Get Image Packet size=%d", int(p.dwSize));
  DbgPrintf(2, "DeMuxThread: Is Last Image Packet=%d", p.blLastImagePacket);
  DbgPrintf(2, "DeMuxThread: Effective size=%d", int(p.dwEffectiveSize));
  if (cancel_ || failed_ || p.dwSize > s_.dwMaximumPacket) {
    if (!in_->Read(p.dwSize, nullptr)) return false;
    if (cancel_ || failed_) return true;
    return Fail(p, KZ_S_SYSTEM, KZ_L_SYSTEM);
  }
  payload_.resize(p.dwSize);
  if (!in_->Read(p.dwSize, payload_.data())) return false;
  const uint32_t effective = p.dwEffectiveSize < p.dwSize ? p.dwEffectiveSize : p.dwSize;
  const uint32_t h = effective / 2;
  if (effective % 2 || !Split(payload_.data(), p.dwSize, h, p.blLastImagePacket != 0)) {
    DbgPrintf(1, "DeMuxThread: packet of %d bytes (%d effective) is no whole number of chunk pairs",
              int(p.dwSize), int(p.dwEffectiveSize));
    return Fail(p, KZ_S_SYSTEM, KZ_L_SYSTEM);
  }
  if (s_.blUnlimited) {
    while (rear_->IsBufferFull(h)) {
      if (!rear_->EnlargeBuffer(h)) {
        DbgPrintf(1, "DeMuxThread: rear output cannot grow");
        return Fail(p, KZObj::GetShortStatusFromLong(KZ_L_NO_MEMORY), KZ_L_NO_MEMORY);
      }
    }
  }
  p.dwSize = p.dwEffectiveSize = h;
  // The rear bytes first: a reader takes the header from the front output
  // and then the same count from both.
  if (h && !rear_->Write(h, rearHalf_.data())) return false;
  if (!front_->Write(kPacketHeaderSize, &p)) return false;
  return h == 0 || front_->Write(h, frontHalf_.data());
}

void CDeDuplex::Run() {
  payload_.reserve(s_.dwMaximumPacket);
  for (;;) {
    ClassicPipePacket p;
    if (!in_->Read(kPacketHeaderSize, &p)) return;
    if (p.type == PACKET_IMAGE && p.dwSize != 0) {
      if (!Image(p)) return;
      previousType_ = PACKET_IMAGE;
      continue;
    }
    if (p.type == PACKET_END_OF_PAGE) {
      failed_ = false;
      if (previousType_ == PACKET_IMAGE) {
        in_->DecreasePageCount();
        front_->IncreasePageCount();
      }
    }
    previousType_ = p.type;
    if (!Forward(p)) return;
    if (p.type == PACKET_END_OF_PAGE_HANDLING) {
      cancel_ = CancelAsked();
      if (p.blEndOfJob) return;
    }
  }
}

void *DeDuplexThread(void *) {
  const uint64_t id = GetCurrentKzThreadId();
  kz::DbgNewThread(id);
  CDeDuplex::Setting s;
  s.dwDuplexMode = DuplexModeThisJob;
  s.dwInterlaceSize = dwDeDuplexInterlaceSize;
  s.blRearFirst = (InquiryData[158] & 0x01) != 0;
  s.blUnlimited = blUnlimitScanLength != 0;
  s.dwMaximumPacket = 4 * dwScanBufferSize;
  {
    CDeDuplex t(pIOPipe, pDeDuplexOutputPipe, pDeDuplexOutputPipeRear, s);
    t.Run();
  }
  kz::DbgDelThread(id);
  return nullptr;
}

}  // namespace classic
