// The software image pipeline: an ordered chain of line-processing stages
// that converts the image data of one scan side between the device and the
// JPEG encoder or the application. Model classes choose the stages and fill
// their parameter blocks; job start builds one pipeline per side from that
// list; the image-processing thread pushes each block of lines through it.
// The stage kinds and parameter blocks are in CImageProcessRecords.h.
#ifndef KZ_CIMAGEPROCESS_H
#define KZ_CIMAGEPROCESS_H

#include <stddef.h>
#include <stdint.h>

#include "engine/CImageProcessRecords.h"

namespace kz {

// ---- stage records and tables --------------------------------------------------

// One stage of a pipeline.
struct CImageProcess_StageInformation {
  void *pParameter;              // the stage's own copy of its parameter block
  void *pPrivate;                // made by Init, released by the pipeline
  uint32_t dwInputLength;        // set by the pipeline before each Do
  const uint8_t *pInput;
  uint32_t dwOutputBufferSize;   // capacity behind pOutput
  uint32_t dwOutputLength;
  uint8_t *pOutput;              // pOutputBuffer rounded up to 16 bytes
  uint8_t *pOutputBuffer;        // as allocated
  int32_t lError;                // 0 or a negative status code
};
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(CImageProcess_StageInformation) == 64, "size");
static_assert(offsetof(CImageProcess_StageInformation, dwInputLength) == 16, "offset");
static_assert(offsetof(CImageProcess_StageInformation, pInput) == 24, "offset");
static_assert(offsetof(CImageProcess_StageInformation, dwOutputBufferSize) == 32, "offset");
static_assert(offsetof(CImageProcess_StageInformation, pOutput) == 40, "offset");
static_assert(offsetof(CImageProcess_StageInformation, lError) == 56, "offset");
#endif

typedef void (*CImageProcess_StageFunction)(CImageProcess_StageInformation *pStage);

// One row of the kind table (Terminate may be null).
struct CImageProcess_Function {
  uint32_t dwImageProcessType;
  uint32_t dwParameterLength;
  CImageProcess_StageFunction Init;
  CImageProcess_StageFunction Reset;
  CImageProcess_StageFunction Do;
  CImageProcess_StageFunction Terminate;
};

// The kind table, in table order, ended by a row of kind 0xFFFF.
extern const CImageProcess_Function CImageProcess_FunctionTable[];

// Stage names for logs, ended by kind 0xFFFF with an empty name.
struct CImageProcess_StageName {
  uint32_t dwImageProcessType;
  char szName[64];
};
extern const CImageProcess_StageName CImageProcess_StageNameTable[];
// The name of a kind, or null for a kind without a name.
const char *CImageProcess_GetStageName(uint32_t kind);
// Logs a stage list: each stage's name, then its parameter fields, one
// " -> field : value" line each (doubles as "%.3f").
void DumpImageProcessVariables(unsigned level, uint32_t count, const CImageProcess_InitializeParameter *list);
// The parameter lines of one stage, each handed to emit (nothing for a
// kind without a parameter block, or without a block).
void ImageProcessParameterLines(uint32_t kind, const void *parameter, void (*emit)(void *context, const char *line),
                                void *context);

// The 16 built-in 8 x 8 halftone threshold patterns (row = line, column = pixel).
extern const uint8_t CImageProcess_HalftoneTable[16][64];

// ---- the pipeline ---------------------------------------------------------------
class CImageProcess {
 public:
  CImageProcess();
  ~CImageProcess();
  CImageProcess(const CImageProcess &) = delete;
  CImageProcess &operator=(const CImageProcess &) = delete;

