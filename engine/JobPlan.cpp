#include "JobPlan.h"

namespace kz {

const JobPlanRefusal kJobPlanRefusals[] = {
    {KZ_NEED_FRONT_STAGES, "software image stages"},
    {KZ_NEED_ONE_SIDE_OF_DUPLEX, "one side of a duplex scan"},
    {KZ_NEED_REAR_STAGES, "software image stages"},
    {KZ_NEED_DUPLEX_WITHOUT_DEVICE, "duplex scan the device does not scan duplex"},
    {KZ_NEED_CODED_TRANSFER, "JPEG, YCC, JBIG, CCITT or IR/UV transfer"},
    {KZ_NEED_UNKNOWN_DUPLEX_MODE, "unknown duplex transfer mode"},
    {KZ_NEED_IR_UV, "IR/UV scan other than normal, IR and UV pages of one side"},
};
const unsigned kJobPlanRefusalCount = sizeof kJobPlanRefusals / sizeof kJobPlanRefusals[0];

namespace {

constexpr uint32_t kDuplexMethod = 4;

bool IsYccVariant(uint32_t v) { return v == 1 || v == 2; }
// JBIG and CCITT: bi-level pages in coded bytes of their own length.
bool IsCodedVariant(uint32_t v) { return v == 7 || (v >= 11 && v <= 13); }

uint32_t DuplexModeNeeds(uint32_t mode) {
  switch (mode) {
    case 0: return 0;  // a front read and a rear read per block
    case 1:
    case 2:
    case 3: return 0;  // one interleaved stream: the de-duplex thread splits it
    case 4:
    case 5: return 0;  // front and rear as consecutive device pages
    case 6:
    case 7: return 0;  // a packet stream per side: the image-processing thread takes one side at a time
    default: return KZ_NEED_UNKNOWN_DUPLEX_MODE;
  }
}

}  // namespace

uint32_t JobPlanNeeds(const JobPlanFacts &f) {
  uint32_t needs = 0;
  if (f.deviceMethod == kDuplexMethod) {
    if (f.appMethod != kDuplexMethod) needs |= KZ_NEED_ONE_SIDE_OF_DUPLEX;
    // The image-processing thread runs for a front pipeline; a rear
    // pipeline alone would have none to run it.
    if (f.rearStages != 0 && f.frontStages == 0) needs |= KZ_NEED_REAR_STAGES;
  } else if (f.appMethod == kDuplexMethod) {
    needs |= KZ_NEED_DUPLEX_WITHOUT_DEVICE;
  }
  // IR and UV: the device scans a sheet as a normal page and a page whose
  // pixels carry the IR and UV channels, which the split thread makes the
  // sheet's IR page and UV page. Single-sided sheets of all three pages
  // only: a single channel would leave the split thread's pages and the
  // application's page kinds apart, the rear side has no split, and the
  // pages of a continuous scan never end a sheet at which the held IR and
  // UV pages could go out.
  const bool irUvAsked = f.appVariant >= 8 && f.appVariant <= 10;
  if (irUvAsked) {
    const bool runs = f.appVariant == 10 && f.deviceVariant == 10 && f.irUvChannels && !f.continuous &&
                      f.deviceMethod != kDuplexMethod && f.appMethod != kDuplexMethod;
    if (!runs) needs |= KZ_NEED_IR_UV;
  }
  // JPEG that the device sends for a raw request is decoded by the engine.
  const bool decoded = f.deviceJpeg && f.jpegMode && f.appVariant == 0;
  // JPEG the application asked for, sent by the device in that mode: passed
  // through, or decoded and coded again around the software stages.
  const bool appJpeg = !f.deviceJpeg && f.jpegMode && f.appVariant >= 3 && f.appVariant <= 6 &&
                       f.deviceVariant == f.appVariant;
  // YCC, JBIG and CCITT pages the device codes go to the application as
  // they come, without software stages (no stage reads their forms). A
  // JBIG or CCITT side has a length of its own: in a duplex scan it needs
  // a packet stream of its own (checked with the duplex transfer mode).
  const bool coded = IsCodedVariant(f.appVariant) || IsYccVariant(f.appVariant);
  const bool passedOn = coded && f.deviceVariant == f.appVariant && f.frontStages == 0 && f.rearStages == 0;
  if (!decoded && !appJpeg && !passedOn && !irUvAsked && (f.jpegMode || f.appVariant != 0 || f.deviceVariant != 0))
    needs |= KZ_NEED_CODED_TRANSFER;
  // A rear side of open length is held while the front page is read: the
  // writers of the rear streams grow them as far as the side needs.
  if (f.deviceMethod == kDuplexMethod && f.duplexModeKnown) needs |= DuplexModeNeeds(f.duplexMode);
  return needs;
}

uint32_t JobThreadPlanNumber(const JobPlanFlags &f) {
  uint32_t plan = 0;
  if (f.frontPipeline) plan |= KZ_PLAN_IMAGE_PROCESS;
  if (f.deMuxDuplex) plan |= KZ_PLAN_DE_DUPLEX;
  if (f.duplex) plan |= KZ_PLAN_DUPLEX;
  if (f.continuousDuplex) plan |= KZ_PLAN_CONTINUOUS_DUPLEX;
  if (f.irUv) plan |= KZ_PLAN_IRUV;
  if (f.jpegImageProcess) plan |= KZ_PLAN_JPEG_IMAGE_PROCESS;
  if (f.jpegEncode) plan |= KZ_PLAN_JPEG_ENCODE;
  if (f.deviceJpeg) plan |= KZ_PLAN_DEVICE_JPEG;
  return plan;
}

bool JobPipeTable(uint32_t plan, const JobPipeSizes &z, JobPipeEntry *pipes, unsigned *count) {
  const int64_t sMin = 12 * int64_t(z.transferSize) + 336;
  const int64_t sMax = 20 * int64_t(z.transferSize) + 560;
  const JobPipeEntry frontIo = {KZ_PIPE_FRONT_IO, "Front IO", z.devicePage, z.batchMaximum};
  unsigned n = 0;
  switch (plan) {
    case 0x00:
      pipes[n++] = frontIo;
      break;
    case KZ_PLAN_IMAGE_PROCESS:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      break;
    case KZ_PLAN_DUPLEX:
      pipes[n++] = frontIo;
      // The rear bytes travel as a stream paired with the front packets.
      pipes[n++] = {KZ_PIPE_REAR_IO, "Rear IO", z.applicationPage, z.applicationPage};
      break;
    case KZ_PLAN_DUPLEX | KZ_PLAN_IMAGE_PROCESS:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_REAR_IO, "Rear IO", z.devicePage, z.batchMaximum};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_READ, "Rear Read", z.applicationPage, z.applicationPage};
      break;
    case KZ_PLAN_DUPLEX | KZ_PLAN_DE_DUPLEX:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_READ, "Rear Read", z.applicationPage, z.applicationPage};
      break;
    case KZ_PLAN_DUPLEX | KZ_PLAN_DE_DUPLEX | KZ_PLAN_IMAGE_PROCESS:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_DE_DUPLEX, "Front DeDuplex output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_DE_DUPLEX, "Rear DeDuplex output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_READ, "Rear Read", z.applicationPage, z.applicationPage};
      break;
    // Continuous duplex: the rear stream paired with the one front image;
    // its writer grows the rear pipe for the rear page the application
    // reads after each front page.
    case KZ_PLAN_CONTINUOUS_DUPLEX | KZ_PLAN_DUPLEX:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_REAR_IO, "Rear IO", z.devicePage, z.batchMaximum};
      break;
    case KZ_PLAN_CONTINUOUS_DUPLEX | KZ_PLAN_DUPLEX | KZ_PLAN_IMAGE_PROCESS:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_REAR_IO, "Rear IO", z.devicePage, z.batchMaximum};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_READ, "Rear Read", sMin, sMax};
      break;
    case KZ_PLAN_CONTINUOUS_DUPLEX | KZ_PLAN_DUPLEX | KZ_PLAN_DE_DUPLEX:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_READ, "Rear Read", sMin, sMax};
      break;
    case KZ_PLAN_CONTINUOUS_DUPLEX | KZ_PLAN_DUPLEX | KZ_PLAN_DE_DUPLEX | KZ_PLAN_IMAGE_PROCESS:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_DE_DUPLEX, "Front DeDuplex output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_DE_DUPLEX, "Rear DeDuplex output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_READ, "Rear Read", sMin, z.batchMaximum};
      break;
    case KZ_PLAN_DEVICE_JPEG:
    case KZ_PLAN_DEVICE_JPEG | KZ_PLAN_JPEG_ENCODE:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      break;
    case KZ_PLAN_JPEG_ENCODE:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_JPEG_DECODE_OUT, "Front Jpeg decode output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      break;
    case KZ_PLAN_JPEG_IMAGE_PROCESS | KZ_PLAN_IMAGE_PROCESS:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_JPEG_DECODE_OUT, "Front Jpeg decode output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_FRONT_JPEG_ENCODE_IN, "Front Jpeg encode input", sMin, sMax};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      break;
    case KZ_PLAN_JPEG_ENCODE | KZ_PLAN_DUPLEX:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_REAR_IO, "Rear IO", z.devicePage, z.batchMaximum};
      pipes[n++] = {KZ_PIPE_FRONT_JPEG_DECODE_OUT, "Front Jpeg decode output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_JPEG_DECODE_OUT, "Rear Jpeg decode output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_READ, "Rear Read", sMin, sMax};
      break;
    case KZ_PLAN_JPEG_IMAGE_PROCESS | KZ_PLAN_IMAGE_PROCESS | KZ_PLAN_DUPLEX:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_REAR_IO, "Rear IO", z.devicePage, z.batchMaximum};
      pipes[n++] = {KZ_PIPE_FRONT_JPEG_DECODE_OUT, "Front Jpeg decode output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_FRONT_JPEG_ENCODE_IN, "Front Jpeg encode input", sMin, sMax};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_JPEG_DECODE_OUT, "Rear Jpeg decode output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_JPEG_ENCODE_IN, "Rear Jpeg encode input", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_READ, "Rear Read", sMin, sMax};
      break;
    case KZ_PLAN_DEVICE_JPEG | KZ_PLAN_DUPLEX:
    case KZ_PLAN_DEVICE_JPEG | KZ_PLAN_JPEG_ENCODE | KZ_PLAN_DUPLEX:
      // Each side's own packet stream, decoded side by side.
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_REAR_IO, "Rear IO", z.devicePage, z.batchMaximum};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_READ, "Rear Read", sMin, sMax};
      break;
    case KZ_PLAN_DEVICE_JPEG | KZ_PLAN_JPEG_IMAGE_PROCESS | KZ_PLAN_IMAGE_PROCESS | KZ_PLAN_DUPLEX:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_REAR_IO, "Rear IO", z.devicePage, z.batchMaximum};
      pipes[n++] = {KZ_PIPE_FRONT_JPEG_DECODE_OUT, "Front Jpeg decode output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_JPEG_DECODE_OUT, "Rear Jpeg decode output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_REAR_READ, "Rear Read", sMin, sMax};
      break;
    case KZ_PLAN_IRUV:
      // The holding pipes take a sheet's IR and UV pages until its end.
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_IR_OUT, "DeIRUV output IR", z.devicePage, z.batchMaximum};
      pipes[n++] = {KZ_PIPE_UV_OUT, "DeIRUV output UV", z.devicePage, z.batchMaximum};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      break;
    case KZ_PLAN_IRUV | KZ_PLAN_IMAGE_PROCESS:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_IR_OUT, "DeIRUV output IR", z.devicePage, z.batchMaximum};
      pipes[n++] = {KZ_PIPE_UV_OUT, "DeIRUV output UV", z.devicePage, z.batchMaximum};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      pipes[n++] = {KZ_PIPE_IMAGE_PROCESS_IN, "Image process input", sMin, sMax};
      break;
    case KZ_PLAN_DEVICE_JPEG | KZ_PLAN_JPEG_IMAGE_PROCESS | KZ_PLAN_IMAGE_PROCESS:
      pipes[n++] = frontIo;
      pipes[n++] = {KZ_PIPE_FRONT_JPEG_DECODE_OUT, "Front Jpeg decode output", sMin, sMax};
      pipes[n++] = {KZ_PIPE_FRONT_READ, "Front Read", sMin, sMax};
      break;
    default:
      *count = 0;
      return false;
  }
  *count = n;
  return true;
}

