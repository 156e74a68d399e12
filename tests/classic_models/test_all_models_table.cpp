// A build whose device table names every classic model class: the rows
// reach their classes through their factories, and every object is deleted
// through a CScanner pointer (the sanitizer build checks the deletes).
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <set>
#include <string>
#include <typeinfo>

#include "CDeviceDescription.h"
#include "CScanner.h"

namespace classic {
extern CDeviceDescription DeviceConfigurationArray[];
extern const unsigned DeviceConfigurationRows;
}  // namespace classic

namespace {

using namespace classic;

std::string ClassName(const CScanner &s) {
  int status = 0;
  char *name = abi::__cxa_demangle(typeid(s).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : "";
  free(name);
  return out;
}

TEST(ClassicAllModelsTable, EveryRowMakesItsClass) {
  std::set<std::string> seen;
  ASSERT_GE(DeviceConfigurationRows, 62u);
  for (unsigned i = 0; i < DeviceConfigurationRows; ++i) {
    const CDeviceDescription &row = DeviceConfigurationArray[i];
    SCOPED_TRACE(row.ModelName());
    ASSERT_NE(row.Factory(), nullptr);
    std::unique_ptr<CScanner> s(row.Factory()());
    ASSERT_TRUE(s);
    EXPECT_EQ(ClassName(*s), std::string("classic::") + row.ModelName());
    EXPECT_TRUE(s->HasFeatureSet());
    EXPECT_TRUE(seen.insert(row.ModelName()).second) << "listed twice";
  }
  EXPECT_EQ(DeviceConfigurationArray[DeviceConfigurationRows].Factory(), nullptr);
}

}  // namespace
