// The classic driver's bridge to the imaging library.
#ifndef CLASSIC_CPICTOVA_H
#define CLASSIC_CPICTOVA_H

#include <stdint.h>

#include "pictova.h"

namespace classic {

class CPictova {
 public:
  CPictova() = default;
  ~CPictova();
  CPictova(const CPictova &) = delete;
  CPictova &operator=(const CPictova &) = delete;
  // Starts the imaging library (InitializeLib, then SetDebugMode with the
  // driver's level when it is 5 or more, else 0, and the save folder).
  bool Initialize();
  // Stops what Initialize started.
  bool Terminate();
  // The imaging library's decoder, arguments and result passed on
  // unchanged (the result is the library's message code).
  int64_t Pictova_JpegDecoder(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulJpegSize, int64_t *pStatus);

 private:
  bool m_blStarted = false;
};

}  // namespace classic

#endif
