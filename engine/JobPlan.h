// What a job asks of the engine that this build does not run, and the
// reason the job start gives when it refuses such a job: the job's facts
// give a set of needs, and the first row of the refusal table that the set
// holds names the reason. Pure: no device, no job.
#ifndef KZ_JOBPLAN_H
#define KZ_JOBPLAN_H

#include <stdint.h>

#include "kzlld.h"

namespace kz {

// The facts of a job that decide whether the engine runs it.
struct JobPlanFacts {
  uint32_t frontStages = 0;   // software image stages of the front side
  uint32_t rearStages = 0;    // of the rear side (read for a duplex device scan)
  uint32_t deviceMethod = 0;  // scan method sent to the device
  uint32_t appMethod = 0;     // scan method the application asked for
  uint32_t deviceVariant = 0; // scan-mode variant sent to the device
  uint32_t appVariant = 0;    // scan-mode variant the application asked for
  bool jpegMode = false;      // the device transfers JPEG
  bool deviceJpeg = false;    // ... for a raw request: the engine decodes it
  bool continuous = false;
  bool openLength = false;
  bool irUvChannels = false;  // the model marks the infrared channels in the window
  // The device's duplex transfer mode, once the device told it.
  bool duplexModeKnown = false;
  uint32_t duplexMode = 0;
};

enum JobNeed : uint32_t {
  KZ_NEED_FRONT_STAGES = 1u << 0,
  KZ_NEED_ONE_SIDE_OF_DUPLEX = 1u << 1,
  KZ_NEED_REAR_STAGES = 1u << 2,
  KZ_NEED_DUPLEX_WITHOUT_DEVICE = 1u << 3,
  KZ_NEED_CODED_TRANSFER = 1u << 4,  // JPEG, YCC, JBIG, CCITT or IR/UV
  KZ_NEED_UNKNOWN_DUPLEX_MODE = 1u << 5,
  KZ_NEED_IR_UV = 1u << 6,  // IR/UV other than normal, IR and UV pages of single sides
};

struct JobPlanRefusal {
  uint32_t need;
  const char *reason;
};

// Thread plan bits: which workers and pipes the job has.
enum JobThreadPlan : uint32_t {
  KZ_PLAN_IMAGE_PROCESS = 0x01,     // image-processing thread
  KZ_PLAN_DE_DUPLEX = 0x02,         // de-duplex thread
  KZ_PLAN_DUPLEX = 0x04,            // rear pipes
  KZ_PLAN_CONTINUOUS_DUPLEX = 0x08, // rear pipes sized for continuous duplex
  KZ_PLAN_IRUV = 0x10,              // IR/UV split thread
  KZ_PLAN_JPEG_IMAGE_PROCESS = 0x20,
  KZ_PLAN_JPEG_ENCODE = 0x40,
  KZ_PLAN_DEVICE_JPEG = 0x80,
};

// The facts the plan number is made of.
struct JobPlanFlags {
  bool frontPipeline = false;
  bool deMuxDuplex = false;
  bool duplex = false;
  bool continuousDuplex = false;
  bool irUv = false;
  bool jpegImageProcess = false;
  bool jpegEncode = false;
  bool deviceJpeg = false;
};
uint32_t JobThreadPlanNumber(const JobPlanFlags &flags);

// Where a pipe of the plan sits in the job.
enum JobPipeRole : uint32_t {
  KZ_PIPE_FRONT_IO,    // the device read thread's output
  KZ_PIPE_REAR_IO,     // its rear stream
  KZ_PIPE_FRONT_READ,  // the application side's front input
  KZ_PIPE_REAR_READ,
  KZ_PIPE_FRONT_DE_DUPLEX,  // the de-duplex thread's outputs where the
  KZ_PIPE_REAR_DE_DUPLEX,   // image-processing thread reads them
  KZ_PIPE_FRONT_JPEG_DECODE_OUT,  // the JPEG decode thread's output to another worker
  KZ_PIPE_FRONT_JPEG_ENCODE_IN,   // the image-processing thread's output to the JPEG encode thread
  KZ_PIPE_REAR_JPEG_DECODE_OUT,   // the rear side's JPEG decode output to another worker
  KZ_PIPE_REAR_JPEG_ENCODE_IN,    // the rear image-processing output to the JPEG encode thread
  KZ_PIPE_IR_OUT,                 // the IR/UV split thread's holding pipes of a sheet's
  KZ_PIPE_UV_OUT,                 // IR and UV pages
  KZ_PIPE_IMAGE_PROCESS_IN,       // the split thread's sheet stream to the image-processing thread
};

struct JobPipeEntry {
  JobPipeRole role;
  const char *name;
  int64_t minimum;
  int64_t maximum;
};

// The sizes the pipes are made of: the device-side page (P), the batch
// maximum (M), the application-side page (H) and the transfer size.
struct JobPipeSizes {
  int64_t devicePage = 0;
  int64_t batchMaximum = 0;
  int64_t applicationPage = 0;
  uint32_t transferSize = 0;
};

constexpr unsigned KZ_PLAN_PIPES_MAX = 8;

// The pipes of a plan in creation order (the front read pipe is the
// front IO pipe when the plan lists none). False for a plan this engine
// has no pipe set for.
bool JobPipeTable(uint32_t plan, const JobPipeSizes &sizes, JobPipeEntry *pipes, unsigned *count);

// ---- the whole plan of a job ----

// What the model tells the plan.
struct JobModelFacts {
  uint32_t transferSize = 0;      // GetTransferSize
  uint32_t lineBoundary = 1;      // GetLineBoundary
  uint32_t jpegSizeBoundary = 0;  // GetJPEGSizeBoundary
  bool deMuxReadSize = false;     // the de-multiplex block is the read size
  bool continuousDuplexPages = false;  // continuous duplex keeps sheet pages
  bool softwareJpeg = false;
  bool deviceJpeg = false;
  bool irUvChannels = false;      // marks the infrared channels in the window
  uint32_t multiFeedStyle = 0;    // GetDuplexMultiFeedStyle
  uint32_t frontStages = 0;       // software stage counts of each side
  uint32_t rearStages = 0;
  uint32_t irUvStages = 0;
};

// What the device told of its duplex transfer, once it did.
struct JobDuplexInfo {
  bool known = false;
  uint32_t mode = 0;
  uint8_t deMuxFlag = 0;
  uint32_t deMuxLines = 0;
};

struct JobPlanInput {
  JobModelFacts model;
  SCANPARAMETER_UNION app{};  // what the application asked
  SCANPARAMETER_UNION dev{};  // what goes to the device
  JobDuplexInfo duplex;
  uint32_t apBlockSize = 0;   // the application's block size (0: whole page)
};

// Everything the job start carries out: flags, plan, sizes and pipes. A
// status other than 0 fails the start; with KZ_JOB_PLAN_REFUSED the reason
// names what this engine does not run.
struct JobPlan {
  int32_t status = 0;
  const char *refusal = nullptr;
  // job flags
  bool continuous = false;
  bool openLength = false;
  bool jpegMode = false;
  bool deviceJpeg = false;
  bool irUv = false;
  bool duplexScan = false;
  bool deMuxDuplex = false;
  bool eofDuplexMode = false;
  bool vx614DuplexMode = false;
  bool continuousDuplex = false;
  bool rearSideOnly = false;
  bool eofModeForMultiFeed = false;  // modes 4 and 5 read as mode 6 (multi-feed style 2)
  int r2EopStyle = -1;  // forced by the duplex mode: 0 or 1; -1 keeps the model's
  bool jpegImageProcess = false;
  bool jpegEncode = false;
  uint32_t deMuxInformationSize = 0;
  uint32_t plan = 0;
  // batch-scan limits
  uint32_t pipeMemoryUsageDivider = 0;
  int64_t hardLimit = 0;
  uint32_t pageRangeLow = 0;
  uint32_t pageRangeHigh = 0;
  int64_t disableThreshold = 0;
  // sizes
  int64_t deviceImageSize = 0;
  uint64_t applicationImage = 0;
  uint32_t transferSize = 0;
  uint32_t apReadUnit = 0;
  uint32_t readBlockSize = 0;
  uint32_t jpegDecodeBufferSize = 0;
  uint64_t irUvBufferSize = 0;     // the split thread's input, IR and UV lines: 3 x the transfer size
  uint64_t ioBlockSize = 0;        // the one device-side block: 16 x the transfer size
  uint32_t apBlockSize = 0;        // the application block size the job uses
  bool apBlockSizeLocked = false;  // ... fixed by the plan for the job
  uint64_t apBufferSize = 0;
  uint32_t apFallbackBlockSize = 0;  // the block size when that buffer cannot be had
  JobPipeSizes pipeSizes;
  JobPipeEntry pipes[KZ_PLAN_PIPES_MAX] = {};
  unsigned pipeCount = 0;
};

constexpr int32_t KZ_JOB_PLAN_REFUSED = -2005;
constexpr int32_t KZ_JOB_PLAN_NO_MEMORY = -2006;
constexpr int32_t KZ_JOB_PLAN_PARAMETER = -2005;
// Larger application or device pages are not held.
constexpr uint64_t KZ_JOB_PAGE_LIMIT = 150000000000ull;

// Pure: the same input gives the same plan; every size is in 64 bits and
// checked before it is narrowed.
JobPlan PlanJob(const JobPlanInput &in);

// In the order the job start checks them.
extern const JobPlanRefusal kJobPlanRefusals[];
extern const unsigned kJobPlanRefusalCount;

// The needs this engine does not run (0: it runs the job).
uint32_t JobPlanNeeds(const JobPlanFacts &facts);
// The reason of the first refusal row the needs hold, or null.
const char *JobPlanRefusalReason(uint32_t needs);

}  // namespace kz

#endif
