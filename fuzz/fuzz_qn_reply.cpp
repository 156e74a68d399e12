// libFuzzer target: the message-queue link's reply check and copy on
// untrusted replies.
//
// Input: bytes 0..3 the bytes asked for (low 18 bits), byte 4 the awaited
// reply type (low 2 bits: 7 to 10), byte 5 the area (even: 131072 bytes,
// odd: 64), then the message as the receive queue gives it (8 bytes of
// type, then the text, whose length is the rest of the input). The area and
// the destination are allocated to their exact sizes, so any copy beyond
// them is caught; a refused reply must leave the destination untouched.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "device/QnMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kz;
  if (size < 6 + sizeof(long)) return 0;
  uint32_t asked;
  memcpy(&asked, data, 4);
  asked &= 0x3FFFF;
  const long want = QN_MSG_CONTROL_OUT_REPLY + (data[4] & 3);
  const uint32_t areaSize = (data[5] & 1) ? 64 : 131072;
  data += 6;
  size -= 6;

  msgQN m;
  memcpy(&m.mtype, data, sizeof(long));
  const size_t textBytes = size - sizeof(long);
  memset(m.mtext, 0, sizeof(m.mtext));
  memcpy(m.mtext, data + sizeof(long), textBytes < sizeof(m.mtext) ? textBytes : sizeof(m.mtext));

  static std::vector<uint8_t> bulkArea, smallArea;
  std::vector<uint8_t> &area = areaSize == 64 ? smallArea : bulkArea;
  if (area.empty()) {
    area.resize(areaSize);
    for (uint32_t i = 0; i < areaSize; ++i) area[i] = uint8_t(i * 7 + 1);
  }
  std::vector<uint8_t> out(asked, 0xA5);
  QnReply r = QNTakeInReply(m, textBytes, want, area.data(), areaSize, out.data(), asked);
  if (r.verdict == QN_REPLY_OK) {
    if (r.delivered > asked || r.delivered > areaSize) abort();
    if (r.delivered && memcmp(out.data(), area.data(), r.delivered) != 0) abort();
    for (uint32_t i = r.delivered; i < asked; ++i)
      if (out[i] != 0xA5) abort();
  } else {
    for (uint8_t b : out)
      if (b != 0xA5) abort();
  }
  // The check alone agrees with the taking form.
  QnReply c = QNCheckReply(m, textBytes, want, asked < areaSize ? asked : areaSize);
  if (c.verdict != r.verdict || c.delivered != r.delivered || c.status != r.status) abort();
  return 0;
}
