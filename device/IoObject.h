// The device command layer: every conversation with a scanner is a 12-byte
// command block, an optional data phase in one direction and a 3-byte status
// (controller id and status byte), with the 44-byte sense data fetched and
// turned into a status code after a check condition.
//
// IoObject builds the command blocks, interprets sense data, merges the front
// and rear results of image reads and runs one exchange (DoIo) over the
// transfer hooks that a transport implements (command out, data in, data
// out, status in, interrupt in). A transport may also replace DoIo whole.
#ifndef KZ_IOOBJECT_H
#define KZ_IOOBJECT_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "KzGeneration.h"
#include "KzStatus.h"
#include "platform/KzPlatform.h"

namespace kz {

// ---- found-device record --------------------------------------------------------

// Interface kinds of KzDrvDeviceInformation::dwInterfaceKind.
enum : uint32_t {
  KZ_IF_USB = 1,
  KZ_IF_SCSI = 2,
  KZ_IF_FIREWIRE = 3,
  KZ_IF_DUAL_USB = 257,
  KZ_IF_TCPIP = 513,
  KZ_IF_VIRTUAL_USB = 3841,
};

#pragma pack(push, 1)
// One device found by a transport. Numbers are in host byte order. All bytes
// a transport does not fill are zero.
struct KzDrvDeviceInformation {
  char szDeviceName[256];    // written by the device registry; transports leave it zero
  char szVendorName[64];     // at most 63 characters
  char szModelName[64];      // at most 63 characters
  char szSerialNumber[128];  // at most 127 characters; empty: none reported
  char szSerialScratch[128]; // the USB transport reads the serial string here first
  union {                    // depends on dwInterfaceKind
    struct {                 // USB, virtual USB; dual USB uses all four ids
      uint16_t wVendorId;
      uint16_t wProductId;
      uint16_t wVendorId2;
      uint16_t wProductId2;
    } usb;
    struct {                 // TCP/IP
      uint32_t dwIPv4;       // first octet of the dotted form in the lowest byte
      uint16_t wPort;
    } tcp;
    struct {                 // SCSI, FireWire
      char szVendor[8];
      char szProduct[120];
    } scsi;
    uint8_t raw[128];
  } Address;
  uint32_t dwInterfaceKind;
  uint16_t wReserved;        // written 0
  char szServiceAddress[16]; // dotted IPv4 text of the virtual-scanner service
  uint16_t wServicePort;     // TCP port of the service
  uint8_t bBulkInEndpoint;   // virtual USB
  uint8_t bBulkOutEndpoint;
  uint8_t bInterruptInEndpoint;
  uint8_t bReserved795;
  uint32_t dwMaxBulkTransfer;  // bytes per bulk-in request over the service link
  uint8_t Reserved800[740];
  char szLockName[256];      // message-queue transport only
  uint8_t Reserved1796[256];
};
#pragma pack(pop)

// The head of the record that the registry's name builder copies.
constexpr size_t KZ_DEVICE_INFORMATION_HEAD_SIZE = 1028;

static_assert(sizeof(KzDrvDeviceInformation) == 2052, "KzDrvDeviceInformation size");
static_assert(offsetof(KzDrvDeviceInformation, szVendorName) == 256, "szVendorName");
static_assert(offsetof(KzDrvDeviceInformation, szModelName) == 320, "szModelName");
static_assert(offsetof(KzDrvDeviceInformation, szSerialNumber) == 384, "szSerialNumber");
static_assert(offsetof(KzDrvDeviceInformation, szSerialScratch) == 512, "szSerialScratch");
static_assert(offsetof(KzDrvDeviceInformation, Address) == 640, "Address");
static_assert(offsetof(KzDrvDeviceInformation, Address.usb.wProductId) == 642, "wProductId");
static_assert(offsetof(KzDrvDeviceInformation, Address.usb.wProductId2) == 646, "wProductId2");
static_assert(offsetof(KzDrvDeviceInformation, Address.tcp.wPort) == 644, "wPort");
static_assert(offsetof(KzDrvDeviceInformation, Address.scsi.szProduct) == 648, "szProduct");
static_assert(offsetof(KzDrvDeviceInformation, dwInterfaceKind) == 768, "dwInterfaceKind");
static_assert(offsetof(KzDrvDeviceInformation, wReserved) == 772, "wReserved");
static_assert(offsetof(KzDrvDeviceInformation, szServiceAddress) == 774, "szServiceAddress");
static_assert(offsetof(KzDrvDeviceInformation, wServicePort) == 790, "wServicePort");
static_assert(offsetof(KzDrvDeviceInformation, bBulkInEndpoint) == 792, "bBulkInEndpoint");
static_assert(offsetof(KzDrvDeviceInformation, bBulkOutEndpoint) == 793, "bBulkOutEndpoint");
static_assert(offsetof(KzDrvDeviceInformation, bInterruptInEndpoint) == 794, "bInterruptInEndpoint");
static_assert(offsetof(KzDrvDeviceInformation, dwMaxBulkTransfer) == 796, "dwMaxBulkTransfer");
static_assert(offsetof(KzDrvDeviceInformation, szLockName) == 1540, "szLockName");

// ---- protocol records -------------------------------------------------------------

// Opcodes of the command blocks.
enum : uint8_t {
  KZ_OP_INQUIRY = 0xE2,
  KZ_OP_REQUEST_SENSE = 0xE3,
  KZ_OP_SET_WINDOW = 0xE4,
  KZ_OP_RESERVE_UNIT = 0xE6,
  KZ_OP_RELEASE_UNIT = 0xE7,
  KZ_OP_MEDIA_CHECK = 0xE8,
  KZ_OP_READ = 0xA8,
  KZ_OP_SEND = 0xAA,
};

constexpr uint32_t KZ_COMMAND_SIZE = 12;
constexpr uint32_t KZ_STATUS_SIZE = 3;
constexpr uint32_t KZ_SENSE_SIZE = 44;

// Status bytes of the status phase.
enum : uint8_t {
  KZ_STATUS_GOOD = 0,
  KZ_STATUS_CHECK_CONDITION = 2,
};

#pragma pack(push, 1)
// One 12-byte command block; multi-byte fields big-endian. Which bytes an
// opcode uses:
//   0      opcode
//   1..2   controller id
//   3..4   A8/AA: data type; E2: byte 4 = inquiry page
//   7..10  A8/AA: transfer length (32 bits); E2: 9..10 allocation length;
//          E3: byte 10 = 44; E4: 8..10 window length (24 bits);
//          E8: byte 9 = media-check mode, byte 10 = length
//   11     A8: control-link byte; E3, E6, E7: the operation's argument
// Every other byte is 0.
struct VendorCommandBlock {
  uint8_t b[KZ_COMMAND_SIZE];

