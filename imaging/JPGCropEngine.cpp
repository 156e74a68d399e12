// Strip-wise crop engines: the output image of a slot (or of one image in
// one buffer) as raw lines or JPEG, in the wanted channel order, and in
// fixed-size mode cut or padded to an exact size with a fill colour.
//
// Input is read 128 lines at a time (JPEG nodes decoded chunk by chunk), so
// a page never exists raw in memory beyond one output strip. A JPEG output
// strip is coded by one strip-wise encoder, 128 lines at a time, and is one
// baseline stream; the buffer it lands in is sized from the finished stream.
#include <string.h>

#include "JPGCommon.h"
#include "JPGJpeg.h"
#include "JPGJpegLib.h"
#include "JPGMemory.h"
#include "JPGPVJpegCrop.h"
#include "Public.h"

namespace pictova {

namespace {

const char kUnit[] = "./JPGJpeg";
#define LOG(level, ...) PV_MDBG(kUnit, (level), __VA_ARGS__)

// A multiple of 16, as PVJPGWriteStrip demands of each strip but the last. Another value here must
// keep that.
constexpr long kChunkLines = 128;              // input read and output coding unit
// 65520 is 4095 * 16, the largest multiple of 16 below 65536.
constexpr long kMaxJpegLines = 65520;          // largest JPEG output strip the engines ask for
// 32 MiB, or 33554432 bytes.
constexpr uint64_t kRawStripLimit = 32u << 20;  // raw output strips allocated at most this large
constexpr long kRawStripFloor = 2048;          // ... unless they are this short already
constexpr long kRawStripStep = 512;
constexpr uint64_t kOutputMargin = 1024;

// Stores and logs the result and hands msg back, so an entry point can end with one return
// statement.
int64_t done(int64_t msg, int64_t status, int64_t *pStatus) {
  if (pStatus) *pStatus = status;
  LOG(0x80000002, "Out: *pStatus=%d", static_cast<int>(status));
  LOG(0x80000002, "MSGOut: %d", static_cast<int>(msg));
  return msg;
}

int64_t fail(int64_t msg, int64_t status, int64_t *pStatus) {
  LOG(0x80000001, "Error!!Velmora Jpeg failed: Out=%d, Status=%d", static_cast<int>(msg), static_cast<int>(status));
  return done(msg, status, pStatus);
}

// Asked at each open and not remembered, so decoder and encoder of one call may end up on
// different codecs. Each keeps its choice in its own turbo flag.
bool turboOn() { return jpgDoRunLibJPEG(0) && jpgPVIsLibJPEGLoaded(); }

// Sequential decoder of one JPEG stream, libjpeg-turbo or the own codec.
struct Decoder {
  // The stream is borrowed, not copied, and must stay in place until close(): the own codec is
  // handed it again on each read.
  const uint8_t *data = nullptr;
  uint64_t size = 0;
  bool turbo = false;
  uint8_t id = 0;
  int64_t bits = 0, width = 0, height = 0;
  // First line the next read() will deliver.
  long next = 0;

  // Tries libjpeg-turbo first and falls back to the own codec, for which only the header is read
  // here. Either way bits, width and height are filled on success.
  int64_t open(const uint8_t *p, uint64_t n, int64_t *status) {
    data = p;
    size = n;
    next = 0;
    LOG(0x80000006, "[Input Image]Initialize Jpeg decoder.");
    if (turboOn()) {
      int64_t xr = 0, yr = 0;
      const int64_t m = jpgLibJPEGDecoderInitialize(&id, p, n, kSeqRGB, &bits, &width, &height, &xr, &yr, status);
      if (m == 0) {
        turbo = true;
        return 0;
      }
      // Drops what the failed attempt may have left, so the own codec does not start with an id of
      // the other one. Only PVMSG_CODEC_EXCEPTION also leads to jpgDoRunLibJPEG(1).
      jpgReset(&id, 0);
      if (m == PVMSG_CODEC_EXCEPTION) jpgDoRunLibJPEG(1);
    }
    turbo = false;
    return jpgGetJFIFImageInfo(p, n, &bits, &width, &height, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, status);
  }
  // The next lines (at most the image's remaining lines) into buf.
  int64_t read(uint8_t *buf, long lines, long bpl, int64_t *status) {
    int64_t m;
    if (turbo) {
      m = jpgLibJPEGDecoderReadStrip(&id, &buf, lines, bpl, status, next);
    } else {
      int64_t b = 0, w = 0, h = 0, l = 0, xr = 0, yr = 0;
      m = jpgDecoder(&id, data, &buf, size, next, lines, kSeqRGB, &b, &w, &h, &l, &xr, &yr, status);
      // NodeReader finds lines by multiplying with bpl, so a decoder that used another line length
      // would give shifted rows. That is reported as damage.
      if (m == 0 && l != bpl) m = PVMSG_DAMAGED, *status = PVSTATUS_WRONG_SEQUENCE;
    }
    // Advances even after a failed read, so a decoder that failed must be closed and not read
    // further.
    next += lines;
    return m;
  }
  void close() {
    if (id) {
      // Kept for the warning, because jpgReset changes id. A failed reset is logged and does not
      // fail the call.
      const uint8_t was = id;
      jpgReset(&id, 0);
      if (id != 0) LOG(0x80000001, "Warning!!Jpeg Decoder reset failed, still continue: Msg=%d", was);
    }
  }
};

// Strip-wise encoder of one output strip.
struct Encoder {
  bool turbo = false;
  // Each codec has its own id type. At most one of the two is in use, as told by turbo.
  uint8_t tid = 0;
  int oid = 0;
  long posY = 0;
  // Filled by the PVJPGWriteStrip call that completes the image; 0 until then.
  uint64_t ownSize = 0;

