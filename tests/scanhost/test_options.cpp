// The command line of kz-scanhost: a table of argument lists and what the
// parser makes of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"

namespace {

using scanhost::Action;
using scanhost::Options;

// Every field, so one row can check any of them.
std::string Summary(const Options &o) {
  // Fields are written as name=value with a space between them, and to_string turns a flag into 0
  // or 1. Rows search this text for substrings, so "res=50" would also be found in "res=500"; the
  // "defaults" row spells out the entire string and so pins every field, the order and the
  // spacing.
  return "lib=" + o.lib + " device=" + o.device + " list=" + std::to_string(o.list) + " out=" + o.out +
         " res=" + std::to_string(o.res) + " mode=" + o.mode + " source=" + o.source +
         " pages=" + std::to_string(o.pages) + " width=" + std::to_string(o.width) +
         " lines=" + std::to_string(o.lines) + " block=" + std::to_string(o.block) +
         " pagemode=" + std::to_string(o.pageMode);
}

// One command line and the outcome expected of it. The name becomes part of the test's name, so it
// must be unique in the table and hold only letters, digits and underscores.
struct Row {
  const char *name;
  // Without the program name, which the test puts in front.
  std::vector<std::string> args;
  Action action;
  std::vector<std::string> has;  // pieces of the summary (Run) or of the error (Error)
};

// Limits are probed from both sides: --block=1073741824 is accepted and 1073741825 refused.
// Lineart widths go down to a multiple of 8, so 803 gives 800, while 7 would leave nothing and is
// an error. The last row shows that an option awaiting a value takes the next argument even if it
// starts with dashes, so --list ends up as the folder name and the list flag stays 0.
const Row kRows[] = {
    {"defaults", {"--lib", "L"}, Action::Run,
     {"lib=L device= list=0 out=. res=300 mode=color source=flatbed pages=0 width=800 lines=1000 block=0 "
      "pagemode=0"}},
    {"inline_values",
     {"--lib=L", "--res=600", "--mode=gray", "--out=/x/y", "--block=65536", "--source=feeder", "--device=usb:1"},
     Action::Run,
     {"res=600", "mode=gray", "out=/x/y", "block=65536", "source=feeder", "device=usb:1"}},
    {"value_with_equals_sign", {"--lib=L", "--out=a=b"}, Action::Run, {"out=a=b"}},
    {"last_one_counts", {"--lib", "L", "--res", "200", "--res=400"}, Action::Run, {"res=400"}},
    {"flags", {"--page-mode", "--lib", "L", "--list"}, Action::Run, {"list=1", "pagemode=1"}},
    {"range_ends", {"--lib", "L", "--res=50", "--pages=100000", "--block=1073741824", "--width=20000"}, Action::Run,
     {"res=50", "pages=100000", "block=1073741824", "width=20000"}},
    {"lineart_width_rounded_down", {"--lib", "L", "--mode", "lineart", "--width", "803"}, Action::Run,
     {"width=800"}},
    {"help", {"--lib", "L", "--help"}, Action::Help, {}},
    {"help_short", {"-h"}, Action::Help, {}},
    {"lineart_too_narrow", {"--lib", "L", "--mode", "lineart", "--width", "7"}, Action::Error,
     {"--width", "8 pixels"}},
    {"unknown_option", {"--lib", "L", "--colour"}, Action::Error, {"unknown option --colour"}},
    {"unknown_option_with_value", {"--colour=red", "--lib", "L"}, Action::Error, {"unknown option --colour"}},
    {"unknown_short_option", {"-x"}, Action::Error, {"unknown option -x"}},
    {"stray_argument", {"--lib", "L", "extra"}, Action::Error, {"unexpected argument \"extra\""}},
    {"missing_value", {"--lib", "L", "--res"}, Action::Error, {"--res needs a value (DPI)"}},
    {"not_a_number", {"--lib", "L", "--res", "3OO"}, Action::Error, {"--res", "\"3OO\"", "50 to 1200"}},
    {"below_range", {"--lib", "L", "--res=40"}, Action::Error, {"--res", "\"40\"", "50 to 1200"}},
    {"above_range", {"--lib", "L", "--block=1073741825"}, Action::Error, {"--block", "0 to 1073741824"}},
    {"huge_number", {"--lib", "L", "--lines", "99999999999999999999"}, Action::Error, {"--lines"}},
    {"negative_number", {"--lib", "L", "--pages=-1"}, Action::Error, {"--pages", "\"-1\""}},
    {"signed_number", {"--lib", "L", "--pages=+1"}, Action::Error, {"--pages", "\"+1\""}},
    {"zero_width", {"--lib", "L", "--width=0"}, Action::Error, {"--width", "1 to 20000"}},
    {"bad_choice", {"--lib", "L", "--source=tray"}, Action::Error, {"--source", "\"tray\"", "flatbed or feeder"}},
    {"bad_mode", {"--lib", "L", "--mode", "sepia"}, Action::Error, {"--mode", "\"sepia\"", "color, gray or lineart"}},
    {"flag_with_value", {"--lib", "L", "--list=yes"}, Action::Error, {"--list takes no value"}},
    {"empty_value", {"--lib="}, Action::Error, {"--lib: the value is empty"}},
    {"no_library", {"--res", "300"}, Action::Error, {"--lib is needed"}},
    {"value_looks_like_option", {"--lib", "L", "--out", "--list"}, Action::Run, {"out=--list", "list=0"}},
};

class Parse : public ::testing::TestWithParam<Row> {};

TEST_P(Parse, Row) {
  const Row &r = GetParam();
  std::vector<const char *> argv{"kz-scanhost"};
  // The pointers borrow the row's strings, which outlive the call. No null pointer closes the
  // list, so the count passed along is its only bound.
  for (const std::string &a : r.args) argv.push_back(a.c_str());
  const scanhost::Parsed p = scanhost::ParseArguments(int(argv.size()), argv.data());
  // Stops here on a mismatch, because the next line picks the text to search by the expected
  // action. The casts let a failure print plain numbers.
  ASSERT_EQ(int(p.action), int(r.action)) << "error: " << p.error << "; options: " << Summary(p.options);
  // A Help row lands on the summary too, but its list of pieces is empty, so for it only the
  // action is checked.
  const std::string text = r.action == Action::Error ? p.error : Summary(p.options);
  for (const std::string &piece : r.has) EXPECT_NE(text.find(piece), std::string::npos) << piece << " in: " << text;
}

INSTANTIATE_TEST_SUITE_P(Table, Parse, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

// The help names every option with its value, its allowed values and its
// default, one option a line.
TEST(HelpText, EveryOptionWithDefaultAndAllowedValues) {
  const std::string help = scanhost::HelpText();
  // The first string of an entry finds the option's line; the others must stand on that same line.
  const std::vector<std::vector<std::string>> lines = {
      {"--lib PATH", "required"},
      {"--device NAME", "default: the first one listed"},
      {"--list", "default: off"},
      {"--out DIR", "default: ."},
      {"--res DPI", "50 to 1200", "default: 300"},
      {"--mode MODE", "color, gray or lineart", "default: color"},
      {"--source SOURCE", "flatbed or feeder", "default: flatbed"},
      {"--pages N", "0 to 100000", "default: 0"},
      {"--width PIXELS", "1 to 20000", "default: 800"},
      {"--lines N", "1 to 100000", "default: 1000"},
      {"--block BYTES", "0 to 1073741824", "default: 0"},
      {"--page-mode", "default: off"},
      {"--help, -h"},
  };
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(help.rfind("usage: kz-scanhost --lib PATH", 0), 0u) << help;
  for (const auto &want : lines) {
    // The two leading spaces keep the search off the usage line, where a single space precedes
    // --lib PATH. The trailing space makes the name end there and requires more text after it.
    const size_t at = help.find("  " + want[0] + " ");
    // Must stop the test when nothing is found, since substr would throw on npos.
    ASSERT_NE(at, std::string::npos) << want[0] << " in:\n" << help;
    // On a last line without a newline the length is still huge, and substr cuts it at the end of
    // the text.
    const std::string line = help.substr(at, help.find('\n', at) - at);
    for (size_t i = 1; i < want.size(); ++i) EXPECT_NE(line.find(want[i]), std::string::npos) << want[i] << " in: " << line;
  }
}

}  // namespace
