// Crop front: the slot table, strip nodes, strip input, the joining of JPEG
// strips into one restart-marked stream per node and the on-the-fly JPEG
// coding of raw strips (compact mode and long pages).
//
// Joining rules. Every strip but the last of a node is a whole number of MCU
// rows with the same height, so DRI = MCUs per strip makes the joined stream
// one valid frame. A strip starts a new node when it is taller than the
// node's strips, would take the node past 65408 lines, has more than 65535
// MCUs, carries other coding tables or another frame layout than the node
// (another codec wrote it), or is not baseline. A strip that is shorter than
// the node's strips, or not a whole number of MCU rows, or holds restart
// intervals of its own, closes its node after it.
#include "JPGPVJpegCrop.h"

#include <string.h>

#include <mutex>

#include "JPGCommon.h"
#include "JPGMarkers.h"
#include "JPGMemory.h"
#include "Public.h"

namespace pictova {

namespace {

// Builds the stored image of a page, per slot, from strips that arrive one at a time. JPEG strips
// are parsed, their coding tables compared, and their scan data appended to the last node of the
// slot's list or put in a new node. Raw strips are stored as packed lines until compact mode or
// the page length calls for JPEG; from then on they pass through a tail buffer that is coded strip
// by strip and joined by the same JPEG path. A caller takes a slot id, feeds strips, finishes the
// input to flush the tail, and resets the slot when done. Slot contents are worked on under the
// slot's own lock, while a separate table lock guards the in-use flags.
const char kUnit[] = "./JPGPVJpegCrop";
#define LOG(level, ...) PV_MDBG(kUnit, (level), __VA_ARGS__)

// Not counted in nMemorySize, so the growth checks never hand these bytes out.
constexpr uint64_t kNodeMargin = 1024;     // allocated behind every node image
// Added to the size asked for with each JPEG strip, so a short follower may fit without another
// reallocation.
constexpr uint64_t kJpegJoinReserve = 64;  // growth reserve per JPEG strip
// Scans of the slot table before an assignment gives up as busy. There is no wait between the
// passes.
constexpr int kAssignPasses = 1000;
// The length field of 4 counts its own two bytes and the two bytes of the interval, which are
// appended separately because they differ per node.
constexpr uint8_t kDRISegment[4] = {kMarkerPrefix, kMarkerDRI, 0x00, 0x04};

// One entry more than there are slots, so that an id indexes the arrays directly.
JPGCrop g_crop[kCropSlots + 1];
int32_t g_inUse[kCropSlots + 1];
std::mutex g_tableLock;  // the in-use flags
// Recursive because a failing jpgPVSetInput or jpgPVFinishInput calls jpgPVReset, which locks the
// same slot again on the same thread. The locks stand outside JPGCrop, so clearing a slot with
// memset never touches them.
std::recursive_mutex g_slotLock[kCropSlots + 1];

// JPEG stores its lengths and sizes high byte first: 0x06 0x90 gives 1680.
inline uint32_t be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

// Frees a whole list together with the image and the table signature that each node owns. The
// caller must drop or overwrite its own pointer to the list afterwards.
void freeNodes(JPGCropImage *n) {
  while (n) {
    // Read before the node is freed; the link is gone after that.
    JPGCropImage *next = n->pNextImage;
    FreeMemoryInternal(n->pMemory);
    FreeMemoryInternal(n->pTables);
    FreeMemoryInternal(n);
    n = next;
  }
}

// Frees the slot's contents and clears it (the slot lock is held).
void releaseSlot(int id) {
  // The in-use flag falls last, after the contents are gone, so an assignment that sees the slot
  // as free finds no old nodes. The table lock is taken inside the slot lock here; taking them in
  // the opposite nesting elsewhere could deadlock.
  JPGCrop &c = g_crop[id];
  freeNodes(c.pFirst);
  FreeMemoryInternal(c.pTailImage);
  memset(&c, 0, sizeof c);
  std::lock_guard<std::mutex> g(g_tableLock);
  g_inUse[id] = 0;
}

// Common exit of the calls that report a status: stores it if the caller gave a pointer, logs, and
// hands msg back so that callers can write "return done(...)". It may run at several levels of one
// call; the outermost one sets the final status.
int64_t done(int64_t msg, int64_t status, int64_t *pStatus) {
  if (pStatus) *pStatus = status;
  LOG(0x80000006, "Out: msg=%d, lStatus=%d", static_cast<int>(msg), static_cast<int>(status));
  return msg;
}

// Packed bytes of one raw line.
inline int64_t packedLine(long bits, long width) { return (int64_t(bits) * width + 7) / 8; }

// Walks the list from its head and yields null for an empty slot. Strips are joined only to this
// node, so earlier nodes stay as they are once a newer one follows.
JPGCropImage *lastNode(const JPGCrop &c) {
  JPGCropImage *n = c.pFirst;
  while (n && n->pNextImage) n = n->pNextImage;
  return n;
}

}  // namespace

// ---- slots ------------------------------------------------------------------------
JPGCrop *jpgPVSlot(int id) { return id >= 1 && id <= kCropSlots ? &g_crop[id] : nullptr; }

// Ids out of range are ignored, in the unlock as well, so a pair of calls with the same id stays
// balanced.
void jpgPVLockSlot(int id) {
  if (id >= 0 && id <= kCropSlots) g_slotLock[id].lock();
}
void jpgPVUnlockSlot(int id) {
  if (id >= 0 && id <= kCropSlots) g_slotLock[id].unlock();
}

// A snapshot: without the slot lock the answer may be outdated as soon as it is returned.
bool jpgPVSlotInUse(int id) {
  if (id < 1 || id > kCropSlots) return false;
  std::lock_guard<std::mutex> g(g_tableLock);
  return g_inUse[id] != 0;
}

int jpgPVSlotsInUse() {
  std::lock_guard<std::mutex> g(g_tableLock);
  int n = 0;
  for (int i = 1; i <= kCropSlots; ++i) n += g_inUse[i] ? 1 : 0;
  return n;
}

// Each slot is released under its own lock, so the call waits until a running call on that slot
// has ended. The caller's id becomes 0 in both modes, which keeps it from using the slot again by
// accident.
void jpgPVReset(uint8_t *pbyJPGImageId, long lResetAll) {
  LOG(0x80000006, "In: pbyJPGImageId=%p, lResetAll=%ld", static_cast<void *>(pbyJPGImageId), lResetAll);
  if (lResetAll) {
    // Locks are held one at a time, never all together, so this loop cannot deadlock with a call
    // that holds a single slot.
    for (int i = 0; i <= kCropSlots; ++i) {
      std::lock_guard<std::recursive_mutex> g(g_slotLock[i]);
      releaseSlot(i);
    }
  } else if (pbyJPGImageId && *pbyJPGImageId <= kCropSlots) {
    const int id = *pbyJPGImageId;
    std::lock_guard<std::recursive_mutex> g(g_slotLock[id]);
    releaseSlot(id);
  }
  if (pbyJPGImageId) *pbyJPGImageId = 0;
  LOG(0x80000006, "Out");
}

// Claims a slot in two steps: the flag under the table lock, then the contents under the slot
// lock. The table lock is given up in between because releaseSlot nests the two the other way
// round.
int64_t jpgPVAssignedImageId(uint8_t *pbyJPGImageId, int64_t *pStatus) {
  if (!pbyJPGImageId) {
    LOG(0x80000001, "Error!!Illegal pointer=%p", static_cast<void *>(pbyJPGImageId));
    return done(PVMSG_ILLEGAL_BUFFER, PVSTATUS_NULL_POINTER, pStatus);
  }
  // The id passed in is used, not just overwritten: it must be 0 or an id the caller owns, since
  // any other id in range would release somebody else's slot.
  jpgPVReset(pbyJPGImageId, 0);
  for (int pass = 0; pass < kAssignPasses; ++pass) {
    int id = 0;
    {
      std::lock_guard<std::mutex> g(g_tableLock);
      // Search and claim happen under one hold of the lock, so two callers cannot pick the same
      // slot. The loop ends at the first hit because id is then no longer 0.
      for (int i = 1; i <= kCropSlots && !id; ++i)
        if (!g_inUse[i]) {
          g_inUse[i] = 1;
          id = i;
        }
    }
    if (id) {
      // The slot's contents are cleared under its own lock; a stop that
      // frees every slot may run at the same time.
      std::lock_guard<std::recursive_mutex> g(g_slotLock[id]);
      JPGCrop &c = g_crop[id];
      freeNodes(c.pFirst);
      FreeMemoryInternal(c.pTailImage);
      memset(&c, 0, sizeof c);
      *pbyJPGImageId = static_cast<uint8_t>(id);
      return done(0, 0, pStatus);
    }
  }
  LOG(0x80000001, "Error!!Busy...");
  return done(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
}

// Links a node with zeroed counters and uninitialised image bytes into the slot. It does not count
// the node: nImageStripNum is raised by the callers. A pImage that is not in the list has the same
// effect as null.
JPGCropImage *jpgPVCreateImage(uint8_t byJPGImageId, int64_t nImageSize, JPGCropImage *pImage) {
  JPGCrop *c = jpgPVSlot(byJPGImageId);
  // The limit is lowered by the margin instead of adding the margin to the size, so the later sum
  // stays within kMaxAllocation.
  if (!c || nImageSize <= 0 || uint64_t(nImageSize) > kMaxAllocation - kNodeMargin) return nullptr;
  JPGCropImage *n = static_cast<JPGCropImage *>(AllocateMemoryInternal(nullptr, sizeof(JPGCropImage), kAllocZero));
  if (!n) {
    LOG(0x80000001, "Jpeg low memory. Size = %d.", static_cast<int>(sizeof(JPGCropImage)));
    return nullptr;
  }
  n->pMemory = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, size_t(nImageSize) + kNodeMargin, 0));
  if (!n->pMemory) {
    LOG(0x80000001, "Error!!Low memory. Size = %d.", static_cast<int>(nImageSize));
    FreeMemoryInternal(n);
    return nullptr;
  }
  n->nMemorySize = uint64_t(nImageSize);
  // Works on the address of the link rather than on the node, so an empty list, the head and the
  // end need no separate cases.
  JPGCropImage **link = &c->pFirst;
  while (*link && *link != pImage) link = &(*link)->pNextImage;
  n->pNextImage = *link;
  *link = n;
  return n;
}

