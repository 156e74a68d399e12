// Direct link to the virtual-scanner (QNL) service: the service publishes one
// device in its JSON device file "$HOME/Documents/QNL/QNL.json"; the
// transport connects to the address and port named there, checks the
// service's greeting and tunnels each USB transfer of an exchange in a
// 52-byte transfer header.
#ifndef KZ_QNIOLINUX_DIRECTLINK_H
#define KZ_QNIOLINUX_DIRECTLINK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include <atomic>
#include <string>

#include "IoObject.h"
#include "KzStatus.h"

namespace kz {

#pragma pack(push, 1)
// The transfer header. On the wire every 32-bit field and the 16-bit kind
// are big-endian; the setup bytes go as they stand.
struct usbip_header {
  uint32_t command;           // 1 submit; the service answers 3
  uint32_t seqnum;            // the client's counter, incremented before each header
  uint32_t devid;             // 1
  uint32_t direction;         // 0 host to device, 1 device to host
  uint32_t ep;                // 0 for control transfers, else the endpoint number
  uint16_t kind;              // 23 vendor command, 9 bulk, 11 standard control request
  uint16_t reserved;
  uint32_t transfer_flags;    // request: 2; reply: status
  uint32_t transfer_length;   // request: bytes sent or wanted; reply: actual length
  uint32_t start_frame;
  uint32_t number_of_packets;
  uint32_t interval;          // reply: error count
  uint8_t setup[8];
};
#pragma pack(pop)
static_assert(sizeof(usbip_header) == 52, "usbip_header size");
static_assert(offsetof(usbip_header, seqnum) == 4, "seqnum");
static_assert(offsetof(usbip_header, devid) == 8, "devid");
static_assert(offsetof(usbip_header, direction) == 12, "direction");
static_assert(offsetof(usbip_header, ep) == 16, "ep");
static_assert(offsetof(usbip_header, kind) == 20, "kind");
static_assert(offsetof(usbip_header, reserved) == 22, "reserved");
static_assert(offsetof(usbip_header, transfer_flags) == 24, "transfer_flags");
static_assert(offsetof(usbip_header, transfer_length) == 28, "transfer_length");
static_assert(offsetof(usbip_header, start_frame) == 32, "start_frame");
static_assert(offsetof(usbip_header, number_of_packets) == 36, "number_of_packets");
static_assert(offsetof(usbip_header, interval) == 40, "interval");
static_assert(offsetof(usbip_header, setup) == 44, "setup");

enum : uint32_t {
  QN_CMD_SUBMIT = 1,
  QN_RET_SUBMIT = 3,
};
enum : uint16_t {
  QN_KIND_BULK = 9,
  QN_KIND_STANDARD_CONTROL = 11,
  QN_KIND_VENDOR_COMMAND = 23,
};

// Converts between wire and host order: fields 0 to 20 always, fields 24
// to 40 only for commands 1 and 3. toWire: the command is read before the
// conversion, else after it.
void usbip_header_correct_endian(usbip_header *h, bool toWire);

// Greeting verdicts (the logged state codes).
enum : int {
  QN_GREETING_PASS = 0,
  QN_GREETING_MISMATCH = 4,  // other ids or serial, or a receive error
  QN_GREETING_NODEVICE = 5,
  QN_GREETING_BUSY = 6,
  QN_GREETING_REALDEVICE = 7,
};
// The verdict on a greeting text for the expected ids and serial.
int QNGreetingVerdict(const char *text, uint16_t vendorId, uint16_t productId, const char *serial);

// Endpoint numbers (0 to 15; 0: none) of the first interface (alternate
// setting 0) that is not of the printer class, from the service's
// configuration descriptor of total bytes. The walk follows each
// descriptor's own length and never leaves the bytes received.
void QNFindEndpoints(const uint8_t *cfg, size_t total, uint8_t *bulkIn, uint8_t *bulkOut, uint8_t *intIn);

// The service's device file "$HOME/Documents/QNL/QNL.json", as both of
// the service's transports list it.
struct QnlDeviceFileEntry {
  char szVendorName[64];
  char szProductName[64];
  char szSerialNo[128];
  uint16_t wVid, wPid;
  char szIpAddr[16];
  uint16_t wPort;
  uint32_t dwMaxBulkIn;
};
// Reads, logs and checks the device file; false (logged) on any failure.
bool ReadQnlDeviceFile(QnlDeviceFileEntry *entry);

// The largest device file read.
constexpr size_t KZ_QNL_DEVICE_FILE_MAX = 64 * 1024;

// The JSON reader of the device file. Each build generation has one source
// file that defines NewQnlDeviceFileReader.
class QnlDeviceFileReader {
 public:
  virtual ~QnlDeviceFileReader() = default;
  // text: the file's text without its line ends; false with the position
  // where parsing stopped.
  virtual bool Load(const char *text, long *errorPosition) = 0;
  // The value text of a top-level key (strings without their quotes); false
  // when the file has none.
  virtual bool Get(const char *key, std::string *value) = 0;
};
// Null when memory runs out.
QnlDeviceFileReader *NewQnlDeviceFileReader();

// The socket client of the direct link.
class CQNClient_DIRECTLINK : public KZObj {
 public:
  static constexpr uint32_t kReadWaitMs = 30000;  // wait of a read or write that would block
  static constexpr uint32_t kGreetingWaitMs = 3000;

