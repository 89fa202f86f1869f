// Failures of a run, each carrying the message the program prints for it.
#pragma once

#include <stdexcept>
#include <string>

namespace marbex {

enum class ErrorKind {
  InputFile,     // "file input error."
  OutputFile,    // "file output error."
  DecoderFiles,  // "File Input/Output Error."
  Format,        // "Unknown Input File Format."
  Memory,        // "Memory Allocation failed."
};

const char* errorMessage(ErrorKind kind);

class Error : public std::runtime_error {
 public:
  explicit Error(ErrorKind kind) : std::runtime_error(errorMessage(kind)), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace marbex
