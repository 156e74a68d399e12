/*
 * Exercises CDeviceDescription, which describes a scanner by interface kind plus ids or texts, and
 * the built table of such rows. The helpers Usb, Scsi and Tcp make zeroed device records and fill
 * in the address part for one kind. These records go to FillDeviceName, which writes a name back
 * into the record, or to CheckMatch, which compares a record with one row. Further cases build
 * rows from text, print them as descriptions, and look up the table's own first entry through
 * MatchDefaultDeviceArray.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "CDeviceDescription.h"

using namespace kz;

namespace {

// The kind can be overridden so that the same ids appear under another interface. The serial is
// copied without a bound, so callers must pass one that fits szSerialNumber with its terminator.
KzDrvDeviceInformation Usb(uint16_t vid, uint16_t pid, const char *serial = "",
                           uint32_t kind = KZ_IF_USB) {
  KzDrvDeviceInformation d;
  memset(&d, 0, sizeof(d));
  d.dwInterfaceKind = kind;
  d.Address.usb.wVendorId = vid;
  d.Address.usb.wProductId = pid;
  strcpy(d.szSerialNumber, serial);
  return d;
}

KzDrvDeviceInformation Scsi(const char *vendor, const char *product) {
  KzDrvDeviceInformation d;
  memset(&d, 0, sizeof(d));
  d.dwInterfaceKind = KZ_IF_SCSI;
  // strncpy adds no terminator when the text reaches its bound, so the zeros from memset end a
  // vendor cut to 7 characters or a product cut to 119.
  strncpy(d.Address.scsi.szVendor, vendor, 7);
  strncpy(d.Address.scsi.szProduct, product, 119);
  return d;
}

KzDrvDeviceInformation Tcp(const char *vendor) {
  KzDrvDeviceInformation d;
  memset(&d, 0, sizeof(d));
  d.dwInterfaceKind = KZ_IF_TCPIP;
  // The first octet sits in the lowest byte: 127 plus 1 shifted by 24 is 0x0100007F, which must
  // print as 127.0.0.1.
  d.Address.tcp.dwIPv4 = 127u | (1u << 24);
  d.Address.tcp.wPort = 9000;
  strcpy(d.szVendorName, vendor);
  strcpy(d.szModelName, "M1");
  return d;
}

}  // namespace

TEST(DeviceTable, NameForms) {
  struct Row {
    KzDrvDeviceInformation dev;
    const char *name;
  } rows[] = {
      {Usb(0x1234, 0x00AB, "A1"), "usb:0x1234:0x00AB:A1"},
      {Usb(0x1234, 0x00AB), "usb:0x1234:0x00AB"},
      {Usb(0x04c5, 0xbeef, "", KZ_IF_VIRTUAL_USB), "virtual:0x04C5:0xBEEF"},
      {Scsi("VEND", "PROD"), "scsi:VEND:PROD"},
      {Tcp("Acme"), "tcpip:127.0.0.1:9000:Acme:M1"},
      {Usb(1, 2, "", 0x77), "???"},
  };
  for (auto &r : rows) {
    // The name is written into the record itself, so the loop needs a non-const reference.
    CDeviceDescription::FillDeviceName(&r.dev);
    EXPECT_STREQ(r.dev.szDeviceName, r.name);
  }
  KzDrvDeviceInformation dual = Usb(1, 2, "", KZ_IF_DUAL_USB);
  dual.Address.usb.wVendorId2 = 3;
  dual.Address.usb.wProductId2 = 0xABCD;
  CDeviceDescription::FillDeviceName(&dual);
  EXPECT_STREQ(dual.szDeviceName, "dualusb:0x0001:0x0002:0x0003:0xABCD");
  // A serial that does not fit is cut at the field's end, never past it.
  KzDrvDeviceInformation tcp = Tcp("Acme");
  // Filling the whole arrays removes their terminators, so the source texts have no end mark
  // inside their fields. A length of 255 means the name was cut with its last byte kept for the
  // terminator.
  memset(tcp.szSerialNumber, 'S', sizeof(tcp.szSerialNumber));
  memset(tcp.szModelName, 'M', sizeof(tcp.szModelName));
  memset(tcp.szVendorName, 'V', sizeof(tcp.szVendorName));
  CDeviceDescription::FillDeviceName(&tcp);
  EXPECT_EQ(strnlen(tcp.szDeviceName, 256), 255u);
}

TEST(DeviceTable, Matching) {
  CDeviceDescription usb(KZ_IF_USB, "CLustrane", nullptr, 0x1234, 0x00AB);
  CDeviceDescription usbSerial("usb:0x1234:0x00AB:A1");
  CDeviceDescription scsi(KZ_IF_SCSI, "X", nullptr, "VEND", "PROD");
  CDeviceDescription tcpAny(KZ_IF_TCPIP, "X", nullptr, "", "");
  CDeviceDescription tcpAcme(KZ_IF_TCPIP, "X", nullptr, "acme", "");
  // A virtual row's id area is read as its vendor text for TCP/IP devices:
  // one without ids takes every TCP/IP device.
  CDeviceDescription virt(KZ_IF_VIRTUAL_USB, "X", nullptr, uint16_t(0), uint16_t(0));
  // A SCSI row matches when either vendor or product agrees, and a row with a serial still takes a
  // device that reports none. In virt above, a plain 0 would convert equally well to a number and
  // to a null text pointer; the casts select the id constructor.
  struct Row {
    const CDeviceDescription *row;
    KzDrvDeviceInformation dev;
    bool match;
    const char *why;
  } rows[] = {
      {&usb, Usb(0x1234, 0x00AB), true, "same ids"},
      {&usb, Usb(0x1234, 0x00AC), false, "other product"},
      {&usb, Usb(0x1234, 0x00AB, "", KZ_IF_VIRTUAL_USB), true, "usb row takes the virtual device"},
      {&usbSerial, Usb(0x1234, 0x00AB, "A2"), false, "serial differs"},
      {&usbSerial, Usb(0x1234, 0x00AB, "A1"), true, "serial equal"},
      {&usbSerial, Usb(0x1234, 0x00AB, ""), true, "device without serial"},
      {&scsi, Scsi("other", "prod"), true, "product text ignoring case"},
      {&scsi, Scsi("vend", "x"), true, "vendor text ignoring case"},
      {&scsi, Scsi("a", "b"), false, "neither text"},
      {&usb, Scsi("VEND", "PROD"), false, "usb row, scsi device"},
      {&tcpAny, Tcp("Whoever"), true, "tcp row without vendor"},
      {&tcpAcme, Tcp("ACME"), true, "tcp vendor ignoring case"},
      {&tcpAcme, Tcp("Other"), false, "tcp vendor differs"},
      {&virt, Tcp("Whoever"), true, "virtual row takes tcp devices"},
      {&usb, Usb(0x1234, 0x00AB, "", 0x77), false, "unknown kind"},
  };
  for (auto &r : rows) EXPECT_EQ(r.row->CheckMatch(&r.dev), r.match) << r.why;
}

TEST(DeviceTable, TextRowsAndDescriptions) {
  // A number without a prefix is decimal, and 4660 equals 0x1234, so both getters return the same
  // value. Text carries no class, hence the name "?" and the null factory.
  CDeviceDescription a("usb:0x1234:4660");
  EXPECT_EQ(a.GetVendorId(), 0x1234);
  EXPECT_EQ(a.GetProductId(), 0x1234);
  EXPECT_STREQ(a.GetClassName(), "?");
  EXPECT_EQ(a.GetFactory(), nullptr);
  // A leading zero means octal, so 010 is 8. The interface word is accepted in upper case as well.
  CDeviceDescription octal("USB:010:0x10");
  EXPECT_EQ(octal.GetInterfaceKind(), uint32_t(KZ_IF_USB));
  EXPECT_EQ(octal.GetVendorId(), 8);
  // An unknown interface word leaves kind 0, the same value that marks the end of the built table.
  CDeviceDescription junk("nonsense:1:2");
  EXPECT_EQ(junk.GetInterfaceKind(), 0u);

  char buf[256];
  struct Row {
    CDeviceDescription row;
    const char *text;
  } rows[] = {
      {CDeviceDescription(), "None"},
      {CDeviceDescription(KZ_IF_USB, "C", nullptr, 0x1234, 0xAB), "USB 1234:00AB"},
      {CDeviceDescription(KZ_IF_SCSI, "C", nullptr, "V", "P"), "SCSI V P"},
      {CDeviceDescription(KZ_IF_FIREWIRE, "C", nullptr, "V", "P"), "Firewire V P"},
      {CDeviceDescription(KZ_IF_DUAL_USB, "C", nullptr, 1, 2, 3, 4), "Dual USB 0001:0002+0003:0004"},
      {CDeviceDescription(KZ_IF_TCPIP, "C", nullptr, "V", "P"), "TCPIP V P"},
      {CDeviceDescription(KZ_IF_VIRTUAL_USB, "C", nullptr, 1, 2), "Virtual USB 0001:0002"},
      {CDeviceDescription(0x55, "C", nullptr, 1, 2), "???"},
  };
  for (auto &r : rows) {
    // The return value is the text length without the terminator.
    EXPECT_EQ(r.row.GetDescriptionString(buf), int(strlen(r.text)));
    EXPECT_STREQ(buf, r.text);
  }
  EXPECT_EQ(rows[0].row.GetDescriptionString(nullptr), 0);
  // Class names are bounded to 63 characters; a vendor text to 7.
  std::string longName(100, 'x');
  CDeviceDescription bounded(KZ_IF_SCSI, longName.c_str(), nullptr, "LONGVENDOR", "P");
  EXPECT_EQ(strlen(bounded.GetClassName()), 63u);
  bounded.GetDescriptionString(buf);
  EXPECT_STREQ(buf, "SCSI LONGVEN P");
}

TEST(DeviceTable, BuildTableAcceptsReferenceDevice) {
  // The count must be checked before entry 0 is read below.
  ASSERT_GE(DeviceConfigurationRows, 1u);
  // The array holds one more entry than the count says; its kind 0 marks the end.
  EXPECT_EQ(DeviceConfigurationArray[DeviceConfigurationRows].GetInterfaceKind(), 0u);
  const CDeviceDescription &first = DeviceConfigurationArray[0];
  KzDrvDeviceInformation dev = Usb(first.GetVendorId(), first.GetProductId());
  EXPECT_TRUE(MatchDefaultDeviceArray(&dev));
  EXPECT_NE(first.GetFactory(), nullptr);
  // Flipping all 16 bits always gives a different product id. The refusal also requires that no
  // other row accepts the resulting pair.
  dev.Address.usb.wProductId ^= 0xFFFF;
  EXPECT_FALSE(MatchDefaultDeviceArray(&dev));
}
