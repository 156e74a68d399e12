// What the libusb-0.1 build generation changes in the layers it shares with
// the reference build, chosen when the library is loaded: its inquiry reads
// no extended ability table and its log stamps lines with the process's
// processor time.
#include "KzGeneration.h"
#include "log/DbgPrint.h"

namespace kz {

namespace {

struct Generation01 {
  Generation01() {
    SelectGeneration(kGeneration01);
    gblDbgProcessorTimeStamp = true;
  }
} gGeneration01;

}  // namespace

}  // namespace kz
