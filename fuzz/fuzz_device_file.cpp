// libFuzzer target: the virtual-scanner service's device file. The input is
// the file: the JSON reader on its own (loading and looking up the file's
// keys and paths with members and indexes), then the whole reader of the
// transports (file checks, parse, field checks) on the file written into a
// private HOME.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "device/QNIOLinux_DirectLink.h"
#include "device/mJSONParser.h"

namespace {

std::string gFile;

bool IsLoopback(const char *a) { return strncmp(a, "127.", 4) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/kzfuzzhomeXXXXXX";
  const char *home = mkdtemp(tmpl);
  if (!home) abort();
  std::string h = home;
  mkdir((h + "/Documents").c_str(), 0700);
  mkdir((h + "/Documents/QNL").c_str(), 0700);
  gFile = h + "/Documents/QNL/QNL.json";
  setenv("HOME", home, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kz;
  if (size > KZ_JSON_MAX_TEXT + 16) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  {
    mJSONParser parser;
    long pos = -1;
    if (parser.Load(text.c_str(), &pos)) {
      static const char *const kPaths[] = {"VendorName", "ProductName", "SerialNo", "VID", "PID", "IpAddr",
                                           "ScSiPort", "DeviceType", "a.b", "a[0]", "a[1].b[2]", "[0]", "",
                                           "a..b", "a[", "a[99999999999]"};
      for (const char *path : kPaths) {
        char *value = nullptr;
        int type = 0;
        if (parser.GetKeyValue(path, &value, &type) && !value) __builtin_trap();
      }
    } else if (pos < 0 && text[0] && strlen(text.c_str()) <= KZ_JSON_MAX_TEXT) {
      __builtin_trap();  // a refused non-empty text names where it stopped
    }
  }

  int fd = open(gFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  size_t put = 0;
  while (put < size) {
    ssize_t w = write(fd, data + put, size - put);
    if (w <= 0) break;
    put += size_t(w);
  }
  close(fd);
  QnlDeviceFileEntry e;
  memset(&e, 0xAA, sizeof(e));
  if (ReadQnlDeviceFile(&e)) {
    if (!memchr(e.szVendorName, 0, sizeof(e.szVendorName)) || !memchr(e.szProductName, 0, sizeof(e.szProductName)) ||
        !memchr(e.szSerialNo, 0, sizeof(e.szSerialNo)) || !memchr(e.szIpAddr, 0, sizeof(e.szIpAddr)))
      __builtin_trap();
    if (!IsLoopback(e.szIpAddr) || e.wPort == 0) __builtin_trap();
  }
  return 0;
}
