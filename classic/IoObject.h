// The classic device command layer: every device operation of the classic
// driver as a 10-byte command block (big-endian fields) handed to the
// transport's exchange DoIo, with the sense processing of a check condition
// and the last long status in the KZObj part.
#ifndef CLASSIC_IOOBJECT_H
#define CLASSIC_IOOBJECT_H

#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "KzDrvStatus.h"

namespace classic {

// Opcodes of the classic command blocks.
enum : uint8_t {
  CMD_TEST_UNIT_READY = 0x00,
  CMD_REQUEST_SENSE = 0x03,
  CMD_MEDIA_CHECK = 0x08,
  CMD_INQUIRY = 0x12,
  CMD_RESERVE_UNIT = 0x16,
  CMD_RELEASE_UNIT = 0x17,
  CMD_SCAN = 0x1B,
  CMD_SET_WINDOW = 0x24,
  CMD_READ = 0x28,
  CMD_SEND = 0x2A,
  CMD_OBJECT_POSITION = 0x31,
};

constexpr unsigned kCommandBlockSize = 10;
constexpr unsigned kSenseSize = 32;
constexpr unsigned kSenseShort = 22;
// The fixed qualifier of the four-argument READ.
constexpr uint16_t kReadQualifier = 0x0A0D;

// Data types of READ and SEND this driver uses so far.
enum : uint8_t {
  DT_IMAGE = 0x00,
  DT_CALIBRATION = 0x60,
  DT_CALIBRATION_GREY = 0x61,
  DT_CALIBRATION_COLOUR = 0x62,
  DT_ACCESSORY = 0x64,
  DT_NVM = 0x69,
  DT_CALIBRATION_PROGRESS = 0x6D,
  DT_GAMMA = 0x81,
  DT_CALIBRATION_GAIN = 0x82,
  DT_COLOUR_MATRIX = 0x83,
  DT_LAMP = 0xA0,
  DT_POWER_SAVE = 0xA2,
  DT_DATE_TIME = 0xA8,      // SEND: date and time; READ: scan-to test information
  DT_POWER_OFF = 0xA9,      // SEND: power-off minutes; READ: scan-to test data
  DT_LEARNING = 0xAA,
  DT_CALIBRATION_FILE = 0xAD,
};

// Interface kinds of rows, device records and list entries.
enum : uint32_t {
  KIND_NONE = 0x0,
  KIND_USB = 0x1,
  KIND_SCSI = 0x2,
  KIND_FIREWIRE = 0x3,
  KIND_DUALUSB = 0x101,
  KIND_TCPIP = 0x201,
  KIND_VIRTUAL = 0xF01,
};

#pragma pack(push, 1)
// Identification area of rows, records and list entries: ids, or a vendor
// text in the first 8 bytes and a product text behind it.
union DeviceIdentification {
  struct {
    uint16_t wVendorId;
    uint16_t wProductId;
    uint16_t wVendorId2;   // dual USB; TCP/IP: the port
    uint16_t wProductId2;
  } usb;
  struct {
    char szVendor[8];
    char szProduct[120];
  } text;
  uint32_t dwAddress;      // TCP/IP: the IPv4 address
  uint8_t raw[128];
};
static_assert(sizeof(DeviceIdentification) == 128, "identification area is 128 bytes");

// One found device (classic form).
struct KzDrvDeviceInformation {
  char szDisplayName[256];  // zero in device records; the list entry's display name
  char szVendorName[64];
  char szModelName[64];
  char szSerialNumber[128];
  DeviceIdentification Id;
  uint32_t dwInterfaceKind;
  uint8_t bReserved644[2048 - 644];
};
#pragma pack(pop)
static_assert(sizeof(KzDrvDeviceInformation) == 2048, "device record is 2048 bytes");
static_assert(offsetof(KzDrvDeviceInformation, szVendorName) == 256, "vendor at 256");
static_assert(offsetof(KzDrvDeviceInformation, szModelName) == 320, "model at 320");
static_assert(offsetof(KzDrvDeviceInformation, szSerialNumber) == 384, "serial at 384");
static_assert(offsetof(KzDrvDeviceInformation, Id) == 512, "ids at 512");
static_assert(offsetof(KzDrvDeviceInformation, dwInterfaceKind) == 640, "kind at 640");

struct T_MICR_DATA {
  uint8_t raw[24];
};
struct ImprinterParameter;

class IoObject : public KZObj {
 public:
  IoObject();
  virtual ~IoObject();
  IoObject(const IoObject &) = delete;
  IoObject &operator=(const IoObject &) = delete;

