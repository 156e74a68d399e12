/*
 * Turns the command line into an Options value and prints the help, both from one table of rows.
 * Each row holds a pointer to the Options member it sets, so a new option needs a member and a row
 * but no parsing code. ParseArguments splits off name and value, Find picks the row, and Apply
 * checks the value and stores it; the first error ends the parse. HelpText walks the same rows, so
 * ranges, choices and defaults in the text are those in force.
 */
#include "Options.h"

#include <stdio.h>

#include <vector>

namespace scanhost {
namespace {

// The kind decides which member pointer of a row is used; Choice shares `text` with Text.
enum class Kind { Flag, Text, Choice, Number };

// Only the member pointer that fits `kind` is set and the other two are null, so code must switch
// on `kind` before using one. The four functions below build rows that keep this rule.
struct OptionRow {
  const char *name;   // "--res"
  const char *value;  // what the value is, for the help text ("DPI")
  Kind kind;
  const char *help;
  bool Options::*flag;
  std::string Options::*text;
  unsigned long Options::*number;
  std::vector<std::string> choices;  // Kind::Choice
  unsigned long min, max;             // Kind::Number
  const char *note;                   // after the range in the help text, or null
};

OptionRow Flag(const char *name, bool Options::*m, const char *help) {
  return OptionRow{name, nullptr, Kind::Flag, help, m, nullptr, nullptr, {}, 0, 0, nullptr};
}
OptionRow Text(const char *name, const char *value, std::string Options::*m, const char *help) {
  return OptionRow{name, value, Kind::Text, help, nullptr, m, nullptr, {}, 0, 0, nullptr};
}
OptionRow Choice(const char *name, const char *value, std::string Options::*m, std::vector<std::string> choices,
            const char *help) {
  return OptionRow{name, value, Kind::Choice, help, nullptr, m, nullptr, std::move(choices), 0, 0, nullptr};
}
OptionRow Number(const char *name, const char *value, unsigned long Options::*m, unsigned long min, unsigned long max,
            const char *help, const char *note = nullptr) {
  return OptionRow{name, value, Kind::Number, help, nullptr, nullptr, m, {}, min, max, note};
}

// Built on first use and kept, so the row pointers that Find returns stay valid.
const std::vector<OptionRow> &Table() {
  static const std::vector<OptionRow> table = {
      Text("--lib", "PATH", &Options::lib, "the driver library to load (required)"),
      Text("--device", "NAME", &Options::device, "the scanner to open, by its listed name"),
      Flag("--list", &Options::list, "list the scanners and stop"),
      Text("--out", "DIR", &Options::out, "folder of the pages (made when missing)"),
      Number("--res", "DPI", &Options::res, 50, 1200, "resolution"),
      Choice("--mode", "MODE", &Options::mode, {"color", "gray", "lineart"}, "image kind"),
      Choice("--source", "SOURCE", &Options::source, {"flatbed", "feeder"}, "where the paper is"),
      Number("--pages", "N", &Options::pages, 0, 100000, "pages from the feeder", "0: until the feeder is empty"),
      Number("--width", "PIXELS", &Options::width, 1, 20000, "pixels a line",
             "line art: rounded down to a multiple of 8"),
      Number("--lines", "N", &Options::lines, 1, 100000, "lines a page"),
      Number("--block", "BYTES", &Options::block, 0, 0x40000000, "bytes a callback", "0: the whole page"),
      Flag("--page-mode", &Options::pageMode, "one scan start per sheet"),
      Flag("--simulate", &Options::simulate,
           "classic driver: scan from a simulated scanner on an in-process USB bus (under umockdev-wrapper)"),
      Number("--sheets", "N", &Options::sheets, 0, 1000, "sheets in the simulated feeder"),
  };
  return table;
}

std::string Join(const std::vector<std::string> &v, const char *last) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    // `last` replaces the comma before the final item: three choices give "color, gray or
    // lineart", two give "flatbed or feeder".
    if (i) s += i + 1 == v.size() ? last : ", ";
    s += v[i];
  }
  return s;
}

std::string DefaultOf(const OptionRow &s) {
  // Reads a default-constructed Options, so the help follows a changed initial value by itself.
  static const Options defaults;
  switch (s.kind) {
    case Kind::Flag: return defaults.*s.flag ? "on" : "off";
    case Kind::Number: return std::to_string(defaults.*s.number);
    default: {
      const std::string &v = defaults.*s.text;
      if (!v.empty()) return v;
      // The empty device name has a meaning worth showing; other empty texts, such as --lib, give
      // no default in the help.
      if (s.text == &Options::device) return "the first one listed";
      return "";
    }
  }
}