  int64_t open(long quality, long seq, long bits, long width, long height, long xres, long yres, int64_t *status) {
    LOG(0x80000006, "[Output Image]Initialize Jpeg encoder.");
    posY = 0;
    if (turboOn()) {
      const int64_t m = jpgLibJPEGEncoderInitialize(&tid, quality, seq, bits, width, height, xres, yres, status);
      if (m == 0) {
        turbo = true;
        return 0;
      }
      jpgReset(&tid, 0);
      if (m == PVMSG_CODEC_EXCEPTION) jpgDoRunLibJPEG(1);
    }
    turbo = false;
    // The own codec's quality scale for the engines.
    const long sampling = jpgQualitySampling(quality);
    return jpgGetPVMessage(PVJPGJpegEncoder(&oid, 0, sampling, (quality & 0xF) * 5 + 25, bits, seq, width, height,
                                            xres, yres),
                           status);
  }
  // Strips must arrive in order. The own codec needs the start line, which posY tracks, and lines
  // must be a multiple of 16 except at the end.
  int64_t write(const uint8_t *p, long lines, long bpl, int64_t *status) {
    int64_t m;
    if (turbo)
      m = jpgLibJPEGEncoderWriteStrip(&tid, p, lines, bpl, status);
    else
      m = jpgGetPVMessage(PVJPGWriteStrip(&oid, p, posY, lines, bpl, &ownSize), status);
    posY += lines;
    return m;
  }
  // The finished stream into *pDes: a new public block with 4 MiB of spare
  // room when null, else the caller's block of capacity bytes.
  int64_t finish(uint8_t **pDes, uint64_t capacity, uint64_t *size, int64_t *status) {
    *size = 0;
    if (turbo) {
      uint8_t *out = nullptr;
      uint64_t n = 0;
      const int64_t m = jpgLibJPEGEncoderFinish(&tid, &out, &n, status);
      if (m != 0) return m;
      // The library returns its own public block. With no caller's block it is passed on and the
      // caller frees it; otherwise it is copied and freed, and it is also freed when the copy
      // would not fit.
      if (!*pDes) {
        *pDes = out;
      } else if (n > capacity) {
        FreeMemoryPublic(out);
        *status = PVSTATUS_ILLEGAL_BUFFER;
        return PVMSG_ILLEGAL_BUFFER;
      } else {
        memcpy(*pDes, out, n);
        FreeMemoryPublic(out);
      }
      *size = n;
      return 0;
    }
    // The exact size is known before the stream is fetched. That matters because PVJPGReadJFIF
    // ends the context even when the buffer is too small, leaving no second try.
    const uint64_t n = ownSize;
    bool allocated = false;
    if (!*pDes) {
      *pDes = static_cast<uint8_t *>(AllocateMemory(nullptr, n + kJFIFSpare + kOutputMargin, 0));
      if (!*pDes) {
        LOG(0x80000001, "Error!!Memory allocated failed, size=%u", static_cast<unsigned>(n + kJFIFSpare));
        *status = PVSTATUS_LOW_MEMORY;
        return PVMSG_LOW_MEMORY;
      }
      allocated = true;
    } else if (n > capacity) {
      *status = PVSTATUS_ILLEGAL_BUFFER;
      return PVMSG_ILLEGAL_BUFFER;
    }
    const int64_t m = jpgGetPVMessage(PVJPGReadJFIF(&oid, *pDes, n), status);
    // Only a block allocated here is freed. A caller's block stays the caller's, and *pDes keeps
    // pointing at it.
    if (m != 0 && allocated) {
      FreeMemoryPublic(*pDes);
      *pDes = nullptr;
    }
    if (m == 0) *size = n;
    return m;
  }
  // Also correct after finish(): PVJPGReadJFIF has set oid to 0, so nothing is reset twice.
  void close() {
    if (turbo && tid) jpgReset(&tid, 0);
    if (oid) PVJPGResetJpeg(&oid);
  }
};

// One pixel of the fill colour in an order.
struct Pixels {
  int ibpp, obpp;
  // Byte offsets inside a pixel of red, green, blue and the fourth byte, in that order. For pixels
  // stored as blue, green, red the first three are 2, 1, 0.
  int ipos[4], opos[4];
  bool plain;  // input and output pixels are the same bytes
  uint8_t fill[4];
};

int64_t setupPixels(Pixels *px, long inBpp, long inSeq, long outSeq, const int64_t *pad, int64_t *status) {
  px->ibpp = static_cast<int>(inBpp);
  // The output order decides between 3 and 4 bytes. Gray input stays gray whatever order is asked
  // for, so the line below overrides both orders.
  px->obpp = inBpp == 1 ? 1 : (outSeq == kSeqRGBX || outSeq == kSeqBGRX || outSeq == kSeqXRGB) ? 4 : 3;
  if (inBpp == 1) outSeq = inSeq = kSeqGray;
  if (jpgGetRGBChannelSequence(inBpp, inSeq, px->ipos) != JPGMsg_Ok ||
      jpgGetRGBChannelSequence(px->obpp, outSeq, px->opos) != JPGMsg_Ok) {
    LOG(0x80000001, "Error!!Jpeg failed: Out=%d, Status=%d", PVMSG_UNSUPPORTED, PVSTATUS_UNSUPPORTED_VALUE);
    *status = PVSTATUS_UNSUPPORTED_VALUE;
    return PVMSG_UNSUPPORTED;
  }
  // Plain pixels are copied whole, including the fourth byte of the input. Pixels that need
  // converting get 0 there instead.
  px->plain = inBpp == 1 || (px->ibpp == px->obpp && memcmp(px->ipos, px->opos, sizeof px->ipos) == 0);
  memset(px->fill, 0, sizeof px->fill);
  // Without a pad colour the fill is black.
  const int64_t r = pad ? pad[0] : 0, g = pad ? pad[1] : 0, b = pad ? pad[2] : 0;
  if (px->obpp == 1) {
    // Gray output needs one brightness value: the weights add up to 1 and the 0.5 rounds. Pure
    // red, 255, gives 76.245 + 0.5, stored as 76.
    px->fill[0] = static_cast<uint8_t>(static_cast<int>(0.299 * double(r) + 0.587 * double(g) + 0.114 * double(b) + 0.5));
  } else {
    // The fill colour in the output's channel order; the pad byte is 0.
    px->fill[px->opos[0]] = static_cast<uint8_t>(r);
    px->fill[px->opos[1]] = static_cast<uint8_t>(g);
    px->fill[px->opos[2]] = static_cast<uint8_t>(b);
  }
  return 0;
}

// n counts pixels, not bytes. A colour pixel has several different bytes, so memset serves gray
// only.
void fillPixels(const Pixels &px, uint8_t *out, long n) {
  if (px.obpp == 1) {
    memset(out, px.fill[0], static_cast<size_t>(n));
    return;
  }
  for (long x = 0; x < n; ++x) memcpy(out + x * px.obpp, px.fill, static_cast<size_t>(px.obpp));
}

void copyPixels(const Pixels &px, const uint8_t *in, uint8_t *out, long n) {
  if (px.plain) {
    memcpy(out, in, static_cast<size_t>(n) * px.obpp);
    return;
  }
  for (long x = 0; x < n; ++x, in += px.ibpp, out += px.obpp) {
    // Reads and writes alternate, so in and out must not overlap here. jpgCropConvertPixels has
    // its own loop for work in place.
    out[px.opos[0]] = in[px.ipos[0]];
    out[px.opos[1]] = in[px.ipos[1]];
    out[px.opos[2]] = in[px.ipos[2]];
    if (px.obpp == 4) out[px.opos[3]] = 0;
  }
}

// Lines of one node, read in order.
struct NodeReader {
  const JPGCrop *c = nullptr;
  const JPGCropImage *node = nullptr;
  bool jpeg = false;
  Decoder dec;
  uint8_t *work = nullptr;  // kChunkLines decoded lines
  // Bytes of one decoded line, without padding. Raw nodes use the slot's nImageWidthStep instead.
  long inBpl = 0;
  // The work buffer holds the lines from chunkStart up to, but not including, chunkStart +
  // chunkLines.
  long chunkStart = 0, chunkLines = 0;

