/*
 * Serves one simulated USB device to TCP clients on the loopback address. An accept thread lets
 * one connection at a time hold the device, turns further ones away with BUSY, and starts a
 * session thread for the admitted one. That session sends the greeting and then repeats ServeOne,
 * which reads a request, runs it on the UsbFunction, logs it and writes the reply. Injected fault
 * and silence rules are matched on the way and can spoil or withhold a reply. One mutex guards the
 * rules, the log, the greeting and the in-use state, because test code reaches them from other
 * threads.
 */
#include "QnlService.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace sim {

namespace {

// A byte promotes to a signed int, so each is widened to uint32_t before the shift; otherwise a
// top byte of 0x80 or more would not fit after moving 24 bits.
uint32_t GetBE32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t GetBE16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
void PutBE32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void PutBE16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Byte 16 of the 18-byte USB device descriptor is the index of the serial string, and index 0
// means the device has none. A short descriptor or an index without a string also gives an empty
// result.
std::string SerialOf(const UsbFunction &function) {
  const UsbDescriptors &d = function.Descriptors();
  if (d.device.size() < 18) return std::string();
  auto it = d.strings.find(d.device[16]);
  return (d.device[16] != 0 && it != d.strings.end()) ? it->second : std::string();
}

// The first interrupt-in endpoint address of the configuration, 0 if none.
uint8_t InterruptInEndpoint(const UsbDescriptors &d) {
  const std::vector<uint8_t> &c = d.configuration;
  size_t pos = 0;
  while (pos + 2 <= c.size()) {
    uint8_t len = c[pos];
    // A length below 2 cannot cover the length and type bytes, and 0 would keep the walk in place
    // forever; a descriptor that runs past the end stops it as well.
    if (len < 2 || pos + len > c.size()) break;
    // Type 5 is an endpoint, attribute bits 3 mean interrupt, and bit 7 of the address means in.
    // The bytes 07 05 83 03 therefore give 0x83.
    if (c[pos + 1] == 5 && len >= 7 && (c[pos + 3] & 3) == 3 && (c[pos + 2] & 0x80)) return c[pos + 2];
    pos += len;
  }
  return 0;
}

// A string descriptor: UTF-16LE of an ASCII/UTF-8 text (bytes above 0x7F
// pass as code units; descriptors here are ASCII).
std::vector<uint8_t> StringDescriptor(uint8_t index, const std::map<uint8_t, std::string> &strings,
                                      bool *found) {
  std::vector<uint8_t> out;
  *found = false;
  if (index == 0) {
    // String index 0 holds the language list, not text: length 4, type 3, then language 0x0409 in
    // little-endian order.
    out = {4, 3, 0x09, 0x04};
    *found = true;
    return out;
  }
  auto it = strings.find(index);
  if (it == strings.end()) return out;
  // The length goes into one byte. 126 characters give 2 + 252 = 254, while 127 would give 256 and
  // wrap to 0.
  size_t n = std::min<size_t>(it->second.size(), 126);
  out.push_back(uint8_t(2 + 2 * n));
  out.push_back(3);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(uint8_t(it->second[i]));
    out.push_back(0);
  }
  *found = true;
  return out;
}

}  // namespace

QnlService::QnlService(UsbFunction &function, QnlServiceOptions options)
    : function_(function), options_(std::move(options)) {}

QnlService::~QnlService() { Stop(); }

std::string QnlService::DeviceGreeting(const UsbFunction &function, const std::string &serial) {
  const UsbDescriptors &d = function.Descriptors();
  unsigned vid = 0, pid = 0;
  // Vendor and product ids sit little-endian at offsets 8 and 10, so the bytes 34 12 print as
  // 1234. A descriptor too short for both leaves them at 0000.
  if (d.device.size() >= 12) {
    vid = d.device[8] | (d.device[9] << 8);
    pid = d.device[10] | (d.device[11] << 8);
  }
  char text[160];
  // A long serial is cut so that the whole greeting stays within 159 characters.
  snprintf(text, sizeof(text), "%04X&%04X&%s", vid, pid,
           (serial.empty() ? SerialOf(function) : serial).c_str());
  return text;
}