  void Build(uint8_t opcode, uint16_t ctrlId) {
    for (uint8_t &x : b) x = 0;
    b[0] = opcode;
    PutBE16(b + 1, ctrlId);
  }
  uint8_t Opcode() const { return b[0]; }
  void SetDataType(uint16_t type) { PutBE16(b + 3, type); }
  uint16_t DataType() const { return GetBE16(b + 3); }
  void SetTransferLength(uint32_t len) { PutBE32(b + 7, len); }
  uint32_t TransferLength() const { return GetBE32(b + 7); }
};
#pragma pack(pop)
static_assert(sizeof(VendorCommandBlock) == 12, "VendorCommandBlock size");
static_assert(offsetof(VendorCommandBlock, b) == 0, "VendorCommandBlock bytes");

#pragma pack(push, 1)
// The 44 bytes of sense data; multi-byte fields big-endian.
struct KZ_SenseData {
  uint8_t Reserved0[4];
  uint8_t ResponseCode;     // bits 0..6: 0x70 or 0x7F mean valid sense data
  uint8_t SenseKey;         // bits 0..3
  uint8_t Reserved6;
  uint8_t ASC;
  uint8_t ASCQ;
  uint8_t SenseInfo[4];     // bytes of the short transfer at end of page/file/scan
  uint8_t Reserved13[6];
  uint8_t ImageWidth[4];
  uint8_t ImageHeight[4];
  uint8_t ImageSize[4];
  uint8_t JPEGDRI[2];
  uint8_t BytesPerLine[4];
  uint8_t ScanMode[4];
  uint8_t Reserved41[3];
};
#pragma pack(pop)
static_assert(sizeof(KZ_SenseData) == KZ_SENSE_SIZE, "KZ_SenseData size");
static_assert(offsetof(KZ_SenseData, ResponseCode) == 4, "ResponseCode");
static_assert(offsetof(KZ_SenseData, SenseKey) == 5, "SenseKey");
static_assert(offsetof(KZ_SenseData, ASC) == 7, "ASC");
static_assert(offsetof(KZ_SenseData, ASCQ) == 8, "ASCQ");
static_assert(offsetof(KZ_SenseData, SenseInfo) == 9, "SenseInfo");
static_assert(offsetof(KZ_SenseData, ImageWidth) == 19, "ImageWidth");
static_assert(offsetof(KZ_SenseData, ImageHeight) == 23, "ImageHeight");
static_assert(offsetof(KZ_SenseData, ImageSize) == 27, "ImageSize");
static_assert(offsetof(KZ_SenseData, JPEGDRI) == 31, "JPEGDRI");
static_assert(offsetof(KZ_SenseData, BytesPerLine) == 33, "BytesPerLine");
static_assert(offsetof(KZ_SenseData, ScanMode) == 37, "ScanMode");

// Data types read (A8) and sent (AA), command bytes 3..4.
enum : uint16_t {
  KZ_DT_IMAGE = 0x00,               // image data: read through ReadImage; host image (send)
  KZ_DT_IMAGE_INFO = 0x43,          // read 36: image information after a failed page
  KZ_DT_CALIBRATION_INFO = 0x60,    // read 36; send 8: start of a calibration step run
  KZ_DT_CALIBRATION_GRAY = 0x61,    // read: 5-byte prefix and reference lines, grey
  KZ_DT_CALIBRATION_COLOR = 0x62,   // read: 5-byte prefix and reference lines, colour
  KZ_DT_NVM = 0x69,                 // read 5, then the whole record
  KZ_DT_CALIBRATION_PROGRESS = 0x6D,  // read 8
  KZ_DT_CALIBRATION_STEPS = 0x6F,   // read 8
  KZ_DT_GAMMA = 0x81,               // send: gamma tables
  KZ_DT_CALIBRATION_GAIN = 0x82,    // send: 7 + 2 x samples per line
  KZ_DT_COLOR_MATRIX = 0x83,        // send 18
  KZ_DT_NVM_WRITE = 0x85,           // send: NVM record
  KZ_DT_JPEG_QTABLES = 0x8B,        // read 132; send 132
  KZ_DT_RAW_DATA_CONTROL = 0x93,    // send 20
  KZ_DT_SCAN_LENGTH_TUNE_1 = 0x95,  // send 10
  KZ_DT_SCAN_LENGTH_TUNE_2 = 0x96,  // send 10
  KZ_DT_HW_IMAGE_PROCESS = 0x98,    // send 68 per side; all zero switches it off
  KZ_DT_RAW_DATA_FORMAT = 0x99,     // read 36: raw-data format; send 7: release paper
  KZ_DT_RAW_IMAGE = 0x9A,           // read: raw image (no id prefix); send: send-image information
  KZ_DT_BACKGROUND = 0x9B,          // read: background capture (no id prefix)
  KZ_DT_ULTRASONIC = 0x9C,          // read: caller's length
  KZ_DT_LAMP = 0xA0,                // read 5; send 5
  KZ_DT_PUSH_BUTTON = 0xA1,         // read 20
  KZ_DT_DATE_TIME = 0xA8,           // send 32 at the first open
  KZ_DT_DUPLEX_INFO = 0xB2,         // read 7; send 9 (imprinter parameter call)
  KZ_DT_GENERAL_PAIRS = 0x8C,       // general operation: pair list
  KZ_DT_GENERAL_8D = 0x8D,          // general operation: 32-bit value
  KZ_DT_GENERAL_BLOCK = 0x8E,       // general operation: raw block / its length
  KZ_DT_GENERAL_8F = 0x8F,          // general operation: 32-bit value
  KZ_DT_GENERAL_NESTED = 0x90,      // general operation: nested pair list
  KZ_DT_GENERAL_9D = 0x9D,          // general operation: 16-bit value and a byte
  KZ_DT_GENERAL_9E = 0x9E,          // general operation: 32-bit value
  KZ_DT_GENERAL_D5 = 0xD5,          // general operation: fourteen 16-bit words
  KZ_DT_GENERAL_E0 = 0xE0,          // general operation: 16-byte record
  KZ_DT_GENERAL_E1 = 0xE1,          // general operation: 16-bit value / a table record
  KZ_DT_GENERAL_TABLES = 0xE2,      // general operation: table records
  KZ_DT_GENERAL_F0 = 0xF0,          // general operation: block with a 32-bit length
  KZ_DT_DEVICE_RESET = 0xFF,        // send 12: reset
  KZ_DT_NVM_FIELD_FIRST = 0x100,    // 0x100..0x115: one NVM field by tag, 5 to 20 bytes
  KZ_DT_NVM_FIELD_LAST = 0x115,
  KZ_DT_IMPRINTER_STATUS = 0x200,   // read 71
  KZ_DT_IMPRINTER_INFO = 0x201,     // read 71
  KZ_DT_IMPRINTER_PARAM_FIRST = 0x202,  // 0x202..0x207: send 8 to 39
  KZ_DT_IMPRINTER_PARAM = 0x202,    // send 39: positions and counter values
  KZ_DT_IMPRINTER_CONTROL = 0x203,  // send 8 (control byte) or 7 + n (per-page list)
  KZ_DT_IMPRINTER_SYMBOL = 0x204,   // send 21 + glyph bytes: date-time separators
  KZ_DT_IMPRINTER_FONT = 0x205,     // send 29 + glyph bytes: counter digits
  KZ_DT_IMPRINTER_IMAGE = 0x206,    // send 7 + image bytes
  KZ_DT_IMPRINTER_DATETIME = 0x207, // send 14: host date and time
  KZ_DT_IMPRINTER_PARAM_LAST = 0x207,
  KZ_DT_IMPRINTER_NVM = 0x20B,      // read/send: imprinter NVM block
  KZ_DT_IMPRINTER_HEAD = 0x20C,     // send 8: head on/off
  KZ_DT_IMPRINTER_MOTOR = 0x20D,    // send 8: motor start/stop
  KZ_DT_GENERAL_20F = 0x20F,        // general operation: two bytes
  KZ_DT_GENERAL_210 = 0x210,        // general operation: 32-bit value
};
// General-operation data types (tagged device settings): 0x8C..0x90,
// 0x9C..0x9E, 0xD5, 0xE0..0xE2, 0xF0, 0xFF, 0x20F, 0x210.

// Whether the reply to a command carries the controller id in its first two
// bytes: every command whose bytes 3..4 (a signed 16-bit number) are not 0,
// except the data types 0x9A and 0x9B.
inline bool KzReplyHasCtrlIdPrefix(const uint8_t *command) {
  int16_t type = static_cast<int16_t>(GetBE16(command + 3));
  return type != 0 && type != 0x9A && type != 0x9B;
}

// Transfer kinds of the pass-through (DoIoPass).
enum KZUSBIOTYPE : uint32_t {
  KZUSBIO_CONTROL = 2,     // vendor command transfer (the command phase)
  KZUSBIO_BULK_IN = 3,     // bulk with a non-zero direction: device to host
  KZUSBIO_BULK_OUT = 4,    // bulk with direction 0: host to device
  KZUSBIO_INTERRUPT = 5,   // interrupt in
};

// Results of the transfer hooks besides a byte count (>= 0).
enum : int {
  KZ_IO_TIMEOUT = -1,       // nothing moved within the time-out
  KZ_IO_STALL = -2,         // the endpoint stalled
  KZ_IO_NO_DEVICE = -3,     // the device is gone
  KZ_IO_FAILED = -4,        // any other transfer failure
  KZ_IO_NOT_SUPPORTED = -5, // the transport has no such transfer
  KZ_IO_ABORTED = -6,       // AbortTransfers ended or refused the transfer
};

// The I/O time-out used while none is set (seconds): long enough for the
// slowest device step (paper feed and the first block of a page).
constexpr uint32_t KZ_IO_DEFAULT_TIMEOUT_S = 180;

// ---- the command layer ----------------------------------------------------------------

// Bytes of the extended ability table to copy from an inquiry reply of
// readLen bytes (position at bytes 126..127): at most tableLen and what the
// generation keeps, and only bytes that were received; 0 when the position
// lies outside the reply (or, in the newest generation, the table does not
// lie whole within it).
uint32_t ExtendedTableBytes(const uint8_t *buf, uint32_t readLen, uint16_t tableLen, const KzGeneration &g);

class IoObject : public KZObj {
 public:
  // ctrlId: the driver-wide controller id that goes into bytes 1..2 of
  // every command block.
  explicit IoObject(uint16_t ctrlId = DriverCtrlID());
  virtual ~IoObject();
  IoObject(const IoObject &) = delete;
  IoObject &operator=(const IoObject &) = delete;

