// What the device read thread makes of a device status: the read-status
// decision of an image read, and the one multi-feed and skew rule (a
// message that lets the job go on, or a failure) at the three points where
// a device reports them: the media check of the previous sheet, the image
// read and the unit release. Pure: no device, no job, no log.
#ifndef KZ_IOREADSTATUS_H
#define KZ_IOREADSTATUS_H

#include <stdint.h>

namespace kz {

enum class ReadPoint : uint8_t {
  PendingMediaCheck,  // the failed media check of the previous sheet, at the page top
  ReadImage,          // an image read that did not succeed
  ReleaseUnit,        // the unit release of the sheet end
};

// The job's multi-feed and skew rule.
struct ReadPolicy {
  bool multiFeedAsMessage;  // blMultiFeedAsMessage
  bool skewAsMessage;       // blSkewAsMessage
  bool forwardMultiFeed;    // the model carries a multi-feed to the release unit
};

// How an image read ends its page side.
enum class BlockEnd : uint8_t { None, EndOfPage, EndOfScan, EndOfFile };

// What of the block goes on as image data.
enum class BlockData : uint8_t {
  AsRead,     // the bytes the read reported
  Whole,      // the whole block asked for
  DataPhase,  // what the read's data phase delivered, at most the block
  Nothing,    // no bytes
};

struct ReadStatusDecision {
  BlockEnd end = BlockEnd::None;
  BlockData data = BlockData::AsRead;
  bool failed = false;         // the read or the sheet fails with failStatus
  int32_t failStatus = 0;
  int32_t message = 0;         // the page's message (0: none)
  bool multiFeedMarked = false;  // the sheet's multi-feed, for the release-unit packet
  bool blankPage = false;      // the page ends as a blank page
  bool endOfFeeder = false;    // the device reported the end of the feeder
  // Log lines: what was met, and what the rule made of it (null: none).
  const char *event = nullptr;
  const char *note = nullptr;
  // The reason the job ends for, when the status decides it (null: none).
  const char *reason = nullptr;

};

// status: the transport's status of the failed step (0 when it left none,
// which fails like any status without a rule of its own).
ReadStatusDecision DecideReadStatus(ReadPoint where, int32_t status, const ReadPolicy &policy);

}  // namespace kz

#endif
