// Loads the built libkzlld.so the way an application does and calls its
// exports.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <string>

#include "KzlldApi.h"

extern "C" int kz_c_header_record_sizes(void);

namespace {

TEST(LoadKzlld, HeaderIsUsableFromC) { EXPECT_EQ(kz_c_header_record_sizes(), 116 + 132 + 282); }

TEST(LoadKzlld, MemFreeBeforeDriverStartReturnsZero) {
  kzdl::Library lib;
  ASSERT_TRUE(lib.Open(kzdl::BuiltLibrary())) << lib.Error();
  decltype(&KZMemFree) fn = nullptr;
  ASSERT_TRUE(lib.Bind(fn, "KZMemFree")) << lib.Error();
  EXPECT_EQ(fn(0, nullptr), 0);
  int dummy = 0;
  EXPECT_EQ(fn(0, &dummy), 0);  // never handed out: ignored
  EXPECT_EQ(lib.Symbol("_ZN2kz9DbgPrintfImplEjPKcz"), nullptr);
  lib.Close();
}

// The loader's tables name exactly the functions the library's export map
// lets out: a new export is in a table, a table names nothing the library
// lacks.
TEST(LoadKzlld, LoaderTablesMatchTheExportMap) {
  const char *src = getenv("KZ_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::ifstream map(std::string(src) + "/kzapi/kzlld.map");
  ASSERT_TRUE(map.good());
  std::set<std::string> exported;
  bool global = false;
  for (std::string line; std::getline(map, line);) {
    const size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    std::string word = line.substr(b);
    if (word.rfind("global:", 0) == 0) global = true;
    else if (word.rfind("local:", 0) == 0) global = false;
    else if (global && !word.empty() && word.back() == ';') exported.insert(word.substr(0, word.size() - 1));
  }
  ASSERT_FALSE(exported.empty());
  std::set<std::string> tabled;
  for (const char *s : kzdl::KzlldDriver::kSymbols) EXPECT_TRUE(tabled.insert(s).second) << "twice: " << s;
  for (const char *s : kzdl::KzlldImaging::kSymbols) EXPECT_TRUE(tabled.insert(s).second) << "twice: " << s;
  for (const std::string &s : exported) EXPECT_EQ(tabled.count(s), 1u) << "exported, in no loader table: " << s;
  for (const std::string &s : tabled) EXPECT_EQ(exported.count(s), 1u) << "in a loader table, not exported: " << s;

  kzdl::Library lib;
  kzdl::KzlldDriver driver;
  kzdl::KzlldImaging imaging;
  EXPECT_TRUE(kzdl::Load(lib, driver, kzdl::BuiltLibrary())) << lib.Error();
  EXPECT_TRUE(imaging.Bind(lib)) << lib.Error();
  EXPECT_TRUE(lib.Missing().empty());
  // A name the library does not export is reported by name.
  void (*none)() = nullptr;
  EXPECT_FALSE(lib.Bind(none, "KZNoSuchCall"));
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(lib.Error().find("KZNoSuchCall"), std::string::npos) << lib.Error();
  lib.Close();
}

TEST(LoadKzlld, OpenFailureNamesThePath) {
  kzdl::Library lib;
  EXPECT_FALSE(lib.Open("/nonexistent/libkzlld.so"));
  EXPECT_FALSE(lib.IsOpen());
  EXPECT_NE(lib.Error().find("/nonexistent/libkzlld.so"), std::string::npos) << lib.Error();
}

}  // namespace
