/*
 * Carries scanner commands, data and button reports over a loopback TCP connection to a local
 * service, each transfer as a request header answered by a reply header. Address, port, ids and
 * serial come from a JSON file under HOME; listing connects once to read descriptors and pick
 * endpoints, and the transport connects again from the resulting record. A transfer runs from a
 * Transport method through Io to SendRequest, ReadReply and, for data still on the way, SyncRead.
 * Requests and replies must stay in step on the stream, so a failure that leaves its position
 * unknown closes the socket. An abort raises a flag and an eventfd shared with the client, and the
 * next command or button read connects again if the socket was lost.
 */
#include "QNIOLinux_DirectLink.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "log/DbgPrint.h"

namespace kz {

namespace {

// The setup bytes every transfer of an exchange carries.
const uint8_t kExchangeSetup[8] = {0x40, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00};

// Reads the monotonic clock, so setting the system time neither stretches nor cuts a deadline.
uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// WaitSocket's result when the wake-up descriptor became readable.
constexpr int kWaitWoken = -2;

// Waits up to ms for the events, or until wakeFd (when >= 0) is readable;
// the poll result (0: timed out) or kWaitWoken.
int WaitSocket(int fd, short events, uint32_t ms, int wakeFd = -1) {
  // The deadline is fixed once, so a wait interrupted by a signal resumes with the time left: of
  // 1000 ms interrupted after 400, about 600 remain.
  uint64_t deadline = NowMs() + ms;
  for (;;) {
    uint64_t now = NowMs();
    int left = now >= deadline ? 0 : int(deadline - now);
    // poll ignores an entry whose descriptor is negative, so a call with fd -1 is a plain pause
    // that the wake-up descriptor can still end.
    pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    int r = poll(p, wakeFd >= 0 ? 2 : 1, left);
    if (r < 0 && errno == EINTR) continue;
    // Tested before the socket's own result, so an abort wins when data arrives at the same
    // moment.
    if (r > 0 && wakeFd >= 0 && (p[1].revents & POLLIN)) return kWaitWoken;
    return r;
  }
}

// Whether the wake-up descriptor is readable now.
bool Woken(int wakeFd) {
  // Without a wake-up descriptor nothing can be signalled, so the answer is no.
  if (wakeFd < 0) return false;
  pollfd p{wakeFd, POLLIN, 0};
  // A zero timeout makes this a mere look. The descriptor is not read, so it stays readable for
  // other waits until TransportResume drains it.
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Cuts src to cap - 1 bytes and terminates the result. At most cap - 1 bytes of src are examined,
// so a fixed-size record field without a terminator can be copied too. cap must be at least 1,
// because cap - 1 would wrap at 0.
void CopyText(char *dst, size_t cap, const char *src) {
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

bool IsLoopbackAddress(const char *address) {
  in_addr in;
  return inet_pton(AF_INET, address, &in) == 1 && (ntohl(in.s_addr) >> 24) == 127;
}

// Whether text is, ignoring case, the beginning of word.
bool IsPrefixOf(const char *text, const char *word) {
  // An empty text counts as the beginning of every word.
  size_t n = strlen(text);
  return n <= strlen(word) && strncasecmp(text, word, n) == 0;
}

// A greeting that can still grow into another verdict is not complete.
bool GreetingComplete(const char *text, size_t len, uint16_t vid, uint16_t pid, const char *serial) {
  // ReadGreeting's buffer has room for 126 characters and a terminator, so nothing more could be
  // added.
  if (len >= 126) return true;
  if (QNGreetingVerdict(text, vid, pid, serial) != QN_GREETING_MISMATCH) return true;
  // The ids may come unpadded or padded to four digits: vendor 0x4A can be "4a" or "004a", so a
  // partial greeting is compared with both spellings.
  char expected[2][160];
  snprintf(expected[0], sizeof(expected[0]), "%x&%x&%s", vid, pid, serial);
  snprintf(expected[1], sizeof(expected[1]), "%04x&%04x&%s", vid, pid, serial);
  // "BU" can still become "BUSY", so reading goes on; "BX" begins none of the five texts, so it is
  // complete as a mismatch and fails without using up the waiting time.
  return !(IsPrefixOf(text, "BUSY") || IsPrefixOf(text, "HAVEREALDEVICEPLUGIN") ||
           IsPrefixOf(text, "NODEVICE") || IsPrefixOf(text, expected[0]) || IsPrefixOf(text, expected[1]));
}

// Maps the negative error number in a reply to a KZ_IO_* result; a value other than the two below
// becomes the general failure.
int IoResultOfStatus(int32_t status) {
  if (status == -32) return KZ_IO_STALL;   // EPIPE
  if (status == -19) return KZ_IO_NO_DEVICE;  // ENODEV
  return KZ_IO_FAILED;
}

}  // namespace

// ---- transfer header ----------------------------------------------------------------

void usbip_header_correct_endian(usbip_header *h, bool toWire) {
  // The command is needed in host order for the test below, in both directions, so it is saved
  // before the field is overwritten.
  uint32_t command = toWire ? h->command : ntohl(h->command);
  h->command = toWire ? htonl(h->command) : command;
  h->seqnum = toWire ? htonl(h->seqnum) : ntohl(h->seqnum);
  h->devid = toWire ? htonl(h->devid) : ntohl(h->devid);
  h->direction = toWire ? htonl(h->direction) : ntohl(h->direction);
  h->ep = toWire ? htonl(h->ep) : ntohl(h->ep);
  h->kind = toWire ? htons(h->kind) : ntohs(h->kind);
  // The fields after the common ones are converted for submit requests and replies alone. For
  // another command they keep their byte order; ReadReply rejects such a reply by its command
  // before using them.
  if (command != QN_CMD_SUBMIT && command != QN_RET_SUBMIT) {
    DbgPrintf(1, "unknown command in pdu header: %d", int(command));
    return;
  }
  // In a reply, transfer_flags holds the status, so it has to be converted like the rest. The
  // setup bytes are a plain byte sequence and are left alone.
  uint32_t *f[] = {&h->transfer_flags, &h->transfer_length, &h->start_frame, &h->number_of_packets,
                   &h->interval};
  for (uint32_t *p : f) *p = toWire ? htonl(*p) : ntohl(*p);
}

// Judges a terminated greeting text, ignoring case. text[4] is looked at only after four
// characters have matched, so it is at worst the terminator. "BUSY" and "BUSY_x" mean busy,
// "BUSYX" does not.
int QNGreetingVerdict(const char *text, uint16_t vendorId, uint16_t productId, const char *serial) {
  if (strncasecmp(text, "BUSY", 4) == 0 && (text[4] == 0 || text[4] == '_')) return QN_GREETING_BUSY;
  if (strcasecmp(text, "HAVEREALDEVICEPLUGIN") == 0) return QN_GREETING_REALDEVICE;
  if (strcasecmp(text, "NODEVICE") == 0) return QN_GREETING_NODEVICE;
  unsigned vid = 0, pid = 0;
  char got[128] = {0};
  // The ids are compared as numbers, so "4a9" and "04A9" are the same vendor. With nothing after
  // the second '&' sscanf returns 2, which passes only when no serial is expected.
  int n = sscanf(text, "%x&%x&%127s", &vid, &pid, got);
  if (n >= 2 && vid == vendorId && pid == productId &&
      (n == 3 ? strcasecmp(got, serial) == 0 : serial[0] == 0)) {
    return QN_GREETING_PASS;
  }
  return QN_GREETING_MISMATCH;
}

// Walks a configuration descriptor and reports the endpoint numbers of the first interface that is
// not of the printer class (7) and has alternate setting 0. An endpoint that is not found stays 0.
void QNFindEndpoints(const uint8_t *cfg, size_t total, uint8_t *bulkIn, uint8_t *bulkOut, uint8_t *intIn) {
  *bulkIn = *bulkOut = *intIn = 0;
  if (total < 9) return;
  // Starts behind the configuration descriptor itself, taking its length as at least the nine
  // bytes the standard gives it.
  size_t pos = cfg[0] >= 9 ? cfg[0] : 9;
  bool selected = false;
  unsigned endpointsLeft = 0;
  while (pos + 2 <= total) {
    const uint8_t len = cfg[pos], type = cfg[pos + 1];
    // A length below 2 could not cover the two bytes just read, and 0 would keep the loop on the
    // same spot; a descriptor reaching past total would be read outside the buffer.
    if (len < 2 || pos + len > total) break;
    if (type == 4 && len >= 9) {
      if (selected) break;  // the next interface: the chosen one has ended
      // In an interface descriptor byte 3 is the alternate setting, byte 4 the number of endpoints
      // and byte 5 the class.
      if (cfg[pos + 5] != 7 && cfg[pos + 3] == 0) {
        selected = true;
        endpointsLeft = cfg[pos + 4];
      }
    } else if (type == 5 && len >= 7 && selected && endpointsLeft) {
      // Counts down the endpoints the interface announced, so surplus endpoint descriptors are
      // ignored.
      --endpointsLeft;
      // Bit 7 of the address is the direction and the low four bits are the number; the low two
      // attribute bits are the type, 2 for bulk and 3 for interrupt. Address 0x81 with type 2
      // gives bulkIn 1, and 0x02 gives bulkOut 2. A later endpoint of the same sort replaces an
      // earlier one.
      const uint8_t address = cfg[pos + 2], attributes = cfg[pos + 3] & 3;
      if (attributes == 2) {
        *((address & 0x80) ? bulkIn : bulkOut) = address & 0x0F;
      } else if (attributes == 3 && (address & 0x80)) {
        *intIn = address & 0x0F;
      }
    }
    // Descriptors of other types are stepped over by their own length.
    pos += len;
  }
}

// ---- socket client ----------------------------------------------------------------------

CQNClient_DIRECTLINK::CQNClient_DIRECTLINK() { dwObjState = 6; }

// Closes the socket without the one-second pause of Disconnect.
CQNClient_DIRECTLINK::~CQNClient_DIRECTLINK() {
  if (iSocket >= 0) close(iSocket);
}

// Takes endpoint numbers without the direction bit, as QNFindEndpoints delivers them; each request
// states its direction in a field of its own.
void CQNClient_DIRECTLINK::SetEndpoints(uint8_t bulkIn, uint8_t bulkOut, uint8_t interruptIn) {
  bBulkInEndpoint = bulkIn;
  bBulkOutEndpoint = bulkOut;
  bInterruptInEndpoint = interruptIn;
}

// Gives the link up after an error. With iSocket at -1 later transfers fail with KZ_IO_NO_DEVICE,
// and CQNIO_DIRECTLINK::Reconnect may open a new connection if an abort was the cause. connected
// tells whether there is a connection to shut down first.
void CQNClient_DIRECTLINK::CloseSocket(bool connected) {
  if (iSocket < 0) return;
  int err = 0;
  socklen_t len = sizeof(err);
  getsockopt(iSocket, SOL_SOCKET, SO_ERROR, &err, &len);  // clears a pending error
  // ENOTCONN is expected when the connection was never completed or is already gone, so it is not
  // logged.
  if (connected && shutdown(iSocket, SHUT_RDWR) != 0 && errno != ENOTCONN) DbgPrintf(1, "shutdown: %s", strerror(errno));
  close(iSocket);
  iSocket = -1;
}

// Reads the text the service sends first and compares it with the wanted device. The connect is
// non-blocking, so the first wait also covers the connection being established. No wake-up
// descriptor is passed to the waits here, so they run to their own time limit.
bool CQNClient_DIRECTLINK::ReadGreeting(uint16_t vendorId, uint16_t productId, const char *serial) {
  char text[127] = {0};
  size_t got = 0;
  // Taken before the first wait, so that wait and the later ones share one time limit.
  uint64_t deadline = NowMs() + kGreetingWaitMs;
  // Reset before anything can fail, so that a timeout does not leave an earlier busy verdict
  // behind, on which Reconnect would try again.
  m_iLastGreeting = QN_GREETING_MISMATCH;
  if (WaitSocket(iSocket, POLLIN, kGreetingWaitMs) <= 0) {
    DbgPrintf(1, "timeout!!");
    return false;
  }
  // The greeting may arrive in pieces: read until it is complete, the peer
  // closes or the time is up.
  bool error = false;
  // The last byte of the buffer is kept for the terminator.
  while (got < sizeof(text) - 1) {
    ssize_t n = recv(iSocket, text + got, sizeof(text) - 1 - got, 0);
    if (n > 0) {
      got += size_t(n);
      text[got] = 0;
      if (GreetingComplete(text, got, vendorId, productId, serial)) break;
    } else if (n == 0) {
      // The peer has closed: what has arrived so far is judged as it is.
      break;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      error = true;
      break;
    }
    // Reached after an incomplete piece or an empty receive; the next wait gets just what is left
    // of the time limit.
    uint64_t now = NowMs();
    if (now >= deadline || WaitSocket(iSocket, POLLIN, uint32_t(deadline - now)) <= 0) break;
  }
  int verdict = QN_GREETING_MISMATCH;
  if (got == 0) {
    if (error) DbgPrintf(1, "timeout");
  } else {
    verdict = QNGreetingVerdict(text, vendorId, productId, serial);
  }
  m_iLastGreeting = verdict;
  if (verdict == QN_GREETING_PASS) {
    DbgPrintf(2, " NetLink check pass!");
    return true;
  }
  if (verdict == QN_GREETING_MISMATCH && got) DbgPrintf(1, " NetLink check fail!! = %s", text);
  DbgPrintf(1, "status = %d", verdict);
  return false;
}

// Opens a fresh connection and checks the greeting, dropping a connection that is still open. A
// null serial counts as empty. On each failure iSocket ends at -1, so IsOpen tells the outcome
// afterwards as well.
bool CQNClient_DIRECTLINK::Connect(const char *address, uint16_t port, uint16_t vendorId, uint16_t productId,
                                   const char *serial, uint32_t receiveTimeoutSeconds) {
  if (iSocket >= 0) CloseSocket(true);
  // Request numbers start afresh with each connection; the first request carries 1.
  dwSeqNum = 0;
  // The address is checked again here because it comes from the caller's record, not directly from
  // the device file.
  if (!address || !IsLoopbackAddress(address)) {
    DbgPrintf(1, "QN address %s refused: not a loopback address", address ? address : "(null)");
    return false;
  }
  iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (iSocket < 0) return false;
  int one = 1;
  // A socket option that cannot be set is logged and the connection goes on without it.
  if (setsockopt(iSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
    DbgPrintf(1, "setsockopt: SO_REUSEADDR: %s", strerror(errno));
  // Sends small requests at once; otherwise the kernel could hold a short segment back until
  // earlier data is acknowledged.
  if (setsockopt(iSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0)
    DbgPrintf(1, "setsockopt: TCP_NODELAY: %s", strerror(errno));
  if (setsockopt(iSocket, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one)) != 0)
    DbgPrintf(1, "setsockopt: SO_KEEPALIVE: %s", strerror(errno));
  // Has an effect only if the socket stays blocking because the fcntl below failed; otherwise poll
  // bounds the waits.
  if (receiveTimeoutSeconds) {
    struct timeval tv = {time_t(receiveTimeoutSeconds), 0};
    if (setsockopt(iSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
      DbgPrintf(1, "setsockopt: SO_RCVTIMEO: %s", strerror(errno));
  }
  int flags = fcntl(iSocket, F_GETFL, 0);
  if (flags < 0 || fcntl(iSocket, F_SETFL, flags | O_NONBLOCK) != 0) DbgPrintf(1, "fcntl O_NONBLOCK on failed");

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, address, &addr.sin_addr);
  // EINPROGRESS is the normal answer of a non-blocking connect. A refusal that comes later shows
  // up as a receive error in ReadGreeting.
  if (connect(iSocket, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 && errno != EINPROGRESS) {
    DbgPrintf(1, "connect error: %s", strerror(errno));
    CloseSocket(false);
    return false;
  }
  if (!ReadGreeting(vendorId, productId, serial ? serial : "")) {
    CloseSocket(true);
    return false;
  }
  return true;
}

// Closes the socket and then blocks the caller for a second, even when nothing was open. The
// callers here therefore test IsOpen first.
void CQNClient_DIRECTLINK::Disconnect() {
  if (iSocket >= 0) {
    close(iSocket);
    iSocket = -1;
  }
  sleep(1);
}

namespace {

// Moves the pieces past n bytes moved: past those moved whole, into the one
// moved in part.
void SkipPieces(iovec **iov, int *count, size_t n) {
  // With pieces of 40 and 100 bytes and n = 60, the first is passed whole and the second moves on
  // by 20, leaving 80. The caller's array is changed in place, so it cannot be reused for the same
  // buffers. Empty pieces on the way are passed too.
  while (*count > 0 && n >= (*iov)->iov_len) {
    n -= (*iov)->iov_len;
    ++*iov;
    --*count;
  }
  if (*count > 0) {
    (*iov)->iov_base = static_cast<uint8_t *>((*iov)->iov_base) + n;
    (*iov)->iov_len -= n;
  }
}

}  // namespace

// Prefers the shared flag, which costs no system call, and asks the descriptor only when no flag
// was set.
bool CQNClient_DIRECTLINK::Aborted() const { return m_pWoken ? m_pWoken->load() : Woken(m_iWakeFd); }

// Sends all pieces and returns the byte count, or -1 with m_iLastIo set. waitMs bounds each wait
// for buffer space, not the whole send, so a peer that keeps taking a little keeps the send going.
// On -1 part of the data may already be on the stream; the caller has to close the socket.
int CQNClient_DIRECTLINK::SendPieces(iovec *iov, int count, uint32_t waitMs) {
  uint32_t done = 0;
  while (count > 0) {
    // An empty piece is skipped because a send of nothing returns 0, which would be taken for an
    // error below.
    if (iov->iov_len == 0) {
      ++iov;
      --count;
      continue;
    }
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = size_t(count);
    // MSG_NOSIGNAL turns a broken connection into EPIPE; without it SIGPIPE would by default end
    // the process.
    ssize_t n = sendmsg(iSocket, &m, MSG_NOSIGNAL);
    if (n > 0) {
      done += uint32_t(n);
      SkipPieces(&iov, &count, size_t(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // A full send buffer: wait until the peer has taken some of it.
      int r = WaitSocket(iSocket, POLLOUT, waitMs, m_iWakeFd);
      // A socket error also counts as ready here; the next sendmsg then fails with the actual
      // error.
      if (r > 0) continue;
      if (r == kWaitWoken) {
        DbgPrintf(1, " send aborted");
        m_iLastIo = KZ_IO_ABORTED;
        return -1;
      }
      DbgPrintf(1, r == 0 ? " send timeout" : " errno = %d", errno);
      m_iLastIo = r == 0 ? KZ_IO_TIMEOUT : KZ_IO_FAILED;
      return -1;
    }
    DbgPrintf(1, " errno = %d", n < 0 ? errno : 0);
    // These two errors mean the connection is gone, which is reported as a lost device rather than
    // a failed transfer.
    m_iLastIo = n < 0 && (errno == EPIPE || errno == ECONNRESET) ? KZ_IO_NO_DEVICE : KZ_IO_FAILED;
    return -1;
  }
  return int(done);
}

// The cast is needed because iovec has no const form; sending only reads the buffer.
int CQNClient_DIRECTLINK::SyncWrite(const void *buf, uint32_t len, uint32_t waitMs) {
  iovec iov{const_cast<void *>(buf), len};
  return SendPieces(&iov, 1, waitMs);
}

// Fills the pieces until at least min bytes are in, and returns the count, which may be higher
// when more was already waiting. The pieces together must hold at least min bytes. waitFirst skips
// a first receive that would find nothing. waitMs applies to each wait anew.
int CQNClient_DIRECTLINK::Receive(iovec *iov, int count, uint32_t min, bool waitFirst, uint32_t waitMs) {
  uint32_t done = 0;
  // Set once poll has reported the socket ready and cleared when bytes arrive. Ready followed by
  // an empty receive ends as a timeout instead of looping.
  bool waited = false;
  bool wait = waitFirst;
  while (done < min) {
    if (!wait) {
      msghdr m{};
      m.msg_iov = iov;
      m.msg_iovlen = size_t(count);
      ssize_t n = recvmsg(iSocket, &m, 0);
      if (n > 0) {
        done += uint32_t(n);
        waited = false;
        SkipPieces(&iov, &count, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        // The peer closed the connection, or another receive error.
        DbgPrintf(1, " errno = %d", n < 0 ? errno : 0);
        m_iLastIo = KZ_IO_NO_DEVICE;
        return -1;
      }
      if (waited) {
        DbgPrintf(1, " recv timeout");
        m_iLastIo = KZ_IO_TIMEOUT;
        return -1;
      }
    }
    // waitFirst applies to the first round only; from here on every wait is followed by a receive.
    wait = false;
    int r = WaitSocket(iSocket, POLLIN | POLLPRI, waitMs, m_iWakeFd);
    if (r == kWaitWoken) {
      DbgPrintf(1, " recv aborted");
      m_iLastIo = KZ_IO_ABORTED;
      return -1;
    }
    if (r == 0) {
      DbgPrintf(1, " select timeout");
      m_iLastIo = KZ_IO_TIMEOUT;
      return -1;
    }
    if (r < 0) {
      DbgPrintf(1, " errno = %d", errno);
      m_iLastIo = KZ_IO_FAILED;
      return -1;
    }
    waited = true;
  }
  return int(done);
}

// Delivers exactly len bytes or fails, and leaves whatever follows them on the stream. A len of 0
// returns at once without waiting.
int CQNClient_DIRECTLINK::SyncRead(void *buf, uint32_t len, uint32_t waitMs) {
  iovec iov{buf, len};
  return Receive(&iov, 1, len, false, waitMs);
}

// Completes and sends a request. The caller's header stays in host order and keeps its new
// sequence number, which ReadReply compares with the reply; only the copy is converted for the
// wire.
bool CQNClient_DIRECTLINK::SendRequest(usbip_header *request, const uint8_t *out, uint32_t waitMs) {
  request->command = QN_CMD_SUBMIT;
  request->seqnum = ++dwSeqNum;
  request->devid = 1;
  request->transfer_flags = 2;
  // An in request also has a transfer_length, but that is the amount asked for, so no data follows
  // its header.
  const uint32_t outLen = request->direction == 0 ? request->transfer_length : 0;
  usbip_header wire = *request;
  usbip_header_correct_endian(&wire, true);
  // The header and its out data go in one send: one segment, one wake-up
  // of the service for a command.
  iovec iov[2] = {{&wire, sizeof(wire)}, {const_cast<uint8_t *>(out), outLen}};
  if (SendPieces(iov, outLen && out ? 2 : 1, waitMs) < 0) {
    // Part of the request may have gone out, and the service would take the next header for the
    // rest of it. A new connection is the way back into step.
    CloseSocket(true);
    return false;
  }
  return true;
}

// Returns 1 for a good reply, 0 for a reply that reports a failure but leaves the stream usable,
// and -1 when the link has been closed. For an in request *got is the data length and *already the
// part that has arrived in the buffer. The caller must read the remaining bytes even when the
// result is 0.
int CQNClient_DIRECTLINK::ReadReply(const usbip_header &request, uint8_t *in, uint32_t inLen, uint32_t *got,
                                    uint32_t *already, uint32_t waitMs, bool waitFirst) {
  *got = 0;
  *already = 0;
  usbip_header reply;
  // The reply header and the in data behind it in one receive. Only this
  // reply is owed on the link, so a receive of header plus inLen cannot
  // reach into a later one unless the reply carries more than it reports
  // (checked below).
  iovec iov[2] = {{&reply, sizeof(reply)}, {in, request.direction == 1 && in ? inLen : 0}};
  // Only the header is waited for; data is taken along as far as it is there. Without an in buffer
  // the receive is limited to the header.
  const int n = Receive(iov, iov[1].iov_len ? 2 : 1, sizeof(reply), waitFirst, waitMs);
  if (n < 0) {
    CloseSocket(true);
    return -1;
  }
  // If the header and 300 bytes arrive together for a reply of 1000, extra is 300 and the caller
  // reads the other 700.
  const uint32_t extra = uint32_t(n) - uint32_t(sizeof(reply));
  usbip_header_correct_endian(&reply, false);
  if (reply.command != QN_RET_SUBMIT) {
    // Nothing after such a header can be trusted.
    DbgPrintf(1, "error reply command %u", reply.command);
    m_iLastIo = KZ_IO_FAILED;
    CloseSocket(true);
    return -1;
  }
  const int32_t status = int32_t(reply.transfer_flags);
  const uint32_t length = reply.transfer_length;
  bool good = true;
  // The lengths can still be used, so a wrong number or a status fails the transfer without
  // closing the link.
  if (reply.seqnum != request.seqnum) {
    DbgPrintf(1, "error receive wrong seqnum");
    good = false;
  }
  if (status != 0) {
    DbgPrintf(1, "error reply status %d", status);
    good = false;
  }
  if (request.direction == 1) {
    // More data than asked for would run past the caller's buffer, and the stream could not be
    // followed further.
    if (length > inLen) {
      DbgPrintf(1, "error reply length %u exceeds request %u", length, inLen);
      m_iLastIo = KZ_IO_FAILED;
      CloseSocket(true);
      return -1;
    }
    // Bytes beyond the reported length are not part of this reply, so the place where the next
    // header starts is no longer known.
    if (extra > length) {
      DbgPrintf(1, "error reply of %u bytes followed by %u", length, extra);
      m_iLastIo = KZ_IO_FAILED;
      CloseSocket(true);
      return -1;
    }
    *got = length;
    *already = extra;
  } else if (length != request.transfer_length) {
    // Out data has to be confirmed in full; a partial count fails the transfer.
    DbgPrintf(1, "error reply length %u, sent %u", length, request.transfer_length);
    good = false;
  }
  if (!good) {
    // A status from the service explains more than a mismatch found here, so it decides the result
    // when both occur.
    m_iLastIo = status != 0 ? IoResultOfStatus(status) : KZ_IO_FAILED;
    return 0;
  }
  *got = length;
  return 1;
}

// Runs one request and its reply from start to end. *actual is set only on success, and each false
// return has m_iLastIo set.
bool CQNClient_DIRECTLINK::Transfer(usbip_header *request, const uint8_t *out, uint8_t *in, uint32_t inLen,
                                    uint32_t *actual, uint32_t waitMs) {
  *actual = 0;
  if (iSocket < 0) {
    DbgPrintf(1, "Not connected.");
    m_iLastIo = KZ_IO_NO_DEVICE;
    return false;
  }
  if (Aborted()) {  // aborted before anything was sent: the link stays in step
    m_iLastIo = KZ_IO_ABORTED;
    return false;
  }
  if (!SendRequest(request, out, waitMs)) return false;
  uint32_t got = 0, already = 0;
  const int reply = ReadReply(*request, in, inLen, &got, &already, waitMs, true);
  if (reply < 0) return false;
  // The rest of the data is read even when the reply reported a failure, because the next reply
  // header follows it on the stream. If that read fails, the position is lost and the link is
  // closed.
  if (request->direction == 1 && got > already && SyncRead(in + already, got - already, waitMs) < 0) {
    CloseSocket(true);
    return false;
  }
  if (reply == 0) return false;
  *actual = got;
  return true;
}

namespace {

// Builds a request in host order; command, sequence number and the fixed fields are added by
// SendRequest.
usbip_header BulkInRequest(uint8_t endpoint, uint32_t length) {
  usbip_header h;
  memset(&h, 0, sizeof(h));
  memcpy(h.setup, kExchangeSetup, sizeof(h.setup));
  h.direction = 1;
  h.ep = endpoint;
  h.kind = QN_KIND_BULK;
  h.transfer_length = length;
  return h;
}

}  // namespace

// Reads a long transfer in pieces of at most dwMaxBulkIn, which must not be 0. With a limit of
// 131072, a length of 300000 becomes 131072, 131072 and 37856. Each following request goes out
// after the current reply header and before the rest of its data is read, so at most one further
// reply is owed at that time.
bool CQNClient_DIRECTLINK::BulkInPieces(uint8_t *data, uint32_t len, uint32_t *moved, uint32_t waitMs) {
  if (iSocket < 0) {
    DbgPrintf(1, "Not connected.");
    m_iLastIo = KZ_IO_NO_DEVICE;
    return false;
  }
  if (Aborted()) {  // aborted before anything was sent: the link stays in step
    m_iLastIo = KZ_IO_ABORTED;
    return false;
  }
  uint32_t done = 0;
  uint32_t piece = len < dwMaxBulkIn ? len : dwMaxBulkIn;
  DbgPrintf(3, " change transfer to = %d", int(piece));
  usbip_header h = BulkInRequest(bBulkInEndpoint, piece);
  if (!SendRequest(&h, nullptr, waitMs)) return false;
  // The first reply cannot be there yet; a later one may be, asked for
  // while the piece before it was read.
  bool waitFirst = true;
  for (;;) {
    uint32_t got = 0, already = 0;
    const int reply = ReadReply(h, data + done, piece, &got, &already, waitMs, waitFirst);
    if (reply < 0) return false;
    // A whole piece with bytes still to come: the next request goes out
    // now, so that the device prepares it while this piece is read. After
    // an abort nothing more is asked for, and the link stays in step.
    const uint32_t rest = len - done - got;
    // Stays 0 after a failed reply, a short piece or the last byte, so no reply is outstanding
    // when the loop ends.
    uint32_t next = reply > 0 && got == piece && rest > 0 ? (rest < dwMaxBulkIn ? rest : dwMaxBulkIn) : 0;
    // Asked only when more is to come: a transfer whose last piece has been announced is completed
    // in spite of an abort.
    const bool aborted = next && Aborted();
    if (aborted) next = 0;
    if (next) {
      DbgPrintf(3, " change transfer to = %d", int(next));
      // The current reply has been checked already, so h can be replaced; the next ReadReply
      // compares against this new request.
      h = BulkInRequest(bBulkInEndpoint, next);
      if (!SendRequest(&h, nullptr, waitMs)) return false;
    }
    // Reads exactly the rest of this piece. The reply to the request just sent may already lie
    // behind it and must be left for the next ReadReply.
    if (got > already && SyncRead(data + done + already, got - already, waitMs) < 0) {
      CloseSocket(true);
      return false;
    }
    // The failure is returned only now, after the data belonging to the reply has been taken off
    // the stream.
    if (reply == 0) return false;
    done += got;
    if (aborted) {
      m_iLastIo = KZ_IO_ABORTED;
      return false;
    }
    if (!next) break;  // a short piece ends the phase, or every byte is in
    piece = next;
    waitFirst = false;
  }
  // A caller that passes moved accepts a short transfer; with null, anything less than len is a
  // failure.
  if (moved) {
    *moved = done;
    return true;
  }
  if (done != len) {
    DbgPrintf(1, "error short transfer %u of %u bytes", done, len);
    m_iLastIo = KZ_IO_FAILED;
    return false;
  }
  return true;
}

// Kind 0 sends a command on endpoint 0, kind 1 reads bulk data and kind 2 writes it. Each kind
// carries the same setup bytes. *moved is cleared first, so it reads 0 after a failure.
bool CQNClient_DIRECTLINK::Io(int kind, uint8_t *data, uint32_t len, uint32_t *moved, uint32_t waitMs) {
  if (moved) *moved = 0;
  usbip_header h;
  memset(&h, 0, sizeof(h));
  memcpy(h.setup, kExchangeSetup, sizeof(h.setup));
  uint32_t actual = 0;
  if (kind == 0 || kind == 2) {
    h.direction = 0;
    h.ep = kind == 0 ? 0 : bBulkOutEndpoint;
    h.kind = kind == 0 ? QN_KIND_VENDOR_COMMAND : QN_KIND_BULK;
    h.transfer_length = len;
    if (!Transfer(&h, data, nullptr, 0, &actual, waitMs)) return false;
    if (moved) *moved = actual;
    return true;
  }
  if (kind != 1) {
    m_iLastIo = KZ_IO_NOT_SUPPORTED;
    return false;
  }
  if (len == 0) return true;  // no data phase: nothing to ask for
  // A limit of 0 means no splitting, and the whole length is asked for in one request.
  if (dwMaxBulkIn && len > dwMaxBulkIn) return BulkInPieces(data, len, moved, waitMs);
  h = BulkInRequest(bBulkInEndpoint, len);
  if (!Transfer(&h, nullptr, data, len, &actual, waitMs)) return false;
  const uint32_t done = actual;
  // The same rule as in BulkInPieces: a short read is accepted only when the caller can see the
  // count.
  if (moved) {
    *moved = done;
    return true;
  }
  if (done != len) {
    DbgPrintf(1, "error short transfer %u of %u bytes", done, len);
    m_iLastIo = KZ_IO_FAILED;
    return false;
  }
  return true;
}

// Issues the standard USB get-descriptor request. The descriptor type is in the high byte of
// value, so 0x0100 is the device descriptor and 0x0200 the first configuration. Exactly len bytes
// must come back, so a caller that does not know the length first reads the fixed head.
bool CQNClient_DIRECTLINK::GetDescriptor(uint16_t value, uint8_t *buf, uint16_t len, uint32_t waitMs) {
  usbip_header h;
  memset(&h, 0, sizeof(h));
  // Setup values go low byte first: a length of 18 becomes 0x12, 0x00.
  const uint8_t setup[8] = {0x80, 0x06, uint8_t(value), uint8_t(value >> 8), 0, 0, uint8_t(len), uint8_t(len >> 8)};
  memcpy(h.setup, setup, sizeof(setup));
  h.direction = 1;
  h.ep = 0;
  h.kind = QN_KIND_STANDARD_CONTROL;
  h.transfer_length = len;
  uint32_t actual = 0;
  if (!Transfer(&h, nullptr, buf, len, &actual, waitMs)) return false;
  if (actual != len) {
    DbgPrintf(1, " descriptor 0x%04X: %u bytes of %u", value, actual, unsigned(len));
    return false;
  }
  return true;
}

// ---- the transport ----------------------------------------------------------------------

namespace {

typedef QnlDeviceFileEntry ServiceEntry;

// Accepts text that is a number to its last character and at most max. "04A9" in base 16 gives
// 1193, while "70000" in base 10 with a maximum of 0xFFFF is refused.
bool ParseUnsigned(const char *text, int base, unsigned long max, unsigned long *out) {
  if (!text || !*text) return false;
  // strtoul sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char *end = nullptr;
  unsigned long v = strtoul(text, &end, base);
  // strtoul accepts a minus sign and wraps the value around, so a leading one is refused
  // separately.
  if (errno || !end || *end || v > max || text[0] == '-') return false;
  *out = v;
  return true;
}

// The file's text: at most KZ_QNL_DEVICE_FILE_MAX bytes; null on failure. The
// open never waits (a FIFO with no writer, a device node) and never follows
// a symbolic link; anything but a regular file is refused before a read.
char *ReadDeviceFile(const char *path, size_t *length) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    DbgPrintf(1, " json open file fail (%s)", strerror(errno));
    return nullptr;
  }
  struct stat st;
  // Tests the opened descriptor rather than the path, so the answer holds for the very file that
  // is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    DbgPrintf(1, " json open file fail: not a regular file");
    close(fd);
    return nullptr;
  }
  // One of the two extra bytes lets a file above the limit show itself, the other is for the
  // terminator.
  char *text = new (std::nothrow) char[KZ_QNL_DEVICE_FILE_MAX + 2];
  size_t got = 0;
  while (text && got <= KZ_QNL_DEVICE_FILE_MAX) {
    ssize_t n = read(fd, text + got, KZ_QNL_DEVICE_FILE_MAX + 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  if (!text) return nullptr;
  if (got == 0) {
    DbgPrintf(1, " json file empty");
  } else if (got > KZ_QNL_DEVICE_FILE_MAX) {
    DbgPrintf(1, " json file larger than %u bytes", unsigned(KZ_QNL_DEVICE_FILE_MAX));
  } else {
    // The terminator is needed by LogFileText and the parser. The caller owns the text and frees
    // it with delete[].
    text[got] = 0;
    *length = got;
    return text;
  }
  // Reached for an empty file and for one that is too large.
  delete[] text;
  return nullptr;
}

// Logs the text line by line in parts of at most 64 characters: a line of 150 gives 64, 64 and 22.
// Empty lines are left out and a carriage return before the newline is dropped.
void LogFileText(const char *text, size_t length) {
  if (length <= 64 && !memchr(text, '\n', length)) {
    DbgPrintf(2, "%s", text);
    return;
  }
  const char *p = text, *end = text + length;
  while (p < end) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
    const char *lineEnd = nl ? nl : end;
    size_t n = size_t(lineEnd - p);
    if (n && p[n - 1] == '\r') --n;
    for (size_t off = 0; off < n; off += 64) {
      int piece = int(n - off < 64 ? n - off : 64);
      DbgPrintf(2, "%.*s", piece, p + off);
    }
    p = lineEnd + 1;
  }
}

// Reads and checks the device file. The ids, address, port and bulk limit are stored only after
// every check has passed; after false the entry may hold some of the names and must not be used.
bool ReadServiceEntry(ServiceEntry *e) {
  memset(e, 0, sizeof(*e));
  // secure_getenv returns null in a program running with raised privileges, such as a set-user-ID
  // one, so the caller's HOME does not choose the file there.
  const char *home = secure_getenv("HOME");
  if (!home || !*home) {
    DbgPrintf(1, " can't find HOME path !!");
    return false;
  }
  char path[512];
  // snprintf returns the length it needed, so a value of the buffer size or more means the path
  // was cut.
  if (snprintf(path, sizeof(path), "%s/Documents/QNL/QNL.json", home) >= int(sizeof(path))) {
    DbgPrintf(1, " json open file fail");
    return false;
  }
  DbgPrintf(2, "json file path = %s , content as below", path);
  size_t length = 0;
  char *text = ReadDeviceFile(path, &length);
  if (!text) return false;
  LogFileText(text, length);
  size_t w = 0;
  // Removes line breaks in place; w never passes r, so no unread character is overwritten. The
  // error index logged below therefore counts positions in the shortened text.
  for (size_t r = 0; r < length; ++r) {
    if (text[r] != '\n' && text[r] != '\r') text[w++] = text[r];
  }
  text[w] = 0;

  std::unique_ptr<QnlDeviceFileReader> parser(NewQnlDeviceFileReader());
  if (!parser) {
    delete[] text;
    return false;
  }
  long errpos = 0;
  bool ok = parser->Load(text, &errpos);
  delete[] text;
  if (!ok) {
    DbgPrintf(1, " jsonParser Load fail , error index = %d", int(errpos));
    return false;
  }
  // Fetches a required value as text, cut to the buffer's size; a missing key is logged and ends
  // the reading.
  auto get = [&parser](const char *key, char *buf, size_t cap) {
    std::string value;
    if (!parser->Get(key, &value)) {
      DbgPrintf(1, " jsonParser Error Get - %s", key);
      return false;
    }
    CopyText(buf, cap, value.c_str());
    return true;
  };
  char vid[32], pid[32], port[32], ipAddr[64], deviceType[32];
  unsigned long v = 0, p = 0, portNo = 0;
  if (!get("VendorName", e->szVendorName, sizeof(e->szVendorName))) return false;
  DbgPrintf(2, " jsonParser Get - VendorName = %s", e->szVendorName);
  if (!get("ProductName", e->szProductName, sizeof(e->szProductName))) return false;
  DbgPrintf(2, " jsonParser Get - ProductName = %s", e->szProductName);
  if (!get("SerialNo", e->szSerialNo, sizeof(e->szSerialNo))) return false;
  DbgPrintf(2, " jsonParser Get - SerialNo = %s", e->szSerialNo);
  if (!get("VID", vid, sizeof(vid))) return false;
  // The ids are hexadecimal in the file but logged in decimal: "04A9" appears as 1193.
  if (!ParseUnsigned(vid, 16, 0xFFFF, &v)) {
    DbgPrintf(1, " jsonParser Error Get - VID = %s", vid);
    return false;
  }
  DbgPrintf(2, " jsonParser Get - VID = %d", int(v));
  if (!get("PID", pid, sizeof(pid))) return false;
  if (!ParseUnsigned(pid, 16, 0xFFFF, &p)) {
    DbgPrintf(1, " jsonParser Error Get - PID = %s", pid);
    return false;
  }
  DbgPrintf(2, " jsonParser Get - PID = %d", int(p));
  if (!get("IpAddr", ipAddr, sizeof(ipAddr))) return false;
  if (strlen(ipAddr) > 15 || !IsLoopbackAddress(ipAddr)) {
    DbgPrintf(1, " jsonParser Error Get - IpAddr = %s (a loopback IPv4 address is required)", ipAddr);
    return false;
  }
  DbgPrintf(2, " jsonParser Get - IpAddr = %s", ipAddr);
  if (!get("ScSiPort", port, sizeof(port))) return false;
  if (!ParseUnsigned(port, 10, 0xFFFF, &portNo) || portNo == 0) {
    DbgPrintf(1, " jsonParser Error Get - ScSiPort = %s", port);
    return false;
  }
  DbgPrintf(2, " jsonParser Get - ScSiPort = %d", int(portNo));
  long type = 0;
  std::string typeValue;
  // This key is optional; when it is missing or does not begin with a number, the type is 0 and
  // the larger limit below applies.
  if (parser->Get("DeviceType", &typeValue)) {
    CopyText(deviceType, sizeof(deviceType), typeValue.c_str());
    type = strtol(deviceType, nullptr, 10);
  }
  DbgPrintf(2, " jsonParser Get - DeviceType = %d", int(type));
  e->wVid = uint16_t(v);
  e->wPid = uint16_t(p);
  CopyText(e->szIpAddr, sizeof(e->szIpAddr), ipAddr);
  e->wPort = uint16_t(portNo);
  // Ends up in the record as dwMaxBulkTransfer and from there sets the piece size of BulkInPieces.
  e->dwMaxBulkIn = type == 1 ? 65536 : 131072;
  return true;
}

// The listed record, from the device file and the service's descriptors.
KzDrvDeviceInformation *ListServiceDevice() {
  // Makes a real connection to the service, so a file left behind by a service that is not running
  // lists nothing. The record is allocated as an array of one, and its owner frees it with
  // delete[].
  ServiceEntry e;
  if (!ReadServiceEntry(&e)) return nullptr;
  CQNClient_DIRECTLINK *client = new (std::nothrow) CQNClient_DIRECTLINK;
  if (!client) return nullptr;
  KzDrvDeviceInformation *rec = nullptr;
  uint8_t device[18], head[9];
  uint8_t *cfg = nullptr;
  uint8_t bulkIn = 0, bulkOut = 0, intIn = 0;
  // The chain stops at the first step that fails; rec then stays null and the common clean-up
  // below still runs.
  if (client->Connect(e.szIpAddr, e.wPort, e.wVid, e.wPid, e.szSerialNo, 3) &&
      client->GetDescriptor(0x0100, device, sizeof(device)) && client->GetDescriptor(0x0200, head, sizeof(head))) {
    // The total length is stored low byte first at offset 2: 0x20, 0x00 means 32 bytes. The second
    // read then asks for the whole configuration at once.
    uint16_t total = uint16_t(head[2] | (head[3] << 8));
    if (total < 9) {
      DbgPrintf(1, " configuration descriptor length %u", unsigned(total));
    } else if ((cfg = new (std::nothrow) uint8_t[total]) != nullptr && client->GetDescriptor(0x0200, cfg, total)) {
      QNFindEndpoints(cfg, total, &bulkIn, &bulkOut, &intIn);
      // The empty parentheses zero the record, so fields not set below are 0.
      rec = new (std::nothrow) KzDrvDeviceInformation[1]();
    }
  }
  delete[] cfg;
  // An error may have closed the socket already; the test avoids the one-second pause in that
  // case.
  if (client->IsOpen()) client->Disconnect();
  delete client;
  if (!rec) return nullptr;

  CopyText(rec->szVendorName, sizeof(rec->szVendorName), e.szVendorName);
  CopyText(rec->szModelName, sizeof(rec->szModelName), e.szProductName);
  CopyText(rec->szSerialNumber, sizeof(rec->szSerialNumber), e.szSerialNo);
  rec->Address.usb.wVendorId = e.wVid;
  rec->Address.usb.wProductId = e.wPid;
  rec->dwInterfaceKind = KZ_IF_VIRTUAL_USB;
  rec->wReserved = 0;
  CopyText(rec->szServiceAddress, sizeof(rec->szServiceAddress), e.szIpAddr);
  rec->wServicePort = e.wPort;
  rec->bBulkInEndpoint = bulkIn;
  rec->bBulkOutEndpoint = bulkOut;
  rec->bInterruptInEndpoint = intIn;
  rec->dwMaxBulkTransfer = e.dwMaxBulkIn;
  DbgPrintf(2, " device USB ID=%04X:%04X", e.wVid, e.wPid);
  DbgPrintf(2, " device info VendorName = %s", rec->szVendorName);
  DbgPrintf(2, " device info ModelName = %s", rec->szModelName);
  DbgPrintf(2, " device info SerialNumber = %s", rec->szSerialNumber);
  DbgPrintf(2, " device info QN Address = %s", rec->szServiceAddress);
  DbgPrintf(2, " device info QN Port = %d", rec->wServicePort);
  DbgPrintf(2, " device info endpoint address bulk in = %d", rec->bBulkInEndpoint);
  DbgPrintf(2, " device info endpoint address bulk out = %d", rec->bBulkOutEndpoint);
  DbgPrintf(2, " device info endpoint address interrupt in = %d", rec->bInterruptInEndpoint);
  DbgPrintf(2, " device info bulk max transfer size = %d", int(rec->dwMaxBulkTransfer));
  return rec;
}

}  // namespace

bool ReadQnlDeviceFile(QnlDeviceFileEntry *entry) { return ReadServiceEntry(entry); }

// The descriptor is non-blocking so that TransportResume can read it when no abort was signalled.
// If it cannot be created, an abort is noticed where the flag is tested, while waits in progress
// run to their time limit.
CQNIO_DIRECTLINK::CQNIO_DIRECTLINK() : IoObject() {
  m_iWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_iWakeFd < 0) DbgPrintf(1, "eventfd: %s", strerror(errno));
}

// The client polls the wake-up descriptor, so it is closed after the client is gone.
CQNIO_DIRECTLINK::~CQNIO_DIRECTLINK() {
  TerminateDevice();
  delete m_pClient;
  m_pClient = nullptr;
  if (m_iWakeFd >= 0) close(m_iWakeFd);
}

// Both flags are set before the descriptor is written, so a thread woken by it already sees the
// abort and the reconnect that may be due. The descriptor then stays readable and ends every later
// wait until TransportResume.
void CQNIO_DIRECTLINK::TransportAbort() {
  m_blReconnectDue.store(true);
  m_blWoken.store(true);
  if (m_iWakeFd < 0) return;
  uint64_t one = 1;
  if (write(m_iWakeFd, &one, sizeof one) != ssize_t(sizeof one)) DbgPrintf(1, "eventfd write: %s", strerror(errno));
}

void CQNIO_DIRECTLINK::TransportResume() {
  if (m_iWakeFd >= 0) {
    uint64_t count = 0;
    // One read takes the whole count, however many aborts were signalled. Without any the read
    // fails with EAGAIN, which ends the loop.
    while (read(m_iWakeFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
  // The due reconnect is left standing; only a successful Reconnect clears it.
  m_blWoken.store(false);
}

// True means the caller may go on, not that a connection exists. A socket lost without an abort is
// not reopened here, and the transfer that follows reports it. It is called where an exchange
// begins, since a new connection in the middle would separate data or status from their command.
bool CQNIO_DIRECTLINK::Reconnect() {
  if (!m_blReconnectDue.load() || TransfersAborted() || !blConnected || !m_pClient || m_pClient->IsOpen())
    return true;
  const KzDrvDeviceInformation &info = DeviceInformation();
  char address[sizeof(info.szServiceAddress)];
  char serial[sizeof(info.szSerialNumber)];
  CopyText(address, sizeof(address), info.szServiceAddress);
  CopyText(serial, sizeof(serial), info.szSerialNumber);
  DbgPrintf(1, "CQNIO_DIRECTLINK: connecting again after an abort");
  // The service may still hold the connection the abort dropped and answer
  // busy until it notices: a busy answer is tried again for a short while.
  const uint64_t until = NowMs() + kReconnectBusyMs;
  while (!m_pClient->Connect(address, info.wServicePort, info.Address.usb.wVendorId, info.Address.usb.wProductId,
                             serial, 3)) {
    // Only a busy answer is worth another try; another failure, the end of the time or a new abort
    // gives up.
    if (m_pClient->LastGreeting() != QN_GREETING_BUSY || NowMs() >= until || TransfersAborted()) return false;
    // There is no socket to watch, so this is a pause that an abort cuts short.
    WaitSocket(-1, 0, kReconnectPauseMs, m_iWakeFd);
  }
  // Cleared on success only, so a failed attempt is repeated with the next command. Endpoints and
  // piece size live in the client object and outlast the connection.
  m_blReconnectDue.store(false);
  return true;
}

// Returns true even without a device; the empty list and a count of 0 say so. The accept function
// is not consulted. A record found while list is null is freed here.
bool CQNIO_DIRECTLINK::GetDeviceList(KzDrvDeviceInformation **list, uint32_t *count, KzIoAcceptDevice) {
  DbgPrintf(2, "=>CQNIO_DIRECTLINK::GetDeviceList");
  if (list) *list = nullptr;
  if (count) *count = 0;
  KzDrvDeviceInformation *rec = ListServiceDevice();
  if (rec && list) {
    *list = rec;
    if (count) *count = 1;
  } else {
    delete[] rec;
  }
  DbgPrintf(2, "<=CQNIO_DIRECTLINK::GetDeviceList");
  return true;
}

// The caller owns the returned object; after a failed start the half-built one is deleted here,
// which also closes its client.
IoObject *CQNIO_DIRECTLINK::Create(KzDrvDeviceInformation *info) {
  CQNIO_DIRECTLINK *io = new (std::nothrow) CQNIO_DIRECTLINK;
  if (io && !io->InitializeDevice(info)) {
    delete io;
    io = nullptr;
  }
  return io;
}

// Replaces an earlier client by a new one connected from the record, so it can be called again on
// the same object. A null record drops the old client and fails.
bool CQNIO_DIRECTLINK::InitializeDevice(KzDrvDeviceInformation *info) {
  DbgPrintf(2, "=>CQNIO_DIRECTLINK::InitializeDevice");
  blConnected = 0;
  if (m_pClient) {
    if (m_pClient->IsOpen()) m_pClient->Disconnect();
    delete m_pClient;
    m_pClient = nullptr;
  }
  bool ok = false;
  if (info) m_pClient = new (std::nothrow) CQNClient_DIRECTLINK;
  if (m_pClient) {
    char address[sizeof(info->szServiceAddress)];
    char serial[sizeof(info->szSerialNumber)];
    CopyText(address, sizeof(address), info->szServiceAddress);
    CopyText(serial, sizeof(serial), info->szSerialNumber);
    if (m_pClient->Connect(address, info->wServicePort, info->Address.usb.wVendorId, info->Address.usb.wProductId,
                           serial, 3)) {
      // The client gets its endpoints, piece size and abort signals before blConnected lets the
      // Transport methods use it.
      m_pClient->SetEndpoints(info->bBulkInEndpoint, info->bBulkOutEndpoint, info->bInterruptInEndpoint);
      m_pClient->SetMaxBulkIn(info->dwMaxBulkTransfer);
      m_pClient->SetWakeFd(m_iWakeFd, &m_blWoken);
      blConnected = 1;
      ok = IoObject::InitializeDevice(info);
    } else {
      delete m_pClient;
      m_pClient = nullptr;
      SetStatus(KZ_NO_SCANNER);
    }
  }
  DbgPrintf(2, "<=CQNIO_DIRECTLINK::InitializeDevice");
  return ok;
}

// Closes the connection but keeps the client object; blConnected at 0 makes the Transport methods
// refuse it. The destructor or the next InitializeDevice deletes it.
bool CQNIO_DIRECTLINK::TerminateDevice() {
  DbgPrintf(2, "=>CQNIO_DIRECTLINK::TerminateDevice");
  if (m_pClient && m_pClient->IsOpen()) m_pClient->Disconnect();
  blConnected = 0;
  IoObject::TerminateDevice();
  DbgPrintf(2, "<=CQNIO_DIRECTLINK::TerminateDevice");
  return true;
}

// Does not contact the service, so true says nothing about the connection; a lost link shows up in
// the next transfer.
bool CQNIO_DIRECTLINK::CheckDevice() { return true; }

// Adds logging and the connection test around the base class. A command that is not null must have
// at least 12 readable bytes, because all of them are logged.
bool CQNIO_DIRECTLINK::DoIo(uint8_t *command, uint8_t *data, uint32_t inLen, uint32_t outLen) {
  if (command == nullptr) return IoObject::DoIo(command, data, inLen, outLen);  // refused there
  const uint8_t *c = command;
  DbgPrintf(2,
            "=>CQNIO_DIRECTLINK::DoIo  cmd=0x%02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X",
            c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
  bool ok;
  if (!blConnected || !m_pClient) {
    DbgPrintf(1, "Not connected.");
    SetStatus(KZ_SYSTEM_ERROR);
    ok = false;
  } else {
    ok = IoObject::DoIo(command, data, inLen, outLen);
  }
  DbgPrintf(2, "<=CQNIO_DIRECTLINK::DoIo ret=%d", ok ? 1 : 0);
  return ok;
}

// Begins an exchange, which makes it a place where a connection lost to an abort may be replaced.
// Returns len, or the client's KZ_IO_* result.
int CQNIO_DIRECTLINK::TransportCommandOut(const uint8_t *command, uint32_t len, uint32_t timeoutMs) {
  if (!blConnected || !m_pClient || !Reconnect()) {
    DbgPrintf(1, "Not connected.");
    return KZ_IO_NO_DEVICE;
  }
  if (!m_pClient->Io(0, const_cast<uint8_t *>(command), len, nullptr, timeoutMs)) return m_pClient->LastIoResult();
  return int(len);
}

// Passes moved on, so a device that delivers less than asked is a success with the smaller count.
int CQNIO_DIRECTLINK::TransportDataIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  if (!blConnected || !m_pClient) {
    DbgPrintf(1, "Not connected.");
    return KZ_IO_NO_DEVICE;
  }
  uint32_t moved = 0;
  if (!m_pClient->Io(1, data, len, &moved, timeoutMs)) return m_pClient->LastIoResult();
  return int(moved);
}

int CQNIO_DIRECTLINK::TransportDataOut(const uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  if (!blConnected || !m_pClient) {
    DbgPrintf(1, "Not connected.");
    return KZ_IO_NO_DEVICE;
  }
  // The count can be left out because a transfer that is not confirmed in full fails.
  if (!m_pClient->Io(2, const_cast<uint8_t *>(data), len, nullptr, timeoutMs)) return m_pClient->LastIoResult();
  return int(len);
}

int CQNIO_DIRECTLINK::TransportStatusIn(uint8_t *status, uint32_t len, uint32_t timeoutMs) {
  if (!blConnected || !m_pClient) {
    DbgPrintf(1, "Not connected.");
    return KZ_IO_NO_DEVICE;
  }
  // The null count makes a short status a failure instead of leaving part of the buffer unset.
  if (!m_pClient->Io(1, status, len, nullptr, timeoutMs)) return m_pClient->LastIoResult();
  return int(len);
}

// Asks for a 20-byte record by bulk in and hands out its bytes 4 to 11. out must hold 8 bytes and
// is zero after a failure.
bool CQNIO_DIRECTLINK::GetButtonStatus(uint8_t *out) {
  DbgPrintf(2, "=>CQNIO_DIRECTLINK::GetButtonStatus");
  if (!out) {
    SetStatus(KZ_PARAMETER_ERROR);
    DbgPrintf(2, "<=CQNIO_DIRECTLINK::GetButtonStatus");
    return false;
  }
  memset(out, 0, 8);
  uint8_t record[20] = {0};
  // The report travels on the exchange's bulk-in pipe: never inside another
  // thread's exchange.
  ExchangeLockStart();
  // Reconnect runs under the lock as well, so the socket is not replaced during another thread's
  // exchange. The tests are one expression without an early return, so the lock is released on
  // each path.
  bool ok = blConnected && m_pClient && Reconnect() && m_pClient->Io(1, record, sizeof(record), nullptr, IoTimeoutMs());
  ExchangeLockEnd();
  if (ok) {
    memcpy(out, record + 4, 8);
  } else {
    SetStatus(KZ_SYSTEM_ERROR);
  }
  DbgPrintf(2, "<=CQNIO_DIRECTLINK::GetButtonStatus");
  return ok;
}

}  // namespace kz