// Members are set after every system call has succeeded, so a failed Start leaves listenFd_ at -1
// and can be tried again. A second Start while running returns false.
bool QnlService::Start(uint16_t port) {
  if (listenFd_ >= 0) return false;
  stop_ = false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  // Allows a restart on the same port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (options_.slowReaderPauseMs) {
    // A small receive window (inherited by accepted sockets) makes the
    // sender's buffer fill while the service reads slowly.
    int rcv = 8192;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof(addr);
  // getsockname reads back the port the system chose when port is 0. The pipe is created last in
  // the chain, so the failure branch has just the socket to close.
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &alen) != 0 || pipe2(wakePipe_, O_CLOEXEC) != 0) {
    close(fd);
    return false;
  }
  listenFd_ = fd;
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread(&QnlService::AcceptLoop, this);
  return true;
}

// The accept thread is joined before the session thread because it is the one that assigns
// sessionThread_. Descriptors are closed after both joins, so neither thread can poll a number
// that has been closed or reused. Stopping a service that is not running does nothing.
void QnlService::Stop() {
  if (listenFd_ < 0) return;
  stop_ = true;
  if (write(wakePipe_[1], "x", 1) < 0) {
    // the accept loop also sees the stop flag within its poll period
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes a session blocked in send or recv. The session closes its descriptor and resets
    // sessionFd_ under the same mutex, so this cannot hit a number that now belongs to something
    // else.
    if (sessionFd_ >= 0) shutdown(sessionFd_, SHUT_RDWR);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  if (sessionThread_.joinable()) sessionThread_.join();
  close(listenFd_);
  close(wakePipe_[0]);
  close(wakePipe_[1]);
  listenFd_ = -1;
  wakePipe_[0] = wakePipe_[1] = -1;
}

void QnlService::AcceptLoop() {
  pthread_setname_np(pthread_self(), "sim-accept");
  while (!Stopping()) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    int r = poll(p, 2, 200);
    if (r < 0 && errno != EINTR) break;
    // A wake-up through the pipe also lands here, with no client waiting, and goes back to the
    // stop test of the loop.
    if (r <= 0 || !(p[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    // A reply leaves as separate writes for header and data; without this, Nagle's algorithm could
    // hold back the second until the first is acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::unique_lock<std::mutex> lock(mutex_);
    if (inUse_) {
      // BUSY is sent without the lock, so a client that reads slowly does not hold up the session
      // or callers of the accessors.
      lock.unlock();
      WriteFull(fd, "BUSY", 4);
      close(fd);
      continue;
    }
    // A finished session clears inUse_ but its thread object stays joinable. Assigning a new
    // thread over a joinable one would terminate the process, so the old one is joined first.
    if (sessionThread_.joinable()) {
      lock.unlock();
      sessionThread_.join();
      lock.lock();
    }
    // Marked under the lock before the thread exists, so the next client is refused and Stop finds
    // the descriptor to shut down.
    inUse_ = true;
    sessionFd_ = fd;
    uint32_t n = ++connections_;
    sessionThread_ = std::thread(&QnlService::Session, this, fd, n);
  }
}

void QnlService::Session(int fd, uint32_t connection) {
  pthread_setname_np(pthread_self(), "sim-session");
  std::string greeting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock because SetGreeting may replace the text from another thread.
    greeting = options_.greeting.empty() ? DeviceGreeting(function_, options_.serial) : options_.greeting;
  }
  bool ok;
  if (options_.greetingInTwoWrites && greeting.size() > 1) {
    size_t half = greeting.size() / 2;
    ok = WriteFull(fd, greeting.data(), half);
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.greetingPauseMs));
    ok = ok && WriteFull(fd, greeting.data() + half, greeting.size() - half);
  } else {
    ok = WriteFull(fd, greeting.data(), greeting.size());
  }
  // Both exchange state and an armed mid-data silence belong to one connection; clearing them here
  // keeps a client that left half way from affecting the next.
  bool inExchange = false;
  midDataArmed_ = false;
  while (ok && !Stopping() && ServeOne(fd, connection, &inExchange)) {
  }
  // Before the service counts as idle: the next client finds the device
  // as a real one is after its host went away.
  function_.HostGone();
  timespec cpu{};
  // This clock counts the calling thread alone, so the session has to read it itself before it
  // ends.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  std::lock_guard<std::mutex> lock(mutex_);
  endedSessionCpu_ += double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
  close(fd);
  sessionFd_ = -1;
  inUse_ = false;
  idle_.notify_all();
}

