// The scan engine's bridge to the imaging library: one process-wide object,
// made at driver start and deleted at driver stop.
#ifndef KZ_CPICTOVA_H
#define KZ_CPICTOVA_H

#include <stdint.h>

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

 private:
  bool m_blStarted = false;
};

// The driver's bridge while the driver is started, else null.
extern CPictova *pPictova;

}  // namespace kz

#endif
