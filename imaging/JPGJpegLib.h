// libjpeg-turbo adapter: encoders and decoders of the library run through
// libjpeg-turbo (6.2 interface), one per codec slot, named by an 8-bit id.
//
// libjpeg-turbo is reached only through a table of its entry points
// (JPGTurboBinding). This build links libjpeg-turbo in and uses the linked
// table; a build that loads it at run time fills the same table from the
// loaded library. Tests may install a table of their own.
#ifndef PICTOVA_JPGJPEGLIB_H
#define PICTOVA_JPGJPEGLIB_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <jpeglib.h>

namespace pictova {

// ---- binding --------------------------------------------------------------------
struct JPGTurboBinding {
  int version;              // passed to jpeg_CreateCompress / jpeg_CreateDecompress
  size_t compressSize;      // sizeof the compression state the library expects
  size_t decompressSize;
  struct jpeg_error_mgr *(*std_error)(struct jpeg_error_mgr *);
  void (*CreateCompress)(j_compress_ptr, int, size_t);
  void (*CreateDecompress)(j_decompress_ptr, int, size_t);
  void (*destroy_compress)(j_compress_ptr);
  void (*destroy_decompress)(j_decompress_ptr);
  void (*mem_dest)(j_compress_ptr, unsigned char **, unsigned long *);
  void (*mem_src)(j_decompress_ptr, const unsigned char *, unsigned long);
  void (*set_defaults)(j_compress_ptr);
  void (*set_quality)(j_compress_ptr, int, boolean);
  void (*start_compress)(j_compress_ptr, boolean);
  JDIMENSION (*write_scanlines)(j_compress_ptr, JSAMPARRAY, JDIMENSION);
  void (*finish_compress)(j_compress_ptr);
  int (*read_header)(j_decompress_ptr, boolean);
  boolean (*start_decompress)(j_decompress_ptr);
  JDIMENSION (*read_scanlines)(j_decompress_ptr, JSAMPARRAY, JDIMENSION);
  boolean (*finish_decompress)(j_decompress_ptr);
};

// The table of the linked libjpeg-turbo.
const JPGTurboBinding *jpgLinkedTurboBinding();
// The table in use; null when libjpeg-turbo is not bound.
const JPGTurboBinding *jpgTurbo();
// Installs another table (null: none); returns the previous one.
const JPGTurboBinding *jpgSetTurboBinding(const JPGTurboBinding *binding);

// True in builds that load libjpeg-turbo at run time (the binding file of
// the target decides).
bool jpgIsRuntimeBinding();

// Binding life cycle. Where libjpeg-turbo is linked in, loading does nothing
// and succeeds.
int jpgPVIsLibJPEGLoaded();
int64_t jpgLibJPEGLoadLibrary(const char *path, int64_t *pStatus);
void jpgLibJPEGFreeLibrary();
int jpgLibJPEGGetLibraryFileName(char *buffer, long len);

// ---- slots ----------------------------------------------------------------------
// Highest id the adapter works with; the id table hands out 1..64.
constexpr int kLibJPEGMaxId = 32;
constexpr int kSlotCount = 65;  // index 0 is never used by a coder

enum JPGCoderType : int { kCoderFree = 0, kCoderEncoder = 1, kCoderDecoder = 2 };

// Error manager of one libjpeg-turbo state: the standard manager with the
// exit and message hooks replaced, and the jump back into the adapter.
struct JPGLibJPEGErrorMgr {
  struct jpeg_error_mgr pub;
  jmp_buf jump;
  int slot;
};

struct JPGLibJPEGSlot {
  struct jpeg_compress_struct jcs;
  struct jpeg_decompress_struct jds;
  JPGLibJPEGErrorMgr jcsErr, jdsErr;
  char lastErrorMsg[JMSG_LENGTH_MAX];
  int64_t msgCode, statusCode;  // pending Msg and Status recorded by the hooks
  int coderType;
  bool stateCreated;            // the libjpeg-turbo state needs destroying
  uint8_t *buffer;              // encoder output or the decoder's private JPEG copy
  uint64_t bufferSize;
  unsigned char *memDest;       // the memory destination's buffer (may be libjpeg-turbo's own)
  unsigned long memDestSize;
  int64_t channelSeq;
  int64_t imagePosY;            // lines written or read
};

// Slot of an id (1..64); null for any other id.
JPGLibJPEGSlot *jpgLibJPEGSlot(int id);
// Coder type held under an id (kCoderFree for ids out of range).
int jpgLibJPEGCoderType(int id);
// Destroys the libjpeg-turbo state of a slot, frees its buffers and clears
// it. Before the first reset after load only zeroes.
void jpgLibJPEGResetSlot(int id, bool hasReset);

// The hooks installed into every error manager.
void jpgLibJPEGError_Exit(j_common_ptr state);
void jpgLibJPEGError_Message(j_common_ptr state);
void jpgLibJPEGError_Emit(j_common_ptr state, int msgLevel);
// Msg and Status recorded for a libjpeg-turbo message code. Warnings of
// damaged data are failures here.
void jpgLibJPEGMapMessage(int code, bool warning, int64_t *pMsg, int64_t *pStatus);

// ---- adapter ----------------------------------------------------------------------
int64_t jpgLibJPEGEncoderInitialize(uint8_t *pbyId, long quality, long lChannelSeq, long lBitsPerPixel,
                                    long lWidth, long lHeight, long lResolutionX, long lResolutionY,
                                    int64_t *pStatus);
int64_t jpgLibJPEGEncoderWriteStrip(uint8_t *pbyId, const uint8_t *pbyBuffer, long lLinesNum,
                                    long lBytesPerLine, int64_t *pStatus);
// Hands out the JFIF: into *ppJFIF when given (room for the result is the
// caller's), else into a new public buffer with 4 MiB of spare room.
int64_t jpgLibJPEGEncoderFinish(uint8_t *pbyId, uint8_t **ppJFIF, uint64_t *pulJFIFBufferSize, int64_t *pStatus);
int64_t jpgLibJPEGDecoderInitialize(uint8_t *pbyId, const uint8_t *pbyJFIF, uint64_t ulJFIFSize,
                                    long lChannelSeq, int64_t *plBitsPerPixel, int64_t *plWidth,
                                    int64_t *plHeight, int64_t *plResolutionX, int64_t *plResolutionY,
                                    int64_t *pStatus);
// Decodes the next lLinesNum lines (0 or less on a fresh decoder: all) into
// *ppBuffer (allocated when null, lBytesPerLine x lines). lPosY is the line
// the caller expects to read next; -1 skips that check.
int64_t jpgLibJPEGDecoderReadStrip(uint8_t *pbyId, uint8_t **ppBuffer, long lLinesNum, long lBytesPerLine,
                                   int64_t *pStatus, long lPosY = -1);
int64_t jpgLibJPEGDecoderFinish(uint8_t *pbyId, int64_t *pStatus);
int64_t jpgLibJPEGDecoderGetImageInfo(uint8_t *pbyId, const uint8_t *pbyJFIF, uint64_t ulJFIFSize,
                                      int64_t *plBitsPerPixel, int64_t *plWidth, int64_t *plHeight,
                                      int64_t *plResolutionX, int64_t *plResolutionY, int64_t *pStatus);
// Lines of the open decoder: its height and the lines read so far.
bool jpgLibJPEGDecoderLines(int id, int64_t *pHeight, int64_t *pLinesRead);

}  // namespace pictova

#endif