// A session still running is not included; its time is added when it closes.
double QnlService::EndedSessionCpuSeconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return endedSessionCpu_;
}

// The layout is ten 32-bit fields, two 16-bit ones and 8 setup bytes: 40 + 4 + 8 = 52. The setup
// bytes are copied as they are because USB orders their 16-bit fields little-endian, and ServeOne
// assembles those itself.
void QnlService::Decode(const uint8_t *w, Header *h) {
  h->command = GetBE32(w + 0);
  h->seqnum = GetBE32(w + 4);
  h->devid = GetBE32(w + 8);
  h->direction = GetBE32(w + 12);
  h->endpoint = GetBE32(w + 16);
  h->kind = GetBE16(w + 20);
  h->reserved = GetBE16(w + 22);
  h->flags = GetBE32(w + 24);
  h->length = GetBE32(w + 28);
  h->startFrame = GetBE32(w + 32);
  h->packets = GetBE32(w + 36);
  h->interval = GetBE32(w + 40);
  memcpy(h->setup, w + 44, 8);
}

// Mirrors the offsets of Decode; a change to one has to be made in the other.
void QnlService::Encode(const Header &h, uint8_t *w) {
  PutBE32(w + 0, h.command);
  PutBE32(w + 4, h.seqnum);
  PutBE32(w + 8, h.devid);
  PutBE32(w + 12, h.direction);
  PutBE32(w + 16, h.endpoint);
  PutBE16(w + 20, h.kind);
  PutBE16(w + 22, h.reserved);
  PutBE32(w + 24, h.flags);
  PutBE32(w + 28, h.length);
  PutBE32(w + 32, h.startFrame);
  PutBE32(w + 36, h.packets);
  PutBE32(w + 40, h.interval);
  memcpy(w + 44, h.setup, 8);
}

// Polls in slices of 100 ms so that the stop flag is noticed while a client is quiet. On false,
// part of the data may already have been consumed and the stream position is lost, so callers end
// the connection.
bool QnlService::ReadFull(int fd, void *buf, size_t len, bool slow) {
  uint8_t *p = static_cast<uint8_t *>(buf);
  size_t got = 0;
  while (got < len) {
    if (Stopping()) return false;
    pollfd pf{fd, POLLIN, 0};
    int r = poll(&pf, 1, 100);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    size_t want = len - got;
    // With a chunk of 16384, a 40000-byte transfer is taken in pieces of at most 16384 bytes, with
    // a pause after each.
    if (slow) want = std::min(want, options_.slowReaderChunk);
    ssize_t n = recv(fd, p + got, want, 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    got += size_t(n);
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(options_.slowReaderPauseMs));
  }
  return true;
}

bool QnlService::WriteFull(int fd, const void *buf, size_t len) {
  const uint8_t *p = static_cast<const uint8_t *>(buf);
  while (len) {
    // send may accept just part of the data, hence the loop. MSG_NOSIGNAL turns a vanished client
    // into an error return instead of a SIGPIPE that would end the process.
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

void QnlService::Record(const QnlTransfer &t) {
  std::lock_guard<std::mutex> lock(mutex_);
  transfers_.push_back(t);
}

// The oldest matching rule decides. While its skip count is above 0 it is lowered and this request
// stays unharmed, without a look at later rules; with skip 2, the third match gets the fault and
// uses up the rule. A rule length of 0 matches every length.
QnlReplyFault QnlService::TakeFault(const Header &h) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->kind != h.kind || it->direction != h.direction || (it->length && it->length != h.length)) continue;
    if (it->skip) {
      --it->skip;
      return QnlReplyFault::None;
    }
    QnlReplyFault f = it->fault;
    faults_.erase(it);
    return f;
  }
  return QnlReplyFault::None;
}

