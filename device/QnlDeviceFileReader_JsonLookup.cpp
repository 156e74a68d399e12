// The device-file reader of the older build generation: JsonLookup, each key
// asked for once as a presence test and once for its value.
#include <new>

#include "JsonLookup.h"
#include "QNIOLinux_DirectLink.h"

namespace kz {

namespace {

class JsonLookupDeviceFileReader : public QnlDeviceFileReader {
 public:
  bool Load(const char *text, long *errorPosition) override {
    return lookup_.Load(text, errorPosition) && lookup_.Loaded();
  }
  bool Get(const char *key, std::string *value) override {
    if (lookup_.Get(key, true).empty()) return false;
    *value = lookup_.GetJson(key);
    return true;
  }

 private:
  JsonLookup lookup_;
};

}  // namespace

QnlDeviceFileReader *NewQnlDeviceFileReader() { return new (std::nothrow) JsonLookupDeviceFileReader; }

}  // namespace kz
