/*
 * Maps a device status to a plain ReadStatusDecision, which the device reader then carries out;
 * nothing is kept between calls. DecideReadStatus picks the rules by the point in the sheet, and
 * those rules switch on the status. The policy flags turn a multi-feed or skew into a page message
 * or a failure. A status without a case fails with its own code, so success must be sorted out
 * before the call.
 */
#include "IOReadStatus.h"

#include "device/KzStatus.h"

namespace kz {

namespace {

ReadStatusDecision Fail(int32_t status) {
  ReadStatusDecision d;
  d.failed = true;
  d.failStatus = status;
  return d;
}

// The page top after a failed media check of the previous sheet.
ReadStatusDecision AtPendingMediaCheck(int32_t status, const ReadPolicy &p) {
  ReadStatusDecision d;
  switch (status) {
    case KZ_MULTIFEED:
      if (p.multiFeedAsMessage) {
        d.message = KZ_MULTIFEED;
        d.note = "IOThread: set multi feed message";
      } else {
        // Fail() returns a fresh decision that replaces all of d, so the note and event must be
        // set after it.
        d = Fail(KZ_MULTIFEED);
        d.note = "IOThread: treat multi feed as error";
      }
      return d;
    case KZ_SKEW:
      if (p.skewAsMessage) {
        d.message = KZ_SKEW;
        d.note = "IOThread: set skew message";
      } else {
        d = Fail(KZ_SKEW);
        d.note = "IOThread: treat skew as error";
      }
      d.event = "IOThread: Get skew in Media Check";
      return d;
    case KZ_READ_ABORT:
      d = Fail(status);
      d.event = "IOThread: *user press HW cancel";
      d.reason = "(User/IoError) Cancel";
      return d;
    default:
      return Fail(status);
  }
}

// A multi-feed met by an image read; endOfPage: the device ended the page
// with it.
ReadStatusDecision MultiFeedInRead(bool endOfPage, const ReadPolicy &p) {
  ReadStatusDecision d;
  if (p.multiFeedAsMessage) {
    if (p.forwardMultiFeed) {
      // No message is set here: the mark alone makes WriteSheetEnd put KZ_MULTIFEED into the
      // release-unit packet.
      d.multiFeedMarked = true;
      if (!endOfPage) d.note = "IOThread: Foward multifeed to release uit";
    } else {
      d.message = KZ_MULTIFEED;
      d.note = "IOThread: set multi feed message";
    }
    if (endOfPage)
      d.end = BlockEnd::EndOfPage;
    else
      d.data = BlockData::Whole;
    return d;
  }
  // The page ends here without a failure, and the mark then makes JobEndsAfterRead stop a feeder
  // job. When the device did not end the page itself, the block's bytes are dropped and the last
  // image packet goes out empty.
  if (p.forwardMultiFeed) {
    d.multiFeedMarked = true;
    d.note = "IOThread: Foward multifeed status and virtual set EOP";
    d.end = BlockEnd::EndOfPage;
    if (!endOfPage) d.data = BlockData::Nothing;
    return d;
  }
  d = Fail(KZ_MULTIFEED);
  // JobEndsAfterRead tests this mark before the read failure, so the job's end is logged as a
  // multi-feed stop.
  d.multiFeedMarked = endOfPage;
  return d;
}

ReadStatusDecision AtReadImage(int32_t status, const ReadPolicy &p) {
  ReadStatusDecision d;
  switch (status) {
    case KZ_BLANK_PAGE:
      d.event = "IOThread: Set BlankPaper as EOP";
      d.blankPage = true;
      d.end = BlockEnd::EndOfPage;
      d.data = BlockData::Nothing;
      return d;
    case KZ_MULTIFEED:
      d = MultiFeedInRead(false, p);
      d.event = "IOThread: Get multi feed in read image";
      return d;
    case KZ_EOP_MULTIFEED:
      d = MultiFeedInRead(true, p);
      d.event = "IOThread: Get EOP with multi feed in read image";
      return d;
    case KZ_END_OF_SCAN:
      d.event = "IOThread: Set EOS for get EOS";
      d.end = BlockEnd::EndOfScan;
      return d;
    // As a message, skew leaves end at None, so the page is read on. If 40000 bytes of a
    // 65536-byte block arrived, 40000 go out.
    case KZ_SKEW:
      if (p.skewAsMessage) {
        d.message = KZ_SKEW;
        d.note = "IOThread: set skew error message";
        // The block's image data stay: what the data phase delivered.
        d.data = BlockData::DataPhase;
      } else {
        d = Fail(KZ_SKEW);
      }
      d.event = "IOThread: Get skew error in read image";
      return d;
    case KZ_END_OF_PAGE:
      d.event = "IOThread: Set EOP for get EOP";
      d.end = BlockEnd::EndOfPage;
      return d;
    case KZ_END_OF_FILE:
      d.event = "IOThread: Set EOF for get EOF";
      d.end = BlockEnd::EndOfFile;
      d.endOfFeeder = true;
      return d;
    default:
      return Fail(status);
  }
}

ReadStatusDecision AtReleaseUnit(int32_t status, const ReadPolicy &p) {
  ReadStatusDecision d;
  switch (status) {
    case KZ_MULTIFEED:
      if (p.multiFeedAsMessage) {
        // The sheet's own release-unit packet, written after this step, carries the message.
        d.message = KZ_MULTIFEED;
      } else {
        d = Fail(KZ_MULTIFEED);
        d.multiFeedMarked = true;
        d.note = "IOThread: treat multi feed as error";
      }
      d.event = "IOThread: Get multi feed in Release unit";
      return d;
    case KZ_SKEW:
      if (p.skewAsMessage)
        d.message = KZ_SKEW;
      else
        d = Fail(KZ_SKEW);
      d.event = "IOThread: Get skew in Release unit";
      return d;
    default:
      d = Fail(status);
      d.reason = "Have Error (After Release)";
      return d;
  }
}

}  // namespace

ReadStatusDecision DecideReadStatus(ReadPoint where, int32_t status, const ReadPolicy &policy) {
  switch (where) {
    case ReadPoint::PendingMediaCheck: return AtPendingMediaCheck(status, policy);
    case ReadPoint::ReadImage: return AtReadImage(status, policy);
    case ReadPoint::ReleaseUnit: return AtReleaseUnit(status, policy);
  }
  // Reached only by a value outside the enumerators; it fails like an unknown status.
  return Fail(status);
}

}  // namespace kz
