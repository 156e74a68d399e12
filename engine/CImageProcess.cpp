// The image pipeline framework: kind table, stage records, calling order and
// stage buffers.
#include "engine/CImageProcess.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "device/KzStatus.h"
#include "engine/CImageProcess_Internal.h"
#include "log/DbgPrint.h"

namespace kz {

// Each row gives a kind, the byte length of its parameter block, and its Init, Reset, Do and
// Terminate functions. Initialize copies exactly that many bytes from the caller, so the length
// must match the packed block of the kind. Terminate may be null; the other three are called
// unchecked. Only 0xFFFF ends the search, while 0xFFFE is an ordinary kind that can be run.
const CImageProcess_Function CImageProcess_FunctionTable[] = {
    {0x04, 4, CImageProcess::InitC24ToC48, CImageProcess::ResetC24ToC48, CImageProcess::DoC24ToC48, nullptr},
    {0x05, 40, CImageProcess::InitC24ToG16, CImageProcess::ResetC24ToG16, CImageProcess::DoC24ToG16, nullptr},
    {0x06, 40, CImageProcess::InitC24ToG8, CImageProcess::ResetC24ToG8, CImageProcess::DoC24ToG8, nullptr},
    {0x0C, 4, CImageProcess::InitG8ToG16, CImageProcess::ResetG8ToG16, CImageProcess::DoG8ToG16, nullptr},
    {0x0D, 8, CImageProcess::InitG8ToLineart, CImageProcess::ResetG8ToLineart, CImageProcess::DoG8ToLineart, nullptr},
    {0x0E, 72, CImageProcess::InitG8ToHalftone, CImageProcess::ResetG8ToHalftone, CImageProcess::DoG8ToHalftone, nullptr},
    {0x0F, 4, CImageProcess::InitG8ToErrorDiffusion, CImageProcess::ResetG8ToErrorDiffusion, CImageProcess::DoG8ToErrorDiffusion, CImageProcess::TerminateG8ToErrorDiffusion},
    {0x10, 1064, CImageProcess::InitR2YCCToC24, CImageProcess::ResetR2YCCToC24, CImageProcess::DoR2YCCToC24, nullptr},
    {0x11, 32, CImageProcess::InitC24ToR2YCC, CImageProcess::ResetC24ToR2YCC, CImageProcess::DoC24ToR2YCC, nullptr},
    {0x12, 4, CImageProcess::InitVexmoorColorPack, CImageProcess::ResetVexmoorColorPack, CImageProcess::DoVexmoorColorPack, nullptr},
    {0x13, 32, CImageProcess::InitBiLinearScale, CImageProcess::ResetBiLinearScale, CImageProcess::DoBiLinearScale, CImageProcess::TerminateBiLinearScale},
    {0x14, 32, CImageProcess::InitNearestScale, CImageProcess::ResetNearestScale, CImageProcess::DoNearestScale, CImageProcess::TerminateNearestScale},
    {0x15, 32, CImageProcess::InitHighQualityScaleUp, CImageProcess::ResetHighQualityScaleUp, CImageProcess::DoHighQualityScaleUp, nullptr},
    {0x16, 20, CImageProcess::InitCutImage, CImageProcess::ResetCutImage, CImageProcess::DoCutImage, CImageProcess::TerminateCutImage},
    {0x17, 16, CImageProcess::InitLineDifference, CImageProcess::ResetLineDifference, CImageProcess::DoLineDifference, CImageProcess::TerminateLineDifference},
    {0x1A, 4, CImageProcess::InitBackgroundColorUnpack, CImageProcess::ResetBackgroundColorUnpack, CImageProcess::DoBackgroundColorUnpack, nullptr},
    {0x1C, 776, CImageProcess::InitSWGamma, CImageProcess::ResetSWGamma, CImageProcess::DoSWGamma, nullptr},
    {0x1D, 1064, CImageProcess::InitPevrelYCC422ToC24, CImageProcess::ResetPevrelYCC422ToC24, CImageProcess::DoPevrelYCC422ToC24, nullptr},
    {0x1E, 264, CImageProcess::InitPevrelYCC422ToTrueGray, CImageProcess::ResetPevrelYCC422ToTrueGray, CImageProcess::DoPevrelYCC422ToTrueGray, nullptr},
    {0x1F, 28, CImageProcess::InitPevrelCisPack, CImageProcess::ResetPevrelCisPack, CImageProcess::DoPevrelCisPack, nullptr},
    {0x20, 32, CImageProcess::InitWendrakeRgbCisPack, CImageProcess::ResetWendrakeRgbCisPack, CImageProcess::DoWendrakeRgbCisPack, nullptr},
    {0x21, 8, CImageProcess::InitHorizontalMirror, CImageProcess::ResetHorizontalMirror, CImageProcess::DoHorizontalMirror, nullptr},
    {0x22, 16, CImageProcess::InitLeftRightPadding, CImageProcess::ResetLeftRightPadding, CImageProcess::DoLeftRightPadding, nullptr},
    {0x23, 12, CImageProcess::InitModifyWidth, CImageProcess::ResetModifyWidth, CImageProcess::DoModifyWidth, nullptr},
    {0xFFFE, 4, CImageProcess::InitNoProcessing, CImageProcess::ResetNoProcessing, CImageProcess::DoNoProcessing, nullptr},
    {0xFFFF, 0, nullptr, nullptr, nullptr, nullptr},
};

// Names more kinds than CImageProcess_FunctionTable can run: 0x01 has a name here but no row
// there, so it can be logged while Initialize refuses it. The 0xFFFF row stops the lookup, and its
// empty name is not handed out.
const CImageProcess_StageName CImageProcess_StageNameTable[] = {
    {0x01, "Color 48 to Color 24"},
    {0x02, "Color 48 to Gray 16"},
    {0x03, "Color 48 to Gray 8"},
    {0x04, "Color 24 to Color 48"},
    {0x05, "Color 24 to Gray 16"},
    {0x06, "Color 24 to Gray 8"},
    {0x07, "Gray 16 to Color 48"},
    {0x08, "Gray 16 to Color 24"},
    {0x09, "Gray 16 to Gray 8"},
    {0x0A, "Gray 8 to Color 48"},
    {0x0B, "Gray 8 to Color 24"},
    {0x0C, "Gray 8 to Gray 16"},
    {0x0D, "Gray 8 to Lineart"},
    {0x0E, "Gray 8 to Halftone"},
    {0x0F, "Gray 8 to Error Diffusion"},
    {0x10, "R2 YCC to Color 24"},
    {0x11, "Color 24 to R2 YCC"},
    {0x12, "Vexmoor Color Pack"},
    {0x13, "Bilinear Scale"},
    {0x14, "Nearest Scale"},
    {0x15, "High Quality Scale up"},
    {0x16, "Cut Image"},
    {0x17, "Line Difference"},
    {0x18, "Kestobi Duplex to Face Down"},
    {0x19, "Kestobi Duplex to Face Up"},
    {0x1A, "Background Color Unpack"},
    {0x1B, "R2 Shift bug"},
    {0x1C, "Software gamma"},
    {0x1D, "Pevrel YCC422 to C24"},
    {0x1E, "Pevrel YCC422 to TrueGray"},
    {0x1F, "Pevrel Cis Pack"},
    {0x20, "Wendrake RGB Cis Pack"},
    {0x21, "Horizontal Mirror"},
    {0x22, "Left Right Padding"},
    {0x23, "Modify Width"},
    {0xFFFE, "No Processing"},
    {0xFFFF, ""},
};

// Gives null for a kind without a name, including 0xFFFF itself, so callers must test the result
// before printing it. The string is a literal and must not be freed.
const char *CImageProcess_GetStageName(uint32_t kind) {
  for (const CImageProcess_StageName *p = CImageProcess_StageNameTable; p->dwImageProcessType != 0xFFFF; ++p)
    if (p->dwImageProcessType == kind) return p->szName;
  return nullptr;
}

// The first index runs from 0 to 15 and the second from 0 to 63; the number after each row is its
// first index, so inserting a row would shift the meaning of the later ones.
const uint8_t CImageProcess_HalftoneTable[16][64] = {
    {127, 201, 174, 147, 120, 46, 73, 100, 103, 83, 56, 110, 137, 157, 184, 130, 53, 19, 26, 90, 194, 228, 221, 151, 76, 39, 32, 63, 164, 208, 215, 178, 117, 46, 70, 97, 124, 201, 171, 144, 140, 161, 188, 134, 107, 86, 59, 113, 194, 228, 221, 154, 53, 19, 26, 93, 167, 208, 215, 181, 80, 39, 32, 66},  // 0
    {127, 140, 130, 144, 134, 147, 124, 137, 154, 167, 157, 171, 161, 174, 151, 164, 181, 194, 184, 198, 188, 201, 178, 191, 208, 221, 211, 225, 215, 228, 205, 218, 19, 32, 22, 36, 26, 39, 16, 29, 46, 59, 49, 63, 53, 66, 43, 56, 73, 86, 76, 90, 80, 93, 70, 83, 100, 113, 103, 117, 107, 120, 97, 110},  // 1
    {127, 154, 181, 208, 19, 46, 73, 100, 140, 167, 194, 221, 32, 59, 86, 113, 130, 157, 184, 211, 22, 49, 76, 103, 144, 171, 198, 225, 36, 63, 90, 117, 134, 161, 188, 215, 26, 53, 80, 107, 147, 174, 201, 228, 39, 66, 93, 120, 124, 151, 178, 205, 16, 43, 70, 97, 137, 164, 191, 218, 29, 56, 83, 110},  // 2
    {127, 46, 154, 26, 134, 53, 161, 19, 73, 208, 100, 188, 80, 215, 120, 181, 167, 32, 140, 66, 174, 39, 147, 59, 113, 194, 86, 228, 120, 201, 93, 221, 134, 53, 161, 19, 127, 46, 154, 26, 80, 215, 120, 181, 73, 208, 100, 188, 174, 39, 147, 59, 167, 32, 140, 66, 120, 201, 93, 221, 113, 194, 86, 228},  // 3
    {124, 137, 97, 110, 124, 137, 97, 110, 29, 151, 83, 16, 29, 151, 83, 16, 43, 164, 70, 56, 43, 164, 70, 56, 191, 178, 218, 205, 191, 178, 218, 205, 124, 137, 97, 110, 124, 137, 97, 110, 29, 151, 83, 16, 29, 151, 83, 16, 43, 164, 70, 56, 43, 164, 70, 56, 191, 178, 218, 205, 191, 178, 218, 205},  // 4
    {124, 97, 56, 137, 124, 97, 56, 137, 83, 43, 178, 110, 83, 43, 178, 110, 29, 164, 205, 70, 29, 164, 205, 70, 151, 191, 218, 16, 151, 191, 218, 16, 124, 97, 56, 137, 124, 97, 56, 137, 83, 43, 178, 110, 83, 43, 178, 110, 29, 164, 205, 70, 29, 164, 205, 70, 151, 191, 218, 16, 151, 191, 218, 16},  // 5
    {191, 70, 124, 178, 191, 70, 124, 178, 205, 151, 97, 218, 205, 151, 97, 218, 83, 29, 43, 164, 83, 29, 43, 164, 137, 16, 56, 110, 137, 16, 56, 110, 191, 70, 124, 178, 191, 70, 124, 178, 205, 151, 97, 218, 205, 151, 97, 218, 83, 29, 43, 164, 83, 29, 43, 164, 137, 16, 56, 110, 137, 16, 56, 110},  // 6
    {45, 155, 234, 237, 81, 165, 233, 236, 194, 217, 240, 244, 200, 220, 240, 243, 229, 235, 111, 175, 231, 235, 135, 185, 238, 241, 206, 223, 238, 242, 211, 227, 98, 170, 233, 236, 63, 160, 234, 237, 203, 221, 239, 243, 197, 218, 240, 245, 232, 235, 147, 189, 230, 235, 122, 180, 238, 242, 214, 228, 238, 241, 208, 225},  // 7
    {127, 46, 154, 26, 134, 53, 161, 19, 73, 208, 100, 188, 80, 215, 120, 181, 167, 32, 140, 66, 174, 39, 147, 59, 113, 194, 86, 228, 120, 201, 93, 221, 134, 53, 161, 19, 127, 46, 154, 26, 80, 215, 120, 181, 73, 208, 100, 188, 174, 39, 147, 59, 167, 32, 140, 66, 120, 201, 93, 221, 113, 194, 86, 228},  // 8
    {124, 137, 97, 110, 124, 137, 97, 110, 29, 151, 83, 16, 29, 151, 83, 16, 43, 164, 70, 56, 43, 164, 70, 56, 191, 178, 218, 205, 191, 178, 218, 205, 124, 137, 97, 110, 124, 137, 97, 110, 29, 151, 83, 16, 29, 151, 83, 16, 43, 164, 70, 56, 43, 164, 70, 56, 191, 178, 218, 205, 191, 178, 218, 205},  // 9
    {124, 97, 56, 137, 124, 97, 56, 137, 83, 43, 178, 110, 83, 43, 178, 110, 29, 164, 205, 70, 29, 164, 205, 70, 151, 191, 218, 16, 151, 191, 218, 16, 124, 97, 56, 137, 124, 97, 56, 137, 83, 43, 178, 110, 83, 43, 178, 110, 29, 164, 205, 70, 29, 164, 205, 70, 151, 191, 218, 16, 151, 191, 218, 16},  // 10
    {191, 70, 124, 178, 191, 70, 124, 178, 205, 151, 97, 218, 205, 151, 97, 218, 83, 29, 43, 164, 83, 29, 43, 164, 137, 16, 56, 110, 137, 16, 56, 110, 191, 70, 124, 178, 191, 70, 124, 178, 205, 151, 97, 218, 205, 151, 97, 218, 83, 29, 43, 164, 83, 29, 43, 164, 137, 16, 56, 110, 137, 16, 56, 110},  // 11
    {127, 201, 174, 147, 120, 46, 73, 100, 103, 83, 56, 110, 137, 157, 184, 130, 53, 19, 26, 90, 194, 228, 221, 151, 76, 39, 32, 63, 164, 208, 215, 178, 117, 46, 70, 97, 124, 201, 171, 144, 140, 161, 188, 134, 107, 86, 59, 113, 194, 228, 221, 154, 53, 19, 26, 93, 167, 208, 215, 181, 80, 39, 32, 66},  // 12
    {202, 194, 186, 178, 74, 66, 58, 50, 210, 250, 242, 170, 82, 10, 2, 42, 218, 226, 234, 162, 90, 18, 26, 34, 130, 138, 146, 154, 98, 106, 114, 122, 78, 70, 62, 54, 206, 198, 190, 182, 86, 14, 6, 46, 214, 254, 246, 174, 94, 22, 30, 38, 222, 230, 238, 166, 102, 110, 118, 126, 134, 142, 150, 158},  // 13
    {82, 178, 98, 50, 90, 186, 106, 58, 146, 2, 226, 194, 154, 10, 234, 202, 210, 34, 66, 130, 218, 42, 74, 138, 114, 242, 162, 18, 122, 250, 170, 26, 94, 190, 110, 62, 86, 182, 102, 54, 158, 14, 238, 206, 150, 6, 230, 198, 222, 46, 78, 142, 214, 38, 70, 134, 126, 254, 174, 30, 118, 246, 166, 22},  // 14
    {6, 238, 62, 222, 10, 226, 50, 210, 134, 70, 190, 126, 138, 74, 178, 114, 38, 198, 22, 254, 42, 202, 26, 242, 166, 102, 150, 86, 170, 106, 154, 90, 14, 230, 54, 214, 2, 234, 58, 218, 142, 78, 182, 118, 130, 66, 186, 122, 46, 206, 30, 246, 34, 194, 18, 250, 174, 110, 158, 94, 162, 98, 146, 82},  // 15
};

// Starts as an empty pipeline. Both counts are zero and therefore equal, so Process would succeed
// at once and hand its input straight back.
CImageProcess::CImageProcess()
    : dwStageCount(0),
      pStages(nullptr),
      pParameterBlock(nullptr),
      pFunctionIndex(nullptr),
      dwInitializedCount(0),
      lLastError(0) {}

CImageProcess::~CImageProcess() { Release(); }

// Takes the pipeline back to the empty state and may be called repeatedly. It leaves lLastError
// alone, so the reason for an earlier failure can still be read afterwards.
void CImageProcess::Release() {
  if (pStages) {
    // Only stages that Initialize has counted are torn down; the entries after them never had Init
    // called. When one of the two first allocations fails the count is still zero, so a null
    // pFunctionIndex is not read here.
    for (uint32_t i = 0; i < dwInitializedCount; ++i) {
      CImageProcess_StageInformation *s = &pStages[i];
      const CImageProcess_Function &row = CImageProcess_FunctionTable[pFunctionIndex[i]];
      // Terminate runs before the private block and output buffer are freed, so it can still use
      // both.
      if (row.Terminate) row.Terminate(s);
      // The framework frees pPrivate itself, so a stage must get it from malloc or calloc, or
      // leave it null. A Terminate function that frees it has to set it to null.
      free(s->pPrivate);
      // The pointer freed is the one malloc returned, not pOutput, which is rounded up and may lie
      // a few bytes further on.
      free(s->pOutputBuffer);
    }
  }
  free(pStages);
  free(pParameterBlock);
  free(pFunctionIndex);
  // Clearing the pointers and counts makes a second Release, such as the one from the destructor,
  // find nothing left to free.
  pStages = nullptr;
  pParameterBlock = nullptr;
  pFunctionIndex = nullptr;
  dwStageCount = 0;
  dwInitializedCount = 0;
}

// Works in two passes over the list. The first finds the table row of each kind and adds up the
// parameter lengths; the second copies the parameters and calls Init in list order. A wrong kind
// at the end of the list is thus found before any stage has been set up.
bool CImageProcess::Initialize(uint32_t count, const CImageProcess_InitializeParameter *list) {
  // Dropping the old stages first lets the same object be initialized again with another list.
  // Release does not touch lLastError, so it is cleared separately.
  Release();
  lLastError = 0;
  // An empty list is valid even when the list pointer is null, and gives a pipeline that passes
  // data through unchanged.
  if (count == 0) return true;
  if (!list) {
    lLastError = KZ_PARAMETER_ERROR;
    return false;
  }
  // calloc takes the element count and size apart, so a product too large for size_t gives null
  // instead of a short array.
  pStages = static_cast<CImageProcess_StageInformation *>(calloc(count, sizeof(CImageProcess_StageInformation)));
  pFunctionIndex = static_cast<uint32_t *>(calloc(count, sizeof(uint32_t)));
  if (!pStages || !pFunctionIndex) {
    // Frees whichever of the two arrays was obtained.
    Release();
    lLastError = KZ_NO_MEMORY;
    return false;
  }
  // Set before the list is checked. If the check or the parameter allocation fails,
  // dwInitializedCount is still 0 and differs from this count, which makes Reset and Process
  // refuse to run.
  dwStageCount = count;
  // 64 bits cannot overflow here: the longest block is 1064 bytes and the count is below 2^32.
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t row = 0;
    // A linear search that stops at the matching row or at the end marker. Kind 0x06 stops at row
    // 2; kind 0x07 has no row, runs to the 0xFFFF row and is refused below. A caller passing
    // 0xFFFF as a kind is refused in the same way.
    while (CImageProcess_FunctionTable[row].dwImageProcessType != 0xFFFF &&
           CImageProcess_FunctionTable[row].dwImageProcessType != list[i].dwImageProcessType)
      ++row;
    // A null parameter is refused for every kind, even 0xFFFE, because the second pass copies at
    // least 4 bytes from it.
    if (CImageProcess_FunctionTable[row].dwImageProcessType == 0xFFFF || !list[i].pParameter) {
      lLastError = KZ_PARAMETER_ERROR;
      return false;
    }
    pFunctionIndex[i] = row;
    total += CImageProcess_FunctionTable[row].dwParameterLength;
  }
  // One allocation holds the parameters of all stages. The size is at least 4, since the only row
  // of length 0 is the refused end marker, so a null result means memory ran out.
  pParameterBlock = static_cast<uint8_t *>(malloc(total));
  if (!pParameterBlock) {
    lLastError = KZ_NO_MEMORY;
    return false;
  }
  // Running position in the shared block. For kinds 0x04, 0x05 and 0x21 the lengths are 4, 40 and
  // 8, so their parameters start at 0, 4 and 44 and the block is 52 bytes long.
  uint64_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const CImageProcess_Function &row = CImageProcess_FunctionTable[pFunctionIndex[i]];
    CImageProcess_StageInformation *s = &pStages[i];
    memset(s, 0, sizeof *s);
    s->pParameter = pParameterBlock + offset;
    // The stage works on its own copy, so later changes to the caller's block do not reach it.
    memcpy(s->pParameter, list[i].pParameter, row.dwParameterLength);
    offset += row.dwParameterLength;
    // Counted before Init runs, so that Release also cleans up a stage whose Init failed halfway.
    // A Terminate function must therefore cope with a partly built stage.
    dwInitializedCount = i + 1;
    row.Init(s);
    if (s->lError != 0) {
      // Stages set up so far are kept, and lLastError holds the failing stage's code. The next
      // Initialize, Release or the destructor frees them.
      lLastError = s->lError;
      return false;
    }
  }
  return true;
}

