// The classic read path: the application's read calls take the image out
// of the read pipe, pad the end of a page with the page's fill colour and
// report page starts, ends and conditions in the record's status byte.
#include <stdio.h>
#include <string.h>

#include "ClassicEngine.h"
#include "dbg.h"
#include "engine/CExtPipe.h"

namespace classic {

// Both accessors view raw global storage as a record. What one read call leaves there, such as
// dwPending, dwLastType and dwState, is where the next call resumes, so a page can be spread over
// many buffers of whatever size.
ReadScanStatusRecord &ReadStatus() { return *reinterpret_cast<ReadScanStatusRecord *>(ReadScanStatus); }
GetBufferStatusRecord &BufferStatus() { return *reinterpret_cast<GetBufferStatusRecord *>(GetBufferStatus); }

void CallScanCallback(void (*fn)(uint32_t), uint32_t delivered);

namespace {

constexpr uint32_t kIOStatus2Size = 87;
constexpr uint32_t kIOStatus2MinimumSize = 56;  // the end of the last field written

void LogPacket(const ClassicPipePacket &p) {
  DbgPrintf(2, " Get Packet type=%d ", int(p.type));
  DbgPrintf(2, " Get Packet dwSize=%d ", int(p.dwSize));
  DbgPrintf(2, " Get Packet bADFStatus=%d ", p.bADFStatus);
  DbgPrintf(2, " Get Packet dwStatusLong=%d ", int(p.dwStatusLong));
  DbgPrintf(2, " Get Packet dwMessageStatusLong=%d ", int(p.dwMessageStatusLong));
}

// The page's JPEG information (width, height, byte count, the two tables).
bool ReadJpegInformation(kz::CExtPipe *pipe, const ClassicPipePacket &p) {
  // The zeroed array makes a short packet leave the remaining fields at zero. A longer packet is
  // read up to kJpegInformationSize and its surplus drained, because the next header read must
  // start right behind this payload.
  uint8_t info[kJpegInformationSize] = {};
  const uint32_t k = p.dwSize < kJpegInformationSize ? p.dwSize : kJpegInformationSize;
  if (!pipe->Read(k, info) || (p.dwSize > k && !pipe->Read(p.dwSize - k, nullptr))) return false;
  memcpy(&dwJPEGWidth, info, 4);
  memcpy(&dwJPEGHeight, info + 4, 4);
  memcpy(&dwJPEGSize, info + 8, 4);
  // The two tables occupy bytes 12 to 75 and 76 to 139, so kJpegInformationSize must not drop
  // below 140.
  memcpy(bDQT_Y, info + 12, 64);
  memcpy(bDQT_C, info + 76, 64);
  return true;
}

// A multi-feed of the front page that the rear page reports, by the
// model's duplex multi-feed style.
void MarkForward(bool message, uint32_t packetSize) {
  GetBufferStatusRecord &b = BufferStatus();
  b.blForward = 1;
  b.blForwardIsMessage = message ? 1 : 0;
  b.dwForwardCode = KZObj::GetShortStatusFromLong(KZ_L_MULTIFEED);
  b.dwForwardCodeLong = KZ_L_MULTIFEED;
  // The packet that carries the condition is not yet counted in dwRearPageBytes, so its size is
  // added to put the position at its end. With 3000 bytes counted and a packet of 1000 the
  // position is 4000.
  b.dwForwardPosition = b.dwRearPageBytes + packetSize;
}

// The rear page of a sheet, from the rear pipe, with a forwarded
// condition raised at its position.
bool ServeRearFromMemory() {
  ReadScanStatusRecord &r = ReadStatus();
  GetBufferStatusRecord &b = BufferStatus();
  // With nothing to forward, the rear page is one pending block, as long as the front page's image
  // packets were together. After a forwarded condition has been raised this branch runs once more
  // with a count of zero, which moves the state on to the page end.
  if (!b.blForward) {
    r.dwPending = b.dwRearPageBytes;
    b.dwRearPageBytes = 0;
    b.dwState = READ_STATE_REAR_SERVED;
    return true;
  }
  if (b.dwRaiseCount == 0) {
    // The condition splits the rear page in two. With 10000 bytes and a position of 4000, this
    // pass makes 4000 pending and the next one the other 6000. The clamp covers a position past
    // the end, which arises when the marking packet was not an image packet and so was not
    // counted.
    const uint32_t at = b.dwForwardPosition < b.dwRearPageBytes ? b.dwForwardPosition : b.dwRearPageBytes;
    r.dwPending = at;
    b.dwRearPageBytes -= at;
    r.dwPreviousType = PACKET_END_OF_PAGE;
    ++b.dwRaiseCount;
    DbgPrintf(1, " Raise Forwarded message/status (1st time) : Not send error");
    return true;
  }
  // The second pass comes once the first part has been copied out, so the condition surfaces at
  // its place in the data. Clearing blForward keeps it from being raised again.
  r.dwPending = b.dwRearPageBytes;
  b.dwRearPageBytes = 0;
  b.blForward = 0;
  ++b.dwRaiseCount;
  if (b.blForwardIsMessage) {
    DbgPrintf(1, " Raise forwarded message (2nd time) : set message");
    r.blMessage = 1;
    r.dwMessage = b.dwForwardCode;
    r.dwMessageLong = b.dwForwardCodeLong;
    return true;
  }
  DbgPrintf(1, " Raise forwarded status (2nd time) : set status");
  // The rest of the page stays in dwPending although this returns false. A later read can still
  // fetch it if the status check at the top of ReadScanEx2Internal lets this multi-feed status
  // through.
  SetStatusWords(b.dwForwardCode, b.dwForwardCodeLong);
  return false;
}

// One header of the page-scan read. False on a failure the packet carries
// (or a pipe that the job end closed).
bool GetImageToBufferPageScan() {
  DbgPrintf(2, "=>GetImageToBufferPageScan");
  ReadScanStatusRecord &r = ReadStatus();
  GetBufferStatusRecord &b = BufferStatus();
  bool ok = true;
  const bool rearFromMemory = RearPageFromMemory();
  // The caller recognises page events from the pair of previous and last type: END_OF_PAGE then
  // IMAGE is a start, IMAGE then END_OF_PAGE an end. Equal values mean no event.
  r.dwPreviousType = r.dwLastType;
  switch (b.dwState) {
    case READ_STATE_PACKETS: {
      ClassicPipePacket p;
      if (!r.pFrontPipe || !r.pFrontPipe->Read(kPacketHeaderSize, &p)) {
        // A status that is already set is the more specific cause and is kept; the system error is
        // the fallback.
        if (!dwStatusLong) SetStatusWords(KZ_S_SYSTEM, KZ_L_SYSTEM);
        ok = false;
        break;
      }
      b.dwLastSize = p.dwSize;
      LogPacket(p);
      // Style 0 matches neither forwarding style, so without a rear page from memory nothing is
      // forwarded.
      const uint32_t style = rearFromMemory ? pScanner->GetDuplexMultiFeedStyle() : 0;
      if (PacketHasMessage(p)) {
        r.blMessage = 1;
        r.dwMessage = p.dwMessageStatus;
        r.dwMessageLong = p.dwMessageStatusLong;
        if (rearFromMemory && p.dwMessageStatusLong == KZ_L_MULTIFEED && (style == 1 || style == 2)) {
          DbgPrintf(1, " Get Multi Feed Message: Forward multi feed message to rear");
          MarkForward(true, p.dwSize);
          // Style 1 moves the message to the rear page alone; style 2 leaves it on the front page
          // as well.
          if (style == 1) {
            DbgPrintf(1, " Get Multi Feed Message: Reset front message");
            r.blMessage = 0;
            r.dwMessage = r.dwMessageLong = 0;
          }
        }
      }
      if (PacketHasFailure(p)) {
        if (rearFromMemory && p.dwStatusLong == KZ_L_MULTIFEED && (style == 1 || style == 2)) {
          DbgPrintf(1, " Get Multi Feed error : Forward multi feed error to rear");
          // A forwarded failure sets no status here and falls through, so the packet's payload is
          // still delivered as front page data.
          MarkForward(false, p.dwSize);
        } else {
          SetStatusWords(p.dwStatus, p.dwStatusLong);
          // Whatever payload the failure carries is not image data.
          if (p.dwSize) r.pFrontPipe->Read(p.dwSize, nullptr);
          ok = false;
          break;
        }
      }
      // dwLastType stays as it was, so this packet causes no page event and the following image
      // packet can still be recognised as a page start.
      if (p.type == PACKET_JPEG_INFORMATION) {
        r.bADFStatus = p.bADFStatus;
        r.dwPending = 0;
        if (!ReadJpegInformation(r.pFrontPipe, p)) ok = false;
        break;
      }
      // This running sum later tells how many bytes to take from the rear pipe, so it has to cover
      // exactly the front page's image packets.
      if (rearFromMemory && p.type == PACKET_IMAGE) b.dwRearPageBytes += p.dwSize;
      r.dwLastType = p.type;
      r.dwPending = p.dwSize;
      r.bADFStatus = p.bADFStatus;
      if (p.type == PACKET_END_OF_PAGE) {
        b.dwState = READ_STATE_END_OF_PAGE;
        r.pFrontPipe->DecreasePageCount();
      }
      break;
    }
    case READ_STATE_END_OF_PAGE:
    case READ_STATE_REAR_SERVED:
      // No packet is read in these two states. The type pair is set by hand so that the caller
      // sees a page end.
      r.dwPending = 0;
      r.dwPreviousType = PACKET_IMAGE;
      r.dwLastType = PACKET_END_OF_PAGE;
      r.blEndOfPage = 1;
      // A finished front page leads to its rear page when that comes from memory. Otherwise, and
      // after the rear page itself, reading returns to the packets of the front pipe.
      b.dwState = b.dwState == READ_STATE_END_OF_PAGE && rearFromMemory ? READ_STATE_REAR_FROM_MEMORY
                                                                        : READ_STATE_PACKETS;
      break;
    case READ_STATE_REAR_FROM_MEMORY:
      // Only the rear page reads here; a front page that ended pads.
      if (blScanFromMemory) ok = ServeRearFromMemory();
      break;
    default:
      break;
  }
  DbgPrintf(2, "<=GetImageToBufferPageScan Ret=%d", ok ? 1 : 0);
  return ok;
}

// One header of the continuous read: several sheets in one page stream.
// The JPEG information, MICR and closing packets are taken here whatever
// the state and leave the packet types the page events are told by alone.
bool GetImageToBufferContinuousScan() {
  DbgPrintf(2, "=>GetImageToBufferContinuousScan");
  ReadScanStatusRecord &r = ReadStatus();
  GetBufferStatusRecord &b = BufferStatus();
  DbgPrintf(2, "  Continous mode, entry stage=%d", int(b.dwState));
  r.dwPreviousType = r.dwLastType;
  ClassicPipePacket p;
  if (!r.pFrontPipe || !r.pFrontPipe->Read(kPacketHeaderSize, &p)) {
    if (!dwStatusLong) SetStatusWords(KZ_S_SYSTEM, KZ_L_SYSTEM);
    DbgPrintf(2, "<=GetImageToBufferContinuousScan Ret=%d", 0);
    return false;
  }
  LogPacket(p);
  bool ok = true;
  if (PacketHasMessage(p)) {
    r.blMessage = 1;
    r.dwMessage = p.dwMessageStatus;
    r.dwMessageLong = p.dwMessageStatusLong;
  }
  // This read does not use the end-of-page flag, since the padding it triggers would fill the
  // buffer where the next sheet's data may follow.
  r.blEndOfPage = 0;
  r.bADFStatus = p.bADFStatus;
  r.dwPending = 0;
  // A failure does not return at once: the page state below still advances and the payload is
  // still drained, which keeps the pipe aligned on the next header.
  if (PacketHasFailure(p)) SetStatusWords(p.dwStatus, p.dwStatusLong), ok = false;
  if (p.type == PACKET_IMAGE || p.type == PACKET_END_OF_PAGE) {
    r.dwLastType = p.type;
    if (ok) r.dwPending = p.dwSize;
    else if (p.dwSize) r.pFrontPipe->Read(p.dwSize, nullptr);
    if (p.type == PACKET_END_OF_PAGE) {
      // The page start that follows reports bit 0 of this value, so it must be saved before later
      // packets replace r.bADFStatus.
      bLastADFStatus = p.bADFStatus;
      r.pFrontPipe->DecreasePageCount();
      b.dwState = READ_STATE_END_OF_PAGE;
    } else if (b.dwState == READ_STATE_END_OF_PAGE) {
      // The stage counts image packets after a page end. Three of them give AFTER_EOP, NEXT and
      // PACKETS; with feature 13 the first gives NEXT and the second PACKETS.
      b.dwState = pScanner && pScanner->GetFeature(13) ? READ_STATE_CONTINUOUS_NEXT : READ_STATE_CONTINUOUS_AFTER_EOP;
    } else if (b.dwState == READ_STATE_CONTINUOUS_AFTER_EOP) {
      b.dwState = READ_STATE_CONTINUOUS_NEXT;
    } else {
      b.dwState = READ_STATE_PACKETS;
    }
  } else {
    if (p.type == PACKET_JPEG_INFORMATION) {
      // The read stands before "&& ok" on purpose: in the other order a failed packet would skip
      // it and leave its payload in the pipe.
      ok = ReadJpegInformation(r.pFrontPipe, p) && ok;
    } else if (p.type == PACKET_MICR) {
      ok = ReadMicrPacket(r.pFrontPipe, p) && ok;
    } else {
      if (p.type != PACKET_END_OF_PAGE_HANDLING) DbgPrintf(1, "  [Error] Continous image to %d Packet Type", int(p.type));
      if (p.dwSize) r.pFrontPipe->Read(p.dwSize, nullptr);
      // After the end of the job nothing follows.
      if (p.type == PACKET_END_OF_PAGE_HANDLING && p.blEndOfJob)
        __atomic_store_n(&blThreadScanning, 0, __ATOMIC_RELEASE);
    }
    r.dwLastType = r.dwPreviousType;
  }
  DbgPrintf(2, "  Continous mode, exit stage=%d", int(b.dwState));
  DbgPrintf(2, "<=GetImageToBufferContinuousScan Ret=%d", ok ? 1 : 0);
  return ok;
}

}  // namespace

// Drops the unread rest of the current packet, so that the next read from the pipe meets a header.
// It chooses the pipes as the copy step of ReadScanEx2Internal does, because dwPending counts the
// bytes still waiting in each pipe in use.
void ReadScanWithdrawBuffer() {
  DbgPrintf(1, "=>ReadScanWithdrawBuffer");
  ReadScanStatusRecord &r = ReadStatus();
  if (r.dwPending && r.pFrontPipe) {
    const bool fromRear = blScanFromMemory != 0;
    const bool both = blTransferDuplexTwoSide && r.pRearPipe;
    DbgPrintf(1, "Skip pipe : Front=%d Rear=%d Size=%d", fromRear ? 0 : 1, (both || fromRear) ? 1 : 0,
              int(r.dwPending));
    if ((both || fromRear) && r.pRearPipe) r.pRearPipe->Read(r.dwPending, nullptr);
    if (!fromRear) r.pFrontPipe->Read(r.dwPending, nullptr);
  }
  r.dwPending = 0;
  DbgPrintf(1, "<=ReadScanWithdrawBuffer");
}

void EOPPadding(uint8_t *buffer, uint32_t length, const uint8_t colour[3]) {
  const tagScanParameter &p = gSaveScanParameter;
  auto fillBytes = [&](uint8_t v) { memset(buffer, v, length); };
  // Whole groups alone are written, counted from the start of the buffer. For 100 bytes and groups
  // of 3 that is 33 groups, and the last byte keeps its content.
  auto fillGroups = [&](const uint8_t *group, uint32_t size) {
    for (uint32_t i = 0; i + size <= length; i += size) memcpy(buffer + i, group, size);
  };
  if (p.ScanMode == 2) {
    if (p.BitPerPixel == 16) {
      // The colour value goes into the first byte of the 16-bit sample and zero into the second;
      // the 48-bit case does the same for three samples.
      const uint8_t g[2] = {colour[0], 0};
      fillGroups(g, 2);
    } else {
      fillBytes(colour[0]);
    }
  } else if (p.ScanMode == 3 || p.ScanMode == 4) {
    if (p.BitPerPixel == 24) {
      fillGroups(colour, 3);
    } else if (p.BitPerPixel == 48) {
      const uint8_t g[6] = {colour[0], 0, colour[1], 0, colour[2], 0};
      fillGroups(g, 6);
    } else {
      fillBytes(colour[0]);
    }
  } else if (p.ScanMode == 6) {
    // The group repeats the first colour value four times and then holds the second and third
    // once, so six bytes form the smallest repeatable unit.
    const uint8_t g[6] = {colour[0], colour[0], colour[0], colour[0], colour[1], colour[2]};
    fillGroups(g, 6);
  } else {
    fillBytes(colour[0]);
  }
}

// Fills the caller's buffer by looping over four cases: pad after a page end, zero without paper,
// copy pending bytes, or fetch the next header. The header step delivers nothing itself and sets
// up what the next pass does. The result is false on a failure and also when a message is handed
// over, even though data may have been delivered.
bool ReadScanEx2Internal(IOStatus2 *s) {
  DbgPrintf(1, "ReadScanEx2: IOStatus2.dwSize=%d", int(s->dwSize));
  DbgPrintf(1, "ReadScanEx2: IOStatus2.dwFlags=%x", s->dwFlags);
  DbgPrintf(1, "ReadScanEx2: IOStatus2.dwBufferSize=%d", int(s->dwBufferSize));
  memset(s->bStatus, 0, sizeof s->bStatus);
  ReadScanStatusRecord &r = ReadStatus();
  // Targets: the front side into pBuffer; with both sides transferred the
  // rear side into pBufferRear (lost when that is null), or into pBuffer
  // with the front side dropped when only the rear was asked for.
  const bool both = blTransferDuplexTwoSide && r.pRearPipe;
  const bool fromRear = blScanFromMemory && r.pRearPipe;
  uint8_t *front = s->pBuffer;
  uint8_t *rear = nullptr;
  if (both) {
    if (blScanRearByDuplex) {
      rear = s->pBuffer;
      front = nullptr;
    } else {
      rear = s->pBufferRear;
    }
  }
  const uint32_t size = s->dwBufferSize;
  const uint8_t m = gSaveScanParameter.ScanMethod;
  // This is decided once from the ADF status an earlier header left, so a status that arrives
  // during the loop takes effect in the next call.
  const bool noPaper = (m == 1 || m == 4 || m == 5) && !(r.bADFStatus & 0x01);
  auto fillZero = [&](uint32_t at, uint32_t n) {
    if (front) memset(front + at, 0, n);
    if (rear) memset(rear + at, 0, n);
  };
  // An earlier failure blocks further reads until the status is cleared. The exception is a
  // multi-feed on a model with feature 62 and style 2, where the rest of the sheet can still be
  // read.
  if (dwStatusLong != 0 &&
      !(pScanner && pScanner->GetFeature(62) && dwStatusLong == KZ_L_MULTIFEED && pScanner->GetDuplexMultiFeedStyle() == 2)) {
    fillZero(0, size);
    s->dwReturnsize = 0;
    return false;
  }
  uint32_t delivered = 0, zeroFill = 0;
  uint32_t effectiveSize = 0, effectiveOffset = 0;
  bool ok = true;
  // Setting delivered to size ends the loop, while zeroFill remembers how much of the buffer was
  // not image data, so that dwReturnsize can leave it out.
  auto zeroRest = [&]() {
    DbgPrintf(1, "ReadScanEx2 : Do useless data padding to AP buffer size = %d", int(size - delivered));
    fillZero(delivered, size - delivered);
    zeroFill += size - delivered;
    delivered = size;
  };
  while (delivered < size) {
    const uint32_t room = size - delivered;
    // The flag is tested first and persists between calls, so later buffers are padded too.
    // Padding counts as returned data: a buffer of 65536 with 40000 image bytes returns 65536,
    // while its effective size is 40000.
    if (r.blEndOfPage) {
      DbgPrintf(1, "ReadScanEx2 : EOP padding to AP buffer size = %d", int(room));
      if (front) EOPPadding(front + delivered, room, fromRear ? bPaddingValues + 3 : bPaddingValues);
      if (rear) EOPPadding(rear + delivered, room, bPaddingValues + 3);
      delivered = size;
    } else if (noPaper) {
      zeroRest();
    } else if (r.dwPending) {
      const uint32_t n = room < r.dwPending ? room : r.dwPending;
      DbgPrintf(2, "ReadScanEx2 : Copy from pipe to AP buffer size = %d", int(n));
      bool got = true;
      if (fromRear) {
        got = r.pRearPipe->Read(n, front ? front + delivered : nullptr);
      } else {
        // Both pipes give up the same n bytes, since one dwPending serves the two of them. A side
        // without a buffer is read into null, which discards its data and keeps the sides in step.
        if (both) got = r.pRearPipe->Read(n, rear ? rear + delivered : nullptr);
        got = got && r.pFrontPipe->Read(n, front ? front + delivered : nullptr);
      }
      if (!got) {
        if (!dwStatusLong) SetStatusWords(KZ_S_SYSTEM, KZ_L_SYSTEM);
        zeroRest();
        ok = false;
        break;
      }
      r.dwPending -= n;
      delivered += n;
      effectiveSize += n;
    } else {
      DbgPrintf(2, "=>GetImageToBuffer");
      const bool continuous = blContinuousScan != 0;
      const bool got = continuous ? GetImageToBufferContinuousScan() : GetImageToBufferPageScan();
      DbgPrintf(2, "<=GetImageToBuffer Ret=%d", got ? 1 : 0);
      if (!got) {
        zeroRest();
        ok = false;
        break;
      }
      if (r.dwPreviousType == PACKET_END_OF_PAGE && r.dwLastType == PACKET_IMAGE) {
        s->bStatus[0] |= KZDRV_BSTATUS_EVENT | KZDRV_BSTATUS_PAGE_START | ((bLastADFStatus & 0x01) ? 1 : 0);
        // The effective range describes the newest page in the buffer. If 3000 bytes of the
        // previous page came first, the offset becomes 3000 and the size restarts at zero.
        effectiveOffset = delivered;
        effectiveSize = 0;
        // A new page never starts in a buffer that holds data already.
        if (continuous && (s->dwFlags & KZDRV_IOSTATUS2_CONT_NEW_BUFFER) && delivered) zeroRest();
      } else if (r.dwPreviousType == PACKET_IMAGE && r.dwLastType == PACKET_END_OF_PAGE) {
        // The front page of a sheet whose rear page follows from memory.
        const bool rearFollows = RearPageFromMemory() && !blScanFromMemory;
        s->bStatus[0] |= KZDRV_BSTATUS_EVENT | KZDRV_BSTATUS_PAGE_END | (rearFollows ? KZDRV_BSTATUS_MORE : 0);
        if (blScanJpegModes) s->dwJPEGResultLength = dwJPEGHeight;
        if (!continuous) {
          // A page read pads from here on. A continuous read goes on while bit 0 of the ADF status
          // announces more paper, and otherwise clears MORE and zeroes the rest.
          r.blEndOfPage = 1;
        } else if (r.bADFStatus & 0x01) {
          s->bStatus[0] |= KZDRV_BSTATUS_MORE;
          if (s->dwFlags & KZDRV_IOSTATUS2_CONT_EOP_ENDS) zeroRest();
        } else {
          s->bStatus[0] &= uint8_t(~KZDRV_BSTATUS_MORE);
          zeroRest();
        }
      }
      continue;
    }
    // Header passes have left through continue, so the callback runs after passes that advanced
    // delivered.
    if (s->status_func && (s->dwFlags & KZDRV_IOSTATUS2_CALLBACK)) CallScanCallback(s->status_func, delivered);
  }
  s->dwReturnsize = delivered - zeroFill;
  // Without page mode, or without image data, the two effective fields keep the values the caller
  // passed in.
  if ((s->dwFlags & KZDRV_IOSTATUS2_PAGE_MODE) && effectiveSize > 0) {
    s->dwEffectiveSize = effectiveSize;
    s->dwEffectiveOffset = effectiveOffset;
  }
  // A message is reported once. It makes the call return false without touching the buffer, so the
  // caller has to look at dwReturnsize as well as at the result.
  if (r.blMessage) {
    DbgPrintf(1, "ReadScanEx2 : Have Message = %d", int(r.dwMessageLong));
    dwMessageStatus = r.dwMessage;
    dwMessageStatusLong = r.dwMessageLong;
    r.blMessage = 0;
    ok = false;
  }
  if (kz::gdwDebugLevel >= 3 && s->dwReturnsize) {
    if (front) kz::AppendDebugRawFile(szAPRawFileNameFront, front, s->dwReturnsize);
    if (rear) kz::AppendDebugRawFile(szAPRawFileNameRear, rear, s->dwReturnsize);
  }
  if (blContinuousScan && (s->bStatus[0] & KZDRV_BSTATUS_PAGE_END)) {
    // The next sheet of the stream is the next page.
    EnterKzCriticalSection(&csScanningStatus);
    const uint32_t page = ++dwScanningPage;
    LeaveKzCriticalSection(&csScanningStatus);
    if (kz::gdwDebugLevel >= 3) {
      // The number in the name is one above the page count: when the counter goes from 0 to 1, the
      // next page is written to the files numbered 002.
      snprintf(szAPRawFileNameFront, sizeof szAPRawFileNameFront, "APRawFront%03d.raw", int(page + 1));
      snprintf(szAPRawFileNameRear, sizeof szAPRawFileNameRear, "APRawRear%03d.raw", int(page + 1));
      kz::DeleteDebugRawFile(szAPRawFileNameFront);
      kz::DeleteDebugRawFile(szAPRawFileNameRear);
    }
  }
  DbgPrintf(1, "ReadScanEx2 : pStatus->dwReturnsize = %d", int(s->dwReturnsize));
  DbgPrintf(1, "ReadScanEx2 : pStatus->dwEffectiveSize = %d", int(s->dwEffectiveSize));
  DbgPrintf(1, "ReadScanEx2 : pStatus->dwEffectiveOffset = %d", int(s->dwEffectiveOffset));
  DbgPrintf(1, "ReadScanEx2 : pStatus->bStatus[0] = %X", s->bStatus[0]);
  return ok;
}

namespace {

// The checks every read call makes before anything is read.
bool ReadRefused(const void *buffer, uint32_t size) {
  if (RefuseInCallback()) return true;
  // A null buffer is accepted when the size is zero, which leaves nothing to write.
  if (!buffer && size) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
    return true;
  }
  return false;
}

// Returns true when there is no job to read from. The buffer is then zeroed, and an existing
// status is kept so that the reason a job ended is not overwritten.
bool ReadNoJob(uint8_t *buffer, uint32_t size) {
  if (JobHoldsDevice() && ReadStatus().pFrontPipe) return false;
  if (buffer) memset(buffer, 0, size);
  if (!dwStatusLong) SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
  return true;
}

}  // namespace

