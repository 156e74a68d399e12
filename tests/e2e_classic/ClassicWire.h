// Commands on the simulated scanner's wire as the classic tests expect them.
#ifndef KZ_TESTS_E2E_CLASSICWIRE_H
#define KZ_TESTS_E2E_CLASSICWIRE_H

#include <stdint.h>
#include <stdio.h>

#include <ostream>
#include <string>
#include <vector>

#include "ClassicScanner.h"

namespace e2e {

// One command as the test expects it on the wire.
struct Cmd {
  uint8_t opcode;
  uint8_t dataType;
  uint32_t length;
  bool operator==(const Cmd &o) const { return opcode == o.opcode && dataType == o.dataType && length == o.length; }
};

inline std::ostream &operator<<(std::ostream &os, const Cmd &c) {
  char b[48];
  snprintf(b, sizeof b, "{%02X type %02X len %u}", c.opcode, c.dataType, unsigned(c.length));
  return os << b;
}

inline std::vector<Cmd> Commands(const std::vector<sim::ClassicExchange> &log) {
  std::vector<Cmd> out;
  for (const sim::ClassicExchange &e : log) out.push_back({e.opcode, e.dataType, e.length});
  return out;
}

// The page commands of a log after its first media check (the job
// start's): V reserve, S scan, R image reads (one letter for a run of
// them), L release, M media check.
inline std::string PageCommands(const std::vector<sim::ClassicExchange> &log) {
  std::string s;
  bool started = false;
  for (const sim::ClassicExchange &e : log) {
    char c = 0;
    if (e.opcode == sim::kClReserveUnit) c = 'V';
    if (e.opcode == sim::kClScan) c = 'S';
    if (e.opcode == sim::kClRead && e.dataType == 0) c = 'R';
    if (e.opcode == sim::kClReleaseUnit) c = 'L';
    if (e.opcode == sim::kClMediaCheck) c = 'M';
    if (!c || (c == 'R' && !s.empty() && s.back() == 'R')) continue;
    if (started) s += c;
    started = started || c == 'M';
  }
  return s;
}

}  // namespace e2e

#endif
