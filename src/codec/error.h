// Failures of a run. The codes are the library's public ones (marbex/status.h),
// so every layer reports a failure by the number the caller sees.
#pragma once

#include <stdexcept>

#include "marbex/status.h"

namespace marbex {

// The message of a status, one table for the C and the C++ interface; the
// program prints the same words.
const char* statusMessage(int status) noexcept;

class Error : public std::runtime_error {
 public:
  // systemError: errno of the failed system call, 0 if none.
  explicit Error(ErrorCode code, int systemError = 0)
      : std::runtime_error(statusMessage(static_cast<int>(code))), code_(code), systemError_(systemError) {}
  ErrorCode code() const { return code_; }
  int systemError() const { return systemError_; }

 private:
  ErrorCode code_;
  int systemError_;
};

}  // namespace marbex
