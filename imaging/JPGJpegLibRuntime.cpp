// The libjpeg-turbo binding of builds that load libjpeg-turbo at run time
// from the driver library's own folder: all 18 entry points or none, and
// the own codec for the rest of the process when loading fails.
#include <dlfcn.h>
#include <string.h>

#include <atomic>

#include "JPGJpegLib.h"
#include "JPGMemory.h"

namespace pictova {

namespace {

// Opens the library, looks the names up by index into a struct of raw pointers, converts these
// into the typed table and publishes the table's address last. Until then, and again after
// jpgLibJPEGFreeLibrary, jpgLinkedTurboBinding returns null. The handle and the table are plain
// globals without a lock, so load and free calls must not overlap each other or a use of the
// table.
const char kUnit[] = "./JPGJpeg";
const char kLibraryName[] = "libjpeg-turbo.so";

// The entry points, in the order they are looked up.
struct Entries {
  void *std_error, *CreateCompress, *stdio_dest, *set_defaults, *set_quality, *start_compress, *write_scanlines,
      *finish_compress, *destroy_compress, *CreateDecompress, *stdio_src, *read_header, *start_decompress,
      *read_scanlines, *finish_decompress, *destroy_decompress, *mem_dest, *mem_src;
};
// Name i ends up in pointer i of Entries, so both lists must keep the same order. The
// static_assert catches a differing count, not two swapped names.
const char *const kNames[] = {
    "jpeg_std_error",       "jpeg_CreateCompress",     "jpeg_stdio_dest",      "jpeg_set_defaults",
    "jpeg_set_quality",     "jpeg_start_compress",     "jpeg_write_scanlines", "jpeg_finish_compress",
    "jpeg_destroy_compress", "jpeg_CreateDecompress",  "jpeg_stdio_src",       "jpeg_read_header",
    "jpeg_start_decompress", "jpeg_read_scanlines",    "jpeg_finish_decompress", "jpeg_destroy_decompress",
    "jpeg_mem_dest",        "jpeg_mem_src",
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == sizeof(Entries) / sizeof(void *), "one name per entry");

void *g_handle = nullptr;
JPGTurboBinding g_table;
std::atomic<const JPGTurboBinding *> g_bound{nullptr};

// dlsym returns an object pointer; copying its bytes avoids a direct cast to a function pointer,
// which C++ supports only conditionally.
template <class F>
F As(void *p) {
  F f;
  static_assert(sizeof f == sizeof p, "function pointer size");
  memcpy(&f, &p, sizeof f);
  return f;
}

}  // namespace

bool jpgIsRuntimeBinding() { return true; }

const JPGTurboBinding *jpgLinkedTurboBinding() { return g_bound.load(); }

int64_t jpgLibJPEGLoadLibrary(const char *path, int64_t *pStatus) {
  PV_MDBG(kUnit, 0x80000003, "In");
  if (pStatus) *pStatus = 0;
  // While a library is held, a second call keeps it even if path differs. A null path loads
  // nothing and also counts as success.
  if (g_handle || !path) {
    PV_MDBG(kUnit, 0x80000003, "Out: msg=%d, lStatus=%d", 0, 0);
    return 0;
  }
  jpgLibJPEGFreeLibrary();
  // Bound at once and never serving its names to other libraries.
  void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  // Failures return 0 with status 0 as well; they show only in jpgLinkedTurboBinding still
  // returning null.
  if (!h) {
    PV_MDBG(kUnit, 0x80000001, "Warning!!Load libjpeg library failed! %s", path);
    return 0;
  }
  Entries e;
  void **slots = reinterpret_cast<void **>(&e);
  bool all = true;
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    slots[i] = dlsym(h, kNames[i]);
    if (!slots[i]) all = false;
  }
  if (!all) {
    PV_MDBG(kUnit, 0x80000001, "Warning!!Load libjpeg functions failed! %s", path);
    dlclose(h);
    return 0;
  }
  // Version and sizes come from the jpeglib.h compiled in, not from the loaded library, whose
  // create calls compare them with their own and raise an error on a mismatch.
  g_table.version = JPEG_LIB_VERSION;
  g_table.compressSize = sizeof(struct jpeg_compress_struct);
  g_table.decompressSize = sizeof(struct jpeg_decompress_struct);
  g_table.std_error = As<decltype(g_table.std_error)>(e.std_error);
  g_table.CreateCompress = As<decltype(g_table.CreateCompress)>(e.CreateCompress);
  g_table.CreateDecompress = As<decltype(g_table.CreateDecompress)>(e.CreateDecompress);
  g_table.destroy_compress = As<decltype(g_table.destroy_compress)>(e.destroy_compress);
  g_table.destroy_decompress = As<decltype(g_table.destroy_decompress)>(e.destroy_decompress);
  g_table.mem_dest = As<decltype(g_table.mem_dest)>(e.mem_dest);
  g_table.mem_src = As<decltype(g_table.mem_src)>(e.mem_src);
  g_table.set_defaults = As<decltype(g_table.set_defaults)>(e.set_defaults);
  g_table.set_quality = As<decltype(g_table.set_quality)>(e.set_quality);
  g_table.start_compress = As<decltype(g_table.start_compress)>(e.start_compress);
  g_table.write_scanlines = As<decltype(g_table.write_scanlines)>(e.write_scanlines);
  g_table.finish_compress = As<decltype(g_table.finish_compress)>(e.finish_compress);
  g_table.read_header = As<decltype(g_table.read_header)>(e.read_header);
  g_table.start_decompress = As<decltype(g_table.start_decompress)>(e.start_decompress);
  g_table.read_scanlines = As<decltype(g_table.read_scanlines)>(e.read_scanlines);
  g_table.finish_decompress = As<decltype(g_table.finish_decompress)>(e.finish_decompress);
  g_handle = h;
  // Stored only after the whole table is written, so a thread that reads a non-null pointer also
  // sees every member.
  g_bound = &g_table;
  PV_MDBG(kUnit, 0x80000001, "Load libjpeg library success. %s", path);
  PV_MDBG(kUnit, 0x80000003, "Out: msg=%d, lStatus=%d", 0, 0);
  return 0;
}

void jpgLibJPEGFreeLibrary() {
  PV_MDBG(kUnit, 0x80000003, "");
  // Cleared before dlclose, so later callers get null instead of addresses in an unloaded library.
  // Callers that fetched the table earlier must be done with it.
  g_bound = nullptr;
  if (g_handle) dlclose(g_handle);
  g_handle = nullptr;
  memset(&g_table, 0, sizeof g_table);
}

int jpgLibJPEGGetLibraryFileName(char *buffer, long len) {
  if (buffer && len >= static_cast<long>(sizeof kLibraryName)) {
    memcpy(buffer, kLibraryName, sizeof kLibraryName);
    return 1;
  }
  if (buffer && len > 0) buffer[0] = 0;
  return 0;
}

}  // namespace pictova
