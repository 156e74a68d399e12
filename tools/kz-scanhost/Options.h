// The command line of kz-scanhost: one table of options gives the parser
// and the --help text, so every option shows its default and its allowed
// values. Options take "--name VALUE" or "--name=VALUE"; the last one given
// counts.
#ifndef KZ_TOOLS_SCANHOST_OPTIONS_H
#define KZ_TOOLS_SCANHOST_OPTIONS_H

#include <string>

namespace scanhost {

constexpr const char *kProgram = "kz-scanhost";

struct Options {
  std::string lib;            // the driver library (required)
  std::string device;         // empty: the first scanner listed
  bool list = false;          // list the scanners and stop
  std::string out = ".";      // folder of the pages
  unsigned long res = 300;
  std::string mode = "color";  // color, gray, lineart
  std::string source = "flatbed";  // flatbed, feeder
  unsigned long pages = 0;    // feeder: 0 until the feeder is empty
  unsigned long width = 800;  // pixels a line (line art: rounded down to a multiple of 8)
  unsigned long lines = 1000;
  unsigned long block = 0;    // bytes a callback, 0 the whole page
  bool pageMode = false;
  // The classic driver (libkzdrv.so): the host serves a simulated scanner
  // on an in-process USB bus (run under umockdev-wrapper).
  bool simulate = false;
  unsigned long sheets = 3;   // sheets in the simulated feeder
};

enum class Action { Run, Help, Error };

struct Parsed {
  Action action = Action::Run;
  Options options;
  std::string error;  // Action::Error: what is wrong, naming the argument
};

Parsed ParseArguments(int argc, const char *const *argv);

// The --help text (to stdout).
std::string HelpText();

}  // namespace scanhost

#endif