  // The process-wide controller id taken at driver start; transports made
  // by the registry's factories construct with it.
  static void SetDriverCtrlID(uint16_t ctrlId);
  static uint16_t DriverCtrlID();

  // Keeps a copy of the whole record (used to re-open the device). Each
  // transport calls it after opening the device.
  virtual bool InitializeDevice(KzDrvDeviceInformation *info);
  // Transports close their handle first, then call this.
  virtual bool TerminateDevice();
  // Present test: false when the transport knows the device is gone.
  virtual bool CheckDevice();

  virtual bool RequestSense(uint8_t arg);
  virtual bool ProcessSense();
  // len travels in one command byte: more than 255 is refused (-2005).
  virtual bool MediaCheck(uint8_t *buf, uint32_t len, uint8_t mode);
  virtual bool Inquiry(uint8_t *buf, uint32_t bufLen, uint8_t *table, uint16_t tableLen);
  virtual bool Inquiry(uint8_t *buf, uint32_t bufLen, uint8_t *table, uint16_t tableLen,
                       uint8_t page);
  virtual bool ReserveUnit(uint8_t arg);
  virtual bool ReleaseUnit(uint8_t arg);
  virtual bool SetWindow(uint8_t *window, uint32_t len);
  virtual bool Read(uint8_t *buf, uint32_t len, uint16_t dataType);
  virtual bool ReadWithControlLink(uint8_t *buf, uint32_t len, uint16_t dataType, uint8_t link);
  // One block of image data of one or both sides (either buffer may be
  // null); outLen receives the valid byte count. item is the caller's
  // device item, unused here.
  virtual bool ReadImage(void *item, uint8_t *front, uint8_t *rear, uint32_t len,
                         uint16_t dataType, uint32_t *outLen);
  virtual bool Send(uint8_t *buf, uint32_t len, uint16_t dataType);

