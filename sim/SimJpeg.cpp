// The simulated scanner's device JPEG: a side's page encoded as one
// baseline stream with the quantisation tables of block 0x8B; and its
// opaque JBIG and CCITT pages.
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>

#include "ScannerModel.h"

namespace sim {

// The block is 132 bytes: a 4-byte header, 64 luminance entries from offset 4 and 64 chrominance
// entries from offset 68.
std::vector<uint8_t> DeviceQuantBlock() {
  static const uint8_t kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static const uint8_t kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                      24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  std::vector<uint8_t> b(132, 0);
  b[2] = 1;
  b[3] = 0x84;
  for (int i = 0; i < 64; ++i) {
    // Integer division by five with a floor of 1, because a quantiser step of 0 is not usable: 16
    // becomes 3 and 99 becomes 19.
    b[4 + i] = uint8_t(kLuma[i] / 5 ? kLuma[i] / 5 : 1);
    b[68 + i] = uint8_t(kChroma[i] / 5 ? kChroma[i] / 5 : 1);
  }
  return b;
}

// Takes interleaved rows without padding. A zero dimension, a component count other than 1 or 3,
// or too few raw bytes gives an empty result before libjpeg is touched.
std::vector<uint8_t> EncodeDeviceJpeg(const std::vector<uint8_t> &raw, uint32_t width, uint32_t lines,
                                      uint32_t components, const uint8_t *lumaTable, const uint8_t *chromaTable,
                                      uint32_t lumaH, uint32_t lumaV) {
  std::vector<uint8_t> out;
  if (width == 0 || lines == 0 || (components != 1 && components != 3) ||
      raw.size() < size_t(width) * components * lines)
    return out;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager goes in first, since jpeg_create_compress may already report through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *mem = nullptr;
  unsigned long memSize = 0;
  // libjpeg allocates and grows this buffer; mem and memSize are final only after
  // jpeg_finish_compress, and the buffer is ours to free.
  jpeg_mem_dest(&c, &mem, &memSize);
  c.image_width = width;
  c.image_height = lines;
  c.input_components = int(components);
  c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // Needs in_color_space set, and resets sampling and tables, so the caller's own choices must
  // follow it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (components == 3) {
    // 4:4:4: every component sampled 1x1.
    for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    // The luminance may be sampled finer than the two colour components.
    c.comp_info[0].h_samp_factor = int(lumaH);
    // With the colour components left at 1x1, lumaH 2 and lumaV 1 give 4:2:2, and 2 by 2 gives
    // 4:2:0.
    c.comp_info[0].v_samp_factor = int(lumaV);
  }
  unsigned int table[64];
  if (lumaTable) {
    for (int i = 0; i < 64; ++i) table[i] = lumaTable[i] ? lumaTable[i] : 1;
    // Scale 100 keeps the entries as given. A slot without a caller's table keeps the quality 90
    // one.
    jpeg_add_quant_table(&c, 0, table, 100, TRUE);
  }
  if (chromaTable && components == 3) {
    for (int i = 0; i < 64; ++i) table[i] = chromaTable[i] ? chromaTable[i] : 1;
    jpeg_add_quant_table(&c, 1, table, 100, TRUE);
  }
  jpeg_start_compress(&c, TRUE);
  const size_t stride = size_t(width) * components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(raw.data() + stride * c.next_scanline);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  out.assign(mem, mem + memSize);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

// Produces filler, not decodable image data. Kinds 5 and 6 start with the 20-byte header, 7 to 10
// have none, and other kinds or an empty page give no bytes.
std::vector<uint8_t> CodedPage(uint8_t kind, uint32_t sheet, uint32_t side, uint32_t widthPixels, uint32_t lines) {
  std::vector<uint8_t> out;
  if (kind < 5 || kind > 10 || widthPixels == 0 || lines == 0) return out;
  if (kind <= 6) {
    // DL 0, D 0, P 1, XD, YD 0, L0 128, MX 16, MY 0, order 0, options 0x40.
    const uint8_t head[20] = {0, 0, 1, 0, uint8_t(widthPixels >> 24), uint8_t(widthPixels >> 16),
                              uint8_t(widthPixels >> 8), uint8_t(widthPixels), 0, 0, 0, 0, 0, 0, 0, 128, 16, 0, 0,
                              0x40};
    out.assign(head, head + 20);
  }
  // About a tenth of the raw bytes, different per sheet, side and kind.
  const size_t n = size_t((widthPixels + 7) / 8) * lines / 10 + 13;
  for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(i * 7 + sheet * 31 + side * 101 + kind * 13 + (i >> 8)));
  return out;
}

}  // namespace sim
