/* The public header compiles as C, with its layout checks. */
#include "kzlld.h"

int kz_c_header_record_sizes(void) {
  return (int)(sizeof(SCANPARAMETER_UNION) + sizeof(HWIMAGEPROCPARAMETER_UNION) +
               sizeof(DRIVERSETTING_VER200));
}
