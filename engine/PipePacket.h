// Packets of the scan engine's pipes: a fixed 28-byte header followed by its
// payload. Packets never leave the process, so every field is in the
// machine's own byte order.
#ifndef KZ_PIPEPACKET_H
#define KZ_PIPEPACKET_H

#include <stddef.h>
#include <stdint.h>

namespace kz {

enum : uint32_t {
  PIPEPACKET_DATA = 0,          // image data; dwSize 0: an error packet
  PIPEPACKET_EOF = 1,           // the device reported end of file
  PIPEPACKET_EOS = 2,           // the device reported end of scan
  PIPEPACKET_EOP = 3,           // end of every page side
  PIPEPACKET_RELEASE_UNIT = 4,  // end of a sheet; blJobFinished ends the job
  PIPEPACKET_PAGE_INFO = 6,     // PIPEPAGEINFO payload
  PIPEPACKET_MICR = 7,          // PIPEMICRDATA payload
};

// Image kind codes of PIPEPAGEINFO::dwImageScanMode.
enum : uint32_t {
  PIPEIMAGE_LINEART = 1,
  PIPEIMAGE_HALFTONE = 2,
  PIPEIMAGE_ERROR_DIFFUSION = 4,
  PIPEIMAGE_GRAY4 = 8,
  PIPEIMAGE_GRAY8 = 16,
  PIPEIMAGE_GRAY16 = 32,
  PIPEIMAGE_COLOR8 = 64,
  PIPEIMAGE_COLOR24 = 128,
  PIPEIMAGE_COLOR32 = 256,
  PIPEIMAGE_COLOR48 = 512,
  PIPEIMAGE_INFRARED = 1024,
  PIPEIMAGE_ULTRAVIOLET = 2048,
};

#pragma pack(push, 1)

struct PIPEPACKET_HEADER {
  uint32_t dwPacketType;
  uint8_t bADFStatus;          // media status of the last media check (bit 0: paper)
  uint8_t bReserved0[3];
  uint32_t dwSize;             // payload bytes that follow in the same pipe
  uint32_t dwEffectiveSize;    // data packets: bytes of image content in the payload
  int32_t lStatusLong;         // status that ends the page or job in error; 0 none
  int32_t lMessageStatusLong;  // message code for the page; 0 none
  uint8_t blJobFinished;       // release-unit and error packets
  uint8_t blLastImagePacket;   // data packets: last data packet of a side
  uint8_t bReserved1[2];
};
static_assert(sizeof(PIPEPACKET_HEADER) == 28, "size");
static_assert(offsetof(PIPEPACKET_HEADER, bADFStatus) == 4, "offset");
static_assert(offsetof(PIPEPACKET_HEADER, dwSize) == 8, "offset");
static_assert(offsetof(PIPEPACKET_HEADER, dwEffectiveSize) == 12, "offset");
static_assert(offsetof(PIPEPACKET_HEADER, lStatusLong) == 16, "offset");
static_assert(offsetof(PIPEPACKET_HEADER, lMessageStatusLong) == 20, "offset");
static_assert(offsetof(PIPEPACKET_HEADER, blJobFinished) == 24, "offset");
static_assert(offsetof(PIPEPACKET_HEADER, blLastImagePacket) == 25, "offset");

struct PIPEPAGEINFO {
  uint32_t dwImageWidth;
  uint32_t dwImageHeight;
  uint32_t dwImageSize;
  uint16_t wImageJPEGDRI;
  uint32_t dwImageBytesPerLine;
  uint32_t dwImageScanMode;
  uint8_t bLuminanceTable[64];    // natural (row-by-row) order
  uint8_t bChrominanceTable[64];
};
static_assert(sizeof(PIPEPAGEINFO) == 150, "size");
static_assert(offsetof(PIPEPAGEINFO, dwImageHeight) == 4, "offset");
static_assert(offsetof(PIPEPAGEINFO, dwImageSize) == 8, "offset");
static_assert(offsetof(PIPEPAGEINFO, wImageJPEGDRI) == 12, "offset");
static_assert(offsetof(PIPEPAGEINFO, dwImageBytesPerLine) == 14, "offset");
static_assert(offsetof(PIPEPAGEINFO, dwImageScanMode) == 18, "offset");
static_assert(offsetof(PIPEPAGEINFO, bLuminanceTable) == 22, "offset");
static_assert(offsetof(PIPEPAGEINFO, bChrominanceTable) == 86, "offset");

struct PIPEMICRRECORD {
  int64_t RecordNo;
  uint32_t FontType;
  uint8_t bReserved[12];
};
static_assert(sizeof(PIPEMICRRECORD) == 24, "size");
static_assert(offsetof(PIPEMICRRECORD, FontType) == 8, "offset");

struct PIPEMICRDATA {
  PIPEMICRRECORD Record;
  char szMicr[80];
};
static_assert(sizeof(PIPEMICRDATA) == 104, "size");
static_assert(offsetof(PIPEMICRDATA, szMicr) == 24, "offset");

#pragma pack(pop)

// Image data that a transforming stage converts: a data packet with payload.
// Every other packet (error packets included) is forwarded unchanged.
inline bool IsPipeImageData(const PIPEPACKET_HEADER &h) {
  return h.dwPacketType == PIPEPACKET_DATA && h.dwSize > 0;
}

// End markers, after which the writer counts a page into the pipe.
inline bool IsPipeEndMarker(const PIPEPACKET_HEADER &h) {
  return h.dwPacketType == PIPEPACKET_EOF || h.dwPacketType == PIPEPACKET_EOS ||
         h.dwPacketType == PIPEPACKET_EOP;
}

// Bytes that a paired rear pipe carries for one packet of its front partner:
// the payload size of a data packet, nothing for any other packet.
inline uint32_t PipePairedBytes(const PIPEPACKET_HEADER &h) {
  return h.dwPacketType == PIPEPACKET_DATA ? h.dwSize : 0;
}

}  // namespace kz

#endif
