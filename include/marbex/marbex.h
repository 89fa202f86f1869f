/* Marbex through a C ABI: one-call compression and decompression of memory
 * buffers and files, for C and for other languages' foreign-function layers.
 *
 * Every function returns MARBEX_OK (0) or one of the MARBEX_ERROR_* codes;
 * marbex_error_message gives the program's message for a code. No function
 * keeps state between calls, so separate threads may call them at the same
 * time. The compressed format is the program's: files are interchangeable
 * with those of `marbex` run with the same speed mode and memory class, and
 * decode only with a build whose floating-point results are identical.
 */
#ifndef MARBEX_MARBEX_H
#define MARBEX_MARBEX_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define MARBEX_C_API __attribute__((visibility("default")))
#else
#define MARBEX_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes; 1 to 8 equal marbex::ErrorCode of the C++ interface. */
enum {
  MARBEX_OK = 0,
  MARBEX_ERROR_SPEED_MODE = 1,   /* speed mode outside 0..3 */
  MARBEX_ERROR_MEMORY_CLASS = 2, /* memory class outside 0..9 */
  MARBEX_ERROR_INPUT = 3,        /* input cannot be opened or read */
  MARBEX_ERROR_OUTPUT = 4,       /* output cannot be opened, written or closed, or is the input */
  MARBEX_ERROR_FILES = 5,        /* decompression cannot open its files */
  MARBEX_ERROR_FORMAT = 6,       /* not a compressed stream */
  MARBEX_ERROR_MEMORY = 7,       /* the model (or the output buffer) cannot be allocated */
  MARBEX_ERROR_DAMAGED = 8,      /* the stream is cut short or damaged */
  MARBEX_ERROR_ARGUMENT = 9,     /* a required pointer is NULL */
  MARBEX_ERROR_OTHER = 10        /* an unexpected failure (e.g. thrown by a callback) */
};

/* Called every 65536 coded symbols: compressing, (input bytes read,
 * compressed size so far); decompressing, (compressed bytes read, bytes
 * written). */
typedef void (*marbex_progress_fn)(void* user, uint64_t bytes_in, uint64_t bytes_out);

typedef struct marbex_options {
  int speed_mode;              /* 0..3, compression only; default 3 */
  int memory_class;            /* 0..9, compression only; default 0 (64 MB) */
  int accept_damaged;          /* decompression: nonzero returns MARBEX_OK for a
                                  damaged stream and sets result->damaged */
  marbex_progress_fn progress; /* may be NULL */
  void* user;                  /* passed to progress */
} marbex_options;

typedef struct marbex_result {
  uint64_t input_bytes;  /* compress: bytes read; decompress: compressed bytes read */
  uint64_t output_bytes; /* compress: compressed size; decompress: bytes written */
  int damaged;           /* decompress: 1 when the stream was cut short or damaged */
} marbex_result;

/* Fills *options with the defaults: speed mode 3, memory class 0. */
MARBEX_C_API void marbex_default_options(marbex_options* options);

/* Buffers. On success *output points to *output_size bytes allocated by the
 * library (release them with marbex_free); on failure *output is NULL and
 * *output_size 0. `options` and `result` may be NULL (defaults, no figures).
 * A damaged stream without accept_damaged returns MARBEX_ERROR_DAMAGED with
 * the figures in *result and no output buffer. */
MARBEX_C_API int marbex_compress_buffer(const void* input, size_t input_size, void** output, size_t* output_size,
                                        const marbex_options* options, marbex_result* result);
MARBEX_C_API int marbex_decompress_buffer(const void* input, size_t input_size, void** output, size_t* output_size,
                                          const marbex_options* options, marbex_result* result);
MARBEX_C_API void marbex_free(void* buffer);

/* Files. The output is created or truncated; a failed call leaves what was
 * written so far. The same file as input and output is refused with
 * MARBEX_ERROR_OUTPUT before anything is opened. */
MARBEX_C_API int marbex_compress_file(const char* input_path, const char* output_path, const marbex_options* options,
                                      marbex_result* result);
MARBEX_C_API int marbex_decompress_file(const char* input_path, const char* output_path, const marbex_options* options,
                                        marbex_result* result);

/* The program's message for a status code, e.g. "file input error."; a
 * static string, never NULL. */
MARBEX_C_API const char* marbex_error_message(int status);

/* The library's version, "major.minor.patch". */
MARBEX_C_API const char* marbex_version(void);

#ifdef __cplusplus
}
#endif

#endif
