/* Marbex through a C ABI (C99): compression and decompression of memory
 * buffers, files, C streams and callbacks, for C and for other languages'
 * foreign-function layers.
 *
 * Every function returns MARBEX_OK (0) or one of the MARBEX_ERROR_* codes of
 * marbex/status.h; marbex_error_message gives the message of a code. No
 * function keeps state between calls, so separate threads may call them at
 * the same time. The compressed format is the program's: files are
 * interchangeable with those of `marbex` run with the same speed mode and
 * memory class, and decode only with a build whose floating-point results
 * are identical.
 */
#ifndef MARBEX_MARBEX_H
#define MARBEX_MARBEX_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "marbex/status.h"
#include "marbex/version.h"

#if defined(__GNUC__)
#define MARBEX_C_API __attribute__((visibility("default")))
#else
#define MARBEX_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Progress: called with the figures of marbex_result so far each time the
 * uncompressed data (read when compressing, written when decompressing)
 * passes another multiple of progress_interval bytes. Return 0 to go on; any
 * other value stops the call with MARBEX_ERROR_CANCELLED. */
typedef int (*marbex_progress_fn)(void* user, uint64_t bytes_in, uint64_t bytes_out);

/* Options. Always initialise them with marbex_default_options, then set
 * fields: it sets struct_size, which tells the library which fields the
 * program knows. A library newer than the program's header gives the fields
 * beyond struct_size their defaults; an older library reads the fields it
 * knows and refuses the options if a field it does not know is set. */
typedef struct marbex_options {
  size_t struct_size;          /* sizeof(marbex_options), set by marbex_default_options */
  int speed_mode;              /* 0..3, compression only; default 3 */
  int memory_class;            /* 0..9, compression only; default 0 (64 MB) */
  int threads;                 /* compression threads, 0 (the default) lets the library choose:
                                  up to 5 at speed modes 0 and 1, at most the cores the
                                  process may run on; other runs use one; same bytes for any */
  int accept_damaged;          /* decompression: nonzero returns MARBEX_OK for a damaged stream
                                  and sets result->damaged */
  marbex_progress_fn progress; /* may be NULL */
  void* user;                  /* passed to progress */
  uint64_t progress_interval;  /* bytes between progress calls, at least 1; default 65536 */
  uint64_t output_limit;       /* writing more bytes fails with MARBEX_ERROR_OUTPUT_LIMIT after the
                                  bytes up to it; 0 (the default): no limit */
  uint64_t memory_limit;       /* a run whose model and buffers need more bytes (marbex_memory_needed,
                                  marbex_stream_memory) fails with MARBEX_ERROR_MEMORY_LIMIT before
                                  anything is allocated; 0 (the default): no limit */
  int concatenated;            /* decompression through C streams and callbacks: nonzero decodes the
                                  streams that follow one another to the end of the input, as the
                                  buffer and file calls do (reading it in blocks, and to its end);
                                  default 0: exactly one stream */
} marbex_options;

typedef struct marbex_result {
  uint64_t input_bytes;  /* compress: bytes read; decompress: compressed bytes read */
  uint64_t output_bytes; /* compress: compressed size; decompress: bytes written */
  int damaged;           /* decompress: 1 when the stream was cut short or damaged */
} marbex_result;

/* Fills *options with the defaults and sets struct_size. */
MARBEX_C_API void marbex_default_options(marbex_options* options);

/* In every call below `options` and `result` may be NULL (defaults, no
 * figures). Options that set fields this library does not know, or whose
 * struct_size does not even cover struct_size itself (options never
 * initialised), fail with MARBEX_ERROR_ARGUMENT. *result holds the figures
 * of what was coded, also after most failures. */