  // One exchange: the 12-byte command, then inLen bytes from the device
  // into data or outLen bytes from data to the device (never both; inLen
  // wins), then the status; a check condition fetches and maps the sense
  // data. A data-in phase the device ends early is zero-filled behind what
  // arrived and fails the exchange unless a check condition explains it
  // (dwSenseInfo is then held to the bytes that arrived). The base form
  // runs over the transfer hooks below, each transfer bounded by
  // IoTimeoutMs(); any transfer failure gives -2023.
  virtual bool DoIo(uint8_t *command, uint8_t *data, uint32_t inLen, uint32_t outLen);
  // Raw pass-through of one transfer over the hooks: control sends data as
  // a vendor command, bulk in/out and interrupt move len bytes. timeout in
  // seconds; 0 uses the I/O time-out. An unknown type gives -2005.
  virtual bool DoIoPass(KZUSBIOTYPE type, uint8_t *data, uint32_t len, uint32_t timeout);
  virtual void FilterBeforeIo(uint8_t *command, uint8_t *data, uint32_t inLen, uint32_t outLen);
  virtual void FilterAfterIo(uint8_t *command, uint8_t *data, uint32_t inLen, uint32_t outLen,
                             bool *seen);
  // The device's button report (7 bytes).
  virtual bool GetButtonStatus(uint8_t *out) = 0;
  virtual bool PrepareReadImage();
  virtual bool FinishReadImage();
  // Open and close one device conversation: IoLockStart takes the device
  // lock (re-entrant for the thread that holds it; other threads wait) and
  // clears the status; IoLockEnd gives one level back, also when another
  // thread took it, and does nothing when the lock is free. Exchanges of
  // a thread that holds no level (the device read thread under its job's
  // hold) still run one at a time. A hold whose thread has ended is taken
  // over by the next waiter, so a lost IoLockEnd cannot block the device.
  virtual bool IoLockStart();
  virtual bool IoLockEnd();

