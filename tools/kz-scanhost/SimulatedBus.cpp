// The simulated classic scanner on an in-process USB bus, as a module that
// kz-scanhost loads only for --simulate, so the host's other roads carry
// none of the bus's libraries.
#include <memory>

#include "ClassicScanner.h"
#include "SimulatedBus.h"
#include "UmockdevBus.h"

namespace {

struct SimulatedBus {
  std::unique_ptr<sim::ClassicUsbScanner> scanner;
  std::unique_ptr<sim::UmockdevBus> bus;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void *KzHostStartSimulatedClassicScanner(unsigned sheets) {
  sim::ClassicProfile profile = sim::ClassicProfile::Reference();
  profile.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{62, 0x90}});  // flatbed and feeder
  profile.imageFromWindow = true;
  std::vector<uint8_t> calibration(32, 0);
  calibration[4] = 3;  // no calibration needed
  profile.records[{0x60, 0xFFFF}] = calibration;
  profile.feederSheets = int(sheets);
  auto s = std::make_unique<SimulatedBus>();
  s->scanner = std::make_unique<sim::ClassicUsbScanner>(profile);
  s->bus = std::make_unique<sim::UmockdevBus>();
  if (!s->bus->Valid() || s->bus->AddDevice(*s->scanner).empty()) return nullptr;
  return s.release();
}

extern "C" __attribute__((visibility("default"))) void KzHostStopSimulatedClassicScanner(void *bus) {
  SimulatedBus *s = static_cast<SimulatedBus *>(bus);
  if (!s) return;
  s->bus.reset();  // the scanner outlives the bus that serves it
  delete s;
}
