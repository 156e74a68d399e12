/*
 * Builds device commands as ten-byte blocks and hands them to the virtual DoIo that a transport
 * supplies. The constructor writes the opcodes once; an operation then takes m_exchangeMutex,
 * patches only the bytes that vary and runs the exchange. SetWindow, StartScan and ReleaseUnit
 * leave marks behind that RequestSense, Read and FilterAfterIo consult, so the outcome of a read
 * depends on the window and scan commands before it. The endorser, MICR and imprinter methods are
 * neutral defaults for devices without such parts, open to overriding by a derived class.
 */
#include "IoObject.h"

#include <string.h>

#include "dbg.h"
#include "platform/KzPlatform.h"

namespace classic {

namespace {

// Clears the whole block first, so bytes that no operation fills go out as zero.
void Block(uint8_t *b, uint8_t opcode) {
  memset(b, 0, kCommandBlockSize);
  b[0] = opcode;
}

}  // namespace

// Needs size of at least 1, because size - 1 is unsigned and would wrap at 0. A 16-byte field
// takes up to 15 characters; "Unknown" copies 7 and puts the NUL at index 7, leaving the bytes
// behind it as they were.
void IoObject::SetText(char *dst, size_t size, const char *src) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// A field filled to its full width without a terminator becomes empty rather than losing its last
// character. Text that has its NUL inside the range stays untouched.
void IoObject::CheckAndFixString(char *text, int length) {
  if (!text || length <= 0) return;
  if (memchr(text, 0, size_t(length)) == nullptr) memset(text, 0, size_t(length));
}

IoObject::IoObject() {
  DbgPrintf(2, "=>IoObject::IoObject()");
  SetText(m_szLinkText, sizeof m_szLinkText, "Unknown");
  SetText(m_szInterfaceText, sizeof m_szInterfaceText, "Unknown");
  SetTimeout(0, 0);
  memset(m_bSense, 0, sizeof m_bSense);
  // IoLockStart may pass this record back to InitializeDevice, so it has to hold defined bytes
  // even if no record was ever supplied.
  memset(&m_DeviceInfo, 0, sizeof m_DeviceInfo);
  Block(m_TestUnitCmd, CMD_TEST_UNIT_READY);
  Block(m_RequestSenseCmd, CMD_REQUEST_SENSE);
  Block(m_MediaCheckCmd, CMD_MEDIA_CHECK);
  Block(m_InquiryCmd, CMD_INQUIRY);
  Block(m_ReserveUnitCmd, CMD_RESERVE_UNIT);
  Block(m_ReleaseUnitCmd, CMD_RELEASE_UNIT);
  Block(m_ScanCmd, CMD_SCAN);
  Block(m_SetWindowCmd, CMD_SET_WINDOW);
  Block(m_ReadCmd, CMD_READ);
  Block(m_SendCmd, CMD_SEND);
  Block(m_ObjectPositionCmd, CMD_OBJECT_POSITION);
  DbgPrintf(2, "<=IoObject::IoObject()");
}

IoObject::~IoObject() {
  DbgPrintf(2, "=>IoObject::~IoObject()");
  // Virtual calls from here reach this class's own forms: the transport has
  // closed its device in its own destructor.
  IoObject::IoLockEnd();
  // TerminateDevice calls IoLockEnd unqualified, but during this destructor that virtual call also
  // resolves to the IoObject form.
  IoObject::TerminateDevice();
  DbgPrintf(2, "<=IoObject::~IoObject()");
}

// Keeps a copy of the record so that IoLockStart can reopen the same device later. A null info
// leaves the previous copy in place.
bool IoObject::InitializeDevice(KzDrvDeviceInformation *info) {
  DbgPrintf(2, "=>IoObject::InitializeDevice()");
  if (info) memcpy(&m_DeviceInfo, info, sizeof m_DeviceInfo);
  DbgPrintf(2, "<=IoObject::InitializeDevice() ret=%d", 1);
  return true;
}

bool IoObject::TerminateDevice() {
  IoLockEnd();
  return true;
}

bool IoObject::CheckDevice() { return true; }

bool IoObject::TestUnit() { return TestUnit(0); }

bool IoObject::TestUnit(uint8_t value) {
  ExchangeGuard guard(m_exchangeMutex);
  // Written on each call, so TestUnit() with its 0 also clears a value left by an earlier
  // TestUnit(value).
  m_TestUnitCmd[5] = value;
  return DoIo(m_TestUnitCmd, nullptr, 0, 0);
}

bool IoObject::Inquiry(uint8_t *buffer, uint32_t length) { return Inquiry(buffer, length, 0); }

// Asks twice: first for a five-byte header that tells the full length, then for the whole answer.
// With head[4] = 161 the second request is for 166 bytes, or for 96 if the caller's buffer holds
// only 96. The caller is not told the final count, and bytes of the buffer past it are not written
// here.
bool IoObject::Inquiry(uint8_t *buffer, uint32_t length, uint8_t unit) {
  ExchangeGuard guard(m_exchangeMutex);
  DbgPrintf(2, "=>IoObject::Inquiry()");
  bool ok = false;
  // The length must fit the single byte 4 of the block, and the unit the top three bits of byte 1:
  // unit 3 becomes 0x60.
  if (!buffer || length < 1 || length > 255 || unit > 7) {
    SetStatus(KZ_L_PARAMETER);
  } else {
    m_InquiryCmd[1] = uint8_t(unit << 5);
    m_InquiryCmd[4] = 5;
    uint8_t head[5] = {};
    ok = DoIo(m_InquiryCmd, head, 5, 0);
    if (ok) {
      // The additional length counts the bytes after byte 4; computed
      // without an 8-bit wrap and limited to the caller's buffer.
      uint32_t n = uint32_t(head[4]) + 5;
      if (n > length) n = length;
      m_InquiryCmd[4] = uint8_t(n);
      ok = DoIo(m_InquiryCmd, buffer, n, 0);
      if (ok) {
        DbgPrintf(2, "Dump Inquiry");
        DbgDump(2, buffer, n);
      }
    }
  }
  DbgPrintf(2, "<=IoObject::Inquiry() Ret=%d", ok ? 1 : 0);
  return ok;
}

// The long form is requested only while a scan runs with a duplex window. Otherwise bytes 22 to 31
// stay zero, and ProcessSense therefore finds zero for the image width, height and byte count. The
// result is true only if the exchange worked and the sense data decodes to KZ_L_OK.
bool IoObject::RequestSense() {
  ExchangeGuard guard(m_exchangeMutex);
  const uint32_t n = (m_blDuplexWindow && m_blScanStarted) ? kSenseSize : kSenseShort;
  m_RequestSenseCmd[4] = uint8_t(n);
  // What this request does not deliver is never taken from an earlier one.
  memset(m_bSense, 0, sizeof m_bSense);
  if (!DoIo(m_RequestSenseCmd, m_bSense, n, 0)) return false;
  return ProcessSense();
}

bool IoObject::MediaCheck(uint8_t kind, uint32_t length, uint8_t *out) {
  ExchangeGuard guard(m_exchangeMutex);
  m_MediaCheckCmd[3] = kind;
  m_MediaCheckCmd[4] = uint8_t(length);
  // The block carries only the low byte of length, so the data phase is cut to the same value; 256
  // would give 0 in both places.
  return DoIo(m_MediaCheckCmd, out, length & 0xFF, 0);
}

bool IoObject::ReleaseUnit(uint8_t control) {
  ExchangeGuard guard(m_exchangeMutex);
  // Cleared before the exchange, so a sense request made during it already uses the short form. It
  // stays cleared even if the release fails.
  m_blScanStarted = false;
  m_ReleaseUnitCmd[5] = control;
  bool ok = DoIo(m_ReleaseUnitCmd, nullptr, 0, 0);
  m_blBeforeFirstImageRead = true;
  return ok;
}

bool IoObject::ReserveUnit() {
  ExchangeGuard guard(m_exchangeMutex);
  return DoIo(m_ReserveUnitCmd, nullptr, 0, 0);
}

// The two flags become bits 7 and 6 of byte 5: first alone gives 0x80, both give 0xC0. A failed
// command also resets the started mark.
bool IoObject::StartScan(bool first, bool second) {
  ExchangeGuard guard(m_exchangeMutex);
  m_ScanCmd[5] = uint8_t((first ? 0x80 : 0) | (second ? 0x40 : 0));
  m_blScanStarted = DoIo(m_ScanCmd, nullptr, 0, 0);
  return m_blScanStarted;
}

// Both marks are taken from the window before the exchange and are kept even if the exchange
// fails. A null window, or one too short to contain the byte in question, clears the mark.
bool IoObject::SetWindow(uint8_t *window, uint32_t length) {
  ExchangeGuard guard(m_exchangeMutex);
  PutBE24(m_SetWindowCmd + 6, length);
  // Byte 40 of the window (with its header) is the compression type, byte
  // 65 holds the continue-on-multi-feed bit.
  m_blDuplexWindow = window && length > 40 && (window[40] == 2 || window[40] == 3);
  m_blMultiFeedRequest = window && length > 65 && (window[65] & 0x40) != 0;
  bool ok = DoIo(m_SetWindowCmd, window, 0, length);
  m_blBeforeFirstImageRead = true;
  return ok;
}

bool IoObject::Read(uint8_t *buffer, uint32_t size, uint8_t dataType, uint16_t qualifier, uint8_t readType) {
  ExchangeGuard guard(m_exchangeMutex);
  DbgPrintf(2, "=>IoObject::Read, dwSize=%d, bDataType=%d, wDTQ=%d, bReadType=%d", int(size), dataType, qualifier,
            readType);
  m_ReadCmd[2] = dataType;
  m_ReadCmd[3] = readType;
  PutBE16(m_ReadCmd + 4, qualifier);
  PutBE24(m_ReadCmd + 6, size);
  // Cleared before the exchange so that FilterAfterIo no longer postpones a multi-feed which this
  // very read reports.
  if (dataType == DT_IMAGE) m_blBeforeFirstImageRead = false;
  bool ok = DoIo(m_ReadCmd, buffer, size, 0);
  // Delivers the multi-feed that FilterAfterIo stored earlier. The image data has arrived, yet the
  // call returns false with KZ_L_MULTIFEED, once, as the event is cleared here. If the read itself
  // fails, the event stays pending for a later image read.
  if (dataType == DT_IMAGE && ok && m_blMultiFeedRequest && m_blMultiFeedEvent) {
    m_blMultiFeedEvent = false;
    SetStatus(KZ_L_MULTIFEED);
    ok = false;
  }
  return ok;
}

bool IoObject::Read(uint8_t *buffer, uint32_t size, uint8_t dataType, uint8_t readType) {
  return Read(buffer, size, dataType, kReadQualifier, readType);
}

bool IoObject::Send(uint8_t *buffer, uint32_t size, uint8_t dataType, uint16_t qualifier) {
  ExchangeGuard guard(m_exchangeMutex);
  m_SendCmd[2] = dataType;
  m_SendCmd[3] = 0;
  PutBE16(m_SendCmd + 4, qualifier);
  PutBE24(m_SendCmd + 6, size);
  return DoIo(m_SendCmd, buffer, 0, size);
}

bool IoObject::ObjectPosition(uint8_t code) {
  ExchangeGuard guard(m_exchangeMutex);
  m_ObjectPositionCmd[1] = code & 7;
  return DoIo(m_ObjectPositionCmd, nullptr, 0, 0);
}

bool IoObject::ProcessEndoserData() {
  DbgPrintf(2, "=>IoObject::ProcessEndoserData()");
  DbgPrintf(2, "<=IoObject::ProcessEndoserData()");
  return true;
}

bool IoObject::EndorserInquiry(uint8_t *buffer, uint32_t length) {
  if (buffer && length) memset(buffer, 0, length);
  return true;
}

uint8_t IoObject::GetEndorserStatus() { return 0; }

bool IoObject::EndoserDoIo(uint8_t *, uint8_t *buffer, uint32_t inLen, uint32_t) {
  if (buffer && inLen) memset(buffer, 0, inLen);
  return true;
}

uint8_t IoObject::IsEndorserError() { return 0; }
uint8_t IoObject::IsMicrOK() { return 0; }
uint8_t IoObject::GetMicrStatus() { return 0; }
uint8_t IoObject::IsMicrReady() { return 0; }

bool IoObject::GetMicrData(T_MICR_DATA *data) {
  if (data) memset(data, 0, sizeof *data);
  return true;
}

uint8_t IoObject::GetImprinterStatus() { return 0; }
bool IoObject::SetImprinterParameter(ImprinterParameter *, void *, void *) { return true; }

bool IoObject::ImprinterDoIo(uint8_t *, uint8_t *buffer, uint32_t inLen, uint32_t) {
  if (buffer && inLen) memset(buffer, 0, inLen);
  return true;
}

bool IoObject::ImprinterSend(uint8_t type, uint32_t length, uint8_t *data) {
  return ImprinterSend(type, 0, length, data);
}

// Uses a block on the stack, so neither m_SendCmd nor the exchange lock is involved, and goes
// through ImprinterDoIo instead of DoIo.
bool IoObject::ImprinterSend(uint8_t type, uint16_t qualifier, uint32_t length, uint8_t *data) {
  uint8_t block[kCommandBlockSize];
  Block(block, CMD_SEND);
  block[2] = type;
  PutBE16(block + 4, qualifier);
  PutBE24(block + 6, length);
  return ImprinterDoIo(block, data, 0, length);
}

void IoObject::FilterBeforeIo(uint8_t *, uint8_t *, uint32_t, uint32_t) {}

// Turns a multi-feed failure into success while no image read has started since SetWindow or
// ReleaseUnit, provided the window asked to continue. Read reports the stored event afterwards.
// The long status must already be set when this runs, since the decision rests on it.
void IoObject::FilterAfterIo(uint8_t *, uint8_t *, uint32_t, uint32_t, bool *result) {
  if (!result) return;
  if (m_blBeforeFirstImageRead && m_blMultiFeedRequest && !*result && m_dwStatus == KZ_L_MULTIFEED) {
    m_blMultiFeedEvent = true;
    SetStatus(KZ_L_OK);
    *result = true;
    DbgPrintf(2, " IoObject::FilterAfterIo() ==> Multifeed before 1st read image, store multifeed event and reset error");
  }
}

bool IoObject::PrepareReadImage() {
  DbgPrintf(2, "=>IoObject::PrepareReadImage()");
  DbgPrintf(2, "<=IoObject::PrepareReadImage()");
  return true;
}

bool IoObject::FinishReadImage() {
  DbgPrintf(2, "=>IoObject::FinishReadImage()");
  DbgPrintf(2, "<=IoObject::FinishReadImage()");
  return true;
}

bool IoObject::IoLockStart() {
  DbgPrintf(2, "=>IoObject::IoLockStart()");
  SetStatus(KZ_L_OK);
  bool ok = true;
  if (!CheckDevice()) {
    IoLockEnd();
    TerminateDevice();
    KzDrvDeviceInformation info;
    // A separate copy is needed because InitializeDevice copies its argument into m_DeviceInfo;
    // passing the member itself would make source and destination of that memcpy overlap.
    memcpy(&info, &m_DeviceInfo, sizeof info);
    // The inner IoLockStart checks the reopened device again and is reached only if
    // InitializeDevice succeeded.
    ok = InitializeDevice(&info) && IoLockStart();
    if (!ok) IoLockEnd();
  }
  DbgPrintf(2, "<=IoObject::IoLockStart()");
  return ok;
}

bool IoObject::IoLockEnd() {
  DbgPrintf(2, "=>IoObject::IoLockEnd()");
  DbgPrintf(2, "<=IoObject::IoLockEnd()");
  return true;
}

void IoObject::SetTimeout(uint32_t inputTimeout, uint32_t outputTimeout) {
  DbgPrintf(2, "=>IoObject::SetTimeout()");
  m_dwInputTimeout = inputTimeout;
  m_dwOutputTimeout = outputTimeout;
  DbgPrintf(2, "  Timeout--> In=%d Out=%d", int(inputTimeout), int(outputTimeout));
  DbgPrintf(2, "<=IoObject::SetTimeout()");
}

}  // namespace classic
