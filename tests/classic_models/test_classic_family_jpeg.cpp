// Device JPEG per classic model family, through the test build
// allmodels/libkzdrv.so (one device-table row per class): every class
// whose device compresses (feature 66, with inquiry byte 129 bit 3) scans
// a JPEG page end to end, single-sided and with both sides of a sheet in
// the class's JPEG duplex transfer, decoded to lines near the simulator's
// page with the height the device reported. One row per class, each named
// in its failure.
#include <memory>
#include <string>
#include <vector>

#include "CDeviceDescription.h"
#include "CScanner.h"
#include "ClassicJpegFixture.h"

namespace classic {
extern CDeviceDescription DeviceConfigurationArray[];
extern const unsigned DeviceConfigurationRows;
}  // namespace classic

namespace {

using namespace jpegtable;

// The rows of the table whose class has the device JPEG feature.
std::vector<const classic::CDeviceDescription *> DeviceJpegRows() {
  std::vector<const classic::CDeviceDescription *> rows;
  for (unsigned i = 0; i < classic::DeviceConfigurationRows; ++i) {
    const classic::CDeviceDescription &row = classic::DeviceConfigurationArray[i];
    std::unique_ptr<classic::CScanner> model(row.Factory()());
    if (model->GetFeature(66)) rows.push_back(&row);
  }
  return rows;
}

class ClassicFamilyJpeg : public ClassicJpegTest {
 protected:
  // The duplex feeder device of the JPEG tables under the row's ids.
  static ClassicProfile RowProfile(const classic::CDeviceDescription &row) {
    ClassicProfile p = DuplexProfile();
    p.productId = row.Identification().usb.wProductId;
    p.product = row.ModelName();
    p.inquiry[0] = sim::MakeClassicInquiry(row.ModelName(), {{62, 0x94}, {129, 0x08}});
    return p;
  }
  // Opens the row's device; the next row's opens after a driver stop.
  void OpenRow(const classic::CDeviceDescription &row) {
    if (scanner) {
      api.TerminateDriver();
      bus->RemoveDevice(*scanner);
    }
    Open(RowProfile(row));
  }
};

TEST(ClassicFamilyJpegTable, TheTableHasDeviceJpegClasses) {
  const auto rows = DeviceJpegRows();
  std::vector<std::string> names;
  for (const auto *r : rows) names.push_back(r->ModelName());
  EXPECT_EQ(names, (std::vector<std::string>{"CHelvane", "CMorvex", "CQuorin"}));
}

// Colour 4:2:0 and grey at 300 dpi, from the feeder.
TEST_F(ClassicFamilyJpeg, SimplexPageDecodedPerClass) {
  const Request requests[] = {{7, 24, 128, 300, 64, 40}, {11, 8, 128, 300, 64, 40}};
  for (const classic::CDeviceDescription *row : DeviceJpegRows()) {
    SCOPED_TRACE(row->ModelName());
    OpenRow(*row);
    for (const Request &r : requests) {
      SCOPED_TRACE("mode " + std::to_string(r.mode));
      Set(r, 1);
      ExpectDecodedPage(r, r.lines);
    }
  }
}

// Both sides: the front page, then the rear page after its end of page.
TEST_F(ClassicFamilyJpeg, DuplexPagesDecodedPerClass) {
  const Request r{9, 24, 128, 300, 64, 40};
  for (const classic::CDeviceDescription *row : DeviceJpegRows()) {
    SCOPED_TRACE(row->ModelName());
    OpenRow(*row);
    Set(r, 4);
    ExpectDecodedSides(r, r.lines, r.lines);
  }
}

}  // namespace