  // ---- transfers that a cancel can wake ----
  // AbortTransfers may be called from any thread at any moment, also while
  // another thread sits in an exchange: it wakes the transfer in flight on
  // this device (the transport's hook, so a silent device cannot hold it),
  // and from then on every exchange and pass-through fails at once with
  // KZ_READ_ABORT, until ResumeTransfers clears the state for the next job.
  // Neither call waits for the device or takes the device or exchange lock.
  // A transfer that was cut off leaves the device mid-command: the next
  // command after ResumeTransfers starts afresh (the direct link connects
  // again first), or fails with the device gone. The transfer time-out still
  // bounds a device that is merely slow.
  void AbortTransfers();
  void ResumeTransfers();
  bool TransfersAborted() const { return m_blAborted.load(); }

  bool GetCtrlID(uint16_t *out) const;
  // Seconds; 0 means the default KZ_IO_DEFAULT_TIMEOUT_S.
  void SetIOTimeout(uint32_t seconds);
  // The time-out applied to each transfer, in milliseconds.
  uint32_t IoTimeoutMs() const;

  // Read access for the layers above and for tests.
  const KzDrvDeviceInformation &DeviceInformation() const { return m_DevInfo; }
  const uint8_t *SenseData() const { return m_SenseData; }
  const VendorCommandBlock &CommandBlock(uint8_t opcode) const;
  // Bytes the last data-in phase delivered.
  uint32_t LastDataInLength() const { return m_dwLastDataIn; }

