// libFuzzer target: what the classic driver reads from outside.
//
// The first input byte picks the reader; the rest is the outside bytes:
//   0  sense data of a check condition (22 or 32 bytes), through the sense
//      processing and the image read's merge of both sides;
//   1  an INQUIRY answer (its head and the rest as the device sends them),
//      through the two-step inquiry and both capability records;
//   2  a device description text, through parsing, matching and the
//      display name;
//   3  a configuration file, through the checked key-value reader.
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CDeviceDescription.h"
#include "CHelvane.h"
#include "InquiryAbility.h"
#include "IoObject.h"
#include "KzDrvState.h"
#include "log/DbgPrint.h"

namespace {

using namespace classic;

// Answers every data-in phase with the next bytes of the input (zeros when
// they run out), and a check condition when asked to.
class ReplayIo : public IoObject {
 public:
  ReplayIo(const uint8_t *data, size_t size, bool check) : data_(data), size_(size), check_(check) {}
  bool DoIo(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t) override {
    if (inLen) {
      memset(buffer, 0, inLen);
      size_t n = size_ - pos_ < inLen ? size_ - pos_ : inLen;
      memcpy(buffer, data_ + pos_, n);
      if (command[0] == CMD_REQUEST_SENSE) pos_ = 0;  // the same sense for every request
      else pos_ += n;
    }
    if (check_ && command[0] != CMD_REQUEST_SENSE) return RequestSense();
    return true;
  }
  bool GetButtonStatus(uint8_t *) override { return true; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
  bool check_;
};

void Sense(const uint8_t *data, size_t size) {
  ReplayIo io(data, size, true);
  std::vector<uint8_t> window(79, 0);
  if (size > 0) window[40] = data[0] & 3;
  if (size > 1) window[65] = data[1] & 0x40;
  io.SetWindow(window.data(), uint32_t(window.size()));
  io.StartScan(true, false);
  std::vector<uint8_t> front(4096), rear(4096);
  uint32_t out = 0;
  io.ReadImage(front.data(), rear.data(), uint32_t(front.size()), 0, &out);
  if (out > front.size()) __builtin_trap();
  io.ReadImage(front.data(), nullptr, 64, 0, &out);
  if (out > 64) __builtin_trap();
}

void InquiryAndAbility(const uint8_t *data, size_t size) {
  ReplayIo io(data, size, false);
  CHelvane model;
  pScanner = &model;
  memset(InquiryData, 0, sizeof InquiryData);
  if (io.Inquiry(InquiryData, kInquirySize)) {
    tagScannerAbility a;
    memset(&a, 0, sizeof a);
    InquiryToScannerAbility(InquiryData, &a);
    SCANNERABILITYEX x;
    InquiryToScannerAbilityEx(InquiryData, &x);
  }
  pScanner = nullptr;
}

void Description(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // up to the first zero, as a C caller passes it
  CDeviceDescription row(text.c_str());
  KzDrvDeviceInformation rec;
  memset(&rec, 0, sizeof rec);
  memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);
  row.CheckMatch(&rec);
  char name[256];
  CDeviceDescription::DisplayName(&rec, name);
  if (strnlen(name, sizeof name) == sizeof name) __builtin_trap();
  char description[256];
  row.GetDescriptionString(description);
}

bool Visit(void *, const char *key, const char *value) {
  if (strlen(key) > 255 || strlen(value) > 255) __builtin_trap();
  return true;
}

void ConfigFile(const uint8_t *data, size_t size) {
  static bool made = mkdir("/tmp/kzfuzzconf", 0700) == 0 || errno == EEXIST;
  (void)made;
  const char path[] = "/tmp/kzfuzzconf/KZLLD.conf";
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t w = write(fd, data, size);
  (void)w;
  close(fd);
  kz::VisitConfFile(path, Visit, nullptr);
  char value[256];
  kz::ReadConfFileValue(path, "ResetUSB", value, sizeof value, true);
  unsigned long n;
  kz::ParseDecimalNumber(value, &n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0] & 3;
  ++data, --size;
  switch (kind) {
    case 0: Sense(data, size); break;
    case 1: InquiryAndAbility(data, size); break;
    case 2: Description(data, size); break;
    default: ConfigFile(data, size); break;
  }
  return 0;
}
