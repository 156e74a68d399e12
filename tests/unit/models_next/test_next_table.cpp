// Device tables of the newest generation: a row's factory makes its model
// class with the class's features; the generation's reference table names
// the dynamic-resolution model with the KZ ids.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "models/CDeviceDescription.h"
#include "models/CLustrane_DynamicRes.h"
#include "models/CMorvex_DynamicRes.h"
#include "models/CNolbrest.h"

using namespace kz;

namespace kz {
// The generation's reference table (kz_table_next).
extern CDeviceDescription DeviceConfigurationArray[];
}  // namespace kz

namespace {

// Zeroing the whole record first keeps stack garbage out of the fields this helper doesn't set, so
// a match depends on the interface kind and the two ids alone.
KzDrvDeviceInformation Usb(uint16_t vid, uint16_t pid) {
  KzDrvDeviceInformation d;
  memset(&d, 0, sizeof(d));
  d.dwInterfaceKind = KZ_IF_USB;
  d.Address.usb.wVendorId = vid;
  d.Address.usb.wProductId = pid;
  return d;
}

TEST(NewestDeviceTable, RowsMakeTheirClasses) {
  // The product ids run on from 0x00AB in row order, and the loop relies on that: row 2 is looked
  // up as 0x00AB + 2 = 0x00AD. A new row must keep the sequence. The default-constructed row at
  // the end is outside the loop's bound of 3.
  CDeviceDescription rows[] = {
      CDeviceDescription(0x1, "CLustrane_DynamicRes", &CLustrane_DynamicRes::Create, 0x1234, 0x00AB),
      CDeviceDescription(0x1, "CMorvex_DynamicRes", &CMorvex_DynamicRes::Create, 0x1234, 0x00AC),
      CDeviceDescription(0x1, "CNolbrest", &CNolbrest::Create, 0x1234, 0x00AD),
      CDeviceDescription(),
  };
  const unsigned features[] = {9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 64, 65, 28};
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i].GetClassName());
    KzDrvDeviceInformation d = Usb(0x1234, uint16_t(0x00AB + i));
    EXPECT_TRUE(rows[i].CheckMatch(&d));
    // The factory hands over a raw pointer, so the unique_ptr takes ownership and deletes the
    // model through its base class.
    std::unique_ptr<CScanner> m(rows[i].GetFactory()());
    ASSERT_NE(m, nullptr);
    const bool rightClass = i == 0   ? dynamic_cast<CLustrane_DynamicRes *>(m.get()) != nullptr
                            : i == 1 ? dynamic_cast<CMorvex_DynamicRes *>(m.get()) != nullptr
                                     : dynamic_cast<CNolbrest *>(m.get()) != nullptr;
    EXPECT_TRUE(rightClass);
    // The feature checks cover the two dynamic-resolution classes; for the third row the class
    // alone is checked.
    if (i < 2) {
      for (unsigned f : features) EXPECT_TRUE(m->GetFeature(f)) << f;
      EXPECT_FALSE(m->GetFeature(30));
      EXPECT_FALSE(m->GetFeature(38));
    }
  }
}

TEST(NewestDeviceTable, ReferenceTableNamesTheDynamicResolutionModel) {
  const CDeviceDescription &row = DeviceConfigurationArray[0];
  EXPECT_STREQ(row.GetClassName(), "CLustrane_DynamicRes");
  KzDrvDeviceInformation d = Usb(0x1234, 0x00AB);
  EXPECT_TRUE(row.CheckMatch(&d));
  std::unique_ptr<CScanner> m(row.GetFactory()());
  EXPECT_NE(dynamic_cast<CLustrane_DynamicRes *>(m.get()), nullptr);
  // A null factory in the second row means the reference table holds a single usable device.
  EXPECT_EQ(DeviceConfigurationArray[1].GetFactory(), nullptr);
}

}  // namespace
