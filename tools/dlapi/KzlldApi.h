// The exported functions of libkzlld.so as tables typed from its public
// headers: the KZ driver calls (include/kzlld.h) and the imaging calls
// (include/pictova.h).
#ifndef KZ_TOOLS_DLAPI_KZLLDAPI_H
#define KZ_TOOLS_DLAPI_KZLLDAPI_H

#include <stdlib.h>

#include <string>

#include "DlLibrary.h"
#include "kzlld.h"
#include "pictova.h"

// Names the exports of one library in two lists, which KZDL_TABLE expands three times each: into
// typed fields, into the kSymbols names and into the lookups of Bind. A new export therefore needs
// one row here and a declaration in the included headers, since its type comes from decltype.
// BuiltLibrary gives the path to open, and kzdl::Load then opens it and binds a table; both tables
// can be bound from the same Library.
#define KZLLD_DRIVER_EXPORTS(X)               \
  X(InitializeDriverEx, KZInitializeDriverEx) \
  X(InitializeDriver, KZInitializeDriver)     \
  X(TerminateDriver, KZTerminateDriver)       \
  X(InitializeDevice, KZInitializeDevice)     \
  X(TerminateDevice, KZTerminateDevice)       \
  X(GetDeviceList, KZGetDeviceList)           \
  X(MemFree, KZMemFree)                       \
  X(GetDeviceAbility, KZGetDeviceAbility)     \
  X(DeviceStatus, KZDeviceStatus)             \
  X(SetParameter, KZSetParameter)             \
  X(SetHWProcess, KZSetHWProcess)             \
  X(SetGamma, KZSetGamma)                     \
  X(RequestImageInfo, KZRequestImageInfo)     \
  X(SensorStatus, KZSensorStatus)             \
  X(ReleasePaper, KZReleasePaper)             \
  X(StartJob, KZStartJob)                     \
  X(StartScan, KZStartScan)                   \
  X(StopScan, KZStopScan)                     \
  X(StopJob, KZStopJob)                       \
  X(ReadNVMData, KZReadNVMData)               \
  X(WriteNVMData, KZWriteNVMData)             \
  X(TestNVM, KZTestNVM)                       \
  X(InitializeNVM, KZInitializeNVM)           \
  X(GeneralOperation, KZGeneralOperation)     \
  X(ReadPushButton, KZReadPushButton)         \
  X(SendRawDataControl, KZSendRawDataControl) \
  X(ShadingCalibration, KZShadingCalibration) \
  X(ReadFlashRAMInfo, KZReadFlashRAMInfo)     \
  X(ReadFlashRAMData, KZReadFlashRAMData)     \
  X(SCSICommand, KZSCSICommand)               \
  X(USBBypass, KZUSBBypass)                   \
  X(ResetCalibrationData, KZResetCalibrationData) \
  X(DoCalibrationData, KZDoCalibrationData)   \
  X(IOLock, KZIOLock)                         \
  X(IOUnlock, KZIOUnlock)                     \
  X(SendControlRawData, KZSendControlRawData) \
  X(ReadRawData, KZReadRawData)               \
  X(ReadUltraSonicRawData, KZReadUltraSonicRawData) \
  X(GetImprinterAbility, KZGetImprinterAbility) \
  X(SetImprinterParameter, KZSetImprinterParameter) \
  X(SendImageInfo, KZSendImageInfo)           \
  X(StartSend, KZStartSend)                   \
  X(SendImageData, KZSendImageData)           \
  X(StopSend, KZStopSend)                     \
  X(StartRead, KZStartRead)                   \
  X(StopRead, KZStopRead)

// The row X(Crop, JpegCrop) becomes the field Crop with the type of &::JpegCrop, looked up as
// "JpegCrop". Bind is false when a single row is missing, so keeping this list apart lets a caller
// bind the driver calls without needing the imaging ones.
#define KZLLD_IMAGING_EXPORTS(X)             \
  X(Initialize, InitializeLib)               \
  X(InitializeEx, InitializeLibEx)           \
  X(InitializeEx2, InitializeLibEx2)         \
  X(Terminate, TerminateLib)                 \
  X(Encoder, JpegEncoder)                    \
  X(EncoderEXIF, JpegEncoderEXIF)            \
  X(Decoder, JpegDecoder)                    \
  X(DecoderEXIF, JpegDecoderEXIF)            \
  X(Crop, JpegCrop)                          \
  X(CropEx, JpegCropEx)                      \
  X(CropCont, JpegCropCont)                  \
  X(CropContEx, JpegCropContEx)              \
  X(Version, GetPictovaVersion)              \
  X(DebugMode, SetDebugMode)                 \
  X(Free, FreeMemory)                        \
  X(Identify, IdentifyProductSetting)        \
  X(IniPath, SetPictovaINIPath)              \
  X(AssetManager, SetAndroidAssetManager)

namespace kzdl {

// The macro stops at the struct's closing brace, so the semicolon here is what ends the
// definition.
KZDL_TABLE(KzlldDriver, KZLLD_DRIVER_EXPORTS);
KZDL_TABLE(KzlldImaging, KZLLD_IMAGING_EXPORTS);

// The built library: $KZ_BINARY_DIR/<file> (set for every test by ctest),
// else <fallbackDir>/<file>. Without a file: the KZ driver library the test
// runs against, $KZ_KZ_LIBRARY (a file name; the same tables run against
// every KZ generation), else libkzlld.so.
inline std::string BuiltLibrary(const char *file = nullptr, const std::string &fallbackDir = ".") {
  // An explicit file wins over the environment, and a variable that is set but empty counts as
  // unset.
  if (!file) {
    const char *generation = getenv("KZ_KZ_LIBRARY");
    file = generation && *generation ? generation : "libkzlld.so";
  }
  // With KZ_BINARY_DIR=/b the default is /b/libkzlld.so, without it ./libkzlld.so. The slash
  // matters: dlopen takes a name with a slash as a path and searches the system's library folders
  // only for a bare name.
  const char *dir = getenv("KZ_BINARY_DIR");
  return (dir && *dir ? std::string(dir) : fallbackDir) + "/" + file;
}

}  // namespace kzdl

#endif
