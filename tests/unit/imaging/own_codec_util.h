// Helpers of the own-codec tests: synthetic images, libjpeg-turbo as the
// reference encoder and decoder, and thin wrappers over the own codec.
#ifndef OWN_CODEC_UTIL_H
#define OWN_CODEC_UTIL_H

#include <math.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include <string>
#include <vector>

#include "JPGCommon.h"
#include "turbo_ref.h"

namespace owntest {

using Bytes = std::vector<uint8_t>;

// A deterministic image with smooth areas, edges, text-like strokes and
// noise: w x h pixels of bpp bytes (8 bits: gray; 24/32: RGB in bytes 0..2).
inline Bytes makeImage(int w, int h, int bpp, uint32_t seed = 1) {
  const int n = bpp / 8;
  Bytes img(size_t(w) * h * n);
  uint32_t s = seed * 2654435761u + 12345;
  auto rnd = [&s]() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t *p = &img[(size_t(y) * w + x) * n];
      int base = 128 + int(90 * sin(x * 0.05) * cos(y * 0.037));
      if (((x / 5) + (y / 7)) % 9 == 0) base = 30;  // strokes
      const int noise = int(rnd() % 17) - 8;
      const int v0 = base + noise;
      const int v[3] = {v0, base - (x % 64) + noise, 255 - base + ((y * 3) % 50) - 25};
      for (int c = 0; c < (n == 1 ? 1 : 3); ++c) {
        const int q = v[c];
        p[c] = uint8_t(q < 0 ? 0 : q > 255 ? 255 : q);
      }
      if (n == 4) p[3] = uint8_t(rnd());
    }
  }
  return img;
}

// ---- libjpeg-turbo ------------------------------------------------------------------
using turboref::TurboErr;
using turboref::turboErrorSetup;

struct TurboEncodeOptions {
  int components = 3;        // 1 or 3
  int h0 = 2, v0 = 2;        // factors of component 0
  int quality = 85;
  int restartInterval = 0;   // MCUs
  int restartRows = 0;       // MCU rows
  bool optimize = false;
  bool progressive = false;
  bool arithmetic = false;
};

// Encodes w x h pixels (1 or 3 bytes, packed) with libjpeg-turbo.
inline Bytes turboEncode(const Bytes &pix, int w, int h, const TurboEncodeOptions &o) {
  jpeg_compress_struct cinfo;
  TurboErr err;
  cinfo.err = turboErrorSetup(err);
  unsigned char *buf = nullptr;
  unsigned long size = 0;
  Bytes out;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(buf);
    return Bytes();
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = o.components;
  cinfo.in_color_space = o.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, o.quality, TRUE);
  cinfo.comp_info[0].h_samp_factor = o.h0;
  cinfo.comp_info[0].v_samp_factor = o.v0;
  cinfo.restart_interval = o.restartInterval;
  cinfo.restart_in_rows = o.restartRows;
  cinfo.optimize_coding = o.optimize ? TRUE : FALSE;
  cinfo.arith_code = o.arithmetic ? TRUE : FALSE;
  if (o.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const int stride = w * o.components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&pix[size_t(cinfo.next_scanline) * stride]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out.assign(buf, buf + size);
  free(buf);
  return out;
}

struct TurboDecoded {
  bool ok = false;
  int warnings = 0;
  int width = 0, height = 0, components = 0;
  int densityUnit = 0, xDensity = 0, yDensity = 0;
  Bytes pixels;  // packed, components bytes per pixel
};

