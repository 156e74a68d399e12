// libFuzzer target: the virtual-scanner service's device file as the
// libusb-0.1 generation reads it. The input is the file: JsonLookup on its
// own (load, look-ups of the file's keys and of paths with members and
// indexes, the tree written back, deletions), then the whole reader of the
// transports on the file written into a private HOME.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "FuzzDeviceFile.h"
#include "device/JsonLookup.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/kzfuzzhome01XXXXXX";
  fuzzdevicefile::MakePrivateHome(tmpl);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kz;
  if (size > KZ_JSON_LOOKUP_MAX_TEXT + 16) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  {
    JsonLookup j;
    long pos = -1;
    bool ok = j.Load(text, &pos);
    // Success reports position 0; a failure its place, which is 0 as well
    // when the first byte is already wrong.
    if (ok && pos != 0) __builtin_trap();
    if (!ok && (pos < 0 || size_t(pos) > size)) __builtin_trap();
    if (ok && j.Loaded()) {
      static const char *const kPaths[] = {"VendorName", "ProductName", "SerialNo", "VID", "PID", "IpAddr",
                                           "ScSiPort", "DeviceType", "a.b", "a[0]", "a[1].b[2]", "[0]", "",
                                           "a..b", "a[", "a[]", "a[99999999999]"};
      for (const char *path : kPaths) {
        std::string v;
        int type = -1;
        if (j.GetCheck(path, &v, &type, true) && (type < 1 || type > 6)) __builtin_trap();
        j.GetJson(path);
      }
      std::string dumped = j.Dump();
      JsonLookup again;
      long p2 = -1;
      again.Load(dumped, &p2);
      j.GetXml("r");
      j.DeleteKey("a", false);
      j.DeleteKey("a[0]", false);
      j.Dump();
    }
  }

  fuzzdevicefile::ReadAsDeviceFile(data, size);
  return 0;
}