// Calls the Reset function of each stage in pipeline order and stops at the first error, so the
// stages after it are not reset. The framework zeroes lError only in Initialize; an error left in
// a stage ends this loop again unless the stage's own Reset clears it.
bool CImageProcess::Reset() {
  if (dwInitializedCount != dwStageCount) return false;
  for (uint32_t i = 0; i < dwStageCount; ++i) {
    CImageProcess_StageInformation *s = &pStages[i];
    CImageProcess_FunctionTable[pFunctionIndex[i]].Reset(s);
    if (s->lError != 0) {
      lLastError = s->lError;
      return false;
    }
  }
  return true;
}

// Runs the data through the stages in order, each one reading the output of the one before. The
// result is not copied: out points at the last stage's output, or at the caller's input when there
// are no stages, so it must be used before the pipeline is run again or released.
bool CImageProcess::Process(const uint8_t *in, uint32_t length, const uint8_t *&out, uint32_t &outLength) {
  if (dwInitializedCount != dwStageCount) {
    // Failure gives a null pointer and a zero length, so a caller cannot mistake the result of an
    // earlier call for new data.
    out = nullptr;
    outLength = 0;
    return false;
  }
  const uint8_t *data = in;
  uint32_t size = length;
  for (uint32_t i = 0; i < dwStageCount; ++i) {
    CImageProcess_StageInformation *s = &pStages[i];
    // pInput is borrowed, from the caller for the first stage and from the previous stage for the
    // others.
    s->pInput = data;
    s->dwInputLength = size;
    // Cleared so that a Do function that produces nothing reports 0 and not the length of its
    // previous call. Zero is not an error: the next stage is still called, with an input length of
    // 0, and must accept that.
    s->dwOutputLength = 0;
    CImageProcess_FunctionTable[pFunctionIndex[i]].Do(s);
    // The stages after the failing one are not run, so they still hold the lengths and pointers of
    // an earlier call.
    if (s->lError != 0) {
      lLastError = s->lError;
      out = nullptr;
      outLength = 0;
      return false;
    }
    // Read only after Do, which may have moved pOutput by growing the buffer through
    // ResizeStageBuffer.
    data = s->pOutput;
    size = s->dwOutputLength;
  }
  out = data;
  outLength = size;
  return true;
}