extern "C" {

// ReadScan and ReadScanEx call this while holding a StateLock of their own, so the lock must allow
// nesting on one thread.
KZ_EXPORT int ReadScanEx2(IOStatus2 *s) {
  StateLock lock;
  DbgPrintf(1, "=> ReadScanEx2");
  int ret = 0;
  if (!s || s->dwSize < kIOStatus2MinimumSize) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else if (!ReadRefused(s->pBuffer, s->dwBufferSize)) {
    if (ReadNoJob(s->pBuffer, s->dwBufferSize)) {
      s->dwReturnsize = 0;
      memset(s->bStatus, 0, sizeof s->bStatus);
    } else {
      IOStatus2 copy = {};
      // The caller's record may be shorter than the full one. With dwSize 60, 60 bytes are copied
      // in, the other 27 stay zero, and 56 are written back, so memory behind the caller's record
      // is not touched.
      memcpy(&copy, s, s->dwSize < kIOStatus2Size ? s->dwSize : kIOStatus2Size);
      ret = ReadScanEx2Internal(&copy) ? 1 : 0;
      memcpy(s, &copy, kIOStatus2MinimumSize);
      s->dwSize = copy.dwSize;
    }
  }
  DbgPrintf(1, "<= ReadScanEx2 ret=%d", ret);
  return ret;
}

// The first argument is ignored. With zero flags there is no callback and no effective range, and
// the null pBufferRear means that rear data is discarded when both sides are transferred
// separately.
KZ_EXPORT int ReadScan(void *, uint8_t *buffer, uint32_t count) {
  StateLock lock;
  DbgPrintf(1, "=> ReadScan");
  DbgPrintf(1, "ReadScan Count=%d,Ptr=%x", int(count), unsigned(reinterpret_cast<uintptr_t>(buffer)));
  IOStatus2 s = {};
  s.dwSize = kIOStatus2Size;
  s.pBuffer = buffer;
  s.dwBufferSize = count;
  const int ret = ReadScanEx2(&s);
  DbgPrintf(1, "<= ReadScan ret=%d", ret);
  return ret;
}

KZ_EXPORT int ReadScanEx(IOStatus *io) {
  StateLock lock;
  DbgPrintf(1, "=> ReadScanEx");
  int ret = 0;
  if (!io) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else {
    DbgPrintf(1, "ReadScanEx Count=%d,Ptr=%x", int(io->dwCount), unsigned(reinterpret_cast<uintptr_t>(io->pBuffer)));
    // Cleared before the checks, so a refused call reports no data.
    io->dwLines = io->dwBytes = 0;
    if (!ReadRefused(io->pBuffer, io->dwCount)) {
      if (io->pBuffer) memset(io->pBuffer, 0xAA, io->dwCount);
      IOStatus2 s = {};
      s.dwSize = kIOStatus2Size;
      // Page mode makes the inner call fill dwEffectiveSize, which becomes dwBytes below. A
      // continuous read reports the full count instead.
      s.dwFlags = blContinuousScan ? 0 : KZDRV_IOSTATUS2_PAGE_MODE;
      s.pBuffer = io->pBuffer;
      s.dwBufferSize = io->dwCount;
      ret = ReadScanEx2(&s);
      io->dwBytes = blContinuousScan ? io->dwCount : s.dwEffectiveSize;
      const uint32_t bpl = BytesPerLine(gSaveScanParameter);
      // Incomplete lines are dropped: 10000 bytes at 2550 per line give 3. A line length of zero
      // gives 0 instead of a division by zero.
      io->dwLines = bpl ? io->dwBytes / bpl : 0;
    }
  }
  DbgPrintf(1, "<= ReadScanEx ret=%d", ret);
  return ret;
}

KZ_EXPORT uint8_t GetEOPStatus() {
  DbgPrintf(1, "=> GetEOPStatus");
  StateLock lock;
  const uint8_t v = ReadStatus().blEndOfPage;
  DbgPrintf(1, "<= GetEOPStatus ret=%d", v);
  return v;
}

}  // extern "C"

}  // namespace classic