  int64_t open(const JPGCrop *slot, const JPGCropImage *n, int64_t *status) {
    c = slot;
    node = n;
    jpeg = slot->nIsJpeg != 0;
    inBpl = long(slot->nChannels) * slot->nImageWidth;
    // Raw nodes are read straight from memory and need neither decoder nor buffer.
    if (!jpeg) return 0;
    const int64_t m = dec.open(n->pMemory, n->nImageSize, status);
    if (m != 0) return m;
    // The stream's own header must agree with the slot: another width or channel count would shift
    // the lines, and too few lines would leave the node short. Extra lines are tolerated and not
    // used. After a failure here close() must still run.
    if (dec.width != slot->nImageWidth || dec.height < n->nNodeHeight || dec.bits != 8L * slot->nChannels) {
      *status = PVSTATUS_BAD_VALUE;
      return PVMSG_DAMAGED;
    }
    work = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, size_t(inBpl) * kChunkLines, 0));
    if (!work) {
      LOG(0x80000001, "Error!!Memory allocated failed, size=%u", static_cast<unsigned>(inBpl * kChunkLines));
      *status = PVSTATUS_LOW_MEMORY;
      return PVMSG_LOW_MEMORY;
    }
    return 0;
  }
  // Line y of the node (lines come in increasing order); null on failure.
  const uint8_t *line(long y, int64_t *msg, int64_t *status) {
    // Raw lines are found by the stored step, which may include padding.
    if (!jpeg) return node->pMemory + uint64_t(y) * uint64_t(c->nImageWidthStep);
    while (y >= chunkStart + chunkLines) {
      chunkStart += chunkLines;
      long n = dec.height - chunkStart;
      if (n > kChunkLines) n = kChunkLines;
      LOG(0x80000006, "Read input strip image, nPosY=%d, nStripLines=%d", static_cast<int>(chunkStart),
          static_cast<int>(n));
      *msg = dec.read(work, n, inBpl, status);
      // With no lines left the window could not move and the loop would not end, so this counts as
      // failure even when the read reported none.
      if (*msg != 0 || n <= 0) {
        if (*msg == 0) *msg = PVMSG_FAILED, *status = PVSTATUS_BAD_VALUE;
        return nullptr;
      }
      chunkLines = n;
    }
    return work + uint64_t(y - chunkStart) * uint64_t(inBpl);
  }
  void close() {
    dec.close();
    FreeMemoryInternal(work);
    work = nullptr;
  }
};

// Page geometry of the slot on its first output call.
void setGeometry(JPGCrop &c, bool fixed, long W, long H, int obpp) {
  // Starts from the whole image. Without fixed size this is also the output size.
  c.nRangeTop = 0;
  c.nRangeLeft = 0;
  c.nRangeRight = c.nImageWidth;
  c.nRangeBottom = c.nImageHeight;
  c.nPadTop = 0;
  c.nPadLeft = 0;
  c.nDesWidth = c.nImageWidth;
  c.nDesHeight = c.nImageHeight;
  if (fixed) {
    // Across the page, cut and fill are centred. An image 1000 wide keeps columns 100 to 899 for W
    // = 800; for W = 1200 it gets 100 fill columns on the left and 100 on the right.
    const long cw = c.nRangeRight - c.nRangeLeft;
    if (W < cw) {
      c.nRangeLeft += static_cast<int32_t>((cw - W) / 2);
      c.nRangeRight = static_cast<int32_t>(c.nRangeLeft + W);
    } else {
      c.nPadLeft = static_cast<int32_t>((W - cw) / 2);
    }
    // Down the page the image stays at the top: surplus lines are cut at the bottom, and missing
    // ones are filled in below by planStrip.
    if (H < c.nRangeBottom - c.nRangeTop) c.nRangeBottom = static_cast<int32_t>(c.nRangeTop + H);
    c.nDesWidth = static_cast<int32_t>(W);
    c.nDesHeight = static_cast<int32_t>(H);
  }
  // Output column at which the image ends and the right fill begins.
  c.nContentRight = c.nPadLeft + (c.nRangeRight - c.nRangeLeft);
  c.nContentLines = c.nRangeBottom - c.nRangeTop;
  c.nDesBytesPerLine = c.nDesWidth * obpp;
  c.nNowPosOfImage = c.nRangeTop;
  LOG(0x80000006, "Get the output image range, T=%d, L=%d, R=%d, B=%d", c.nRangeTop, c.nRangeLeft, c.nRangeRight,
      c.nRangeBottom);
}

