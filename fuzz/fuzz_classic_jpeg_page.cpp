// libFuzzer target: one device JPEG page through the classic decode path.
//
// Input: byte 0 the scan mode (7 to 11 by its value), bytes 1..2 PixelNum
// and 3..4 LineNum (each at most 1023), then the 140-byte JPEG information
// as the device read thread writes it, then strips, each a 2-byte
// big-endian length and that many bytes. Whatever the bytes, the decoder
// hands out at most the smaller of the information's height and LineNum,
// never more lines than its buffer holds per strip.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ClassicJpegDecode.h"
#include "pictova.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

struct Seen {
  uint32_t lines = 0;
  uint32_t bufferLines = 0;
};

bool Sink(void *context, const uint8_t *, uint32_t lines) {
  Seen &s = *static_cast<Seen *>(context);
  Check(lines > 0 && lines <= s.bufferLines);
  s.lines += lines;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = InitializeLib(nullptr) == 0;
  if (!started || size < 5 + classic::kJpegInformationSize) return 0;
  classic::CJpegPageDecoder::Page page;
  page.bScanMode = uint8_t(7 + data[0] % 5);
  page.bBitsPerPixel = page.bScanMode == 11 ? 8 : 24;
  page.dwPixels = (uint32_t(data[1]) << 8 | data[2]) % 1024;
  page.qwLineNum = (uint32_t(data[3]) << 8 | data[4]) % 1024;
  page.wXRes = page.wYRes = 300;
  classic::JpegInformation info;
  memcpy(&info, data + 5, sizeof info);
  const uint32_t bpl = page.dwPixels * page.bBitsPerPixel / 8;
  std::vector<uint8_t> buffer(bpl ? size_t(bpl) * 64 : 64);
  classic::CJpegPageDecoder decoder(page, buffer.data(), uint32_t(buffer.size()), JpegDecoder);
  for (size_t at = 5 + sizeof info; at + 2 <= size;) {
    size_t n = size_t(data[at]) << 8 | data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    decoder.AddStrip(data + at, uint32_t(n));
    at += n;
  }
  Seen seen;
  seen.bufferLines = bpl ? uint32_t(buffer.size() / bpl) : 0;
  const classic::CJpegPageDecoder::Result r = decoder.Decode(info, Sink, &seen);
  const uint64_t most = info.dwHeight < page.qwLineNum ? info.dwHeight : page.qwLineNum;
  Check(seen.lines <= most);
  if (r == classic::CJpegPageDecoder::DECODED) Check(seen.lines == most);
  decoder.Reset();
  return 0;
}
