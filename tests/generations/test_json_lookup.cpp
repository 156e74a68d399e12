// JsonLookup, the older generation's device-file reader: loads and failures
// (with the failure position and the message in the driver log, nothing on
// standard output), and look-ups by path.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "device/JsonLookup.h"
#include "log/DbgPrint.h"

namespace {

using kz::JsonLookup;

// The driver log in a file of the test's own.
class LogCapture {
 public:
  // Points the driver's global log path and level at a new temporary file, so the object must
  // exist before the call whose messages are wanted. Two captures alive at once would share these
  // globals, and the first one destroyed would end logging for both.
  LogCapture() {
    char tmpl[] = "/tmp/kz-json-log-XXXXXX";
    int fd = mkstemp(tmpl);
    // Only the name is needed from here on, since the log is handed over as a path; mkstemp has
    // already created the file under it.
    if (fd >= 0) close(fd);
    path_ = tmpl;
    snprintf(kz::szLogFile, sizeof kz::szLogFile, "%s", path_.c_str());
    kz::gdwDebugLevel = 2;
  }
  ~LogCapture() {
    kz::gdwDebugLevel = 0;
    kz::szLogFile[0] = 0;
    unlink(path_.c_str());
  }
  // Opens the file anew at each call, so it returns what has been logged up to that moment.
  std::string Text() const {
    std::ifstream f(path_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
};

// One text for Load. A row that loads leaves position at 0 and message null; a row that fails
// gives the zero-based offset at which parsing stopped.
struct LoadRow {
  const char *name;
  std::string text;
  bool loads;
  long position;        // where a failed load stopped
  const char *message;  // in the driver log; null: not checked
};

// Wraps an empty object in levels - 1 others: Nested(3) is {"a":{"a":{}}}. Each wrapper puts five
// characters in front, so the brace that opens level 33 stands at offset 5 * 32 = 160, the
// position the depth_33 row expects.
std::string Nested(int levels) {
  std::string s;
  for (int i = 0; i < levels - 1; ++i) s += "{\"a\":";
  s += "{}";
  for (int i = 0; i < levels - 1; ++i) s += "}";
  return s;
}

// The fixed characters are six before the value and two after it, hence the 8. The total must be
// at least 8, or the unsigned subtraction wraps round.
std::string Sized(size_t total) {
  // {"a":"xxx"} of exactly total bytes
  return "{\"a\":\"" + std::string(total - 8, 'x') + "\"}";
}

// Positions count from 0 and name the character that could not be accepted, not the start of its
// value. In {"n":01} the 0 is at 5 and the stop is at 6; in {"n":1e,"m":1} the comma at 7 stands
// where an exponent digit was due. When the text runs out, the position is its length, as with the
// three spaces. The size and depth rows come in pairs, the last value accepted and the first
// refused.
const LoadRow kLoads[] = {
    {"crlf_line_ends", "{\r\n\"VID\": \"1234\",\r\n\t\"PID\": \"00AB\"\r\n}\r\n", true, 0, nullptr},
    {"number_0_05", "{\"n\":0.05}", true, 0, nullptr},
    {"number_10", "{\"n\":10}", true, 0, nullptr},
    {"number_minus_exponent", "{\"n\":-1.5e-3}", true, 0, nullptr},
    {"number_01", "{\"n\":01}", false, 6, "ParseNumber: found a leading zero..."},
    {"number_00", "{\"n\":00}", false, 6, "ParseNumber: found a leading zero..."},
    {"number_1e_comma", "{\"n\":1e,\"m\":1}", false, 7, "ParseNumber: bad exponent..."},
    {"number_plus", "{\"n\":+1}", false, 5, "ParseValue: unexpected token at (5)...<43>"},
    {"cruft_after_root", "{\"a\":1} x", false, 8, "Deserialize: found cruft..."},
    {"spaces_after_root", "{\"a\":1}   ", true, 0, nullptr},
    {"comma_before_brace", "{\"a\":1,}", false, 7, "ParseString: expected a valid property name..."},
    {"misspelt_true", "{\"a\":trUe}", false, 7, "ParseValue: it ain't trUe..."},
    {"control_in_string", std::string("{\"a\":\"x\x01\"}"), false, 7, "ParseString: detected a control character..."},
    {"bad_escape", "{\"a\":\"\\q\"}", false, 7, "ParseString: bad escape character at (7)...<113>"},
    {"bad_unicode", "{\"a\":\"\\u12G4\"}", false, 10, "ParseString: it ain't a \\uxxXx"},
    {"unclosed_string", "{\"a\":\"abc", false, 9, "ParseString: expected a closing quote or something..."},
    {"no_colon", "{\"a\" 1}", false, 5, "ParseObject: expected a colon..."},
    {"bad_root", "\"a\"", false, 0, "Deserialize: bad token..."},
    {"only_spaces", "   ", false, 3, "Deserialize: we ran out of data..."},
    {"array_root", "[1, \"two\", {\"x\": null}]", true, 0, nullptr},
    {"size_64k", Sized(64 * 1024), true, 0, nullptr},
    {"size_64k_plus_one", Sized(64 * 1024 + 1), false, 64 * 1024, "longer than 65536 bytes"},
    {"depth_32", Nested(32), true, 0, nullptr},
    {"depth_33", Nested(33), false, 5 * 32, "nested deeper than 32 levels"},
};

class JsonLoads : public ::testing::TestWithParam<LoadRow> {};

TEST_P(JsonLoads, ResultPositionAndLog) {
  const LoadRow &row = GetParam();
  LogCapture log;
  JsonLookup j;
  // Starts at a value no row expects, which shows that Load sets the position on success too.
  long pos = -1;
  testing::internal::CaptureStdout();
  bool ok = j.Load(row.text, &pos);
  // Taken before the first check, because the test framework prints its own failures to standard
  // output and they would be captured as well.
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ok, row.loads);
  EXPECT_EQ(j.Loaded(), row.loads);
  EXPECT_EQ(pos, row.loads ? 0 : row.position);
  EXPECT_EQ(out, "");
  if (row.message) {
    EXPECT_NE(log.Text().find(row.message), std::string::npos) << log.Text();
  }
  if (!row.loads) {
    // An empty path returns the whole text of a loaded document, so an empty result here shows
    // that a failed load leaves no text behind.
    EXPECT_EQ(j.Get("", false), "");
  }
}

INSTANTIATE_TEST_SUITE_P(JsonLookup, JsonLoads, ::testing::ValuesIn(kLoads),
                         [](const ::testing::TestParamInfo<LoadRow> &i) { return std::string(i.param.name); });

// One look-up by path. A path that is not found must give an empty value and type 0.
struct GetRow {
  const char *name;
  const char *text;
  const char *path;
  bool found;
  const char *value;
  int type;
};

// One document for nearly all the look-ups, with double-quoted, single-quoted and unquoted names.
// The value of esc is a string that itself holds an object, its quotes escaped by backslashes.
const char kDoc[] =
    "{\"s\": \"text\", 'single': 1, unquoted_$1: true, \"n\": -2.5, \"z\": null,"
    " \"o\": {\"k\": \"v\", \"a\": [10, 20, {\"deep\": \"x\"}]},"
    " \"esc\": \"{\\\"VID\\\":\\\"1234\\\"}\", \"arr\": [1, 2, 3]}";

// A dot steps into an object and [i] into an array, counted from 0: o.a[2].deep goes to o, its
// array a, the third element and then its member deep, which is x. Values come back as written in
// the text, so arr keeps the spaces after its commas.
const GetRow kGets[] = {
    {"string_without_quotes", kDoc, "s", true, "text", JsonLookup::kString},
    {"single_quoted_name", kDoc, "single", true, "1", JsonLookup::kNumber},
    {"unquoted_name", kDoc, "unquoted_$1", true, "true", JsonLookup::kBool},
    {"number_as_written", kDoc, "n", true, "-2.5", JsonLookup::kNumber},
    {"null", kDoc, "z", true, "null", JsonLookup::kNull},
    {"object_text", kDoc, "o.k", true, "v", JsonLookup::kString},
    {"nested_array_object", kDoc, "o.a[2].deep", true, "x", JsonLookup::kString},
    {"array_index_2_of_3", kDoc, "arr[2]", true, "3", JsonLookup::kNumber},
    {"array_index_3_of_3", kDoc, "arr[3]", false, "", 0},
    {"array_whole", kDoc, "arr", true, "[1, 2, 3]", JsonLookup::kArray},
    {"array_index_not_number", kDoc, "arr[x]", false, "", 0},
    {"path_past_string", kDoc, "s.more", false, "", 0},
    {"path_past_number", kDoc, "n.more", false, "", 0},
    {"path_past_bool", kDoc, "unquoted_$1.more", false, "", 0},
    {"path_past_null", kDoc, "z.more", false, "", 0},
    {"missing_key", kDoc, "nope", false, "", 0},
    {"case_sensitive", kDoc, "S", false, "", 0},
    {"empty_path_whole_text", "{\"a\": 1}", "", true, "{\"a\": 1}", JsonLookup::kObject},
};

class JsonGets : public ::testing::TestWithParam<GetRow> {};

TEST_P(JsonGets, ValueAndType) {
  const GetRow &row = GetParam();
  JsonLookup j;
  long pos = -1;
  ASSERT_TRUE(j.Load(row.text, &pos)) << pos;
  std::string value;
  // Neither a type of the table nor the 0 of a missing path, so GetCheck has to write the type in
  // both cases.
  int type = -1;
  EXPECT_EQ(j.GetCheck(row.path, &value, &type, false), row.found);
  EXPECT_EQ(value, row.value);
  EXPECT_EQ(type, row.type);
  EXPECT_EQ(j.Get(row.path, false), row.value);
}

INSTANTIATE_TEST_SUITE_P(JsonLookup, JsonGets, ::testing::ValuesIn(kGets),
                         [](const ::testing::TestParamInfo<GetRow> &i) { return std::string(i.param.name); });

TEST(JsonLookupGetJson, EscapedObjectComesBackPlain) {
  JsonLookup j;
  long pos = 0;
  ASSERT_TRUE(j.Load(kDoc, &pos));
  // Get hands back the string with its backslashes still in place; GetJson on the next line
  // removes them, which leaves text that can be loaded as an object.
  EXPECT_EQ(j.Get("esc", true), "{\\\"VID\\\":\\\"1234\\\"}");
  EXPECT_EQ(j.GetJson("esc"), "{\"VID\":\"1234\"}");
  EXPECT_EQ(j.GetJson("s"), "text");  // nothing escaped: unchanged
}

TEST(JsonLookupGetJson, MissingKeyIsLoggedNotPrinted) {
  LogCapture log;
  JsonLookup j;
  long pos = 0;
  ASSERT_TRUE(j.Load("{\"a\":1}", &pos));
  testing::internal::CaptureStdout();
  EXPECT_EQ(j.GetJson("b"), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The message ends with the key that was asked for.
  EXPECT_NE(log.Text().find("GetCheck: key not found...b"), std::string::npos);
}

TEST(JsonLookupTree, EmptyLoadDeleteDumpAndXml) {
  JsonLookup j;
  long pos = 7;
  // Empty text counts as a successful load but leaves no tree, so the return value alone does not
  // tell whether there is anything to look up; Loaded does.
  EXPECT_TRUE(j.Load("", &pos));  // nothing loaded
  EXPECT_FALSE(j.Loaded());
  EXPECT_FALSE(j.GetCheck("a", nullptr, nullptr, false));
  ASSERT_TRUE(j.Load("{ 'a' : [1, \"x\"], \"b\": {\"c\": true}, d: null }", &pos));
  // Dump writes the tree anew rather than the source text: names are all in double quotes, the
  // spaces are gone and the order is kept.
  EXPECT_EQ(j.Dump(), "{\"a\":[1,\"x\"],\"b\":{\"c\":true},\"d\":null}");
  // The prefix of each element tells the type of its value: o object, a array, n number, s string,
  // b bool, u null. Array members have no name and become item.
  EXPECT_EQ(j.GetXml("r"), "<o:r><a:a><n:item>1</n:item><s:item>x</s:item></a:a><o:b><b:c>true</b:c></o:b>"
                           "<u:d>null</u:d></o:r>");
  EXPECT_TRUE(j.DeleteKey("a", true));
  // Removes only the member c; its parent b stays as an empty object, as the dump below shows. A
  // second deletion of the same path then returns false.
  EXPECT_TRUE(j.DeleteKey("b.c", true));
  EXPECT_FALSE(j.DeleteKey("b.c", false));
  EXPECT_EQ(j.Dump(), "{\"b\":{},\"d\":null}");
  std::string s = "a--b--";
  JsonLookup::stringReplaceAll(s, "--", "-");
  EXPECT_EQ(s, "a-b-");
  // An empty search text would match at every position, so the call must leave the string
  // unchanged.
  JsonLookup::stringReplaceAll(s, "", "x");
  EXPECT_EQ(s, "a-b-");
}

}  // namespace
