// The part of the device-file fuzz targets that both build generations
// share: a private HOME that holds the virtual-scanner service's device file,
// and the whole reader of the transports run on the input written there.
#ifndef FUZZ_FUZZDEVICEFILE_H
#define FUZZ_FUZZDEVICEFILE_H

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "device/QNIOLinux_DirectLink.h"

namespace fuzzdevicefile {

inline std::string &DeviceFilePath() {
  static std::string path;
  return path;
}

// Makes a private HOME (from the mkdtemp template) with the service's folder
// and points HOME at it.
inline void MakePrivateHome(char *tmpl) {
  const char *home = mkdtemp(tmpl);
  if (!home) abort();
  std::string h = home;
  mkdir((h + "/Documents").c_str(), 0700);
  mkdir((h + "/Documents/QNL").c_str(), 0700);
  DeviceFilePath() = h + "/Documents/QNL/QNL.json";
  setenv("HOME", home, 1);
}

// Writes the input as the device file and reads it as the transports do: an
// accepted entry has terminated texts and a loopback address with a port.
inline void ReadAsDeviceFile(const uint8_t *data, size_t size) {
  int fd = open(DeviceFilePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t put = 0;
  while (put < size) {
    ssize_t w = write(fd, data + put, size - put);
    if (w <= 0) break;
    put += size_t(w);
  }
  close(fd);
  kz::QnlDeviceFileEntry e;
  memset(&e, 0xAA, sizeof(e));
  if (kz::ReadQnlDeviceFile(&e)) {
    if (!memchr(e.szVendorName, 0, sizeof(e.szVendorName)) || !memchr(e.szProductName, 0, sizeof(e.szProductName)) ||
        !memchr(e.szSerialNo, 0, sizeof(e.szSerialNo)) || !memchr(e.szIpAddr, 0, sizeof(e.szIpAddr)))
      __builtin_trap();
    if (strncmp(e.szIpAddr, "127.", 4) != 0 || e.wPort == 0) __builtin_trap();
  }
}

}  // namespace fuzzdevicefile

#endif
