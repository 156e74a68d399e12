// A test-only transport: the command layer's transfer hooks served straight
// by a simulated scanner's USB function, in process.
#ifndef TESTS_DEVICE_CMD_SIMTRANSPORT_H
#define TESTS_DEVICE_CMD_SIMTRANSPORT_H

#include <string.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "device/IoObject.h"
#include "sim/ScannerModel.h"

namespace kztest {

// Hands the command layer's transfer hooks straight to a simulated USB function, on the calling
// thread. The hooks run their transfer through Wait, which polls while the function answers
// pending, and then through Map, which turns simulator codes into the command layer's own. A long
// data phase is split into requests of at most chunk bytes. The function is held by reference, so
// it must outlive the transport.
class SimTransport : public kz::IoObject {
 public:
  SimTransport(sim::UsbFunction &fn, uint16_t ctrlId, const sim::Profile &p)
      : kz::IoObject(ctrlId), fn_(fn), in_(p.bulkInEndpoint), out_(p.bulkOutEndpoint),
        int_(p.interruptEndpointAddress) {}
  ~SimTransport() override = default;

  bool CheckDevice() override { return !fn_.Unplugged(); }
  bool GetButtonStatus(uint8_t *out) override {
    uint8_t report[8] = {};
    int r = TransportInterruptIn(report, 8, 70);
    if (r < 0) return false;
    memcpy(out, report, 7);
    return true;
  }

  // Test access to protected state.
  uint8_t *Sense() { return m_SenseData; }
  void SetLastStatus(int32_t s) { lLastStatus = s; }

  // Bytes per bulk-in request, as a transport splits a data phase.
  uint32_t chunk = 65536;

 protected:
  using Clock = std::chrono::steady_clock;

  template <typename F>
  int Wait(uint32_t timeoutMs, F &&transfer) {
    // The transfer is tried before the clock is checked, so a time-out of 0 still gives it one
    // attempt.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int r = transfer();
      if (r != sim::kUsbPending) return r;
      if (Clock::now() >= deadline) return kz::KZ_IO_TIMEOUT;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  int Map(int r, uint8_t endpoint) {
    if (r == sim::kUsbStall) {
      fn_.ControlOut(0x02, 1, 0, endpoint, nullptr, 0);  // clear the halt
      return kz::KZ_IO_STALL;
    }
    if (r == sim::kUsbNoDevice) return kz::KZ_IO_NO_DEVICE;
    return r;
  }

  int TransportCommandOut(const uint8_t *command, uint32_t len, uint32_t timeoutMs) override {
    int r = Wait(timeoutMs, [&] { return fn_.ControlOut(0x40, 4, 0, 0, command, len); });
    // A stall of the control pipe skips Map, which would otherwise send a clear-halt for endpoint
    // 0.
    return r == sim::kUsbStall ? kz::KZ_IO_STALL : Map(r, 0);
  }
  int TransportDataIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) override {
    uint32_t got = 0;
    while (got < len) {
      // With the default chunk, 100000 bytes go as 65536 and then 34464; the time-out starts
      // afresh for each request.
      uint32_t ask = std::min(chunk, len - got);
      int r = Wait(timeoutMs, [&] { return fn_.BulkIn(in_, data + got, ask); });
      if (r < 0) return Map(r, in_);
      got += uint32_t(r);
      if (uint32_t(r) < ask) break;  // a short packet ends the phase
    }
    return int(got);
  }
  int TransportDataOut(const uint8_t *data, uint32_t len, uint32_t timeoutMs) override {
    uint32_t sent = 0;
    while (sent < len) {
      uint32_t n = std::min(chunk, len - sent);
      int r = Wait(timeoutMs, [&] { return fn_.BulkOut(out_, data + sent, n); });
      if (r < 0) return Map(r, out_);
      sent += uint32_t(r);
    }
    return int(sent);
  }
  int TransportInterruptIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) override {
    int r = Wait(timeoutMs, [&] { return fn_.InterruptIn(int_, data, len); });
    // Zero bytes is not an error, so GetButtonStatus then returns true with seven zero bytes.
    if (r == kz::KZ_IO_TIMEOUT) return 0;  // no report pending
    return Map(r, int_);
  }

 private:
  sim::UsbFunction &fn_;
  uint8_t in_, out_, int_;
};

}  // namespace kztest

#endif
