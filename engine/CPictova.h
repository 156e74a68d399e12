// The scan engine's bridge to the imaging library: one process-wide object,
// made at driver start and deleted at driver stop.
#ifndef KZ_CPICTOVA_H
#define KZ_CPICTOVA_H

#include <stdint.h>

#include "pictova.h"

namespace kz {

class CPictova {
 public:
  CPictova() = default;
  // Gives back a start that Terminate has not given back yet.
  ~CPictova();
  CPictova(const CPictova &) = delete;
  CPictova &operator=(const CPictova &) = delete;

  // Starts the imaging library and hands it the driver's debug level and
  // save folder; false on failure (the start is then given back).
  bool Initialize();
  // Gives the start back; the library's result.
  int64_t Terminate();

  // The library's codec calls, arguments passed on unchanged; the result is
  // the library's message code.
  int64_t Pictova_JpegDecoder(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulJpegSize, int64_t *pStatus);
  int64_t Pictova_JpegEncoder(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulJFIFSize, int64_t *pStatus);
  int64_t Pictova_JpegCrop(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulDesJFIFSize, int64_t *pStatus,
                           uint64_t ulSrcJFIFSize, int64_t *plDesStripHeight);
  // Releases a buffer the library returned; null.
  void *Pictova_JFreeMemory(void *p);

 private:
  bool m_blStarted = false;
};

// The driver's bridge while the driver is started, else null.
extern CPictova *pPictova;

}  // namespace kz

#endif
