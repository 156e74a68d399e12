// The module of kz-scanhost --simulate: a simulated classic scanner with a
// feeder of `sheets` sheets on an in-process USB bus (the process runs
// under umockdev-wrapper). Start gives null when there is no bus.
#ifndef KZ_TOOLS_SCANHOST_SIMULATEDBUS_H
#define KZ_TOOLS_SCANHOST_SIMULATEDBUS_H

#define KZ_SCANHOST_SIM_MODULE "libkz-scanhost-sim.so"

extern "C" {
void *KzHostStartSimulatedClassicScanner(unsigned sheets);
void KzHostStopSimulatedClassicScanner(void *bus);
}

#endif
