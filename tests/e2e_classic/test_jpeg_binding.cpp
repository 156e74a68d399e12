// The run-time binding of libjpeg-turbo in libkzdrv.so: copies of the
// library in folders of their own (in the test's private /tmp), each with
// the libjpeg-turbo.so its row needs beside it, loaded with dlopen and
// started through the exported imaging calls.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pictova.h"

namespace {

std::string Build(const char *name) {
  const char *dir = getenv("KZ_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

bool Copy(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && out.good();
}

std::string ReadAll(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Makes every folder of a path.
void MakeFolders(const std::string &path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
}

// The libjpeg 6.2 interface library of the build's target (found by the build).
const char kLibjpeg[] = KZ_LIBJPEG62;

struct Driver {
  void *lib = nullptr;
  int64_t (*InitializeLib)(void *) = nullptr;
  int64_t (*TerminateLib)() = nullptr;
  int64_t (*SetDebugMode)(uint32_t, const char *) = nullptr;
  std::string log;

  // A copy of libkzdrv.so in `folder`, with `jpeg` (a file to link to, or
  // "") as libjpeg-turbo.so beside it, its imaging log in `logFolder`.
  bool Open(const std::string &folder, const std::string &jpeg, const std::string &logFolder) {
    MakeFolders(folder);
    MakeFolders(logFolder);
    if (!Copy(Build("libkzdrv.so"), folder + "libkzdrv.so")) return false;
    if (!jpeg.empty() && symlink(jpeg.c_str(), (folder + "libjpeg-turbo.so").c_str()) != 0) return false;
    lib = dlopen((folder + "libkzdrv.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    InitializeLib = reinterpret_cast<int64_t (*)(void *)>(dlsym(lib, "InitializeLib"));
    TerminateLib = reinterpret_cast<int64_t (*)()>(dlsym(lib, "TerminateLib"));
    SetDebugMode = reinterpret_cast<int64_t (*)(uint32_t, const char *)>(dlsym(lib, "SetDebugMode"));
    log = logFolder + "/PVJPGDebugLog.Log";
    return InitializeLib && TerminateLib && SetDebugMode && SetDebugMode(0x20000001, logFolder.c_str()) == 0;
  }
  std::string Log() const { return ReadAll(log); }
};

bool LibjpegLoaded() {
  void *h = dlopen(kLibjpeg, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

TEST(JpegBinding, Rows) {
  struct Row {
    const char *name;
    std::string folder;
    std::string jpeg;
    const char *line;
    bool bound;
  } rows[] = {
      {"no file", "/tmp/none/", "", "Load libjpeg failed! Disable libjpeg...", false},
      {"a stub without jpeg_mem_src", "/tmp/stub/", Build("libkzstubjpeg.so"), "Warning!!Load libjpeg functions failed!",
       false},
      {"folder and name over 259 characters", "/tmp/" + std::string(240, 'f') + "/", kLibjpeg,
       "Load libjpeg failed! Disable libjpeg...", false},
      {"the link beside the library", "/tmp/link/", kLibjpeg, "Load libjpeg library success. /tmp/link/libjpeg-turbo.so",
       true},
  };
  int n = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(LibjpegLoaded());
    Driver d;
    ASSERT_TRUE(d.Open(r.folder, r.jpeg, "/tmp/log" + std::to_string(n++))) << dlerror();
    EXPECT_EQ(d.InitializeLib(nullptr), 0);
    EXPECT_NE(d.Log().find(r.line), std::string::npos) << d.Log();
    EXPECT_EQ(LibjpegLoaded(), r.bound);
    if (r.bound) {
      // Started twice, stopped once: still bound; the last stop unbinds.
      EXPECT_EQ(d.InitializeLib(nullptr), 0);
      EXPECT_EQ(d.TerminateLib(), 0);
      EXPECT_TRUE(LibjpegLoaded());
    }
    EXPECT_EQ(d.TerminateLib(), 0);
    EXPECT_FALSE(LibjpegLoaded());
  }
}

}  // namespace
