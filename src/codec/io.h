// Byte streams for the coding loops: abstract block sources and sinks, and
// buffered readers/writers over them so that the per-symbol path does one
// inline array access per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/error.h"

namespace marbex {

class Source {
 public:
  virtual ~Source() = default;
  // Reads up to n bytes; returns 0 only at the end of the data. Throws on a read error.
  virtual std::size_t read(uint8_t* dst, std::size_t n) = 0;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all n bytes or throws.
  virtual void write(const uint8_t* src, std::size_t n) = 0;
};

class MemorySource final : public Source {
 public:
  MemorySource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit MemorySource(const std::vector<uint8_t>& v) : MemorySource(v.data(), v.size()) {}
  std::size_t read(uint8_t* dst, std::size_t n) override;

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class MemorySink final : public Sink {
 public:
  void write(const uint8_t* src, std::size_t n) override { bytes.insert(bytes.end(), src, src + n); }
  std::vector<uint8_t> bytes;
};

// A stdio stream in binary mode; read and write errors become exceptions.
class FileSource final : public Source {
 public:
  explicit FileSource(std::FILE* f) : file_(f) {}
  std::size_t read(uint8_t* dst, std::size_t n) override;

 private:
  std::FILE* file_;
};

class FileSink final : public Sink {
 public:
  explicit FileSink(std::FILE* f) : file_(f) {}
  void write(const uint8_t* src, std::size_t n) override;

 private:
  std::FILE* file_;
};

class Reader {
 public:
  explicit Reader(Source& source) : source_(source) {}
  // Next byte, or -1 at the end of the data.
  int get() {
    if (pos_ == end_ && !refill()) return -1;
    return buffer_[pos_++];
  }

 private:
  bool refill();
  Source& source_;
  uint8_t buffer_[1 << 16];
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
};

class Writer {
 public:
  explicit Writer(Sink& sink) : sink_(sink) {}
  void put(uint8_t b) {
    if (pos_ == sizeof buffer_) flush();
    buffer_[pos_++] = b;
  }
  void flush() {
    if (pos_) sink_.write(buffer_, pos_);
    pos_ = 0;
  }

 private:
  Sink& sink_;
  uint8_t buffer_[1 << 16];
  std::size_t pos_ = 0;
};

}  // namespace marbex
