// The whole plan of a job from the model, the two scan parameters and the
// duplex information: flags, thread plan, read sizes, application buffer
// and pipes, one row a job.
#include <gtest/gtest.h>

#include <string>

#include "engine/JobPlan.h"

namespace {

using namespace kz;

// Runs PlanJob on small synthetic jobs and compares the resulting plan with sizes worked out by
// hand. The builders below make a plain colour page and turn it into duplex, coded or IR and UV
// input, and a row then alters single fields of that copy. The table feeds one parameterized test
// that checks status and refusal first, and sizes and pipes only for a job that was planned. The
// separate tests after it cover what a row has no column for: mode flags, cache limits, the
// large-page fallback, the split buffer and repeatability.
constexpr uint32_t kT = 0x10000;  // the model's transfer size
// Limits of the pipes between threads: 12 to 20 packets of a full transfer with a 28-byte header
// apiece, as 12 x 28 = 336 and 20 x 28 = 560. That gives 786768 and 1311280 bytes, whatever the
// page size, so a row with another transfer size has to spell its own limits out.
constexpr int64_t kSMin = 12 * int64_t(kT) + 336, kSMax = 20 * int64_t(kT) + 560;

// 100 colour pixels of 24 bits, 200 lines: 300 bytes a line, 60000 a page.
JobPlanInput Colour(uint16_t method = 1) {
  JobPlanInput in;
  // Application and device start out with the same parameters, so the base job needs no
  // conversion. Rows that change only one of the two do so on purpose, for example an open length
  // on the device side while the application still states 200 lines.
  for (SCANPARAMETER_UNION *p : {&in.app, &in.dev}) {
    p->PixelNum = 100;
    p->BitsPerPixel = 24;
    p->BytesPerLine = 300;
    p->LineNum = 200;
    // Enters the continuous estimate: 14 inches x 300 is 4200 lines, and 4200 x 300 bytes gives
    // 1260000.
    p->YRes = 300;
    p->ScanMode = 4;
    p->ScanMethod = method;
  }
  in.model.transferSize = kT;
  // With a boundary of one line a read is the most whole lines that fit the transfer: 65536 / 300
  // gives 218 lines, or 65400 bytes. A boundary of eight makes the step 2400 bytes, and 27 steps
  // give 64800.
  in.model.lineBoundary = 1;
  return in;
}

// Scan method 4 with the duplex information filled in. The interleave fields are set for whatever
// mode is asked, so one builder serves the interleaved and the other modes alike; the rows for a
// missing unit clear the flag or overflow the line count afterwards.
JobPlanInput Duplex(uint32_t mode, uint32_t deMuxLines = 8) {
  JobPlanInput in = Colour(4);
  in.duplex.known = true;
  in.duplex.mode = mode;
  in.duplex.deMuxFlag = 1;
  // The interleave unit is this many lines: 8 x 300 = 2400 bytes a side, 4800 a pair, and 13 pairs
  // give the 62400-byte read. With 400 lines a pair takes 240000 bytes, more than kT, so the
  // transfer size itself rises to 240000.
  in.duplex.deMuxLines = deMuxLines;
  return in;
}

// A page the device codes (YCC, JBIG, CCITT) in the same form the
// application asked: 200 lines of `bpl` bytes.
JobPlanInput CodedPage(JobPlanInput in, uint32_t mode, uint32_t bits, uint32_t pixels) {
  for (SCANPARAMETER_UNION *p : {&in.app, &in.dev}) {
    p->ScanMode = mode;
    p->BitsPerPixel = bits;
    p->PixelNum = pixels;
    // Multiplies before dividing, since 12 / 8 would lose half a byte a pixel: 100 pixels of 12
    // bits give 150 bytes. The product has to be a multiple of 8 or the line is cut short. LineNum
    // stays 200, so the page is 30000 bytes here, 40000 at 16 bits and 20000 for 800 pixels of one
    // bit.
    p->BytesPerLine = pixels * bits / 8;
  }
  return in;
}

// The CPrundle form of an IR and UV request: colour with both channels,
// scanned so by a model that marks them.
JobPlanInput IrUv(uint16_t method = 1) {
  JobPlanInput in = Colour(method);
  // Set on both sides, because the same mode on the device alone is refused as a transfer the raw
  // request did not ask for. BytesPerLine stays 300, so the application buffer remains 60000 bytes
  // while the device page is estimated at 80000.
  in.app.ScanMode = in.dev.ScanMode = 0x0A000004;
  in.model.irUvChannels = true;
  return in;
}

// Applies one change to a copy, so a builder's result can be adjusted inside an initializer. The
// parameter is a plain function pointer: only a lambda without captures converts to it.
JobPlanInput With(JobPlanInput in, void (*change)(JobPlanInput &)) {
  change(in);
  return in;
}

// One page with its headers: P = 60000 + (60000 / 0x10000 + 12) x 28 + 254.
constexpr int64_t kP = 60000 + 12 * 28 + 254, kH = 90000;
// An IR and UV page is estimated at four bytes a pixel: 80000 bytes.
constexpr int64_t kPIrUv = 80000 + (1 + 12) * 28 + 254;

// An expected pipe. The name is compared as text and the position counts too, so reordering the
// pipes in the plan breaks the table even when the sizes still match.
struct Pipe {
  const char *name;
  int64_t minimum, maximum;
};

// One job and its expected plan. The fields are filled by position, so a new column has to be
// added to the rows in the same place. When status is not 0 the test stops after status and
// refusal, and the zeros that follow in such rows are never compared.
struct Row {
  const char *name;
  JobPlanInput in;
  int32_t status;
  // Set only together with KZ_JOB_PLAN_REFUSED. Rows that end in a parameter or memory status
  // leave it null, and the test then demands that the plan gives no refusal text either.
  const char *refusal;  // for a refused job
  uint32_t plan;
  // The read block is the transfer size rounded down to whole units of what the job reads: lines,
  // line groups or interleave pairs. The decoded JPEG row is different: there the read is the full
  // 65536 bytes, not a multiple of 300.
  uint32_t readBlock, transfer;
  // Size of the application buffer: the smaller of page and block when a block size is given, else
  // the page. A block of 3000 gives a buffer of 3000, while a block of 1 << 20 leaves it at the
  // 60000-byte page.
  uint64_t apBuffer;
  // Zero when the application gave no block size. A given size is expected back unchanged, even
  // when it exceeds the page.
  uint32_t apBlock;
  unsigned pipeCount;
  // Five is the highest count in the table, reached by the interleaved and the IR and UV jobs with
  // stages. A job with more pipes needs a larger array here, as the test indexes it by the pipe
  // count.
  Pipe pipes[5];
};

// Plan flags add up across the rows: 0x01 comes with processing stages, 0x04 with two separate
// sides, 0x02 with de-duplexing, 0x08 with continuous duplex, 0x10 with the IR and UV split and
// 0x80 with decoded JPEG, so an interleaved job with stages is 0x07. The usual page pipe holds one
// to four pages with headers, 60590 to 242360 bytes, and twice that when interleaved. A pipe that
// holds one side of a sheet gets one and a half pages, 90000 bytes. Cache size lowers a maximum
// only when it is the smaller figure, as 100000 is and 32 MiB is not.
const Row kRows[] = {
    {"simplex_raw", Colour(), 0, nullptr, 0x00, 65400, kT, 60000, 0, 1, {{"Front IO", kP, 4 * kP}}},
    {"flatbed_raw", Colour(0), 0, nullptr, 0x00, 65400, kT, 60000, 0, 1, {{"Front IO", kP, 4 * kP}}},
    {"front_stages",
     With(Colour(), [](JobPlanInput &i) { i.model.frontStages = 2; }),
     0, nullptr, 0x01, 65400, kT, 60000, 0, 2,
     {{"Front IO", kP, 4 * kP}, {"Front Read", kSMin, kSMax}}},
    {"page_mode_holds_one_application_page",
     With(Colour(), [](JobPlanInput &i) { i.dev.CtrlMode = i.app.CtrlMode = KZ_CTRLMODE_PAGE_MODE; }),
     0, nullptr, 0x00, 65400, kT, 60000, 0, 1, {{"Front IO", kP, kH}}},
    {"whole_page_of_an_application_block_size",
     With(Colour(), [](JobPlanInput &i) { i.apBlockSize = 3000; }),
     0, nullptr, 0x00, 65400, kT, 3000, 3000, 1, {{"Front IO", kP, 4 * kP}}},
    {"block_larger_than_the_page",
     With(Colour(), [](JobPlanInput &i) { i.apBlockSize = 1 << 20; }),
     0, nullptr, 0x00, 65400, kT, 60000, 1 << 20, 1, {{"Front IO", kP, 4 * kP}}},
    {"line_boundary_of_eight_lines",
     With(Colour(), [](JobPlanInput &i) { i.model.lineBoundary = 8; }),
     0, nullptr, 0x00, 64800, kT, 60000, 0, 1, {{"Front IO", kP, 4 * kP}}},
    {"small_transfer_size",
     With(Colour(), [](JobPlanInput &i) { i.model.transferSize = 1000; }),
     0, nullptr, 0x00, 900, 1000, 60000, 0, 1,
     {{"Front IO", 60000 + (60 + 12) * 28 + 254, 4 * (60000 + (60 + 12) * 28 + 254)}}},
    {"duplex_mode_0_rear_io_of_the_application_page",
     Duplex(0), 0, nullptr, 0x04, 65400, kT, 60000, 0, 2,
     {{"Front IO", kP, 4 * kP}, {"Rear IO", kH, kH}}},
    {"duplex_mode_0_with_stages",
     With(Duplex(0), [](JobPlanInput &i) { i.model.frontStages = i.model.rearStages = 1; }),
     0, nullptr, 0x05, 65400, kT, 60000, 0, 4,
     {{"Front IO", kP, 4 * kP}, {"Rear IO", kP, 4 * kP}, {"Front Read", kSMin, kSMax}, {"Rear Read", kH, kH}}},
    // Interleave unit 8 x 300: reads of whole pairs, lcm(2 x 2400, 300) = 4800.
    {"duplex_mode_1_de_duplexed",
     Duplex(1), 0, nullptr, 0x06, 62400, kT, 60000, 0, 3,
     {{"Front IO", 2 * kP, 8 * kP}, {"Front Read", kSMin, kSMax}, {"Rear Read", kH, kH}}},
    {"duplex_mode_2_de_duplexed",
     Duplex(2), 0, nullptr, 0x06, 62400, kT, 60000, 0, 3,
     {{"Front IO", 2 * kP, 8 * kP}, {"Front Read", kSMin, kSMax}, {"Rear Read", kH, kH}}},
    {"duplex_mode_3_read_size_of_the_model",
     With(Duplex(3), [](JobPlanInput &i) { i.model.deMuxReadSize = true; }),
     0, nullptr, 0x06, 4800, kT, 60000, 0, 3,
     {{"Front IO", 2 * kP, 8 * kP}, {"Front Read", kSMin, kSMax}, {"Rear Read", kH, kH}}},
    {"duplex_mode_1_with_stages",
     With(Duplex(1), [](JobPlanInput &i) { i.model.frontStages = 1; }),
     0, nullptr, 0x07, 62400, kT, 60000, 0, 5,
     {{"Front IO", 2 * kP, 8 * kP},
      {"Front DeDuplex output", kSMin, kSMax},
      {"Rear DeDuplex output", kSMin, kSMax},
      {"Front Read", kSMin, kSMax},
      {"Rear Read", kH, kH}}},
    {"duplex_mode_1_interleave_unit_larger_than_the_transfer",
     Duplex(1, 400), 0, nullptr, 0x06, 240000, 240000, 60000, 0, 3,
     {{"Front IO", 2 * (60000 + 12 * 28 + 254), 8 * (60000 + 12 * 28 + 254)},
      {"Front Read", 12 * 240000 + 336, 20 * 240000 + 560},
      {"Rear Read", kH, kH}}},
    {"duplex_mode_5_one_stream_of_pages", Duplex(5), 0, nullptr, 0x00, 65400, kT, 60000, 0, 1,
     {{"Front IO", kP, 4 * kP}}},
    {"duplex_mode_6_side_streams", Duplex(6), 0, nullptr, 0x04, 65400, kT, 60000, 0, 2,
     {{"Front IO", kP, 4 * kP}, {"Rear IO", kH, kH}}},
    {"duplex_mode_7_side_streams", Duplex(7), 0, nullptr, 0x04, 65400, kT, 60000, 0, 2,
     {{"Front IO", kP, 4 * kP}, {"Rear IO", kH, kH}}},
    {"duplex_cache_of_64_mib_halved",
     With(Duplex(0), [](JobPlanInput &i) { i.app.CacheSize = 64u << 20; }),
     0, nullptr, 0x04, 65400, kT, 60000, 0, 2,
     {{"Front IO", kP, 4 * kP}, {"Rear IO", kH, kH}}},
    {"small_cache_caps_the_batch",
     With(Colour(), [](JobPlanInput &i) { i.app.CacheSize = 100000; }),
     0, nullptr, 0x00, 65400, kT, 60000, 0, 1, {{"Front IO", kP, 100000}}},
    {"open_length_simplex",
     With(Colour(), [](JobPlanInput &i) { i.dev.LineNum = KZ_LINENUM_OPEN_LENGTH; }),
     0, nullptr, 0x00, 65400, kT, 0x400000, 0, 1,
     {{"Front IO", 0x400000 + (64 + 12) * 28 + 254, 0x600000}}},
    // Duplex of open length: the sides are sized at the 4 MiB estimate; the
    // writers of the rear streams grow them past it as the side needs.
    {"open_length_duplex_mode_7",
     With(Duplex(7), [](JobPlanInput &i) { i.dev.LineNum = KZ_LINENUM_OPEN_LENGTH; }),
     0, nullptr, 0x04, 65400, kT, 0x400000, 0, 2,
     {{"Front IO", 0x400000 + (64 + 12) * 28 + 254, 0x600000}, {"Rear IO", 0x600000, 0x600000}}},
    {"open_length_duplex_mode_1",
     With(Duplex(1), [](JobPlanInput &i) { i.dev.LineNum = KZ_LINENUM_OPEN_LENGTH; }),
     0, nullptr, 0x06, 62400, kT, 0x400000, 0, 3,
     {{"Front IO", 0x400000 + (64 + 12) * 28 + 254, 0x600000},
      {"Front Read", kSMin, kSMax},
      {"Rear Read", 0x600000, 0x600000}}},
    {"open_length_duplex_mode_0_with_stages",
     With(Duplex(0), [](JobPlanInput &i) { i.dev.LineNum = KZ_LINENUM_OPEN_LENGTH, i.model.frontStages = i.model.rearStages = 1; }),
     0, nullptr, 0x05, 65400, kT, 0x400000, 0, 4,
     {{"Front IO", 0x400000 + (64 + 12) * 28 + 254, 0x600000},
      {"Rear IO", 0x400000 + (64 + 12) * 28 + 254, 0x600000},
      {"Front Read", kSMin, kSMax},
      {"Rear Read", 0x600000, 0x600000}}},
    // A continuous page is estimated at 14 inches: 300 bytes x 14 x 300 lines.
    {"continuous_simplex",
     With(Colour(), [](JobPlanInput &i) { i.dev.CtrlMode = i.app.CtrlMode = KZ_CTRLMODE_CONTINUOUS; }),
     0, nullptr, 0x00, 65400, kT, 1260000, 0, 1,
     {{"Front IO", 1260000 + (19 + 12) * 28 + 254, 4 * (1260000 + (19 + 12) * 28 + 254)}}},
    // Continuous duplex: the rear stream paired with the one front image.
    {"continuous_duplex_mode_0",
     With(Duplex(0), [](JobPlanInput &i) { i.dev.CtrlMode = i.app.CtrlMode = KZ_CTRLMODE_CONTINUOUS; }),
     0, nullptr, 0x0C, 65400, kT, 1260000, 0, 2,
     {{"Front IO", 1260000 + (19 + 12) * 28 + 254, 4 * (1260000 + (19 + 12) * 28 + 254)},
      {"Rear IO", 1260000 + (19 + 12) * 28 + 254, 4 * (1260000 + (19 + 12) * 28 + 254)}}},
    {"continuous_duplex_mode_0_with_stages",
     With(Duplex(0), [](JobPlanInput &i) {
       // Comma operators keep this to one statement. With stages on both sides of a continuous
       // job, Rear Read shrinks to the same packet limits as Front Read, where the sheet job of
       // the same mode expects 90000 bytes.
       i.dev.CtrlMode = i.app.CtrlMode = KZ_CTRLMODE_CONTINUOUS, i.model.frontStages = i.model.rearStages = 1;
     }),
     0, nullptr, 0x0D, 65400, kT, 1260000, 0, 4,
     {{"Front IO", 1260000 + (19 + 12) * 28 + 254, 4 * (1260000 + (19 + 12) * 28 + 254)},
      {"Rear IO", 1260000 + (19 + 12) * 28 + 254, 4 * (1260000 + (19 + 12) * 28 + 254)},
      {"Front Read", kSMin, kSMax},
      {"Rear Read", kSMin, kSMax}}},
    {"continuous_duplex_mode_1",
     With(Duplex(1), [](JobPlanInput &i) { i.dev.CtrlMode = i.app.CtrlMode = KZ_CTRLMODE_CONTINUOUS; }),
     0, nullptr, 0x0E, 62400, kT, 1260000, 0, 3,
     {{"Front IO", 2 * (1260000 + (19 + 12) * 28 + 254), 8 * (1260000 + (19 + 12) * 28 + 254)},
      {"Front Read", kSMin, kSMax},
      {"Rear Read", kSMin, kSMax}}},
    {"continuous_duplex_mode_1_with_stages",
     With(Duplex(1), [](JobPlanInput &i) {
       // Only the front gets a stage. The missing rear stage shows in the last pipe: Rear Read may
       // grow to 8 x 1261122 = 10088976 bytes, whereas Front Read stays at kSMax.
       i.dev.CtrlMode = i.app.CtrlMode = KZ_CTRLMODE_CONTINUOUS, i.model.frontStages = 1;
     }),
     0, nullptr, 0x0F, 62400, kT, 1260000, 0, 5,
     {{"Front IO", 2 * (1260000 + (19 + 12) * 28 + 254), 8 * (1260000 + (19 + 12) * 28 + 254)},
      {"Front DeDuplex output", kSMin, kSMax},
      {"Rear DeDuplex output", kSMin, kSMax},
      {"Front Read", kSMin, kSMax},
      {"Rear Read", kSMin, 8 * (1260000 + (19 + 12) * 28 + 254)}}},
    {"continuous_duplex_side_streams",
     With(Duplex(7), [](JobPlanInput &i) { i.dev.CtrlMode = i.app.CtrlMode = KZ_CTRLMODE_CONTINUOUS; }),
     KZ_JOB_PLAN_REFUSED, "continuous scan in a duplex mode of side streams", 0, 0, 0, 0, 0, 0, {}},
    {"continuous_duplex_of_sheet_pages",
     With(Duplex(0), [](JobPlanInput &i) {
       // The model flag alone makes the difference: the same continuous job of mode 0 without it
       // is planned as 0x0C further up.
       i.dev.CtrlMode = i.app.CtrlMode = KZ_CTRLMODE_CONTINUOUS, i.model.continuousDuplexPages = true;
     }),
     KZ_JOB_PLAN_REFUSED, "continuous duplex scan of sheet pages", 0, 0, 0, 0, 0, 0, {}},
    // Continuous and page mode together is not continuous.
    {"continuous_bit_in_page_mode",
     With(Colour(), [](JobPlanInput &i) { i.dev.CtrlMode = i.app.CtrlMode = KZ_CTRLMODE_CONTINUOUS | KZ_CTRLMODE_PAGE_MODE; }),
     0, nullptr, 0x00, 65400, kT, 60000, 0, 1, {{"Front IO", kP, kH}}},
    {"unknown_duplex_mode", Duplex(9), KZ_JOB_PLAN_REFUSED, "unknown duplex transfer mode", 0, 0, 0, 0, 0, 0, {}},
    {"interleaved_duplex_without_a_unit",
     With(Duplex(1), [](JobPlanInput &i) { i.duplex.deMuxFlag = 0; }),
     KZ_JOB_PLAN_REFUSED, "interleaved duplex without an interleave unit", 0, 0, 0, 0, 0, 0, {}},
    {"interleave_unit_past_32_bits",
     With(Duplex(1), [](JobPlanInput &i) { i.duplex.deMuxLines = 0xFFFFFFFFu; }),
     KZ_JOB_PLAN_REFUSED, "interleaved duplex without an interleave unit", 0, 0, 0, 0, 0, 0, {}},
    {"one_side_of_a_duplex_device_scan",
     With(Duplex(0), [](JobPlanInput &i) { i.app.ScanMethod = 1; }),
     KZ_JOB_PLAN_REFUSED, "one side of a duplex scan", 0, 0, 0, 0, 0, 0, {}},
    {"no_bytes_per_line",
     With(Colour(), [](JobPlanInput &i) { i.dev.BitsPerPixel = 0; }),
     KZ_JOB_PLAN_PARAMETER, nullptr, 0, 0, 0, 0, 0, 0, {}},
    {"no_application_bytes_per_line",
     With(Colour(), [](JobPlanInput &i) { i.app.BytesPerLine = 0; }),
     KZ_JOB_PLAN_PARAMETER, nullptr, 0, 0, 0, 0, 0, 0, {}},
    {"device_page_past_64_bits",
     With(Colour(), [](JobPlanInput &i) { i.dev.PixelNum = 0xFFFFFFFFu, i.dev.BitsPerPixel = 255, i.dev.LineNum = 0xFFFFFFF0u; }),
     KZ_JOB_PLAN_NO_MEMORY, nullptr, 0, 0, 0, 0, 0, 0, {}},
    {"application_page_above_the_limit",
     With(Colour(), [](JobPlanInput &i) { i.app.BytesPerLine = 300000, i.app.LineNum = 600000; }),
     KZ_JOB_PLAN_NO_MEMORY, nullptr, 0, 0, 0, 0, 0, 0, {}},
    {"transfer_size_past_the_device_block",
     With(Colour(), [](JobPlanInput &i) { i.model.transferSize = 0x8000000; }),
     KZ_JOB_PLAN_NO_MEMORY, nullptr, 0, 0, 0, 0, 0, 0, {}},
    // YCC lines come in pairs: 4:2:2 of 16 bits, 200 bytes a line, reads of
    // whole pairs (400 bytes); P = 40000 + 12 x 28 + 254.
    {"ycc_422_reads_of_line_pairs", CodedPage(Colour(), 0x01000004u, 16, 100), 0, nullptr, 0x00, 65200, kT, 40000, 0,
     1, {{"Front IO", 40590, 4 * 40590}}},
    {"ycc_420_of_interleaved_duplex", CodedPage(Duplex(1), 0x02000004u, 12, 100), 0, nullptr, 0x06, 64800, kT, 30000,
     0, 3, {{"Front IO", 2 * 30590, 8 * 30590}, {"Front Read", kSMin, kSMax}, {"Rear Read", 45000, 45000}}},
    // JBIG and CCITT sides have lengths of their own: a packet stream a
    // side, never a stream paired with the front's.
    {"jbig_duplex_side_streams", CodedPage(Duplex(6), 0x07000000u, 1, 800), 0, nullptr, 0x04, 65500, kT, 20000, 0, 2,
     {{"Front IO", 20590, 4 * 20590}, {"Rear IO", 30000, 30000}}},
    {"ccitt_duplex_one_stream_of_pages", CodedPage(Duplex(4), 0x0D000000u, 1, 800), 0, nullptr, 0x00, 65500, kT, 20000,
     0, 1, {{"Front IO", 20590, 4 * 20590}}},
    {"jbig_duplex_paired_stream", CodedPage(Duplex(0), 0x07000000u, 1, 800), KZ_JOB_PLAN_REFUSED,
     "JBIG or CCITT transfer of a paired duplex stream", 0, 0, 0, 0, 0, 0, {}},
    {"ccitt_interleaved_duplex", CodedPage(Duplex(3), 0x0B000000u, 1, 800), KZ_JOB_PLAN_REFUSED,
     "JBIG or CCITT transfer of a paired duplex stream", 0, 0, 0, 0, 0, 0, {}},
    // A JPEG side has a length of its own as well: decoded or passed
    // through, it cannot travel paired with the other side's bytes.
    {"decoded_jpeg_duplex_paired_stream",
     With(Duplex(0), [](JobPlanInput &i) { i.model.deviceJpeg = true, i.model.jpegSizeBoundary = 512, i.dev.ScanMode = 0x05000004u; }),
     KZ_JOB_PLAN_REFUSED, "JPEG transfer of a paired duplex stream", 0, 0, 0, 0, 0, 0, {}},
    {"passed_through_jpeg_interleaved_duplex",
     With(Duplex(2), [](JobPlanInput &i) { i.model.jpegSizeBoundary = 512, i.dev.ScanMode = i.app.ScanMode = 0x05000004u; }),
     KZ_JOB_PLAN_REFUSED, "JPEG transfer of a paired duplex stream", 0, 0, 0, 0, 0, 0, {}},
    // The split thread holds a sheet's IR and UV pages in pipes of the
    // device page.
    {"ir_and_uv_split", IrUv(), 0, nullptr, 0x10, 65400, kT, 60000, 0, 4,
     {{"Front IO", kPIrUv, 4 * kPIrUv},
      {"DeIRUV output IR", kPIrUv, 4 * kPIrUv},
      {"DeIRUV output UV", kPIrUv, 4 * kPIrUv},
      {"Front Read", kSMin, kSMax}}},
    {"ir_and_uv_with_stages",
     With(IrUv(), [](JobPlanInput &i) { i.model.frontStages = 1; }),
     0, nullptr, 0x11, 65400, kT, 60000, 0, 5,
     {{"Front IO", kPIrUv, 4 * kPIrUv},
      {"DeIRUV output IR", kPIrUv, 4 * kPIrUv},
      {"DeIRUV output UV", kPIrUv, 4 * kPIrUv},
      {"Front Read", kSMin, kSMax},
      {"Image process input", kSMin, kSMax}}},
    {"ir_and_uv_without_the_channel_marks",
     With(IrUv(), [](JobPlanInput &i) { i.model.irUvChannels = false; }),
     KZ_JOB_PLAN_REFUSED, "IR/UV scan other than normal, IR and UV pages of one side", 0, 0, 0, 0, 0, 0, {}},
    {"ir_alone",
     With(IrUv(), [](JobPlanInput &i) { i.app.ScanMode = i.dev.ScanMode = 0x08000004; }),
     KZ_JOB_PLAN_REFUSED, "IR/UV scan other than normal, IR and UV pages of one side", 0, 0, 0, 0, 0, 0, {}},
    {"uv_alone",
     With(IrUv(), [](JobPlanInput &i) { i.app.ScanMode = i.dev.ScanMode = 0x09000004; }),
     KZ_JOB_PLAN_REFUSED, "IR/UV scan other than normal, IR and UV pages of one side", 0, 0, 0, 0, 0, 0, {}},
    {"ir_and_uv_of_both_sides",
     With(IrUv(4), [](JobPlanInput &i) { i.duplex.known = true; }),
     KZ_JOB_PLAN_REFUSED, "IR/UV scan other than normal, IR and UV pages of one side", 0, 0, 0, 0, 0, 0, {}},
    {"ir_and_uv_continuous",
     With(IrUv(), [](JobPlanInput &i) { i.dev.CtrlMode = i.app.CtrlMode = KZ_CTRLMODE_CONTINUOUS; }),
     KZ_JOB_PLAN_REFUSED, "IR/UV scan other than normal, IR and UV pages of one side", 0, 0, 0, 0, 0, 0, {}},
    // A raw request that the device would answer with IR pages.
    {"ir_for_a_raw_request",
     With(Colour(), [](JobPlanInput &i) { i.dev.ScanMode = 0x0A000004; }),
     KZ_JOB_PLAN_REFUSED, "JPEG, YCC, JBIG, CCITT or IR/UV transfer", 0, 0, 0, 0, 0, 0, {}},
    {"decoded_jpeg_without_a_size_boundary",
     With(Colour(), [](JobPlanInput &i) { i.model.deviceJpeg = true, i.dev.ScanMode = 0x03000004u; }),
     KZ_JOB_PLAN_PARAMETER, nullptr, 0, 0, 0, 0, 0, 0, {}},
    {"decoded_jpeg",
     With(Colour(), [](JobPlanInput &i) { i.model.deviceJpeg = true, i.model.jpegSizeBoundary = 512, i.dev.ScanMode = 0x03000004u; }),
     0, nullptr, 0x80, 65536, kT, 60000, 0, 2,
     {{"Front IO", kP, 4 * kP}, {"Front Read", kSMin, kSMax}}},
};

// Empty fixture; it exists to carry a Row as the parameter.
class PlanJobTable : public ::testing::TestWithParam<Row> {};

TEST_P(PlanJobTable, PlanSizesAndPipes) {
  const Row &r = GetParam();
  const JobPlan p = PlanJob(r.in);
  // Fatal on purpose: with the wrong status the remaining fields have nothing meaningful to be
  // compared with.
  ASSERT_EQ(p.status, r.status);
  if (r.refusal) {
    ASSERT_NE(p.refusal, nullptr);
    EXPECT_STREQ(p.refusal, r.refusal);
  } else {
    EXPECT_EQ(p.refusal, nullptr);
  }
  // Failed jobs end here, after the refusal text has been checked in either direction.
  if (r.status != 0) return;
  EXPECT_EQ(p.plan, r.plan);
  EXPECT_EQ(p.readBlockSize, r.readBlock);
  EXPECT_EQ(p.transferSize, r.transfer);
  // Not a column of its own, because it follows from the transfer size: 16 x 65536 is 1 MiB, and
  // the grown transfer of 240000 gives 3840000. The 64-bit factor keeps the product from wrapping.
  EXPECT_EQ(p.ioBlockSize, 16ull * r.transfer);
  EXPECT_EQ(p.apBufferSize, r.apBuffer);
  EXPECT_EQ(p.apBlockSize, r.apBlock);
  // Must stop the test on a mismatch, since the loop below indexes the row's five-element array by
  // the plan's count.
  ASSERT_EQ(p.pipeCount, r.pipeCount);
  for (unsigned i = 0; i < p.pipeCount; ++i) {
    EXPECT_STREQ(p.pipes[i].name, r.pipes[i].name) << i;
    EXPECT_EQ(p.pipes[i].minimum, r.pipes[i].minimum) << p.pipes[i].name;
    EXPECT_EQ(p.pipes[i].maximum, r.pipes[i].maximum) << p.pipes[i].name;
  }
}

// The row name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, PlanJobTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

// Modes 4 and 5 come out as not duplex although the scan method asks for both sides: the device
// sends the sides as pages of one stream. The remaining modes are duplex, and at most one of the
// de-mux, end-of-file and vx614 flags is set; mode 0 has none of them.
TEST(PlanJob, DuplexFlagsByMode) {
  struct ModeRow {
    uint32_t mode;
    bool duplex, deMux, eof, vx614;
    // Expected value is 1 for mode 2 and 0 for mode 3; -1 marks the modes to which the style does
    // not apply, so 0 must not be read as unset.
    int r2;
  };
  const ModeRow rows[] = {
      {0, true, false, false, false, -1}, {1, true, true, false, false, -1}, {2, true, true, false, false, 1},
      {3, true, true, false, false, 0},   {4, false, false, false, false, -1}, {5, false, false, false, false, -1},
      {6, true, false, true, false, -1},  {7, true, false, false, true, -1},
  };
  for (const ModeRow &m : rows) {
    const JobPlan p = PlanJob(Duplex(m.mode));
    ASSERT_EQ(p.status, 0) << m.mode;
    EXPECT_EQ(p.duplexScan, m.duplex) << m.mode;
    EXPECT_EQ(p.deMuxDuplex, m.deMux) << m.mode;
    EXPECT_EQ(p.eofDuplexMode, m.eof) << m.mode;
    EXPECT_EQ(p.vx614DuplexMode, m.vx614) << m.mode;
    EXPECT_EQ(p.r2EopStyle, m.r2) << m.mode;
    EXPECT_EQ(p.pipeMemoryUsageDivider, m.duplex ? 4u : 2u) << m.mode;
    // 8 lines x 300 bytes, the unit of one side and not of the pair; zero where nothing is
    // interleaved.
    EXPECT_EQ(p.deMuxInformationSize, m.deMux ? 2400u : 0u) << m.mode;
  }
}

// Multi-feed style 2 reads the separate device pages of modes 4 and 5 as
// the end-of-file mode, whose sheet holds both sides.
TEST(PlanJob, SeparatePagesWithMultiFeedOnBothSides) {
  for (uint32_t mode : {4u, 5u}) {
    const JobPlan p = PlanJob(With(Duplex(mode), [](JobPlanInput &i) { i.model.multiFeedStyle = 2; }));
    ASSERT_EQ(p.status, 0) << mode;
    EXPECT_TRUE(p.eofModeForMultiFeed) << mode;
    // Both flags are false for these modes in the mode table above; the multi-feed style alone
    // turns them on, and the plan changes from 0x00 to 0x04.
    EXPECT_TRUE(p.duplexScan && p.eofDuplexMode) << mode;
    EXPECT_EQ(p.plan, 0x04u) << mode;
  }
  // Style 1 leaves mode 4 as a single stream of pages, so the switch depends on the value 2 and
  // not on any non-zero style.
  const JobPlan one = PlanJob(With(Duplex(4), [](JobPlanInput &i) { i.model.multiFeedStyle = 1; }));
  EXPECT_FALSE(one.eofModeForMultiFeed || one.duplexScan);
  // Mode 6 is an end-of-file mode already, so nothing is switched and the flag, which records the
  // switch, stays false.
  const JobPlan six = PlanJob(With(Duplex(6), [](JobPlanInput &i) { i.model.multiFeedStyle = 2; }));
  EXPECT_FALSE(six.eofModeForMultiFeed);
}

TEST(PlanJob, BatchLimitsOfTheCache) {
  // A duplex job gets half of the 64 MiB as its hard limit, and the disable threshold lies 1 MiB
  // below it. The simplex job after it states no cache size and gets 128 MiB with the same 1 MiB
  // distance.
  JobPlan p = PlanJob(With(Duplex(0), [](JobPlanInput &i) { i.app.CacheSize = 64u << 20; }));
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.hardLimit, 32 << 20);
  EXPECT_EQ(p.disableThreshold, 31 << 20);
  p = PlanJob(Colour());
  EXPECT_EQ(p.hardLimit, 0x8000000);
  EXPECT_EQ(p.disableThreshold, 0x8000000 - 0x100000);
  // Pages as the unit: the byte limit stays the default.
  p = PlanJob(With(Colour(), [](JobPlanInput &i) { i.app.CacheMode = 1, i.app.CacheSize = 3; }));
  // The 3 counts pages here. Taken as bytes it would cut the limit down to three bytes.
  EXPECT_EQ(p.hardLimit, 0x8000000);
}