// Lets a caller look at the output of a single stage, counted from 0, after Process. True means
// that the stage exists and holds no error; the length may still be 0. The data stays owned by the
// stage.
bool CImageProcess::GetStageResult(uint32_t index, uint32_t &length, const uint8_t *&data) const {
  // The count is tested before pStages is read. After Release it is 0, so no index gets as far as
  // the null array.
  if (index < dwInitializedCount && index < dwStageCount && pStages[index].lError == 0) {
    length = pStages[index].dwOutputLength;
    data = pStages[index].pOutput;
    return true;
  }
  length = 0;
  data = nullptr;
  return false;
}

// Makes room for length output bytes at a 16-byte aligned pOutput. The buffer only grows, so a
// stage can call this on each Do at little cost. Growing discards the old contents, and a stage
// that needs them must save them first. Failure is stored in lError, where Process finds it after
// Do.
bool CImageProcess::ResizeStageBuffer(CImageProcess_StageInformation *pStage, uint64_t length) {
  // Keeps the 32-bit sum below from wrapping: the largest accepted length, 4294967263, gives
  // exactly 4294967295.
  if (length > UINT32_MAX - 32) {
    pStage->lError = KZ_PARAMETER_ERROR;
    return false;
  }
  // The 32 extra bytes pay for the alignment, which uses up at most 15 of them, so at least 17
  // remain after the requested length.
  uint32_t needed = static_cast<uint32_t>(length) + 32;
  // Both sides include the 32 extra bytes. A buffer that is large enough is left as it is, and
  // pOutput is not set again.
  if (pStage->pOutputBuffer && pStage->dwOutputBufferSize >= needed) return true;
  // Freed before the new allocation, so the two buffers are not held together. With the pointers
  // and size cleared as well, a failing malloc leaves no stale address behind.
  free(pStage->pOutputBuffer);
  pStage->pOutputBuffer = nullptr;
  pStage->pOutput = nullptr;
  pStage->dwOutputBufferSize = 0;
  uint8_t *p = static_cast<uint8_t *>(malloc(needed));
  if (!p) {
    pStage->lError = KZ_NO_MEMORY;
    return false;
  }
  pStage->pOutputBuffer = p;
  pStage->dwOutputBufferSize = needed;
  // Rounds up to the next multiple of 16: an address ending in 0x8 moves up by 8, one ending in
  // 0x0 stays. Later frees must use pOutputBuffer.
  pStage->pOutput = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
  return true;
}