/* Buffers. *output receives one block allocated by the library, grown as
 * the output is produced (no second copy), holding *output_size bytes; free
 * it with marbex_free whatever the status (it is NULL when there is
 * nothing). It is handed out on MARBEX_OK, and after a decompression that
 * fails with MARBEX_ERROR_TRAILING_DATA (the streams before the bytes that
 * are not a stream) or MARBEX_ERROR_OUTPUT_LIMIT (the bytes up to the
 * limit); a damaged stream without accept_damaged fails with
 * MARBEX_ERROR_DAMAGED and no block. Decompression decodes the streams that
 * follow one another in the input, in order. */
MARBEX_C_API int marbex_compress_buffer(const void* input, size_t input_size, void** output, size_t* output_size,
                                        const marbex_options* options, marbex_result* result);
MARBEX_C_API int marbex_decompress_buffer(const void* input, size_t input_size, void** output, size_t* output_size,
                                          const marbex_options* options, marbex_result* result);
MARBEX_C_API void marbex_free(void* buffer);

/* Files. The input must be a regular file or a pipe. Every failure that can
 * be known before the first output byte (the input cannot be read, the same
 * file twice, an invalid header, memory that cannot be had) is reported
 * before the output is opened, so an existing output stays untouched; the
 * output is created or truncated when coding starts, and a later failure
 * leaves what was written so far. Each file is opened once (named pipes work
 * on either side). Decompression decodes streams that follow one another. */
MARBEX_C_API int marbex_compress_file(const char* input_path, const char* output_path, const marbex_options* options,
                                      marbex_result* result);
MARBEX_C_API int marbex_decompress_file(const char* input_path, const char* output_path, const marbex_options* options,
                                        marbex_result* result);

/* C streams opened in binary mode; they stay open, the output is flushed.
 * Compression reads the input to its end. Decompression reads exactly one
 * compressed stream when it is intact and leaves what follows unread (read
 * one byte at a time), so the next stream or other data can be read after
 * it; with the concatenated option it decodes them all instead. */
MARBEX_C_API int marbex_compress_stdio(FILE* input, FILE* output, const marbex_options* options, marbex_result* result);
MARBEX_C_API int marbex_decompress_stdio(FILE* input, FILE* output, const marbex_options* options,
                                         marbex_result* result);

/* Callbacks (pull). read stores up to `size` bytes in `buffer` and returns
 * how many, 0 at the end of the data, or a negative value for a read error
 * (MARBEX_ERROR_INPUT); write takes all `size` bytes and returns 0, or
 * nonzero for a write error (MARBEX_ERROR_OUTPUT). Both get `context`.
 * Decompression reads exactly one stream, asking read for one byte at a
 * time, so nothing after the stream's tail is read (unless concatenated). */
typedef ptrdiff_t (*marbex_read_fn)(void* context, void* buffer, size_t size);
typedef int (*marbex_write_fn)(void* context, const void* data, size_t size);
MARBEX_C_API int marbex_compress_callbacks(marbex_read_fn read, marbex_write_fn write, void* context,
                                           const marbex_options* options, marbex_result* result);
MARBEX_C_API int marbex_decompress_callbacks(marbex_read_fn read, marbex_write_fn write, void* context,
                                             const marbex_options* options, marbex_result* result);

/* Push: coders fed input in chunks of any size that hand out their output
 * into buffers of any size, for event loops and bindings that cannot block.
 * The bytes are those of the one-shot calls whatever the chunks. A coder
 * codes one stream; free it with its free function (NULL is ignored).
 *
 * marbex_encoder_update codes input and copies compressed bytes into
 * `output`: it takes all of the input unless the output fills up first, then
 * call again with more room and the rest of the input (*input_used tells
 * what it took). marbex_encoder_finish ends the stream: it returns
 * MARBEX_STREAM_END once the last byte is out, or MARBEX_OK when the output
 * was too small for the rest (call again).
 *
 * marbex_decoder_update decodes input and copies decoded bytes into
 * `output`; when the input runs out it keeps its place and goes on with the
 * next chunk. It returns MARBEX_STREAM_END once the stream's tail has been
 * read and every decoded byte is out, and takes no byte after the tail:
 * then *input_used tells where the stream ended in this chunk, and what
 * follows is not the stream's (another stream needs another decoder).
 * marbex_decoder_finish says the input is over: a stream not yet ended is
 * cut, decoded as far as it can be, and reported as MARBEX_ERROR_DAMAGED
 * (MARBEX_STREAM_END with result->damaged under accept_damaged), or
 * MARBEX_ERROR_FORMAT when not even its header came; MARBEX_OK means the
 * output was too small (call again). A stream damaged midway ends with
 * MARBEX_ERROR_DAMAGED once the bytes decoded before the damage are out.
 *
 * Progress and cancelling come through the options as for the other calls;
 * the options are read when the coder is made. With output_limit the bytes
 * up to the limit come out first, then MARBEX_ERROR_OUTPUT_LIMIT. After a
 * failure (a cancelled run included) every later call of the coder returns
 * the same status, and free still works. *input_used, *output_written and the
 * result pointers may be NULL. */