// The node holding page line pos and the page line it starts at.
const JPGCropImage *findNode(const JPGCrop &c, long pos, long *start) {
  LOG(0x80000006, "[Output Range]Calculate the image range.");
  // Adds up node heights until pos falls inside one. With nodes of 100 and 200 lines, pos 150 is
  // in the second, which starts at 100. A position past the last node gives null.
  long s = 0;
  for (const JPGCropImage *n = c.pFirst; n; n = n->pNextImage) {
    if (pos < s + n->nNodeHeight) {
      *start = s;
      LOG(0x80000006, "[Output Range]Final nPosY=%d", static_cast<int>(pos - s));
      return n;
    }
    s += n->nNodeHeight;
  }
  return nullptr;
}

// One output strip: the plan of a call.
struct StripPlan {
  // Stays null for a strip that holds fill only.
  const JPGCropImage *node = nullptr;
  long nodeStart = 0;
  long contentLines = 0;  // content lines in this strip
  long lines = 0;         // all lines (content, then fill)
};

int64_t planStrip(const JPGCrop &c, bool outJpeg, long maxStrip, StripPlan *p, int64_t *status) {
  // Two positions run side by side: nNowPosOfImage counts image lines used, nNowPosOfPage counts
  // output lines delivered. They part once bottom fill is sent.
  const long pos = c.nNowPosOfImage;
  const long left = c.nRangeBottom - pos;
  const long fillLeft = long(c.nDesHeight) - c.nNowPosOfPage;
  if (left > 0) {
    p->node = findNode(c, pos, &p->nodeStart);
    if (!p->node || !p->node->pMemory) {
      *status = PVSTATUS_BAD_VALUE;
      return PVMSG_BAD_PARAMETER;
    }
    // A strip stops at the end of its node, so one call reads from a single node. A maxStrip of 0
    // sets no limit.
    long n = p->nodeStart + p->node->nNodeHeight - pos;
    if (n > left) n = left;
    if (maxStrip > 0 && n > maxStrip) n = maxStrip;
    p->contentLines = n;
    p->lines = n;
    if (n == left) p->lines = fillLeft;  // the end of the content: the bottom fill follows
  } else {
    // Zero lines here means the page is complete.
    p->lines = fillLeft > 0 ? fillLeft : 0;
  }
  LOG(0x80000006, "Processing range Y, nPosYNow=%d, nDesStripHeight=%d", static_cast<int>(pos),
      static_cast<int>(p->lines));
  if (outJpeg && p->lines > kCropNodeMaxLines) {
    LOG(0x80000001,
        "Warning!! Change output image size. Because the size is over the JPEG height limit!! nDesStripHeight Org=%d, "
        "Final=%d",
        static_cast<int>(p->lines), kCropNodeMaxLines);
    p->lines = kCropNodeMaxLines;
  }
  if (p->contentLines > p->lines) p->contentLines = p->lines;
  return 0;
}

// Raw strips larger than the limit are made shorter (by whole fill and
// content lines alike).
void limitRawStrip(StripPlan *p, long bpl) {
  const long org = p->lines;
  // Steps down by 512 lines, rounded to a multiple of 16. The extra 16 lines match what rawStrip
  // allocates. With 10000 bytes per line, 5000 lines become 4480, 3968, 3456 and then 2944, as
  // 2960 * 10000 is under the limit.
  while (p->lines > kRawStripFloor && uint64_t(p->lines + 16) * uint64_t(bpl) > kRawStripLimit)
    p->lines = (p->lines - kRawStripStep) / 16 * 16;
  if (p->lines != org)
    LOG(0x80000001,
        "Warning!! Change output image size. Because of memory allocated failed!! nDesStripHeight Org=%d, Final=%d",
        static_cast<int>(org), static_cast<int>(p->lines));
  // Content cut off here is not lost: positions advance by what was really sent, so the next call
  // continues there.
  if (p->contentLines > p->lines) p->contentLines = p->lines;
}

// Builds output line i of the strip at out.
int64_t outputLine(JPGCrop &c, const Pixels &px, const StripPlan &p, NodeReader &rd, long i, uint8_t *out,
                   int64_t *status) {
  const long W = c.nDesWidth;
  // Fill lines do not touch the reader, so a strip of fill alone works with a reader that was
  // never opened.
  if (i >= p.contentLines) {
    fillPixels(px, out, W);
    return 0;
  }
  int64_t msg = 0;
  const uint8_t *in = rd.line(c.nNowPosOfImage - p.nodeStart + i, &msg, status);
  if (!in) return msg;
  if (c.nPadLeft > 0) fillPixels(px, out, c.nPadLeft);
  // The line is built from left fill, the kept image columns and right fill. nContentRight -
  // nPadLeft is the number of columns kept, and together the parts make exactly W pixels.
  copyPixels(px, in + long(c.nRangeLeft) * px.ibpp, out + long(c.nPadLeft) * px.obpp, c.nContentRight - c.nPadLeft);
  if (c.nContentRight < W) fillPixels(px, out + long(c.nContentRight) * px.obpp, W - c.nContentRight);
  return 0;
}

struct OutputRequest {
  bool jpeg;
  long quality;
  long seq;
  // A null *pDes asks for a new public block, which then belongs to the caller.
  uint8_t **pDes;
  uint64_t capacity;  // of a caller's *pDes; 0: by the exported contract
};

