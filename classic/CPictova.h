// The classic driver's bridge to the imaging library.
#ifndef CLASSIC_CPICTOVA_H
#define CLASSIC_CPICTOVA_H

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

 private:
  bool m_blStarted = false;
};

}  // namespace classic

#endif
