// Stand-in for the platform's virtual-scanner (QNL) service: serves one
// simulated USB device (a sim::UsbFunction) over TCP on 127.0.0.1 the way
// the service side of the direct link behaves, and writes the service's
// device file into a HOME folder.
//
// Wire form: on accept the service sends its greeting in one write
// ("VVVV&PPPP&serial", or "BUSY" while another connection holds the
// device). Every transfer is then a 52-byte header (big-endian fields, setup
// bytes raw) followed by the data of an out transfer; the reply is a header
// with command 3, the request's sequence number, a status and the actual
// length, followed by the data of an in transfer.
#ifndef SIM_QNL_QNLSERVICE_H
#define SIM_QNL_QNLSERVICE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimUsbFunction.h"

namespace sim {

// Transfer kinds of the header's 16-bit field at offset 20.
enum : uint16_t {
  kQnlKindBulk = 9,
  kQnlKindStandardControl = 11,
  kQnlKindVendorControl = 23,
};

// Reply status codes besides 0 (negative errno values, as USB/IP servers
// report them).
enum : int32_t {
  kQnlStatusStall = -32,     // EPIPE
  kQnlStatusNoDevice = -19,  // ENODEV
  kQnlStatusError = -71,     // EPROTO
};

constexpr size_t kQnlHeaderSize = 52;
constexpr uint32_t kQnlDefaultBulkInLimit = 131072;

// One transfer as the service saw and answered it.
struct QnlTransfer {
  uint32_t connection = 0;  // 1 for the first accepted connection
  uint32_t command = 0;
  uint32_t seqnum = 0;
  uint32_t devid = 0;
  uint32_t direction = 0;  // 0 host to device, 1 device to host
  uint32_t endpoint = 0;   // endpoint number (0 for control transfers)
  uint16_t kind = 0;
  uint32_t flags = 0;
  uint32_t length = 0;     // transfer length of the request
  uint8_t setup[8] = {};
  int32_t status = 0;      // reply status
  uint32_t actual = 0;     // reply actual length
  bool button = false;     // a bulk-in outside an exchange, served as a button poll
  bool unanswered = false; // the service went silent on this transfer
};

// A reply header made wrong on purpose (tests of the driver's checks).
enum class QnlReplyFault {
  None,
  WrongCommand,   // command 4 instead of 3
  WrongSeqnum,    // the request's sequence number plus 100
  ErrorStatus,    // status kQnlStatusError, actual length 0, no data
  ShortLength,    // one byte less than the transfer moved
  LongLength,     // one byte more than asked, with one extra data byte
  Close,          // the connection is closed instead of replying
};

// A device that goes silent on the wire (tests of the driver's waits).
// After the silence begins the session reads and drops whatever the client
// sends and answers nothing, until the client closes the connection or the
// service stops; the next connection finds the device answering.
enum class QnlSilence {
  Command,  // the command is read and never answered (the device never sees it)
  MidData,  // the command is served; the first in transfer after it gets its
            // reply header and half its data, then nothing
};

struct QnlServiceOptions {
  // Greeting text; empty: the device's ids and serial ("%04X&%04X&%s").
  std::string greeting;
  // Serial number in the greeting; empty: the device's serial string.
  std::string serial;
  // Testing: the greeting is sent in two writes some milliseconds apart.
  bool greetingInTwoWrites = false;
  unsigned greetingPauseMs = 200;
  // Largest bulk-in reply; a larger request is answered with this many bytes.
  uint32_t bulkInLimit = kQnlDefaultBulkInLimit;
  // Testing: bulk-out data are read in pieces of slowReaderChunk bytes with
  // a pause of slowReaderPauseMs after each, from a small receive buffer.
  unsigned slowReaderPauseMs = 0;
  size_t slowReaderChunk = 16384;
  // Largest transfer the service accepts; a larger request ends the connection.
  uint32_t maxTransfer = 64u << 20;
};

class QnlService {
 public:
  explicit QnlService(UsbFunction &function, QnlServiceOptions options = QnlServiceOptions());
  ~QnlService();
  QnlService(const QnlService &) = delete;
  QnlService &operator=(const QnlService &) = delete;

  // Listens on 127.0.0.1:port (0: a free port) and serves in a thread.
  bool Start(uint16_t port = 0);
  uint16_t Port() const { return port_; }
  // Closes every connection and joins the threads.
  void Stop();