int64_t rawStrip(JPGCrop &c, const Pixels &px, const StripPlan &p, NodeReader &rd, const OutputRequest &o,
                 int64_t *status) {
  const uint64_t bpl = uint64_t(c.nDesBytesPerLine);
  const uint64_t bytes = bpl * uint64_t(p.lines);
  bool allocated = false;
  LOG(0x80000006, "[Output Image]Initialize output buffer.");
  if (!*o.pDes) {
    *o.pDes = static_cast<uint8_t *>(AllocateMemory(nullptr, bpl * uint64_t(p.lines + 16), 0));
    if (!*o.pDes) {
      LOG(0x80000001, "Error!!Memory allocated failed, size=%u", static_cast<unsigned>(bytes));
      *status = PVSTATUS_LOW_MEMORY;
      return PVMSG_LOW_MEMORY;
    }
    allocated = true;
  } else {
    // Without a stated capacity this works out to the size of the strip itself, so the test passes
    // and the caller's buffer must really hold p.lines full lines.
    const uint64_t cap = o.capacity ? o.capacity : jpgCropCallerCapacity(p.lines, int64_t(bpl), 0);
    if (bytes > cap) {
      *status = PVSTATUS_ILLEGAL_BUFFER;
      return PVMSG_ILLEGAL_BUFFER;
    }
  }
  LOG(0x80000006, "Save output image with RAW. Send output image...");
  for (long i = 0; i < p.lines; ++i) {
    const int64_t m = outputLine(c, px, p, rd, i, *o.pDes + uint64_t(i) * bpl, status);
    if (m != 0) {
      // A block allocated here is freed. A caller's buffer is kept and may hold the lines built
      // before the failure.
      if (allocated) {
        FreeMemoryPublic(*o.pDes);
        *o.pDes = nullptr;
      }
      return m;
    }
  }
  return 0;
}

int64_t jpegStrip(JPGCrop &c, const Pixels &px, const StripPlan &p, NodeReader &rd, const OutputRequest &o,
                  uint64_t *jpegSize, int64_t *status) {
  const long bpl = c.nDesBytesPerLine;
  uint8_t *piece = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, size_t(bpl) * kChunkLines, 0));
  if (!piece) {
    LOG(0x80000001, "Error!!Memory allocated failed, size=%u", static_cast<unsigned>(bpl * kChunkLines));
    *status = PVSTATUS_LOW_MEMORY;
    return PVMSG_LOW_MEMORY;
  }
  Encoder enc;
  // The encoder gets the height of the whole strip, fill included, so the pieces below form one
  // stream. If opening fails, the loops are skipped by their m == 0 tests and the clean-up still
  // runs.
  int64_t m = enc.open(o.quality, o.seq, 8L * px.obpp, c.nDesWidth, p.lines, c.nResolutionX, c.nResolutionY, status);
  LOG(0x80000006, "Send output image...");
  for (long y = 0; m == 0 && y < p.lines; y += kChunkLines) {
    // Only the last piece may be shorter: 300 lines go in as 128, 128 and 44.
    const long n = p.lines - y < kChunkLines ? p.lines - y : kChunkLines;
    for (long i = 0; m == 0 && i < n; ++i) m = outputLine(c, px, p, rd, y + i, piece + uint64_t(i) * bpl, status);
    if (m == 0) m = enc.write(piece, n, bpl, status);
  }
  if (m == 0) {
    LOG(0x80000006, "Save output with Jpeg image. Send output image...");
    const uint64_t cap = o.capacity ? o.capacity : jpgCropCallerCapacity(p.lines, bpl, 1);
    m = enc.finish(o.pDes, cap, jpegSize, status);
  }
  enc.close();
  FreeMemoryInternal(piece);
  return m;
}

struct StripArgs {
  bool fixed;
  // Used only when fixed is set.
  long W, H;
  bool outJpeg;
  long maxStrip;
  long quality;
  long outSeq;
  const int64_t *pad;
  uint8_t **pDes;
  uint64_t capacity;
  // Switches off limitRawStrip, because a single-buffer call has no second strip to carry the
  // rest.
  bool oneStrip;  // the whole output in this strip (single-buffer engine)
};

// One output strip of the slot; advances its positions (restored on failure).
int64_t cropStripCore(JPGCrop &c, const StripArgs &a, uint64_t *jpegSize, int64_t *stripHeight, int64_t *status) {
  Pixels px;
  // Comes before the geometry, which needs the output pixel size for the bytes per line.
  int64_t m = setupPixels(&px, c.nChannels, c.nChannelSeq, a.outSeq, a.pad, status);
  if (m != 0) return m;
  // Done only while no output line has been sent, so the size given with the first strip holds for
  // the page and later values are ignored.
  if (c.nNowPosOfPage < 1) setGeometry(c, a.fixed, a.W, a.H, px.obpp);
  StripPlan p;
  m = planStrip(c, a.outJpeg, a.maxStrip, &p, status);
  if (m != 0) return m;
  *stripHeight = 0;
  if (jpegSize) *jpegSize = 0;
  // A call after the last strip succeeds with height 0 and status 0.
  if (p.lines == 0) {
    *status = 0;
    return 0;
  }
  if (!a.outJpeg && !a.oneStrip) limitRawStrip(&p, c.nDesBytesPerLine);
  NodeReader rd;
  if (p.contentLines > 0) m = rd.open(&c, p.node, status);
  const OutputRequest o{a.outJpeg, a.quality, a.outSeq, a.pDes, a.capacity};
  if (m == 0) m = a.outJpeg ? jpegStrip(c, px, p, rd, o, jpegSize, status) : rawStrip(c, px, p, rd, o, status);
  // Runs on success and on failure alike, since open() may have failed halfway with a decoder or
  // buffer in hand.
  rd.close();
  if (m != 0) return m;
  *stripHeight = p.lines;
  c.nNowPosOfImage += static_cast<int32_t>(p.contentLines);
  c.nNowPosOfPage += static_cast<int32_t>(p.lines);
  if (c.nNowPosOfPage < c.nDesHeight) {
    *status = PVSTATUS_MORE_STRIPS;
  } else {
    LOG(0x80000006, "Send output image finished...");
    // In fixed-size mode image lines may have been cut at the bottom. Moving both positions to
    // their ends leaves neither content nor fill, so a further call finds nothing to send.
    c.nNowPosOfImage = c.nImageHeight;
    c.nNowPosOfPage = c.nDesHeight;
    *status = 0;
  }
  return 0;
}

