// The KZ protocol form of the simulated scanner: 12-byte command blocks, a
// data phase in the direction the opcode gives, a 3-byte status of
// controller id and status byte, and the sense data of request sense.
#include "ScannerModel.h"

namespace sim {

namespace {
uint16_t BE16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t BE24(const uint8_t *p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
uint32_t BE32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
// Reads bytes 3..4 as the data type. Replies of types 0, 0x9A and 0x9B start with payload, so
// Execute has no id to corrupt there.
bool Prefixed(const uint8_t *command) {
  int16_t type = int16_t(BE16(command + 3));
  return type != 0 && type != 0x9A && type != 0x9B;
}
}  // namespace

void KzCodec::ClearOverrides() {
  wrongStatusId_ = false;
  wrongDataId_ = false;
  statusByteOverride_ = -1;
  inject_ = false;
}

// A nonzero id in the profile wins over the one the command carried in bytes 1..2. The XOR with a
// nonzero mask guarantees a mismatch: 0x0001 becomes 0x5A5B.
uint16_t KzCodec::EchoId() const {
  uint16_t id = device_.GetProfile().ctrlId ? device_.GetProfile().ctrlId : cmdId_;
  return wrongStatusId_ ? uint16_t(id ^ 0x5A5A) : id;
}

// Decodes the block and runs it at once unless data must come from the host first. A block of
// another length is refused before any state changes.
bool KzCodec::Command(const uint8_t *block, size_t length) {
  if (length != 12) return false;
  current_ = Exchange();
  hasCurrent_ = true;
  for (int i = 0; i < 12; ++i) current_.command[i] = block[i];
  current_.opcode = block[0];
  cmdId_ = BE16(block + 1);
  out_.clear();
  in_.clear();
  result_ = OpResult();
  outWanted_ = 0;

  Direction dir = Direction::None;
  uint32_t len = 0;
  switch (block[0]) {
    case 0xE2:
      dir = Direction::In;
      len = BE16(block + 9);
      current_.qualifier = block[4];
      break;
    case 0xE3:
      dir = Direction::In;
      len = block[10];
      current_.qualifier = block[11];
      break;
    case 0xE4:
      dir = Direction::Out;
      len = BE24(block + 8);
      break;
    case 0xE6:
    case 0xE7:
      current_.qualifier = block[11];
      break;
    // Byte 9 chooses the direction here, not the opcode: 2 takes data from the host, other values
    // send a reply.
    case 0xE8:
      current_.qualifier = block[9];
      dir = block[9] == 2 ? Direction::Out : Direction::In;
      len = block[10];
      break;
    case 0xA8:
      dir = Direction::In;
      len = BE32(block + 7);
      current_.dataType = BE16(block + 3);
      current_.qualifier = block[11];
      break;
    case 0xAA:
      dir = Direction::Out;
      len = BE32(block + 7);
      current_.dataType = BE16(block + 3);
      break;
    default:
      break;
  }
  current_.direction = dir;
  current_.length = len;
  // A data-out command of length 0 has no transfer that could trigger Execute from DataOut, so it
  // falls through and runs now.
  if (dir == Direction::Out && len > 0) {
    outWanted_ = len;
    state_ = Pending::DataOut;
    return true;
  }
  Execute();
  return true;
}

// Takes the data in pieces and runs the command with the last one. With 100 bytes wanted, two
// calls of 64 consume 64 and then 36; the return value tells the caller what was taken.
size_t KzCodec::DataOut(const uint8_t *data, size_t length) {
  if (state_ != Pending::DataOut) return 0;
  size_t take = std::min<size_t>(length, outWanted_ - out_.size());
  out_.insert(out_.end(), data, data + take);
  current_.transferred = uint32_t(out_.size());
  if (out_.size() == outWanted_) Execute();
  return take;
}

void KzCodec::Execute() {
  const uint8_t *b = current_.command;
  switch (b[0]) {
    case 0xE2: result_ = device_.Inquiry(b[4], current_.length, cmdId_); break;
    case 0xE3: result_ = device_.RequestSense(current_.length); break;
    case 0xE4: result_ = device_.SetWindow(out_); break;
    case 0xE6: result_ = device_.ReserveUnit(b[11]); break;
    case 0xE7: result_ = device_.ReleaseUnit(b[11]); break;
    case 0xE8:
      result_ = b[9] == 2 ? device_.MediaCheckOut(b[9], out_)
                          : device_.MediaCheckIn(b[9], current_.length);
      break;
    case 0xA8: result_ = device_.Read(current_.dataType, current_.length, cmdId_); break;
    case 0xAA: result_ = device_.Send(current_.dataType, out_); break;
    default:  // invalid command operation code
      result_.check = true;
      result_.sense = SenseReport();
      result_.sense.key = 5;
      result_.sense.asc = 0x20;
      break;
  }
  // Injection comes after the device has run, so state changes such as a moved image offset remain
  // and the reply data is still delivered.
  if (inject_) {
    result_.check = true;
    result_.sense = injected_;
  }
  // Stored after injection, so that a following request sense reports the injected sense too.
  if (result_.check) device_.SetSense(result_.sense);
  if (current_.direction == Direction::In) {
    in_ = result_.data;
    if (in_.size() > current_.length) in_.resize(current_.length);
    if (wrongDataId_ && Prefixed(b) && in_.size() >= 2) {
      in_[0] ^= 0x5A;
      in_[1] ^= 0x5A;
    }
    state_ = Pending::DataIn;
    // With nothing to deliver the data phase is skipped and the status is queued directly.
    if (current_.length == 0) DataInDone(0);
    return;
  }
  QueueStatus();
}

void KzCodec::DataInDone(uint32_t delivered) {
  current_.transferred = delivered;
  QueueStatus();
}

// Reuses in_ for the status, so the reply data must be collected before DataInDone. A status
// override changes the byte sent but leaves the recorded sense as it was.
void KzCodec::QueueStatus() {
  uint16_t id = EchoId();
  uint8_t byte = statusByteOverride_ >= 0 ? uint8_t(statusByteOverride_)
                                          : (result_.check ? 2 : 0);
  in_ = {uint8_t(id >> 8), uint8_t(id), byte};
  current_.status = byte;
  if (result_.check) current_.sense = result_.sense;
  state_ = Pending::Status;
}

void KzCodec::StatusDone() {
  in_.clear();
  state_ = Pending::None;
}

}  // namespace sim
