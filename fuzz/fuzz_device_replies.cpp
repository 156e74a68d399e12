// libFuzzer target: the command layer reading what a device answers. The
// input plays the device: every transfer into the host (data-in phase,
// status, sense data) takes its bytes from the input, so the status check,
// the sense interpretation after a check condition, the inquiry record with
// its extended ability table and the one- and two-sided image reads all see
// hostile replies. Lengths the layer reports back must stay within what it
// asked for.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "device/IoObject.h"

namespace {

// The input as the device's replies: a reply is a length byte pair (the
// bytes the device sends, at most what the host asked for) and then those
// bytes. An exhausted input is a silent device.
class ReplyStream {
 public:
  ReplyStream(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
  bool Empty() const { return p_ >= end_; }
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  uint16_t Word() { return uint16_t(Byte() | (Byte() << 8)); }
  // Copies up to max reply bytes to out; -1 when nothing is left.
  int Reply(uint8_t *out, uint32_t max) {
    if (Empty()) return -1;
    uint32_t n = Word();
    if (n > max) n = max;
    uint32_t left = uint32_t(end_ - p_);
    if (n > left) n = left;
    memcpy(out, p_, n);
    p_ += n;
    return int(n);
  }

 private:
  const uint8_t *p_;
  const uint8_t *end_;
};

class FuzzDevice : public kz::IoObject {
 public:
  explicit FuzzDevice(ReplyStream &in) : kz::IoObject(kCtrlId), in_(in) {}
  bool GetButtonStatus(uint8_t *out) override {
    int r = in_.Reply(out, 7);
    return r >= 0;
  }
  static constexpr uint16_t kCtrlId = 0x0102;

 protected:
  int TransportCommandOut(const uint8_t *, uint32_t len, uint32_t) override {
    return in_.Empty() ? kz::KZ_IO_TIMEOUT : int(len);
  }
  int TransportDataIn(uint8_t *data, uint32_t len, uint32_t) override {
    int r = in_.Reply(data, len);
    return r < 0 ? kz::KZ_IO_TIMEOUT : r;
  }
  int TransportDataOut(const uint8_t *, uint32_t len, uint32_t) override {
    return in_.Empty() ? kz::KZ_IO_TIMEOUT : int(len);
  }

 private:
  ReplyStream &in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ReplyStream in(data, size);
  FuzzDevice io(in);
  io.SetIOTimeout(1);
  std::vector<uint8_t> buf(8192), rear(8192);
  for (int op = 0; op < 16 && !in.Empty(); ++op) {
    const uint8_t which = in.Byte();
    const uint32_t len = 1 + in.Word() % uint32_t(buf.size());
    switch (which % 6) {
      case 0: {  // inquiry into a buffer of the input's choosing, in either generation's table form
        kz::SelectGeneration(in.Byte() & 1 ? kz::kNewestGeneration : kz::kReferenceGeneration);
        uint8_t table[kz::KZ_EXTENDED_TABLE_MAX] = {};
        io.Inquiry(buf.data(), len, table, uint16_t(in.Byte()), in.Byte());
        break;
      }
      case 1:
        // A data phase that arrived whole is counted whole.
        if (io.Read(buf.data(), len, in.Word()) && io.LastDataInLength() != len) __builtin_trap();
        break;
      case 2: {  // image read of one or both sides
        uint32_t outLen = 0;
        const bool both = in.Byte() & 1;
        io.ReadImage(nullptr, buf.data(), both ? rear.data() : nullptr, len, 0, &outLen);
        if (outLen > len) __builtin_trap();
        break;
      }
      case 3:
        io.MediaCheck(buf.data(), len & 0xFF, uint8_t(in.Byte() % 3));
        break;
      case 4:
        if (io.RequestSense(in.Byte())) io.ProcessSense();
        break;
      default:
        io.ReserveUnit(in.Byte());
        break;
    }
  }
  return 0;
}