// A whole-page read of a 60 MB page: blocks of the whole lines within 50
// MiB, fixed for the job; a buffer that cannot be had falls back to the
// read block in whole lines.
TEST(PlanJob, LargePageBlockAndFallback) {
  // Depth stays at 24 bits, so 1000 pixels agree with the 3000 bytes a line set below, and 20000
  // lines make the 60000000-byte page. Changing one of these without the others would leave the
  // device and application sizes at odds.
  JobPlanInput in = Colour();
  for (SCANPARAMETER_UNION *s : {&in.app, &in.dev}) {
    s->PixelNum = 1000;
    s->BytesPerLine = 3000;
    s->LineNum = 20000;
  }
  const JobPlan p = PlanJob(in);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.applicationImage, 60000000u);
  EXPECT_TRUE(p.apBlockSizeLocked);
  // 52428800 / 3000 gives 17476 whole lines, or 52428000 bytes; the remaining 2524 lines of the
  // page need a second block.
  EXPECT_EQ(p.apBlockSize, 0x3200000u / 3000 * 3000);
  EXPECT_EQ(p.apBufferSize, p.apBlockSize);
  EXPECT_EQ(p.readBlockSize, 63000u);
  // The fallback equals the read block: 65536 / 3000 gives 21 lines, 63000 bytes. Whole lines
  // matter here as well, so that a smaller buffer never splits one.
  EXPECT_EQ(p.apFallbackBlockSize, 63000u);
}

