// Commands on the simulated scanner's wire as the classic tests expect them.
#ifndef KZ_TESTS_E2E_CLASSICWIRE_H
#define KZ_TESTS_E2E_CLASSICWIRE_H

#include <stdint.h>
#include <stdio.h>

#include <ostream>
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

}  // namespace e2e

#endif
