// The classic transport table of the libusb-0.1 build generation.
#include "CScannerManager.h"
#include "UsbIOLibUsb.h"

namespace classic {

const IoObjectsRow IoObjects[] = {
    {&usb01::CUsbIO::GetDeviceList, &usb01::CUsbIO::Create},
    {nullptr, nullptr},
};

}  // namespace classic
