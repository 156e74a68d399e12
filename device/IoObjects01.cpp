// The transport table of the libusb-0.1 build generation: its USB transport
// and the virtual-scanner direct link, in this order.
#include "IoObject.h"
#include "QNIOLinux_DirectLink.h"
#include "UsbIOLibUsb.h"

namespace kz {

const IoObjectEntry IoObjects[] = {
    {&usb01::CUsbIO::GetDeviceList, &usb01::CUsbIO::Create},
    {&CQNIO_DIRECTLINK::GetDeviceList, &CQNIO_DIRECTLINK::Create},
    {nullptr, nullptr},
};

}  // namespace kz