// Must be called before bytes are appended, because appendBytes does not check the room. When the
// image grows it moves, so pointers into pMemory taken earlier are no longer valid.
int jpgPVDoJpegResize(JPGCropImage *pImage, int64_t nAddSize) {
  if (!pImage || nAddSize < 0) {
    LOG(0x80000001, "Wrong parameters or input.");
    return 0;
  }
  // The copy below takes nImageSize bytes from the old image; a node that claims more than it
  // holds would be read past its end.
  if (pImage->nImageSize > pImage->nMemorySize) {
    LOG(0x80000001, "Wrong size. nImageSize=%d, nMemorySize=%d", static_cast<int>(pImage->nImageSize),
        static_cast<int>(pImage->nMemorySize));
    return 0;
  }
  const uint64_t need = pImage->nImageSize + uint64_t(nAddSize);
  if (need <= pImage->nMemorySize) return 1;
  // Geometric growth: a node of many strips is copied a few times, not
  // once per strip.
  uint64_t size = pImage->nMemorySize + pImage->nMemorySize / 2;
  // With 1000 bytes of room and 900 used, 200 more need 1100 and the room grows to 1500. With 900
  // more the need is 1800, which is above 1500 and is taken as it is.
  if (size < need) size = need;
  // Near the limit the generous size is given up for the exact need, and only a need above the
  // limit fails.
  if (size > kMaxAllocation - kNodeMargin) size = need;
  if (need > kMaxAllocation - kNodeMargin) return 0;
  uint8_t *m = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, size + kNodeMargin, 0));
  if (!m) {
    LOG(0x80000001, "Memory allocated failed, use the original buffer.");
    return 0;
  }
  // The old image is freed only after the new one has been allocated and filled, so a failed
  // allocation leaves the node intact.
  memcpy(m, pImage->pMemory, pImage->nImageSize);
  FreeMemoryInternal(pImage->pMemory);
  pImage->pMemory = m;
  pImage->nMemorySize = size;
  return 1;
}

