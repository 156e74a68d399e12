#ifndef KZEXPORT_H
#define KZEXPORT_H
/* Marks a function of a library's exported C API. The build hides every
 * other symbol; the linker version script of each library names the same
 * functions. */
#if defined(__GNUC__)
#define KZ_EXPORT __attribute__((visibility("default")))
#else
#define KZ_EXPORT
#endif
#ifdef __cplusplus
#define KZ_EXTERN_C extern "C"
#else
#define KZ_EXTERN_C
#endif
#endif
