// The job start's refusals: which jobs this engine runs, and for each job
// it does not run the reason it names (the first that applies, in the
// order the job start checks them).
#include <gtest/gtest.h>

#include <string>

#include "engine/JobPlan.h"

namespace {

using namespace kz;

// Values for deviceMethod and appMethod. The one-sided and unsupported-duplex rows set the two
// fields to different values from this list, so a row that changes only one of them describes a
// disagreement between the device and the application.
constexpr uint32_t kFlatbed = 0, kFeeder = 1, kDuplex = 4;

// Baseline of the table: device and application agree on the method and the other fields keep
// their defaults. The rows flatbed_runs and feeder_runs pass it unchanged and expect no need, so a
// new JobPlanFacts field must default to a value that refuses nothing.
JobPlanFacts Plain(uint32_t method = kFeeder) {
  JobPlanFacts f;
  f.deviceMethod = f.appMethod = method;
  return f;
}

struct Row {
  // Becomes the last part of the test's name, so it must be unique in the table and hold just
  // letters, digits and underscores; GoogleTest rejects other parameter names when it registers
  // the tests.
  const char *name;
  JobPlanFacts facts;
  const char *reason;  // null: the job runs
};

// Takes the facts by value, so the change is made on this row's own copy of the baseline. The
// plain function pointer accepts a lambda only if it captures nothing, which keeps a row free of
// outside state.
JobPlanFacts With(JobPlanFacts f, void (*change)(JobPlanFacts &)) {
  change(f);
  return f;
}

// A row changes just the facts its case is about; a field it does not mention has its default.
// Near pairs mark the borders: rearStages = 1 is refused on a duplex job with no front stages, but
// ignored on a feeder job. With jpegMode and deviceJpeg set and deviceVariant 5, the job runs
// while appVariant is left alone and is refused once appVariant is 5 too. Duplex modes 1, 2, 3, 5,
// 6 and 7 each have a row that runs, and 8 is the refused one.
const Row kRows[] = {
    {"flatbed_runs", Plain(kFlatbed), nullptr},
    {"feeder_runs", Plain(kFeeder), nullptr},
    {"duplex_before_the_device_told_its_mode_runs", Plain(kDuplex), nullptr},
    {"duplex_front_then_rear_reads_runs", With(Plain(kDuplex), [](JobPlanFacts &f) { f.duplexModeKnown = true; }),
     nullptr},
    // Single-sided jobs run their stages on the image-processing thread.
    {"front_stages_of_a_feeder_scan_run", With(Plain(), [](JobPlanFacts &f) { f.frontStages = 2; }), nullptr},
    {"front_stages_of_a_flatbed_scan_run", With(Plain(kFlatbed), [](JobPlanFacts &f) { f.frontStages = 1; }),
     nullptr},
    {"front_stages_of_a_duplex_scan_run", With(Plain(kDuplex), [](JobPlanFacts &f) { f.frontStages = 2; }),
     nullptr},
    {"both_sides_stages_of_a_duplex_scan_run",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.frontStages = 2, f.rearStages = 2; }), nullptr},
    {"stages_with_interleaved_duplex_run",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.frontStages = 1, f.duplexModeKnown = true, f.duplexMode = 1; }),
     nullptr},
    {"one_side_of_a_duplex_device_scan", With(Plain(kDuplex), [](JobPlanFacts &f) { f.appMethod = kFeeder; }),
     "one side of a duplex scan"},
    // Rear stages count only when both sides are scanned, and run only
    // beside front stages.
    {"rear_stages_alone", With(Plain(kDuplex), [](JobPlanFacts &f) { f.rearStages = 1; }), "software image stages"},
    {"rear_stages_of_a_simplex_scan", With(Plain(), [](JobPlanFacts &f) { f.rearStages = 1; }), nullptr},
    {"duplex_the_device_does_not_scan", With(Plain(kFeeder), [](JobPlanFacts &f) { f.appMethod = kDuplex; }),
     "duplex scan the device does not scan duplex"},
    {"device_jpeg", With(Plain(), [](JobPlanFacts &f) { f.jpegMode = true; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"device_jpeg_for_a_raw_request_runs",
     With(Plain(), [](JobPlanFacts &f) { f.jpegMode = f.deviceJpeg = true, f.deviceVariant = 5; }), nullptr},
    {"device_jpeg_for_a_jpeg_request",
     With(Plain(), [](JobPlanFacts &f) { f.jpegMode = f.deviceJpeg = true, f.deviceVariant = f.appVariant = 5; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"application_jpeg_the_device_sends_runs",
     With(Plain(), [](JobPlanFacts &f) { f.jpegMode = true, f.deviceVariant = f.appVariant = 5; }), nullptr},
    {"application_jpeg_with_stages_runs",
     With(Plain(), [](JobPlanFacts &f) { f.frontStages = 1, f.jpegMode = true, f.deviceVariant = f.appVariant = 6; }),
     nullptr},
    {"application_jpeg_in_another_device_variant",
     With(Plain(), [](JobPlanFacts &f) { f.jpegMode = true, f.deviceVariant = 3, f.appVariant = 5; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"application_jpeg_the_device_does_not_send",
     With(Plain(), [](JobPlanFacts &f) { f.appVariant = 5; }), "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"jbig_passed_on", With(Plain(), [](JobPlanFacts &f) { f.deviceVariant = f.appVariant = 7; }), nullptr},
    {"ccitt_g4_passed_on", With(Plain(), [](JobPlanFacts &f) { f.deviceVariant = f.appVariant = 13; }), nullptr},
    {"jbig_with_stages", With(Plain(), [](JobPlanFacts &f) { f.frontStages = 1, f.deviceVariant = f.appVariant = 7; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    // The duplex transfer mode decides where a coded side may travel.
    {"ccitt_in_duplex_runs", With(Plain(kDuplex), [](JobPlanFacts &f) { f.deviceVariant = f.appVariant = 11; }),
     nullptr},
    {"ccitt_with_rear_stages",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.frontStages = f.rearStages = 1, f.deviceVariant = f.appVariant = 11; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"ycc_422_passed_on", With(Plain(), [](JobPlanFacts &f) { f.deviceVariant = f.appVariant = 1; }), nullptr},
    {"ycc_420_in_duplex_passed_on",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.deviceVariant = f.appVariant = 2, f.duplexModeKnown = true, f.duplexMode = 1; }),
     nullptr},
    {"ycc_with_stages", With(Plain(), [](JobPlanFacts &f) { f.frontStages = 1, f.deviceVariant = f.appVariant = 2; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"ycc_in_another_form", With(Plain(), [](JobPlanFacts &f) { f.deviceVariant = 1, f.appVariant = 2; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"jbig_from_a_raw_device_page", With(Plain(), [](JobPlanFacts &f) { f.appVariant = 7; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"application_variant", With(Plain(), [](JobPlanFacts &f) { f.appVariant = 1; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"device_variant", With(Plain(), [](JobPlanFacts &f) { f.deviceVariant = 8; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"ir_and_uv_pages_run",
     With(Plain(), [](JobPlanFacts &f) { f.deviceVariant = f.appVariant = 10, f.irUvChannels = true; }), nullptr},
    {"ir_and_uv_of_a_model_without_channel_marks",
     With(Plain(), [](JobPlanFacts &f) { f.deviceVariant = f.appVariant = 10; }),
     "IR/UV scan other than normal, IR and UV pages of one side"},
    {"ir_alone", With(Plain(), [](JobPlanFacts &f) { f.deviceVariant = f.appVariant = 8, f.irUvChannels = true; }),
     "IR/UV scan other than normal, IR and UV pages of one side"},
    {"ir_and_uv_duplex",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.deviceVariant = f.appVariant = 10, f.irUvChannels = true; }),
     "IR/UV scan other than normal, IR and UV pages of one side"},
    {"ir_and_uv_continuous",
     With(Plain(), [](JobPlanFacts &f) { f.deviceVariant = f.appVariant = 10, f.irUvChannels = true, f.continuous = true; }),
     "IR/UV scan other than normal, IR and UV pages of one side"},
    {"continuous_runs", With(Plain(), [](JobPlanFacts &f) { f.continuous = true; }), nullptr},
    {"continuous_duplex_runs", With(Plain(kDuplex), [](JobPlanFacts &f) { f.continuous = true; }), nullptr},
    {"open_length_runs", With(Plain(), [](JobPlanFacts &f) { f.openLength = true; }), nullptr},
    {"open_length_duplex_runs", With(Plain(kDuplex), [](JobPlanFacts &f) { f.openLength = true; }), nullptr},
    {"interleaved_duplex_runs",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.duplexModeKnown = true, f.duplexMode = 2; }), nullptr},
    {"interleaved_duplex_mode_3_runs",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.duplexModeKnown = true, f.duplexMode = 3; }), nullptr},
    {"separate_device_pages_run",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.duplexModeKnown = true, f.duplexMode = 5; }), nullptr},
    {"separate_packet_streams_run",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.duplexModeKnown = true, f.duplexMode = 7; }), nullptr},
    {"eof_duplex_runs", With(Plain(kDuplex), [](JobPlanFacts &f) { f.duplexModeKnown = true, f.duplexMode = 6; }),
     nullptr},
    {"stages_on_separate_packet_streams_run",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.frontStages = 1, f.duplexModeKnown = true, f.duplexMode = 7; }),
     nullptr},
    {"unknown_duplex_mode",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.duplexModeKnown = true, f.duplexMode = 8; }),
     "unknown duplex transfer mode"},
    // Several needs: the first of the check order is named.
    {"stages_before_coded_transfer",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.rearStages = 1, f.jpegMode = true, f.continuous = true; }),
     "software image stages"},
    {"coded_transfer_of_a_simplex_scan_with_stages",
     With(Plain(), [](JobPlanFacts &f) { f.frontStages = 1, f.jpegMode = true; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"coded_transfer_before_continuous",
     With(Plain(), [](JobPlanFacts &f) { f.appVariant = 3, f.continuous = true, f.openLength = true; }),
     "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {"one_side_before_rear_stages",
     With(Plain(kDuplex), [](JobPlanFacts &f) { f.appMethod = kFeeder, f.rearStages = 1; }),
     "one side of a duplex scan"},
};

// Carries no state of its own; it exists so that each row of kRows runs as a separate test with
// its own name.
class JobPlanRefusals : public ::testing::TestWithParam<Row> {};

// Runs the two steps of a refusal in sequence: the facts become a mask of needs, and the mask
// becomes the one reason that is reported.
TEST_P(JobPlanRefusals, NameTheFirstReason) {
  const Row &r = GetParam();
  // A mask rather than a single code, because a job can have several needs at once. With
  // rearStages, jpegMode and continuous set on a duplex job, the reason must still come out as the
  // software image stages.
  const uint32_t needs = JobPlanNeeds(r.facts);
  const char *reason = JobPlanRefusalReason(needs);
  // Both results are checked for a job that runs. A need bit for which no reason is found would
  // also give a null reason, and only the comparison with 0 tells that apart from a job without
  // needs.
  if (!r.reason) {
    EXPECT_EQ(needs, 0u);
    EXPECT_EQ(reason, nullptr);
  } else {
    // Null would mean that the job is let through, a different failure from naming the wrong
    // reason, so it ends the test here before the texts are compared.
    ASSERT_NE(reason, nullptr);
    EXPECT_STREQ(reason, r.reason);
  }
}

// ValuesIn copies the rows, but the copied name and reason still point at the string literals,
// which live as long as the program. A failing row shows up as
// Table/JobPlanRefusals.NameTheFirstReason/ followed by its name.
INSTANTIATE_TEST_SUITE_P(Table, JobPlanRefusals, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

// Guards the refusal table itself rather than a job: the need bits of its rows must be disjoint
// and together leave no gap.
TEST(JobPlanRefusalTable, EveryNeedHasOneRow) {
  // Union of the need bits of the rows visited so far.
  uint32_t seen = 0;
  for (unsigned i = 0; i < kJobPlanRefusalCount; ++i) {
    // Must come before the bit is merged below; afterwards the row would always collide with
    // itself. A hit means that two rows claim the same need.
    EXPECT_EQ(seen & kJobPlanRefusals[i].need, 0u) << kJobPlanRefusals[i].reason;
    seen |= kJobPlanRefusals[i].need;
  }
  // Expects KZ_NEED_IR_UV to be the highest need: shifting a single bit left and subtracting 1
  // sets that bit and all below it, as 0x08 gives 0x0F. A need without a row leaves a hole, and a
  // row for a need above KZ_NEED_IR_UV adds a bit; either fails here, so a new highest need has to
  // be named in this line.
  EXPECT_EQ(seen, (KZ_NEED_IR_UV << 1) - 1);
}

// ---- the thread plan number and the pipes of each plan ----

struct PlanRow {
  const char *name;
  JobPlanFlags flags;
  // One bit per flag, so flags add up: duplex (0x04) with frontPipeline (0x01) gives 0x05.
  uint32_t plan;
};

// Counterpart of With for the plan flags; it starts from the defaults, which the row named raw
// expects to give plan 0x00.
JobPlanFlags Flags(void (*change)(JobPlanFlags &)) {
  JobPlanFlags f;
  change(f);
  return f;
}

// Between them the rows fix the eight bits: frontPipeline 0x01, deMuxDuplex 0x02, duplex 0x04,
// continuousDuplex 0x08, irUv 0x10, jpegImageProcess 0x20, jpegEncode 0x40 and deviceJpeg 0x80.
// The plan numbers in kPipeRows read the same way: 0xA1 is 0x80 + 0x20 + 0x01. Moving a bit
// therefore means changing both tables.
const PlanRow kPlanRows[] = {
    {"raw", JobPlanFlags{}, 0x00},
    {"front_pipeline", Flags([](JobPlanFlags &f) { f.frontPipeline = true; }), 0x01},
    {"duplex", Flags([](JobPlanFlags &f) { f.duplex = true; }), 0x04},
    {"duplex_with_pipeline", Flags([](JobPlanFlags &f) { f.duplex = f.frontPipeline = true; }), 0x05},
    {"de_duplex", Flags([](JobPlanFlags &f) { f.duplex = f.deMuxDuplex = true; }), 0x06},
    {"continuous_duplex", Flags([](JobPlanFlags &f) { f.duplex = f.continuousDuplex = true; }), 0x0C},
    {"ir_uv_with_pipeline", Flags([](JobPlanFlags &f) { f.irUv = f.frontPipeline = true; }), 0x11},
    {"jpeg_image_process", Flags([](JobPlanFlags &f) { f.frontPipeline = f.jpegImageProcess = true; }), 0x21},
    {"jpeg_encode", Flags([](JobPlanFlags &f) { f.jpegEncode = true; }), 0x40},
    {"device_jpeg_with_pipeline", Flags([](JobPlanFlags &f) { f.deviceJpeg = f.frontPipeline = true; }), 0x81},
};

class ThreadPlanNumber : public ::testing::TestWithParam<PlanRow> {};

TEST_P(ThreadPlanNumber, FromTheJobFlags) { EXPECT_EQ(JobThreadPlanNumber(GetParam().flags), GetParam().plan); }

INSTANTIATE_TEST_SUITE_P(Table, ThreadPlanNumber, ::testing::ValuesIn(kPlanRows),
                         [](const ::testing::TestParamInfo<PlanRow> &i) { return std::string(i.param.name); });

// Starts from a plan number, not from flags, so the pipe table is tested independently of
// JobThreadPlanNumber.
struct PipeRow {
  const char *name;
  uint32_t plan;
  // Expected pipes in creation order: role and sizes; count 0 with ok
  // false: the plan has no pipe set here.
  bool ok;
  unsigned count;
  // Entries from count on are left value-initialized and are not compared. The array has to hold
  // the longest row, the eight pipes of plan 0x25.
  JobPipeEntry pipes[KZ_PLAN_PIPES_MAX];
};

// P, M, H and a transfer size of 0x40000: S = (12 x 0x40000 + 336, 20 x 0x40000 + 560).
constexpr int64_t kP = 1000000, kM = 4000000, kH = 1500000;
constexpr uint32_t kT = 0x40000;
// With kT = 262144 these are 3146064 and 5243440, which equal 12 and 20 times (kT + 28). The cast
// makes the multiplication 64 bits wide, so a larger kT would not wrap at 32 bits.
constexpr int64_t kSMin = 12 * int64_t(kT) + 336, kSMax = 20 * int64_t(kT) + 560;

// The pipes the plans make, by role and size.
constexpr JobPipeEntry kFrontIo{KZ_PIPE_FRONT_IO, "Front IO", kP, kM};
constexpr JobPipeEntry kRearIo{KZ_PIPE_REAR_IO, "Rear IO", kP, kM};
// Same role and name as kRearIo but a fixed size, minimum equal to maximum. Plan 0x04 uses it,
// where the rear side has no read pipe behind its IO pipe; the plans that give the rear side
// further pipes after its IO pipe use kRearIo.
constexpr JobPipeEntry kRearIoAppPage{KZ_PIPE_REAR_IO, "Rear IO", kH, kH};
constexpr JobPipeEntry kFrontRead{KZ_PIPE_FRONT_READ, "Front Read", kSMin, kSMax};
// The rear read pipe of plans 0x05, 0x06 and 0x07, sized by the application's page. The duplex
// plans with a JPEG bit (0x44, 0x25, 0x84 and 0xA5) expect kRearRead, sized by the transfer,
// instead.
constexpr JobPipeEntry kRearReadAppPage{KZ_PIPE_REAR_READ, "Rear Read", kH, kH};
constexpr JobPipeEntry kRearRead{KZ_PIPE_REAR_READ, "Rear Read", kSMin, kSMax};
// Needed when a pipeline follows the de-duplex step, as in plan 0x07. In plan 0x06 nothing follows
// it, so the read pipes take the two sides directly and this pair is absent.
constexpr JobPipeEntry kFrontDeDuplex{KZ_PIPE_FRONT_DE_DUPLEX, "Front DeDuplex output", kSMin, kSMax};
constexpr JobPipeEntry kRearDeDuplex{KZ_PIPE_REAR_DE_DUPLEX, "Rear DeDuplex output", kSMin, kSMax};
// Present where the decoded data goes on to a pipeline or an encoder (0x40, 0x21, 0xA1 and their
// duplex forms). Plans 0x80 and 0x84 decode straight into the read pipes and do without it.
constexpr JobPipeEntry kFrontDecodeOut{KZ_PIPE_FRONT_JPEG_DECODE_OUT, "Front Jpeg decode output", kSMin, kSMax};
constexpr JobPipeEntry kRearDecodeOut{KZ_PIPE_REAR_JPEG_DECODE_OUT, "Rear Jpeg decode output", kSMin, kSMax};
// Sits between the pipeline and the encoder, so it appears only in plans 0x21 and 0x25. Plan 0x40
// has no pipeline, and its encoder takes the decoder's output pipe.
constexpr JobPipeEntry kFrontEncodeIn{KZ_PIPE_FRONT_JPEG_ENCODE_IN, "Front Jpeg encode input", kSMin, kSMax};
constexpr JobPipeEntry kRearEncodeIn{KZ_PIPE_REAR_JPEG_ENCODE_IN, "Rear Jpeg encode input", kSMin, kSMax};
constexpr JobPipeEntry kImageProcessIn{KZ_PIPE_IMAGE_PROCESS_IN, "Image process input", kSMin, kSMax};
constexpr JobPipeEntry kIrOut{KZ_PIPE_IR_OUT, "DeIRUV output IR", kP, kM};
constexpr JobPipeEntry kUvOut{KZ_PIPE_UV_OUT, "DeIRUV output UV", kP, kM};

// Order counts, because the test compares by index, and it differs between plans: 0x25 lists the
// whole front chain before the rear decoder and encoder pipes, while 0x44 and 0xA5 put both
// decoder outputs before both read pipes. Plan 0xC0 expects the same set as 0x80, so the 0x40 bit
// changes nothing beside 0x80.
const PipeRow kPipeRows[] = {
    {"plan_00_front_io_only", 0x00, true, 1, {kFrontIo}},
    {"plan_01_front_io_and_read", 0x01, true, 2, {kFrontIo, kFrontRead}},
    {"plan_04_rear_io_application_page", 0x04, true, 2, {kFrontIo, kRearIoAppPage}},
    {"plan_05_both_sides_through_the_pipelines", 0x05, true, 4, {kFrontIo, kRearIo, kFrontRead, kRearReadAppPage}},
    {"plan_06_de_duplex_outputs_are_the_reads", 0x06, true, 3, {kFrontIo, kFrontRead, kRearReadAppPage}},
    {"plan_07_de_duplex_then_the_pipelines",
     0x07,
     true,
     5,
     {kFrontIo, kFrontDeDuplex, kRearDeDuplex, kFrontRead, kRearReadAppPage}},
    {"plan_80_device_jpeg_decoded_to_the_read_pipe", 0x80, true, 2, {kFrontIo, kFrontRead}},
    {"plan_c0_as_80", 0xC0, true, 2, {kFrontIo, kFrontRead}},
    {"plan_a1_decoded_before_the_pipeline", 0xA1, true, 3, {kFrontIo, kFrontDecodeOut, kFrontRead}},
    {"plan_40_decoded_and_coded_again", 0x40, true, 3, {kFrontIo, kFrontDecodeOut, kFrontRead}},
    {"plan_21_decoded_processed_and_coded_again",
     0x21,
     true,
     4,
     {kFrontIo, kFrontDecodeOut, kFrontEncodeIn, kFrontRead}},
    {"plan_44_both_sides_decoded_and_coded_again",
     0x44,
     true,
     6,
     {kFrontIo, kRearIo, kFrontDecodeOut, kRearDecodeOut, kFrontRead, kRearRead}},
    {"plan_25_both_sides_through_decoder_pipeline_and_encoder",
     0x25,
     true,
     8,
     {kFrontIo, kRearIo, kFrontDecodeOut, kFrontEncodeIn, kFrontRead, kRearDecodeOut, kRearEncodeIn, kRearRead}},
    {"plan_84_duplex_device_jpeg_side_by_side", 0x84, true, 4, {kFrontIo, kRearIo, kFrontRead, kRearRead}},
    {"plan_a5_duplex_decoded_before_both_pipelines",
     0xA5,
     true,
     6,
     {kFrontIo, kRearIo, kFrontDecodeOut, kRearDecodeOut, kFrontRead, kRearRead}},
    {"plan_10_ir_uv_holding_pipes", 0x10, true, 4, {kFrontIo, kIrOut, kUvOut, kFrontRead}},
    {"plan_11_ir_uv_through_the_pipelines", 0x11, true, 5, {kFrontIo, kIrOut, kUvOut, kFrontRead, kImageProcessIn}},
    {"plan_14_ir_uv_with_duplex_has_no_set", 0x14, false, 0, {}},
};

class PlanPipes : public ::testing::TestWithParam<PipeRow> {};

// Compares the pipe list with the row entry by entry; the sizes come from the constants above, so
// the expected numbers and the input share one source.
TEST_P(PlanPipes, RolesAndSizes) {
  const PipeRow &r = GetParam();
  // The three page sizes and the two transfer-derived bounds are five different numbers, so a pipe
  // that is given the wrong one of them cannot pass by chance.
  JobPipeSizes z;
  z.devicePage = kP;
  z.batchMaximum = kM;
  z.applicationPage = kH;
  z.transferSize = kT;
  JobPipeEntry got[KZ_PLAN_PIPES_MAX];
  // A value no row expects. It shows that JobPipeTable sets the count even when it returns false:
  // for plan 0x14 the count must come back as 0, not stay 99.
  unsigned count = 99;
  ASSERT_EQ(JobPipeTable(r.plan, z, got, &count), r.ok);
  // Has to stop the test on a mismatch, since the loop below reads that many entries from both
  // arrays.
  ASSERT_EQ(count, r.count);
  for (unsigned i = 0; i < count; ++i) {
    EXPECT_EQ(got[i].role, r.pipes[i].role) << i;
    // Compares the text and not the pointer, as the expected name is a separate literal in this
    // test.
    EXPECT_STREQ(got[i].name, r.pipes[i].name) << i;
    EXPECT_EQ(got[i].minimum, r.pipes[i].minimum) << i;
    EXPECT_EQ(got[i].maximum, r.pipes[i].maximum) << i;
  }
}

// The row names begin with the plan number in hex, which lets a test filter such as *plan_25* pick
// out a single plan.
INSTANTIATE_TEST_SUITE_P(Table, PlanPipes, ::testing::ValuesIn(kPipeRows),
                         [](const ::testing::TestParamInfo<PipeRow> &i) { return std::string(i.param.name); });

}  // namespace
