#include "codec/error.h"

namespace marbex {

const char* statusMessage(int status) noexcept {
  switch (status) {
    case MARBEX_STREAM_END:
      return "end of stream.";
    case MARBEX_OK:
      return "ok.";
    case MARBEX_ERROR_SPEED_MODE:
      return "unknown speed mode switch.";
    case MARBEX_ERROR_MEMORY_CLASS:
      return "unknown memory switch.";
    case MARBEX_ERROR_INPUT:
      return "file input error.";
    case MARBEX_ERROR_OUTPUT:
      return "file output error.";
    case MARBEX_ERROR_FILES:
      return "File Input/Output Error.";
    case MARBEX_ERROR_FORMAT:
      return "Unknown Input File Format.";
    case MARBEX_ERROR_MEMORY:
      return "Memory Allocation failed.";
    case MARBEX_ERROR_DAMAGED:
      return "Decoded file seems to be damaged!";
    case MARBEX_ERROR_ARGUMENT:
      return "invalid argument.";
    case MARBEX_ERROR_OTHER:
      return "unexpected failure.";
    case MARBEX_ERROR_TRAILING_DATA:
      return "Unknown data after the compressed stream.";
    case MARBEX_ERROR_CANCELLED:
      return "cancelled.";
    case MARBEX_ERROR_MEMORY_LIMIT:
      return "the stream needs more memory than the limit allows.";
    case MARBEX_ERROR_OUTPUT_LIMIT:
      return "the output exceeds its limit.";
    default:
      return "unknown status.";
  }
}

}  // namespace marbex
