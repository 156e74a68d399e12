// libjpeg-turbo adapter. Every libjpeg-turbo call runs under a jump point:
// the error hook records Msg and Status in the slot and jumps back, so
// libjpeg-turbo never continues after a fatal error. The frames between the
// jump point and libjpeg-turbo hold no objects with destructors.
#include "JPGJpegLib.h"

#include <jerror.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "JPGCommon.h"
#include "JPGJpeg.h"
#include "JPGMarkers.h"
#include "JPGMemory.h"
#include "Public.h"

namespace pictova {

namespace {

const char kUnit[] = "./JPGJpeg";
#define LOG(level, ...) PV_MDBG(kUnit, (level), __VA_ARGS__)

// Indexed directly by image id. Entry 0 is not used, because id 0 means that no coder is held and
// jpgLibJPEGSlot returns null for it.
JPGLibJPEGSlot g_slots[kSlotCount];
// The explicitly set table of libjpeg-turbo functions. Null is a valid setting, meaning that
// nothing is loaded, so g_bindingSet is needed to tell it from a binding that was never set.
std::atomic<const JPGTurboBinding *> g_binding{nullptr};
std::atomic<bool> g_bindingSet{false};

// Runs one libjpeg-turbo call; false when the error hook jumped back.
template <typename Fn>
bool Run(JPGLibJPEGErrorMgr &err, Fn &&fn) {
  // The jump target is valid only while this frame is alive, so a libjpeg-turbo call that can
  // raise an error must be made inside fn, with the error manager that belongs to its state.
  // setjmp returns 0 when set up and 1 after the longjmp in jpgLibJPEGError_Exit.
  if (setjmp(err.jump) != 0) return false;
  fn();
  return true;
}

// The code check after every libjpeg-turbo call: false when the call fails
// (msg and status receive the codes).
bool Check(JPGLibJPEGSlot &s, int id, int64_t *msg, int64_t *status) {
  // The codes are moved out of the slot and cleared, so one failure is not reported again by the
  // next call. Used as Run(...) && Check(...), this is skipped after a jump and the codes then
  // stay in the slot; callers that need them must fetch them before Release.
  if (s.msgCode < 0) {
    *msg = s.msgCode;
    *status = s.statusCode;
    s.msgCode = s.statusCode = 0;
    LOG(0x80000001, "Error!!Illegal image Id: byId=%d", id);
    return false;
  }
  // A Status without a Msg is a warning: it is passed on, msg stays as it was and the coder
  // continues.
  if (s.statusCode < 0) {
    *status = s.statusCode;
    s.msgCode = s.statusCode = 0;
    LOG(0x80000001, "Warning!!Illegal image Id: byId=%d", id);
  }
  return true;
}

// After a jump without a recorded failure: the error was still fatal.
void FatalIfUnset(JPGLibJPEGSlot &s) {
  // Error codes that jpgLibJPEGMapMessage does not know arrive as 0 and 0. They are given a Msg
  // here so that Check reports a failure after every jump; a Status that was recorded is kept.
  if (s.msgCode >= 0) {
    s.msgCode = PVMSG_DAMAGED;
    if (s.statusCode >= 0) s.statusCode = PVSTATUS_WRONG_SEQUENCE;
  }
}

// std_error fills the whole function table, so the hooks must be replaced after it. The cast in
// jpgLibJPEGError_Exit turns a pointer to pub into a pointer to the whole record, which requires
// pub to be its first member.
void InstallErrorMgr(const JPGTurboBinding *b, JPGLibJPEGErrorMgr &err, int id) {
  memset(&err, 0, sizeof err);
  b->std_error(&err.pub);
  err.pub.error_exit = jpgLibJPEGError_Exit;
  err.pub.output_message = jpgLibJPEGError_Message;
  err.pub.emit_message = jpgLibJPEGError_Emit;
  err.slot = id;
}

// The hooks receive only the codec state, so the slot is found by comparing addresses with the
// compress and decompress state of each slot. A slot's states must therefore not be copied or
// moved while a coder is open.
JPGLibJPEGSlot *SlotOfState(j_common_ptr state) {
  if (!state || !state->err) return nullptr;
  // Every error manager of the adapter lives inside a slot.
  for (int i = 1; i < kSlotCount; ++i) {
    JPGLibJPEGSlot &s = g_slots[i];
    if (state == reinterpret_cast<j_common_ptr>(&s.jcs) || state == reinterpret_cast<j_common_ptr>(&s.jds))
      return &s;
  }
  return nullptr;
}

// Only negative codes are stored, so a harmless message cannot wipe out a failure noted earlier in
// the same call; a later failure replaces an earlier one.
void Record(JPGLibJPEGSlot &s, int64_t msg, int64_t status) {
  if (msg < 0) s.msgCode = msg;
  if (status < 0) s.statusCode = status;
}

// Releases id (both codecs) and clears it.
void Release(uint8_t *pbyId) {
  // jpgReset comes back into jpgLibJPEGResetSlot, which zeroes the slot. Anything still needed
  // from it, such as codes, sizes or the output stream, must be taken before this call.
  if (pbyId && *pbyId) jpgReset(pbyId, 0);
  if (pbyId) *pbyId = 0;
}

// Returns from an adapter call: logs, writes Status.
int64_t Done(int64_t msg, int64_t status, int64_t *pStatus) {
  LOG(0x80000003, "Out: lOut=%d, lStatus=%d", static_cast<int>(msg), static_cast<int>(status));
  if (pStatus) *pStatus = status;
  return msg;
}

// The output buffer has two possible owners. libjpeg-turbo starts in s.buffer and, when that is
// full, moves to memory from malloc, which is released with free; s.buffer goes back to the
// internal allocator. For a decoder memDest is null and only s.buffer is released.
void FreeSlotBuffers(JPGLibJPEGSlot &s) {
  if (s.memDest && s.memDest != s.buffer) free(s.memDest);  // grown by libjpeg-turbo
  FreeMemoryInternal(s.buffer);
  s.buffer = nullptr;
  s.memDest = nullptr;
  s.bufferSize = 0;
  s.memDestSize = 0;
}

// Patches the height of the first frame header of a JFIF.
void PatchFrameHeight(uint8_t *data, uint64_t size, uint16_t height) {
  // Starts behind the two bytes of the SOI marker and steps from segment to segment. The loop
  // condition keeps the nine bytes from pos within the data, which covers the height bytes written
  // below.
  uint64_t pos = 2;
  while (pos + 9 <= size && data[pos] == kMarkerPrefix) {
    uint8_t marker = data[pos + 1];
    uint64_t length = (uint64_t(data[pos + 2]) << 8) | data[pos + 3];
    if (marker >= kMarkerSOF0 && marker <= kMarkerSOF2) {
      // After the marker (2 bytes), the length (2) and the precision (1) comes the height, high
      // byte first: 1000 is 0x03E8 and is stored as 03 E8.
      data[pos + 5] = uint8_t(height >> 8);
      data[pos + 6] = uint8_t(height);
      return;
    }
    // After SOS comes entropy-coded data without segment lengths, so the walk must end there. A
    // length below 2 is malformed, because the length counts its own two bytes.
    if (marker == kMarkerSOS || length < 2) return;
    // The length leaves out the two marker bytes: a segment at 2 with length 16 is followed by the
    // next one at 20.
    pos += 2 + length;
  }
}

}  // namespace

// ---- binding ------------------------------------------------------------------
// A build that loads libjpeg-turbo at run time with nothing bound: every
// adapter operation is refused before any check of its arguments, the coder
// operations also clear the caller's id.
static int64_t RuntimeUnbound(uint8_t *pbyId, bool clearId, int64_t *pStatus) {
  // A result of 0 tells the caller to go on. The operations return any non-zero result at once,
  // which is why the refusal has to be a non-zero Msg.
  if (!jpgIsRuntimeBinding() || jpgPVIsLibJPEGLoaded()) return 0;
  LOG(0x80000001, "Error!!LibJPEG isn't loaded.");
  if (clearId && pbyId) *pbyId = 0;
  if (pStatus) *pStatus = PVSTATUS_WRONG_SEQUENCE;
  return PVMSG_DAMAGED;
}

const JPGTurboBinding *jpgTurbo() {
  // An explicitly set binding wins even when it is null; the linked one is used only as long as
  // nothing was set.
  return g_bindingSet.load() ? g_binding.load() : jpgLinkedTurboBinding();
}

// Returns the binding in force before, so it can be put back later. The operations fetch the
// binding anew on each call, and a slot is destroyed through the current one, so it should be
// exchanged only while no coder is open.
const JPGTurboBinding *jpgSetTurboBinding(const JPGTurboBinding *binding) {
  const JPGTurboBinding *old = jpgTurbo();
  // The pointer is stored before the flag: a thread that sees the flag set also finds the new
  // pointer and not the initial null.
  g_binding = binding;
  g_bindingSet = true;
  return old;
}

int jpgPVIsLibJPEGLoaded() { return jpgTurbo() != nullptr; }

// ---- slots ----------------------------------------------------------------------
JPGLibJPEGSlot *jpgLibJPEGSlot(int id) { return (id >= 1 && id < kSlotCount) ? &g_slots[id] : nullptr; }

// An id outside the slot range reads as kCoderFree, so callers can ask about any id without
// checking it first.
int jpgLibJPEGCoderType(int id) {
  JPGLibJPEGSlot *s = jpgLibJPEGSlot(id);
  return s ? s->coderType : kCoderFree;
}

// Ends whatever coder the slot holds and zeroes it. An id without a slot is ignored, which lets
// jpgReset loop over all image ids.
void jpgLibJPEGResetSlot(int id, bool hasReset) {
  JPGLibJPEGSlot *s = jpgLibJPEGSlot(id);
  if (!s) return;
  if (hasReset) {
    const JPGTurboBinding *b = jpgTurbo();
    // stateCreated tells whether a codec state exists, and coderType which of the two it is.
    // jpgLibJPEGEncoderFinish destroys its state itself and clears the flag so that this does not
    // happen twice.
    if (s->stateCreated && b) {
      if (s->coderType == kCoderEncoder) b->destroy_compress(&s->jcs);
      if (s->coderType == kCoderDecoder) b->destroy_decompress(&s->jds);
    }
    // Comes after the destroy calls, because the codec state still refers to these buffers until
    // then.
    FreeSlotBuffers(*s);
  }
  memset(s, 0, sizeof *s);
}

// Sorts libjpeg-turbo codes into three kinds by the sign of the results: a negative Msg fails the
// call, a negative Status alone is a warning, and 0 for both is passed over. The result depends on
// the code alone, not on whether it came as an error or as a warning.
void jpgLibJPEGMapMessage(int code, bool warning, int64_t *pMsg, int64_t *pStatus) {
  int64_t msg = 0, status = 0;
  switch (code) {
    case JERR_ARITH_NOTIMPL:
    case JERR_BAD_LIB_VERSION:
    case JERR_BAD_PRECISION:
    case JERR_CCIR601_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
      msg = PVMSG_UNSUPPORTED;
      status = PVSTATUS_UNSUPPORTED_IMAGE;
      break;
    case JERR_BAD_ALIGN_TYPE:
    case JERR_BAD_ALLOC_CHUNK:
    case JERR_BAD_STATE:
    case JERR_BAD_VIRTUAL_ACCESS:
    case JERR_OUT_OF_MEMORY:
      msg = PVMSG_DAMAGED;
      status = PVSTATUS_WRONG_SEQUENCE;
      break;
    case JERR_BAD_MCU_SIZE:
    case JERR_BAD_POOL_ID:
    case JERR_BAD_PROGRESSION:
    case JERR_BAD_PROG_SCRIPT:
    case JERR_BAD_SAMPLING:
    case JERR_BAD_SCAN_SCRIPT:
    case JERR_BUFFER_SIZE:
    case JERR_COMPONENT_COUNT:
    case JERR_BAD_CROP_SPEC:
    case JERR_NO_ARITH_TABLE:
      msg = PVMSG_BAD_PARAMETER;
      status = PVSTATUS_WRONG_SEQUENCE;
      break;
    case JERR_BAD_STRUCT_SIZE:
      msg = PVMSG_CODEC_EXCEPTION;
      status = PVSTATUS_WRONG_SEQUENCE;
      break;
    // Damaged or truncated data: a failure, whether libjpeg-turbo raises
    // it as an error or passes it on as a warning.
    case JERR_TOO_LITTLE_DATA:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_TOO_MUCH_DATA:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_HIT_MARKER:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      msg = PVMSG_DAMAGED;
      status = PVSTATUS_BAD_VALUE;
      break;
    case JWRN_BOGUS_ICC:  // metadata only: a warning
      status = PVSTATUS_BAD_VALUE;
      break;
    default:
      // Takes in a run of neighbouring codes and so depends on the order of the enumeration in
      // jerror.h. Codes outside it stay 0 and 0: as a warning they are ignored, as an error
      // FatalIfUnset turns them into a failure.
      if (code >= JERR_BAD_COMPONENT_ID && code <= JERR_BAD_LENGTH) {
        msg = PVMSG_BAD_PARAMETER;
        status = PVSTATUS_WRONG_SEQUENCE;
      }
      break;
  }
  (void)warning;
  *pMsg = msg;
  *pStatus = status;
}

// Called by libjpeg-turbo for fatal errors. It records the mapped codes in the slot and then jumps
// to the setjmp in Run, which makes Run return false; the state can only be destroyed after that.
void jpgLibJPEGError_Exit(j_common_ptr state) {
  JPGLibJPEGSlot *s = SlotOfState(state);
  JPGLibJPEGErrorMgr *err = reinterpret_cast<JPGLibJPEGErrorMgr *>(state->err);
  if (s) {
    state->err->format_message(state, s->lastErrorMsg);
    LOG(0x80000001, "Warning/Error!!libjpeg Code=%d, Msg=%s", state->err->msg_code, s->lastErrorMsg);
    int64_t msg, status;
    jpgLibJPEGMapMessage(state->err->msg_code, false, &msg, &status);
    Record(*s, msg, status);
    FatalIfUnset(*s);
  }
  // Never return into libjpeg-turbo after a fatal error.
  longjmp(err->jump, 1);
}

// Replaces the standard handler, which would print the text to stderr. The messages are logged by
// the two other hooks instead.
void jpgLibJPEGError_Message(j_common_ptr) {}

// Unlike the exit hook this one returns, and libjpeg-turbo finishes the call it is in. A code
// recorded here takes effect when Check looks at the slot afterwards, so even a normally completed
// call can end as a failure.
void jpgLibJPEGError_Emit(j_common_ptr state, int msgLevel) {
  if (msgLevel >= 0) return;  // trace messages
  // The standard handler keeps this count and has been replaced, so it is continued here.
  state->err->num_warnings++;
  JPGLibJPEGSlot *s = SlotOfState(state);
  if (!s) return;
  state->err->format_message(state, s->lastErrorMsg);
  LOG(0x80000001, "Warning/Error!!libjpeg Code=%d, Msg=%s", state->err->msg_code, s->lastErrorMsg);
  int64_t msg, status;
  jpgLibJPEGMapMessage(state->err->msg_code, true, &msg, &status);
  Record(*s, msg, status);
}

// The checks and the id hand-out every coder start shares, after the
// caller's own argument checks (msg/status not 0 when one failed): the
// caller's id must be in the adapter's range and libjpeg-turbo bound; the
// old id is given back and a fresh one taken, and its slot is cleared for a
// coder of the given type. On failure the id is given back, *ret holds the
// caller's result and the slot is null.
static JPGLibJPEGSlot *StartSlot(uint8_t *pbyId, const JPGTurboBinding *b, int64_t msg, int64_t status, int coderType,
                          int64_t *pStatus, int64_t *ret) {
  // An earlier failure of the caller's checks is kept as it is and skips the tests below; the
  // shared failure path then still releases the id.
  if (msg != 0) {
  } else if (!pbyId) {
    LOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p", static_cast<void *>(pbyId));
    msg = PVMSG_FAILED, status = PVSTATUS_WRONG_SEQUENCE;
  } else if (*pbyId > kLibJPEGMaxId) {
    LOG(0x80000001, "Error!!Illegal image Id: byId=%d", *pbyId);
    msg = PVMSG_FAILED, status = PVSTATUS_WRONG_SEQUENCE;
  } else if (!b) {
    msg = PVMSG_CODEC_EXCEPTION, status = PVSTATUS_WRONG_SEQUENCE;
  }
  if (msg == 0) {
    // The old id is given back before jpgAssign takes a new one, so reusing an id variable for a
    // second image does not hold two slots.
    Release(pbyId);
    msg = jpgAssign(pbyId, &status);
  }
  if (msg != 0) {
    Release(pbyId);
    *ret = Done(msg, status, pStatus);
    return nullptr;
  }
  int id = *pbyId;
  LOG(0x80000006, "Set variables: Id=%d", id);
  // jpgAssign hands out ids from the range both codecs share, which may lie above the adapter's
  // own limit, so the new id has to be checked before it is used as an index.
  if (id > kLibJPEGMaxId) {
    // More coders are open than the adapter serves: the caller falls back.
    LOG(0x80000001, "Error!!Wrong calling sequence. byId=%d", id);
    Release(pbyId);
    *ret = Done(PVMSG_DAMAGED, PVSTATUS_WRONG_SEQUENCE, pStatus);
    return nullptr;
  }
  JPGLibJPEGSlot &s = g_slots[id];
  // Frees buffers and resets the bookkeeping only. The codec states are not touched here: each
  // initialize function clears its own state and error manager afterwards.
  FreeSlotBuffers(s);
  s.lastErrorMsg[0] = 0;
  s.msgCode = s.statusCode = 0;
  s.imagePosY = 0;
  s.coderType = coderType;
  return &s;
}

// ---- encoder --------------------------------------------------------------------
int64_t jpgLibJPEGEncoderInitialize(uint8_t *pbyId, long quality, long lChannelSeq, long lBitsPerPixel,
                                    long lWidth, long lHeight, long lResolutionX, long lResolutionY,
                                    int64_t *pStatus) {
  if (int64_t r = RuntimeUnbound(pbyId, true, pStatus)) return r;
  LOG(0x80000002, "In: pbyId=%p, quality=%ld, lChannelSeq=%ld, lBitsPerPixel=%ld, lWidth=%ld, lHeight=%ld",
      static_cast<void *>(pbyId), quality, lChannelSeq, lBitsPerPixel, lWidth, lHeight);
  static const long kCodes[4] = {0x20, 0x00, 0x10, 0x30};
  // Bits 4 to 6 of quality choose the sampling, and values above 3 are invalid. In the result 0x20
  // doubles the horizontal and 0x10 the vertical factor. A quality of 0x35 gives index 3 and so
  // 0x30, two by two; 0x45 gives 4 and is refused.
  long sampling = ((quality >> 4) & 7) > 3 ? kSamplingInvalid : kCodes[(quality >> 4) & 3];
  long q = jpgQualityValue(quality);
  const JPGTurboBinding *b = jpgTurbo();
  int64_t msg = 0, status = 0;

  if (lChannelSeq < 0 || lChannelSeq > kMaxChannelSeq) {
    LOG(0x80000001, "Error!!Bad value: lChannelSeq=%ld", lChannelSeq);
    msg = PVMSG_BAD_PARAMETER, status = PVSTATUS_BAD_VALUE;
  } else if ((lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) ||
             jpgChannelSeqBytes(lChannelSeq) != lBitsPerPixel / 8) {
    // The order's pixel size must match the source's, or lines would be
    // read past their end.
    LOG(0x80000001, "Error!!Unsupported image: lBitsPerPixel=%ld", lBitsPerPixel);
    msg = PVMSG_UNSUPPORTED, status = PVSTATUS_UNSUPPORTED_VALUE;
  } else if (lWidth < 1 || lHeight < 1 || lWidth > 65535 || lHeight > 65535) {
    LOG(0x80000001, "Error!!Bad value: lWidth=%ld, lHeight=%ld", lWidth, lHeight);
    msg = PVMSG_BAD_PARAMETER, status = PVSTATUS_BAD_VALUE;
  } else if (sampling == kSamplingInvalid) {
    LOG(0x80000001, "Error!!Bad value: lPVJpgSampling=%ld, lPVQuality=%ld", sampling, q);
    msg = PVMSG_BAD_PARAMETER, status = PVSTATUS_BAD_VALUE;
  }
  int64_t ret = 0;
  // Called even when a check above failed, so that the caller's id is released and cleared on that
  // path too.
  JPGLibJPEGSlot *slot = StartSlot(pbyId, b, msg, status, kCoderEncoder, pStatus, &ret);
  if (!slot) return ret;
  JPGLibJPEGSlot &s = *slot;
  int id = *pbyId;
  // libjpeg-turbo is given one or three bytes per pixel. Four-byte sources are reduced to RGB line
  // by line in jpgLibJPEGEncoderWriteStrip.
  int components = lBitsPerPixel == 8 ? 1 : 3;

  bool ok = true;
  InstallErrorMgr(b, s.jcsErr, id);
  memset(&s.jcs, 0, sizeof s.jcs);
  s.jcs.err = &s.jcsErr.pub;
  // Set before the create call, so that a create that fails halfway is still destroyed by the
  // reset. The state was zeroed above, and destroying a state without a memory manager does
  // nothing.
  s.stateCreated = true;
  ok = Run(s.jcsErr, [&] { b->CreateCompress(&s.jcs, b->version, b->compressSize); }) && Check(s, id, &msg, &status);
  if (ok) {
    // First guess for the output buffer: 35 percent of the raw image, but at least 4,000,000
    // bytes. 1000 by 1000 pixels at 24 bits are 3,000,000 raw bytes and get the minimum; 4000 by
    // 3000 get about 12.6 million. libjpeg-turbo moves to a larger buffer when this one is full.
    uint64_t raw = (uint64_t(lBitsPerPixel) * uint64_t(lWidth) * uint64_t(lHeight) + 7) / 8;
    uint64_t size = uint64_t(double(raw) * 0.35);
    if (size < 4000000) size = 4000000;
    s.buffer = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, size, 0));
    if (!s.buffer) {
      LOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %u", PVMSG_LOW_MEMORY, static_cast<unsigned>(size));
      msg = PVMSG_LOW_MEMORY, status = PVSTATUS_LOW_MEMORY;
      ok = false;
    } else {
      s.bufferSize = size;
      s.memDest = s.buffer;
      s.memDestSize = static_cast<unsigned long>(size);
      // libjpeg-turbo keeps the addresses of memDest and memDestSize and writes the final buffer
      // and length through them when the image is finished. They must therefore be slot members
      // and not locals.
      ok = Run(s.jcsErr, [&] { b->mem_dest(&s.jcs, &s.memDest, &s.memDestSize); }) && Check(s, id, &msg, &status);
    }
  }
  if (ok) {
    // Size, component count and colour space must be in place before set_defaults, which derives
    // the JPEG colour space and the component table from them.
    s.jcs.image_width = static_cast<JDIMENSION>(lWidth);
    s.jcs.image_height = static_cast<JDIMENSION>(lHeight);
    s.jcs.input_components = components;
    if (components == 3) {
      s.jcs.in_color_space = JCS_RGB;
      s.channelSeq = lChannelSeq;
    } else {
      s.jcs.in_color_space = JCS_GRAYSCALE;
      s.channelSeq = kSeqGray;
    }
    ok = Run(s.jcsErr, [&] { b->set_defaults(&s.jcs); }) && Check(s, id, &msg, &status);
  }
  if (ok) {
    // Density and sampling follow set_defaults because that call would overwrite them with its own
    // values.
    s.jcs.X_density = static_cast<UINT16>(lResolutionX);
    s.jcs.Y_density = static_cast<UINT16>(lResolutionY);
    // Unit 1 means dots per inch.
    s.jcs.density_unit = 1;
    // Only the first component takes the larger factors and the others stay at 1, so the colour
    // components are stored at reduced resolution: 2 by 2 against 1 by 1 keeps a quarter of their
    // samples.
    s.jcs.comp_info[0].h_samp_factor = (sampling & 0x20) ? 2 : 1;
    s.jcs.comp_info[0].v_samp_factor = (sampling & 0x10) ? 2 : 1;
    for (int c = 1; c < s.jcs.num_components && c < 3; ++c) {
      s.jcs.comp_info[c].h_samp_factor = 1;
      s.jcs.comp_info[c].v_samp_factor = 1;
    }
    // TRUE limits the quantization values to the baseline range of 8 bits.
    ok = Run(s.jcsErr, [&] { b->set_quality(&s.jcs, static_cast<int>(q), TRUE); }) && Check(s, id, &msg, &status);
  }
  if (ok) {
    LOG(0x80000006, "LibJPEG_jpeg_start_compress: Id=%d", id);
    ok = Run(s.jcsErr, [&] { b->start_compress(&s.jcs, TRUE); }) && Check(s, id, &msg, &status);
  }
  if (!ok) {
    // After a jump Check did not run, so msg is still 0 and the codes are in the slot. They must
    // be read now, because Release zeroes the slot.
    if (s.msgCode < 0 && msg == 0) {
      msg = s.msgCode;
      status = s.statusCode;
    }
    Release(pbyId);
  }
  LOG(0x80000002, "Out: pbyId[0]=%d", pbyId ? *pbyId : 0);
  return Done(msg, status, pStatus);
}

