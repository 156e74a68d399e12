// The device-file reader of the reference build generation: mJSONParser.
#include <new>

#include "QNIOLinux_DirectLink.h"
#include "mJSONParser.h"

namespace kz {

namespace {

class MJsonDeviceFileReader : public QnlDeviceFileReader {
 public:
  bool Load(const char *text, long *errorPosition) override { return parser_.Load(text, errorPosition); }
  bool Get(const char *key, std::string *value) override {
    char *v = nullptr;
    int type = 0;
    // A key counts as absent when the lookup fails and also when it succeeds but leaves v null.
    // The null test has to precede this assignment, since a std::string cannot be assigned from a
    // null pointer.
    if (!parser_.GetKeyValue(key, &v, &type) || !v) return false;
    *value = v;
    return true;
  }

 private:
  mJSONParser parser_;
};

}  // namespace

QnlDeviceFileReader *NewQnlDeviceFileReader() { return new (std::nothrow) MJsonDeviceFileReader; }

}  // namespace kz
