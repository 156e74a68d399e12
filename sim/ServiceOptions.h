// What the stand-in service programs share: the options that shape the
// simulated scanner they serve, and their wait for SIGINT or SIGTERM.
#ifndef KZ_SIM_SERVICEOPTIONS_H
#define KZ_SIM_SERVICEOPTIONS_H

#include <string>

#include "ScannerModel.h"

namespace sim {

// A number of the given base no larger than max, the whole text.
bool ParseNumber(const char *text, int base, unsigned long max, unsigned long *out);

// --vid HEX, --pid HEX, --serial S, --vendor S, --product S, --sheets N,
// --lines N and --bytes-per-line N, on the reference scanner.
class ScannerOptions {
 public:
  static const char *Usage() {
    return "[--vid HEX] [--pid HEX] [--serial S] [--vendor S] [--product S]\n"
           "          [--sheets N] [--lines N] [--bytes-per-line N]";
  }
  enum Taken { Not, Yes, BadValue };
  Taken Take(const std::string &name, const char *value);
  // The profile with its feeder of sheets of the given lines.
  Profile Build() const;

 private:
  Profile profile_ = Profile::Reference();
  unsigned long sheets_ = profile_.sheets.size(), lines_ = 100;
};

// SIGINT and SIGTERM are caught from here on (before the program tells
// that it is ready); WaitForStopSignal returns when one came.
void CatchStopSignals();
void WaitForStopSignal();

}  // namespace sim

#endif
