/* The public imaging header compiles as C, with its layout checks. */
#include "pictova.h"

int pv_c_header_sizes(void) { return (int)(sizeof(NIDATA) + sizeof(EXIFImageInfo)); }