// At 2480 pixels there are 310 blocks in a row, 65535 / 310 = 211 block rows, hence 1688 lines;
// with 16-line MCUs that is rounded down to 1680.
int32_t jpgPVTailStripHeight(long lWidth, long lBitsPerPixel, uint8_t byJpegQuality) {
  const long blocksPerRow = (lWidth + 7) / 8;
  if (blocksPerRow < 1) return 0;
  // Counts 8x8 blocks even where an MCU covers more of them. There are never more MCUs than
  // blocks, so the strip's MCU count stays within the 16-bit interval.
  int32_t h = static_cast<int32_t>(8 * (kCropMaxMCUs / blocksPerRow));
  // The limit is itself a multiple of 16, so the rounding at the end does not shorten a strip that
  // was cut here.
  if (h > kCropNodeMaxLines) h = kCropNodeMaxLines;
  const long sampling = jpgQualitySampling(byJpegQuality);
  const int mcuHeight = lBitsPerPixel != 8 && sampling != kSamplingInvalid && (sampling & 0x10) ? 16 : 8;
  return h / mcuHeight * mcuHeight;
}

// ---- JPEG strip anatomy ---------------------------------------------------------------
int64_t jpgPVReadStripInfo(const uint8_t *p, uint64_t size, JPGStripInfo *info, int64_t *pStatus) {
  // Cleared first, so fields of segments that do not occur read 0. For driPos this is a usable
  // "none", because the start marker occupies offset 0 and no segment can begin there.
  memset(info, 0, sizeof *info);
  auto damaged = [&]() {
    LOG(0x80000001, "Error!!Damaged Jpeg data.");
    if (pStatus) *pStatus = PVSTATUS_BAD_VALUE;
    return int64_t(PVMSG_DAMAGED);
  };
  auto unsupported = [&]() {
    LOG(0x80000001, "Error!!Unsupport Jpeg image format.");
    if (pStatus) *pStatus = PVSTATUS_BAD_VALUE;
    return int64_t(PVMSG_UNSUPPORTED);
  };
  if (size < 4 || p[0] != kMarkerPrefix || p[1] != kMarkerSOI) return damaged();
  uint64_t pos = 2;
  bool sof = false;
  int hmax = 1, vmax = 1;
  // Visits one segment per round. Each round moves on by at least 4 bytes, the marker and its
  // length field, so the walk ends even on senseless input.
  for (;;) {
    while (pos < size && p[pos] == kMarkerPrefix && pos + 1 < size && p[pos + 1] == kMarkerPrefix) ++pos;  // fill
    // Running out of bytes after a frame header means a cut-off strip; without a frame header it
    // counts as a format that is not handled.
    if (pos + 4 > size) return sof ? damaged() : unsupported();
    if (p[pos] != kMarkerPrefix) return damaged();
    const int code = p[pos + 1];
    // These markers carry no length field, so the walk could not step over them.
    if (code == kMarkerEOI || code == kMarkerSOI || jpgIsRestartMarker(code)) return unsupported();
    const uint64_t len = be16(p + pos + 2);
    // The length includes its own two bytes, so less than 2 is impossible. Once this check has
    // passed, the payload can be read up to n bytes.
    if (len < 2 || pos + 2 + len > size) return damaged();
    const uint8_t *s = p + pos + 4;
    const uint64_t n = len - 2;
    // The DHT, JPG and DAC codes lie inside the numeric range of the frame markers and have to be
    // left out by name.
    if (code >= kMarkerSOF0 && code <= kMarkerSOF15 && code != kMarkerDHT && code != kMarkerJPG && code != kMarkerDAC) {
      // A second frame header is refused, and six payload bytes must exist before the component
      // count in s[5] is read.
      if (sof || n < 6) return damaged();
      sof = true;
      info->baseline = code == kMarkerSOF0;
      info->sofPos = pos;
      info->height = static_cast<int32_t>(be16(s + 1));
      info->width = static_cast<int32_t>(be16(s + 3));
      info->components = s[5];
      // Also proves that the three bytes per component are present, which the loop below relies
      // on.
      if ((info->components != 1 && info->components != 3) || n < 6 + 3 * uint64_t(info->components) ||
          s[0] != 8)
        return unsupported();
      for (int c = 0; c < info->components; ++c) {
        // The high four bits hold the horizontal factor, the low four the vertical one: 0x21 means
        // 2 across and 1 down.
        const int f = s[6 + 3 * c + 1];
        const int h = f >> 4, v = f & 15;
        if (h < 1 || h > 2 || v < 1 || v > 2) return unsupported();
        if (h > hmax) hmax = h;
        if (v > vmax) vmax = v;
      }
      if (info->components == 1) hmax = vmax = 1;  // one component: MCU = one block
    } else if (code == kMarkerDRI) {
      if (n < 2) return damaged();
      info->driPos = pos;
      info->restartInterval = static_cast<int32_t>(be16(s));
    } else if (code == kMarkerAPP0 && n >= 12 && memcmp(s, "JFIF", 5) == 0) {
      // Unit 2 is dots per centimetre: 118 becomes 118 * 2.54 + 0.5 = 300.22, cut to 300. For
      // other units the number is taken over unchanged.
      const int units = s[7];
      const int xd = static_cast<int>(be16(s + 8)), yd = static_cast<int>(be16(s + 10));
      info->xResolution = units == 2 ? static_cast<int32_t>(xd * 2.54 + 0.5) : xd;
      info->yResolution = units == 2 ? static_cast<int32_t>(yd * 2.54 + 0.5) : yd;
    } else if (code == kMarkerSOS) {
      // A scan cannot be sized without a frame, and a height of 0, which JPEG allows when a later
      // segment supplies it, is refused as well.
      if (!sof || info->width < 1 || info->height < 1) return damaged();
      info->sosPos = pos;
      info->dataStart = pos + 2 + len;
      break;
    }
    pos += 2 + len;
  }
  info->mcuWidth = 8 * hmax;
  info->mcuHeight = 8 * vmax;
  // Partial MCUs at the right and lower edges count as whole ones. At 2480 x 1680 with 16 x 16
  // MCUs this is 155 * 105 = 16275.
  info->mcuCount = int64_t((info->width + info->mcuWidth - 1) / info->mcuWidth) *
                   ((info->height + info->mcuHeight - 1) / info->mcuHeight);
  // The data ends at the final EOI, searched backwards; a strip without one
  // ends with the stream.
  info->dataEnd = size;
  // Searching from the end leaves out padding behind the EOI. The bound keeps i - 2 at or behind
  // dataStart, so header bytes are never taken for the end marker.
  for (uint64_t i = size; i >= info->dataStart + 2; --i) {
    if (p[i - 2] == kMarkerPrefix && p[i - 1] == kMarkerEOI) {
      info->dataEnd = i - 2;
      break;
    }
  }
  if (pStatus) *pStatus = 0;
  return 0;
}

