// A JPEG stream decoded by libjpeg, as the tests check what the drivers
// deliver: the picture, its size and the warnings libjpeg gave on the way;
// ok false where libjpeg refused the stream.
#ifndef KZ_TESTS_SUPPORT_LIBJPEGDECODE_H
#define KZ_TESTS_SUPPORT_LIBJPEGDECODE_H

#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include <jpeglib.h>

namespace kzt {

struct LibjpegDecoded {
  bool ok = false;
  int warnings = 0;
  uint32_t width = 0, height = 0, components = 0;
  std::vector<uint8_t> pixels;
};

namespace libjpegdetail {
struct ErrorJump {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
inline void OnError(j_common_ptr c) { longjmp(reinterpret_cast<ErrorJump *>(c->err)->jump, 1); }
}  // namespace libjpegdetail

// The stream the bytes begin with (what follows its end is not read).
inline LibjpegDecoded LibjpegDecode(const std::vector<uint8_t> &stream) {
  LibjpegDecoded d;
  jpeg_decompress_struct c;
  libjpegdetail::ErrorJump err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = libjpegdetail::OnError;
  jpeg_create_decompress(&c);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return d;
  }
  jpeg_mem_src(&c, stream.data(), static_cast<unsigned long>(stream.size()));
  jpeg_read_header(&c, TRUE);
  jpeg_start_decompress(&c);
  d.width = c.output_width;
  d.height = c.output_height;
  d.components = uint32_t(c.output_components);
  const size_t stride = size_t(c.output_width) * c.output_components;
  d.pixels.resize(stride * c.output_height);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = d.pixels.data() + stride * c.output_scanline;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  d.warnings = int(err.mgr.num_warnings);
  jpeg_destroy_decompress(&c);
  d.ok = true;
  return d;
}

}  // namespace kzt

#endif  // KZ_TESTS_SUPPORT_LIBJPEGDECODE_H
