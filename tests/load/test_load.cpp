// Loads the built libkzlld.so the way an application does and calls its
// exports.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

extern "C" int kz_c_header_record_sizes(void);

namespace {

std::string LibraryPath() {
  const char *dir = getenv("KZ_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/libkzlld.so";
}

TEST(LoadKzlld, HeaderIsUsableFromC) { EXPECT_EQ(kz_c_header_record_sizes(), 116 + 132 + 282); }

TEST(LoadKzlld, MemFreeBeforeDriverStartReturnsZero) {
  void *lib = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using MemFree = int (*)(uint32_t, void *);
  auto fn = reinterpret_cast<MemFree>(dlsym(lib, "KZMemFree"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(0, nullptr), 0);
  int dummy = 0;
  EXPECT_EQ(fn(0, &dummy), 0);  // never handed out: ignored
  EXPECT_EQ(dlsym(lib, "_ZN2kz9DbgPrintfImplEjPKcz"), nullptr);
  dlclose(lib);
}

}  // namespace
