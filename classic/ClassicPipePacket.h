// The packet every pipe of the classic scan engine carries: a 36-byte
// header in host byte order, then dwSize bytes of payload.
#ifndef CLASSIC_CLASSICPIPEPACKET_H
#define CLASSIC_CLASSICPIPEPACKET_H

#include <stddef.h>
#include <stdint.h>

namespace classic {

enum : uint32_t {
  PACKET_IMAGE = 0,          // image data; with dwSize 0 and a status: an error
  PACKET_END_OF_PAGE = 1,
  PACKET_END_OF_PAGE_HANDLING = 2,  // unit released; final status and blEndOfJob
  PACKET_JPEG_INFORMATION = 4,
  PACKET_MICR = 5,
};

constexpr uint32_t kJpegInformationSize = 140;
// MICR payload: the 24-byte MICR record (its text pointer at 16 never
// used across a pipe), then the 80-byte MICR text.
constexpr uint32_t kMicrRecordSize = 24;
constexpr uint32_t kMicrTextPointerOffset = 16;
constexpr uint32_t kMicrTextSize = 80;
constexpr uint32_t kMicrPacketSize = kMicrRecordSize + kMicrTextSize;

#pragma pack(push, 1)
struct ClassicPipePacket {
  uint32_t type;
  uint8_t bADFStatus;
  uint8_t bReserved5[3];
  uint32_t dwSize;
  uint32_t dwEffectiveSize;
  uint32_t dwStatus;
  uint32_t dwStatusLong;
  uint32_t dwMessageStatus;
  uint32_t dwMessageStatusLong;
  uint8_t blEndOfJob;
  uint8_t blLastImagePacket;
  uint8_t bReserved34[2];
};
#pragma pack(pop)
static_assert(sizeof(ClassicPipePacket) == 36, "ClassicPipePacket is 36 bytes");
static_assert(offsetof(ClassicPipePacket, bADFStatus) == 4, "ADF status at 4");
static_assert(offsetof(ClassicPipePacket, dwSize) == 8, "size at 8");
static_assert(offsetof(ClassicPipePacket, dwEffectiveSize) == 12, "effective size at 12");
static_assert(offsetof(ClassicPipePacket, dwStatus) == 16, "status at 16");
static_assert(offsetof(ClassicPipePacket, dwStatusLong) == 20, "long status at 20");
static_assert(offsetof(ClassicPipePacket, dwMessageStatus) == 24, "message at 24");
static_assert(offsetof(ClassicPipePacket, dwMessageStatusLong) == 28, "long message at 28");
static_assert(offsetof(ClassicPipePacket, blEndOfJob) == 32, "end of job at 32");
static_assert(offsetof(ClassicPipePacket, blLastImagePacket) == 33, "last image packet at 33");

constexpr uint32_t kPacketHeaderSize = sizeof(ClassicPipePacket);

inline bool PacketHasFailure(const ClassicPipePacket &p) { return p.dwStatusLong != 0; }
inline bool PacketHasMessage(const ClassicPipePacket &p) { return p.dwMessageStatusLong != 0; }

}  // namespace classic

#endif
