// The transport table: every transport the device registry asks for devices,
// in this order.
#include "IoObject.h"
#include "QNIOLinux_DirectLink.h"
#include "UsbIOLibUsb_10.h"

namespace kz {

const IoObjectEntry IoObjects[] = {
    {&CUsbIO::GetDeviceList, &CUsbIO::Create},
    {&CQNIO_DIRECTLINK::GetDeviceList, &CQNIO_DIRECTLINK::Create},
    {nullptr, nullptr},
};

}  // namespace kz