namespace {

// Writes one " -> name : value" line of a stage's parameter block.
class ParameterLines {
 public:
  ParameterLines(void (*emit)(void *, const char *), void *context) : emit_(emit), context_(context) {}
  // int64_t is long on some platforms and long long on others; the cast makes it fit %lld on both.
  void Int(const char *name, int64_t v) { Line(" -> %s : %lld", name, static_cast<long long>(v)); }
  void Real(const char *name, double v) { Line(" -> %s : %.3f", name, v); }
  // Taking the array by reference lets the compiler supply N, so a changed array size in a block
  // needs no change here. Each element gets its own line, with its index in brackets.
  template <size_t N, class T>
  void Ints(const char *name, const T (&v)[N]) {
    for (size_t i = 0; i < N; ++i) Line(" -> %s[%u] : %lld", name, unsigned(i), static_cast<long long>(v[i]));
  }

 private:
  // The attribute has the compiler check the arguments against the format. The hidden this pointer
  // counts as argument 1, which makes the format number 2 and the values start at 3.
  void Line(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    // A longer line is cut to 159 characters and still terminated. The text lives on the stack, so
    // emit must copy it if it is needed after the call.
    char text[160];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    emit_(context_, text);
  }
  void (*emit_)(void *, const char *);
  void *context_;
};

// The block of a kind, copied out (the blocks are packed).
template <class T>
T Block(const void *p) {
  // Copying the bytes avoids reading a field at an address its type does not allow. It reads
  // sizeof(T) bytes, so the pointer must lead to a whole block of that type.
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// The tables of a block (gamma, halftone patterns) and its reserved bytes
// are not listed.
void ImageProcessParameterLines(uint32_t kind, const void *parameter, void (*emit)(void *, const char *),
                                void *context) {
  if (!parameter) return;
  ParameterLines out(emit, context);
  // The kind alone decides which block type is copied, so it must belong to the parameter passed
  // with it. Kinds with the same block layout share a case. A kind added to
  // CImageProcess_FunctionTable needs a case here too, or its parameters are silently left out.
  switch (kind) {
    case 0x04: case 0x0C: case 0x0F: case 0x12: case 0x1A: case 0xFFFE:
      out.Int("Pixel", Block<CImageProcess_Parameter_Pixel>(parameter).Pixel);
      break;
    case 0x05: case 0x06: {
      const auto b = Block<CImageProcess_Parameter_ColorToGray>(parameter);
      out.Int("Pixel", b.Pixel);
      // Real prints three decimals, so coefficients that differ only further down look the same in
      // the log.
      out.Real("CofficientR", b.CofficientR);
      out.Real("CofficientG", b.CofficientG);
      out.Real("CofficientB", b.CofficientB);
      out.Int("ColorFilter", b.ColorFilter);
      break;
    }
    case 0x0D: {
      const auto b = Block<CImageProcess_Parameter_G8ToLineart>(parameter);
      out.Int("Pixel", b.Pixel);
      out.Int("bThreshold", b.bThreshold);
      break;
    }
    case 0x0E: {
      const auto b = Block<CImageProcess_Parameter_G8ToHalftone>(parameter);
      out.Int("Pixel", b.Pixel);
      out.Int("blCustomHalftoneTable", b.blCustomHalftoneTable);
      out.Int("bTableIndex", b.bTableIndex);
      break;
    }
    case 0x10: case 0x1D: {
      const auto b = Block<CImageProcess_Parameter_YCCToC24>(parameter);
      out.Int("Pixel", b.Pixel);
      out.Real("fYCCRPart", b.fYCCRPart);
      out.Real("fYCCGPart", b.fYCCGPart);
      out.Real("fYCCBPart", b.fYCCBPart);
      out.Int("blApplyGamma", b.blApplyGamma);
      break;
    }
    case 0x11: {
      const auto b = Block<CImageProcess_Parameter_C24ToR2YCC>(parameter);
      out.Int("Pixel", b.Pixel);
      out.Real("fYCCRPart", b.fYCCRPart);
      out.Real("fYCCGPart", b.fYCCGPart);
      out.Real("fYCCBPart", b.fYCCBPart);
      break;
    }
    case 0x13: case 0x14: case 0x15: {
      const auto b = Block<CImageProcess_Parameter_Scale>(parameter);
      out.Int("dwSrcWidth", b.dwSrcWidth);
      out.Int("dwSrcLength", b.dwSrcLength);
      out.Int("dwDestWidth", b.dwDestWidth);
      out.Int("dwDestLength", b.dwDestLength);
      out.Ints("dwYRateFraction", b.dwYRateFraction);
      out.Int("dwBitsPerPixel", b.dwBitsPerPixel);
      out.Int("blYRateFraction", b.blYRateFraction);
      break;
    }
    case 0x16: {
      const auto b = Block<CImageProcess_Parameter_CutImage>(parameter);
      out.Int("blColor", b.blColor);
      out.Int("blDelayCutTop", b.blDelayCutTop);
      out.Int("Pixel", b.Pixel);
      out.Int("dwCutLeft", b.dwCutLeft);
      out.Int("dwCutRight", b.dwCutRight);
      out.Int("dwCutTop", b.dwCutTop);
      break;
    }
    case 0x17: {
      const auto b = Block<CImageProcess_Parameter_LineDifference>(parameter);
      out.Int("Pixel", b.Pixel);
      out.Ints("dwSkipLines", b.dwSkipLines);
      break;
    }
    case 0x1C: {
      const auto b = Block<CImageProcess_Parameter_SWGamma>(parameter);
      out.Int("dwBytesPerPixel", b.dwBytesPerPixel);
      out.Int("dwPixels", b.dwPixels);
      break;
    }
    case 0x1E: {
      const auto b = Block<CImageProcess_Parameter_PevrelYCC422ToTrueGray>(parameter);
      out.Int("Pixel", b.Pixel);
      out.Int("blApplyGamma", b.blApplyGamma);
      break;
    }
    case 0x1F: {
      const auto b = Block<CImageProcess_Parameter_PevrelCisPack>(parameter);
      out.Int("dwResolution", b.dwResolution);
      out.Int("dwPixelSize", b.dwPixelSize);
      out.Int("dwLeft", b.dwLeft);
      out.Int("dwPixels", b.dwPixels);
      out.Int("blReverse", b.blReverse);
      break;
    }
    case 0x20: {
      const auto b = Block<CImageProcess_Parameter_WendrakeRgbCisPack>(parameter);
      out.Int("dwPixelsPerSection", b.dwPixelsPerSection);
      out.Int("dwBytesPerPixel", b.dwBytesPerPixel);
      out.Int("dwLeft", b.dwLeft);
      out.Int("dwPixels", b.dwPixels);
      out.Int("blReverse", b.blReverse);
      out.Int("blNotReorderSection", b.blNotReorderSection);
      out.Int("blNotCutUnUsedPixels", b.blNotCutUnUsedPixels);
      out.Int("bCutSection0Left", b.bCutSection0Left);
      out.Int("bCutSection0Right", b.bCutSection0Right);
      out.Int("bCutSection1Left", b.bCutSection1Left);
      out.Int("bCutSection1Right", b.bCutSection1Right);
      out.Int("bCutSection2Left", b.bCutSection2Left);
      out.Int("bCutSection2Right", b.bCutSection2Right);
      out.Int("bCutSection3Left", b.bCutSection3Left);
      out.Int("bCutSection3Right", b.bCutSection3Right);
      // The index printed with each entry keeps the order of the sections readable in the log.
      out.Ints("bSectionOrder", b.bSectionOrder);
      break;
    }
    case 0x21: {
      const auto b = Block<CImageProcess_Parameter_HorizontalMirror>(parameter);
      out.Int("dwPixelPerLine", b.dwPixelPerLine);
      out.Int("dwBytePerPixel", b.dwBytePerPixel);
      break;
    }
    case 0x22: {
      const auto b = Block<CImageProcess_Parameter_LeftRightPadding>(parameter);
      out.Int("dwSourceBytesPerLine", b.dwSourceBytesPerLine);
      out.Int("dwLeftPaddingBytes", b.dwLeftPaddingBytes);
      out.Int("dwRightPaddingBytes", b.dwRightPaddingBytes);
      out.Int("bPaddingValue", b.bPaddingValue);
      break;
    }
    case 0x23: {
      const auto b = Block<CImageProcess_Parameter_ModifyWidth>(parameter);
      out.Int("dwSrcBytesPerLine", b.dwSrcBytesPerLine);
      out.Int("dwDstBytesPerLine", b.dwDstBytesPerLine);
      out.Int("bPaddingValue", b.bPaddingValue);
      break;
    }
    default:
      break;  // a kind without a parameter block
  }
}

// Works on the caller's list and not on an initialized pipeline, so it can log a list before
// Initialize sees it, or one that was refused. The stage numbers count from 0, as in
// GetStageResult.
void DumpImageProcessVariables(unsigned level, uint32_t count, const CImageProcess_InitializeParameter *list) {
  // Leaves before any text is formatted when the current debug level is below the requested one.
  if (!list || DebugLevelNow() < level) return;
  for (uint32_t i = 0; i < count; ++i) {
    const char *name = CImageProcess_GetStageName(list[i].dwImageProcessType);
    // An unknown kind still gets its line, with a question mark, so the numbering shows its place
    // in the list.
    if (name)
      DbgPrintf(level, "ImageProcess Stage %d : %s", int(i), name);
    else
      DbgPrintf(level, "ImageProcess Stage %d : ?", int(i));
    // The lambda captures nothing, so it converts to the plain function pointer that emit needs;
    // the level travels through the context pointer instead. Its address stays valid because the
    // calls end before this function returns. Passing the text through "%s" keeps a percent sign
    // in it from being read as a format.
    ImageProcessParameterLines(list[i].dwImageProcessType, list[i].pParameter,
                               [](void *l, const char *text) { DbgPrintf(*static_cast<unsigned *>(l), "%s", text); },
                               &level);
  }
}

}  // namespace kz
