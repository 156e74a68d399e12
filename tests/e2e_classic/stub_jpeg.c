/* A library that offers 17 of the 18 libjpeg entry points the run-time
 * binding needs: jpeg_mem_src is missing. None of them is ever called. */
void jpeg_std_error(void) {}
void jpeg_CreateCompress(void) {}
void jpeg_stdio_dest(void) {}
void jpeg_set_defaults(void) {}
void jpeg_set_quality(void) {}
void jpeg_start_compress(void) {}
void jpeg_write_scanlines(void) {}
void jpeg_finish_compress(void) {}
void jpeg_destroy_compress(void) {}
void jpeg_CreateDecompress(void) {}
void jpeg_stdio_src(void) {}
void jpeg_read_header(void) {}
void jpeg_start_decompress(void) {}
void jpeg_read_scanlines(void) {}
void jpeg_finish_decompress(void) {}
void jpeg_destroy_decompress(void) {}
void jpeg_mem_dest(void) {}