  uint8_t blMultifeedContinue = 0;
  uint8_t blMultifeedPending = 0;
  uint8_t blNoImageReadYet = 0;
  uint32_t dwIOTimeout = 0;
  uint8_t blDelayDataOut = 0;
  uint32_t dwSenseInfo = 0;
  uint32_t dwImageWidth = 0;
  uint32_t dwImageHeight = 0;
  uint32_t dwImageSize = 0;
  uint32_t dwImageBytesPerLine = 0;
  uint32_t dwImageScanMode = 0;
  uint16_t wImageJPEGDRI = 0;
  char szConnectionType[16];
  char szBusType[16];

 protected:
  // ---- transfer hooks of a transport (used by the base DoIo/DoIoPass) ----
  // Each returns the bytes moved (>= 0) or a KZ_IO_* result; timeoutMs
  // bounds each transfer.
  //
  // The 12-byte command block (USB: vendor control transfer 0x40/4/0/0).
  virtual int TransportCommandOut(const uint8_t *command, uint32_t len, uint32_t timeoutMs) = 0;
  // Up to len bytes of the data-in phase, in as many transfers as the
  // transport needs. Fewer than len only when the device ended the phase
  // early (a short or zero-length packet).
  virtual int TransportDataIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) = 0;
  // All len bytes of the data-out phase.
  virtual int TransportDataOut(const uint8_t *data, uint32_t len, uint32_t timeoutMs) = 0;
  // The status phase; the base form reads it as data in.
  virtual int TransportStatusIn(uint8_t *status, uint32_t len, uint32_t timeoutMs);
  // One interrupt-in report of at most len bytes; 0 when none is pending.
  // The base form has no interrupt pipe.
  virtual int TransportInterruptIn(uint8_t *data, uint32_t len, uint32_t timeoutMs);
  // Wakes the transfer in flight (if any); called by AbortTransfers on the
  // aborting thread after TransfersAborted() turned true. A transfer started
  // after that must fail with KZ_IO_ABORTED. The base form wakes nothing
  // (later transfers are refused by the exchange itself).
  virtual void TransportAbort();
  // Called by ResumeTransfers after TransfersAborted() turned false.
  virtual void TransportResume();