// Decodes with libjpeg-turbo: fast integer IDCT and no fancy upsampling,
// the assumptions of the own decoder. Output: gray or RGB.
inline TurboDecoded turboDecode(const Bytes &jpg, bool ifast = true) {
  TurboDecoded r;
  jpeg_decompress_struct cinfo;
  TurboErr err;
  cinfo.err = turboErrorSetup(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    r.ok = false;
    r.warnings = err.warnings;
    return r;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpg.data(), jpg.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.dct_method = ifast ? JDCT_IFAST : JDCT_ISLOW;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  r.width = cinfo.output_width;
  r.height = cinfo.output_height;
  r.components = cinfo.output_components;
  r.densityUnit = cinfo.density_unit;
  r.xDensity = cinfo.X_density;
  r.yDensity = cinfo.Y_density;
  r.pixels.resize(size_t(r.width) * r.height * r.components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &r.pixels[size_t(cinfo.output_scanline) * r.width * r.components];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  r.ok = true;
  r.warnings = err.warnings;
  return r;
}

// ---- own codec ------------------------------------------------------------------------
// One-shot encode; empty on failure (rc receives the code).
inline Bytes ownEncode(const Bytes &pix, int w, int h, int bpp, int order, long sampling, long quality,
                       int32_t *rcOut = nullptr, long xRes = 300, long yRes = 300) {
  int id = 0;
  uint64_t size = 0;
  const long stride = long(w) * (bpp / 8);
  int32_t rc = pictova::PVJPGJpegEncoderImage(&id, pix.data(), 0, sampling, quality, bpp, order, w, h, stride,
                                              xRes, yRes, &size);
  Bytes out;
  if (rc == pictova::JPGMsg_Ok) {
    out.resize(size);
    rc = pictova::PVJPGReadJFIF(&id, out.data(), size);
    if (rc != pictova::JPGMsg_Ok) out.clear();
  }
  if (rcOut) *rcOut = rc;
  return out;
}

struct OwnDecoded {
  int32_t rc = 0;
  int64_t bpp = 0, width = 0, height = 0, xRes = 0, yRes = 0;
  int64_t mcuCount = 0, strips = 0, stripMCUs = 0, mcuW = 0, mcuH = 0;
  Bytes pixels;
  long stride = 0;
};

// Opens a decoder and decodes in strips of stripLines (0: whole image) into
// pixels of outBpp bits in channel order `order`.
inline OwnDecoded ownDecode(const Bytes &jpg, int outBpp, int order, int stripLines = 0, long extraStride = 0) {
  OwnDecoded d;
  int id = 0;
  d.rc = pictova::PVJPGWriteJFIF(&id, jpg.data(), jpg.size(), 0, &d.bpp, &d.width, &d.height, &d.xRes, &d.yRes,
                                 &d.mcuCount, &d.strips, &d.stripMCUs, &d.mcuW, &d.mcuH);
  if (d.rc != pictova::JPGMsg_Ok) return d;
  d.stride = long(d.width) * (outBpp / 8) + extraStride;
  d.pixels.assign(size_t(d.stride) * d.height, 0xAB);
  if (stripLines <= 0) {
    d.rc = pictova::PVJPGJpegDecoder(&id, d.pixels.data(), outBpp, order, d.stride);
  } else {
    for (long y = 0; y < d.height; y += stripLines) {
      d.rc = pictova::PVJPGJpegDecoderStrip(&id, d.pixels.data() + size_t(y) * d.stride, outBpp, order, y,
                                           stripLines, d.stride);
      if (d.rc != pictova::JPGMsg_Ok) break;
    }
  }
  if (id != 0) pictova::PVJPGResetJpeg(&id);
  return d;
}

// Largest absolute difference of two packed images of equal layout.
inline int maxDiff(const Bytes &a, const Bytes &b) {
  if (a.size() != b.size()) return 1 << 30;
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int d = abs(int(a[i]) - int(b[i]));
    if (d > m) m = d;
  }
  return m;
}

inline double psnr(const Bytes &a, const Bytes &b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * log10(255.0 * 255.0 * a.size() / se);
}

// Packs the colour bytes of a pixel buffer (bpp bits, channel positions of
// `order`) into R, G, B triples; gray stays one byte.
inline Bytes toRGB(const Bytes &pix, int w, int h, int bpp, int order, long stride = 0) {
  const int n = bpp / 8;
  if (!stride) stride = long(w) * n;
  Bytes out;
  out.reserve(size_t(w) * h * (n == 1 ? 1 : 3));
  int pos[4];
  pictova::jpgGetRGBChannelSequence(n, order, pos);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t *p = &pix[size_t(y) * stride + size_t(x) * n];
      if (n == 1) {
        out.push_back(p[0]);
      } else {
        out.push_back(p[pos[0]]);
        out.push_back(p[pos[1]]);
        out.push_back(p[pos[2]]);
      }
    }
  return out;
}

// Lays out packed RGB (or gray) pixels in channel order `order` with bpp bits.
inline Bytes fromRGB(const Bytes &rgb, int w, int h, int bpp, int order) {
  const int n = bpp / 8;
  Bytes out(size_t(w) * h * n, 0x5A);
  int pos[4];
  pictova::jpgGetRGBChannelSequence(n, order, pos);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    if (n == 1) {
      out[i] = rgb[i];
    } else {
      out[i * n + pos[0]] = rgb[i * 3];
      out[i * n + pos[1]] = rgb[i * 3 + 1];
      out[i * n + pos[2]] = rgb[i * 3 + 2];
    }
  }
  return out;
}

// Position of the first marker code m (0xFF m) at or after from; npos if none.
inline size_t findMarker(const Bytes &b, uint8_t m, size_t from = 0) {
  for (size_t i = from; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == m) return i;
  return std::string::npos;
}

}  // namespace owntest

#endif
