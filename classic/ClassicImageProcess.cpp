// The classic pipeline runner over the shared stage code.
#include "ClassicImageProcess.h"

#include <stdlib.h>
#include <string.h>

#include "KzDrvStatus.h"
#include "device/KzStatus.h"
#include "engine/CImageProcess.h"

namespace classic {

namespace {

// The kinds of the classic table, in table order; there is no kind 0x23.
const uint32_t kClassicKinds[] = {
    kz::IMAGEPROCESS_C24ToC48,        kz::IMAGEPROCESS_C24ToG16,           kz::IMAGEPROCESS_C24ToG8,
    kz::IMAGEPROCESS_G8ToG16,         kz::IMAGEPROCESS_G8ToLineart,        kz::IMAGEPROCESS_G8ToHalftone,
    kz::IMAGEPROCESS_G8ToErrorDiffusion, kz::IMAGEPROCESS_R2YCCToC24,      kz::IMAGEPROCESS_C24ToR2YCC,
    kz::IMAGEPROCESS_VexmoorColorPack, kz::IMAGEPROCESS_BiLinearScale,     kz::IMAGEPROCESS_NearestScale,
    kz::IMAGEPROCESS_HighQualityScaleUp, kz::IMAGEPROCESS_CutImage,        kz::IMAGEPROCESS_LineDifference,
    kz::IMAGEPROCESS_BackgroundColorUnpack, kz::IMAGEPROCESS_SWGamma,      kz::IMAGEPROCESS_PevrelYCC422ToC24,
    kz::IMAGEPROCESS_PevrelYCC422ToTrueGray, kz::IMAGEPROCESS_PevrelCisPack, kz::IMAGEPROCESS_WendrakeRgbCisPack,
    kz::IMAGEPROCESS_HorizontalMirror, kz::IMAGEPROCESS_LeftRightPadding,  kz::IMAGEPROCESS_NoProcessing,
};

// These three kinds are the ones whose caller record has its own classic layout; RecordLength and
// Initialize both branch on this test, so the size read and the conversion stay in step.
bool IsScaleKind(uint32_t kind) {
  return kind == kz::IMAGEPROCESS_BiLinearScale || kind == kz::IMAGEPROCESS_NearestScale ||
         kind == kz::IMAGEPROCESS_HighQualityScaleUp;
}

// Kinds whose memory failure is reported as 123/0.
bool ReportsUnknownOnMemory(uint32_t kind) {
  return kind == kz::IMAGEPROCESS_R2YCCToC24 || kind == kz::IMAGEPROCESS_PevrelYCC422ToC24 ||
         kind == kz::IMAGEPROCESS_PevrelCisPack || kind == kz::IMAGEPROCESS_WendrakeRgbCisPack;
}

// The row of the shared table for a kind of the classic table, or -1.
int SharedRow(uint32_t kind) {
  // A kind must pass two gates: it has to be in kClassicKinds, and the shared table must have a
  // row for it. A kind that only the shared table knows is refused here with -1.
  bool classic = false;
  for (uint32_t k : kClassicKinds) classic = classic || k == kind;
  if (!classic) return -1;
  // The shared table has no stored length; the scan relies on its IMAGEPROCESS_TableEnd row to
  // stop.
  for (int row = 0; kz::CImageProcess_FunctionTable[row].dwImageProcessType != kz::IMAGEPROCESS_TableEnd; ++row)
    if (kz::CImageProcess_FunctionTable[row].dwImageProcessType == kind) return row;
  return -1;
}

// Length of the application's parameter record of a kind.
uint32_t RecordLength(uint32_t kind, int row) {
  return IsScaleKind(kind) ? uint32_t(sizeof(CImageProcess_Parameter_Scale))
                           : kz::CImageProcess_FunctionTable[row].dwParameterLength;
}

// The stored (shared-form) record of a kind.
uint32_t StoredLength(int row) { return kz::CImageProcess_FunctionTable[row].dwParameterLength; }

// The classic scale record in the shared form the scaling code reads.
void ToSharedScale(const CImageProcess_Parameter_Scale &c, kz::CImageProcess_Parameter_Scale *s) {
  memset(s, 0, sizeof *s);
  s->dwSrcWidth = c.dwSrcWidth;
  s->dwSrcLength = c.dwSrcLength;
  s->dwDestWidth = c.dwDestWidth;
  s->dwDestLength = c.dwDestLength;
  s->dwYRateFraction[0] = c.dwYRateFraction[0];
  s->dwYRateFraction[1] = c.dwYRateFraction[1];
  // Colour wins over lineart: blColor gives 24 whatever blLineart holds, lineart alone gives 1,
  // and neither flag gives 8.
  s->dwBitsPerPixel = c.blColor ? 24 : (c.blLineart ? 1 : 8);
  s->blYRateFraction = c.blYByRate ? 1 : 0;
}

// Builds the temporary record that the shared stage code works on. Only pointers are copied, so
// both records refer to the same parameter, private and output memory.
void ToShared(const CImageProcess_StageInformation &c, kz::CImageProcess_StageInformation *s) {
  s->pParameter = c.pParameter;
  s->pPrivate = c.pPrivate;
  s->dwInputLength = c.dwInputLength;
  s->pInput = c.pInput;
  s->dwOutputBufferSize = c.dwOutputBufferSize;
  s->dwOutputLength = c.dwOutputLength;
  s->pOutput = c.pOutput;
  s->pOutputBuffer = c.pOutputBuffer;
  // Cleared before each call, so an error seen by FromShared comes from that call and not from an
  // earlier one.
  s->lError = 0;
}

// Carries back what a stage may have changed, including its private and output buffer pointers;
// without this they would be lost with the temporary record. Input and parameter fields are not
// copied back. The single shared error becomes a short/long pair: KZ_NO_MEMORY gives
// KZ_S_NO_MEMORY_FRONT/KZ_L_NO_MEMORY for G8ToG16, but KZ_S_UNKNOWN/0 for R2YCCToC24.
void FromShared(const kz::CImageProcess_StageInformation &s, uint32_t kind, CImageProcess_StageInformation *c) {
  c->pPrivate = s.pPrivate;
  c->dwOutputBufferSize = s.dwOutputBufferSize;
  c->dwOutputLength = s.dwOutputLength;
  c->pOutput = s.pOutput;
  c->pOutputBuffer = s.pOutputBuffer;
  c->lShortStatus = c->lLongStatus = 0;
  if (s.lError == 0) return;
  if (s.lError == kz::KZ_PARAMETER_ERROR) {
    c->lShortStatus = KZ_S_PARAMETER;
    c->lLongStatus = KZ_L_PARAMETER;
  } else if (s.lError == kz::KZ_NO_MEMORY && !ReportsUnknownOnMemory(kind)) {
    c->lShortStatus = KZ_S_NO_MEMORY_FRONT;
    c->lLongStatus = KZ_L_NO_MEMORY;
  } else {
    c->lShortStatus = KZ_S_UNKNOWN;
    c->lLongStatus = 0;
  }
}

}  // namespace

// Uses the same lookup as Initialize, so the two agree on which kinds exist.
bool CImageProcess::HasStageKind(uint32_t kind) { return SharedRow(kind) >= 0; }

CImageProcess::CImageProcess() = default;

CImageProcess::~CImageProcess() { Release(); }

void CImageProcess::Fail(int32_t shortCode, int32_t longCode) {
  lLastShortStatus = shortCode;
  lLastLongStatus = longCode;
}

// Returns the object to the empty state and can be called repeatedly. Only the first
// dwInitializedCount stages are terminated, as later ones never reached Init. The last status is
// left alone, so a caller can still read it.
void CImageProcess::Release() {
  if (pStages) {
    for (uint32_t i = 0; i < dwInitializedCount; ++i) {
      CImageProcess_StageInformation *c = &pStages[i];
      const kz::CImageProcess_Function &row = kz::CImageProcess_FunctionTable[pFunctionIndex[i]];
      if (row.Terminate) {
        kz::CImageProcess_StageInformation s = {};
        ToShared(*c, &s);
        row.Terminate(&s);
      }
      // Terminate worked on the copy s, and its changes are not copied back. The two blocks freed
      // here are those recorded in c, so Terminate must not free them itself.
      free(c->pPrivate);
      free(c->pOutputBuffer);
    }
  }
  free(pStages);
  free(pParameterBlock);
  free(pFunctionIndex);
  pStages = nullptr;
  pParameterBlock = nullptr;
  pFunctionIndex = nullptr;
  dwStageCount = dwInitializedCount = 0;
}

// Runs Init (0), Reset (1) or Do (2) of a stage through the shared code.
bool CImageProcess::Run(uint32_t index, int which) {
  // The status is stored only on failure; a later success does not clear it, and Initialize is
  // what resets it to 0/0.
  CImageProcess_StageInformation *c = &pStages[index];
  const kz::CImageProcess_Function &row = kz::CImageProcess_FunctionTable[pFunctionIndex[index]];
  kz::CImageProcess_StageInformation s = {};
  ToShared(*c, &s);
  (which == 0 ? row.Init : which == 1 ? row.Reset : row.Do)(&s);
  FromShared(s, row.dwImageProcessType, c);
  if (c->lShortStatus == 0) return true;
  Fail(c->lShortStatus, c->lLongStatus);
  return false;
}

bool CImageProcess::Initialize(uint32_t count, const CImageProcess_InitializeParameter *list) {
  Release();
  dwFlags = 0;
  Fail(0, 0);
  // An empty list is valid and leaves both counts at 0, which makes Process hand its input
  // straight through.
  if (count == 0) return true;
  if (!list || count > kz::IMAGEPROCESS_MAX_STAGES) {
    Fail(KZ_S_PARAMETER, KZ_L_PARAMETER);
    return false;
  }
  pStages = static_cast<CImageProcess_StageInformation *>(calloc(count, sizeof(CImageProcess_StageInformation)));
  pFunctionIndex = static_cast<uint32_t *>(calloc(count, sizeof(uint32_t)));
  if (!pStages || !pFunctionIndex) {
    Release();
    Fail(KZ_S_NO_MEMORY_FRONT, KZ_L_NO_MEMORY);
    return false;
  }
  dwStageCount = count;
  size_t total = 0;
  // The first pass checks the whole list and adds up the stored sizes before any Init runs, so a
  // bad entry at the end is refused without starting the stages ahead of it.
  for (uint32_t i = 0; i < count; ++i) {
    const int row = SharedRow(list[i].dwImageProcessType);
    if (row < 0 || !list[i].pParameter) {
      Fail(KZ_S_PARAMETER, KZ_L_PARAMETER);
      return false;
    }
    pFunctionIndex[i] = uint32_t(row);
    total += StoredLength(row);
  }
  // malloc(0) may return null, which would look like a memory failure; at least one byte is
  // requested.
  pParameterBlock = static_cast<uint8_t *>(malloc(total ? total : 1));
  if (!pParameterBlock) {
    Fail(KZ_S_NO_MEMORY_FRONT, KZ_L_NO_MEMORY);
    return false;
  }
  size_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int row = int(pFunctionIndex[i]);
    const uint32_t kind = list[i].dwImageProcessType;
    CImageProcess_StageInformation *c = &pStages[i];
    memset(c, 0, sizeof *c);
    c->dwFlags = dwFlags;
    // All stages share one block, laid out in list order. With stored lengths of 40 and 16, stage
    // 0 starts at 0 and stage 1 at 40. Release frees the block once, after the stages are
    // terminated.
    c->pParameter = pParameterBlock + offset;
    if (IsScaleKind(kind)) {
      CImageProcess_Parameter_Scale record;
      memcpy(&record, list[i].pParameter, RecordLength(kind, row));
      ToSharedScale(record, static_cast<kz::CImageProcess_Parameter_Scale *>(c->pParameter));
    } else {
      memcpy(c->pParameter, list[i].pParameter, StoredLength(row));
    }
    offset += StoredLength(row);
    // Counted before Init runs, so that Release also cleans up a stage whose Init failed partway.
    // If stage 1 of three fails, the count is 2 and stage 2 is never terminated.
    dwInitializedCount = i + 1;
    if (!Run(i, 0)) return false;
  }
  return true;
}