  // Makes the reply to the (skip + 1)-th next request of this kind and
  // direction (and length, when not 0) wrong in the way given.
  void InjectReplyFault(QnlReplyFault fault, uint16_t kind, uint32_t direction, uint32_t length = 0,
                        unsigned skip = 0);
  // The (skip + 1)-th next vendor command with this operation code (and,
  // when dataType >= 0, this data type of a read or write, bytes 3..4)
  // meets the silence.
  void InjectSilence(QnlSilence how, uint8_t opcode, int32_t dataType = -1, unsigned skip = 0);
  // The greeting of later connections (tests of the greeting table).
  void SetGreeting(const std::string &greeting);

  std::vector<QnlTransfer> Transfers() const;
  void ClearTransfers();
  uint32_t Connections() const;
  // Waits up to ms milliseconds until no connection holds the device.
  bool WaitIdle(int ms) const;
  // CPU seconds of the session threads that have ended (benchmarks: the
  // stand-in's own share of the process's CPU time). The service's threads
  // are named "sim-accept" and "sim-session".
  double EndedSessionCpuSeconds() const;

  // The greeting the device's descriptors give: "%04X&%04X&%s".
  static std::string DeviceGreeting(const UsbFunction &function, const std::string &serial);

 private:
  struct Header {
    uint32_t command, seqnum, devid, direction, endpoint;
    uint16_t kind, reserved;
    uint32_t flags, length, startFrame, packets, interval;
    uint8_t setup[8];
  };
  struct SilenceRule {
    QnlSilence how;
    uint8_t opcode;
    int32_t dataType;
    unsigned skip;
  };
  struct FaultRule {
    QnlReplyFault fault;
    uint16_t kind;
    uint32_t direction;
    uint32_t length;
    unsigned skip;
  };

  void AcceptLoop();
  void Session(int fd, uint32_t connection);
  bool ServeOne(int fd, uint32_t connection, bool *inExchange);
  // halfData: the header as it stands, then only the first half of the in data.
  bool Reply(int fd, const Header &request, int32_t status, const uint8_t *data, uint32_t actual,
             QnlReplyFault fault, bool halfData = false);
  static constexpr int kClosed = -100;  // the client went away during a wait
  int DeviceBulk(int fd, const std::function<int()> &transfer);
  bool ReadFull(int fd, void *buf, size_t len, bool slow);
  bool WriteFull(int fd, const void *buf, size_t len);
  bool Stopping() const { return stop_.load(); }
  QnlReplyFault TakeFault(const Header &h);
  // The silence a vendor command's block meets, if any (false: none).
  bool TakeSilence(const uint8_t *block, uint32_t length, QnlSilence *how);
  // Reads and drops the client's bytes until it closes or the service stops.
  void StaySilent(int fd);
  void Record(const QnlTransfer &t);

  static void Decode(const uint8_t *wire, Header *h);
  static void Encode(const Header &h, uint8_t *wire);

  UsbFunction &function_;
  QnlServiceOptions options_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptThread_;
  std::thread sessionThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  bool inUse_ = false;
  int sessionFd_ = -1;
  uint32_t connections_ = 0;
  double endedSessionCpu_ = 0;
  std::vector<QnlTransfer> transfers_;
  std::vector<FaultRule> faults_;
  std::vector<SilenceRule> silences_;
  bool midDataArmed_ = false;  // session thread only: the next in transfer stops half way
};

// The service's device file "<home>/Documents/QNL/QNL.json".
struct QnlDeviceFile {
  std::string vendorName;
  std::string productName;
  std::string serialNo;
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string ipAddr = "127.0.0.1";
  uint16_t port = 0;
  int deviceType = -1;  // -1: no DeviceType member
};

// The fields the device's descriptors give (manufacturer, product and
// serial strings; ids), with the service's address and port.
QnlDeviceFile DeviceFileFor(const UsbFunction &function, uint16_t port);
// Writes the file, creating Documents/QNL under home; false on failure.
bool WriteQnlDeviceFile(const std::string &home, const QnlDeviceFile &file);
// The JSON text WriteQnlDeviceFile writes.
std::string QnlDeviceFileText(const QnlDeviceFile &file);
// "<home>/Documents/QNL/QNL.json".
std::string QnlDeviceFilePath(const std::string &home);

}  // namespace sim

#endif
