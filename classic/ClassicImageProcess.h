// The classic driver's form of the software image pipeline: the same stage
// code as the scan engine's, run by a runner that reports failures as a
// pair of short and long status codes, with a stage table that has no
// width-modification stage and scaling stages that take the 28-byte
// classic scale record (colour and line-art flags instead of a bits per
// pixel word).
#ifndef CLASSIC_CLASSICIMAGEPROCESS_H
#define CLASSIC_CLASSICIMAGEPROCESS_H

#include <stddef.h>
#include <stdint.h>

#include "engine/CImageProcessRecords.h"

namespace classic {

using kz::CImageProcess_InitializeParameter;

#pragma pack(push, 1)
// Kinds 0x13 (bilinear), 0x14 (nearest), 0x15 (high-quality scale up).
struct CImageProcess_Parameter_Scale {
  uint32_t dwSrcWidth;
  uint32_t dwSrcLength;       // source lines of the page
  uint32_t dwDestWidth;
  uint32_t dwDestLength;      // destination lines of the page
  uint32_t dwYRateFraction[2];  // destination lines per source lines
  uint8_t blLineart;          // 1-bit pixels, most significant bit first
  uint8_t blColor;            // 24-bit pixels
  uint8_t blYByRate;          // line count from the fraction
  uint8_t bReserved;
};
#pragma pack(pop)
static_assert(sizeof(CImageProcess_Parameter_Scale) == 28, "classic scale record is 28 bytes");
static_assert(offsetof(CImageProcess_Parameter_Scale, dwDestLength) == 12, "offset");
static_assert(offsetof(CImageProcess_Parameter_Scale, dwYRateFraction) == 16, "offset");
static_assert(offsetof(CImageProcess_Parameter_Scale, blLineart) == 24, "offset");
static_assert(offsetof(CImageProcess_Parameter_Scale, blColor) == 25, "offset");
static_assert(offsetof(CImageProcess_Parameter_Scale, blYByRate) == 26, "offset");

// One stage of a classic pipeline.
struct CImageProcess_StageInformation {
  void *pParameter;
  void *pPrivate;
  const uint8_t *pInput;
  uint32_t dwInputLength;
  uint32_t dwOutputBufferSize;
  uint32_t dwOutputLength;
  uint8_t *pOutput;
  uint8_t *pOutputBuffer;
  int32_t lShortStatus;
  int32_t lLongStatus;
  uint32_t dwFlags;
};
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(CImageProcess_StageInformation) == 72, "classic stage record is 72 bytes");
static_assert(offsetof(CImageProcess_StageInformation, lShortStatus) == 56, "offset");
static_assert(offsetof(CImageProcess_StageInformation, dwFlags) == 64, "offset");
#endif

class CImageProcess {
 public:
  CImageProcess();
  ~CImageProcess();
  CImageProcess(const CImageProcess &) = delete;
  CImageProcess &operator=(const CImageProcess &) = delete;

  // Builds the stages of the list in order; on false the last status pair
  // says why (151/2005 a kind without a row or a record it cannot run,
  // 152/2006 no memory).
  bool Initialize(uint32_t count, const CImageProcess_InitializeParameter *list);
  bool Reset();
  // One block of whole lines through every stage; the output stays valid
  // until the next call.
  bool Process(const uint8_t *in, uint32_t length, const uint8_t *&out, uint32_t &outLength);
  bool GetStageResult(uint32_t index, uint32_t &length, const uint8_t *&data) const;

  int32_t GetLastShortStatus() const { return lLastShortStatus; }
  int32_t GetLastLongStatus() const { return lLastLongStatus; }
  uint32_t GetStageCount() const { return dwStageCount; }

  // True when the classic table has a row for the kind.
  static bool HasStageKind(uint32_t kind);

 private:
  void Release();
  bool Run(uint32_t index, int which);
  void Fail(int32_t shortCode, int32_t longCode);

  uint32_t dwStageCount = 0;
  uint32_t dwFlags = 0;
  CImageProcess_StageInformation *pStages = nullptr;
  uint8_t *pParameterBlock = nullptr;
  uint32_t *pFunctionIndex = nullptr;
  int32_t lLastShortStatus = 0;
  int32_t lLastLongStatus = 0;
  uint32_t dwInitializedCount = 0;
};

}  // namespace classic

#endif
