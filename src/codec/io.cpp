#include "codec/io.h"

#include <cstring>

namespace marbex {

const char* errorMessage(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InputFile:
      return "file input error.";
    case ErrorKind::OutputFile:
      return "file output error.";
    case ErrorKind::DecoderFiles:
      return "File Input/Output Error.";
    case ErrorKind::Format:
      return "Unknown Input File Format.";
    case ErrorKind::Memory:
      return "Memory Allocation failed.";
  }
  return "";
}

std::size_t MemorySource::read(uint8_t* dst, std::size_t n) {
  const std::size_t k = n < size_ - pos_ ? n : size_ - pos_;
  if (k) std::memcpy(dst, data_ + pos_, k);
  pos_ += k;
  return k;
}

std::size_t FileSource::read(uint8_t* dst, std::size_t n) {
  const std::size_t k = std::fread(dst, 1, n, file_);
  if (k == 0 && std::ferror(file_)) throw Error(ErrorKind::InputFile);
  return k;
}

void FileSink::write(const uint8_t* src, std::size_t n) {
  if (std::fwrite(src, 1, n, file_) != n) throw Error(ErrorKind::OutputFile);
}

bool Reader::refill() {
  if (eof_) return false;
  pos_ = 0;
  end_ = source_.read(buffer_, sizeof buffer_);
  if (end_ == 0) eof_ = true;
  return end_ != 0;
}

}  // namespace marbex
