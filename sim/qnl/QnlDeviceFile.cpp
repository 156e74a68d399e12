// The service's device file: one JSON object of string members, written
// over several lines the way the service lays it out.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QnlService.h"

namespace sim {

namespace {

std::string JsonString(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof(esc), "\\u%04X", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Makes one level only, so parents must be created first. A path that already exists counts as
// success.
bool MakeDir(const std::string &path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

}  // namespace

std::string QnlDeviceFilePath(const std::string &home) { return home + "/Documents/QNL/QNL.json"; }

QnlDeviceFile DeviceFileFor(const UsbFunction &function, uint16_t port) {
  QnlDeviceFile f;
  const UsbDescriptors &d = function.Descriptors();
  auto text = [&](uint8_t index) {
    auto it = d.strings.find(index);
    // Index 0 in a descriptor means no string, while entry 0 of the map holds the language list,
    // so it must not be returned as text.
    return index && it != d.strings.end() ? it->second : std::string();
  };
  // A shorter descriptor leaves these fields at their defaults. The ids are low byte first: 34 12
  // reads as 0x1234.
  if (d.device.size() >= 18) {
    f.vid = uint16_t(d.device[8] | (d.device[9] << 8));
    f.pid = uint16_t(d.device[10] | (d.device[11] << 8));
    f.vendorName = text(d.device[14]);
    f.productName = text(d.device[15]);
    f.serialNo = text(d.device[16]);
  }
  f.port = port;
  return f;
}

std::string QnlDeviceFileText(const QnlDeviceFile &f) {
  char ids[64];
  snprintf(ids, sizeof(ids), "  \"VID\" : \"%04X\",\r\n  \"PID\" : \"%04X\",\r\n", f.vid, f.pid);
  std::string s = "{\r\n";
  s += "  \"VendorName\" : " + JsonString(f.vendorName) + ",\r\n";
  s += "  \"ProductName\" : " + JsonString(f.productName) + ",\r\n";
  s += "  \"SerialNo\" : " + JsonString(f.serialNo) + ",\r\n";
  s += ids;
  s += "  \"IpAddr\" : " + JsonString(f.ipAddr) + ",\r\n";
  s += "  \"ScSiPort\" : \"" + std::to_string(f.port) + "\"";
  // A negative type leaves the member out. The comma is written here, so the object has no
  // trailing one without it.
  if (f.deviceType >= 0) s += ",\r\n  \"DeviceType\" : \"" + std::to_string(f.deviceType) + "\"";
  s += "\r\n}\r\n";
  return s;
}

bool WriteQnlDeviceFile(const std::string &home, const QnlDeviceFile &file) {
  if (!MakeDir(home + "/Documents") || !MakeDir(home + "/Documents/QNL")) return false;
  std::string path = QnlDeviceFilePath(home);
  // Writing beside the target and renaming means a reader finds the old file or the complete new
  // one.
  std::string tmp = path + ".tmp";
  FILE *fp = fopen(tmp.c_str(), "wb");
  if (!fp) return false;
  std::string text = QnlDeviceFileText(file);
  bool ok = fwrite(text.data(), 1, text.size(), fp) == text.size();
  // fclose stands first so that it runs even after a failed write; it can also report buffered
  // data that did not reach the file.
  ok = (fclose(fp) == 0) && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace sim
