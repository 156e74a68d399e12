// The de-duplex thread of the classic engine: in duplex modes 1, 2 and 3
// the device sends both sides of a sheet in one stream of chunk pairs; the
// thread splits every image packet into its front half (with the header)
// and its rear half (bytes only, the same count as the header says).
#ifndef CLASSIC_CLASSICDEDUPLEX_H
#define CLASSIC_CLASSICDEDUPLEX_H

#include <stdint.h>

#include <vector>

#include "ClassicPipePacket.h"

namespace kz {
class CExtPipe;
}

namespace classic {

class CDeDuplex {
 public:
  struct Setting {
    uint32_t dwDuplexMode = 1;      // 1, 2 or 3
    uint32_t dwInterlaceSize = 0;   // chunk bytes
    bool blRearFirst = false;       // inquiry byte 158 bit 0
    bool blUnlimited = false;       // the rear output grows instead of blocking
    uint32_t dwMaximumPacket = 0;   // the largest payload a packet may carry
  };
  CDeDuplex(kz::CExtPipe *in, kz::CExtPipe *front, kz::CExtPipe *rear, const Setting &s)
      : in_(in), front_(front), rear_(rear), s_(s) {}
  // Runs until the end-of-job packet or an aborted pipe.
  void Run();

 private:
  bool Image(ClassicPipePacket &p);
  bool Forward(const ClassicPipePacket &p);
  // Places the chunks of h front bytes of payload `data` (size n) into
  // the two halves; false when the packet breaks the pair rule.
  bool Split(const uint8_t *data, uint32_t n, uint32_t h, bool last);
  bool Fail(ClassicPipePacket p, uint32_t s, uint32_t l);

  kz::CExtPipe *in_, *front_, *rear_;
  Setting s_;
  std::vector<uint8_t> payload_, frontHalf_, rearHalf_;
  bool cancel_ = false;
  bool failed_ = false;  // the page failed: image data dropped up to its end
  uint32_t previousType_ = PACKET_END_OF_PAGE;
};

}  // namespace classic

#endif
