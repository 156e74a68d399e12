// Pieces of the newest generation's exports that the tests reach directly.
#ifndef KZ_KZAPI_NEXT_H
#define KZ_KZAPI_NEXT_H

#include <stdint.h>

namespace kz {

// Internal-storage blocks: a 7-byte header (0, 0, version 2, BE32 total
// length) before the payload; the records a read returns are 304 bytes each.
constexpr uint32_t KZ_STORAGE_HEADER = 7;
constexpr uint32_t KZ_STORAGE_RECORD = 304;
constexpr uint32_t KZ_STORAGE_PAYLOAD = 256;
constexpr uint32_t KZ_STORAGE_RECORD_BLOCK = KZ_STORAGE_HEADER + KZ_STORAGE_PAYLOAD;  // 263
constexpr uint32_t KZ_STORAGE_VALUE_BLOCK = KZ_STORAGE_HEADER + 4;                    // 11

// Header and payload (up to size - 7 bytes of it; none for null), zeros
// behind.
void BuildStorageBlock(uint8_t *block, uint32_t size, const uint8_t *payload, uint32_t payloadLength);
// The read of function 1 in place: version x 100 (u16) and the block length
// (u32) in host order at bytes 0..5, then every whole 304-byte record within
// min(length, block length) with its twelve 32-bit fields in host order.
void ConvertStorageRecords(uint8_t *buffer, uint32_t length);

// The 8-byte tuning block of a detail parameter and its data type (87 +
// type); false for a type outside 1 to 8.
bool BuildTuningBlock(uint8_t type, uint8_t value, uint8_t value2, uint8_t block[8], uint16_t *dataType);

}  // namespace kz

#endif
