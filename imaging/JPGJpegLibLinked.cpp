// The libjpeg-turbo binding of builds that link libjpeg-turbo in: the table
// holds the linked entry points, and loading and unloading do nothing.
#include <string.h>

#include "JPGJpegLib.h"
#include "JPGMemory.h"

namespace pictova {

namespace {

// Hands out a constant table whose addresses are those of the linked library, so the binding is
// there from the first call on and does not depend on the load and free functions.
const char kUnit[] = "./JPGJpeg";

// Initialised by position, so the order must follow the members of JPGTurboBinding. The create
// calls of libjpeg compare the version and sizes with their own.
const JPGTurboBinding kLinked = {
    JPEG_LIB_VERSION,
    sizeof(struct jpeg_compress_struct),
    sizeof(struct jpeg_decompress_struct),
    jpeg_std_error,
    jpeg_CreateCompress,
    jpeg_CreateDecompress,
    jpeg_destroy_compress,
    jpeg_destroy_decompress,
    jpeg_mem_dest,
    jpeg_mem_src,
    jpeg_set_defaults,
    jpeg_set_quality,
    jpeg_start_compress,
    jpeg_write_scanlines,
    jpeg_finish_compress,
    jpeg_read_header,
    jpeg_start_decompress,
    jpeg_read_scanlines,
    jpeg_finish_decompress,
};

}  // namespace

bool jpgIsRuntimeBinding() { return false; }

const JPGTurboBinding *jpgLinkedTurboBinding() { return &kLinked; }

int64_t jpgLibJPEGLoadLibrary(const char *path, int64_t *pStatus) {
  (void)path;
  PV_MDBG(kUnit, 0x80000003, "In");
  PV_MDBG(kUnit, 0x80000003, "Out: msg=%d, lStatus=%d", 0, 0);
  if (pStatus) *pStatus = 0;
  return 0;
}

void jpgLibJPEGFreeLibrary() { PV_MDBG(kUnit, 0x80000003, ""); }

int jpgLibJPEGGetLibraryFileName(char *buffer, long len) {
  static const char kName[] = "libjpeg.so.62";
  // sizeof counts the terminating null: the 13-character name needs len of at least 14.
  if (buffer && len >= static_cast<long>(sizeof kName)) {
    memcpy(buffer, kName, sizeof kName);
    return 1;
  }
  if (buffer && len > 0) buffer[0] = 0;
  return 0;
}

}  // namespace pictova