  CQNClient_DIRECTLINK();
  ~CQNClient_DIRECTLINK();
  CQNClient_DIRECTLINK(const CQNClient_DIRECTLINK &) = delete;
  CQNClient_DIRECTLINK &operator=(const CQNClient_DIRECTLINK &) = delete;

  // Connects and checks the greeting; the address must be a dotted IPv4
  // loopback address.
  bool Connect(const char *address, uint16_t port, uint16_t vendorId, uint16_t productId,
               const char *serial, uint32_t receiveTimeoutSeconds);
  // Closes the socket when open, then pauses 1 s.
  void Disconnect();
  // One transfer: kind 0 command (control out), 1 bulk in, 2 bulk out.
  // Bulk-in requests are cut to the maximum bulk-in request. With moved
  // given, a bulk in may end early on a short reply and *moved receives the
  // bytes that arrived; without it every byte must arrive. waitMs bounds
  // every wait for the socket.
  bool Io(int kind, uint8_t *data, uint32_t len, uint32_t *moved = nullptr,
          uint32_t waitMs = kReadWaitMs);
  // Standard descriptor request (listing): value as in the setup packet,
  // exactly len bytes must come back.
  bool GetDescriptor(uint16_t value, uint8_t *buf, uint16_t len, uint32_t waitMs = kReadWaitMs);
  // Bytes moved or -1.
  int SyncRead(void *buf, uint32_t len, uint32_t waitMs = kReadWaitMs);
  int SyncWrite(const void *buf, uint32_t len, uint32_t waitMs = kReadWaitMs);

  void SetEndpoints(uint8_t bulkIn, uint8_t bulkOut, uint8_t interruptIn);
  void SetMaxBulkIn(uint32_t bytes) { dwMaxBulkIn = bytes; }
  // A descriptor that, while readable, ends every wait for the socket and
  // refuses new transfers (KZ_IO_ABORTED); -1: none. The transport owns it.
  // With flag given, the flag (true from before the descriptor turns
  // readable until after it is drained) is what the checks between
  // transfers read, without a system call.
  void SetWakeFd(int fd, const std::atomic<bool> *flag = nullptr) {
    m_iWakeFd = fd;
    m_pWoken = flag;
  }
  bool IsOpen() const { return iSocket >= 0; }
  // KZ_IO_* result of the last failed transfer.
  int LastIoResult() const { return m_iLastIo; }
  // The verdict of the last greeting read (QN_GREETING_*).
  int LastGreeting() const { return m_iLastGreeting; }

  int32_t iSocket = -1;
  uint8_t bBulkInEndpoint = 0;
  uint8_t bBulkOutEndpoint = 0;
  uint8_t bInterruptInEndpoint = 0;
  uint32_t dwSeqNum = 0;
  uint32_t dwMaxBulkIn = 0;  // 0: unlimited
  int m_iLastGreeting = QN_GREETING_MISMATCH;

