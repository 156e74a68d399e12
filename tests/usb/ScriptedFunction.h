// A small scripted USB function for the bus and transport tests: it records
// what the host sends and answers bulk-in from a queue of replies, each of
// which the host receives as one transfer (a reply shorter than the host's
// request ends that transfer as a short packet).
#ifndef TESTS_USB_SCRIPTEDFUNCTION_H
#define TESTS_USB_SCRIPTEDFUNCTION_H

#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "SimUsbFunction.h"

namespace usbtest {

// Bit 7 of the address gives the direction: 0x81 is endpoint 1 towards the host, 0x02 is endpoint
// 2 away from it.
struct Endpoint {
  uint8_t address;
  uint8_t attributes;  // 2 bulk, 3 interrupt
};
struct Interface {
  uint8_t klass;
  std::vector<Endpoint> endpoints;
};

// Device and configuration descriptors of one configuration (value 1).
inline sim::UsbDescriptors MakeDescriptors(uint16_t vid, uint16_t pid, const std::vector<Interface> &ifaces,
                                           const std::string &devnum, const std::string &serial = "",
                                           const std::string &vendor = "", const std::string &product = "") {
  sim::UsbDescriptors d;
  // The ids are stored low byte first. The three string indexes are 1, 2 and 3, or 0 for an empty
  // string, which tells the host there is none; they must match the keys used in d.strings below.
  d.device = {18, 1, 0x00, 0x02, 0, 0, 0, 64, uint8_t(vid), uint8_t(vid >> 8), uint8_t(pid), uint8_t(pid >> 8),
              0x00, 0x01, uint8_t(vendor.empty() ? 0 : 1), uint8_t(product.empty() ? 0 : 2),
              uint8_t(serial.empty() ? 0 : 3), 1};
  // Bytes 2 and 3 hold the total length, which isn't known until every interface and endpoint has
  // been appended. For the scanner interface it comes to 9 + 9 + 3 x 7 = 39.
  std::vector<uint8_t> c = {9, 2, 0, 0, uint8_t(ifaces.size()), 1, 0, 0x80, 50};
  for (size_t i = 0; i < ifaces.size(); ++i) {
    std::vector<uint8_t> id = {9, 4, uint8_t(i), 0, uint8_t(ifaces[i].endpoints.size()), ifaces[i].klass, 0, 0, 0};
    c.insert(c.end(), id.begin(), id.end());
    for (const Endpoint &e : ifaces[i].endpoints) {
      // Interrupt endpoints get packets of 8 bytes and a polling interval of 10, bulk endpoints
      // packets of 512 and no interval.
      uint16_t mps = e.attributes == 3 ? 8 : 512;
      std::vector<uint8_t> ed = {7, 5, e.address, e.attributes, uint8_t(mps), uint8_t(mps >> 8),
                                 uint8_t(e.attributes == 3 ? 10 : 0)};
      c.insert(c.end(), ed.begin(), ed.end());
    }
  }
  c[2] = uint8_t(c.size());
  c[3] = uint8_t(c.size() >> 8);
  d.configuration = c;
  if (!vendor.empty()) d.strings[1] = vendor;
  if (!product.empty()) d.strings[2] = product;
  if (!serial.empty()) d.strings[3] = serial;
  d.devnum = devnum;
  return d;
}

// One scanner-like interface: bulk in 0x81, bulk out 0x02, interrupt in 0x83.
inline std::vector<Interface> ScannerInterface() { return {{0xFF, {{0x81, 2}, {0x02, 2}, {0x83, 3}}}}; }

struct ControlRecord {
  uint8_t requestType, request;
  uint16_t value, index;
  std::vector<uint8_t> data;
};

// Tests fill the public replies and interrupt members, let the host side run, then inspect out,
// controls and the endpoint fields. Once unplugged is set, the transfers that are scripted here
// report a missing device before recording anything.
class ScriptedFunction : public sim::UsbFunction {
 public:
  explicit ScriptedFunction(sim::UsbDescriptors d) : d_(std::move(d)) {}

  const sim::UsbDescriptors &Descriptors() const override { return d_; }
  int ControlOut(uint8_t rt, uint8_t rq, uint16_t v, uint16_t i, const uint8_t *data, size_t n) override {
    if (unplugged) return sim::kUsbNoDevice;
    controls.push_back({rt, rq, v, i, std::vector<uint8_t>(data, data + n)});
    return int(n);
  }
  int ControlIn(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t *, size_t) override { return sim::kUsbStall; }
  int BulkOut(uint8_t ep, const uint8_t *data, size_t n) override {
    if (unplugged) return sim::kUsbNoDevice;
    outEndpoint = ep;
    // Transfers are joined end to end, so out shows the bytes and their order but not where one
    // transfer stopped.
    out.insert(out.end(), data, data + n);
    return int(n);
  }
  int BulkIn(uint8_t ep, uint8_t *data, size_t n) override {
    if (unplugged) return sim::kUsbNoDevice;
    // Counted before the checks below, so polls that end as pending are included.
    ++bulkInCalls;
    inEndpoint = ep;
    if (stalled || replies.empty()) return sim::kUsbPending;
    std::vector<uint8_t> &r = replies.front();
    if (r.size() == 1 && r[0] == kStallMark) {
      replies.pop_front();
      return sim::kUsbStall;
    }
    // A reply longer than the request is handed out in pieces: 10 bytes read 4 at a time arrive as
    // 4, 4 and 2. An empty reply is removed from the queue and returns 0, a transfer without data.
    size_t k = r.size() < n ? r.size() : n;
    if (k) memcpy(data, r.data(), k);
    if (k == r.size())
      replies.pop_front();
    else
      r.erase(r.begin(), r.begin() + long(k));
    return int(k);
  }
  int InterruptIn(uint8_t, uint8_t *data, size_t n) override {
    if (unplugged) return sim::kUsbNoDevice;
    if (interrupt.empty()) return sim::kUsbPending;
    size_t k = interrupt.size() < n ? interrupt.size() : n;
    memcpy(data, interrupt.data(), k);
    // One read uses up the interrupt data, including bytes that didn't fit into the host's buffer.
    interrupt.clear();
    return int(k);
  }
  bool Unplugged() const override { return unplugged; }

  // A real one-byte reply of this value therefore can't be scripted; within longer replies the
  // byte is ordinary data.
  static constexpr uint8_t kStallMark = 0xEE;  // a one-byte reply of this value stalls

  sim::UsbDescriptors d_;
  std::deque<std::vector<uint8_t>> replies;
  std::vector<uint8_t> out;
  std::vector<uint8_t> interrupt;
  std::vector<ControlRecord> controls;
  uint8_t outEndpoint = 0, inEndpoint = 0;
  int bulkInCalls = 0;
  // Holds bulk-in back as pending and leaves the queue untouched, so clearing it lets the replies
  // flow again. A USB stall is scripted with kStallMark instead.
  bool stalled = false;
  bool unplugged = false;
};

}  // namespace usbtest

#endif