int64_t jpgLibJPEGEncoderWriteStrip(uint8_t *pbyId, const uint8_t *pbyBuffer, long lLinesNum,
                                    long lBytesPerLine, int64_t *pStatus) {
  if (int64_t r = RuntimeUnbound(pbyId, true, pStatus)) return r;
  LOG(0x80000002, "In: pbyId=%p, pbyBuffer=%p, lLinesNum=%ld, lBytesPerLine=%ld", static_cast<void *>(pbyId),
      static_cast<const void *>(pbyBuffer), lLinesNum, lBytesPerLine);
  if (!pbyId) {
    LOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p", static_cast<void *>(pbyId));
    return Done(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  if (lLinesNum <= 0) {
    // Nothing to write: the coder ends here and its slot is released.
    Release(pbyId);
    return Done(0, 0, pStatus);
  }
  if (!pbyBuffer || lBytesPerLine <= 0) {
    LOG(0x80000001, "Error!!Bad value: pbyBuffer=%p, lLinesNum=%ld, lBytesPerLine=%ld",
        static_cast<const void *>(pbyBuffer), lLinesNum, lBytesPerLine);
    Release(pbyId);
    return Done(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  }
  int id = *pbyId;
  // The id is compared with the limit before it is used as an index. The type check refuses an id
  // that belongs to a decoder or whose coder has already ended.
  if (id == 0 || id > kLibJPEGMaxId || g_slots[id].coderType != kCoderEncoder) {
    LOG(0x80000001, "Error!!Wrong calling sequence. byId=%d", id);
    Release(pbyId);
    return Done(PVMSG_DAMAGED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  LOG(0x80000006, "Set variables: Id=%d", id);
  JPGLibJPEGSlot &s = g_slots[id];
  const JPGTurboBinding *b = jpgTurbo();
  long width = static_cast<long>(s.jcs.image_width);
  // The limit uses the pixel size of the source order, not of the JPEG: 100 pixels of BGRX need
  // 400 bytes per line although only 300 reach libjpeg-turbo.
  long pixelBytes = jpgChannelSeqBytes(s.channelSeq);
  if (!b || lBytesPerLine < width * pixelBytes) {
    LOG(0x80000001, "Error!!Bad value: lBytesPerLine=%ld", lBytesPerLine);
    Release(pbyId);
    return Done(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  }
  uint8_t *work = nullptr;
  // Orders from kSeqRGBX on need converting, the lower ones go to libjpeg-turbo straight from the
  // source. This relies on the numbering of the order constants.
  if (s.channelSeq >= kSeqRGBX) {
    // Room for one RGB line, rounded up to the next multiple of 16 above it: 100 pixels are 300
    // bytes and give (18 + 1) * 16 = 304.
    size_t size = (size_t(width) * 3 / 16 + 1) * 16;
    work = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, size, 0));
    if (!work) {
      LOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %d", PVMSG_LOW_MEMORY, static_cast<int>(size));
      Release(pbyId);
      return Done(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
    }
  }
  LOG(0x80000006, "EncoderWriteStrip: Id=%d", id);
  int64_t msg = 0, status = 0;
  const uint8_t *src = pbyBuffer;
  // Lines beyond the height declared at the start are ignored without an error. imagePosY counts
  // over all strips of the image, so strips may have any number of lines.
  for (long line = 0; line < lLinesNum && s.imagePosY < int64_t(s.jcs.image_height); ++line) {
    // The row type of libjpeg-turbo is not const, but write_scanlines only reads from it.
    JSAMPROW row = const_cast<JSAMPROW>(src);
    if (work) {
      const uint8_t *p = src;
      uint8_t *d = work;
      switch (s.channelSeq) {
        case kSeqRGBX:
          for (long x = 0; x < width; ++x, p += 4, d += 3) d[0] = p[0], d[1] = p[1], d[2] = p[2];
          break;
        case kSeqBGR:
          for (long x = 0; x < width; ++x, p += 3, d += 3) d[0] = p[2], d[1] = p[1], d[2] = p[0];
          break;
        case kSeqBGRX:
          for (long x = 0; x < width; ++x, p += 4, d += 3) d[0] = p[2], d[1] = p[1], d[2] = p[0];
          break;
        default:  // XRGB
          for (long x = 0; x < width; ++x, p += 4, d += 3) d[0] = p[1], d[1] = p[2], d[2] = p[3];
          break;
      }
      row = work;
    }
    JSAMPARRAY rows = &row;
    // Run and Check are called apart here, so that the codes recorded before a jump are collected
    // into msg and status before the loop ends.
    if (!Run(s.jcsErr, [&] { b->write_scanlines(&s.jcs, rows, 1); })) {
      Check(s, id, &msg, &status);
      break;
    }
    // Counted before Check, because libjpeg-turbo has consumed the line even if a warning came
    // with it.
    ++s.imagePosY;
    if (!Check(s, id, &msg, &status)) break;
    src += lBytesPerLine;
  }
  FreeMemoryInternal(work);
  // Only a failure ends the coder; after a warning the id stays valid for the next strip.
  if (msg != 0) Release(pbyId);
  LOG(0x80000002, "Out: pbyId[0]=%d", *pbyId);
  return Done(msg, status, pStatus);
}

int64_t jpgLibJPEGEncoderFinish(uint8_t *pbyId, uint8_t **ppJFIF, uint64_t *pulJFIFBufferSize, int64_t *pStatus) {
  if (int64_t r = RuntimeUnbound(pbyId, true, pStatus)) return r;
  LOG(0x80000002, "In: pbyId=%p, ppJFIF=%p, pulJFIFBufferSize=%p", static_cast<void *>(pbyId),
      static_cast<void *>(ppJFIF), static_cast<void *>(pulJFIFBufferSize));
  if (!ppJFIF || !pulJFIFBufferSize) {
    LOG(0x80000001, "Error!!Bad value: pbyJFIF=%p, pulJFIFBufferSize=%p", static_cast<void *>(ppJFIF),
        static_cast<void *>(pulJFIFBufferSize));
    Release(pbyId);
    return Done(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER, pStatus);
  }
  if (!pbyId) {
    LOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p", static_cast<void *>(pbyId));
    return Done(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  int id = *pbyId;
  if (id > kLibJPEGMaxId) {
    LOG(0x80000001, "Error!!Illegal image Id: byId=%d", id);
    Release(pbyId);
    return Done(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  // Id 0 means no coder is open, for example after a strip call with no lines. That counts as
  // success, and the output pointer and size are left as they were.
  if (id == 0) return Done(0, 0, pStatus);
  JPGLibJPEGSlot &s = g_slots[id];
  const JPGTurboBinding *b = jpgTurbo();
  if (s.coderType != kCoderEncoder || !b) {
    LOG(0x80000001, "Error!!Wrong calling sequence. byId=%d", id);
    Release(pbyId);
    return Done(PVMSG_DAMAGED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  LOG(0x80000006, "Finish compression: Id=%d", id);
  int64_t msg = 0, status = 0;
  // At least one line must have been written: the height recorded in the frame header is the
  // number of lines, and there would be nothing to compress.
  if (s.imagePosY == 0 || s.jcs.image_height == 0) {
    LOG(0x80000001, "Error!!Bad value: ljJCS[byId].image_height=%d", static_cast<int>(s.jcs.image_height));
    Release(pbyId);
    return Done(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  }
  bool ok = true;
  int64_t linesWritten = s.imagePosY;
  bool shortImage = linesWritten < int64_t(s.jcs.image_height);
  if (shortImage) {
    LOG(0x80000001, "Warning!!Wrong jpeg length. byId=%d, lljImagePosY[byId]=%d, ljJCS[byId].image_height=%d", id,
        static_cast<int>(linesWritten), static_cast<int>(s.jcs.image_height));
    status = PVSTATUS_BAD_VALUE;
    // The image ends at the lines written: complete the last MCU row with
    // blank lines, end the frame there and record the real height in the
    // frame header, so the stream stays whole and decoders drop the blank
    // lines below that height.
    int64_t mcuHeight = 8 * (s.jcs.max_v_samp_factor > 0 ? s.jcs.max_v_samp_factor : 1);
    int64_t rows = (linesWritten + mcuHeight - 1) / mcuHeight * mcuHeight;
    if (rows > int64_t(s.jcs.image_height)) rows = s.jcs.image_height;
    // The blank line is in the codec's own layout of one or three bytes per pixel, so it goes in
    // without conversion.
    size_t lineBytes = size_t(s.jcs.image_width) * size_t(s.jcs.input_components);
    uint8_t *pad = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, lineBytes, kAllocZero));
    if (!pad) {
      Release(pbyId);
      return Done(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
    }
    while (ok && s.imagePosY < rows) {
      JSAMPROW row = pad;
      JSAMPARRAY rowsArray = &row;
      ok = Run(s.jcsErr, [&] { b->write_scanlines(&s.jcs, rowsArray, 1); }) && Check(s, id, &msg, &status);
      ++s.imagePosY;
    }
    FreeMemoryInternal(pad);
    // finish_compress raises an error while fewer lines than image_height were written, so the
    // height is lowered to the count reached.
    s.jcs.image_height = static_cast<JDIMENSION>(s.imagePosY);
  }
  if (ok) ok = Run(s.jcsErr, [&] { b->finish_compress(&s.jcs); }) && Check(s, id, &msg, &status);
  if (!ok) {
    // After a jump Check was skipped and msg is still 0, so a general failure is reported.
    if (msg == 0) msg = PVMSG_DAMAGED, status = PVSTATUS_WRONG_SEQUENCE;
    Release(pbyId);
    return Done(msg, status, pStatus);
  }
  // Finishing has stored the stream's address and length in the slot, so the codec state can go
  // while memDest stays. Clearing stateCreated keeps Release below from destroying it again.
  b->destroy_compress(&s.jcs);
  s.stateCreated = false;
  memset(&s.jcs, 0, sizeof s.jcs);
  memset(&s.jcsErr, 0, sizeof s.jcsErr);
  LOG(0x80000006, "Output image buffer: Id=%d", id);
  bool allocated = false;
  uint64_t size = s.memDestSize;
  if (s.memDest && size > 0) {
    // The header was written with the declared height. It gets the number of lines really
    // supplied, not the padded count, so a decoder shows 100 lines and not 112.
    if (shortImage) PatchFrameHeight(s.memDest, size, static_cast<uint16_t>(linesWritten));
    if (!*ppJFIF) {
      *ppJFIF = static_cast<uint8_t *>(AllocateMemory(nullptr, size + kJFIFSpare, 0));
      if (!*ppJFIF) {
        LOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %u", PVMSG_LOW_MEMORY, static_cast<unsigned>(size + kJFIFSpare));
        msg = PVMSG_LOW_MEMORY, status = PVSTATUS_LOW_MEMORY;
      } else {
        allocated = true;
      }
    }
    // Must come before Release, which frees memDest.
    if (*ppJFIF) memcpy(*ppJFIF, s.memDest, size);
    *pulJFIFBufferSize = msg == 0 ? size : 0;
  } else {
    *pulJFIFBufferSize = 0;
  }
  LOG(0x80000002, "Out: pbyId[0]=%d", 0);
  Release(pbyId);
  if (msg != 0 && allocated) {
    FreeMemoryPublic(*ppJFIF);
    *ppJFIF = nullptr;
  }
  return Done(msg, status, pStatus);
}

// ---- decoder --------------------------------------------------------------------
int64_t jpgLibJPEGDecoderInitialize(uint8_t *pbyId, const uint8_t *pbyJFIF, uint64_t ulJFIFSize,
                                    long lChannelSeq, int64_t *plBitsPerPixel, int64_t *plWidth,
                                    int64_t *plHeight, int64_t *plResolutionX, int64_t *plResolutionY,
                                    int64_t *pStatus) {
  if (int64_t r = RuntimeUnbound(pbyId, true, pStatus)) return r;
  LOG(0x80000002, "In: pbyId=%p, pbyJFIF=%p, ulJFIFSize=%lu, lChannelSeq=%ld", static_cast<void *>(pbyId),
      static_cast<const void *>(pbyJFIF), static_cast<unsigned long>(ulJFIFSize), lChannelSeq);
  const JPGTurboBinding *b = jpgTurbo();
  int64_t msg = 0, status = 0;
  // Argument failures are only noted here and handed to StartSlot, which releases the id and
  // reports them.
  if (!pbyJFIF || ulJFIFSize == 0 || ulJFIFSize > kMaxAllocation) {
    LOG(0x80000001, "Error!!Bad value: pbyJFIF=%p, ulJFIFSize=%u", static_cast<const void *>(pbyJFIF),
        static_cast<unsigned>(ulJFIFSize));
    msg = PVMSG_BAD_PARAMETER, status = PVSTATUS_BAD_VALUE;
  } else if (lChannelSeq < 0 || lChannelSeq > kMaxChannelSeq) {
    LOG(0x80000001, "Error!!Bad value: lChannelSeq=%ld", lChannelSeq);
    msg = PVMSG_BAD_PARAMETER, status = PVSTATUS_BAD_VALUE;
  }
  int64_t ret = 0;
  JPGLibJPEGSlot *slot = StartSlot(pbyId, b, msg, status, kCoderDecoder, pStatus, &ret);
  if (!slot) return ret;
  JPGLibJPEGSlot &s = *slot;
  int id = *pbyId;
  s.channelSeq = 0;

  LOG(0x80000007, "Set LibJPEG_jpeg_std_error()");
  InstallErrorMgr(b, s.jdsErr, id);
  memset(&s.jds, 0, sizeof s.jds);
  s.jds.err = &s.jdsErr.pub;
  s.stateCreated = true;
  LOG(0x80000007, "Set LibJPEG_jpeg_CreateDecompress()");
  bool ok = Run(s.jdsErr, [&] { b->CreateDecompress(&s.jds, b->version, b->decompressSize); }) &&
            Check(s, id, &msg, &status);
  if (ok) {
    LOG(0x80000007, "Set image buffer");
    // The slot keeps its own copy of the stream. libjpeg-turbo reads from it during the later
    // strip calls too, so the caller may free or reuse its data as soon as this function returns.
    s.buffer = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, ulJFIFSize, 0));
    if (!s.buffer) {
      LOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %u", PVMSG_LOW_MEMORY, static_cast<unsigned>(ulJFIFSize));
      msg = PVMSG_LOW_MEMORY, status = PVSTATUS_LOW_MEMORY;
      ok = false;
    } else {
      memcpy(s.buffer, pbyJFIF, ulJFIFSize);
      s.bufferSize = ulJFIFSize;
    }
  }
  if (ok) {
    LOG(0x80000007, "Set LibJPEG_jpeg_mem_src()");
    ok = Run(s.jdsErr, [&] { b->mem_src(&s.jds, s.buffer, static_cast<unsigned long>(s.bufferSize)); }) &&
         Check(s, id, &msg, &status);
  }
  if (ok) {
    LOG(0x80000007, "Set LibJPEG_jpeg_read_header()");
    int header = 0;
    ok = Run(s.jdsErr, [&] { header = b->read_header(&s.jds, TRUE); }) && Check(s, id, &msg, &status);
    if (ok && header != JPEG_HEADER_OK) {
      LOG(0x80000001, "Error!!Wrong jpeg format.");
      msg = PVMSG_DAMAGED, status = PVSTATUS_BAD_VALUE;
      ok = false;
    }
  }
  if (ok) {
    LOG(0x80000006, "Check image info: Id=%d", id);
    // Gray and three-component images with 8-bit samples are accepted; others, such as
    // four-component CMYK, are refused as unsupported.
    if ((s.jds.num_components != 1 && s.jds.num_components != 3) || s.jds.data_precision != 8) {
      LOG(0x80000001, "Error!!Unsupported jpeg format.");
      msg = PVMSG_UNSUPPORTED, status = PVSTATUS_UNSUPPORTED_VALUE;
      ok = false;
    } else if (uint64_t(s.jds.image_width) * uint64_t(s.jds.image_height) > kJPGMaxPixels) {
      LOG(0x80000001, "Error!!Wrong jpeg image size.");
      msg = PVMSG_LOW_MEMORY, status = PVSTATUS_LOW_MEMORY;
      ok = false;
    } else {
      // Must be set before start_decompress. Colour images leave libjpeg-turbo as RGB, and the
      // order the caller asked for is made in jpgLibJPEGDecoderReadStrip.
      s.jds.out_color_space = s.jds.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    }
  }
  if (ok) {
    LOG(0x80000006, "LibJPEG_jpeg_start_decompress: Id=%d", id);
    boolean started = FALSE;
    ok = Run(s.jdsErr, [&] { started = b->start_decompress(&s.jds); }) && Check(s, id, &msg, &status);
    if (ok && !started) {
      LOG(0x80000001, "Error!!Wrong jpeg format.");
      msg = PVMSG_DAMAGED, status = PVSTATUS_BAD_VALUE;
      ok = false;
    }
  }
  if (ok && (s.jds.output_width == 0 || s.jds.output_height == 0)) {
    LOG(0x80000001, "Error!!Wrong jpeg image size.");
    msg = PVMSG_BAD_PARAMETER, status = PVSTATUS_BAD_VALUE;
    ok = false;
  }
  if (ok) {
    LOG(0x80000006, "Output information: Id=%d", id);
    bool gray = s.jds.output_components == 1;
    // The image decides between gray and colour: a gray JPEG gives one byte per pixel whatever
    // order was requested, and a colour JPEG requested as gray gives RGB. The order chosen here
    // determines the reported depth and the conversion of each strip.
    s.channelSeq = gray ? kSeqGray : (lChannelSeq == kSeqGray ? kSeqRGB : lChannelSeq);
    int64_t bits = jpgChannelSeqBytes(s.channelSeq) * 8;
    if (plBitsPerPixel) *plBitsPerPixel = bits;
    LOG(0x80000003, "Out: plBitsPerPixel[0]=%d", static_cast<int>(bits));
    if (plWidth) *plWidth = s.jds.output_width;
    if (plHeight) *plHeight = s.jds.output_height;
    LOG(0x80000003, "Out: plWidth[0]=%d", static_cast<int>(s.jds.output_width));
    LOG(0x80000003, "Out: plHeight[0]=%d", static_cast<int>(s.jds.output_height));
    // The resolution is returned only when both pointers are given. Unit 2 is dots per centimetre
    // and is converted to inches: 118 * 2.54 + 0.5 = 300.22, so 300. With any other unit the
    // caller's values stay unchanged.
    if (plResolutionX && plResolutionY) {
      if (s.jds.density_unit == 1) {
        *plResolutionX = s.jds.X_density;
        *plResolutionY = s.jds.Y_density;
      } else if (s.jds.density_unit == 2) {
        *plResolutionX = static_cast<int64_t>(s.jds.X_density * 2.54 + 0.5);
        *plResolutionY = static_cast<int64_t>(s.jds.Y_density * 2.54 + 0.5);
      }
      LOG(0x80000003, "Out: plResolutionX[0]=%d", static_cast<int>(*plResolutionX));
      LOG(0x80000003, "Out: plResolutionY[0]=%d", static_cast<int>(*plResolutionY));
    }
  }
  if (!ok) {
    if (msg == 0) msg = PVMSG_DAMAGED, status = PVSTATUS_WRONG_SEQUENCE;
    Release(pbyId);
  }
  LOG(0x80000002, "Out: pbyId[0]=%d", pbyId ? *pbyId : 0);
  return Done(msg, status, pStatus);
}

int64_t jpgLibJPEGDecoderReadStrip(uint8_t *pbyId, uint8_t **ppBuffer, long lLinesNum, long lBytesPerLine,
                                   int64_t *pStatus, long lPosY) {
  if (int64_t r = RuntimeUnbound(pbyId, true, pStatus)) return r;
  LOG(0x80000002, "In: pbyId=%p, ppBuffer=%p, lLinesNum=%ld, lBytesPerLine=%ld", static_cast<void *>(pbyId),
      static_cast<void *>(ppBuffer), lLinesNum, lBytesPerLine);
  if (!ppBuffer || lBytesPerLine < 1) {
    LOG(0x80000001, "Error!!Bad value: pbyBuffer=%p, lLinesNum=%ld, lBytesPerLine=%ld",
        static_cast<void *>(ppBuffer), lLinesNum, lBytesPerLine);
    Release(pbyId);
    return Done(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  }
  if (!pbyId) {
    LOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p", static_cast<void *>(pbyId));
    return Done(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  int id = *pbyId;
  const JPGTurboBinding *b = jpgTurbo();
  if (id == 0 || id > kLibJPEGMaxId || g_slots[id].coderType != kCoderDecoder || !b) {
    LOG(0x80000001, "Error!!Wrong calling sequence. byId=%d", id);
    Release(pbyId);
    return Done(PVMSG_DAMAGED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  LOG(0x80000006, "Set variables: Id=%d", id);
  JPGLibJPEGSlot &s = g_slots[id];
  int64_t height = s.jds.output_height;
  // A negative lPosY means that the caller states no position, and reading goes on where it
  // stopped.
  if (lPosY >= 0 && lPosY != s.imagePosY && lPosY < height) {
    // Strips are read in order; a skipped or repeated strip would hand out
    // the wrong lines.
    LOG(0x80000001, "Error!!Wrong Jpeg decoding lines: lPosY=%ld, lines read=%ld", lPosY,
        static_cast<long>(s.imagePosY));
    Release(pbyId);
    return Done(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  }
  int64_t left = height - s.imagePosY;
  // A count of 0 or less asks for the whole image, but only before the first line was read; later
  // it means no lines.
  int64_t lines = (s.imagePosY == 0 && lLinesNum <= 0) ? height : (lLinesNum <= 0 ? 0 : lLinesNum);
  if (lines > left) lines = left;
  if (lPosY >= height) lines = 0;  // a position below the image reads nothing
  long width = static_cast<long>(s.jds.output_width);
  if (s.channelSeq > kMaxChannelSeq) {
    LOG(0x80000001, "Error!!Unsupported image: lljChannelSeq[byId]=%d", static_cast<int>(s.channelSeq));
    Release(pbyId);
    return Done(PVMSG_UNSUPPORTED, PVSTATUS_UNSUPPORTED_VALUE, pStatus);
  }
  if (s.jds.output_components == 1 && s.channelSeq != kSeqGray) {
    LOG(0x80000001, "Error!!Unsupported image: lBitsPerPixel=%d", 8);
    Release(pbyId);
    return Done(PVMSG_UNSUPPORTED, PVSTATUS_UNSUPPORTED_VALUE, pStatus);
  }
  // Checked against the pixel size handed out, which for the orders with a filler byte is 4 and
  // not the 3 that libjpeg-turbo delivers.
  if (lBytesPerLine < width * jpgChannelSeqBytes(s.channelSeq)) {
    LOG(0x80000001, "Error!!Bad value: lBytesPerLine=%ld", lBytesPerLine);
    Release(pbyId);
    return Done(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  }
  // Nothing to read is a success, and the coder stays open until jpgLibJPEGDecoderFinish.
  if (lines <= 0) return Done(0, 0, pStatus);
  bool allocated = false;
  if (!*ppBuffer) {
    // Sized for the lines left after the limits above, so a strip running past the bottom gets a
    // smaller buffer.
    uint64_t size = uint64_t(lBytesPerLine) * uint64_t(lines);
    *ppBuffer = static_cast<uint8_t *>(AllocateMemory(nullptr, size, 0));
    if (!*ppBuffer) {
      LOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %u", PVMSG_LOW_MEMORY, static_cast<unsigned>(size));
      Release(pbyId);
      return Done(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
    }
    allocated = true;
  }
  uint8_t *work = nullptr;
  // For the orders from kSeqRGBX on, libjpeg-turbo writes RGB into a separate line that is
  // rearranged into the caller's buffer. Gray and RGB are decoded straight into it.
  if (s.channelSeq >= kSeqRGBX) {
    work = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, size_t(width) * 3, 0));
    if (!work) {
      LOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %d", PVMSG_LOW_MEMORY, static_cast<int>(width * 3));
      Release(pbyId);
      if (allocated) {
        FreeMemoryPublic(*ppBuffer);
        *ppBuffer = nullptr;
      }
      return Done(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
    }
  }
  LOG(0x80000006, "DecoderReadStrip: Id=%d", id);
  int64_t msg = 0, status = 0;
  for (int64_t i = 0; i < lines && s.imagePosY < height; ++i) {
    uint8_t *dst = *ppBuffer + uint64_t(i) * uint64_t(lBytesPerLine);
    JSAMPROW row = work ? work : dst;
    JSAMPARRAY rows = &row;
    JDIMENSION got = 0;
    // As in the strip encoder, a jump is followed by an explicit Check that fetches the recorded
    // codes.
    if (!Run(s.jdsErr, [&] { got = b->read_scanlines(&s.jds, rows, 1); })) {
      Check(s, id, &msg, &status);
      break;
    }
    // No line was delivered although no error was raised. The strip ends early with a warning
    // Status, and the coder and the lines read so far are kept.
    if (got != 1) {
      LOG(0x80000001, "Warning!!Wrong jpeg length.");
      status = PVSTATUS_BAD_VALUE;
      break;
    }
    ++s.imagePosY;
    // A damaged-data warning fails here although libjpeg-turbo has filled the line; that line is
    // then not converted.
    if (!Check(s, id, &msg, &status)) break;
    if (work) {
      const uint8_t *p = work;
      uint8_t *d = dst;
      switch (s.channelSeq) {
        case kSeqRGBX:
          // The filler byte is written as 0, so the caller's buffer holds no leftover bytes.
          for (long x = 0; x < width; ++x, p += 3, d += 4) d[0] = p[0], d[1] = p[1], d[2] = p[2], d[3] = 0;
          break;
        case kSeqBGR:
          for (long x = 0; x < width; ++x, p += 3, d += 3) d[0] = p[2], d[1] = p[1], d[2] = p[0];
          break;
        case kSeqBGRX:
          for (long x = 0; x < width; ++x, p += 3, d += 4) d[0] = p[2], d[1] = p[1], d[2] = p[0], d[3] = 0;
          break;
        default:  // XRGB
          for (long x = 0; x < width; ++x, p += 3, d += 4) d[0] = 0, d[1] = p[0], d[2] = p[1], d[3] = p[2];
          break;
      }
    }
  }
  FreeMemoryInternal(work);
  // On failure the coder ends and a buffer allocated here is taken back; a caller's own buffer
  // stays, with the lines written up to then.
  if (msg != 0) {
    Release(pbyId);
    if (allocated) {
      FreeMemoryPublic(*ppBuffer);
      *ppBuffer = nullptr;
    }
  }
  LOG(0x80000002, "Out: pbyId[0]=%d", *pbyId);
  return Done(msg, status, pStatus);
}

int64_t jpgLibJPEGDecoderFinish(uint8_t *pbyId, int64_t *pStatus) {
  if (int64_t r = RuntimeUnbound(pbyId, true, pStatus)) return r;
  LOG(0x80000002, "In: pbyId=%p", static_cast<void *>(pbyId));
  if (!pbyId) {
    LOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p", static_cast<void *>(pbyId));
    return Done(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  int id = *pbyId;
  if (id == 0) return Done(0, 0, pStatus);
  if (id > kLibJPEGMaxId) {
    LOG(0x80000001, "Error!!Illegal image Id: byId=%d", id);
    Release(pbyId);
    return Done(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  JPGLibJPEGSlot &s = g_slots[id];
  const JPGTurboBinding *b = jpgTurbo();
  int64_t msg = 0, status = 0;
  if (s.coderType != kCoderDecoder || !b) {
    LOG(0x80000001, "Error!!Wrong calling sequence. byId=%d", id);
    msg = PVMSG_DAMAGED, status = PVSTATUS_WRONG_SEQUENCE;
  } else if (s.imagePosY < int64_t(s.jds.output_height)) {
    // Finishing before the last line is allowed; the rest is dropped.
    LOG(0x80000006, "Finish decompression: Id=%d", id);
    status = PVSTATUS_BAD_VALUE;
  } else {
    LOG(0x80000006, "Finish decompression: Id=%d", id);
    boolean done = FALSE;
    bool ok = Run(s.jdsErr, [&] { done = b->finish_decompress(&s.jds); });
    if (ok && !done) {
      LOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p", static_cast<void *>(pbyId));
      msg = PVMSG_FAILED, status = PVSTATUS_WRONG_SEQUENCE;
    } else {
      // Makes sure that Check finds a failure after a jump. When the call returned normally, Check
      // picks up warnings raised at the end of the stream.
      if (!ok) FatalIfUnset(s);
      Check(s, id, &msg, &status);
    }
  }
  LOG(0x80000002, "Out: pbyId[0]=%d", 0);
  Release(pbyId);
  return Done(msg, status, pStatus);
}

int64_t jpgLibJPEGDecoderGetImageInfo(uint8_t *pbyId, const uint8_t *pbyJFIF, uint64_t ulJFIFSize,
                                      int64_t *plBitsPerPixel, int64_t *plWidth, int64_t *plHeight,
                                      int64_t *plResolutionX, int64_t *plResolutionY, int64_t *pStatus) {
  // This is a query, so the id is not cleared here, nor is a given id released by the failures
  // below.
  if (int64_t r = RuntimeUnbound(pbyId, false, pStatus)) return r;
  if (!pbyId) {
    LOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p", static_cast<void *>(pbyId));
    return Done(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  if (*pbyId > kLibJPEGMaxId) {
    LOG(0x80000001, "Error!!Illegal image Id: byId=%d", *pbyId);
    return Done(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  // Without an open decoder a temporary one is started on the data just to read its header values,
  // and finished at once. Finishing it before the last line gives a warning Status, which is
  // ignored so that the result of the start is what the caller sees.
  if (*pbyId == 0) {
    uint8_t temp = 0;
    int64_t status = 0;
    int64_t msg = jpgLibJPEGDecoderInitialize(&temp, pbyJFIF, ulJFIFSize, kSeqGray, plBitsPerPixel, plWidth,
                                              plHeight, plResolutionX, plResolutionY, &status);
    int64_t ignored = 0;
    if (temp) jpgLibJPEGDecoderFinish(&temp, &ignored);
    return Done(msg, status, pStatus);
  }
  // With an open decoder the JFIF arguments are not used; the values come from its state, and the
  // depth is that of the order chosen at the start.
  JPGLibJPEGSlot &s = g_slots[*pbyId];
  if (s.coderType != kCoderDecoder) return Done(PVMSG_DAMAGED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  int64_t bits = jpgChannelSeqBytes(s.channelSeq) * 8;
  if (s.jds.output_width < 1) {
    LOG(0x80000001, "Error!!Unsupported image: plWidth[0]=%d", 0);
    return Done(PVMSG_UNSUPPORTED, PVSTATUS_UNSUPPORTED_VALUE, pStatus);
  }
  if (s.jds.output_height < 1) {
    LOG(0x80000001, "Error!!Unsupported image: plHeight[0]=%d", 0);
    return Done(PVMSG_UNSUPPORTED, PVSTATUS_UNSUPPORTED_VALUE, pStatus);
  }
  if (plBitsPerPixel) *plBitsPerPixel = bits;
  if (plWidth) *plWidth = s.jds.output_width;
  if (plHeight) *plHeight = s.jds.output_height;
  if (plResolutionX && plResolutionY) {
    if (s.jds.density_unit == 1) {
      *plResolutionX = s.jds.X_density;
      *plResolutionY = s.jds.Y_density;
    } else if (s.jds.density_unit == 2) {
      *plResolutionX = static_cast<int64_t>(s.jds.X_density * 2.54 + 0.5);
      *plResolutionY = static_cast<int64_t>(s.jds.Y_density * 2.54 + 0.5);
    }
  }
  return Done(0, 0, pStatus);
}

// Reports how far a decoder has read without changing it. False means that the id has no open
// decoder, and the outputs are then not written.
bool jpgLibJPEGDecoderLines(int id, int64_t *pHeight, int64_t *pLinesRead) {
  JPGLibJPEGSlot *s = jpgLibJPEGSlot(id);
  if (!s || s->coderType != kCoderDecoder) return false;
  if (pHeight) *pHeight = s->jds.output_height;
  if (pLinesRead) *pLinesRead = s->imagePosY;
  return true;
}

}  // namespace pictova