// Sampling code of the engines' quality byte (bits 4 to 6); 255: invalid.
long engineSampling(long quality) {
  static const long codes[4] = {32, 0, 16, 48};
  // Quality 0x2A gives index 2 and code 16. Index 4 to 7 is invalid. In these engines the result
  // serves only to refuse bad quality values; the encoder gets its sampling from
  // jpgQualitySampling.
  const long index = (quality >> 4) & 7;
  return index < 4 ? codes[index] : kSamplingInvalid;
}

}  // namespace

int64_t jpgCropConvertPixels(const uint8_t *in, long inBpp, long inSeq, uint8_t *out, long outSeq, long n) {
  Pixels px;
  int64_t status = 0;
  const int64_t m = setupPixels(&px, inBpp, inSeq, outSeq, nullptr, &status);
  if (m != 0) return m;
  // In place, a wider output pixel would overwrite input not yet read: going from 3 to 4 bytes,
  // the first pixel would destroy the first byte of the second. Buffers must be the same or not
  // overlap at all.
  if (in == out && px.obpp > px.ibpp) return PVMSG_UNSUPPORTED;
  if (px.plain) {
    memmove(out, in, static_cast<size_t>(n) * px.obpp);
    return 0;
  }
  // Forwards: in place, an output pixel never lies after its input pixel.
  for (long x = 0; x < n; ++x, in += px.ibpp, out += px.obpp) {
    // All three channels are read before any is written, as in place a swap of red and blue would
    // otherwise lose one of them.
    const uint8_t r = in[px.ipos[0]], g = in[px.ipos[1]], b = in[px.ipos[2]];
    out[px.opos[0]] = r;
    out[px.opos[1]] = g;
    out[px.opos[2]] = b;
    if (px.obpp == 4) out[px.opos[3]] = 0;
  }
  return 0;
}

// The same rule as in setupPixels. The two must be changed together, or callers would size buffers
// for another pixel width.
long jpgCropOutputBytesPerPixel(long inBpp, long outSeq) {
  return inBpp == 1 ? 1 : (outSeq == kSeqRGBX || outSeq == kSeqBGRX || outSeq == kSeqXRGB) ? 4 : 3;
}

// Room assumed in a caller's buffer when none is stated. Negative counts are taken as 0. For JPEG
// output a caller must provide at least kJFIFSpare bytes, however small the strip.
uint64_t jpgCropCallerCapacity(int64_t lines, int64_t bytesPerLine, long doOutputJpeg) {
  const uint64_t raw = uint64_t(lines < 0 ? 0 : lines) * uint64_t(bytesPerLine < 0 ? 0 : bytesPerLine);
  if (!doOutputJpeg) return raw;
  return raw > kJFIFSpare ? raw : kJFIFSpare;
}