 private:
  // Header (and out data), reply header, in data. *actual: bytes the reply
  // reports; in data are read into in (at most inLen).
  bool Transfer(usbip_header *request, const uint8_t *out, uint8_t *in, uint32_t inLen,
                uint32_t *actual, uint32_t waitMs);
  // Transfer's steps. SendRequest: the header (numbered) and out data in
  // one send; false with the socket closed. ReadReply: the reply header to
  // request (seqnum, status, length checked against inLen for a bulk in)
  // and, in the same receive, as much of its in data as has arrived (into
  // in, never past inLen nor past the length the reply reports); -1 with
  // the socket closed, 0 when the reply reports a failure (*got in data
  // bytes follow it, *already of them are in), 1 good. waitFirst: the reply
  // cannot have arrived yet, so the first receive waits for it.
  bool SendRequest(usbip_header *request, const uint8_t *out, uint32_t waitMs);
  int ReadReply(const usbip_header &request, uint8_t *in, uint32_t inLen, uint32_t *got, uint32_t *already,
                uint32_t waitMs, bool waitFirst);
  // Receives into the count pieces until at least min bytes are in (never
  // more than the pieces hold); the bytes or -1 (m_iLastIo set).
  int Receive(iovec *iov, int count, uint32_t min, bool waitFirst, uint32_t waitMs);
  // Sends the count pieces whole; the bytes or -1.
  int SendPieces(iovec *iov, int count, uint32_t waitMs);
  // The abort flag (or the wake-up descriptor) is set.
  bool Aborted() const;
  // A bulk in cut into pieces of dwMaxBulkIn: the request for the next
  // piece goes out as soon as the reply to the current one shows it whole
  // (the phase goes on), before its bytes are read. Io's contract.
  bool BulkInPieces(uint8_t *data, uint32_t len, uint32_t *moved, uint32_t waitMs);
  void CloseSocket(bool connected);
  bool ReadGreeting(uint16_t vendorId, uint16_t productId, const char *serial);

  int m_iLastIo = 0;
  int m_iWakeFd = -1;
  const std::atomic<bool> *m_pWoken = nullptr;
};

class CQNIO_DIRECTLINK : public IoObject {
 public:
  // How long a connection again after an abort tries while the service
  // answers busy, and the pause between tries.
  static constexpr uint32_t kReconnectBusyMs = 2000;
  static constexpr uint32_t kReconnectPauseMs = 20;

  CQNIO_DIRECTLINK();
  ~CQNIO_DIRECTLINK() override;

  // The IoObjects listing function: at most one record, from the device
  // file and the service's descriptors (the service names its one device,
  // so accept is not asked).
  static bool GetDeviceList(KzDrvDeviceInformation **list, uint32_t *count, KzIoAcceptDevice accept = nullptr);
  // New transport opened on the record; null on failure.
  static IoObject *Create(KzDrvDeviceInformation *info);

  bool InitializeDevice(KzDrvDeviceInformation *info) override;
  bool TerminateDevice() override;
  bool CheckDevice() override;
  bool DoIo(uint8_t *command, uint8_t *data, uint32_t inLen, uint32_t outLen) override;
  // Clears 8 bytes of out, reads the service's 20-byte button record with a
  // bulk-in request and copies its bytes 4..11 to out.
  bool GetButtonStatus(uint8_t *out) override;

  CQNClient_DIRECTLINK *Client() const { return m_pClient; }

  uint8_t blConnected = 0;

 protected:
  int TransportCommandOut(const uint8_t *command, uint32_t len, uint32_t timeoutMs) override;
  int TransportDataIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) override;
  int TransportDataOut(const uint8_t *data, uint32_t len, uint32_t timeoutMs) override;
  // The status comes in one transfer of exactly len bytes.
  int TransportStatusIn(uint8_t *status, uint32_t len, uint32_t timeoutMs) override;
  // The wake-up descriptor turns readable: the wait of the transfer in
  // flight ends, and the link, now out of step, is closed by it.
  void TransportAbort() override;
  void TransportResume() override;

 private:
  // Before a new exchange: connects again when an abort closed the link.
  bool Reconnect();

  CQNClient_DIRECTLINK *m_pClient = nullptr;
  int m_iWakeFd = -1;  // eventfd, readable while transfers are aborted
  std::atomic<bool> m_blWoken{false};  // set while the eventfd is (or is about to be) readable
  std::atomic<bool> m_blReconnectDue{false};
};

}  // namespace kz

#endif