namespace {

// The strip's coding tables and frame layout, less the frame height: two
// strips with the same signature decode with one header.
bool tableSignature(const uint8_t *p, const JPGStripInfo &info, uint8_t **sig, uint64_t *sigSize) {
  // The first round only measures, the second copies into a buffer of exactly that size. The
  // lengths are not checked again, so info must come from a successful jpgPVReadStripInfo on the
  // same bytes.
  uint64_t total = 0;
  for (int round = 0; round < 2; ++round) {
    uint8_t *out = round ? *sig : nullptr;
    uint64_t n = 0;
    uint64_t pos = 2;
    // If fill bytes precede the scan header, the loop steps onto that header too. It is not kept
    // there, so it enters the signature only once, below.
    while (pos < info.sosPos) {
      while (p[pos] == kMarkerPrefix && p[pos + 1] == kMarkerPrefix) ++pos;
      const int code = p[pos + 1];
      const uint64_t len = be16(p + pos + 2);
      // The comparison is bytewise: equal tables stored in another order or split into other
      // segments give a different signature and hence a new node.
      const bool keep = code == kMarkerDQT || code == kMarkerDHT || pos == info.sofPos;
      if (keep) {
        if (out) {
          memcpy(out + n, p + pos, 2 + len);
          // Offsets 5 and 6 follow the marker (2), the length (2) and the precision byte (1). The
          // width stays in, so strips of different widths never match.
          if (pos == info.sofPos) out[n + 5] = out[n + 6] = 0;  // height
        }
        n += 2 + len;
      }
      pos += 2 + len;
    }
    // The scan header names the tables of each component.
    const uint64_t sosLen = be16(p + info.sosPos + 2);
    if (out) memcpy(out + n, p + info.sosPos, 2 + sosLen);
    n += 2 + sosLen;
    if (!round) {
      total = n;
      *sig = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, total, 0));
      // On success the buffer belongs to the caller, which passes it to a node or frees it.
      if (!*sig) return false;
    }
  }
  *sigSize = total;
  return true;
}

// Rewrites the frame height in the stored header after each join, so the node can be decoded at
// any moment. Valid for baseline nodes only: in others nSOFHeightPos stays 0 and the write would
// hit the start marker.
void patchHeight(JPGCropImage *n) {
  n->pMemory[n->nSOFHeightPos] = static_cast<uint8_t>(n->nNodeHeight >> 8);
  n->pMemory[n->nSOFHeightPos + 1] = static_cast<uint8_t>(n->nNodeHeight);
}

// Room for size bytes must already have been made by the node's creation or by jpgPVDoJpegResize.
void appendBytes(JPGCropImage *n, const uint8_t *p, uint64_t size) {
  memcpy(n->pMemory + n->nImageSize, p, size);
  n->nImageSize += size;
}

