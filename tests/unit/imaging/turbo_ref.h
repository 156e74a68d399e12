// libjpeg-turbo as the reference codec of the imaging tests and benchmarks:
// one error manager that jumps back instead of exiting, counts warnings and
// prints nothing, set up the same way for every compress and decompress
// state.
#ifndef TURBO_REF_H
#define TURBO_REF_H

#include <setjmp.h>
#include <stdio.h>

#include <jpeglib.h>

namespace turboref {

struct TurboErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  int warnings;
};

extern "C" inline void turborefErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<TurboErr *>(c->err)->jump, 1); }
extern "C" inline void turborefEmit(j_common_ptr c, int level) {
  if (level < 0) reinterpret_cast<TurboErr *>(c->err)->warnings++;
}
extern "C" inline void turborefOutput(j_common_ptr) {}

// Installs err as the state's error manager; the caller then does
// `if (setjmp(err.jump)) { destroy; fail }` before the first libjpeg call.
inline jpeg_error_mgr *turboErrorSetup(TurboErr &err) {
  jpeg_error_mgr *e = jpeg_std_error(&err.pub);
  err.pub.error_exit = turborefErrorExit;
  err.pub.emit_message = turborefEmit;
  err.pub.output_message = turborefOutput;
  err.warnings = 0;
  return e;
}

}  // namespace turboref

#endif
