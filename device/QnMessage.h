// The messages of the message-queue link to the local virtual-scanner (QNL)
// service: a System V message of a type and 16 bytes of text in host byte
// order, and the check of a reply before anything is copied out of the
// shared-memory area it refers to. Header only: the reply check is also
// what the fuzz target drives.
#ifndef KZ_QNMESSAGE_H
#define KZ_QNMESSAGE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace kz {

// Message types: the driver's requests and the service's replies.
enum : long {
  QN_MSG_CONTROL_OUT = 2,          // the 12-byte command is in the control-out area
  QN_MSG_BULK_IN = 3,              // up to an area of bytes wanted in the bulk-in area
  QN_MSG_BULK_OUT = 4,             // up to an area of bytes placed in the bulk-out area
  QN_MSG_INTERRUPT_IN = 5,         // a button report wanted in the interrupt-in area
  QN_MSG_CONTROL_OUT_REPLY = 7,
  QN_MSG_BULK_IN_REPLY = 8,
  QN_MSG_BULK_OUT_REPLY = 9,
  QN_MSG_INTERRUPT_IN_REPLY = 10,
};

// Reply status, text bytes 8..11; any other value is an error.
enum : uint32_t {
  QN_STATUS_GOOD = 0,
  QN_STATUS_DATA_PENDING = 0x40000000,
};

constexpr size_t QN_MSG_TEXT_SIZE = 16;

// The message as msgsnd and msgrcv see it: the type, then the text.
//   text 0..7    zero
//   text 8..11   request: bytes sent or wanted; reply: status
//   text 12..15  reply: bytes delivered
// A control-out request carries the setup bytes of the vendor command in
// text 8..15 instead.
struct msgQN {
  long mtype;
  uint8_t mtext[QN_MSG_TEXT_SIZE];

  void Clear(long type) {
    mtype = type;
    memset(mtext, 0, sizeof(mtext));
  }
  uint32_t Word(size_t at) const {
    uint32_t v;
    memcpy(&v, mtext + at, sizeof(v));
    return v;
  }
  void SetWord(size_t at, uint32_t v) { memcpy(mtext + at, &v, sizeof(v)); }
  uint32_t Length() const { return Word(8); }
  void SetLength(uint32_t len) { SetWord(8, len); }
  uint32_t Status() const { return Word(8); }
  uint32_t Delivered() const { return Word(12); }
};
static_assert(sizeof(long) == 8, "the message type is 64 bits wide");
static_assert(sizeof(msgQN) == 24, "msgQN size");
static_assert(offsetof(msgQN, mtext) == 8, "msgQN text");

// The setup bytes of the vendor command a control-out request carries.
inline constexpr uint8_t QN_CONTROL_OUT_SETUP[8] = {0x40, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00};

enum QnReplyVerdict : int {
  QN_REPLY_OK = 0,        // status good, delivered length within bounds
  QN_REPLY_PENDING,       // the service has no data yet
  QN_REPLY_ERROR_STATUS,  // any other status
  QN_REPLY_WRONG_TYPE,    // not the reply awaited
  QN_REPLY_WRONG_SIZE,    // the text is not 16 bytes long
  QN_REPLY_TOO_LONG,      // delivered more than asked for or than the area holds
};

struct QnReply {
  QnReplyVerdict verdict;
  uint32_t status;
  uint32_t delivered;
};

// The verdict on a received reply: textBytes is what msgrcv returned, the
// delivered length may not exceed maxDelivered (the smaller of the bytes
// asked for and the area's size).
inline QnReply QNCheckReply(const msgQN &m, size_t textBytes, long wantType, uint32_t maxDelivered) {
  QnReply r{QN_REPLY_OK, 0, 0};
  if (m.mtype != wantType) {
    r.verdict = QN_REPLY_WRONG_TYPE;
    return r;
  }
  if (textBytes != QN_MSG_TEXT_SIZE) {
    r.verdict = QN_REPLY_WRONG_SIZE;
    return r;
  }
  r.status = m.Status();
  r.delivered = m.Delivered();
  if (r.status == QN_STATUS_DATA_PENDING) {
    r.verdict = QN_REPLY_PENDING;
  } else if (r.status != QN_STATUS_GOOD) {
    r.verdict = QN_REPLY_ERROR_STATUS;
  } else if (r.delivered > maxDelivered) {
    r.verdict = QN_REPLY_TOO_LONG;
  }
  return r;
}

// Checks an in-reply and, when it is good, copies the delivered bytes from
// the area (areaSize bytes) to out (room for asked bytes). Nothing is
// copied unless the verdict is QN_REPLY_OK.
inline QnReply QNTakeInReply(const msgQN &m, size_t textBytes, long wantType, const uint8_t *area,
                             uint32_t areaSize, uint8_t *out, uint32_t asked) {
  QnReply r = QNCheckReply(m, textBytes, wantType, asked < areaSize ? asked : areaSize);
  if (r.verdict == QN_REPLY_OK && r.delivered) memcpy(out, area, r.delivered);
  return r;
}

}  // namespace kz

#endif
