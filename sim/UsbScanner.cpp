// The simulated scanner on the USB wire: descriptors from the profile, the
// vendor command transfer and the bulk pipes routed to the KZ codec, and
// fault injection on the wire.
#include <string.h>

#include "ScannerModel.h"

namespace sim {

namespace {

// USB descriptors carry 16-bit fields low byte first: 0x0200 goes out as 00 02.
void Le16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

// Appends a 7-byte endpoint descriptor. Bit 7 of the address marks an IN endpoint; attributes 2 is
// bulk and 3 is interrupt.
void Endpoint(std::vector<uint8_t> &v, uint8_t address, uint8_t attributes, uint16_t maxPacket,
              uint8_t interval) {
  v.insert(v.end(), {7, 5, address, attributes});
  Le16(v, maxPacket);
  v.push_back(interval);
}

UsbDescriptors BuildDescriptors(const Profile &p) {
  UsbDescriptors d;
  std::vector<uint8_t> &dev = d.device;
  dev = {18, 1};
  Le16(dev, 0x0200);
  dev.insert(dev.end(), {0, 0, 0, 64});
  Le16(dev, p.vendorId);
  Le16(dev, p.productId);
  Le16(dev, p.bcdDevice);
  // String indexes 1, 2 and 3 match the d.strings entries set below. Without a serial the index is
  // 0, which tells the host there is no such string.
  dev.insert(dev.end(), {1, 2, uint8_t(p.serial.empty() ? 0 : 3), 1});

  std::vector<uint8_t> body;
  uint8_t ifNumber = 0;
  // When present, the printer interface takes number 0 and the vendor-specific one becomes 1.
  // Afterwards ifNumber holds the interface count that the configuration header needs.
  if (p.printerInterfaceFirst) {
    body.insert(body.end(), {9, 4, ifNumber++, 0, 2, 7, 1, 2, 0});
    Endpoint(body, 0x04, 2, p.maxPacketSize, 0);
    Endpoint(body, 0x85, 2, p.maxPacketSize, 0);
  }
  body.insert(body.end(),
              {9, 4, ifNumber++, 0, uint8_t(p.interruptEndpoint ? 3 : 2), 0xFF, 0xFF, 0xFF, 0});
  Endpoint(body, p.bulkInEndpoint, 2, p.maxPacketSize, 0);
  Endpoint(body, p.bulkOutEndpoint, 2, p.maxPacketSize, 0);
  if (p.interruptEndpoint) Endpoint(body, p.interruptEndpointAddress, 3, 8, 10);

  std::vector<uint8_t> &cfg = d.configuration;
  cfg = {9, 2};
  // The total length covers this header too, which is why the body is built first. One interface
  // with two bulk endpoints is 9 + 9 + 7 + 7 = 32 bytes; an interrupt endpoint makes it 39.
  Le16(cfg, uint16_t(9 + body.size()));
  cfg.insert(cfg.end(), {ifNumber, 1, 0, 0xC0, 50});
  cfg.insert(cfg.end(), body.begin(), body.end());

  d.strings[0] = std::string("\x09\x04", 2);  // language id 0x0409, little-endian
  d.strings[1] = p.manufacturer;
  d.strings[2] = p.product;
  if (!p.serial.empty()) d.strings[3] = p.serial;
  d.busnum = p.busnum;
  d.devnum = p.devnum;
  return d;
}

// Opcode 0 in a fault matches any command. A dataType of 0 or more narrows it to opcodes 0xA8 and
// 0xAA, comparing bytes 3 and 4 high byte first: 00 8B matches 0x8B.
bool Matches(const Fault &f, const uint8_t *block) {
  if (f.opcode != 0 && f.opcode != block[0]) return false;
  if (f.dataType >= 0) {
    if (block[0] != 0xA8 && block[0] != 0xAA) return false;
    if (uint16_t((block[3] << 8) | block[4]) != uint16_t(f.dataType)) return false;
  }
  return true;
}

}  // namespace

UsbScanner::UsbScanner(const Profile &profile)
    : descriptors_(BuildDescriptors(profile)), device_(profile), codec_(device_) {
  for (const Fault &f : profile.faults) faults_.push_back(ActiveFault{f, 0});
}

UsbScanner::~UsbScanner() = default;

bool UsbScanner::Unplugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unplugged_;
}

void UsbScanner::HostGone() {
  std::lock_guard<std::mutex> lock(mutex_);
  device_.ReleaseUnit(0);
}

void UsbScanner::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  unplugged_ = true;
}

void UsbScanner::AddFault(const Fault &fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(ActiveFault{fault, 0});
}

void UsbScanner::QueueInterruptReport(const std::vector<uint8_t> &report) {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupts_.push_back(report);
}