// The split thread's buffer: its input, IR and UV lines of a transfer
// size each; only an IR and UV job has one.
TEST(PlanJob, IrUvBufferOfThreeTransferSizes) {
  EXPECT_EQ(PlanJob(IrUv()).irUvBufferSize, 3ull * kT);
  EXPECT_TRUE(PlanJob(IrUv()).irUv);
  EXPECT_EQ(PlanJob(Colour()).irUvBufferSize, 0u);
}

// Two calls with one input must agree, which would fail if PlanJob kept state from the job before.
// An interleaved job with a stage is used because it yields five pipes; of those, only the maximum
// is compared.
TEST(PlanJob, SameInputSamePlan) {
  const JobPlanInput in = With(Duplex(1), [](JobPlanInput &i) { i.model.frontStages = 1; });
  const JobPlan a = PlanJob(in), b = PlanJob(in);
  EXPECT_EQ(a.plan, b.plan);
  EXPECT_EQ(a.readBlockSize, b.readBlockSize);
  // Fatal, so that the loop does not compare pipes that only one of the plans has.
  ASSERT_EQ(a.pipeCount, b.pipeCount);
  for (unsigned i = 0; i < a.pipeCount; ++i) EXPECT_EQ(a.pipes[i].maximum, b.pipes[i].maximum);
}

}  // namespace