bool QnlService::TakeSilence(const uint8_t *block, uint32_t length, QnlSilence *how) {
  // The match may read bytes 3 and 4 of the block, so shorter blocks cannot meet a silence.
  if (length < 5) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = silences_.begin(); it != silences_.end(); ++it) {
    if (it->opcode != block[0]) continue;
    // The data type is big-endian in the block: the bytes 01 02 match a rule with 258. A negative
    // value in the rule leaves the type unchecked.
    if (it->dataType >= 0 && uint16_t((block[3] << 8) | block[4]) != uint16_t(it->dataType)) continue;
    if (it->skip) {
      --it->skip;
      return false;
    }
    *how = it->how;
    silences_.erase(it);
    return true;
  }
  return false;
}

// Keeps draining the socket so that the client's sends do not stall on a full window, and so that
// its close shows up as a recv of 0.
void QnlService::StaySilent(int fd) {
  uint8_t scratch[4096];
  while (!Stopping()) {
    pollfd pf{fd, POLLIN, 0};
    const int r = poll(&pf, 1, 100);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    const ssize_t n = recv(fd, scratch, sizeof(scratch), 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

// A bulk transfer of the device; while it has nothing to say (or takes
// nothing) the service waits, watching the connection so that a client that
// gives up ends the wait.
int QnlService::DeviceBulk(int fd, const std::function<int()> &transfer) {
  for (;;) {
    int r = transfer();
    if (r != kUsbPending) return r;
    if (Stopping()) return kClosed;
    pollfd pf{fd, POLLIN, 0};
    // The 1 ms poll also paces the retries while the device stays pending. Once client bytes are
    // waiting it returns at once.
    if (poll(&pf, 1, 1) > 0) {
      char c;
      // Peeking leaves the byte in the stream; if it were consumed, the next header read by
      // ServeOne would start one byte late.
      ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return kClosed;
    }
  }
}

// Starts from a copy of the request, so sequence number, device id, endpoint and setup bytes go
// back unchanged. False tells ServeOne to end the connection, which is also how the Close fault
// works.
bool QnlService::Reply(int fd, const Header &request, int32_t status, const uint8_t *data, uint32_t actual,
                       QnlReplyFault fault, bool halfData) {
  if (fault == QnlReplyFault::Close) return false;
  Header r = request;
  r.command = 3;
  r.reserved = 0;
  // In a reply the flags position carries the status, negative values in two's complement: -32
  // goes out as FFFFFFE0.
  r.flags = uint32_t(status);
  r.length = actual;
  r.startFrame = 0;
  r.packets = 0;
  r.interval = 0;
  uint32_t dataBytes = request.direction == 1 && status == 0 ? actual : 0;
  // The header keeps the full length. With 512 bytes moved it announces 512 and 256 follow, which
  // leaves the client waiting for the rest.
  if (halfData) dataBytes /= 2;
  bool extra = false;
  switch (fault) {
    case QnlReplyFault::WrongCommand: r.command = 4; break;
    case QnlReplyFault::WrongSeqnum: r.seqnum += 100; break;
    case QnlReplyFault::ErrorStatus:
      r.flags = uint32_t(kQnlStatusError);
      r.length = 0;
      dataBytes = 0;
      break;
    case QnlReplyFault::ShortLength:
      // Header and data shrink together, 512 to 511 for both, so the stream stays in step. The
      // tests for 0 prevent a wrap to the largest 32-bit value.
      if (r.length) --r.length;
      if (dataBytes) --dataBytes;
      break;
    case QnlReplyFault::LongLength:
      ++r.length;
      // The surplus byte is written separately as a zero, since the data buffer may end exactly at
      // the actual length.
      extra = request.direction == 1;
      break;
    default: break;
  }
  uint8_t wire[kQnlHeaderSize];
  Encode(r, wire);
  if (!WriteFull(fd, wire, sizeof(wire))) return false;
  if (dataBytes && !WriteFull(fd, data, dataBytes)) return false;
  if (extra) {
    uint8_t zero = 0;
    if (!WriteFull(fd, &zero, 1)) return false;
  }
  return true;
}

// Handles one request from header to reply. False ends the connection; a transfer that merely
// failed on the device is answered with a status and returns true.
bool QnlService::ServeOne(int fd, uint32_t connection, bool *inExchange) {
  uint8_t wire[kQnlHeaderSize];
  if (!ReadFull(fd, wire, sizeof(wire), false)) return false;
  Header h;
  Decode(wire, &h);
  // The length comes from the client, so it is checked against the limit before a buffer of that
  // size is allocated.
  if (h.command != 1 || h.length > options_.maxTransfer) return false;

  QnlTransfer t;
  t.connection = connection;
  t.command = h.command;
  t.seqnum = h.seqnum;
  t.devid = h.devid;
  t.direction = h.direction;
  t.endpoint = h.endpoint;
  t.kind = h.kind;
  t.flags = h.flags;
  t.length = h.length;
  memcpy(t.setup, h.setup, 8);

  // Out data follow the header whatever the transfer is.
  std::vector<uint8_t> data(h.length);
  // The one buffer serves both directions: the socket fills it for out transfers, the device for
  // in transfers. Device calls below must therefore stay within h.length.
  if (h.direction == 0 && h.length &&
      !ReadFull(fd, data.data(), h.length, h.kind == kQnlKindBulk && options_.slowReaderPauseMs)) {
    return false;
  }

  int32_t status = 0;
  uint32_t actual = 0;
  const uint8_t reqType = h.setup[0], request = h.setup[1];
  const uint16_t value = uint16_t(h.setup[2] | (h.setup[3] << 8));
  const uint16_t index = uint16_t(h.setup[4] | (h.setup[5] << 8));
  // Splits a device result: a count of 0 or more becomes the actual length, a stall keeps its own
  // status, and other negative results are reported as no device.
  auto result = [&](int r) {
    if (r >= 0) {
      actual = uint32_t(r);
    } else {
      status = r == kUsbStall ? kQnlStatusStall : kQnlStatusNoDevice;
    }
  };

  QnlSilence silence;
  // Checked before the device is touched, so a silenced command leaves its state alone. For
  // MidData the command runs normally and just arms the flag that a later bulk-in consumes.
  if (h.kind == kQnlKindVendorControl && h.direction == 0 && TakeSilence(data.data(), h.length, &silence)) {
    if (silence == QnlSilence::Command) {
      t.unanswered = true;
      Record(t);
      StaySilent(fd);
      return false;
    }
    midDataArmed_ = true;
  }

  if (function_.Unplugged()) {
    status = kQnlStatusNoDevice;
  } else if (h.kind == kQnlKindBulk) {
    if (h.direction == 0) {
      int r = DeviceBulk(fd, [&] { return function_.BulkOut(uint8_t(h.endpoint & 0x0F), data.data(), h.length); });
      if (r == kClosed) return false;
      result(r);
    } else if (!*inExchange) {
      // A bulk-in outside a command exchange is the client's button poll:
      // the interrupt report goes to bytes 4..11 of the reply.
      t.button = true;
      std::fill(data.begin(), data.end(), 0);
      uint8_t report[8] = {};
      uint8_t ep = InterruptInEndpoint(function_.Descriptors());
      int r = ep ? function_.InterruptIn(ep, report, sizeof(report)) : kUsbPending;
      // The first 4 bytes of the reply stay zero. A request of 12 bytes has room for the full
      // 8-byte report, one of 4 or fewer gets none of it.
      if (r >= 0 && h.length > 4) memcpy(data.data() + 4, report, std::min<size_t>(size_t(r), h.length - 4));
      if (r == kUsbStall || r == kUsbNoDevice) {
        result(r);
      } else {
        // No report, or no interrupt endpoint, still counts as success with a full-length zeroed
        // reply, so a button poll is answered without waiting.
        actual = h.length;
      }
    } else {
      // With the default limit a request for 200000 bytes is answered with at most 131072, and the
      // actual length tells the client so.
      uint32_t n = std::min(h.length, options_.bulkInLimit);
      int r = DeviceBulk(fd, [&] { return function_.BulkIn(uint8_t(0x80 | (h.endpoint & 0x0F)), data.data(), n); });
      if (r == kClosed) return false;
      result(r);
      // At least 2 bytes are needed for a first half that is not empty; a shorter reply goes out
      // whole and leaves the flag armed.
      if (midDataArmed_ && r >= 2) {
        // The reply header and the first half of the data, then silence.
        t.actual = actual;
        t.unanswered = true;
        Record(t);
        if (Reply(fd, h, 0, data.data(), actual, QnlReplyFault::None, true)) StaySilent(fd);
        return false;
      }
      // A 3-byte request that was filled closes the exchange, so the next bulk-in is treated as a
      // button poll again.
      if (r >= 0 && h.length == 3 && r == 3) *inExchange = false;  // the status phase
    }
  } else if (h.kind == kQnlKindStandardControl || h.kind == kQnlKindVendorControl) {
    if (h.direction == 1) {
      const UsbDescriptors &d = function_.Descriptors();
      if (h.kind == kQnlKindStandardControl && request == 6 && (reqType & 0x80)) {
        // Descriptor request; the type is the high byte of the little-endian
        // value (a client that sends the value big-endian is served too).
        uint8_t type = uint8_t(value >> 8), descIndex = uint8_t(value);
        // The value 0x0100 asks for the device descriptor. Sent big-endian it reads as 0x0001,
        // type 0 and index 1, and the swap restores type 1 and index 0. Pairs whose type is
        // already 1 to 3 are left alone.
        if ((type < 1 || type > 3) && (descIndex >= 1 && descIndex <= 3)) std::swap(type, descIndex);
        std::vector<uint8_t> desc;
        bool found = true;
        if (type == 1) {
          desc = d.device;
        } else if (type == 2 && descIndex == 0) {
          desc = d.configuration;
        } else if (type == 3) {
          desc = StringDescriptor(descIndex, d.strings, &found);
        } else {
          found = false;
        }
        if (!found) {
          status = kQnlStatusStall;
        } else {
          // A client may ask for fewer bytes than the descriptor has, such as the first 9 of a
          // configuration to learn its total size, and gets just those.
          actual = uint32_t(std::min<size_t>(desc.size(), h.length));
          std::copy(desc.begin(), desc.begin() + actual, data.begin());
        }
      } else {
        result(function_.ControlIn(reqType, request, value, index, data.data(), h.length));
      }
    } else {
      result(function_.ControlOut(reqType, request, value, index, data.data(), h.length));
      // A vendor command the device accepted opens an exchange, which turns the following bulk-ins
      // from button polls into device reads.
      if (h.kind == kQnlKindVendorControl && status == 0) *inExchange = true;
    }
  } else {
    status = kQnlStatusError;
  }

  // Faults are looked up after the transfer ran, so the device has moved on even when the reply is
  // spoiled.
  QnlReplyFault fault = TakeFault(h);
  t.status = fault == QnlReplyFault::ErrorStatus ? kQnlStatusError : status;
  t.actual = actual;
  // Logged before the reply is written, so a client that has its answer already finds the transfer
  // in Transfers().
  Record(t);
  return Reply(fd, h, status, data.data(), actual, fault);
}

void QnlService::InjectReplyFault(QnlReplyFault fault, uint16_t kind, uint32_t direction, uint32_t length,
                                  unsigned skip) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(FaultRule{fault, kind, direction, length, skip});
}

void QnlService::InjectSilence(QnlSilence how, uint8_t opcode, int32_t dataType, unsigned skip) {
  std::lock_guard<std::mutex> lock(mutex_);
  silences_.push_back(SilenceRule{how, opcode, dataType, skip});
}

// Takes effect when the next session starts; an empty text brings back the greeting built from the
// descriptors.
void QnlService::SetGreeting(const std::string &greeting) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.greeting = greeting;
}

std::vector<QnlTransfer> QnlService::Transfers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transfers_;
}

void QnlService::ClearTransfers() {
  std::lock_guard<std::mutex> lock(mutex_);
  transfers_.clear();
}

uint32_t QnlService::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

// Returns true at once when nobody holds the device and false on timeout. Since inUse_ is cleared
// after HostGone, true also means the device has been told of the disconnect.
bool QnlService::WaitIdle(int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !inUse_; });
}

}  // namespace sim
