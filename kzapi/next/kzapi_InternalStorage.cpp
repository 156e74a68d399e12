// KZInternalStorage: the scanner's internal storage through six numbered
// functions, each offered by a flag of the extended ability table's byte 7.
#include <string.h>

#include <algorithm>
#include <vector>

#include "engine/KZ_InquiryData.h"
#include "kzapi/kzapi_internal.h"
#include "kzapi_next.h"
#include "kzexport.h"
#include "kzlldnext.h"
#include "models/CScanner.h"

namespace kz {

namespace {

enum : uint16_t {
  KZ_DT_STORAGE_RECORDS = 0xD6,  // read: header and records; send 263: one record
  KZ_DT_STORAGE_VALUE = 0xD7,    // read 11: header and a 32-bit value; send 11: clear
  KZ_DT_STORAGE_BLOCK = 0xD8,    // read: as sent; send 263
};

constexpr uint8_t kStoragePresent = 0x01;

// The storage flag a function needs; 0 for a number outside 1 to 6.
uint8_t FunctionFlag(uint32_t function) {
  switch (function) {
    case 1: return 0x02;
    case 2: return 0x04;
    case 3: case 6: return 0x08;
    case 4: return 0x10;
    case 5: return 0x20;
    default: return 0;
  }
}

// The caller's *length a function needs at least (0: it uses neither the
// buffer nor the length).
uint32_t NeededLength(uint32_t function) {
  switch (function) {
    case 2: return 4;
    case 4: case 6: return KZ_STORAGE_PAYLOAD;
    case 5: return 0;
    default: return 1;  // reads of *length bytes
  }
}

// A transfer with the device's I/O time-out lifted (storage work can take
// long); the earlier time-out comes back after it.
struct LongTimeout {
  explicit LongTimeout(IoObject *io) : io_(io), saved_(io->dwIOTimeout) { io_->dwIOTimeout = UINT32_MAX; }
  ~LongTimeout() { io_->dwIOTimeout = saved_; }
  IoObject *io_;
  uint32_t saved_;
};

int RunStorage(CScannerManagerScannerItem *item, uint32_t function, uint8_t *buffer, uint32_t *length) {
  CScanner *model = item->pScanner;
  IoObject *io = item->pIoObject;
  if (!model || !io) return KZ_NO_SCANNER;
  KZ_InquiryDataEAT_VER2 eat;
  memset(&eat, 0, sizeof eat);
  if (model->InquiryData.HasExtendedTable()) model->GetInquiryDataEAT(&eat);
  if (!(eat.StorageFlags & kStoragePresent)) {
    DbgPrintf(1, "not support internal storage...");
    return KZ_NO_SCANNER;
  }
  const uint8_t flag = FunctionFlag(function);
  if (flag != 0 && !(eat.StorageFlags & flag)) {
    DbgPrintf(1, "not support function %d ...", static_cast<int>(function));
    return KZ_PARAMETER_ERROR;
  }
  const uint32_t needed = flag != 0 ? NeededLength(function) : 0;
  if (needed != 0 && (!buffer || !length || *length < needed)) {
    item->dwStatusLong = KZ_PARAMETER_ERROR;
    return KZ_PARAMETER_ERROR;
  }
  KzDeviceLock lock(item);
  if (flag == 0) return 0;
  bool ok = false;
  switch (function) {
    case 1: {
      std::vector<uint8_t> reply(*length);
      {
        LongTimeout t(io);
        ok = io->Read(reply.data(), *length, KZ_DT_STORAGE_RECORDS);
      }
      if (ok) {
        memcpy(buffer, reply.data(), *length);
        ConvertStorageRecords(buffer, *length);
      }
      break;
    }
    case 2: {
      uint8_t reply[KZ_STORAGE_VALUE_BLOCK] = {};
      ok = io->Read(reply, sizeof reply, KZ_DT_STORAGE_VALUE);
      if (ok) {
        const uint32_t v = GetBE32(reply + KZ_STORAGE_HEADER);
        memcpy(buffer, &v, sizeof v);
      }
      break;
    }
    case 3:
      ok = io->Read(buffer, *length, KZ_DT_STORAGE_BLOCK);
      break;
    case 4:
    case 6: {
      uint8_t block[KZ_STORAGE_RECORD_BLOCK];
      BuildStorageBlock(block, sizeof block, buffer, KZ_STORAGE_PAYLOAD);
      ok = io->Send(block, sizeof block, function == 4 ? KZ_DT_STORAGE_RECORDS : KZ_DT_STORAGE_BLOCK);
      break;
    }
    case 5: {
      uint8_t block[KZ_STORAGE_VALUE_BLOCK];
      BuildStorageBlock(block, sizeof block, nullptr, 0);
      LongTimeout t(io);
      ok = io->Send(block, sizeof block, KZ_DT_STORAGE_VALUE);
      break;
    }
  }
  if (!ok) return StoreTransportStatus(item);
  return 0;
}

}  // namespace

void BuildStorageBlock(uint8_t *block, uint32_t size, const uint8_t *payload, uint32_t payloadLength) {
  memset(block, 0, size);
  if (size < KZ_STORAGE_HEADER) return;
  block[2] = 2;
  PutBE32(block + 3, size);
  if (payload) memcpy(block + KZ_STORAGE_HEADER, payload, std::min(payloadLength, size - KZ_STORAGE_HEADER));
}

void ConvertStorageRecords(uint8_t *buffer, uint32_t length) {
  if (length < KZ_STORAGE_HEADER) return;
  // The walk keeps to the smaller of the caller's bytes and the block's own
  // length.
  const uint32_t blockLength = GetBE32(buffer + 3);
  const uint32_t end = std::min(length, blockLength);
  const uint16_t version = uint16_t(buffer[2] * 100);
  memcpy(buffer, &version, sizeof version);
  memcpy(buffer + 2, &blockLength, sizeof blockLength);
  for (uint32_t rec = KZ_STORAGE_HEADER; end >= KZ_STORAGE_RECORD && rec <= end - KZ_STORAGE_RECORD;
       rec += KZ_STORAGE_RECORD) {
    uint8_t *r = buffer + rec;
    auto toHost = [](uint8_t *p) {
      const uint32_t v = GetBE32(p);
      memcpy(p, &v, sizeof v);
    };
    toHost(r);
    for (uint32_t i = 0; i < 11; ++i) toHost(r + 260 + 4 * i);
  }
}

}  // namespace kz

using namespace kz;

KZ_EXTERN_C KZ_EXPORT long KZInternalStorage(uint32_t context, uint32_t *phDevice, uint32_t function, uint8_t *buffer,
                                             uint32_t *length) {
  (void)context;
  return RunDeviceOperation("KZInternalStorage", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    return RunStorage(item, function, buffer, length);
  });
}
