// The KZ USB transport a transport test runs against: the libusb-1.0 form,
// or with KZ_TEST_USB01 the libusb-0.1 form of the older build generation.
// What only one of them has (the counted libusb-1.0 context) is asked here.
#ifndef KZ_TESTS_USB_USBTRANSPORTUNDERTEST_H
#define KZ_TESTS_USB_USBTRANSPORTUNDERTEST_H

#ifdef KZ_TEST_USB01
#include <usb.h>

#include "UsbIOLibUsb.h"
#else
#include <libusb.h>

#include "UsbIOLibUsb_10.h"
#endif

namespace usbtest {

#ifdef KZ_TEST_USB01
using Transport = kz::usb01::CUsbIO;
using TransportHandle = kz::usb01::LibUsbIoHandleStructure;
// libusb-0.1 has no context to count.
constexpr bool kCountsContext = false;
inline int ContextUsers() { return 0; }
// The device's active configuration, asked with the standard request.
inline int ActiveConfiguration(const TransportHandle *h) {
  char c = -1;
  return usb_control_msg(h->pHandle, USB_ENDPOINT_IN, USB_REQ_GET_CONFIGURATION, 0, 0, &c, 1, 1000) == 1 ? c : -1;
}
#else
using Transport = kz::CUsbIO;
using TransportHandle = kz::LibUsbIoHandleStructure;
constexpr bool kCountsContext = true;
inline int ContextUsers() { return kz::CUsbIO::LibusbAttachCount(); }
inline int ActiveConfiguration(const TransportHandle *h) {
  int c = -1;
  return libusb_get_configuration(h->pHandle, &c) == 0 ? c : -1;
}
#endif

}  // namespace usbtest

// The number of libusb-1.0 context users, where the transport counts them.
#define EXPECT_CONTEXT_USERS(n)                   \
  do {                                            \
    if (usbtest::kCountsContext) {                \
      EXPECT_EQ(usbtest::ContextUsers(), n);      \
    }                                             \
  } while (0)
#define ASSERT_CONTEXT_USERS(n)                   \
  do {                                            \
    if (usbtest::kCountsContext) {                \
      ASSERT_EQ(usbtest::ContextUsers(), n);      \
    }                                             \
  } while (0)

#endif
