// The simulated classic scanner's device core behind an in-process classic
// transport (no USB): every command goes to sim::ClassicDevice, a check
// condition runs the command layer's own sense request. Serves the
// benchmarks and the tests that run the classic engine in the test process.
#ifndef KZ_TESTS_SUPPORT_CLASSICDEVICEIO_H
#define KZ_TESTS_SUPPORT_CLASSICDEVICEIO_H

#include <string.h>

#include <vector>

#include "ClassicScanner.h"
#include "IoObject.h"
#include "kzdrv.h"

// The scan exports of the classic driver, called in process.
namespace classic {
extern "C" {
int InitializeDriver();
int TerminateDriver();
int StartScanJob();
int StartScan();
int StopScan();
int EndScanJob();
void DoCancel();
int ReadScanEx2(IOStatus2 *);
int SetScanParameter(tagScanParameter *);
int GetMicrData(::T_MICR_DATA *);
int GeneralOperation(unsigned char, unsigned short, unsigned, unsigned short, void *);
}
}  // namespace classic

namespace classictest {

class ClassicDeviceIo : public classic::IoObject {
 public:
  explicit ClassicDeviceIo(const sim::ClassicProfile &p) : device_(p) {}
  bool DoIo(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t outLen) override {
    if (command[0] == classic::CMD_REQUEST_SENSE) {
      std::vector<uint8_t> s = sim::ClassicSenseBytes(sense_);
      memcpy(buffer, s.data(), inLen < s.size() ? inLen : s.size());
      return true;
    }
    if (command[0] == classic::CMD_SCAN) ++scans_;
    if (command[0] == classic::CMD_READ && command[2] == 0 && ImageRead(command, buffer, inLen)) return true;
    std::vector<uint8_t> out(buffer, buffer + outLen);
    sim::ClassicDevice::Result r = device_.Execute(command, out);
    if (inLen) memcpy(buffer, r.data.data(), inLen < r.data.size() ? inLen : r.data.size());
    if (!r.check) return true;
    sense_ = r.sense;
    return RequestSense();
  }
  bool GetButtonStatus(uint8_t *out) override {
    memset(out, 0, 7);
    return true;
  }
  // SCAN commands so far.
  uint32_t Scans() const { return scans_; }

 protected:
  // An image READ served without the device core; false: the core serves it.
  virtual bool ImageRead(const uint8_t *, uint8_t *, uint32_t) { return false; }
  sim::ClassicDevice device_;

 private:
  sim::ClassicSense sense_;
  uint32_t scans_ = 0;
};

}  // namespace classictest

#endif