  // Builds the stages of the list in order. On false the last error says why
  // (-2005 unknown kind or impossible geometry, -2006 no memory).
  bool Initialize(uint32_t count, const CImageProcess_InitializeParameter *list);
  // Start of a new page: every stage's Reset in order.
  bool Reset();
  // Runs one block of whole lines through every stage. The output stays
  // valid until the next Process, Reset or destruction.
  bool Process(const uint8_t *in, uint32_t length, const uint8_t *&out, uint32_t &outLength);
  // The output of stage index of the last Process.
  bool GetStageResult(uint32_t index, uint32_t &length, const uint8_t *&data) const;

  int32_t GetLastError() const { return lLastError; }
  uint32_t GetStageCount() const { return dwStageCount; }

  // Makes the stage's output buffer hold length bytes (plus 32 bytes of
  // slack, 16-byte aligned); buffers only grow.
  static bool ResizeStageBuffer(CImageProcess_StageInformation *pStage, uint64_t length);

  // ---- stage kinds (Init, Reset, Do, Terminate) ----
#define KZ_IMAGEPROCESS_STAGE(stem)                                 \
  static void Init##stem(CImageProcess_StageInformation *pStage);  \
  static void Reset##stem(CImageProcess_StageInformation *pStage); \
  static void Do##stem(CImageProcess_StageInformation *pStage);
  KZ_IMAGEPROCESS_STAGE(C24ToC48)
  KZ_IMAGEPROCESS_STAGE(C24ToG16)
  KZ_IMAGEPROCESS_STAGE(C24ToG8)
  KZ_IMAGEPROCESS_STAGE(G8ToG16)
  KZ_IMAGEPROCESS_STAGE(G8ToLineart)
  KZ_IMAGEPROCESS_STAGE(G8ToHalftone)
  KZ_IMAGEPROCESS_STAGE(G8ToErrorDiffusion)
  KZ_IMAGEPROCESS_STAGE(R2YCCToC24)
  KZ_IMAGEPROCESS_STAGE(C24ToR2YCC)
  KZ_IMAGEPROCESS_STAGE(VexmoorColorPack)
  KZ_IMAGEPROCESS_STAGE(BiLinearScale)
  KZ_IMAGEPROCESS_STAGE(NearestScale)
  KZ_IMAGEPROCESS_STAGE(HighQualityScaleUp)
  KZ_IMAGEPROCESS_STAGE(CutImage)
  KZ_IMAGEPROCESS_STAGE(LineDifference)
  KZ_IMAGEPROCESS_STAGE(BackgroundColorUnpack)
  KZ_IMAGEPROCESS_STAGE(SWGamma)
  KZ_IMAGEPROCESS_STAGE(PevrelYCC422ToC24)
  KZ_IMAGEPROCESS_STAGE(PevrelYCC422ToTrueGray)
  KZ_IMAGEPROCESS_STAGE(PevrelCisPack)
  KZ_IMAGEPROCESS_STAGE(WendrakeRgbCisPack)
  KZ_IMAGEPROCESS_STAGE(HorizontalMirror)
  KZ_IMAGEPROCESS_STAGE(LeftRightPadding)
  KZ_IMAGEPROCESS_STAGE(ModifyWidth)
  KZ_IMAGEPROCESS_STAGE(NoProcessing)
#undef KZ_IMAGEPROCESS_STAGE
  static void InitColorToGray(CImageProcess_StageInformation *pStage);
  static void TerminateG8ToErrorDiffusion(CImageProcess_StageInformation *pStage);
  static void TerminateBiLinearScale(CImageProcess_StageInformation *pStage);
  static void TerminateNearestScale(CImageProcess_StageInformation *pStage);
  static void TerminateCutImage(CImageProcess_StageInformation *pStage);
  static void TerminateLineDifference(CImageProcess_StageInformation *pStage);

 private:
  void Release();

  uint32_t dwStageCount;
  CImageProcess_StageInformation *pStages;
  uint8_t *pParameterBlock;     // copies of all parameter blocks, back to back
  uint32_t *pFunctionIndex;     // row index per stage
  uint32_t dwInitializedCount;  // stages whose Init was called
  int32_t lLastError;
};

}  // namespace kz

#endif