typedef struct marbex_encoder marbex_encoder;
typedef struct marbex_decoder marbex_decoder;
MARBEX_C_API int marbex_encoder_new(const marbex_options* options, marbex_encoder** encoder);
MARBEX_C_API int marbex_encoder_update(marbex_encoder* encoder, const void* input, size_t input_size,
                                       size_t* input_used, void* output, size_t output_size, size_t* output_written);
MARBEX_C_API int marbex_encoder_finish(marbex_encoder* encoder, void* output, size_t output_size,
                                       size_t* output_written);
MARBEX_C_API int marbex_encoder_result(const marbex_encoder* encoder, marbex_result* result);
MARBEX_C_API void marbex_encoder_free(marbex_encoder* encoder);
MARBEX_C_API int marbex_decoder_new(const marbex_options* options, marbex_decoder** decoder);
MARBEX_C_API int marbex_decoder_update(marbex_decoder* decoder, const void* input, size_t input_size,
                                       size_t* input_used, void* output, size_t output_size, size_t* output_written);
MARBEX_C_API int marbex_decoder_finish(marbex_decoder* decoder, void* output, size_t output_size,
                                       size_t* output_written);
MARBEX_C_API int marbex_decoder_result(const marbex_decoder* decoder, marbex_result* result);
MARBEX_C_API void marbex_decoder_free(marbex_decoder* decoder);

/* Memory. Bytes a run allocates (its model and buffers), in *bytes:
 * compressing with a speed mode and memory class (MARBEX_ERROR_SPEED_MODE,
 * MARBEX_ERROR_MEMORY_CLASS), or decompressing the stream that starts with
 * `header` (at least its MARBEX_HEADER_SIZE header bytes;
 * MARBEX_ERROR_FORMAT for anything else).
 *
 * Apart from memory_limit, a run that cannot fit what the process may still
 * take is refused before it starts with MARBEX_ERROR_MEMORY ("Memory
 * Allocation failed."), wherever the process can read its limits: the
 * address space and data limits (RLIMIT_AS, RLIMIT_DATA) and the memory
 * limit of its control group (cgroup v2 memory.max, or v1
 * memory.limit_in_bytes). Where it cannot (another system, no /proc), model
 * memory is committed as it is first used, so a run in too little memory
 * may be stopped midway by the system. */
#define MARBEX_HEADER_SIZE 9
MARBEX_C_API int marbex_memory_needed(int speed_mode, int memory_class, uint64_t* bytes);
MARBEX_C_API int marbex_stream_memory(const void* header, size_t size, uint64_t* bytes);

/* The message for a status code, e.g. "file input error."; a static
 * string, never NULL. */
MARBEX_C_API const char* marbex_error_message(int status);

/* The library's version: "major.minor.patch", and as MARBEX_VERSION_NUMBER
 * counts it; it may be newer than the headers a program was built with. */
MARBEX_C_API const char* marbex_version(void);
MARBEX_C_API long marbex_version_number(void);

#ifdef __cplusplus
}
#endif

#endif