  // Brackets transfers outside DoIo that share the exchange's pipes (the
  // pass-through, a button read on the data pipe), so that they never fall
  // between the phases of another thread's exchange. Re-entrant.
  void ExchangeLockStart() { Acquire(m_ExchangeLock); }
  void ExchangeLockEnd() { Release(m_ExchangeLock, false); }

  VendorCommandBlock &Block(uint8_t opcode);
  void SetStatus(int32_t status) { lLastStatus = status; }

  KzDrvDeviceInformation m_DevInfo;
  uint8_t m_SenseData[KZ_SENSE_SIZE];
  uint16_t wCtrlID;
  // One prebuilt block per opcode: E3, E8, E2, E6, E7, E4, A8, AA.
  VendorCommandBlock m_Blocks[8];

 private:
  bool DoIoLocked(uint8_t *command, uint8_t *data, uint32_t inLen, uint32_t outLen);
  void ClearImageFields();

  // Status of a failed transfer: the abort status while transfers are
  // aborted, else a transfer failure.
  void SetTransferFailure(int r);

  std::atomic<bool> m_blAborted{false};
  uint32_t m_dwLastDataIn = 0;
  // RequestSense runs for a check condition of an exchange (not on its own).
  bool m_blSenseAfterCheck = false;

  // A lock that one thread holds at a time, re-entrant for that thread.
  struct OwnedLock {
    uint64_t owner = 0;
    uint32_t depth = 0;
  };
  void Acquire(OwnedLock &lock);
  // anyThread: a level may be given back by another thread than the one
  // that took it (a job's hold ends on the thread that ends the job).
  void Release(OwnedLock &lock, bool anyThread);

  mutex_Info m_LockMutex;  // guards both locks
  cond_Info m_LockCond;
  // IoLockStart/IoLockEnd: one caller's conversation with the device.
  OwnedLock m_DeviceLock;
  // One exchange (command, data, status and its sense request): no other
  // thread's command falls between its phases.
  OwnedLock m_ExchangeLock;
};

// ---- transport table ------------------------------------------------------------------

// The caller's verdict on a found device (the registry asks its device
// table): true when the device is one the driver serves.
typedef bool (*KzIoAcceptDevice)(const KzDrvDeviceInformation *info);
// Lists the devices a transport can reach: a new array (released by the
// caller with array delete) and its length, null and 0 when there are none.
// A transport that must open a device to fill its record opens only those
// that accept takes (null: none). False when the transport itself could not
// start (the list is empty then).
typedef bool (*KzIoGetDeviceList)(KzDrvDeviceInformation **list, uint32_t *count, KzIoAcceptDevice accept);
// Opens one listed device: an opened transport, or null.
typedef IoObject *(*KzIoCreate)(KzDrvDeviceInformation *info);

struct IoObjectEntry {
  KzIoGetDeviceList GetDeviceList;
  KzIoCreate Create;
};

// The transport table: USB, then the virtual-scanner direct link, then a
// pair of null pointers.
extern const IoObjectEntry IoObjects[];

}  // namespace kz

#endif
