/* The exported functions of the compact classic driver (libkzscan.so). Its
 * records are those of kzdrv.h. Every function but DoCancel returns 1 when
 * done and 0 when it failed; the code of a failure is read with
 * GetScannerStatus(Ex) or GetLastStatusCode. The functions are meant for one
 * calling thread; a scan's reader thread runs beside it. */
#ifndef KZSCAN_H
#define KZSCAN_H

#include <stdint.h>

#include "kzdrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Life cycle and status. The status pointers must not be null (0 and 2005
 * otherwise). */
int InitializeDriver(void);
int InitializeScanner(void);
int TerminateDriver(void);
int ResetScanner(void);
int GetScannerStatus(void *unused1, void *unused2, void *unused3, uint8_t *status);
int GetScannerStatusEx(void *unused1, void *unused2, void *unused3, uint64_t *status);
int GetLastStatusCode(void *unused, int64_t *status);
int GetScannerAbility(tagScannerAbility *record);
int GetScannerAbilityEx(SCANNERABILITYEX *record);
void DoCancel(void);
/* Always an empty list. */
int GetDeviceList(void **list, unsigned *count, int mode);

/* Scan: SetScanParameter, StartScan, ReadScan until the page is read,
 * StopScan. ReadScan fills exactly count bytes of buffer. SetScanParameter
 * and StartScan while a scan runs are refused (0, 2000). */
int SetScanParameter(tagScanParameter *parameter);
int StartScan(void);
int StopScan(void);
int ReadScan(void *unused, void *buffer, unsigned count);

/* Services. table: 256 entries; colour 0 to 3. event: 16 bytes. record of
 * InitialButton: 24 bytes. factory: a record whose first 32-bit word is its
 * size (at most 55 bytes are read). SetNVRAMValue writes length bytes of
 * data at the place its type names and refuses data that would reach past
 * the 128-byte record (0, 2005). */
int SetGammaTable(const char *table, unsigned char colour);
int TuneScanLength(unsigned short direction, unsigned short lines, unsigned char portion);
int SendPowerOffTime(unsigned short minutes);
int SetPowerSaveTime(unsigned short minutes);
int InitialButton(void *record);
int ReadPushButton(unsigned char *event);
int ReadNVMData(NVMDATA *record);
int WriteNVMData(NVMDATA *record);
int InitializeNVM(const void *factory);
int TestNVM(void);
int SetNVRAMValue(const void *data, unsigned int length, unsigned short type);
int CheckNVMData(const char *record);
int GeneralOperation(unsigned char op, unsigned short tag, uint32_t type, unsigned short count, void *data);

/* These only log and return 1. */
int StartScanJob(void);
int EndScanJob(void);
int PrepareScan(void);
int ReadScanEx(void);
int ReadScanEx2(void);
int SetBatchScanParameter(void);
int SetSpeedMode(void);
int SwitchStrip(void);
int TruncateScanLength(void);
int GetADFStatus(void);
int GetEOPStatus(void);
int DoPaperFeed(void);
int DoEjectPaperAfterScan(void);
int IsCalibrationDataFileExist(void);
int ResetCalibrationData(void);
int DoCalibration(void);
int DoCalibrationData(void);
int LampOn(void);
int LampOff(void);
int LampDim(void);
int GetLightStatus(void);
int FlatbedTransLightSwitch(void);
int GetBackgroundRaster(void);
int GetMicrData(void);
int SetImprinterParameter(void);
int Send2DConvolutionFilter(void);
int SendUltraSonicConcernArea(void);
int SendUltraSonicIgnoreLength(void);
int ResetIntelligentMultiFeedData(void);
int ManageIntelligentMultiFeedData(void);
int SaveIntelligentMultiFeedState(void);
int CheckPushButton(void);
int ResetPushButton(void);
int SearchPushButton(void);
int SetLEDNumber(void);
int ReadLEDNumber(void);
int DestroyDeviceList(void);
int SelectDevice(void);
int GetOperatingDeviceName(void);

#ifdef __cplusplus
}
#endif

#endif
