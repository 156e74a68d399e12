// The imprinter (endorser) of models that carry one: its status and
// information records read through the device's command layer, and the
// print settings with the data blocks built from them.
#ifndef KZ_CIMPRINTER_H
#define KZ_CIMPRINTER_H

#include <stddef.h>
#include <stdint.h>

#include "device/IoObject.h"
#include "device/KzStatus.h"

namespace kz {

constexpr uint32_t KZ_IMPRINTER_RECORD_SIZE = 71;

// Every block the imprinter takes starts with 00 00 01 and a big-endian
// length (the 8-byte control blocks carry 1 there); the body starts here.
constexpr uint32_t KZ_IMPRINTER_BLOCK_HEAD = 7;
constexpr uint32_t KZ_IMPRINTER_PARAM_BLOCK_SIZE = 39;
constexpr uint32_t KZ_IMPRINTER_CONTROL_BLOCK_SIZE = 8;
constexpr uint32_t KZ_IMPRINTER_DATETIME_BLOCK_SIZE = 14;
constexpr uint32_t KZ_IMPRINTER_FONT_HEAD = 29;    // then the digit glyphs
constexpr uint32_t KZ_IMPRINTER_SYMBOL_HEAD = 21;  // then the separator glyphs

// Motor block commands (byte 7 of data type 0x20D).
enum : uint8_t {
  KZ_IMPRINTER_MOTOR_STOP = 0,
  KZ_IMPRINTER_MOTOR_START_PREFIRE = 1,
  KZ_IMPRINTER_MOTOR_STOP_CHECK = 2,
  KZ_IMPRINTER_MOTOR_START = 5,
};

// Bits of the control byte and of each per-page byte.
enum : uint8_t {
  KZ_IMPRINT_IMAGE = 0x01,
  KZ_IMPRINT_COUNTER = 0x06,
  KZ_IMPRINT_COUNTER_PAGE = 0x02,  // the bit a per-page byte is tested on
  KZ_IMPRINT_DATETIME = 0x08,
};

// A new block of `size` bytes with the common head; `lengthField` goes into
// bytes 3..6. Zero-filled body.
uint8_t *NewImprinterBlock(uint32_t size, uint32_t lengthField);

#pragma pack(push, 1)
// The information record (data type 0x201); the numbered words are kept in
// host byte order once read.
struct KZ_Imprinter_Info_VER1 {
  uint8_t CtrlID[2];
  uint8_t Byte2;
  uint32_t Value3;
  uint32_t Value7;
  uint32_t Value11;
  uint32_t Value15;
  uint32_t Value19;
  uint16_t NVMBlockLength;  // 23: length of the imprinter's NVM block
  uint8_t Byte25;
  uint32_t Value26;
  uint32_t Value30;
  uint32_t Value34;
  uint32_t Value38;
  uint16_t Word42;
  uint16_t Word44;
  uint8_t Rest46[25];
};
#pragma pack(pop)
static_assert(sizeof(KZ_Imprinter_Info_VER1) == 71, "KZ_Imprinter_Info_VER1 size");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Value3) == 3, "Value3");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Value7) == 7, "Value7");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Value19) == 19, "Value19");
static_assert(offsetof(KZ_Imprinter_Info_VER1, NVMBlockLength) == 23, "NVMBlockLength");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Value26) == 26, "Value26");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Value38) == 38, "Value38");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Word42) == 42, "Word42");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Word44) == 44, "Word44");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Rest46) == 46, "Rest46");

class CImprinter {
 public:
  explicit CImprinter(IoObject *io);
  ~CImprinter();
  CImprinter(const CImprinter &) = delete;
  CImprinter &operator=(const CImprinter &) = delete;

  // Reads the status record; ImprinterStatus = bit 0 of its byte 7.
  bool FindImprinter();
  // With an imprinter: reads the status record again for the head bit.
  bool CheckImprinterHead();
  // Reads the information record into ImprinterInfo (host order) and,
  // when out is not null, copies it there.
  bool GetImprinterInfo(KZ_Imprinter_Info_VER1 *out);
  // Frees the font, print image, separator symbol and per-page blocks.
  void ClearAllData();
  // Head block (0x20C) with byte 7 = 1 or 0.
  bool EnableImprinterHead();
  bool DisableImprinterHead();
  // Motor block (0x20D): 1 start with prefire, 5 without; 2 stop with a
  // check, 0 without. A running motor is not started again, a stopped one
  // not stopped; a failed stop still counts the motor as stopped.
  bool StartImprinterMotor(bool prefire);
  bool StopImprinterMotor(bool needCheck);
  // Sends the stored settings (nothing without an imprinter; the print-off
  // control block when nothing is to be printed). Later blocks are still
  // sent after a failed one; true only when every send succeeded.
  bool InternalSetImprinterParameter();
  // Forgets the print settings: the six flags and the four blocks.
  void ForgetSettings();

  KZObj Status;
  uint8_t ImprinterStatus;
  uint8_t ImprinterHeadStatus;
  uint8_t blPrintArmed;
  uint8_t blMotorRunning;
  uint8_t blPrintEnabled;
  uint8_t blCounterEnabled;
  uint8_t blPrintImageEnabled;
  uint8_t blDateTimeEnabled;
  uint8_t byDateTimeType;
  uint8_t blMultiPagesEnabled;
  uint32_t dwCounterStartValue;
  uint32_t dwCounterLength;
  uint32_t dwCounterYPosition;
  uint8_t byCounterControl;
  uint32_t dwPrintImageYPosition;
  uint32_t dwDateTimeYPosition;
  uint8_t *pMultiPagesBlock;
  uint32_t dwMultiPagesBlockSize;
  uint8_t *pFontBlock;
  uint32_t dwFontBlockSize;
  uint8_t *pPrintImageBlock;
  uint32_t dwPrintImageBlockSize;
  uint8_t *pDateTimeSymbolBlock;
  uint32_t dwDateTimeSymbolBlockSize;
  IoObject *pIoObject;
  uint8_t byImprinterStatusData[KZ_IMPRINTER_RECORD_SIZE];
  KZ_Imprinter_Info_VER1 ImprinterInfo;
};

}  // namespace kz

#endif