namespace {

bool IsJpegVariant(uint32_t v) { return v >= 3 && v <= 6; }

uint64_t Gcd(uint64_t a, uint64_t b) {
  while (b) {
    const uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// 0 when either is 0 or the result passes 32 bits.
uint64_t Lcm(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  const uint64_t l = a / Gcd(a, b) * b;
  return l > 0xFFFFFFFFull ? 0 : l;
}

bool Mul(uint64_t a, uint64_t b, uint64_t *r) { return !__builtin_mul_overflow(a, b, r); }

JobPlan Failed(JobPlan p, int32_t status, const char *why = nullptr) {
  p.status = status;
  p.refusal = why;
  return p;
}

// The flags of the duplex transfer mode the device told. False with a
// refusal for a mode or a combination this engine does not run.
bool DuplexFlags(const JobPlanInput &in, JobPlan *p, uint64_t bpl) {
  const SCANPARAMETER_UNION &d = in.dev;
  if (d.ScanMethod != kDuplexMethod || !in.duplex.known) return true;
  if (p->jpegMode && p->continuous) {
    p->refusal = "JPEG transfer of a continuous duplex scan";
    return false;
  }
  const uint32_t mode = in.duplex.mode;
  // JPEG sides need a packet stream each (modes 6 and 7) or come as pages
  // of their own (4 and 5): a rear stream paired with the front packets
  // has no place for a stream of another length.
  if (p->jpegMode && mode <= 3) {
    p->refusal = "JPEG transfer of a paired duplex stream";
    return false;
  }
  if (IsCodedVariant(KZ_SCANMODE_VARIANT(d.ScanMode)) && mode <= 3) {
    p->refusal = "JBIG or CCITT transfer of a paired duplex stream";
    return false;
  }
  switch (mode) {
    case 0: p->duplexScan = true; break;
    case 1:
    case 2:
    case 3:
      p->duplexScan = p->deMuxDuplex = true;
      if (mode == 2) p->r2EopStyle = 1;
      if (mode == 3) p->r2EopStyle = 0;
      break;
    case 4:
    case 5:
      // The rear side comes as a device page of its own: one stream of
      // pages, front and rear in turn.
      if (p->continuous) {
        p->refusal = "continuous scan in a duplex mode of separate device pages";
        return false;
      }
      // A multi-feed reported on both sides needs the sheet as one unit:
      // the device is read as in the end-of-file mode.
      if (in.model.multiFeedStyle == 2) p->duplexScan = p->eofDuplexMode = p->eofModeForMultiFeed = true;
      break;
    case 6: p->duplexScan = p->eofDuplexMode = true; break;
    case 7: p->duplexScan = p->vx614DuplexMode = true; break;
    default: p->refusal = "unknown duplex transfer mode"; return false;
  }
  p->continuousDuplex = p->continuous && !in.model.continuousDuplexPages;
  // A continuous duplex scan pairs the rear stream with the front one: the
  // side streams of modes 6 and 7 and a model that keeps sheet pages have
  // no such pairing.
  if (p->continuous && (p->eofDuplexMode || p->vx614DuplexMode)) {
    p->refusal = "continuous scan in a duplex mode of side streams";
    return false;
  }
  if (p->continuous && !p->continuousDuplex) {
    p->refusal = "continuous duplex scan of sheet pages";
    return false;
  }
  p->rearSideOnly = in.app.ScanMethod == 5;
  if (p->deMuxDuplex) {
    uint64_t unit = 0;
    if (in.duplex.deMuxFlag != 1 || !Mul(in.duplex.deMuxLines, bpl, &unit)) unit = 0;
    // Without an interleave unit the stream cannot be split.
    if (unit == 0 || unit > 0x10000000u) {
      p->refusal = "interleaved duplex without an interleave unit";
      return false;
    }
    p->deMuxInformationSize = uint32_t(unit);
  }
  return true;
}

}  // namespace

JobPlan PlanJob(const JobPlanInput &in) {
  JobPlan p;
  const SCANPARAMETER_UNION &a = in.app;
  const SCANPARAMETER_UNION &d = in.dev;
  const JobModelFacts &m = in.model;
  const uint32_t variant = KZ_SCANMODE_VARIANT(d.ScanMode);
  const uint32_t appVariant = KZ_SCANMODE_VARIANT(a.ScanMode);
  p.continuous = (d.CtrlMode & 5u) == 4u;
  p.openLength = d.LineNum == KZ_LINENUM_OPEN_LENGTH;
  p.jpegMode = IsJpegVariant(variant);
  p.deviceJpeg = m.deviceJpeg && !IsJpegVariant(appVariant) && p.jpegMode;
  p.irUv = variant >= 8 && variant <= 10;

  JobPlanFacts f;
  f.frontStages = m.frontStages;
  if (d.ScanMethod == kDuplexMethod && a.ScanMethod == kDuplexMethod) f.rearStages = m.rearStages;
  f.deviceMethod = d.ScanMethod;
  f.appMethod = a.ScanMethod;
  f.deviceVariant = variant;
  f.appVariant = appVariant;
  f.jpegMode = p.jpegMode;
  f.deviceJpeg = p.deviceJpeg;
  f.continuous = p.continuous;
  f.openLength = p.openLength;
  f.irUvChannels = m.irUvChannels;
  f.duplexModeKnown = in.duplex.known;
  f.duplexMode = in.duplex.mode;
  if (const char *why = JobPlanRefusalReason(JobPlanNeeds(f))) return Failed(p, KZ_JOB_PLAN_REFUSED, why);

  const uint64_t bpl = uint64_t(d.PixelNum) * d.BitsPerPixel / 8;
  if (bpl == 0 || d.LineNum == 0 || a.BytesPerLine == 0) return Failed(p, KZ_JOB_PLAN_PARAMETER);
  if (!DuplexFlags(in, &p, bpl)) return Failed(p, KZ_JOB_PLAN_REFUSED, p.refusal);

  // The pipelines: front, rear of a duplex scan; JPEG around them.
  JobPlanFlags pf;
  pf.frontPipeline = m.frontStages != 0;
  const bool rearPipeline = p.duplexScan && m.rearStages != 0;
  p.jpegImageProcess = p.jpegMode && (pf.frontPipeline || rearPipeline);
  p.jpegEncode = m.softwareJpeg && p.jpegMode && !p.jpegImageProcess && (d.CtrlMode & KZ_CTRLMODE_FIXED_LENGTH);
  pf.deMuxDuplex = p.deMuxDuplex;
  pf.duplex = p.duplexScan;
  pf.continuousDuplex = p.continuousDuplex;
  pf.irUv = p.irUv;
  pf.jpegImageProcess = p.jpegImageProcess;
  pf.jpegEncode = p.jpegEncode;
  pf.deviceJpeg = p.deviceJpeg;
  p.plan = JobThreadPlanNumber(pf);

  // Batch-scan limits.
  p.pipeMemoryUsageDivider = p.duplexScan ? 4 : 2;
  if (a.CacheMode == 0 && a.CacheSize >= 1 && a.CacheSize <= 0x20000000u)
    p.hardLimit = p.duplexScan ? a.CacheSize / 2 : a.CacheSize;
  else
    p.hardLimit = 0x8000000;
  p.pageRangeLow = 2;
  p.pageRangeHigh = 4;
  p.disableThreshold = p.hardLimit > 0x100000 ? p.hardLimit - 0x100000 : p.hardLimit;

  // The device page: an open length is estimated at 4 MiB, a continuous
  // page at 14 inches; IR lines carry a byte more per pixel.
  const uint64_t lineBytes = (variant == 8 || variant == 10) ? uint64_t(d.PixelNum) * (d.BitsPerPixel / 8 + 1) : bpl;
  uint64_t device = 0x400000;
  if (!p.openLength) {
    const bool ok = p.continuous ? Mul(lineBytes, 14ull * d.YRes, &device) : Mul(lineBytes, d.LineNum, &device);
    if (!ok || device > uint64_t(INT64_MAX) / 4) return Failed(p, KZ_JOB_PLAN_NO_MEMORY);
  }
  p.deviceImageSize = int64_t(device);
  uint64_t appImage = device;
  if (!p.continuous && !p.openLength && !Mul(a.BytesPerLine, a.LineNum, &appImage))
    return Failed(p, KZ_JOB_PLAN_NO_MEMORY);
  p.applicationImage = appImage;
  const bool unbounded = p.continuous || (p.openLength && (d.ScanMethod != kDuplexMethod || p.continuousDuplex));
  if (appImage > KZ_JOB_PAGE_LIMIT && !unbounded) return Failed(p, KZ_JOB_PLAN_NO_MEMORY);

  // Read sizes.
  uint64_t transfer = m.transferSize;
  const uint64_t lineBoundary = m.lineBoundary ? m.lineBoundary : 1;
  uint64_t readUnit = 0;
  if (variant == 1 || variant == 2)
    readUnit = bpl * Lcm(lineBoundary, 2);
  else if (p.jpegMode)
    readUnit = m.jpegSizeBoundary;
  else if (!Mul(lineBoundary, bpl, &readUnit))
    readUnit = 0;
  if (readUnit == 0 || readUnit > 0xFFFFFFFFull) return Failed(p, KZ_JOB_PLAN_PARAMETER);
  p.apReadUnit = uint32_t(readUnit);
  const uint64_t unit = p.deMuxInformationSize;
  const bool mode3 = d.ScanMethod == kDuplexMethod && in.duplex.known && in.duplex.mode == 3;
  uint64_t blockUnit = readUnit;
  if (p.deMuxDuplex) {
    // Every read holds whole chunk pairs of whole lines.
    if (mode3)
      blockUnit = m.deMuxReadSize ? 2 * unit : Lcm(2 * unit, bpl);
    else
      blockUnit = Lcm(2 * Lcm(readUnit, unit), bpl);
    if (blockUnit == 0 || blockUnit > 0x10000000u) return Failed(p, KZ_JOB_PLAN_PARAMETER);
  }
  uint64_t readBlock = transfer >= blockUnit ? transfer / blockUnit * blockUnit : blockUnit;
  if (p.deMuxDuplex && mode3 && m.deMuxReadSize) readBlock = 2 * unit;
  if (p.deMuxDuplex && transfer < 2 * unit) transfer = 2 * unit;
  if (transfer < readBlock) transfer = readBlock;
  if (transfer * 16 > 0x40000000ull) return Failed(p, KZ_JOB_PLAN_NO_MEMORY);
  p.transferSize = uint32_t(transfer);
  p.readBlockSize = uint32_t(readBlock);
  p.ioBlockSize = 16 * transfer;
  if (p.irUv) p.irUvBufferSize = 3 * transfer;
  if (p.jpegImageProcess || p.jpegEncode || p.deviceJpeg) {
    // Whole 16-line groups of the job's lines, more than one transfer.
    uint64_t group = 0;
    if (!Mul(16, bpl, &group)) return Failed(p, KZ_JOB_PLAN_NO_MEMORY);
    const uint64_t size = transfer < group ? group : (transfer / group + 1) * group;
    if (size > 0x40000000ull) return Failed(p, KZ_JOB_PLAN_NO_MEMORY);
    p.jpegDecodeBufferSize = uint32_t(size);
  }

  // The application buffer: what one block of the read path writes into
  // it, at most 50 MiB of whole lines for a whole-page read.
  p.apBlockSize = in.apBlockSize;
  if (p.apBlockSize == 0 && appImage >= 0x3200000ull) {
    p.apBlockSize = uint32_t(0x3200000u / a.BytesPerLine * a.BytesPerLine);
    p.apBlockSizeLocked = true;
  }
  // A block larger than the page is never filled beyond the page.
  p.apBufferSize = (p.apBlockSize && p.apBlockSize < appImage) ? p.apBlockSize : appImage;
  if (p.apBufferSize == 0) return Failed(p, KZ_JOB_PLAN_PARAMETER);
  if (appVariant >= 1 && appVariant <= 7) {
    p.apFallbackBlockSize = p.readBlockSize;
  } else {
    uint64_t lines = readBlock / a.BytesPerLine;
    if (p.deviceJpeg && lines >= 16) lines -= lines % 16;
    if (lines == 0) lines = 1;
    p.apFallbackBlockSize = uint32_t(lines * a.BytesPerLine);
  }

  // Pipe sizes: the device page with its packet headers (P), the batch
  // maximum (M) and the application page (H).
  int64_t pSize, hSize;
  if (device > KZ_JOB_PAGE_LIMIT) {
    pSize = hSize = int64_t(KZ_JOB_PAGE_LIMIT);
  } else {
    pSize = int64_t(device) + (int64_t(device) / int64_t(transfer) + 12) * 28 + 254;
    const uint64_t h = appImage > KZ_JOB_PAGE_LIMIT ? KZ_JOB_PAGE_LIMIT : appImage;
    hSize = int64_t(h + h / 2);
  }
  int64_t mSize;
  if (!(d.CtrlMode & KZ_CTRLMODE_PAGE_MODE) && !p.openLength) {
    mSize = 4 * pSize;
    // Both sides travel in the one device input pipe.
    if (p.deMuxDuplex) {
      pSize *= 2;
      mSize *= 2;
    }
    if (mSize > p.disableThreshold) mSize = pSize > p.disableThreshold ? pSize : p.disableThreshold;
  } else {
    mSize = hSize > pSize ? hSize : pSize;
  }
  p.pipeSizes.devicePage = pSize;
  p.pipeSizes.batchMaximum = mSize;
  p.pipeSizes.applicationPage = hSize;
  p.pipeSizes.transferSize = p.transferSize;
  if (!JobPipeTable(p.plan, p.pipeSizes, p.pipes, &p.pipeCount))
    return Failed(p, KZ_JOB_PLAN_REFUSED, "thread plan without a pipe set");
  return p;
}

const char *JobPlanRefusalReason(uint32_t needs) {
  for (unsigned i = 0; i < kJobPlanRefusalCount; ++i)
    if (needs & kJobPlanRefusals[i].need) return kJobPlanRefusals[i].reason;
  return nullptr;
}

}  // namespace kz