// A new JPEG node from one strip: its header with a DRI of the strip's MCU
// count (when it fits 16 bits), its data and EOI.
int64_t newJpegNode(JPGCrop &c, uint8_t id, const uint8_t *p, const JPGStripInfo &info, uint8_t *sig,
                    uint64_t sigSize, int64_t *pStatus) {
  // Takes over sig: it ends up in the node, or is freed if no node can be made, so the caller must
  // not free it in either case. The size covers the strip up to its EOI, a DRI segment of 6 bytes,
  // a new EOI of 2 bytes and the growth reserve.
  const uint64_t dataSize = info.dataEnd - info.dataStart;
  JPGCropImage *n = jpgPVCreateImage(id, int64_t(info.dataStart + dataSize + sizeof kDRISegment + 2 + 2 +
                                                 kJpegJoinReserve),
                                     nullptr);
  if (!n) {
    FreeMemoryInternal(sig);
    LOG(0x80000001, "Error!!Low memory. Size = %d.", static_cast<int>(info.dataStart + dataSize));
    return done(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
  }
  n->pTables = sig;
  n->nTablesSize = sigSize;
  n->nMCUHeight = info.mcuHeight;
  // A DRI value has 16 bits. With more MCUs no interval can be announced, and the node has to stay
  // a single strip.
  const bool fits = info.mcuCount >= 1 && info.mcuCount <= kCropMaxMCUs;
  if (!info.baseline) {
    // Kept as it is, in a node of its own.
    appendBytes(n, p, info.dataEnd);
    const uint8_t eoi[2] = {kMarkerPrefix, kMarkerEOI};
    appendBytes(n, eoi, 2);
    n->nIsClosed = 1;
  } else if (!info.driPos) {
    appendBytes(n, p, info.sosPos);
    // The DRI goes directly in front of the scan header, so offsets of earlier segments, sofPos
    // among them, remain correct. 16275 MCUs are written as 0x3F 0x93.
    if (fits) {
      appendBytes(n, kDRISegment, sizeof kDRISegment);
      const uint8_t v[2] = {static_cast<uint8_t>(info.mcuCount >> 8), static_cast<uint8_t>(info.mcuCount)};
      appendBytes(n, v, 2);
    }
    appendBytes(n, p + info.sosPos, info.dataStart - info.sosPos);
  } else {
    appendBytes(n, p, info.dataStart);
    // An interval of 0 means that restarts are off, so the value can be replaced in place. Any
    // other value describes markers already present in the data and must stay.
    if (fits && info.restartInterval == 0) {
      n->pMemory[info.driPos + 4] = static_cast<uint8_t>(info.mcuCount >> 8);
      n->pMemory[info.driPos + 5] = static_cast<uint8_t>(info.mcuCount);
    }
  }
  if (info.baseline) {
    n->nSOFHeightPos = info.sofPos + 5;  // the frame header comes before the scan (and any DRI added there)
    appendBytes(n, p + info.dataStart, dataSize);
    const uint8_t eoi[2] = {kMarkerPrefix, kMarkerEOI};
    appendBytes(n, eoi, 2);
  }
  // Strips that cannot be followed: too many MCUs for an interval, or
  // intervals of their own.
  if (!fits || info.restartInterval != 0) n->nIsClosed = 1;
  // Set only after the image is complete; the counters make the node ready for joins, which derive
  // the expected strip height from them.
  n->nFirstStripHeight = info.height;
  ++c.nImageStripNum;
  n->nStripCount = 1;
  n->nNodeHeight = info.height;
  if (info.baseline) patchHeight(n);
  return 0;
}

// Appends a JPEG strip to the slot: joined to the last node or a new node.
int64_t appendJpegStrip(JPGCrop &c, uint8_t id, const uint8_t *p, const JPGStripInfo &info, int64_t *pStatus) {
  // The signature is built even for strips that will start a new node, because that node keeps it
  // for comparison with its followers.
  uint8_t *sig = nullptr;
  uint64_t sigSize = 0;
  if (!tableSignature(p, info, &sig, &sigSize)) return done(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
  LOG(0x80000006, "Check if need to create a new image...");
  JPGCropImage *last = lastNode(c);
  // These cases need no comparison with the last node. They also keep last from being used when it
  // is null.
  bool fresh = !last || last->nIsClosed || !info.baseline || info.mcuCount > kCropMaxMCUs;
  if (!fresh) {
    // All strips of an open node have the same height, so this average is exactly that height:
    // 3360 lines in 2 strips give 1680.
    const int32_t average = last->nNodeHeight / (last->nStripCount > 0 ? last->nStripCount : 1);
    // A shorter strip is not listed here: it may still join, and closes the node afterwards. The
    // sizes are compared before memcmp, which would otherwise read past the shorter signature. Any
    // DRI segment forces a new node, since a join would drop the strip's header.
    fresh = last->nNodeHeight + info.height > kCropNodeMaxLines || info.height > average ||
            sigSize != last->nTablesSize || memcmp(sig, last->pTables, sigSize) != 0 || info.driPos != 0;
    // Closed for good, so later strips cannot be appended behind the one that is about to follow
    // it.
    if (fresh) last->nIsClosed = 1;
  }
  int64_t msg = 0;
  JPGCropImage *n = nullptr;
  if (fresh) {
    msg = newJpegNode(c, id, p, info, sig, sigSize, pStatus);
    if (msg != 0) return msg;
    // The new node was linked at the end of the list, so it is the last one now.
    n = lastNode(c);
  } else {
    FreeMemoryInternal(sig);
    n = last;
    const uint64_t dataSize = info.dataEnd - info.dataStart;
    // Done before the end marker is overwritten: if the growth fails, the node is still a complete
    // stream.
    if (!jpgPVDoJpegResize(n, int64_t(dataSize + 2 + kJpegJoinReserve))) {
      LOG(0x80000001, "Error!!Low memory. Size = %d.", static_cast<int>(n->nImageSize + dataSize));
      return done(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
    }
    // The EOI that closed the node becomes the restart marker of the
    // interval that ended there.
    n->pMemory[n->nImageSize - 1] = static_cast<uint8_t>(kMarkerRST0 + (n->nStripCount - 1) % kRestartCycle);
    // Follows the marker just written. The first join writes RST0 and the second RST1, the
    // numbering being cyclic as JPEG requires of consecutive intervals.
    appendBytes(n, p + info.dataStart, dataSize);
    const uint8_t eoi[2] = {kMarkerPrefix, kMarkerEOI};
    appendBytes(n, eoi, 2);
    // Must be taken before height and count change. With 3360 lines in 2 strips it is 1680; a
    // third strip of 900 lines makes the node 4260 lines high and closes it.
    const int32_t average = n->nNodeHeight / n->nStripCount;
    n->nNodeHeight += info.height;
    ++n->nStripCount;
    patchHeight(n);
    if (info.height != average) n->nIsClosed = 1;
  }
  // Only whole MCU rows can be followed by another interval.
  if (info.height % info.mcuHeight != 0) n->nIsClosed = 1;
  // Reached only for strips that were stored, so the sum matches the lines in the nodes.
  c.nImageHeight += info.height;
  return 0;
}

// Appends raw lines (each strip read with its own stride) to the last raw
// node, or to a new one when it would pass the line limit.
int64_t appendRawStrip(JPGCrop &c, uint8_t id, const uint8_t *src, long height, long stride, int64_t *pStatus) {
  // Stored lines are packed; the padding that stride may add to each source line is dropped.
  const uint64_t line = uint64_t(c.nImageWidthStep);
  long done_ = 0;
  // Splits the input at node limits. 70000 lines into an empty slot make one node of 65408 lines
  // and a second one of 4592.
  while (done_ < height) {
    JPGCropImage *n = lastNode(c);
    if (!n || n->nIsClosed || n->nNodeHeight >= kCropNodeMaxLines) {
      if (n) n->nIsClosed = 1;
      // The first allocation fits just the lines at hand; later strips let the node grow through
      // jpgPVDoJpegResize.
      const long lines = height - done_ < kCropNodeMaxLines ? height - done_ : kCropNodeMaxLines;
      n = jpgPVCreateImage(id, int64_t(line * uint64_t(lines)), nullptr);
      if (!n) {
        LOG(0x80000001, "Error!!Low memory. Size = %d.", static_cast<int>(line * uint64_t(lines)));
        return done(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
      }
      ++c.nImageStripNum;
    }
    long take = height - done_;
    // The node has room for at least one line here, as full nodes were replaced above, so each
    // round makes progress.
    if (take > kCropNodeMaxLines - n->nNodeHeight) take = kCropNodeMaxLines - n->nNodeHeight;
    if (!jpgPVDoJpegResize(n, int64_t(line * uint64_t(take)))) {
      LOG(0x80000001, "Error!!Low memory. Size = %d.", static_cast<int>(line * uint64_t(take)));
      return done(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
    }
    for (long y = 0; y < take; ++y) appendBytes(n, src + uint64_t(done_ + y) * uint64_t(stride), line);
    n->nNodeHeight += static_cast<int32_t>(take);
    done_ += take;
  }
  c.nImageHeight += static_cast<int32_t>(height);
  return 0;
}

// Codes lines of the tail (packed) to JPEG and joins them to the slot.
int64_t codeTailStrip(JPGCrop &c, uint8_t id, const uint8_t *lines, long count, long lIsJpegOut,
                      uint8_t byJpegQuality, int64_t *pStatus) {
  // Describes the lines to the encoder, codes them and sends the result down the same path as a
  // JPEG strip from outside. The coded strip is therefore parsed, compared and joined under the
  // same rules.
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  const long bits = c.nTailBitsPerPixel;
  // Gray goes in and out with one sample. Colour is coded as RGB whatever the input order; an
  // order other than RGBX or XRGB is passed as plain RGB.
  if (bits == 8) {
    ni.InImage.ScanMode = PVSCANMODE_GRAY;
    ni.InImage.SamplePerPixel = 1;
    ni.OutImage.OutMode = PVSCANMODE_GRAY;
  } else {
    ni.InImage.ScanMode = c.nTailChannelSeq == kSeqRGBX   ? PVSCANMODE_RGBX
                          : c.nTailChannelSeq == kSeqXRGB ? PVSCANMODE_XRGB
                                                          : PVSCANMODE_RGB;
    ni.InImage.SamplePerPixel = bits == 32 ? 4 : 3;
    ni.OutImage.OutMode = PVSCANMODE_RGB;
  }
  // setupTail chooses the quality by the same rule. The two must agree, because the strip height
  // was derived from the sampling that belongs to this quality.
  const uint8_t quality = lIsJpegOut ? byJpegQuality : kCropInternalQuality;
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
  ni.InImage.Pixel = static_cast<uint32_t>(c.nImageWidth);
  ni.InImage.Line = static_cast<uint32_t>(count);
  ni.InImage.BytesPerLine = static_cast<uint32_t>(packedLine(bits, c.nImageWidth));
  ni.InImage.XRes = static_cast<uint16_t>(c.nResolutionX);
  ni.InImage.YRes = static_cast<uint16_t>(c.nResolutionY);
  ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = PVCOMPRESSION_JPEG;
  ni.OutImage.Gray.JPEGQuality = ni.OutImage.Color.JPEGQuality = quality;
  uint8_t *jpeg = nullptr;
  uint64_t size = 0;
  int64_t status = 0;
  int64_t msg = JpegEncoder(const_cast<uint8_t *>(lines), &jpeg, &ni, &size, &status);
  if (msg != 0) {
    LOG(0x80000001, "Error!!Jpeg encoder failed: Out=%d, Status=%d", static_cast<int>(msg), static_cast<int>(status));
    // The buffer is released on failure too, in case the encoder had already set it.
    FreeMemoryPublic(jpeg);
    return done(msg, status, pStatus);
  }
  JPGStripInfo info;
  msg = jpgPVReadStripInfo(jpeg, size, &info, &status);
  // The strip's bytes are copied into a node, so the encoder's buffer can be freed right
  // afterwards.
  if (msg == 0) msg = appendJpegStrip(c, id, jpeg, info, &status);
  FreeMemoryPublic(jpeg);
  return done(msg, status, pStatus);
}

// Sets the tail up on the first conversion of a slot.
int64_t setupTail(JPGCrop &c, long bits, long seq, uint8_t quality, long lIsJpegOut, int64_t *pStatus) {
  // At least one MCU row for every raw width that setInputBody admits: 65535 pixels make 8192
  // blocks, 7 block rows and 56 lines, or 48 with 16-line MCUs. feedTail depends on a height above
  // 0.
  c.nTailStripHeight = jpgPVTailStripHeight(c.nImageWidth, bits, lIsJpegOut ? quality : kCropInternalQuality);
  const uint64_t line = uint64_t(packedLine(bits, c.nImageWidth));
  const uint64_t size = (uint64_t(c.nTailStripHeight) + 16) * line;
  c.pTailImage = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, size, 0));
  if (!c.pTailImage) {
    LOG(0x80000001, "Error!!Low memory. Size = %d.", static_cast<int>(size));
    return done(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
  }
  c.nTailHeight = 0;
  // Kept apart from nChannels and nChannelSeq, which describe the coded image: 32-bit lines in the
  // tail become a 3-channel JPEG.
  c.nTailBitsPerPixel = static_cast<int32_t>(bits);
  c.nTailChannelSeq = static_cast<int32_t>(seq);
  return 0;
}

// Raw lines into the tail; every full tail is coded and joined.
int64_t feedTail(JPGCrop &c, uint8_t id, const uint8_t *src, long height, long stride, long lIsJpegOut,
                 uint8_t quality, int64_t *pStatus) {
  // With a strip height of 1680, two inputs of 1000 lines code one strip of 1680 and leave 320
  // lines waiting. All coded strips but the last thus have equal height, as joining needs.
  const uint64_t line = uint64_t(packedLine(c.nTailBitsPerPixel, c.nImageWidth));
  for (long y = 0; y < height; ++y) {
    memcpy(c.pTailImage + uint64_t(c.nTailHeight) * line, src + uint64_t(y) * uint64_t(stride), line);
    if (++c.nTailHeight == c.nTailStripHeight) {
      LOG(0x80000006, "Do convert to Jpeg. Now strip: byId=%d, jpgCrop[byId].nTailHeight=%d", id, c.nTailHeight);
      const int64_t msg = codeTailStrip(c, id, c.pTailImage, c.nTailHeight, lIsJpegOut, quality, pStatus);
      // The buffer is reused from the start, and is emptied before the result is tested.
      c.nTailHeight = 0;
      if (msg != 0) return msg;
    }
  }
  return 0;
}

// Compact mode or a long page: raw lines are coded to JPEG from now on.
// Stored raw nodes are coded first, through the same tail.
int64_t convertRaw(JPGCrop &c, uint8_t id, const uint8_t *src, long height, long stride, long bits, long seq,
                   long lIsJpegOut, uint8_t quality, int64_t *pStatus) {
  LOG(0x80000006, "Compact Mode! nIsFirst=%d", c.pTailImage ? 0 : 1);
  if (!c.pTailImage) {
    // The raw nodes are detached before any coding. Otherwise lastNode would return a raw node and
    // JPEG data would be appended to raw lines. A slot that already holds JPEG nodes keeps them,
    // and the coded strips follow.
    JPGCropImage *old = c.nIsJpeg ? nullptr : c.pFirst;
    if (old) {
      LOG(0x80000006, "Do convert to Jpeg. Previous strips.");
      c.pFirst = nullptr;
      // Counted anew by appendJpegStrip while the old lines pass through the tail; keeping the old
      // sum would count them twice.
      c.nImageHeight = 0;
      c.nImageStripNum = 0;
    }
    int64_t msg = setupTail(c, bits, seq, quality, lIsJpegOut, pStatus);
    if (!c.nIsJpeg) {  // the slot becomes a JPEG slot of strips coded here
      c.nIsJpeg = 1;
      c.nDoDirectJpegOut = lIsJpegOut ? 1 : 0;
      c.nChannels = bits == 8 ? 1 : 3;
      c.nChannelSeq = bits == 8 ? kSeqGray : kSeqRGB;
    }
    // Skipped when the tail could not be set up. The detached nodes are freed below in any case,
    // since the slot no longer refers to them.
    for (JPGCropImage *n = old; n && msg == 0; n = n->pNextImage) {
      if (!n->pMemory || n->nNodeHeight < 1) {
        LOG(0x80000001, "Error!!Illegal input parameters.");
        msg = done(PVMSG_DAMAGED, PVSTATUS_CROP_INPUT, pStatus);
        break;
      }
      msg = feedTail(c, id, n->pMemory, n->nNodeHeight, c.nImageWidthStep, lIsJpegOut, quality, pStatus);
    }
    freeNodes(old);
    if (msg != 0) return msg;
  }
  // The new lines go in after the old ones, which keeps the page order.
  return feedTail(c, id, src, height, stride, lIsJpegOut, quality, pStatus);
}

int64_t setInputBody(uint8_t id, long lIsJpeg, long lDoDirectJpegOut, long lIsCompactMode, long lIsJpegOut,
                     uint8_t byJpegQuality, const uint8_t *pSrc, uint64_t ulSrcJFIFSize, long bits, long seq,
                     long width, long height, long stride, long xres, long yres, int64_t *pStatus) {
  JPGCrop &c = g_crop[id];
  // Both pointers matter: in compact mode no node exists until the first tail is full, yet the
  // page has already begun.
  const bool first = c.pFirst == nullptr && c.pTailImage == nullptr;
  if (lIsJpeg) {
    if (ulSrcJFIFSize < kCropMinJpegStrip) {
      LOG(0x80000001, "Error!!Illegal input buffer: pSrc=%p, ulSrcJFIFSize=%u", static_cast<const void *>(pSrc),
          static_cast<unsigned>(ulSrcJFIFSize));
      return done(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
    }
    JPGStripInfo info;
    int64_t msg = jpgPVReadStripInfo(pSrc, ulSrcJFIFSize, &info, pStatus);
    if (msg != 0) return msg;
    const long jbits = 8L * info.components;
    if (first) {
      c.nIsJpeg = 1;
      c.nDoDirectJpegOut = lDoDirectJpegOut || lIsCompactMode ? 1 : 0;
      c.nChannels = info.components;
      c.nDepth = 8;
      c.nChannelSeq = jbits == 8 ? kSeqGray : kSeqRGB;
      // The strip's own resolution wins; the caller's value fills in where the strip states none.
      c.nResolutionX = info.xResolution > 0 ? info.xResolution : static_cast<int32_t>(xres);
      c.nResolutionY = info.yResolution > 0 ? info.yResolution : static_cast<int32_t>(yres);
      c.nImageWidth = info.width;
      c.nImageWidthStep = static_cast<int32_t>(packedLine(jbits, info.width));
    } else if (!c.nIsJpeg || c.pTailImage || info.width != c.nImageWidth || info.components != c.nChannels) {
      LOG(0x80000001, "Error!!Illegal input parameters.");
      return done(PVMSG_BAD_PARAMETER, PVSTATUS_CROP_INPUT, pStatus);
    }
    // Computed in 64 bits because nImageHeight is a 32-bit signed sum.
    if (int64_t(c.nImageHeight) + info.height > 0x7FFFFFFF)
      return done(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
    return appendJpegStrip(c, id, pSrc, info, pStatus);
  }
  if (bits != 8 && bits != 24 && bits != 32) {
    LOG(0x80000001, "Error!!Bad value: BitsPerPixel=0x%d", static_cast<int>(bits));
    return done(PVMSG_UNSUPPORTED, PVSTATUS_UNSUPPORTED_IMAGE, pStatus);
  }
  // Width is bounded before the product is formed, and the stride must cover a packed line, since
  // that many bytes are read from each source line.
  if (width < 1 || width > 0xFFFF || height < 1 || xres < 1 || yres < 1 || stride < packedLine(bits, width) ||
      uint64_t(width) * uint64_t(height) > kJPGMaxPixels) {
    LOG(0x80000001, "Error!!Illegal input parameters.");
    return done(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  }
  if (first) {
    c.nIsJpeg = 0;
    c.nDoDirectJpegOut = lDoDirectJpegOut ? 1 : 0;
    c.nChannels = static_cast<int32_t>(bits / 8);
    c.nDepth = 8;
    c.nChannelSeq = static_cast<int32_t>(seq);
    c.nResolutionX = static_cast<int32_t>(xres);
    c.nResolutionY = static_cast<int32_t>(yres);
    c.nImageWidth = static_cast<int32_t>(width);
    c.nImageWidthStep = static_cast<int32_t>(packedLine(bits, width));
  } else {
    // Later strips: the same width and pixel format as the page so far.
    bool same = width == c.nImageWidth;
    // Once a tail exists, its format is the one to match; the slot's channel fields then describe
    // the JPEG, not the incoming lines.
    if (c.pTailImage)
      same = same && bits == c.nTailBitsPerPixel && seq == c.nTailChannelSeq;
    else if (c.nIsJpeg)
      same = same && (bits == 8) == (c.nChannels == 1);
    else
      same = same && bits == 8L * c.nChannels && seq == c.nChannelSeq;
    if (!same) {
      LOG(0x80000001, "Error!!Illegal input parameters.");
      return done(PVMSG_BAD_PARAMETER, PVSTATUS_CROP_INPUT, pStatus);
    }
  }
  // Lines in the tail are not yet part of nImageHeight and have to be added.
  if (int64_t(c.nImageHeight) + c.nTailHeight + height > 0x7FFFFFFF)
    return done(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  // Once raw input is being coded it stays so. Otherwise the length decides: at 300 lines per inch
  // the strip that brings the page to 9600 lines, 32 inches, starts the conversion.
  const bool convert = c.pTailImage || c.nIsJpeg || lIsCompactMode ||
                       double(c.nImageHeight + height) / double(yres) >= kCropCompactInches;
  if (convert) return convertRaw(c, id, pSrc, height, stride, bits, seq, lIsJpegOut, byJpegQuality, pStatus);
  return appendRawStrip(c, id, pSrc, height, stride, pStatus);
}

}  // namespace

int64_t jpgPVSetInput(uint8_t *pbyId, long lIsRearSide, long lIsJpeg, long lDoDirectJpegOut, long lIsCompactMode,
                      long lIsJpegOut, uint8_t byJpegQuality, const uint8_t *pSrc, uint64_t ulSrcJFIFSize,
                      long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight, long lWidthStep,
                      long lResolutionX, long lResolutionY, int64_t *pStatus) {
  LOG(0x80000006, "In: pbyId=%p, lIsRearSide=%ld, lIsJpeg=%ld, lIsCompactMode=%ld, lIsJpegOut=%ld",
      static_cast<void *>(pbyId), lIsRearSide, lIsJpeg, lIsCompactMode, lIsJpegOut);
  if (!pbyId) {
    LOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p", static_cast<void *>(pbyId));
    return done(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  // Copied because a reset sets *pbyId to 0, while the lock and the slot index still need the
  // number.
  const uint8_t id = *pbyId;
  if (id < 1 || id > kCropSlots) {
    LOG(0x80000001, "Error!!Illegal image Id: byId=%d", id);
    return done(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  if (!pSrc) {
    LOG(0x80000001, "Error!!Illegal input buffer: pSrc=%p, ulSrcJFIFSize=%u", static_cast<const void *>(pSrc),
        static_cast<unsigned>(ulSrcJFIFSize));
    // The lock is not held yet; jpgPVReset takes it on its own.
    jpgPVReset(pbyId, 0);
    return done(PVMSG_ILLEGAL_BUFFER, PVSTATUS_ILLEGAL_BUFFER, pStatus);
  }
  std::lock_guard<std::recursive_mutex> g(g_slotLock[id]);
  // A local status, so that a null pStatus needs no care below and the reset in between cannot
  // alter the result.
  int64_t status = 0;
  const int64_t msg =
      setInputBody(id, lIsJpeg, lDoDirectJpegOut, lIsCompactMode, lIsJpegOut, byJpegQuality, pSrc, ulSrcJFIFSize,
                   lBitsPerPixel, lChannelSeq, lWidth, lHeight, lWidthStep, lResolutionX, lResolutionY, &status);
  if (msg != 0) {
    LOG(0x80000001, "Reset JpegCrop: IsRearSide=%ld, msg=%d, lStatus=%d", lIsRearSide, static_cast<int>(msg),
        static_cast<int>(status));
    jpgPVReset(pbyId, 0);
  }
  return done(msg, status, pStatus);
}

// Codes what is left in the tail, which may be shorter than the other strips and then closes its
// node. The output choice and quality should be those used while feeding: other coding tables
// would put this strip in a node of its own. A repeated call finds no tail and succeeds.
int64_t jpgPVFinishInput(uint8_t *pbyId, long lIsRearSide, long lIsJpegOut, uint8_t byJpegQuality, int64_t *pStatus) {
  if (!pbyId) {
    LOG(0x80000001, "Error!!Illegal image Id: pbyId=%p", static_cast<void *>(pbyId));
    return done(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  const uint8_t id = *pbyId;
  if (id > kCropSlots) {
    LOG(0x80000001, "Error!!Illegal image Id: byId=%d", id);
    return done(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  // Id 0 means that no slot is held, so there is nothing to finish and the call succeeds.
  if (id == 0) return done(0, 0, pStatus);
  std::lock_guard<std::recursive_mutex> g(g_slotLock[id]);
  JPGCrop &c = g_crop[id];
  if (!c.pTailImage) return done(0, 0, pStatus);
  int64_t msg = 0, status = 0;
  if (c.nTailHeight > 0) {
    msg = codeTailStrip(c, id, c.pTailImage, c.nTailHeight, lIsJpegOut, byJpegQuality, &status);
    if (msg != 0)
      LOG(0x80000001, "Error!!Input failed: Out=%d, Status=%d", static_cast<int>(msg), static_cast<int>(status));
  }
  // Freed after a failure too. The cleared pointer also tells setInputBody that no raw lines are
  // waiting any more.
  FreeMemoryInternal(c.pTailImage);
  c.pTailImage = nullptr;
  c.nTailHeight = c.nTailStripHeight = 0;
  if (msg != 0) {
    LOG(0x80000001, "Reset JpegCrop: IsRearSide=%ld, msg=%d, lStatus=%d", lIsRearSide, static_cast<int>(msg),
        static_cast<int>(status));
    jpgPVReset(pbyId, 0);
  }
  return done(msg, status, pStatus);
}

}  // namespace pictova
