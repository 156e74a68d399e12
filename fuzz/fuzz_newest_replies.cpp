// libFuzzer target: what the newest generation reads of device replies.
// The input is an inquiry record (its resolution tables, pixel boundaries
// and the position and bytes of the 20-byte extended ability table), a scan
// request the dynamic-resolution models normalise against it, and an
// internal-storage reply whose header and records are turned to host order.
// The chosen resolution must never be 0; nothing may be read or written
// outside the record and the reply.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "device/KzGeneration.h"
#include "kzapi/next/kzapi_next.h"
#include "models/CLustrane_DynamicRes.h"
#include "models/CMorvex_DynamicRes.h"

namespace {

struct Input {
  const uint8_t *p, *end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  uint16_t Word() { return uint16_t(Byte() << 8 | Byte()); }
};

template <class Model>
void Normalise(const std::vector<uint8_t> &inquiry, const uint8_t *eat, const SCANPARAMETER_UNION &p, bool up) {
  Model m;
  if (!m.SetInquiryData(inquiry.data(), eat)) return;
  m.SetAPScanParameter(&p);
  m.blScaleUp = up;
  m.InitializeNewScanParameter();
  if (m.NewScanParameter.XRes == 0 || m.NewScanParameter.YRes == 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kz::SelectGeneration(kz::kNewestGeneration);
  Input in{data, data + size};
  // The inquiry: a short header of the fields the models read, then the
  // rest of the record as given.
  std::vector<uint8_t> inquiry(kz::KZ_INQUIRY_DATA_SIZE, 0);
  inquiry[2] = 2;
  const uint16_t length = uint16_t(in.Word() % (kz::KZ_INQUIRY_DATA_SIZE + 64));
  inquiry[3] = uint8_t(length >> 8);
  inquiry[4] = uint8_t(length);
  for (size_t off : {51, 52, 54, 55, 60, 61, 62, 63, 64, 65, 70, 71, 72, 73, 74, 75, 94, 95, 125, 126, 127})
    inquiry[off] = in.Byte();
  uint8_t eat[kz::KZ_EXTENDED_TABLE_MAX];
  for (uint8_t &b : eat) b = in.Byte();
  SCANPARAMETER_UNION p;
  memset(&p, 0, sizeof p);
  p.Version = 200;
  p.Size = sizeof p;
  p.XRes = in.Word();
  p.YRes = in.Word();
  p.Width = int32_t(in.Word());
  p.Length = in.Word();
  p.PixelNum = in.Word();
  p.LineNum = in.Word();
  p.ScanMode = in.Byte() % 8;
  p.BitsPerPixel = in.Byte();
  p.ScanMethod = in.Byte() & 1;
  const bool up = in.Byte() & 1;
  // Table bytes anywhere in the record.
  for (size_t i = 128; i < inquiry.size() && in.p < in.end; ++i) inquiry[i] = in.Byte();
  // The parameter check refuses a resolution of 0 before any normaliser
  // runs (a resolution that stays keeps the other as the application gave
  // it).
  if (p.XRes == 0 || p.YRes == 0) return 0;
  Normalise<kz::CLustrane_DynamicRes>(inquiry, eat, p, up);
  Normalise<kz::CMorvex_DynamicRes>(inquiry, eat, p, up);

  // What is left: an internal-storage reply of that many bytes.
  std::vector<uint8_t> reply(in.p, in.end);
  kz::ConvertStorageRecords(reply.data(), uint32_t(reply.size()));
  return 0;
}