std::vector<Exchange> UsbScanner::Exchanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void UsbScanner::ClearExchanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
  // The running command's entry is gone, so SyncLog must not write its progress over the log any
  // more.
  inLog_ = false;
}

uint32_t UsbScanner::CurrentSheet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_.CurrentSheet();
}

std::vector<uint8_t> UsbScanner::LastWindow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_.LastWindow();
}

std::map<uint16_t, std::vector<uint8_t>> UsbScanner::SentRecords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_.SentRecords();
}

// Arms the faults for one command block, and must run before the codec gets that block. What the
// previous command armed is dropped first. Like SyncLog and StrikeWire, it takes no lock and
// relies on the caller holding mutex_.
void UsbScanner::ApplyFaults(const uint8_t *block) {
  codec_.ClearOverrides();
  wire_ = WireFault();
  for (ActiveFault &a : faults_) {
    if (!Matches(a.fault, block)) continue;
    ++a.seen;
    // seen counts matching commands from 1. Occurrence 2 with repeat 3 strikes on matches 2, 3 and
    // 4; the 64-bit sum keeps a large repeat from wrapping.
    if (a.seen < a.fault.occurrence || a.seen >= uint64_t(a.fault.occurrence) + a.fault.repeat)
      continue;
    const Fault &f = a.fault;
    switch (f.kind) {
      case FaultKind::CheckCondition: codec_.InjectCheck(f.sense); break;
      case FaultKind::Busy: {
        SenseReport s;
        s.key = 2;
        s.asc = 0x90;
        codec_.InjectCheck(s);
        break;
      }
      case FaultKind::WrongStatusId: codec_.OverrideStatusId(true); break;
      case FaultKind::WrongDataId: codec_.OverrideDataId(true); break;
      case FaultKind::BadStatusByte: codec_.OverrideStatusByte(f.statusByte); break;
      case FaultKind::Stall:
      case FaultKind::Hang:
      case FaultKind::Disconnect:
        // Only the first wire fault in list order is armed for a command; later ones still advance
        // their seen count. wireStruck_ goes up here, at arming, whether or not the command
        // reaches the fault's phase.
        if (!wire_.active) {
          wire_.active = true;
          ++wireStruck_;
          wire_.kind = f.kind;
          wire_.phase = f.phase;
        }
        break;
    }
  }
}

uint32_t UsbScanner::WireFaultsStruck() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wireStruck_;
}

// Copies the codec's view of the running command over the last log entry. Status stays -1 until
// the codec is back at None, so a half-finished exchange can be told from a completed one.
void UsbScanner::SyncLog() {
  if (!inLog_ || log_.empty()) return;
  Exchange e = codec_.Current();
  if (codec_.State() != KzCodec::Pending::None) e.status = -1;
  log_.back() = e;
}

// The wire fault of the current command in a phase: a result code, or 0.
int UsbScanner::StrikeWire(Phase phase, bool in) {
  // A stall disarms itself but leaves the pipe's halt flag set until the host clears it. A hang
  // stays armed, so each retry in that phase pends again. A disconnect is final, as unplugged_ is
  // not reset.
  if (!wire_.active || wire_.phase != phase) return 0;
  switch (wire_.kind) {
    case FaultKind::Stall:
      if (in)
        haltIn_ = true;
      else
        haltOut_ = true;
      wire_.active = false;
      return kUsbStall;
    case FaultKind::Hang:
      return kUsbPending;
    case FaultKind::Disconnect:
      unplugged_ = true;
      return kUsbNoDevice;
    default:
      return 0;
  }
}

int UsbScanner::ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                           const uint8_t *data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged_) return kUsbNoDevice;
  if (requestType == 0x40 && request == 4 && value == 0 && index == 0) {
    if (length != 12 || data == nullptr) return kUsbStall;
    // A device that hangs on a command keeps ignoring that block while the
    // host offers it again; another block finds it answering.
    if (hungCommand_.size() == 12 && memcmp(hungCommand_.data(), data, 12) == 0)
      return kUsbPending;
    hungCommand_.clear();
    ApplyFaults(data);
    Exchange e;
    memcpy(e.command, data, 12);
    e.opcode = data[0];
    // The codec does not see a command struck here. Its entry holds just the block and opcode, and
    // inLog_ goes false so that SyncLog leaves it alone.
    if (int r = StrikeWire(Phase::Command, false)) {
      if (r == kUsbPending) hungCommand_.assign(data, data + 12);
      log_.push_back(e);
      inLog_ = false;
      return r;
    }
    codec_.Command(data, length);
    // A new command starts reading its queue from the beginning, even if the previous one was
    // abandoned partway.
    inPos_ = 0;
    log_.push_back(codec_.Current());
    inLog_ = true;
    SyncLog();
    return 12;
  }
  // Standard requests the front ends pass on.
  if (requestType == 0x02 && request == 1 && value == 0) {  // CLEAR_FEATURE(ENDPOINT_HALT)
    // Bit 7 of the index picks the direction; the endpoint number itself is not compared.
    if ((index & 0x80) != 0)
      haltIn_ = false;
    else
      haltOut_ = false;
    return 0;
  }
  // Configuration and device feature requests are acknowledged without changing any state.
  if (requestType == 0x00 && (request == 9 || request == 1 || request == 3)) return 0;
  if (requestType == 0x01 && request == 11) return 0;  // SET_INTERFACE
  return kUsbStall;
}

