// libFuzzer target: the virtual-scanner service's device file. The input is
// the file: the JSON reader on its own (loading and looking up the file's
// keys and paths with members and indexes), then the whole reader of the
// transports (file checks, parse, field checks) on the file written into a
// private HOME.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "FuzzDeviceFile.h"
#include "device/mJSONParser.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/kzfuzzhomeXXXXXX";
  fuzzdevicefile::MakePrivateHome(tmpl);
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

  fuzzdevicefile::ReadAsDeviceFile(data, size);
  return 0;
}
