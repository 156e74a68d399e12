/*
 * Checks which texts the JSON reader accepts, which offset it reports for the others, and what a
 * path lookup returns from a loaded text. The cases follow the reader's order of use: Load parses
 * a text and reports a position, GetKeyValue then answers paths such as a.b[2], and Unload ends
 * the lookups. Each parser is local to its test or table row, so no state passes between cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "device/mJSONParser.h"

using namespace kz;

namespace {

struct LoadCase {
  std::string text;
  bool ok;
  // Zero-based offset of the character that cannot be accepted, or the text's length when the text
  // ends too early: "[1" reports 2.
  long errorPosition;  // when !ok
};

TEST(JsonReader, AcceptRejectTableWithErrorPositions) {
  // Nesting exactly at the limit must load. One bracket more must fail at the first bracket too
  // many, whose zero-based offset equals the limit.
  const std::string deep = std::string(KZ_JSON_MAX_DEPTH, '[') + std::string(KZ_JSON_MAX_DEPTH, ']');
  const std::string tooDeep = std::string(KZ_JSON_MAX_DEPTH + 1, '[') + std::string(KZ_JSON_MAX_DEPTH + 1, ']');
  // Four characters longer than KZ_JSON_MAX_TEXT, as the brackets and quotes come on top of the
  // filling. It is refused with the limit itself as position.
  const std::string big = "[\"" + std::string(KZ_JSON_MAX_TEXT, 'x') + "\"]";
  const LoadCase cases[] = {
      {R"({"VID":"04C5"})", true, 0},
      {"  { \"a\" : [ 1 , 2 ] }  ", true, 0},
      {"{\t\"a\":\r\n1\n}\t", true, 0},  // all four white-space characters
      {"[]", true, 0},
      {"{}", true, 0},
      {R"({"s":"\"\/\\\b\f\n\r\t\u00e9"})", true, 0},
      {R"([-0, 0.5, 1e3, -2.5E-7, true, false, null, {}])", true, 0},
      {deep, true, 0},
      {R"({"a":1} x)", false, 8},        // trailing letter
      {R"({"a":"\q"})", false, 7},       // bad escape: at the letter
      {R"({"a":"\u12G4"})", false, 10},  // bad hex digit
      {R"({"a":01})", false, 6},         // leading zero
      {R"({"a":1.})", false, 7},         // fraction without digits
      {R"({"a":-})", false, 6},
      {"[1", false, 2},                  // a number cannot end the text
      {R"({"a" 1})", false, 5},          // missing colon
      {R"({"a":1,})", false, 7},         // member expected
      {R"({a:1})", false, 1},            // unquoted key
      {R"(["a)", false, 3},              // unterminated string
      {"[\"a\x01\"]", false, 3},         // control character in a string
      {"[tru]", false, 4},
      {"[nul", false, 4},
      {R"("top")", false, 0},            // top level must be object or array
      {"   ", false, 3},
      {"{\v}", false, 1},                // vertical tab is no JSON white space
      {tooDeep, false, long(KZ_JSON_MAX_DEPTH)},
      {big, false, long(KZ_JSON_MAX_TEXT)},
  };
  for (const LoadCase &c : cases) {
    mJSONParser p;
    // Starts at -1 because a successful load has to write 0, not leave the variable as it was.
    long pos = -1;
    // The excerpt keeps messages short for the generated texts.
    EXPECT_EQ(p.Load(c.text.c_str(), &pos), c.ok) << c.text.substr(0, 60);
    EXPECT_EQ(pos, c.ok ? 0 : c.errorPosition) << c.text.substr(0, 60);
  }
}

TEST(JsonReader, EmptyTextLeavesThePositionAlone) {
  mJSONParser p;
  // A null or empty text fails without writing a position, unlike a text of three blanks, which
  // reports 3.
  long pos = 42;
  EXPECT_FALSE(p.Load("", &pos));
  EXPECT_FALSE(p.Load(nullptr, &pos));
  EXPECT_EQ(pos, 42);
}

TEST(JsonReader, LookupsByPath) {
  mJSONParser p;
  long pos = -1;
  // An assertion, since the lookups below mean nothing without a loaded document.
  ASSERT_TRUE(p.Load(R"({"VID":"04C5","VIDEO":"no","a":{"b":[10,20,30],"o":{"k":true}},)"
                     R"("u":"\u0041x","n":null,"list":[{"x":"first"},{"x":"second"}]})",
                     &pos));
  struct Case {
    const char *path;
    bool ok;
    // Strings come without their quotes and with escapes as written; arrays and objects come back
    // as JSON text.
    const char *value;
    int type;
  } cases[] = {
      {"VID", true, "04C5", KZ_JSON_STRING},
      {"VIDEO", true, "no", KZ_JSON_STRING},  // exact keys: VID does not answer
      {"VI", false, nullptr, 0},
      {"a.b[2]", true, "30", KZ_JSON_NUMBER},
      {"a.b", true, "[10,20,30]", KZ_JSON_ARRAY},
      {"a.o", true, "{\"k\":true}", KZ_JSON_OBJECT},
      {"a.o.k", true, "true", KZ_JSON_BOOL},
      {"n", true, "null", KZ_JSON_NULL},
      {"u", true, "\\u0041x", KZ_JSON_STRING},  // escapes are not decoded
      {"list[1].x", true, "second", KZ_JSON_STRING},
      {"a.b[3]", false, nullptr, 0},
      {"a.b[x]", false, nullptr, 0},
      {"a.b[]", false, nullptr, 0},
      {"a.b[1", false, nullptr, 0},
      {"a.b[1]z", false, nullptr, 0},
      {"VID.x", false, nullptr, 0},  // a string has no children
      {"", false, nullptr, 0},
  };
  for (const Case &c : cases) {
    char *v = nullptr;
    int t = 0;
    EXPECT_EQ(p.GetKeyValue(c.path, &v, &t), c.ok) << c.path;
    // The value is compared after a successful lookup alone. The null test keeps a failed
    // expectation above from leading to a null string comparison.
    if (c.ok && v) {
      EXPECT_STREQ(v, c.value) << c.path;
      EXPECT_EQ(t, c.type) << c.path;
    }
  }
  EXPECT_FALSE(p.GetKeyValue(nullptr, nullptr, nullptr));
  // Unloading must make even a key that was found before unavailable.
  p.Unload();
  char *v = nullptr;
  // The type pointer is optional; null is passed when the type is of no interest.
  EXPECT_FALSE(p.GetKeyValue("VID", &v, nullptr));
}

// Line feeds, a carriage return and tabs between members must not end up in the values.
TEST(JsonReader, DeviceFileWithTabsAndLineBreaks) {
  const char *file =
      "{\n"
      "\t\"IpAddr\": \"127.0.0.1\",\r\n"
      "\t\"Port\": \"6000\",\n"
      "\t\"SerialNo\": \"ABC123\"\n"
      "}\n";
  mJSONParser p;
  long pos = -1;
  ASSERT_TRUE(p.Load(file, &pos));
  char *v = nullptr;
  ASSERT_TRUE(p.GetKeyValue("Port", &v, nullptr));
  EXPECT_STREQ(v, "6000");
}

}  // namespace
