/* The status codes of every Marbex call, C and C++ alike. Each code keeps
 * its number across versions; a code that is no longer produced stays
 * reserved. marbex_error_message (marbex.h) and marbex::errorMessage
 * (marbex.hpp) give the message of a code. */
#ifndef MARBEX_STATUS_H
#define MARBEX_STATUS_H

enum {
  MARBEX_STREAM_END = -1,          /* not an error: the streaming calls report a finished stream */
  MARBEX_OK = 0,                   /* success */
  MARBEX_ERROR_SPEED_MODE = 1,     /* speed mode outside 0..3 */
  MARBEX_ERROR_MEMORY_CLASS = 2,   /* memory class outside 0..9 */
  MARBEX_ERROR_INPUT = 3,          /* the input cannot be opened or read, or is not a file or a pipe */
  MARBEX_ERROR_OUTPUT = 4,         /* the output cannot be opened, written or closed, or is the input */
  MARBEX_ERROR_FILES = 5,          /* reserved: no longer produced (decompression reports 3 and 4) */
  MARBEX_ERROR_FORMAT = 6,         /* not a compressed stream: missing or invalid header */
  MARBEX_ERROR_MEMORY = 7,         /* the model cannot be allocated, or cannot fit the process's limits */
  MARBEX_ERROR_DAMAGED = 8,        /* the stream is cut short or damaged */
  MARBEX_ERROR_ARGUMENT = 9,       /* an invalid argument (NULL pointer, bad options, misuse of a context) */
  MARBEX_ERROR_OTHER = 10,         /* an unexpected failure, e.g. an exception thrown by a C++ callback */
  MARBEX_ERROR_TRAILING_DATA = 11, /* bytes after a compressed stream that are not another stream */
  MARBEX_ERROR_CANCELLED = 12,     /* the progress callback asked to stop */
  MARBEX_ERROR_MEMORY_LIMIT = 13,  /* the model needs more memory than the options' memory limit */
  MARBEX_ERROR_OUTPUT_LIMIT = 14   /* the output would exceed the options' output limit */
};

#ifdef __cplusplus
namespace marbex {

// The failures of the C++ interface, with the numbers of the C codes above.
enum class ErrorCode : int {
  SpeedMode = MARBEX_ERROR_SPEED_MODE,        // "unknown speed mode switch."
  MemoryClass = MARBEX_ERROR_MEMORY_CLASS,    // "unknown memory switch."
  InputFile = MARBEX_ERROR_INPUT,             // "file input error."
  OutputFile = MARBEX_ERROR_OUTPUT,           // "file output error."
  DecoderFiles = MARBEX_ERROR_FILES,          // reserved: "File Input/Output Error.", the program's words for 3 and 4
  Format = MARBEX_ERROR_FORMAT,               // "Unknown Input File Format."
  Memory = MARBEX_ERROR_MEMORY,               // "Memory Allocation failed."
  Damaged = MARBEX_ERROR_DAMAGED,             // "Decoded file seems to be damaged!"
  Argument = MARBEX_ERROR_ARGUMENT,           // "invalid argument."
  Other = MARBEX_ERROR_OTHER,                 // "unexpected failure."
  TrailingData = MARBEX_ERROR_TRAILING_DATA,  // "Unknown data after the compressed stream."
  Cancelled = MARBEX_ERROR_CANCELLED,         // "cancelled."
  MemoryLimit = MARBEX_ERROR_MEMORY_LIMIT,    // "the stream needs more memory than the limit allows."
  OutputLimit = MARBEX_ERROR_OUTPUT_LIMIT,    // "the output exceeds its limit."
};

}  // namespace marbex
#endif

#endif
