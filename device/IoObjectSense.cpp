// Sense data to status codes, and the merge of front and rear image reads.
#include <string.h>

#include "IoObject.h"
#include "log/DbgPrint.h"

namespace kz {

namespace {

// One sense code and the status it stands for. ASC 0x80 with ASCQ 0x04 is looked up as 0x8004 and
// gives KZ_END_OF_PAGE.
struct SenseRow {
  uint16_t code;  // ASC << 8 | ASCQ
  int32_t status;
};

// ProcessSense searches this from the top and stops at the first match, so a second row for the
// same code would have no effect. Codes 0x0000 and 0x0006 are settled before the search, and a
// code without a row becomes KZ_UNKNOWN_ERROR.
const SenseRow kSenseTable[] = {
    {0x1502, KZ_DEVICE_3001},      {0x1504, KZ_SCANNER_LOCKED},   {0x1505, KZ_DEVICE_2036},
    {0x1A00, KZ_PARAMETER_ERROR},  {0x2000, KZ_PARAMETER_ERROR},  {0x2600, KZ_PARAMETER_ERROR},
    {0x2601, KZ_PARAMETER_ERROR},  {0x2602, KZ_PARAMETER_ERROR},  {0x2C02, KZ_PARAMETER_ERROR},
    {0x4401, KZ_FLATBED_DRAM},     {0x4402, KZ_ADF_DRAM},         {0x4403, KZ_WRITE_NVRAM},
    {0x6001, KZ_FLATBED_LAMP},     {0x6002, KZ_ADF_LAMP},         {0x6003, KZ_DEVICE_3010},
    {0x6200, KZ_HOME_POSITION},    {0x8001, KZ_PAPER_JAM},        {0x8002, KZ_ADF_COVER_OPEN},
    {0x8003, KZ_NO_PAPER},         {0x8004, KZ_END_OF_PAGE},      {0x8005, KZ_MULTIFEED},
    {0x8007, KZ_FLATBED_COVER_OPEN}, {0x8009, KZ_DEVICE_2025},    {0x8015, KZ_DEVICE_3208},
    {0x8016, KZ_EOP_MULTIFEED},    {0x801C, KZ_SKEW},             {0x801D, KZ_DEVICE_3211},
    {0x8021, KZ_BLANK_PAGE},       {0x8022, KZ_END_OF_FILE},      {0x8023, KZ_DEVICE_2040},
    {0x8024, KZ_DEVICE_2042},      {0x8025, KZ_STAPLE},           {0x8026, KZ_END_OF_SCAN},
    {0x9000, KZ_SCANNER_BUSY},     {0xA001, KZ_SCANNER_BUSY},
};

// The result is provisional: it stands only when the sense code is 0x0000 or 0x0006, since
// ProcessSense otherwise replaces it with the table's status. Keys not listed count as KZ_OK.
int32_t KeyStatus(uint8_t key) {
  switch (key) {
    case 2: return KZ_WARM_UP;
    case 3: case 4: case 6: case 9: return KZ_HANDSHAKE_TIMEOUT;
    case 5: return KZ_PARAMETER_ERROR;
    case 11: return KZ_READ_ABORT;
    default: return KZ_OK;
  }
}

}  // namespace

// Run when an exchange ends without error, so that values decoded from earlier sense data are not
// taken for current ones.
void IoObject::ClearImageFields() {
  dwSenseInfo = dwImageWidth = dwImageHeight = dwImageSize = 0;
  dwImageBytesPerLine = dwImageScanMode = 0;
  wImageJPEGDRI = 0;
}

// Returns true when the exchange counts as successful, with the image fields cleared. On false,
// lLastStatus holds the reason and the image fields hold what the sense data says, which ReadImage
// needs for short reads.
bool IoObject::ProcessSense() {
  DbgPrintf(2, "=>IoObject::ProcessSense() ");
  const KZ_SenseData *s = reinterpret_cast<const KZ_SenseData *>(m_SenseData);
  // The top bit is masked off before the comparison, so 0xF0 is accepted just like 0x70.
  const uint8_t response = s->ResponseCode & 0x7F;
  const uint16_t code = uint16_t((s->ASC << 8) | s->ASCQ);
  bool ret = false;

  if (response != 0x70 && response != 0x7F) {
    if (m_blSenseAfterCheck) {
      // The device reported a check condition but gave no usable sense: the
      // exchange failed for a reason nobody can name.
      SetStatus(KZ_UNKNOWN_ERROR);
    } else if (lLastStatus == KZ_OK) {
      ClearImageFields();
      DbgPrintf(2, "<=IoObject::ProcessSense() Ret=1");
      return true;
    }
  } else {
    // The key's status has to be set first because the test below reads it back through
    // lLastStatus. With code 0x0000 and key 2 the result is KZ_WARM_UP and false.
    SetStatus(KeyStatus(s->SenseKey & 0x0F));
    if (code == 0x0000 || code == 0x0006) {
      if (lLastStatus == KZ_OK) {
        ClearImageFields();
        ret = true;
      }
    } else {
      int32_t status = KZ_UNKNOWN_ERROR;
      for (const SenseRow &row : kSenseTable) {
        if (row.code == code) {
          status = row.status;
          break;
        }
      }
      // The specific code overrides the key: key 3 with code 0x8001 ends as KZ_PAPER_JAM, not
      // KZ_HANDSHAKE_TIMEOUT.
      SetStatus(status);
    }
  }

  if (!ret) {
    // The multi-byte fields are big-endian in the sense data. ReadImage takes dwSenseInfo as the
    // number of bytes delivered when a page, file or scan ends.
    dwSenseInfo = GetBE32(s->SenseInfo);
    dwImageWidth = GetBE32(s->ImageWidth);
    dwImageHeight = GetBE32(s->ImageHeight);
    dwImageSize = GetBE32(s->ImageSize);
    wImageJPEGDRI = GetBE16(s->JPEGDRI);
    dwImageBytesPerLine = GetBE32(s->BytesPerLine);
    dwImageScanMode = GetBE32(s->ScanMode);
    DbgPrintf(1, "FW Sense data -- ASC & ASCQ=%x sense errorcode=%d, LLD long-error=%i", code,
              s->ResponseCode, int(lLastStatus));
    if (lLastStatus == KZ_END_OF_PAGE || lLastStatus == KZ_END_OF_FILE ||
        lLastStatus == KZ_END_OF_SCAN) {
      DbgPrintf(1, "FW -- dwSenseInfo = %d", int(dwSenseInfo));
      DbgPrintf(1, "FW -- dwImageSize = %d", int(dwImageSize));
      DbgPrintf(1, "FW -- dwImageWidth = %d", int(dwImageWidth));
      DbgPrintf(1, "FW -- dwImageHeight = %d", int(dwImageHeight));
      DbgPrintf(1, "FW -- wImageJPEGDRI = %d", int(wImageJPEGDRI));
      DbgPrintf(1, "FW -- dwImageScanMode = 0x%04x", unsigned(dwImageScanMode));
    }
  }
  DbgPrintf(2, "<=IoObject::ProcessSense() Ret=%d", ret ? 1 : 0);
  return ret;
}

// Reads the front, then the rear, and folds both outcomes into one status and one length. A null
// buffer skips that side. False does not always mean failure: at an end of page, for example,
// *outLen still tells how many bytes are valid.
bool IoObject::ReadImage(void *, uint8_t *front, uint8_t *rear, uint32_t len, uint16_t dataType,
                         uint32_t *outLen) {
  DbgPrintf(2, "=>IoObject::ReadImage()");
  DbgPrintf(2, "Front=%lx Rear=%lx type=%d Read size=%d", (unsigned long)(uintptr_t)front,
            (unsigned long)(uintptr_t)rear, dataType, int(len));
  uint32_t localOut = 0;
  // Gives the later writes a target, so none of them has to test for null.
  if (outLen == nullptr) outLen = &localOut;
  *outLen = len;

  bool error = false;
  bool frontEop = false, frontEof = false, frontEos = false, frontMf = false;
  bool rearEop = false, rearEof = false, rearMf = false;
  uint32_t frontSize = len, rearSize = len;
  int32_t frontStatus = 0, rearStatus = 0;
  bool readRear = true;

  // Status and size are copied to locals at once, because the rear read reports through the same
  // lLastStatus and dwSenseInfo.
  if (front != nullptr && !Read(front, len, dataType)) {
    frontStatus = lLastStatus;
    switch (frontStatus) {
      case KZ_END_OF_PAGE:
        frontEop = true;
        frontSize = dwSenseInfo;
        break;
      case KZ_END_OF_FILE:
        frontEof = true;
        frontSize = dwSenseInfo;
        break;
      case KZ_END_OF_SCAN:
        frontEos = true;
        frontSize = dwSenseInfo;
        break;
      case KZ_EOP_MULTIFEED:
        frontEop = frontMf = true;
        frontSize = dwSenseInfo;
        // Without blMultifeedContinue a multifeed is treated as an error: the rear is not read and
        // the reported length becomes 0.
        if (!blMultifeedContinue) error = true;
        break;
      case KZ_MULTIFEED:
        frontMf = true;
        // A multifeed without an end of page did not cut the transfer short, so the full length
        // counts.
        frontSize = len;
        if (!blMultifeedContinue) error = true;
        break;
      default:
        error = true;
        break;
    }
    // An end marker on the front still lets the rear be read; only an error stops it.
    readRear = !error;
    if (frontSize > len) {
      if (frontEop)
        DbgPrintf(1, "IoObject::ReadImage() detect error : Front EOP size=%d exceed transfer size, change to %d",
                  int(frontSize), int(len));
      else if (frontEof)
        DbgPrintf(1, "IoObject::ReadImage() detect error : Front EOF size=%d exceed transfer size, change to %d",
                  int(frontSize), int(len));
      else
        DbgPrintf(1, "IoObject::ReadImage() detect error : Front S_EOS size=%d exceed transfer size, change to %d",
                  int(frontSize), int(len));
      // Keeps the reported length within the caller's buffer: a sense size of 5000 for a 4096 byte
      // read is cut to 4096.
      frontSize = len;
    }
  }

  if (readRear && rear != nullptr && !Read(rear, len, dataType)) {
    rearStatus = lLastStatus;
    switch (rearStatus) {
      case KZ_END_OF_PAGE:
        rearEop = true;
        rearSize = dwSenseInfo;
        break;
      case KZ_END_OF_FILE:
        rearEof = true;
        rearSize = dwSenseInfo;
        break;
      case KZ_EOP_MULTIFEED:
        rearEop = rearMf = true;
        rearSize = dwSenseInfo;
        if (!blMultifeedContinue) error = true;
        break;
      case KZ_MULTIFEED:
        rearMf = true;
        rearSize = len;
        if (!blMultifeedContinue) error = true;
        break;
      // KZ_END_OF_SCAN is accepted from the front read only; from the rear it lands here as an
      // error.
      default:
        error = true;
        break;
    }
    if (rearSize > len) {
      if (rearEof)
        DbgPrintf(1, "IoObject::ReadImage() detect error : Rear EOF size=%d exceed transfer size, change to %d",
                  int(rearSize), int(len));
      else
        DbgPrintf(1, "IoObject::ReadImage() detect error : Rear EOP size=%d exceed transfer size, change to %d",
                  int(rearSize), int(len));
      rearSize = len;
    }
  }

  // With both sides present the front's length is the one reported. Differing end-of-page sizes
  // are merely logged further down.
  if (front != nullptr)
    *outLen = frontSize;
  else if (rear != nullptr)
    *outLen = rearSize;

  bool ret = false;
  // The order of these branches is the precedence: error, end of file, end of scan, end of page,
  // multifeed. An error sets no status here, so the one from the failing read stays.
  if (error) {
    *outLen = 0;
    DbgPrintf(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", int(frontStatus),
              int(rearStatus));
  } else if (frontEof || rearEof) {
    SetStatus(KZ_END_OF_FILE);
  } else if (frontEos) {
    SetStatus(KZ_END_OF_SCAN);
  } else if (frontEop || rearEop) {
    if (front != nullptr && rear != nullptr) {
      if (frontEop != rearEop)
        DbgPrintf(1, "IoObject::ReadImage() detect error : Front EOP=%d RearEOP=%d, not both page have EOP",
                  frontEop ? 1 : 0, rearEop ? 1 : 0);
      else if (frontSize != rearSize)
        DbgPrintf(1, "IoObject::ReadImage() detect error : Front EOP size=%d RearEOP size=%d, both page does different EOP size",
                  int(frontSize), int(rearSize));
    }
    // The status is set anew because the last read may have been the other side's. A front end of
    // page with a rear multifeed merges into KZ_EOP_MULTIFEED.
    SetStatus((frontMf || rearMf) ? KZ_EOP_MULTIFEED : KZ_END_OF_PAGE);
  } else if (frontMf || rearMf) {
    SetStatus(KZ_MULTIFEED);
  } else {
    ret = true;
  }
  DbgPrintf(2, "<=IoObject::ReadImage() ret=%d", ret ? 1 : 0);
  return ret;
}

}  // namespace kz