bool CImageProcess::Reset() {
  // The counts differ when Initialize stopped before reaching its last stage. This return leaves
  // the status Initialize recorded.
  if (dwInitializedCount != dwStageCount) return false;
  for (uint32_t i = 0; i < dwStageCount; ++i)
    if (!Run(i, 1)) return false;
  return true;
}

bool CImageProcess::Process(const uint8_t *in, uint32_t length, const uint8_t *&out, uint32_t &outLength) {
  out = nullptr;
  outLength = 0;
  if (dwInitializedCount != dwStageCount) return false;
  // Each stage reads the previous stage's output in place, without a copy. With no stages, out is
  // the caller's own input pointer, so the result must not outlive that buffer.
  const uint8_t *data = in;
  uint32_t size = length;
  for (uint32_t i = 0; i < dwStageCount; ++i) {
    CImageProcess_StageInformation *c = &pStages[i];
    c->pInput = data;
    c->dwInputLength = size;
    // Cleared so that a length from the previous call cannot pass for this one's.
    c->dwOutputLength = 0;
    if (!Run(i, 2)) return false;
    data = c->pOutput;
    size = c->dwOutputLength;
  }
  out = data;
  outLength = size;
  return true;
}

// Gives a stage's output as its own last run left it, and refuses a stage whose last run failed.
// The data is not copied: the next Process may overwrite it, and Release frees the stage's output
// buffer.
bool CImageProcess::GetStageResult(uint32_t index, uint32_t &length, const uint8_t *&data) const {
  if (index < dwInitializedCount && index < dwStageCount && pStages[index].lShortStatus == 0) {
    length = pStages[index].dwOutputLength;
    data = pStages[index].pOutput;
    return true;
  }
  length = 0;
  data = nullptr;
  return false;
}

}  // namespace classic
