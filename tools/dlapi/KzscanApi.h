// The exported functions of libkzscan.so (the compact classic driver) as a
// table typed from its public header include/kzscan.h.
#ifndef KZ_TOOLS_DLAPI_KZSCANAPI_H
#define KZ_TOOLS_DLAPI_KZSCANAPI_H

#include "DlLibrary.h"
#include "kzscan.h"

// Lists the library's exports once and lets KZDL_TABLE make from each row a typed pointer, an
// entry of kSymbols and a lookup in Bind. The library has to be open before Bind runs; kzdl::Load
// keeps that order and skips Bind when opening fails, which leaves the pointers null. Bind goes on
// after a miss, so the pointers that were found are set even when it returns false, and Error()
// names the absent ones together.
#define KZSCAN_EXPORTS(X) \
  X(InitializeDriver, InitializeDriver) \
  X(InitializeScanner, InitializeScanner) \
  X(TerminateDriver, TerminateDriver) \
  X(ResetScanner, ResetScanner) \
  X(GetScannerStatus, GetScannerStatus) \
  X(GetScannerStatusEx, GetScannerStatusEx) \
  X(GetLastStatusCode, GetLastStatusCode) \
  X(GetScannerAbility, GetScannerAbility) \
  X(GetScannerAbilityEx, GetScannerAbilityEx) \
  X(DoCancel, DoCancel) \
  X(GetDeviceList, GetDeviceList) \
  X(SetScanParameter, SetScanParameter) \
  X(StartScan, StartScan) \
  X(StopScan, StopScan) \
  X(ReadScan, ReadScan) \
  X(SetGammaTable, SetGammaTable) \
  X(TuneScanLength, TuneScanLength) \
  X(SendPowerOffTime, SendPowerOffTime) \
  X(SetPowerSaveTime, SetPowerSaveTime) \
  X(InitialButton, InitialButton) \
  X(ReadPushButton, ReadPushButton) \
  X(ReadNVMData, ReadNVMData) \
  X(WriteNVMData, WriteNVMData) \
  X(InitializeNVM, InitializeNVM) \
  X(TestNVM, TestNVM) \
  X(SetNVRAMValue, SetNVRAMValue) \
  X(CheckNVMData, CheckNVMData) \
  X(GeneralOperation, GeneralOperation) \
  X(StartScanJob, StartScanJob) \
  X(EndScanJob, EndScanJob) \
  X(PrepareScan, PrepareScan) \
  X(ReadScanEx, ReadScanEx) \
  X(ReadScanEx2, ReadScanEx2) \
  X(SetBatchScanParameter, SetBatchScanParameter) \
  X(SetSpeedMode, SetSpeedMode) \
  X(SwitchStrip, SwitchStrip) \
  X(TruncateScanLength, TruncateScanLength) \
  X(GetADFStatus, GetADFStatus) \
  X(GetEOPStatus, GetEOPStatus) \
  X(DoPaperFeed, DoPaperFeed) \
  X(DoEjectPaperAfterScan, DoEjectPaperAfterScan) \
  X(IsCalibrationDataFileExist, IsCalibrationDataFileExist) \
  X(ResetCalibrationData, ResetCalibrationData) \
  X(DoCalibration, DoCalibration) \
  X(DoCalibrationData, DoCalibrationData) \
  X(LampOn, LampOn) \
  X(LampOff, LampOff) \
  X(LampDim, LampDim) \
  X(GetLightStatus, GetLightStatus) \
  X(FlatbedTransLightSwitch, FlatbedTransLightSwitch) \
  X(GetBackgroundRaster, GetBackgroundRaster) \
  X(GetMicrData, GetMicrData) \
  X(SetImprinterParameter, SetImprinterParameter) \
  X(Send2DConvolutionFilter, Send2DConvolutionFilter) \
  X(SendUltraSonicConcernArea, SendUltraSonicConcernArea) \
  X(SendUltraSonicIgnoreLength, SendUltraSonicIgnoreLength) \
  X(ResetIntelligentMultiFeedData, ResetIntelligentMultiFeedData) \
  X(ManageIntelligentMultiFeedData, ManageIntelligentMultiFeedData) \
  X(SaveIntelligentMultiFeedState, SaveIntelligentMultiFeedState) \
  X(CheckPushButton, CheckPushButton) \
  X(ResetPushButton, ResetPushButton) \
  X(SearchPushButton, SearchPushButton) \
  X(SetLEDNumber, SetLEDNumber) \
  X(ReadLEDNumber, ReadLEDNumber) \
  X(DestroyDeviceList, DestroyDeviceList) \
  X(SelectDevice, SelectDevice) \
  X(GetOperatingDeviceName, GetOperatingDeviceName)

namespace kzdl {

// Fields here carry the same names as the exported functions. That works because the macro takes
// the type from &::symbol: the leading :: looks the name up in the global namespace, so the field
// being declared does not hide the function. A row whose function is declared inside a namespace
// would not compile.
KZDL_TABLE(Kzscan, KZSCAN_EXPORTS);

}  // namespace kzdl

#endif