  virtual bool InitializeDevice(KzDrvDeviceInformation *info);
  virtual bool TerminateDevice();
  virtual bool CheckDevice();
  virtual bool TestUnit();
  virtual bool TestUnit(uint8_t value);
  virtual bool Inquiry(uint8_t *buffer, uint32_t length);
  virtual bool Inquiry(uint8_t *buffer, uint32_t length, uint8_t unit);
  virtual bool RequestSense();
  virtual bool MediaCheck(uint8_t kind, uint32_t length, uint8_t *out);
  virtual bool ReleaseUnit(uint8_t control);
  virtual bool ReserveUnit();
  virtual bool StartScan(bool first, bool second);
  virtual bool SetWindow(uint8_t *window, uint32_t length);
  virtual bool Read(uint8_t *buffer, uint32_t size, uint8_t dataType, uint16_t qualifier, uint8_t readType);
  virtual bool Read(uint8_t *buffer, uint32_t size, uint8_t dataType, uint8_t readType);
  virtual bool ReadImage(uint8_t *front, uint8_t *rear, uint32_t size, uint8_t dataType, uint32_t *outSize);
  virtual bool Send(uint8_t *buffer, uint32_t size, uint8_t dataType, uint16_t qualifier);
  virtual bool ObjectPosition(uint8_t code);
  virtual bool ProcessSense();
  virtual bool ProcessEndoserData();
  virtual bool EndorserInquiry(uint8_t *buffer, uint32_t length);
  virtual uint8_t GetEndorserStatus();
  virtual bool EndoserDoIo(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t outLen);
  virtual uint8_t IsEndorserError();
  virtual uint8_t IsMicrOK();
  virtual uint8_t GetMicrStatus();
  virtual uint8_t IsMicrReady();
  virtual bool GetMicrData(T_MICR_DATA *data);
  virtual uint8_t GetImprinterStatus();
  virtual bool SetImprinterParameter(ImprinterParameter *parameter, void *a, void *b);
  virtual bool ImprinterDoIo(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t outLen);
  virtual bool ImprinterSend(uint8_t type, uint32_t length, uint8_t *data);
  virtual bool ImprinterSend(uint8_t type, uint16_t qualifier, uint32_t length, uint8_t *data);
  // The transport's exchange: the command block, then a data-in phase of
  // inLen bytes or a data-out phase of outLen bytes, then the status.
  virtual bool DoIo(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t outLen) = 0;
  virtual void FilterBeforeIo(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t outLen);
  virtual void FilterAfterIo(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t outLen, bool *result);
  virtual bool GetButtonStatus(uint8_t *out) = 0;
  virtual bool PrepareReadImage();
  virtual bool FinishReadImage();
  virtual bool IoLockStart();
  virtual bool IoLockEnd();

  void SetTimeout(uint32_t inputTimeout, uint32_t outputTimeout);

  // State for the engine, the ability records and tests.
  const char *LinkText() const { return m_szLinkText; }
  const char *InterfaceText() const { return m_szInterfaceText; }
  const KzDrvDeviceInformation &DeviceRecord() const { return m_DeviceInfo; }
  uint32_t EndOfPageSize() const { return m_dwEOPSize; }
  uint32_t ImageWidth() const { return m_dwImageWidth; }
  uint32_t ImageHeight() const { return m_dwImageHeight; }
  uint32_t ImageByteCount() const { return m_dwImageByteCount; }
  const uint8_t *SenseBuffer() const { return m_bSense; }
  bool DuplexWindowMark() const { return m_blDuplexWindow; }
  bool MultiFeedRequestMark() const { return m_blMultiFeedRequest; }
  bool ScanStartedMark() const { return m_blScanStarted; }
  bool BeforeFirstImageReadMark() const { return m_blBeforeFirstImageRead; }
  uint32_t InputTimeout() const { return m_dwInputTimeout; }
  uint32_t OutputTimeout() const { return m_dwOutputTimeout; }

  // When no NUL byte lies within the first length bytes, clears all of
  // them; a length of 0 or less does nothing.
  static void CheckAndFixString(char *text, int length);

 protected:
  // Copies at most size - 1 characters and terminates.
  static void SetText(char *dst, size_t size, const char *src);

  uint32_t m_dwInputTimeout = 0;
  uint32_t m_dwOutputTimeout = 0;
  KzDrvDeviceInformation m_DeviceInfo;
  bool m_blMultiFeedRequest = false;
  bool m_blMultiFeedEvent = false;
  bool m_blBeforeFirstImageRead = false;
  uint8_t m_bSense[kSenseSize];
  uint32_t m_dwEOPSize = 0;
  uint32_t m_dwImageWidth = 0;
  uint32_t m_dwImageHeight = 0;
  uint32_t m_dwImageByteCount = 0;
  bool m_blDuplexWindow = false;
  bool m_blScanStarted = false;
  char m_szLinkText[16];
  char m_szInterfaceText[16];

  // One operation at a time: an operation fills its prepared block, runs
  // its exchange (and the sense request a check condition brings) and
  // reads the sense words under this lock, so two threads never share a
  // block or interleave phases on the device.
  std::recursive_mutex m_exchangeMutex;
  using ExchangeGuard = std::lock_guard<std::recursive_mutex>;

  // The eleven prepared command blocks.
  uint8_t m_TestUnitCmd[kCommandBlockSize];
  uint8_t m_RequestSenseCmd[kCommandBlockSize];
  uint8_t m_MediaCheckCmd[kCommandBlockSize];
  uint8_t m_InquiryCmd[kCommandBlockSize];
  uint8_t m_ReserveUnitCmd[kCommandBlockSize];
  uint8_t m_ReleaseUnitCmd[kCommandBlockSize];
  uint8_t m_ScanCmd[kCommandBlockSize];
  uint8_t m_SetWindowCmd[kCommandBlockSize];
  uint8_t m_ReadCmd[kCommandBlockSize];
  uint8_t m_SendCmd[kCommandBlockSize];
  uint8_t m_ObjectPositionCmd[kCommandBlockSize];
};

}  // namespace classic

#endif