bool ParseNumber(const std::string &text, unsigned long *out) {
  // Ten digits are enough for the largest limit, 0x40000000 = 1073741824, and keep the sum below
  // from overflowing a 64-bit unsigned long. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return false;
  unsigned long v = 0;
  for (char c : text) {
    // Signs, spaces and hex prefixes are refused here, and *out is left untouched.
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  *out = v;
  return true;
}

const OptionRow *Find(const std::string &name) {
  for (const OptionRow &s : Table())
    if (name == s.name) return &s;
  return nullptr;
}

// Sets the option from its value; false with *why naming what is wrong.
bool Apply(const OptionRow &s, const std::string &value, Options *o, std::string *why) {
  switch (s.kind) {
    case Kind::Flag: o->*s.flag = true; return true;
    case Kind::Text:
      if (value.empty()) {
        *why = std::string(s.name) + ": the value is empty";
        return false;
      }
      o->*s.text = value;
      return true;
    case Kind::Choice:
      for (const std::string &c : s.choices)
        if (value == c) {
          o->*s.text = value;
          return true;
        }
      *why = std::string(s.name) + ": \"" + value + "\" is not one of " + Join(s.choices, " or ");
      return false;
    case Kind::Number: {
      unsigned long v = 0;
      // Both limits are included: --res accepts 50 and 1200 and refuses 49. Nothing is stored when
      // the check fails.
      if (!ParseNumber(value, &v) || v < s.min || v > s.max) {
        *why = std::string(s.name) + ": \"" + value + "\" is not a number from " + std::to_string(s.min) + " to " +
               std::to_string(s.max);
        return false;
      }
      o->*s.number = v;
      return true;
    }
  }
  return false;
}

Parsed Fail(std::string why) {
  Parsed p;
  p.action = Action::Error;
  p.error = std::move(why);
  return p;
}

}  // namespace

// Options are applied in order, so a repeated one keeps its last value. --help returns at once,
// before the check for --lib, but an error in an earlier argument wins over it.
Parsed ParseArguments(int argc, const char *const *argv) {
  Parsed p;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      p.action = Action::Help;
      return p;
    }
    const size_t eq = arg.find('=');
    // The split is at the first '=', so --out=/a=b gives the value "/a=b". Only names with two
    // dashes can carry a value this way.
    const bool inlineValue = arg.rfind("--", 0) == 0 && eq != std::string::npos;
    const std::string name = inlineValue ? arg.substr(0, eq) : arg;
    const OptionRow *s = Find(name);
    if (!s) {
      if (arg.rfind("-", 0) == 0) return Fail("unknown option " + name);
      return Fail("unexpected argument \"" + arg + "\"");
    }
    std::string value;
    if (s->kind == Kind::Flag) {
      if (inlineValue) return Fail(name + " takes no value");
    } else if (inlineValue) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      // The next argument is used as it stands, even if it begins with a dash, and ++i keeps the
      // loop from reading it again as an option.
      value = argv[++i];
    } else {
      return Fail(name + " needs a value (" + s->value + ")");
    }
    std::string why;
    if (!Apply(*s, value, &p.options, &why)) return Fail(why);
  }
  Options &o = p.options;
  // These checks wait until the loop is done because options come in any order: --mode may follow
  // --width.
  if (o.lib.empty()) return Fail("--lib is needed: the driver library to load");
  if (o.mode == "lineart") {
    // Clears the low three bits: 1275 becomes 1272, and 7 becomes 0, which is refused.
    o.width &= ~7ul;
    if (o.width == 0) return Fail("--width: line art needs at least 8 pixels");
  }
  return p;
}

std::string HelpText() {
  std::string s;
  s += std::string("usage: ") + kProgram + " --lib PATH [options]\n\n";
  s += "Loads a KZ driver library, lists the scanners it finds, opens one and runs\n"
       "one scan job, writing every page as a PNM file (P6 colour, P5 grey, P4 line\n"
       "art) into the output folder.\n\n";
  s += "Options (--name VALUE or --name=VALUE):\n";
  for (const OptionRow &o : Table()) {
    std::string head = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : std::string());
    // The help text starts at column 20. "  --res DPI" has 11 characters and is padded; a head of
    // 20 or more puts its text on the next line, indented by 20.
    if (head.size() < 20) head.resize(20, ' ');
    else head += "\n" + std::string(20, ' ');
    std::string text = o.help;
    // The parts are added in a fixed order, as in "pages from the feeder, 0 to 100000 (0: until
    // the feeder is empty)", with the default last.
    if (o.kind == Kind::Choice) text += ": " + Join(o.choices, " or ");
    if (o.kind == Kind::Number) text += ", " + std::to_string(o.min) + " to " + std::to_string(o.max);
    if (o.note) text += std::string(" (") + o.note + ")";
    const std::string def = DefaultOf(o);
    if (!def.empty()) text += "; default: " + def;
    s += head + text + "\n";
  }
  s += "  --help, -h        this text\n\n";
  s += "Progress goes to stderr when stderr is a terminal. Exit status: 0 done,\n"
       "1 the driver or the scan failed, 2 wrong arguments, 130 interrupted.\n";
  return s;
}

}  // namespace scanhost
