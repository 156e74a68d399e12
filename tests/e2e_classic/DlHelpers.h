// Libraries of the build opened with dlopen by the tests that load more
// than one driver into a process.
#ifndef KZ_TESTS_E2E_CLASSIC_DLHELPERS_H
#define KZ_TESTS_E2E_CLASSIC_DLHELPERS_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace e2e {

// $KZ_BINARY_DIR/<name>.
inline std::string Lib(const char *name) {
  const char *dir = getenv("KZ_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

// The export `name` of `lib` as F (a failure when missing).
template <class F>
F Sym(void *lib, const char *name) {
  F f = reinterpret_cast<F>(dlsym(lib, name));
  EXPECT_NE(f, nullptr) << name;
  return f;
}

}  // namespace e2e

#endif