// Delivers one strip per call. Call again with the same slot while the status is
// PVSTATUS_MORE_STRIPS; the position is kept in the slot, so calls on one slot must not overlap.
int64_t JPGKZJpegCropStrip(long lNumThreads, long lDoCrop, long lDoFixedSizeCrop, long lDoInputJpeg,
                           JPGCrop *pJPGCrop, long lDoOutputJpeg, long lDesMaxStripHeight, long lQuality,
                           uint8_t **pDes, uint64_t *pulJpegSizeDes, long lDesRGBChannelSeq,
                           const int64_t *plDesImagePadVal, int64_t *plDesStripHeight, int64_t *plDesWidth,
                           int64_t *plDesHeight, int64_t *plDesBytesPerLine, int64_t *pStatus) {
  LOG(0x80000002, "In: lNumThreads=%ld, lDoCrop=%ld, lDoFixedSizeCrop=%ld, lDoInputJpeg=%ld, lDoOutputJpeg=%ld",
      lNumThreads, lDoCrop, lDoFixedSizeCrop, lDoInputJpeg, lDoOutputJpeg);
  LOG(0x80000002, "In: lDesMaxStripHeight=%ld, lQuality=%ld, lDesRGBChannelSeq=%ld", lDesMaxStripHeight, lQuality,
      lDesRGBChannelSeq);
  (void)lDoCrop;  // automatic crop is not reachable from the crop calls
  if (!pStatus) return PVMSG_BAD_PARAMETER;
  // For JPEG, a missing or too large limit becomes kMaxJpegLines. For raw output 0 or less means
  // no limit from the caller, and limitRawStrip alone bounds the strip.
  long maxStrip;
  if (lDoOutputJpeg)
    maxStrip = lDesMaxStripHeight >= 1 && lDesMaxStripHeight <= kMaxJpegLines ? lDesMaxStripHeight : kMaxJpegLines;
  else
    maxStrip = lDesMaxStripHeight < 0 ? 0 : lDesMaxStripHeight > kMaxJpegLines ? kMaxJpegLines : lDesMaxStripHeight;
  if (lNumThreads < 1) return fail(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  if (!pJPGCrop || !pJPGCrop->pFirst || !pDes || !plDesStripHeight || !plDesWidth || !plDesHeight ||
      (lDoFixedSizeCrop && !plDesImagePadVal))
    return fail(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER, pStatus);
  JPGCrop &c = *pJPGCrop;
  if (!c.pFirst->pMemory) return fail(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER, pStatus);
  if ((lDoInputJpeg != 0) != (c.nIsJpeg != 0)) return fail(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  // Raw slots are checked here because their lines are addressed by width and step without further
  // tests. JPEG slots are checked against the stream header when the node is opened.
  if (!c.nIsJpeg) {
    if (c.nChannels != 1 && c.nChannels != 3 && c.nChannels != 4)
      return fail(PVMSG_UNSUPPORTED, PVSTATUS_CROP_UNSUPPORTED, pStatus);
    if (c.nImageWidth < 1 || c.nImageHeight < 1 || c.nImageWidthStep < c.nChannels * c.nImageWidth)
      return fail(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  }
  if (lDoOutputJpeg && (!pulJpegSizeDes || engineSampling(lQuality) == kSamplingInvalid))
    return fail(PVMSG_BAD_PARAMETER, pulJpegSizeDes ? PVSTATUS_BAD_VALUE : PVSTATUS_NULL_POINTER, pStatus);
  if (!lDoOutputJpeg && !plDesBytesPerLine) return fail(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER, pStatus);
  bool fixed = lDoFixedSizeCrop != 0;
  // Unusable sizes turn fixed-size mode off with a warning and do not fail the call. A JPEG strip
  // returns 0 bytes per line, so passing that back ends up here too; it does no harm after the
  // first strip, when the geometry is already set.
  if (fixed && (*plDesWidth <= 0 || *plDesHeight <= 0 || !plDesBytesPerLine || *plDesBytesPerLine <= 0)) {
    LOG(0x80000001,
        "Warning!!Wrong arugments. Disable FixedSizeCrop mode. plDesWidth[0]=%d, plDesHeight[0]=%d, "
        "plDesBytesPerLine[0]=%d",
        static_cast<int>(*plDesWidth), static_cast<int>(*plDesHeight),
        static_cast<int>(plDesBytesPerLine ? *plDesBytesPerLine : 0));
    fixed = false;
  }
  if (fixed && lDoOutputJpeg && (*plDesWidth > 0xFFFF || *plDesHeight > 0x7FFFFFFF))
    return fail(PVMSG_UNSUPPORTED, PVSTATUS_CROP_UNSUPPORTED, pStatus);
  // Saved on entry because setGeometry may already have moved the position when a later step
  // fails.
  const int32_t entryPos = c.nNowPosOfImage, entryPage = c.nNowPosOfPage;
  const StripArgs a{fixed, fixed ? long(*plDesWidth) : 0, fixed ? long(*plDesHeight) : 0, lDoOutputJpeg != 0,
                    maxStrip, lQuality, lDesRGBChannelSeq, plDesImagePadVal, pDes, 0, false};
  int64_t status = 0;
  uint64_t size = 0;
  const int64_t m = cropStripCore(c, a, lDoOutputJpeg ? &size : nullptr, plDesStripHeight, &status);
  if (m != 0) {
    // The same strip can be asked for again.
    c.nNowPosOfImage = entryPos;
    c.nNowPosOfPage = entryPage;
    return fail(m, status, pStatus);
  }
  *plDesWidth = c.nDesWidth;
  *plDesHeight = c.nDesHeight;
  if (plDesBytesPerLine) *plDesBytesPerLine = lDoOutputJpeg ? 0 : c.nDesBytesPerLine;
  if (pulJpegSizeDes) *pulJpegSizeDes = lDoOutputJpeg ? size : 0;
  LOG(0x80000002, "Out: plDesStripHeight[0]=%d", static_cast<int>(*plDesStripHeight));
  LOG(0x80000002, "Out: plDesWidth[0]=%d", static_cast<int>(*plDesWidth));
  LOG(0x80000002, "Out: plDesHeight[0]=%d", static_cast<int>(*plDesHeight));
  LOG(0x80000002, "Out: pulJpegSizeDes[0]=%u", static_cast<unsigned>(size));
  return done(0, status, pStatus);
}

// Wraps one buffer as a slot with a single node on the stack and runs cropStripCore once, so the
// whole output must fit in one strip.
int64_t JPGKZJpegCrop(long lNumThreads, long lDoCrop, long lDoFixedSizeCrop, long lDoInputJpeg, const uint8_t *pSrc,
                      uint64_t ulJpegSizeSrc, long lBitsPerPixel, long lChannelSeq, long lSrcWidth, long lSrcHeight,
                      long lSrcBytesPerLine, long lXResolution, long lYResolution, long lDoOutputJpeg, long lQuality,
                      uint8_t **pDes, uint64_t *pulJpegSizeDes, long lDesRGBChannelSeq,
                      const int64_t *plDesImagePadVal, int64_t *plDesWidth, int64_t *plDesHeight,
                      int64_t *plDesBytesPerLine, int64_t *pStatus) {
  LOG(0x80000002, "In: lNumThreads=%ld, lDoFixedSizeCrop=%ld, lDoInputJpeg=%ld, lSrcWidth=%ld, lSrcHeight=%ld",
      lNumThreads, lDoFixedSizeCrop, lDoInputJpeg, lSrcWidth, lSrcHeight);
  (void)lDoCrop;
  if (!pStatus) return PVMSG_BAD_PARAMETER;
  if (lNumThreads < 1) return fail(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  if (!pSrc || !pDes || !pulJpegSizeDes || !plDesWidth || !plDesHeight || !plDesBytesPerLine ||
      (lDoFixedSizeCrop && !plDesImagePadVal))
    return fail(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER, pStatus);
  if (lDesRGBChannelSeq < 0 || lDesRGBChannelSeq > kMaxChannelSeq || lChannelSeq < 0 || lChannelSeq > kMaxChannelSeq)
    return fail(PVMSG_UNSUPPORTED, PVSTATUS_UNSUPPORTED_VALUE, pStatus);
  if (lDoOutputJpeg && engineSampling(lQuality) == kSamplingInvalid)
    return fail(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  // The image as a slot of one node that borrows the caller's bytes.
  JPGCrop c;
  // The zeros matter: page position 0 makes cropStripCore set the geometry, and a null next
  // pointer ends the node list.
  memset(&c, 0, sizeof c);
  JPGCropImage node;
  memset(&node, 0, sizeof node);
  uint8_t *copy = nullptr;
  if (lDoInputJpeg) {
    if (ulJpegSizeSrc == 0 || lSrcWidth > 0xFFFF || lSrcHeight > kMaxJpegLines)
      return fail(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
    int64_t bits = 0, w = 0, h = 0, st = 0;
    // The real size and channel count come from the stream. The width and height passed in are
    // only held against the limits above.
    if (jpgGetJFIFImageInfo(pSrc, ulJpegSizeSrc, &bits, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, &st) != 0 ||
        (bits != 8 && bits != 24) || w < 1 || w > 0xFFFF || h < 1 || h > 0xFFFF) {
      LOG(0x80000001, "Error!!Not supported mode: nBitsPerPixel=%d", static_cast<int>(bits));
      return fail(PVMSG_UNSUPPORTED, PVSTATUS_UNSUPPORTED_IMAGE, pStatus);
    }
    c.nIsJpeg = 1;
    c.nChannels = static_cast<int32_t>(bits / 8);
    c.nChannelSeq = bits == 8 ? kSeqGray : kSeqRGB;
    c.nImageWidth = static_cast<int32_t>(w);
    c.nImageHeight = static_cast<int32_t>(h);
    c.nImageWidthStep = static_cast<int32_t>(w * (bits / 8));
    node.nImageSize = ulJpegSizeSrc;
  } else {
    if (lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32)
      return fail(PVMSG_UNSUPPORTED, PVSTATUS_CROP_UNSUPPORTED, pStatus);
    if (lSrcWidth < 1 || lSrcWidth > 0xFFFF || lSrcHeight < 1 || lSrcHeight > 0x7FFFFFFF ||
        lSrcBytesPerLine < lBitsPerPixel / 8 * lSrcWidth)
      return fail(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
    c.nChannels = static_cast<int32_t>(lBitsPerPixel / 8);
    c.nChannelSeq = lBitsPerPixel == 8 ? int32_t(kSeqGray) : static_cast<int32_t>(lChannelSeq);
    c.nImageWidth = static_cast<int32_t>(lSrcWidth);
    c.nImageHeight = static_cast<int32_t>(lSrcHeight);
    c.nImageWidthStep = static_cast<int32_t>(lSrcBytesPerLine);
    node.nImageSize = uint64_t(lSrcBytesPerLine) * uint64_t(lSrcHeight);
  }
  c.nDepth = 8;
  c.nResolutionX = static_cast<int32_t>(lXResolution);
  c.nResolutionY = static_cast<int32_t>(lYResolution);
  node.nNodeHeight = c.nImageHeight;
  node.pMemory = const_cast<uint8_t *>(pSrc);
  // Only an identical start address is recognised; buffers that overlap in another way must be
  // avoided by the caller. Without the copy, output lines would overwrite source lines still to be
  // read.
  if (*pDes == pSrc) {
    // In place: the output is built from a copy of the source.
    copy = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, node.nImageSize, 0));
    if (!copy) return fail(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
    memcpy(copy, pSrc, node.nImageSize);
    node.pMemory = copy;
  }
  node.nMemorySize = node.nImageSize;
  c.pFirst = &node;
  bool fixed = lDoFixedSizeCrop != 0;
  if (fixed && (*plDesWidth <= 0 || *plDesHeight <= 0 || *plDesBytesPerLine <= 0)) {
    LOG(0x80000001,
        "Warning!!Wrong arugments. Disable FixedSizeCrop mode. plDesWidth[0]=%d, plDesHeight[0]=%d, "
        "plDesBytesPerLine[0]=%d",
        static_cast<int>(*plDesWidth), static_cast<int>(*plDesHeight), static_cast<int>(*plDesBytesPerLine));
    fixed = false;
  }
  const long W = fixed ? long(*plDesWidth) : c.nImageWidth, H = fixed ? long(*plDesHeight) : c.nImageHeight;
  int64_t status = 0, m = 0;
  // Checked beforehand because planStrip would shorten a JPEG that is too tall, and there is no
  // second call to send the rest. The code sets m and does not return, so that the copy is still
  // freed below.
  if (lDoOutputJpeg && (W > 0xFFFF || H > kMaxJpegLines)) {
    LOG(0x80000001, "Error!!Output image is too large. Velmora Jpeg unsupported: Out=%d, Status=%d",
        PVMSG_UNSUPPORTED, PVSTATUS_BAD_VALUE);
    m = PVMSG_UNSUPPORTED, status = PVSTATUS_BAD_VALUE;
  }
  uint8_t *out = *pDes == pSrc ? const_cast<uint8_t *>(pSrc) : *pDes;
  // Noted now, because the engine stores a new block in out and the test would no longer tell who
  // owns it.
  const bool allocate = out == nullptr;
  uint64_t size = 0;
  int64_t lines = 0;
  if (m == 0) {
    // One strip holds the whole output.
    // A caller's buffer in fixed-size mode holds H lines of the bytes per
    // line it names.
    const uint64_t capacity =
        !allocate && fixed && !lDoOutputJpeg ? uint64_t(H) * uint64_t(*plDesBytesPerLine) : 0;
    // The bytes per line named by the caller only bound the buffer. Lines are written packed: 100
    // pixels of 3 bytes take 300 bytes each even if 304 was named. The other cases pass 0 and use
    // the default rule.
    const StripArgs a{fixed, W, H, lDoOutputJpeg != 0, 0, lQuality, lDesRGBChannelSeq, plDesImagePadVal, &out,
                      capacity, true};
    m = cropStripCore(c, a, lDoOutputJpeg ? &size : nullptr, &lines, &status);
    // A strip that succeeded but stops short of the page counts as failure, since the slot is
    // local and cannot be continued.
    if (m == 0 && c.nNowPosOfPage < c.nDesHeight) m = PVMSG_LOW_MEMORY, status = PVSTATUS_LOW_MEMORY;
  }
  FreeMemoryInternal(copy);
  if (m != 0) {
    // Covers that short strip as well, where a block was delivered although the call now fails. A
    // caller's buffer is not freed.
    if (allocate && out) FreeMemoryPublic(out);
    if (allocate) *pDes = nullptr;
    return fail(m, status, pStatus);
  }
  *pDes = out;
  *plDesWidth = c.nDesWidth;
  *plDesHeight = c.nDesHeight;
  *plDesBytesPerLine = lDoOutputJpeg ? 0 : c.nDesBytesPerLine;
  *pulJpegSizeDes = lDoOutputJpeg ? size : 0;
  return done(0, 0, pStatus);
}

}  // namespace pictova
