// libFuzzer target: the direct link's reading of the service's replies. The
// input is everything the service sends on the connection (reply headers
// and the data behind them); the client's transfers run over one end of a
// socket pair whose other end holds the input and then closes. Also the
// greeting verdict and the configuration-descriptor walk of the listing.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "device/QNIOLinux_DirectLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kz;
  if (size < 4 || size > 65536) return 0;
  // The first four bytes steer the client; the rest is the service's side.
  const uint8_t steer0 = data[0], steer1 = data[1];
  const uint16_t want = uint16_t(data[2] | (data[3] << 8));
  const uint8_t *wire = data + 4;
  const size_t wireSize = size - 4;

  {  // greeting text
    char text[128];
    size_t n = wireSize < sizeof(text) - 1 ? wireSize : sizeof(text) - 1;
    memcpy(text, wire, n);
    text[n] = 0;
    QNGreetingVerdict(text, 0x1234, 0x00AB, steer0 & 1 ? "SIM0001" : "");
  }
  {  // configuration descriptor of the listing
    uint8_t in = 0xEE, out = 0xEE, intr = 0xEE;
    QNFindEndpoints(wire, wireSize, &in, &out, &intr);
    if (in > 15 || out > 15 || intr > 15) __builtin_trap();
  }

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  int sndbuf = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &sndbuf, sizeof(sndbuf));
  size_t put = 0;
  while (put < wireSize) {
    ssize_t w = write(fds[1], wire + put, wireSize - put);
    if (w <= 0) break;
    put += size_t(w);
  }
  shutdown(fds[1], SHUT_WR);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL, 0) | O_NONBLOCK);

  CQNClient_DIRECTLINK client;
  client.iSocket = fds[0];  // the client closes it
  client.SetEndpoints(1, 2, 3);
  client.SetMaxBulkIn(steer1 & 1 ? 65536 : 0);
  std::vector<uint8_t> buf(want ? want : 1);
  constexpr uint32_t kWaitMs = 20;
  for (int op = 0; op < 8 && client.IsOpen(); ++op) {
    const uint32_t len = uint32_t(buf.size());
    switch ((steer0 >> (op % 4 * 2)) & 3) {
      case 0: {
        uint32_t moved = 0xFFFFFFFF;
        if (client.Io(1, buf.data(), len, &moved, kWaitMs) && moved > len) __builtin_trap();
        break;
      }
      case 1:
        client.Io(1, buf.data(), len < 3 ? len : 3, nullptr, kWaitMs);
        break;
      case 2: {
        uint8_t cmd[12] = {0xE6};
        client.Io(op & 1 ? 0 : 2, cmd, sizeof(cmd), nullptr, kWaitMs);
        break;
      }
      default: {
        uint8_t head[9];
        client.GetDescriptor(0x0200, head, sizeof(head), kWaitMs);
        break;
      }
    }
  }
  close(fds[1]);
  return 0;
}
