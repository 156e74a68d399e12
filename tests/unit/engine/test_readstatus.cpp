// The device read thread's status rule: for each point where the device
// reports (the previous sheet's media check, an image read, the unit
// release), each status and each job rule (multi-feed or skew as a message
// or as a failure, a model that carries a multi-feed to the release unit),
// what the page does: how it ends, which bytes count, the failure, the
// message, the carried multi-feed.
#include <gtest/gtest.h>

#include <string>

#include "engine/IOReadStatus.h"

namespace {

using namespace kz;

// Status codes as the device reports them.
constexpr int32_t kMultiFeed = -3101;
constexpr int32_t kEopMultiFeed = -60000;
constexpr int32_t kSkew = -2033;
constexpr int32_t kBlank = -2039;
constexpr int32_t kEndOfScan = -2045;
constexpr int32_t kEndOfPage = -2022;
constexpr int32_t kEndOfFile = -2038;
constexpr int32_t kReadAbort = -2010;
constexpr int32_t kOther = -2023;

constexpr ReadPolicy kMessages{true, true, false};
constexpr ReadPolicy kFailures{false, false, false};
constexpr ReadPolicy kMessagesForwarded{true, true, true};
constexpr ReadPolicy kFailuresForwarded{false, false, true};

struct Row {
  const char *name;
  ReadPoint where;
  int32_t status;
  ReadPolicy policy;
  BlockEnd end;
  BlockData data;
  bool failed;
  int32_t failStatus;
  int32_t message;
  bool marked;
};

constexpr BlockEnd kNoEnd = BlockEnd::None, kEop = BlockEnd::EndOfPage;
constexpr BlockData kAsRead = BlockData::AsRead;

const Row kRows[] = {
    // The previous sheet's media check: a message lets the page go on.
    {"media_multifeed_message", ReadPoint::PendingMediaCheck, kMultiFeed, kMessages, kNoEnd, kAsRead, false, 0, kMultiFeed, false},
    {"media_multifeed_failure", ReadPoint::PendingMediaCheck, kMultiFeed, kFailures, kNoEnd, kAsRead, true, kMultiFeed, 0, false},
    {"media_multifeed_forwarding_not_asked", ReadPoint::PendingMediaCheck, kMultiFeed, kFailuresForwarded, kNoEnd, kAsRead, true, kMultiFeed, 0, false},
    {"media_skew_message", ReadPoint::PendingMediaCheck, kSkew, kMessages, kNoEnd, kAsRead, false, 0, kSkew, false},
    {"media_skew_failure", ReadPoint::PendingMediaCheck, kSkew, kFailures, kNoEnd, kAsRead, true, kSkew, 0, false},
    {"media_hardware_cancel", ReadPoint::PendingMediaCheck, kReadAbort, kMessages, kNoEnd, kAsRead, true, kReadAbort, 0, false},
    {"media_other", ReadPoint::PendingMediaCheck, kOther, kMessages, kNoEnd, kAsRead, true, kOther, 0, false},
    {"media_no_status", ReadPoint::PendingMediaCheck, 0, kMessages, kNoEnd, kAsRead, true, 0, 0, false},

    // An image read.
    {"read_blank_page", ReadPoint::ReadImage, kBlank, kMessages, kEop, BlockData::Nothing, false, 0, 0, false},
    {"read_multifeed_message", ReadPoint::ReadImage, kMultiFeed, kMessages, kNoEnd, BlockData::Whole, false, 0, kMultiFeed, false},
    {"read_multifeed_message_forwarded", ReadPoint::ReadImage, kMultiFeed, kMessagesForwarded, kNoEnd, BlockData::Whole, false, 0, 0, true},
    {"read_multifeed_failure_forwarded", ReadPoint::ReadImage, kMultiFeed, kFailuresForwarded, kEop, BlockData::Nothing, false, 0, 0, true},
    {"read_multifeed_failure", ReadPoint::ReadImage, kMultiFeed, kFailures, kNoEnd, kAsRead, true, kMultiFeed, 0, false},
    {"read_eop_multifeed_message", ReadPoint::ReadImage, kEopMultiFeed, kMessages, kEop, kAsRead, false, 0, kMultiFeed, false},
    {"read_eop_multifeed_message_forwarded", ReadPoint::ReadImage, kEopMultiFeed, kMessagesForwarded, kEop, kAsRead, false, 0, 0, true},
    {"read_eop_multifeed_failure_forwarded", ReadPoint::ReadImage, kEopMultiFeed, kFailuresForwarded, kEop, kAsRead, false, 0, 0, true},
    // Reported as the multi-feed itself, not as the end-of-page form.
    {"read_eop_multifeed_failure", ReadPoint::ReadImage, kEopMultiFeed, kFailures, kNoEnd, kAsRead, true, kMultiFeed, 0, true},
    {"read_skew_message_keeps_data_phase", ReadPoint::ReadImage, kSkew, kMessages, kNoEnd, BlockData::DataPhase, false, 0, kSkew, false},
    {"read_skew_failure", ReadPoint::ReadImage, kSkew, kFailures, kNoEnd, kAsRead, true, kSkew, 0, false},
    {"read_end_of_scan", ReadPoint::ReadImage, kEndOfScan, kFailures, BlockEnd::EndOfScan, kAsRead, false, 0, 0, false},
    {"read_end_of_page", ReadPoint::ReadImage, kEndOfPage, kFailures, kEop, kAsRead, false, 0, 0, false},
    {"read_end_of_file", ReadPoint::ReadImage, kEndOfFile, kFailures, BlockEnd::EndOfFile, kAsRead, false, 0, 0, false},
    {"read_hardware_cancel", ReadPoint::ReadImage, kReadAbort, kMessages, kNoEnd, kAsRead, true, kReadAbort, 0, false},
    {"read_other", ReadPoint::ReadImage, kOther, kMessages, kNoEnd, kAsRead, true, kOther, 0, false},
    {"read_no_status", ReadPoint::ReadImage, 0, kMessages, kNoEnd, kAsRead, true, 0, 0, false},

    // The unit release.
    {"release_multifeed_message", ReadPoint::ReleaseUnit, kMultiFeed, kMessages, kNoEnd, kAsRead, false, 0, kMultiFeed, false},
    {"release_multifeed_failure", ReadPoint::ReleaseUnit, kMultiFeed, kFailures, kNoEnd, kAsRead, true, kMultiFeed, 0, true},
    {"release_skew_message", ReadPoint::ReleaseUnit, kSkew, kMessages, kNoEnd, kAsRead, false, 0, kSkew, false},
    {"release_skew_failure", ReadPoint::ReleaseUnit, kSkew, kFailures, kNoEnd, kAsRead, true, kSkew, 0, false},
    {"release_other", ReadPoint::ReleaseUnit, kOther, kMessages, kNoEnd, kAsRead, true, kOther, 0, false},
    {"release_no_status", ReadPoint::ReleaseUnit, 0, kMessages, kNoEnd, kAsRead, true, 0, 0, false},
};

class ReadStatusRule : public ::testing::TestWithParam<Row> {};

TEST_P(ReadStatusRule, DecidesThePage) {
  const Row &r = GetParam();
  const ReadStatusDecision d = DecideReadStatus(r.where, r.status, r.policy);
  EXPECT_EQ(int(d.end), int(r.end));
  EXPECT_EQ(int(d.data), int(r.data));
  EXPECT_EQ(d.failed, r.failed);
  if (r.failed) {
    EXPECT_EQ(d.failStatus, r.failStatus);
  }
  EXPECT_EQ(d.message, r.message);
  EXPECT_EQ(d.multiFeedMarked, r.marked);
  EXPECT_EQ(d.blankPage, r.status == kBlank);
  EXPECT_EQ(d.endOfFeeder, r.where == ReadPoint::ReadImage && r.status == kEndOfFile);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadStatusRule, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

// The job-end reasons the rule hands over: a hardware cancel met at the
// page top, any failed release but a multi-feed or skew.
TEST(ReadStatusRule, ReasonsForTheJobEnd) {
  EXPECT_STREQ(DecideReadStatus(ReadPoint::PendingMediaCheck, kReadAbort, kMessages).reason, "(User/IoError) Cancel");
  EXPECT_STREQ(DecideReadStatus(ReadPoint::ReleaseUnit, kOther, kMessages).reason, "Have Error (After Release)");
  EXPECT_EQ(DecideReadStatus(ReadPoint::ReleaseUnit, kMultiFeed, kFailures).reason, nullptr);
  EXPECT_EQ(DecideReadStatus(ReadPoint::ReadImage, kOther, kFailures).reason, nullptr);
}

}  // namespace
