// The classic transport table of the libusb-1.0 build generation.
#include "CScannerManager.h"
#include "UsbIOLibUsb_10.h"

namespace classic {

const IoObjectsRow IoObjects[] = {
    {&CUsbIO::GetDeviceList, &CUsbIO::Create},
    {nullptr, nullptr},
};

}  // namespace classic
