// The job start's refusals: which jobs this engine runs, and for each job
// it does not run the reason it names (the first that applies, in the
// order the job start checks them).
#include <gtest/gtest.h>

#include <string>

#include "engine/JobPlan.h"

namespace {

using namespace kz;

constexpr uint32_t kFlatbed = 0, kFeeder = 1, kDuplex = 4;

JobPlanFacts Plain(uint32_t method = kFeeder) {
  JobPlanFacts f;
  f.deviceMethod = f.appMethod = method;
  return f;
}

struct Row {
  const char *name;
  JobPlanFacts facts;
  const char *reason;  // null: the job runs
};

JobPlanFacts With(JobPlanFacts f, void (*change)(JobPlanFacts &)) {
  change(f);
  return f;
}

const Row kRows[] = {
    {"flatbed_runs", Plain(kFlatbed), nullptr},
    {"feeder_runs", Plain(kFeeder), nullptr},
    {"duplex_before_the_device_told_its_mode_runs", Plain(kDuplex), nullptr},
    {"duplex_front_then_rear_reads_runs", With(Plain(kDuplex), [](JobPlanFacts &f) { f.duplexModeKnown = true; }),
     nullptr},
    {"front_stages", With(Plain(), [](JobPlanFacts &f) { f.frontStages = 2; }), "software image stages"},
    {"one_side_of_a_duplex_device_scan", With(Plain(kDuplex), [](JobPlanFacts &f) { f.appMethod = kFeeder; }),
     "one side of a duplex scan"},
    // Rear stages count only when both sides are scanned.
    {"rear_stages", With(Plain(kDuplex), [](JobPlanFacts &f) { f.rearStages = 1; }), "software image stages"},
    {"rear_stages_of_a_simplex_scan", With(Plain(), [](JobPlanFacts &f) { f.rearStages = 1; }), nullptr},
    {"duplex_the_device_does_not_scan", With(Plain(kFeeder), [](JobPlanFacts &f) { f.appMethod = kDuplex; }),
     "duplex scan the device does not scan duplex"},
    {"device_jpeg", With(Plain(), [](JobPlanFacts &f) { f.jpegMode = true; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"application_variant", With(Plain(), [](JobPlanFacts &f) { f.appVariant = 1; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"device_variant", With(Plain(), [](JobPlanFacts &f) { f.deviceVariant = 8; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"continuous", With(Plain(), [](JobPlanFacts &f) { f.continuous = true; }), "continuous scan"},
    {"open_length", With(Plain(), [](JobPlanFacts &f) { f.openLength = true; }), "open page length"},
    {"interleaved_duplex",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.duplexModeKnown = true, f.duplexMode = 2; }),
     "de-duplex of an interleaved duplex stream"},
    {"separate_device_pages",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.duplexModeKnown = true, f.duplexMode = 5; }),
     "front and rear as separate device pages"},
    {"separate_packet_streams",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.duplexModeKnown = true, f.duplexMode = 7; }),
     "front and rear as separate packet streams"},
    {"unknown_duplex_mode",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.duplexModeKnown = true, f.duplexMode = 8; }),
     "unknown duplex transfer mode"},
    // Several needs: the first of the check order is named.
    {"stages_before_coded_transfer",
     With(Plain(), [](JobPlanFacts &f) { f.frontStages = 1, f.jpegMode = true, f.continuous = true; }),
     "software image stages"},
    {"coded_transfer_before_continuous",
     With(Plain(), [](JobPlanFacts &f) { f.appVariant = 3, f.continuous = true, f.openLength = true; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"one_side_before_rear_stages",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.appMethod = kFeeder, f.rearStages = 1; }),
     "one side of a duplex scan"},
};

class JobPlanRefusals : public ::testing::TestWithParam<Row> {};

TEST_P(JobPlanRefusals, NameTheFirstReason) {
  const Row &r = GetParam();
  const uint32_t needs = JobPlanNeeds(r.facts);
  const char *reason = JobPlanRefusalReason(needs);
  if (!r.reason) {
    EXPECT_EQ(needs, 0u);
    EXPECT_EQ(reason, nullptr);
  } else {
    ASSERT_NE(reason, nullptr);
    EXPECT_STREQ(reason, r.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, JobPlanRefusals, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

TEST(JobPlanRefusalTable, EveryNeedHasOneRow) {
  uint32_t seen = 0;
  for (unsigned i = 0; i < kJobPlanRefusalCount; ++i) {
    EXPECT_EQ(seen & kJobPlanRefusals[i].need, 0u) << kJobPlanRefusals[i].reason;
    seen |= kJobPlanRefusals[i].need;
  }
  EXPECT_EQ(seen, (KZ_NEED_UNKNOWN_DUPLEX_MODE << 1) - 1);
}

}  // namespace
