// The build generations as libraries: which USB library each links, that
// none links libjpeg (they load it at run time), that each exports exactly
// its map's functions and no C++ symbol, and that each loads and starts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

struct LibraryRow {
  const char *name;     // test name
  const char *file;     // in the build folder
  const char *map;      // version script, from the source folder
  const char *usb;      // the libusb soname it must link
  const char *otherUsb; // the one it must not link
  const char *start;    // exported start: KZ form (control id) or classic form (no argument)
  const char *stop;
  bool kz;              // KZ form: 0 is success; classic form: 1
};

const LibraryRow kLibraries[] = {
    {"kzlld01", "libkzlld01.so", "kzapi/kzlld.map", "libusb-0.1.so.4", "libusb-1.0.so", "KZInitializeDriver",
     "KZTerminateDriver", true},
    {"kzdrv01", "libkzdrv01.so", "classic/kzdrv.map", "libusb-0.1.so.4", "libusb-1.0.so", "InitializeDriver",
     "TerminateDriver", false},
};

std::string Dir(const char *var) {
  const char *d = getenv(var);
  return d && *d ? d : ".";
}

std::string Command(const std::string &cmd, int *status) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

class Libraries : public ::testing::TestWithParam<LibraryRow> {
 protected:
  std::string Path() const { return Dir("KZ_BINARY_DIR") + "/" + GetParam().file; }
};

TEST_P(Libraries, LinksItsUsbLibraryAndNoLibjpeg) {
  int status = 0;
  // The dynamic section's own list: readelf reads it for any architecture
  // (ldd cannot run a cross-built library).
  std::string ldd = Command("readelf -d '" + Path() + "'", &status);
  ASSERT_EQ(status, 0) << ldd;
  EXPECT_NE(ldd.find(GetParam().usb), std::string::npos) << ldd;
  EXPECT_EQ(ldd.find(GetParam().otherUsb), std::string::npos) << ldd;
  EXPECT_EQ(ldd.find("libjpeg"), std::string::npos) << ldd;
  EXPECT_EQ(ldd.find("libturbojpeg"), std::string::npos) << ldd;
}

TEST_P(Libraries, ExportsExactlyItsMap) {
  int status = 0;
  std::string out = Command("bash '" + Dir("KZ_SOURCE_DIR") + "/scripts/check-exports.sh' '" + Path() + "' '" +
                            Dir("KZ_SOURCE_DIR") + "/" + GetParam().map + "' 2>&1",
                        &status);
  EXPECT_EQ(status, 0) << out;
}

TEST_P(Libraries, LoadsStartsAndStops) {
  void *lib = dlopen(Path().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  void *start = dlsym(lib, GetParam().start);
  auto stop = reinterpret_cast<int (*)()>(dlsym(lib, GetParam().stop));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(stop, nullptr);
  const int ok = GetParam().kz ? 0 : 1;
  if (GetParam().kz)
    EXPECT_EQ(reinterpret_cast<int (*)(uint32_t)>(start)(1), ok);
  else
    EXPECT_EQ(reinterpret_cast<int (*)()>(start)(), ok);
  EXPECT_EQ(stop(), ok);
}

INSTANTIATE_TEST_SUITE_P(Generations, Libraries, ::testing::ValuesIn(kLibraries),
                         [](const ::testing::TestParamInfo<LibraryRow> &i) { return std::string(i.param.name); });

}  // namespace