int UsbScanner::ControlIn(uint8_t requestType, uint8_t request, uint16_t, uint16_t, uint8_t *data,
                          size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged_) return kUsbNoDevice;
  if (requestType == 0x80 && request == 0 && length >= 2) {  // GET_STATUS
    data[0] = 0;
    data[1] = 0;
    return 2;
  }
  if (requestType == 0x80 && request == 8 && length >= 1) {  // GET_CONFIGURATION
    // Matches the configuration value 1 written by BuildDescriptors.
    data[0] = 1;
    return 1;
  }
  return kUsbStall;
}

int UsbScanner::BulkOut(uint8_t endpoint, const uint8_t *data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged_) return kUsbNoDevice;
  if (endpoint != device_.GetProfile().bulkOutEndpoint) return kUsbStall;
  if (haltOut_) return kUsbStall;
  // Data offered while the codec expects none stays pending. The halt check comes earlier, so a
  // halted pipe stalls in any codec state.
  if (codec_.State() != KzCodec::Pending::DataOut) return kUsbPending;
  if (int r = StrikeWire(Phase::Data, false)) return r;
  size_t taken = codec_.DataOut(data, length);
  SyncLog();
  return int(taken);
}

int UsbScanner::BulkIn(uint8_t endpoint, uint8_t *data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged_) return kUsbNoDevice;
  if (endpoint != device_.GetProfile().bulkInEndpoint) return kUsbStall;
  if (haltIn_) return kUsbStall;
  KzCodec::Pending state = codec_.State();
  if (state == KzCodec::Pending::DataIn) {
    if (int r = StrikeWire(Phase::Data, true)) return r;
    const std::vector<uint8_t> &q = codec_.InQueue();
    const size_t total = q.size();
    // inPos_ is how much of the queue earlier transfers took, so a phase can be read in several
    // pieces.
    const size_t avail = total - inPos_;
    const size_t k = std::min(avail, length);
    if (k) memcpy(data, q.data() + inPos_, k);
    inPos_ += k;
    if (inPos_ == total) {
      // The phase is over unless a full last packet must be followed by a
      // zero-length one: a phase shorter than the command asked that ends
      // on a packet boundary, with this transfer filled exactly.
      const uint16_t mps = device_.GetProfile().maxPacketSize ? device_.GetProfile().maxPacketSize : 512;
      bool shortPhase = total < codec_.Current().length;
      // With 512-byte packets, a command asking 2048 and a phase of 1024, a 1024-byte transfer is
      // filled exactly and the host can't tell that the data ended. The phase stays open, and the
      // next call copies nothing, has k at 0 and closes it. A 4096-byte transfer ends short by
      // itself.
      bool zlpOwed = shortPhase && k > 0 && k == length && (total % mps) == 0;
      if (!zlpOwed) {
        codec_.DataInDone(uint32_t(total));
        // The status phase reads through the same position, so it has to start at 0.
        inPos_ = 0;
      }
    }
    SyncLog();
    return int(k);
  }
  if (state == KzCodec::Pending::Status) {
    if (int r = StrikeWire(Phase::Status, true)) return r;
    const std::vector<uint8_t> &q = codec_.InQueue();
    size_t k = std::min(q.size() - inPos_, length);
    memcpy(data, q.data() + inPos_, k);
    inPos_ += k;
    // Status can also be taken in pieces; the command is finished only once the last byte is out.
    if (inPos_ == q.size()) {
      inPos_ = 0;
      codec_.StatusDone();
    }
    SyncLog();
    return int(k);
  }
  return kUsbPending;
}

int UsbScanner::InterruptIn(uint8_t endpoint, uint8_t *data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged_) return kUsbNoDevice;
  const Profile &p = device_.GetProfile();
  if (!p.interruptEndpoint || endpoint != p.interruptEndpointAddress) return kUsbStall;
  if (interrupts_.empty()) return kUsbPending;
  // One report is used up per transfer; bytes beyond length are dropped, not kept for the next
  // call.
  std::vector<uint8_t> r = interrupts_.front();
  interrupts_.pop_front();
  size_t k = std::min(r.size(), length);
  memcpy(data, r.data(), k);
  return int(k);
}

}  // namespace sim
